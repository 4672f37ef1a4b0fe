// app.cpp - trabinex as a program: machine, console, beacon or render, exit status.
#include "app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include "breaks.h"
#include "console.h"
#include "cp437.h"
#include "machine.h"
#include "net_keyer.h"
#include "on_air.h"
#include "program.h"
#include "schedule.h"
#include "service.h"
#include "stdout_text.h"
#include "supervisor.h"
#include "time_source.h"
#include "trabinex.h"
#include "version.h"
#include "wall_clock.h"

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
  return double(platform::monotonic_us()) * 1e-6;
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
std::unique_ptr<platform::Machine> machine_for(platform::Program& prog, const Options& opts) {
  bool unpaced = !opts.render.empty() || platform::virtual_clock_requested();
  platform::MachineOptions mo;
  mo.ports = opts.ports;
  mo.chips = opts.chips;
  mo.audio = opts.audio && !unpaced;
  mo.audio_device = opts.audio_device;
  mo.audio_required = opts.audio_required;
  mo.record = opts.render.empty() ? opts.record : opts.render;
  mo.record_rate_hz = opts.rate_hz;
  mo.pacing = unpaced ? platform::Pacing::none : platform::Pacing::real;
  mo.lead_ms = platform::SIM_LEAD_MS;
  try {
    return platform::make_machine(mo);
  } catch (const std::exception& e) {
    prog.say(e.what());
    return nullptr;
  }
}

//  say - one line for the operator on standard error
void say(const std::string& line) {
  std::fprintf(stderr, "trabinex: %s\n", line.c_str());
}

//  setup_address - the sound address a network keyer keys: --address, else
//  the first simulated chip (the AdLib port without one)
platform::port_t setup_address(const Options& opts) {
  platform::port_t port = platform::OPL_INDEX;
  if (!opts.address.empty())
    parse_hex_port(opts.address, &port);
  else if (opts.ports == platform::MachineOptions::Ports::simulated && !opts.chips.empty())
    port = opts.chips.front();
  return port;
}

//  keying_setup - the keyer's part of a run's set-up
void keying_setup(const KeyingOptions& k, RunSetup* setup) {
  setup->timing = k.timing;
  setup->pitch = k.pitch(&setup->shift_steps);
  if (k.timing.mode == Mode::onoff) setup->shift_steps = 0;
}

//  say_keying - the pitch and shift keyed, once, where the options chose them
void say_keying(const platform::Program& prog, const KeyingOptions& k) {
  for (const std::string& line : keying_lines(k)) prog.say(line);
}

//  render_summary - "keyed 24 characters in 12.3 s, 20.0 WpM": the
//  characters (spaces counted) over the time keyed, six to a word as PARIS
//  and its space are
std::string render_summary(long chars, uint64_t us) {
  const double s = double(us) / 1e6;
  const double wpm = s > 0 ? double(chars) / 6.0 / (s / 60.0) : 0;
  char buf[96];
  std::snprintf(buf, sizeof buf, "keyed %ld character%s in %.3f s, %.1f WpM", chars, chars == 1 ? "" : "s", s,
                wpm);
  return buf;
}

//  render_scheduled - --repeat transmissions on the schedule, the waits
//  between them as silence; the file begins with the first start (with
//  align, the next slot's). 1 when the text could not be read, else 0.
int render_scheduled(const Options& opts, Trabinex& t, int32_t address, Progress& progress) {
  t.loop = Loop::schedule;  // the voice is set up keyed off; the schedule keys it
  if (t.prepare(address) != 0) return 1;
  int64_t utc0 = platform::make_system_time()->utc_us();
  if (opts.schedule.align) utc0 = Schedule::next_slot_utc(utc0, opts.schedule.every_ms);
  platform::EmulatedTime time(t.clock, utc0 - int64_t(t.clock.now_us()));
  Schedule sched(t.keyer, t.text, opts.schedule, time, say);
  sched.skip_first_wait();
  TransmissionLog log(say);
  if (isatty(STDERR_FILENO) != 1) t.observers.push_back(&log);
  for (long n = 0; n < opts.repeat; ++n) {
    sched.step();
    progress.update(double(n + 1) / double(opts.repeat));
  }
  t.observers.clear();
  return 0;
}

