# Machine: simulated YM3812, direct ports, audio sinks, machine factory.
# Append to CW_MACHINE_SOURCES / CW_MACHINE_LIBS, CW_PLATFORM_TEST_SOURCES / CW_PLATFORM_TEST_LIBS.
