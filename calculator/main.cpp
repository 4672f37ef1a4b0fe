// main.cpp - ZELKA, the component calculator for the tone-decoder IC ZELKA.
#include <cstdio>
#include <cstring>

#include "program.h"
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
    if (std::strcmp(argv[1], "--help") == 0) return std::fputs(USAGE, stdout) < 0;
    if (std::strcmp(argv[1], "--version") == 0) return std::printf("ZELKA %s\n", CW_VERSION) < 0;
    std::fprintf(stderr, "ZELKA: unknown argument '%s'\nTry 'ZELKA --help' for more information.\n", argv[1]);
    return 2;
  }
  platform::Program prog("ZELKA");
  if (!prog.open_console()) return 1;
  int status = prog.guard([&] {
    zelka::Zelka z(prog.console());
    z.run();
    return 0;
  });
  return prog.close(status);
}
