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
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && can_paint())
    return std::make_unique<Console>(std::make_unique<TtyTerminal>(STDIN_FILENO, STDOUT_FILENO));
  return std::make_unique<Console>(std::make_unique<StreamTerminal>(STDIN_FILENO, STDOUT_FILENO));
}

}  // namespace platform
