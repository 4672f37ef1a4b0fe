// open_default.cpp - the console a program gets: the terminal it runs in, or plain streams.
#include <unistd.h>

#include "console.h"
#include "stream_terminal.h"
#include "tty_terminal.h"

namespace platform {

std::unique_ptr<Console> Console::open_default() {
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO))
    return std::make_unique<Console>(std::make_unique<TtyTerminal>(STDIN_FILENO, STDOUT_FILENO));
  return std::make_unique<Console>(std::make_unique<StreamTerminal>(STDIN_FILENO, STDOUT_FILENO));
}

}  // namespace platform
