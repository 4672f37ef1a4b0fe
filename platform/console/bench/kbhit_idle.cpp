// kbhit_idle.cpp - how much of a core an idle program that polls kbhit with no
// pause burns on a terminal. Runs console_demo's kbhit loop in a
// pseudo-terminal for a while, then types a key; the program reports its own
// CPU time and wall time for the loop.
//
//   kbhit_idle_bench [seconds=10] [runs=3]
//
// Options meant for the Google Benchmark programs (bench/run.sh hands its
// arguments to every benchmark) are not numbers and leave the defaults.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pty_session.h"

namespace {
//  number_arg - argv[i] as a count, or fallback when it is missing or not a number
int number_arg(int argc, char** argv, int i, int fallback) {
  return i < argc && std::isdigit(static_cast<unsigned char>(argv[i][0])) ? std::atoi(argv[i]) : fallback;
}
}  // namespace

int main(int argc, char** argv) {
  int seconds = number_arg(argc, argv, 1, 10);
  int runs = number_arg(argc, argv, 2, 3);
  for (int i = 0; i < runs; ++i) {
    platform::PtySession s({CONSOLE_DEMO_PATH, "spin"});
    if (!s.wait_for_text("spinning")) {
      std::fprintf(stderr, "kbhit_idle_bench: the demo did not start\n%s", s.screen_text().c_str());
      return 1;
    }
    s.wait_for([] { return false; }, std::chrono::seconds(seconds));
    s.send("k");
    if (!s.wait_for_text("wall")) {
      std::fprintf(stderr, "kbhit_idle_bench: no report\n%s", s.screen_text().c_str());
      return 1;
    }
    long cpu = 0, wall = 0;
    std::string row = s.row_text(1);
    if (std::sscanf(row.c_str(), "key %*d cpu %ld us wall %ld us", &cpu, &wall) != 2 || wall <= 0) {
      std::fprintf(stderr, "kbhit_idle_bench: cannot read \"%s\"\n", row.c_str());
      return 1;
    }
    std::printf("run %d: %.1f ms CPU in %.2f s of kbhit polling = %.3f%% of one core\n", i + 1, cpu / 1000.0,
                wall / 1e6, 100.0 * double(cpu) / double(wall));
    s.send("x");
    s.wait_exit();
  }
  return 0;
}
