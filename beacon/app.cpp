// app.cpp - trabinex as a program: machine, console, beacon or render, exit status.
#include "app.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "breaks.h"
#include "console.h"
#include "cp437.h"
#include "machine.h"
#include "stdout_text.h"
#include "trabinex.h"

#ifndef CW_VERSION
#define CW_VERSION "unknown"
#endif

namespace beacon {

namespace {

constexpr unsigned RELEASE_TAIL_MS = 50;  // a keyed-off tone (release rate 11) is silent within 30 ms

// QuietTerminal - a console nobody looks at: no keys, nothing shown. A render
// reads its beacon text through it and reports a failure from its screen.
class QuietTerminal : public platform::Terminal {
 public:
  int read_key(int) override { return END_OF_INPUT; }
  void show(const platform::Screen&) override {}
};

//  screen_text - the screen's rows with text, trimmed, one per line, in UTF-8
//  as every other output of the program
std::string screen_text(const platform::Screen& s) {
  std::string out;
  for (int row = 1; row <= platform::Screen::ROWS; ++row) {
    std::string r = s.row_text(row);
    size_t end = r.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    size_t start = r.find_first_not_of(' ');
    out += platform::cp437_to_utf8(r.substr(start, end + 1 - start)) + "\n";
  }
  return out;
}

double wall_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Progress - a line on a terminal's standard error for a render that takes a
// while; silent when standard error is not a terminal.
class Progress {
 public:
  Progress() : m_tty(isatty(STDERR_FILENO) == 1), m_start(wall_s()) {}
  void update(double fraction) {
    if (!m_tty) return;
    double now = wall_s();
    if (now - m_start < SHOW_AFTER_S || now - m_last < EVERY_S) return;
    m_last = now;
    std::fprintf(stderr, "\rtrabinex: rendering %3d%%", int(fraction * 100.0));
    m_shown = true;
  }
  void done() {
    if (m_shown) std::fprintf(stderr, "\r\x1b[K");
    m_shown = false;
  }

 private:
  static constexpr double SHOW_AFTER_S = 0.5;  // a short render stays quiet
  static constexpr double EVERY_S = 0.1;
  bool m_tty;
  bool m_shown = false;
  double m_start, m_last = 0;
};

//  machine_for - the machine the options ask for: a render, or a session on
//  the virtual clock, runs unpaced and without a sound device; null after
//  saying why it could not be built
std::unique_ptr<platform::Machine> machine_for(const Options& opts) {
  bool unpaced = !opts.render.empty() || platform::virtual_clock_requested();
  platform::MachineOptions mo;
  mo.ports = opts.ports;
  mo.chips = opts.chips;
  mo.audio = opts.audio && !unpaced;
  mo.record = opts.render.empty() ? opts.record : opts.render;
  mo.pacing = unpaced ? platform::Pacing::none : platform::Pacing::real;
  try {
    return platform::make_machine(mo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trabinex: %s\n", e.what());
    return nullptr;
  }
}

int render(const Options& opts) {
  platform::port_t port = 0;
  parse_hex_port(opts.address, &port);
  bool chip_there = false;
  for (platform::port_t c : opts.chips) chip_there = chip_there || c == port;
  if (!chip_there)
    std::fprintf(stderr, "trabinex: no simulated chip at %X: the recording will be silent\n", unsigned(port));

  std::unique_ptr<platform::Machine> machine = machine_for(opts);
  if (!machine) return 1;
  platform::Console con(std::make_unique<QuietTerminal>());
  Trabinex t(con, machine->bus(), machine->clock());
  t.config_override = opts.config;
  Progress progress;
  try {
    t.startup();
    if (t.ausl() != 0) {
      std::fprintf(stderr, "trabinex: %s", screen_text(con.screen()).c_str());
      return 1;  // no finish: the recording is not made
    }
    t.aadr = int32_t(port);
    t.init();
    size_t len = 0;
    while (t.text[len]) ++len;
    for (long pass = 0; pass < opts.repeat; ++pass) {
      t.nn = 0;
      do {
        t.txmorse(t.text[t.nn]);
        t.nn += 1;
        if (t.text[t.nn] == 0) t.nn = 0;
        progress.update((double(pass) + double(t.nn ? t.nn : len) / double(len ? len : 1)) / double(opts.repeat));
      } while (t.nn != 0);
    }
    t.outfm(t.reg[KEY_REG], t.off);
    machine->finish();
  } catch (const platform::Break& br) {
    progress.done();
    std::fprintf(stderr, "trabinex: render broken off; %s not written\n", opts.render.c_str());
    return 128 + br.signo;
  } catch (const std::exception& e) {
    progress.done();
    std::fprintf(stderr, "trabinex: %s\n", e.what());
    return 1;
  }
  progress.done();
  return 0;
}

int interactive(const Options& opts) {
  std::unique_ptr<platform::Machine> machine = machine_for(opts);
  if (!machine) return 1;
  // Said before the console takes the screen, so it never tears a drawn screen.
  if (!machine->notice().empty()) std::fprintf(stderr, "trabinex: %s\n", machine->notice().c_str());
  std::unique_ptr<platform::Console> con;
  try {
    con = platform::Console::open_default();
  } catch (const std::exception& e) {
    machine->finish();
    std::fprintf(stderr, "trabinex: %s\n", e.what());
    return 1;
  }

  // While a key read waits, emulated time follows the wall clock, so the
  // sound (and a recording) goes on in step with the session.
  platform::Machine& m = *machine;
  con->set_idle_hook([&m] { m.idle(); });

  Trabinex t(*con, machine->bus(), machine->clock());
  t.config_override = opts.config;
  t.only_probe_ports = opts.ports == platform::MachineOptions::Ports::direct;
  if (!opts.address.empty()) t.typed = opts.address + "\r";

  int status = 0;
  std::string failure;
  try {
    status = t.run();
  } catch (const platform::Break& br) {
    t.key_off_now();
    status = 128 + br.signo;
  } catch (const std::exception& e) {
    t.key_off_now();
    failure = e.what();
    status = 1;
  }
  try {
    // The run ends with a key-off (ESC, a break): its release still belongs
    // to the sound and to a recording.
    machine->finish(RELEASE_TAIL_MS);
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
    status = status ? status : 1;
  }
  // On a terminal the first clrscr wiped the notice at once: say it again
  // where it stays, once the terminal is itself again.
  bool notice_wiped = con->terminal().error_is_console();
  con.reset();  // the terminal is itself again
  if (!failure.empty()) std::fprintf(stderr, "trabinex: %s\n", failure.c_str());
  if (notice_wiped && !machine->notice().empty()) std::fprintf(stderr, "\ntrabinex: %s\n", machine->notice().c_str());
  return status;
}

}  // namespace

int run_app(const Options& opts) {
  platform::install_break_handlers();
  return opts.render.empty() ? interactive(opts) : render(opts);
}

int main_entry(int argc, char** argv) {
  Options opts;
  std::string error;
  switch (parse_options(argc, argv, opts, &error)) {
    case Parsed::help:
      return platform::print_stdout("trabinex", usage()) ? 0 : 1;
    case Parsed::version:
      return platform::print_stdout("trabinex", std::string("trabinex ") + CW_VERSION + "\n") ? 0 : 1;
    case Parsed::error:
      std::fprintf(stderr, "trabinex: %s\nTry 'trabinex --help' for more information.\n", error.c_str());
      return 2;
    case Parsed::run:
      break;
  }
  return run_app(opts);
}

}  // namespace beacon