int render(platform::Program& prog, const Options& opts) {
  platform::port_t port = 0;
  parse_hex_port(opts.address, &port);
  bool chip_there = false;
  for (platform::port_t c : opts.chips) chip_there = chip_there || c == port;
  if (!chip_there) {
    char why[64];
    std::snprintf(why, sizeof why, "no simulated chip at %X: the recording will be silent", unsigned(port));
    prog.say(why);
  }

  std::unique_ptr<platform::Machine> machine = machine_for(prog, opts);
  if (!machine) return 1;
  std::unique_ptr<OnAir> on_air;
  try {
    on_air = open_on_air(opts, machine->clock(), machine->bus());
  } catch (const std::exception& e) {
    prog.say(e.what());
    return 1;
  }
  say_keying(prog, opts.keying);
  platform::Console con(std::make_unique<QuietTerminal>());
  RunSetup setup;
  setup.config = opts.config;
  keying_setup(opts.keying, &setup);
  Trabinex t(con, on_air ? on_air->bus() : machine->bus(), machine->clock(), setup);
  if (on_air) t.observers.push_back(on_air.get());
  Progress progress;
  int status = prog.guard(
      [&] {
        int failed = opts.schedule.given
                         ? render_scheduled(opts, t, int32_t(port), progress)
                         : t.render(int32_t(port), opts.repeat, [&](double done) { progress.update(done); });
        if (failed != 0) {
          std::fprintf(stderr, "%s: %s", prog.name().c_str(), screen_text(con.screen()).c_str());
          return 1;  // no finish: the recording is not made
        }
        const uint64_t keyed_us =
            std::max(t.keyer.keyed_us(), machine->clock().now_us()) - t.keyer.first_us();
        if (on_air) on_air->finish();  // the PTT's tail belongs to the render
        machine->finish();
        if (on_air && on_air->log()) on_air->log()->complete();
        if (opts.keying.given()) {
          progress.done();
          prog.say(render_summary(t.keyer.characters(), keyed_us));
        }
        return 0;
      },
      [&](int signo) {
        if (on_air) on_air->all_off();
        progress.done();
        if (signo) prog.say("render broken off; " + opts.render + " not written");
      });
  if (status == 0) progress.done();
  return prog.close(status);
}

