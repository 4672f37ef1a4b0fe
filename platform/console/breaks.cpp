// breaks.cpp - break signals turned into an exception at the next wait.
#include "breaks.h"

#include <atomic>
#include <csignal>

namespace platform {

namespace {
// Last break signal received, 0 = none. An atomic that needs no lock is safe in
// a signal handler, and may be looked at from any thread (the converter's
// reading thread checks it too).
std::atomic<int> g_break_signo{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A pipe closed while the program winds down after another break does not
// change what ended it.
extern "C" void on_break(int signo) {
  if (signo != SIGPIPE || g_break_signo.load(std::memory_order_relaxed) == 0)
    g_break_signo.store(signo, std::memory_order_relaxed);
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
  return g_break_signo.load(std::memory_order_relaxed);
}

void check_break() {
  if (int s = g_break_signo.load(std::memory_order_relaxed)) throw Break(s);
}

}  // namespace platform
