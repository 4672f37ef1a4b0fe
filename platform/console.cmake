# Console: screen model, painter, key decoder, code page 437, terminals, test harness.
# Append to CW_PLATFORM_SOURCES / CW_PLATFORM_LIBS, CW_TESTING_SOURCES / CW_TESTING_LIBS,
# CW_PLATFORM_TEST_SOURCES / CW_PLATFORM_TEST_LIBS.

list(APPEND CW_PLATFORM_SOURCES
  screen.cpp format.cpp console.cpp cp437.cpp keys.cpp stream_terminal.cpp open_default.cpp)

list(APPEND CW_TESTING_SOURCES testing/script_terminal.cpp)

list(APPEND CW_PLATFORM_TEST_SOURCES
  tests/screen_test.cpp tests/format_test.cpp tests/console_test.cpp
  tests/cp437_test.cpp tests/keys_test.cpp tests/stream_terminal_test.cpp)
list(APPEND CW_PLATFORM_TEST_LIBS cw_platform_testing)