int interactive(platform::Program& prog, const Options& opts) {
  std::unique_ptr<platform::Machine> machine = machine_for(prog, opts);
  if (!machine) return 1;
  // The transmitter's lines are opened, and forced off, before the screen is
  // drawn: a device that cannot be opened is said plainly and ends the run.
  std::unique_ptr<OnAir> on_air;
  try {
    on_air = open_on_air(opts, machine->clock(), machine->bus());
  } catch (const std::exception& e) {
    machine->finish();
    prog.say(e.what());
    return 1;
  }
  // The sockets for loggers, before the screen too.
  std::unique_ptr<net::NetKeyer> net_keyer;
  if (opts.listen) {
    try {
      net_keyer = net::open_net_keyer(opts, machine->clock(), on_air ? on_air->bus() : machine->bus(),
                                      int32_t(setup_address(opts)), on_air.get(), say);
    } catch (const std::exception& e) {
      machine->finish();
      prog.say(e.what());
      return 1;
    }
  }
  // Said before the console takes the screen, so it never tears a drawn screen.
  if (!machine->notice().empty()) prog.say(machine->notice());
  say_keying(prog, opts.keying);
  if (!prog.open_console()) {
    machine->finish();
    return 1;
  }
  platform::Console& con = prog.console();

  // While a key read waits, emulated time follows the wall clock, so the
  // sound (and a recording) goes on in step with the session; when nothing
  // can be heard, the wait wakes seldom.
  platform::Machine& m = *machine;
  con.set_idle_hook([&m] { m.idle(); });
  con.set_idle_wait([&m] { return m.idle_wait_ms(); });

  RunSetup setup;
  setup.config = opts.config;
  keying_setup(opts.keying, &setup);
  setup.only_probe_ports = opts.ports == platform::MachineOptions::Ports::direct;
  if (!opts.address.empty()) setup.typed = opts.address + "\r";
  // The console's handlers for fatal signals are in place: the lines' own go
  // in front of them.
  if (on_air) on_air->arm_emergency_off();
  Trabinex t(con, on_air ? on_air->bus() : machine->bus(), machine->clock(), setup);

  // The service manager (systemd), if one watches; the schedule's clocks:
  // the system's, or with an unpaced clock both from emulated time.
  std::unique_ptr<platform::TimeSource> time;
  if (machine->clock().pacing() == platform::Pacing::real)
    time = platform::make_system_time();
  else
    time = std::make_unique<platform::EmulatedTime>(machine->clock(), platform::make_system_time()->utc_us());
  std::unique_ptr<platform::Supervisor> supervisor = platform::make_systemd_supervisor();
  ServiceWatch watch(*supervisor, *time);
  t.observers.push_back(&watch);
  std::unique_ptr<Schedule> sched;
  TransmissionLog log(say);
  if (opts.schedule.given) {
    sched = std::make_unique<Schedule>(t.keyer, t.text, opts.schedule, *time, say);
    t.loop = Loop::schedule;
    t.schedule_step = [&sched] { sched->step(); };
    // Between transmissions the sound device is let go of. One that cannot be
    // taken again is said once (the beacon keys on, silent), or with
    // --audio required ends the run with status 1.
    sched->standby = [&machine, &opts, said = false](bool on) mutable {
      std::string why;
      if (machine->sound_standby(on, &why)) return;
      const std::string msg = "the sound device could not be opened again: " + why;
      if (opts.audio_required) throw std::runtime_error(msg);
      if (!said) say(msg + "; keying on without sound");
      said = true;
    };
    // The journal's view of the beacon: a line per transmission, not on a terminal.
    if (isatty(STDERR_FILENO) != 1) t.observers.push_back(&log);
  }

  if (on_air) t.observers.push_back(on_air.get());
  // Loggers' text, keyed between the beacon's characters.
  std::unique_ptr<net::BeaconAndNetwork> beside;
  if (net_keyer) {
    net_keyer->tx->shared([&t] { return t.on_air(); });
    net_keyer->session->alive = [&watch] { watch.keying_alive(); };
    beside = std::make_unique<net::BeaconAndNetwork>(t, *net_keyer, opts.schedule.given);
    t.observers.push_back(beside.get());
  }

  int status = prog.guard(
      [&] {
        int s = t.run();
        if (on_air) on_air->finish();  // the PTT's tail, then every line off
        return s;
      },
      // A break, a failing transmitter line, the transmission limit: the
      // lines and the tone go off at once.
      [&](int signo) {
        if (on_air) on_air->all_off();
        if (signo) watch.stopping();
        t.key_off_now();
      });
  if (on_air && on_air->log()) {
    // The log tells how the run went, however it ended.
    int logged = prog.guard([&] {
      on_air->log()->complete();
      return 0;
    });
    if (status == 0) status = logged;
  }
  // The run ends with a key-off (ESC, a break): its release still belongs
  // to the sound and to a recording.
  int tail = prog.guard([&] {
    machine->finish(RELEASE_TAIL_MS);
    return 0;
  });
  if (status == 0) status = tail;
  // On a terminal the first clrscr wiped the notice at once: say it again
  // where it stays, once the terminal is itself again.
  bool notice_wiped = con.terminal().error_is_console();
  prog.close(status);
  if (notice_wiped && !machine->notice().empty())
    std::fprintf(stderr, "\ntrabinex: %s\n", machine->notice().c_str());
  return status;
}

