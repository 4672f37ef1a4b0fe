# Machine: simulated YM3812, direct ports, audio sinks, machine factory.
# Append to CW_MACHINE_SOURCES / CW_MACHINE_LIBS, CW_PLATFORM_TEST_SOURCES / CW_PLATFORM_TEST_LIBS.

list(APPEND CW_MACHINE_SOURCES
  opl2.cpp sim_bus.cpp direct_io.cpp machine.cpp
  audio_null.cpp audio_file.cpp audio_queue.cpp audio_sdl.cpp
  supervisor.cpp)
list(APPEND CW_MACHINE_LIBS PkgConfig::ADPLUG PkgConfig::SDL2 PkgConfig::SNDFILE PkgConfig::ALSA
  PkgConfig::SYSTEMD)

# Port instructions exist on x86 only.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  set_source_files_properties(direct_io.cpp PROPERTIES COMPILE_DEFINITIONS CW_HAVE_DIRECT_IO=1)
endif()

list(APPEND CW_PLATFORM_TEST_SOURCES
  tests/opl2_test.cpp tests/sim_bus_test.cpp tests/audio_file_test.cpp tests/audio_queue_test.cpp
  tests/machine_test.cpp tests/clock_test.cpp tests/pulse_e2e_test.cpp)
list(APPEND CW_PLATFORM_TEST_LIBS cw_machine)

# Benchmarks: rendering cost of the FM cores, clock drift against the wall clock.
if(CW_BENCHMARKS)
  add_executable(platform_bench bench/machine_bench.cpp)
  target_link_libraries(platform_bench PRIVATE cw_machine benchmark::benchmark)
endif()
