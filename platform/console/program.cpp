// program.cpp - the frame of a program's main.
#include "program.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "breaks.h"

namespace platform {

Program::Program(std::string name) : m_name(std::move(name)) {
  install_break_handlers();
}

Program::~Program() = default;

bool Program::open_console() {
  try {
    m_console = Console::open_default();
    return true;
  } catch (const std::exception& e) {
    say(e.what());
    return false;
  }
}

// A break returns 128 + signo, as shells report a death by signal: SIGINT (2) gives 130. on_abort
// gets that number, or 0 after an exception, whose text is only stored here for close to print.
int Program::guard(const std::function<int()>& body, const std::function<void(int signo)>& on_abort) {
  try {
    return body();
  } catch (const Break& br) {
    if (on_abort) on_abort(br.signo);
    return 128 + br.signo;
  } catch (const std::exception& e) {
    if (on_abort) on_abort(0);
    fail(e.what());
    return 1;
  }
}

void Program::fail(const std::string& why) {
  // The first reason is kept; later ones are dropped until close clears it.
  if (m_failure.empty()) m_failure = why;
}

int Program::close(int status) {
  m_console.reset();  // the terminal is itself again
  // Must follow the reset, so that the message goes to the restored terminal and not onto the
  // console's screen.
  if (!m_failure.empty()) say(m_failure);
  m_failure.clear();
  return status;
}

void Program::say(const std::string& text) const {
  std::fprintf(stderr, "%s: %s\n", m_name.c_str(), text.c_str());
}

}  // namespace platform