//  list_audio_devices - one name a line, as --audio-device takes them
int list_audio_devices() {
  std::vector<std::string> names;
  std::string why;
  if (!platform::list_sdl_devices(&names, &why)) {
    std::fprintf(stderr, "trabinex: cannot reach the sound system: %s\n", why.c_str());
    return 1;
  }
  if (names.empty()) {
    std::fprintf(stderr, "trabinex: there are no sound devices\n");
    return 1;
  }
  for (const std::string& n : names) std::printf("%s\n", n.c_str());
  return 0;
}

//  keyer_alone - --listen without --address: no list screen, the keyer
//  keys what loggers send on the sound and lines configured, until a break
//  (or an allowed ESC 5)
int keyer_alone(platform::Program& prog, const Options& opts) {
  std::unique_ptr<platform::Machine> machine = machine_for(prog, opts);
  if (!machine) return 1;
  std::unique_ptr<OnAir> on_air;
  std::unique_ptr<net::NetKeyer> k;
  try {
    on_air = open_on_air(opts, machine->clock(), machine->bus());
    k = net::open_net_keyer(opts, machine->clock(), on_air ? on_air->bus() : machine->bus(),
                            int32_t(setup_address(opts)), on_air.get(), say);
  } catch (const std::exception& e) {
    machine->finish();
    prog.say(e.what());
    return 1;
  }
  if (!machine->notice().empty()) prog.say(machine->notice());
  if (on_air) on_air->arm_emergency_off();
  std::unique_ptr<platform::TimeSource> time;
  if (machine->clock().pacing() == platform::Pacing::real)
    time = platform::make_system_time();
  else
    time = std::make_unique<platform::EmulatedTime>(machine->clock(), platform::make_system_time()->utc_us());
  std::unique_ptr<platform::Supervisor> supervisor = platform::make_systemd_supervisor();
  ServiceWatch watch(*supervisor, *time);
  net::NetSession& session = *k->session;
  session.alive = [&watch] { watch.keying_alive(); };
  constexpr int MAX_IDLE_WAIT_MS = 250;  // the watchdog and a break are seen at least this often
  int status = prog.guard(
      [&] {
        k->tx->setup();
        while (!session.exit_requested()) {
          watch.keying_alive();
          try {
            if (session.pending()) {
              session.work();
              continue;
            }
            machine->idle();
          } catch (const TxLimitReached& e) {
            // The transmitter goes off; the keyer goes on taking requests.
            say(e.what());
            session.off();
            continue;
          }
          platform::check_break();
          session.receive(std::min(machine->idle_wait_ms(), MAX_IDLE_WAIT_MS));
        }
        if (on_air) on_air->finish();
        return 0;
      },
      [&](int signo) {
        if (on_air) on_air->all_off();
        if (signo) watch.stopping();
        k->tx->key(false);
      });
  say(session.summary());
  if (on_air && on_air->log()) {
    int logged = prog.guard([&] {
      on_air->log()->complete();
      return 0;
    });
    if (status == 0) status = logged;
  }
  int tail = prog.guard([&] {
    machine->finish(RELEASE_TAIL_MS);
    return 0;
  });
  if (status == 0) status = tail;
  return prog.close(status);
}

}  // namespace

int run_app(const Options& opts) {
  if (opts.list_audio_devices) return list_audio_devices();
  if (opts.schedule.given && opts.render.empty() && isatty(STDIN_FILENO) == 1) {
    say("--every, --align, --passes and --carrier run the beacon unattended (standard input not a terminal) "
        "or "
        "with --render");
    return 2;
  }
  platform::Program prog("trabinex");
  if (opts.listen && opts.address.empty()) return keyer_alone(prog, opts);
  return opts.render.empty() ? interactive(prog, opts) : render(prog, opts);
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
