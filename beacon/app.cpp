// app.cpp - trabinex as a program: the plan of the run, its runner (a render,
// the interactive screens or the unattended beacon) and the exit status.
#include "app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "breaks.h"
#include "console.h"
#include "cp437.h"
#include "machine.h"
#include "net_keyer.h"
#include "on_air.h"
#include "program.h"
#include "run_plan.h"
#include "schedule.h"
#include "service.h"
#include "stdout_text.h"
#include "stream_terminal.h"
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

//  machine_for - the machine the plan asks for; null after saying why it
//  could not be built
std::unique_ptr<platform::Machine> machine_for(platform::Program& prog, const RunPlan& plan) {
  try {
    return platform::make_machine(plan.machine);
  } catch (const std::exception& e) {
    prog.say(e.what());
    return nullptr;
  }
}

//  say - one line for the operator on standard error
void say(const std::string& line) {
  std::fprintf(stderr, "trabinex: %s\n", line.c_str());
}

// JournalTerminal - a service's console: keys from standard input as on a
// stream, but no screens: the journal holds the operator's lines only.
class JournalTerminal final : public platform::StreamTerminal {
 public:
  void text(std::string_view) override {}
};

// JournalLog - a service's line per transmission, also for the keying
// without a schedule, whose transmissions get their start time here.
class JournalLog final : public KeyingObserver {
 public:
  explicit JournalLog(platform::TimeSource& time) : m_time(time) {}
  void transmission_start(const Transmission&) override { m_start_utc_us = m_time.utc_us(); }
  void transmission_end(const Transmission& tx) override {
    Transmission t = tx;
    if (t.start_utc_us == 0) t.start_utc_us = m_start_utc_us;
    say(TransmissionLog::line(t));
  }

 private:
  platform::TimeSource& m_time;
  int64_t m_start_utc_us = 0;
};

