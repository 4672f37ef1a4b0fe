# Console: screen model, painter, key decoder, code page 437, terminals, test harness.
# Append to CW_PLATFORM_SOURCES / CW_PLATFORM_LIBS, CW_TESTING_SOURCES / CW_TESTING_LIBS,
# CW_PLATFORM_TEST_SOURCES / CW_PLATFORM_TEST_LIBS.

list(APPEND CW_PLATFORM_SOURCES
  screen.cpp format.cpp console.cpp cp437.cpp keys.cpp paint.cpp
  stream_terminal.cpp tty_terminal.cpp open_default.cpp)

# The pseudo-terminal harness: forkpty from libutil, the screen from libvterm.
list(APPEND CW_TESTING_SOURCES testing/script_terminal.cpp testing/pty_session.cpp)
list(APPEND CW_TESTING_LIBS PkgConfig::VTERM util)

list(APPEND CW_PLATFORM_TEST_SOURCES
  tests/screen_test.cpp tests/format_test.cpp tests/console_test.cpp
  tests/cp437_test.cpp tests/keys_test.cpp tests/stream_terminal_test.cpp
  tests/paint_test.cpp tests/console_e2e_test.cpp)
list(APPEND CW_PLATFORM_TEST_LIBS cw_platform_testing)

# A small console program for the end-to-end tests, built with them.
add_executable(console_demo tests/console_demo.cpp)
target_link_libraries(console_demo PRIVATE cw_platform Threads::Threads)
set_source_files_properties(tests/console_e2e_test.cpp PROPERTIES
  COMPILE_DEFINITIONS "CONSOLE_DEMO_PATH=\"$<TARGET_FILE:console_demo>\"")

# How much CPU an idle kbhit loop costs on a terminal (prints its figures);
# named *_bench so that bench/run.sh runs it with the others.
if(CW_BENCHMARKS)
  add_executable(kbhit_idle_bench bench/kbhit_idle.cpp)
  target_link_libraries(kbhit_idle_bench PRIVATE cw_platform_testing)
  target_compile_definitions(kbhit_idle_bench PRIVATE CONSOLE_DEMO_PATH="$<TARGET_FILE:console_demo>")
endif()
