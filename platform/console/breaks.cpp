// breaks.cpp - break signals turned into an exception at the next wait.
#include "breaks.h"

#include <csignal>

namespace platform {

namespace {
volatile std::sig_atomic_t g_break_signo = 0;  // last break signal received, 0 = none

// A pipe closed while the program winds down after another break does not
// change what ended it.
extern "C" void on_break(int signo) {
  if (signo != SIGPIPE || g_break_signo == 0) g_break_signo = signo;
}
}  // namespace

void install_break_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_break;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read in progress returns EINTR
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &sa, nullptr);
}

int break_pending() {
  return g_break_signo;
}

void check_break() {
  if (int s = g_break_signo) throw Break(s);
}

}  // namespace platform