//  say_search - after a beacon text that could not be read: where it was
//  looked for and how to begin, when no file was found; in a service (whose
//  screens nobody sees) also what was wrong with a file that was
void say_search(const Trabinex& t, bool journal) {
  if (t.search.opened && !journal) return;
  for (const std::string& line : search_report(t.search, example_text(t.p.empty() ? find_program() : t.p)))
    say(line);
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

//  tone_problem - with --ptt and no --key (MCW) the tone is the signal:
//  why none would be heard from address, or "" when one would. A chip must
//  answer there (a simulated one, or one the probe found on real ports), and
//  a simulated chip's sound must go somewhere: a sound device, a render or a
//  recording.
std::string tone_problem(const Options& opts, const Trabinex& t, bool sound_goes_out, int32_t address) {
  const bool direct = opts.ports == platform::MachineOptions::Ports::direct;
  bool chip = false;
  if (direct)
    for (int n = 0; n < MAX_FOUND && t.adr[n] != 0; ++n) chip = chip || t.adr[n] == address;
  else
    for (platform::port_t c : opts.chips) chip = chip || c == address;
  char at[16];
  std::snprintf(at, sizeof at, "%X", unsigned(address));
  if (!chip)
    return std::string("--ptt: no chip answers at ") + at + ", so no tone would be sent: the PTT stays off";
  if (!direct && !sound_goes_out)
    return "--ptt: no sound device plays the tone (running silent): the PTT stays off (--key keys without a "
           "tone)";
  return "";
}

//  time_for - the clocks a live session keeps its timetable and watchdog by:
//  the system's, or with an unpaced clock both from emulated time
std::unique_ptr<platform::TimeSource> time_for(platform::Machine& machine) {
  if (machine.clock().pacing() == platform::Pacing::real) return platform::make_system_time();
  return std::make_unique<platform::EmulatedTime>(machine.clock(), platform::make_system_time()->utc_us());
}

//  render_scheduled - --repeat transmissions on the schedule, the waits
//  between them as silence; the file begins with the first start (with
//  align, the next slot's). 1 when the text could not be read, else 0.
int render_scheduled(const RunPlan& plan, Trabinex& t, Progress& progress) {
  const ScheduleOptions& schedule = *plan.schedule;
  t.loop = Loop::schedule;  // the voice is set up keyed off; the schedule keys it
  if (t.prepare(int32_t(plan.render_port)) != 0) return 1;
  int64_t utc0 = platform::make_system_time()->utc_us();
  if (schedule.align) utc0 = Schedule::next_slot_utc(utc0, schedule.every_ms);
  platform::EmulatedTime time(t.clock, utc0 - int64_t(t.clock.now_us()));
  Schedule sched(t.keyer, t.text, schedule, time, say);
  sched.skip_first_wait();
  TransmissionLog log(say, true);
  if (isatty(STDERR_FILENO) != 1) t.observers.push_back(&log);
  const long repeat = plan.options.repeat;
  for (long n = 0; n < repeat; ++n) {
    sched.step();
    progress.update(double(n + 1) / double(repeat));
  }
  t.observers.clear();
  return 0;
}

// Runner - one run of the plan: what its sessions share (the machine, the
// transmitter's lines, the beacon on them) and the three sessions, each a
// small part: a render into a file, the interactive screens, and the
// unattended beacon (on a timetable when the plan has one).
class Runner {
 public:
  Runner(platform::Program& prog, const RunPlan& plan) : m_prog(prog), m_plan(plan), m_opts(plan.options) {}

  int run() {
    switch (m_plan.mode) {
      case RunMode::render:
        return render();
      case RunMode::interactive:
        return interactive();
      case RunMode::unattended:
      case RunMode::scheduled:
        return unattended();
      case RunMode::keyer:
        return keyer_alone();
      case RunMode::devices:
      case RunMode::show_config:
        break;
    }
    return 1;
  }

 private:
  // Arrange - what a session adds to the beacon on the console before it runs.
  using Arrange = std::function<void(Trabinex& t, platform::TimeSource& time)>;

  int render();
  int interactive() { return on_console({}); }
  int unattended();
  int on_console(const Arrange& arrange);
  int keyer_alone();
  //  open_net - the sockets for loggers (--listen); false after saying why
  bool open_net();

  //  wind_down - after a live session, however it ended: every line off, the
  //  line log completed, the last key-off's release played out; status
  //  takes the first failure; returns the line to say for a line that
  //  would not go off ("" when all went off)
  std::string wind_down(int& status);
  //  open - the machine and the transmitter's lines; false after saying why
  //  (a machine built is finished again when asked)
  bool open(bool finish_on_failure);
  //  watch_lines - the lines follow the beacon's transmissions, and check
  //  that a tone goes out with a PTT (MCW)
  void watch_lines(Trabinex& t, bool sound_goes_out, const std::function<void(const std::string&)>& say_to);

  platform::Program& m_prog;
  const RunPlan& m_plan;
  const Options& m_opts;
  std::unique_ptr<platform::Machine> m_machine;
  std::unique_ptr<OnAir> m_on_air;
  std::unique_ptr<Schedule> m_sched;     // the unattended session's timetable
  std::unique_ptr<net::NetKeyer> m_net;  // the keyer for loggers (--listen)
  TransmissionLog m_log{say};            // its journal: a line per transmission
};

std::string Runner::wind_down(int& status) {
  OnAir* on_air = m_on_air.get();
  std::string left;
  if (on_air) {
    on_air->all_off();
    left = on_air->take_release_failure();
  }
  if (on_air && on_air->log()) {
    // The log tells how the run went, however it ended.
    int logged = m_prog.guard([&] {
      on_air->log()->complete();
      return 0;
    });
    if (status == 0) status = logged;
  }
  // The run ends with a key-off (ESC, a break): its release still belongs
  // to the sound and to a recording.
  int tail = m_prog.guard([&] {
    m_machine->finish(RELEASE_TAIL_MS);
    return 0;
  });
  if (status == 0) status = tail;
  return left;
}

bool Runner::open(bool finish_on_failure) {
  m_machine = machine_for(m_prog, m_plan);
  if (!m_machine) return false;
  // The transmitter's lines are opened, and forced off, before anything is
  // keyed or drawn: a device that cannot be opened is said plainly and ends the run.
  try {
    m_on_air = open_on_air(m_opts, m_machine->clock(), m_machine->bus());
  } catch (const std::exception& e) {
    if (finish_on_failure) m_machine->finish();
    m_prog.say(e.what());
    return false;
  }
  return true;
}

void Runner::watch_lines(Trabinex& t, bool sound_goes_out,
                         const std::function<void(const std::string&)>& say_to) {
  if (!m_on_air) return;
  m_on_air->set_tone_check(
      [this, &t, sound_goes_out](int32_t a) { return tone_problem(m_opts, t, sound_goes_out, a); }, say_to);
}

bool Runner::open_net() {
  try {
    m_net = net::open_net_keyer(m_opts, m_machine->clock(), m_on_air ? m_on_air->bus() : m_machine->bus(),
                                int32_t(m_plan.net_port), m_on_air.get(), say);
  } catch (const std::exception& e) {
    m_machine->finish();
    m_prog.say(e.what());
    return false;
  }
  return true;
}

int Runner::keyer_alone() {
  if (!open(true) || !open_net()) return 1;
  platform::Machine& machine = *m_machine;
  OnAir* on_air = m_on_air.get();
  if (!machine.notice().empty()) m_prog.say(machine.notice());
  say_keying(m_prog, m_plan.keying);
  if (on_air) on_air->arm_emergency_off();
  std::unique_ptr<platform::TimeSource> time = time_for(machine);
  std::unique_ptr<platform::Supervisor> supervisor = platform::make_systemd_supervisor();
  ServiceWatch watch(*supervisor, *time);
  net::NetSession& session = *m_net->session;
  session.alive = [&watch] { watch.keying_alive(); };
  constexpr int MAX_IDLE_WAIT_MS = 250;  // the watchdog and a break are seen at least this often
  int status = m_prog.guard(
      [&] {
        m_net->tx->setup();
        while (!session.exit_requested()) {
          watch.keying_alive();
          if (session.pending()) {
            session.work();
            continue;
          }
          machine.idle();
          platform::check_break();
          session.receive(std::min(machine.idle_wait_ms(), MAX_IDLE_WAIT_MS));
        }
        if (on_air) on_air->finish();
        return 0;
      },
      // A break, a failing line, the transmission limit: the lines and the
      // tone go off at once, and a logger waiting for a reply hears "break".
      [&](int signo) {
        if (on_air) on_air->all_off();
        if (signo) watch.stopping();
        m_net->tx->key(false);
        session.off();
        session.send_replies();
      });
  say(session.summary());
  const std::string left = wind_down(status);
  status = m_prog.close(status);
  if (!left.empty()) {
    say(left);
    status = 1;
  }
  return status;
}

int Runner::render() {
  const platform::port_t port = m_plan.render_port;
  bool chip_there = false;
  for (platform::port_t c : m_opts.chips) chip_there = chip_there || c == port;
  if (!chip_there) {
    char why[64];
    std::snprintf(why, sizeof why, "no simulated chip at %X: the recording will be silent", unsigned(port));
    m_prog.say(why);
  }
  if (!open(false)) return 1;
  platform::Machine& machine = *m_machine;
  OnAir* on_air = m_on_air.get();
  say_keying(m_prog, m_plan.keying);
  platform::Console con(std::make_unique<QuietTerminal>());
  Trabinex t(con, on_air ? on_air->bus() : machine.bus(), machine.clock(), m_plan.setup);
  const auto say_now = [this](const std::string& line) { m_prog.say(line); };
  NotKeyedWarning note(t, say_now);
  t.observers.push_back(&note);
  watch_lines(t, true, say_now);
  if (on_air) t.observers.push_back(on_air);
  Progress progress;
  int status = m_prog.guard(
      [&] {
        int failed = m_plan.schedule ? render_scheduled(m_plan, t, progress)
                                     : t.render(int32_t(port), m_opts.repeat,
                                                [&](double done) { progress.update(done); });
        if (failed != 0) {
          std::fprintf(stderr, "%s: %s", m_prog.name().c_str(), screen_text(con.screen()).c_str());
          say_search(t, false);
          return 1;  // no finish: the recording is not made
        }
        const uint64_t keyed_us = std::max(t.keyer.keyed_us(), machine.clock().now_us()) - t.keyer.first_us();
        if (on_air) on_air->finish();  // the PTT's tail belongs to the render
        // The log first: a render whose log could not be written is not made.
        if (on_air && on_air->log()) on_air->log()->complete();
        try {
          machine.finish();
        } catch (...) {
          if (!m_opts.ptt_log.empty()) std::remove(m_opts.ptt_log.c_str());
          throw;
        }
        if (m_plan.keying.given()) {
          progress.done();
          m_prog.say(render_summary(t.keyer.characters(), keyed_us));
        }
        return 0;
      },
      [&](int signo) {
        if (on_air) on_air->all_off();
        progress.done();
        if (signo) m_prog.say("render broken off; " + m_opts.render + " not written");
      });
  if (status == 0) progress.done();
  return m_prog.close(status);
}

int Runner::unattended() {
  return on_console([this](Trabinex& t, platform::TimeSource& time) {
    if (!m_plan.schedule) return;
    m_sched = std::make_unique<Schedule>(t.keyer, t.text, *m_plan.schedule, time, say);
    t.loop = Loop::schedule;
    t.schedule_step = [this] { m_sched->step(); };
    // Between transmissions the sound device is let go of. One that cannot be
    // taken again is said once (the beacon keys on, silent), or with
    // --audio required ends the run with status 1.
    m_sched->standby = [this, said = false](bool on) mutable {
      std::string why;
      if (m_machine->sound_standby(on, &why)) return;
      const std::string msg = "the sound device could not be opened again: " + why;
      // MCW without its tone would be a dead carrier: that ends the run too.
      if (m_opts.audio_required || (!m_opts.ptt.text.empty() && m_opts.key.text.empty()))
        throw std::runtime_error(msg);
      if (!said) say(msg + "; keying on without sound");
      said = true;
    };
    // The journal's view of the beacon: a line per transmission, not on a terminal.
    if (isatty(STDERR_FILENO) != 1) t.observers.push_back(&m_log);
  });
}

int Runner::on_console(const Arrange& arrange) {
  if (!open(true)) return 1;
  if (m_opts.listen && !open_net()) return 1;
  platform::Machine& machine = *m_machine;
  OnAir* on_air = m_on_air.get();
  // Said before the console takes the screen, so it never tears a drawn screen.
  if (!machine.notice().empty()) m_prog.say(machine.notice());
  say_keying(m_prog, m_plan.keying);
  const bool journal = output_to_journal();
  if (journal) {
    m_prog.open_console(std::make_unique<platform::Console>(std::make_unique<JournalTerminal>()));
  } else if (!m_prog.open_console()) {
    machine.finish();
    return 1;
  }
  platform::Console& con = m_prog.console();

  // While a key read waits, emulated time follows the wall clock, so the
  // sound (and a recording) goes on in step with the session; when nothing
  // can be heard, the wait wakes seldom.
  con.set_idle_hook([&machine] { machine.idle(); });
  con.set_idle_wait([&machine] { return machine.idle_wait_ms(); });

  // The console's handlers for fatal signals are in place: the lines' own go
  // in front of them.
  if (on_air) on_air->arm_emergency_off();
  Trabinex t(con, on_air ? on_air->bus() : machine.bus(), machine.clock(), m_plan.setup);
  // What is said during the session waits, on a terminal, until the screen
  // is given back: it would tear the drawn screen.
  std::vector<std::string> later;
  auto say_later = [&](const std::string& line) {
    if (con.terminal().error_is_console())
      later.push_back(line);
    else
      say(line);
  };
  NotKeyedWarning note(t, say_later);
  t.observers.push_back(&note);
  if (on_air) {
    const bool sound_goes_out =
        !m_opts.record.empty() ||
        (m_opts.audio && !platform::virtual_clock_requested() && machine.notice().empty());
    watch_lines(t, sound_goes_out, say_later);
    on_air->set_sound_check([&machine] {
      std::string why;
      return machine.sound_lost(&why) ? "--ptt: " + why + ": the tone is off the air" : std::string();
    });
  }

  // The service manager (systemd), if one watches, and the schedule's clocks.
  std::unique_ptr<platform::TimeSource> time = time_for(machine);
  std::unique_ptr<platform::Supervisor> supervisor = platform::make_systemd_supervisor();
  ServiceWatch watch(*supervisor, *time);
  t.observers.push_back(&watch);
  if (arrange) arrange(t, *time);
  JournalLog journal_log(*time);
  if (journal && !m_plan.schedule) t.observers.push_back(&journal_log);
  if (on_air) t.observers.push_back(on_air);
  // Loggers' text, keyed between the beacon's characters.
  std::unique_ptr<net::BeaconAndNetwork> beside;
  if (m_net) {
    m_net->session->set_say(say_later);
    m_net->tx->shared([&t] { return t.on_air(); });
    m_net->session->alive = [&watch] { watch.keying_alive(); };
    beside = std::make_unique<net::BeaconAndNetwork>(t, *m_net, m_plan.schedule.has_value());
    t.observers.push_back(beside.get());
  }

  int status = m_prog.guard(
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
  const std::string left = wind_down(status);
  // On a terminal the first clrscr wiped the notice at once: say it again
  // where it stays, once the terminal is itself again.
  bool notice_wiped = con.terminal().error_is_console();
  m_prog.close(status);
  if (notice_wiped && !machine.notice().empty())
    std::fprintf(stderr, "\ntrabinex: %s\n", machine.notice().c_str());
  if (status == 1) {
    // After the screen's last line, on a line of its own.
    if (notice_wiped && machine.notice().empty() && !(t.search.opened && !journal)) std::fputc('\n', stderr);
    say_search(t, journal);
  }
  for (const std::string& line : later) say(line);
  if (m_net) say(m_net->session->summary());
  if (!left.empty()) {
    say(left);
    status = 1;
  }
  return status;
}

//  show_config - which beacon text file the beacon would read, and its text
//  (in UTF-8): 0; 1 after saying why none could be read
int show_config(const Options& opts) {
  platform::Clock clock(platform::Pacing::none);
  platform::RecordingBus bus(clock);
  platform::Console con(std::make_unique<QuietTerminal>());
  RunSetup setup;
  setup.config = opts.config;
  Trabinex t(con, bus, clock, setup);
  if (t.ausl() != 0) {
    for (const std::string& line : search_report(t.search, example_text(t.p.empty() ? find_program() : t.p)))
      say(line);
    return 1;
  }
  std::string text(reinterpret_cast<const char*>(t.text));
  return platform::print_stdout("trabinex", t.g + "\n" + platform::cp437_to_utf8(text) + "\n") ? 0 : 1;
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

}  // namespace

int run_app(const Options& opts) {
  RunPlan plan;
  std::string why;
  if (!make_plan(opts, Facts{isatty(STDIN_FILENO) == 1, platform::virtual_clock_requested()}, &plan, &why)) {
    say(why);
    return 2;
  }
  if (plan.mode == RunMode::devices) return list_audio_devices();
  if (plan.mode == RunMode::show_config) return show_config(plan.options);
  platform::Program prog("trabinex");
  return Runner(prog, plan).run();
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
