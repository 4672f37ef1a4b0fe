# Console: screen model, painter, key decoder, code page 437, terminals, test harness.
# Append to CW_PLATFORM_SOURCES / CW_PLATFORM_LIBS, CW_TESTING_SOURCES / CW_TESTING_LIBS,
# CW_PLATFORM_TEST_SOURCES / CW_PLATFORM_TEST_LIBS.
