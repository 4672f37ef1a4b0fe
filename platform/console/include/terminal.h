// terminal.h - what a console needs from the world: keys in, the screen out.
#pragma once

#include <string>
#include <string_view>

#include "screen.h"

namespace platform {

// Terminal - what a Console needs from the world: keys in, the screen out.
// Implemented for a Unix terminal, for plain streams and for tests.
class Terminal {
 public:
  virtual ~Terminal() = default;
  //  read_key - the next DOS key code (0..255), waiting at most timeout_ms
  //  (-1 = forever); NO_KEY when none came in time, END_OF_INPUT once input has ended
  static constexpr int NO_KEY = -1;
  static constexpr int END_OF_INPUT = -2;
  virtual int read_key(int timeout_ms) = 0;
  //  show - the screen model has changed: bring the display up to date
  virtual void show(const Screen& screen) = 0;
  //  text - bytes as written, before the screen model took them (stream output)
  virtual void text(std::string_view bytes) { (void)bytes; }
  //  error_is_console - true when the error stream is this console, so error
  //  reports belong on the screen at the cursor
  virtual bool error_is_console() const { return false; }
  //  error_output - text that arrived on the error stream since the last call
  //  (UTF-8), for the console to show at the cursor; only when error_is_console
  virtual std::string error_output() { return {}; }
  //  output_error - the errno of the first write of the program's output that
  //  failed (a full disk), 0 when all went out
  virtual int output_error() const { return 0; }
};

}  // namespace platform
