// emergency.cpp - the transmitter's lines go inactive on a fatal signal
// before the program dies, then the handler that was there before runs.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tx_line.h"

namespace platform {

namespace {

constexpr int FATAL[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGPIPE};
constexpr int NFATAL = int(sizeof FATAL / sizeof FATAL[0]);

TxLine* volatile g_lines[2] = {nullptr, nullptr};
char g_remove[4096];                 // a file to remove after them ("" = none)
volatile sig_atomic_t g_has_remove;  // g_remove holds a path
struct sigaction g_old[NFATAL];
bool g_armed = false;

int index_of(int signo) {
  for (int i = 0; i < NFATAL; ++i)
    if (FATAL[i] == signo) return i;
  return -1;
}

extern "C" void on_fatal_signal(int signo) {
  const int saved = errno;
  for (TxLine* l : g_lines)
    if (l) l->emergency_off();
  g_lines[0] = nullptr;  // once is enough, should the signal come again
  g_lines[1] = nullptr;
  if (g_has_remove) {
    g_has_remove = 0;
    (void)unlink(g_remove);
  }
  // The handler from before (the console's terminal restore) or the default
  // action, raised again: it runs when this handler returns.
  const int i = index_of(signo);
  if (i >= 0)
    sigaction(signo, &g_old[i], nullptr);
  else
    signal(signo, SIG_DFL);
  errno = saved;
  raise(signo);
}

}  // namespace

void arm_emergency_off(TxLine* a, TxLine* b) {
  g_lines[0] = a;
  g_lines[1] = b;
  if (g_armed) return;
  g_armed = true;
  for (int i = 0; i < NFATAL; ++i) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(FATAL[i], &sa, &g_old[i]);
  }
}

void arm_emergency_remove(const std::string& path) {
  g_has_remove = 0;
  if (path.empty() || path.size() >= sizeof g_remove) return;
  std::memcpy(g_remove, path.c_str(), path.size() + 1);
  g_has_remove = 1;
}

void disarm_emergency_off() {
  g_lines[0] = nullptr;
  g_lines[1] = nullptr;
  g_has_remove = 0;
  if (!g_armed) return;
  g_armed = false;
  for (int i = 0; i < NFATAL; ++i) sigaction(FATAL[i], &g_old[i], nullptr);
}

}  // namespace platform
