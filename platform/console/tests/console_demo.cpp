// console_demo.cpp - a small console program for the pseudo-terminal tests.
//
//   console_demo window   a full-screen clear, a white-on-blue window, then the
//                         codes of the keys typed, until 'q'
//   console_demo stream   output without a clear: it follows on from the prompt
//   console_demo stderr   library text on fd 2 (also from a thread during a key
//                         wait) and perror, shown at the cursor
//   console_demo spin     kbhit polled with no pause until a key; then the CPU
//                         time it took and the wall time
//   console_demo exit     std::exit(3) with the screen taken over
//   console_demo throw    an uncaught exception
//   console_demo term     SIGTERM at its default action
//   console_demo break    the break handlers, then a key wait (for Ctrl-C)
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "breaks.h"
#include "console.h"

namespace {

using platform::Console;

int window_demo(Console& con) {
  con.clrscr();
  con.cprintf("Demo \x01\x1b[31m!\r\n");  // a smiley, and an ESC that must show as a glyph
  con.window(10, 5, 40, 10);
  con.textbackground(1);
  con.textcolor(15);
  con.clrscr();
  con.cprintf("Hello, window");
  con.window(1, 20, 80, 25);
  con.textbackground(0);
  con.textcolor(7);
  con.cprintf("keys:");
  for (int k; (k = con.getch()) != 'q';) con.cprintf(" %d", k);
  con.cprintf(" bye");
  return 0;
}

int stream_demo(Console& con) {
  con.printf("plain line\n");
  con.cprintf("no clear \x1b[2J");
  con.getch();
  return 0;
}

int stderr_demo(Console& con) {
  con.clrscr();
  con.cprintf("before ");
  std::fprintf(stderr, "lib: oops\n");
  errno = ENOENT;
  con.perror("demo");
  con.cprintf("after");
  // A message from another thread while the program waits for a key, as an
  // audio library's would come.
  std::thread late([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fprintf(stderr, " late\n");
  });
  con.getch();
  late.join();
  return 0;
}

long cpu_us() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1'000'000L + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

int spin_demo(Console& con) {
  con.clrscr();
  con.cprintf("spinning");
  long cpu0 = cpu_us();
  auto t0 = std::chrono::steady_clock::now();
  while (!con.kbhit()) {
  }
  long cpu = cpu_us() - cpu0;
  long wall = long(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
  int k = con.getch();
  con.cprintf("\r\nkey %d cpu %ld us wall %ld us", k, cpu, wall);
  con.getch();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "window";
  if (mode == "break") platform::install_break_handlers();
  std::unique_ptr<Console> con;
  try {
    con = Console::open_default();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "console_demo: %s\n", e.what());
    return 1;
  }
  try {
    if (mode == "window") return window_demo(*con);
    if (mode == "stream") return stream_demo(*con);
    if (mode == "stderr") return stderr_demo(*con);
    if (mode == "spin") return spin_demo(*con);
    con->clrscr();
    con->cprintf("mode %s", mode.c_str());
    if (mode == "exit") std::exit(3);
    if (mode == "throw") throw std::logic_error("nobody catches this");
    if (mode == "term") std::raise(SIGTERM);
    if (mode == "break") con->getch();
    return 2;
  } catch (const platform::Break& b) {
    con.reset();
    return 128 + b.signo;
  }
}
