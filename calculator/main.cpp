// main.cpp - ZELKA, the component calculator for the tone-decoder IC ZELKA.
#include <cstdio>
#include <cstring>
#include <string>

#include "program.h"
#include "stdout_text.h"
#include "version.h"
#include "zelka.h"

namespace {

constexpr const char* USAGE =
    "Usage: ZELKA\n"
    "Computes the external parts of the tone-decoder IC ZELKA in an 80x25 text\n"
    "console: timing resistor, timing capacitor or centre frequency, the bandwidth\n"
    "from C1, or C1 and C2 from the bandwidth. Menu keys 1 to 5, ESC ends.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0, version = std::strcmp(argv[1], "--version") == 0;
    // Each option is accepted only as the sole argument, and the exit status comes from
    // print_stdout's result: true gives 0, false gives 1.
    if (argc == 2 && help) return platform::print_stdout("ZELKA", USAGE) ? 0 : 1;
    if (argc == 2 && version)
      return platform::print_stdout("ZELKA", std::string("ZELKA ") + CW_VERSION + "\n") ? 0 : 1;
    // Reaching this with help or version set means argc is at least 3, so argv[2] exists and is
    // the argument to name.
    if (help || version)
      std::fprintf(stderr, "ZELKA: unexpected argument '%s'\n", argv[2]);
    else
      std::fprintf(stderr, "ZELKA: unknown argument '%s'\n", argv[1]);
    std::fputs("Try 'ZELKA --help' for more information.\n", stderr);
    return 2;
  }
  platform::Program prog("ZELKA");
  if (!prog.open_console()) return 1;
  // z is local to the lambda, so it is destroyed before prog.close runs; close takes the guarded
  // status and supplies the exit code.
  int status = prog.guard([&] {
    zelka::Zelka z(prog.console());
    z.run();
    return 0;
  });
  return prog.close(status);
}
