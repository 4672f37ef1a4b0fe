// open_default.cpp - the console a program gets: the terminal it runs in, or plain streams.
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "console.h"
#include "stream_terminal.h"
#include "tty_terminal.h"

namespace platform {

namespace {

// A terminal that cannot move its cursor (TERM unset or "dumb", as in an
// editor's shell buffer) gets the plain stream, as a pipe would.
bool can_paint() {
  const char* term = std::getenv("TERM");
  return term && *term && std::string_view(term) != "dumb";
}

}  // namespace

std::unique_ptr<Console> Console::open_default() {
  // Keys come raw from a keyboard, as on the console, whatever the output
  // is; a screen is painted only on a terminal. With the output in a pipe or
  // a file ("ZELKA | tee log") it is the plain text a stream gets.
  if (::isatty(STDIN_FILENO) && can_paint()) {
    const auto output = ::isatty(STDOUT_FILENO) ? TtyTerminal::Output::painted : TtyTerminal::Output::plain;
    return std::make_unique<Console>(
        std::make_unique<TtyTerminal>(STDIN_FILENO, STDOUT_FILENO, system_wall_clock(), output));
  }
  return std::make_unique<Console>(std::make_unique<StreamTerminal>(STDIN_FILENO, STDOUT_FILENO));
}

}  // namespace platform
