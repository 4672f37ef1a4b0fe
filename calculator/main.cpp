// main.cpp - ZELKA, the component calculator for the tone-decoder IC ZELKA.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "breaks.h"
#include "console.h"
#include "stdout_text.h"
#include "zelka.h"

#ifndef CW_VERSION
#define CW_VERSION "unknown"
#endif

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
    if (argc == 2 && help) return platform::print_stdout("ZELKA", USAGE) ? 0 : 1;
    if (argc == 2 && version) return platform::print_stdout("ZELKA", std::string("ZELKA ") + CW_VERSION + "\n") ? 0 : 1;
    if (help || version)
      std::fprintf(stderr, "ZELKA: unexpected argument '%s'\n", argv[2]);
    else
      std::fprintf(stderr, "ZELKA: unknown argument '%s'\n", argv[1]);
    std::fputs("Try 'ZELKA --help' for more information.\n", stderr);
    return 2;
  }
  platform::install_break_handlers();
  std::unique_ptr<platform::Console> con;
  try {
    con = platform::Console::open_default();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ZELKA: %s\n", e.what());
    return 1;
  }
  int status = 0;
  std::string failure;
  try {
    zelka::Zelka z(*con);
    z.run();
  } catch (const platform::Break& br) {
    status = 128 + br.signo;
  } catch (const std::exception& e) {
    failure = e.what();
    status = 1;
  }
  con.reset();  // the terminal is itself again
  if (!failure.empty()) std::fprintf(stderr, "ZELKA: %s\n", failure.c_str());
  return status;
}
