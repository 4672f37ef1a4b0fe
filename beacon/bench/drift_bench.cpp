// drift_bench.cpp - does the keyed beacon keep to the wall clock? Keys "paris "
// on the simulated chip with real pacing and notes the wall-clock time of every
// key-on; the drift is how far the wall-clock span of the key-ons differs from
// their emulated span (which the tests show is exact). Run once on a quiet
// machine and once with busy processes on other cores; then the program
// itself is run unattended with a recording, and the recording's length is
// compared with the wall-clock time it ran.
//
//   beacon_drift_bench [--seconds S] [--busy N]    (default 60 s, 2 busy processes)
//
// Other arguments (those bench/run.sh hands every benchmark) are ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "console.h"
#include "machine.h"
#include "morse_audio.h"
#include "trabinex.h"

namespace {

double wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// NoKeys - a keyboard nobody types on.
class NoKeys : public platform::Terminal {
 public:
  int read_key(int) override { return NO_KEY; }
  void show(const platform::Screen&) override {}
};

// KeyOnClock - passes every access on and notes the wall-clock and emulated
// time of each key-on (0x36 written to the key register).
class KeyOnClock : public platform::PortBus {
 public:
  KeyOnClock(platform::PortBus& inner, const platform::Clock& clock) : m_inner(inner), m_clock(clock) {}
  void outportb(platform::port_t port, uint8_t v) override {
    if (port == 0x389 && m_index == 0xB0 && v == 0x36)
      m_events.push_back({wall_ms(), double(m_clock.now_us()) / 1e3});
    if (port == 0x388) m_index = v;
    m_inner.outportb(port, v);
  }
  uint8_t inportb(platform::port_t port) override { return m_inner.inportb(port); }
  struct Event {
    double wall, emu;
  };
  const std::vector<Event>& events() const { return m_events; }

 private:
  platform::PortBus& m_inner;
  const platform::Clock& m_clock;
  uint8_t m_index = 0;
  std::vector<Event> m_events;
};

struct Busy {
  explicit Busy(int n) {
    for (int k = 0; k < n; ++k) {
      pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Busy() {
    for (pid_t pid : pids)
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
  }
  std::vector<pid_t> pids;
};

void in_process(double seconds, int busy) {
  platform::MachineOptions mo;
  mo.audio = false;
  mo.pacing = platform::Pacing::real;
  mo.lead_ms = platform::SIM_LEAD_MS;  // paced as the program paces it
  auto machine = platform::make_machine(mo);
  KeyOnClock bus(machine->bus(), machine->clock());
  platform::Console con(std::make_unique<NoKeys>());
  beacon::Trabinex t(con, bus, machine->clock());
  t.startup();
  const char text[] = "paris ";
  std::copy(std::begin(text), std::end(text), t.text);

  Busy load(busy);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  t.aadr = 0x388;
  t.init();
  const double start = wall_ms();
  while (wall_ms() - start < seconds * 1e3) {
    t.txmorse(t.text[t.nn]);
    t.nn += 1;
    if (t.text[t.nn] == 0) t.nn = 0;
    (void)t.key_waiting();  // the loop polls the keyboard once per character
  }
  getrusage(RUSAGE_SELF, &after);
  t.outfm(t.reg[beacon::KEY_REG], t.off);

  const auto& e = bus.events();
  if (e.size() < 3) return;
  // The first key-on is init's; measure from the first keyed element on.
  const auto& a = e[1];
  const auto& b = e.back();
  const double wall = b.wall - a.wall, emu = b.emu - a.emu;
  std::vector<double> late;
  for (size_t n = 1; n < e.size(); ++n) late.push_back((e[n].wall - a.wall) - (e[n].emu - a.emu));
  std::sort(late.begin(), late.end());
  auto cpu = [](const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  };
  std::printf(
      "  in process, %d busy process%s besides: %zu key-ons over %.1f s: wall %.1f ms for %.1f ms emulated,"
      " drift %+.4f%%; key-on lateness median %.2f ms, max %.2f ms; CPU %.2f%% of one core\n",
      busy, busy == 1 ? "" : "es", e.size() - 1, emu / 1e3, wall, emu, 100 * (wall - emu) / emu,
      late[late.size() / 2], late.back(), 100 * (cpu(after) - cpu(before)) / (wall / 1e3));
}

void program(double seconds, const std::string& dir) {
  const std::string cfg = dir + "/drift.cfg", wav = dir + "/drift.wav";
  std::ofstream(cfg, std::ios::binary) << "TX=paris *\r\n";
  std::string trabinex = TRABINEX_PATH;
  std::vector<std::string> args = {trabinex,  "--config", cfg,        "--address", "388",
                                   "--audio", "none",     "--record", wav};
  platform::testing::ChildSpec spec;
  spec.args = args;
  spec.inherit_env = true;
  spec.out = platform::testing::Stream::null();
  spec.err = platform::testing::Stream::inherit();
  const double start = wall_ms();
  std::unique_ptr<platform::testing::ChildProcess> child;
  try {
    child = std::make_unique<platform::testing::ChildProcess>(spec);
  } catch (const std::exception&) {
    std::printf("  trabinex could not be started\n");
    return;
  }
  while (wall_ms() - start < seconds * 1e3) usleep(20'000);
  child->signal(SIGINT);
  const double stopped = wall_ms();
  const int status = child->wait(std::chrono::minutes(5));
  const double cpu = child->cpu_seconds();
  std::vector<float> x;
  int rate = 0;
  std::string err;
  if (!beacon::audio::read_mono(wav, &x, &rate, &err)) {
    std::printf("  trabinex left no recording: %s\n", err.c_str());
    return;
  }
  const double rec_ms = 1000.0 * double(x.size()) / rate;
  const double wall = stopped - start;
  // The probe's waits (58 ports, 6 register writes of 2 ms each) are in the
  // recording, but on a silent simulated chip they take no wall time.
  const double probe_ms = 58 * 6 * 2;
  beacon::audio::Analysis an = beacon::audio::analyse(x, rate);
  std::printf(
      "  trabinex --address 388 --audio none --record, stopped by SIGINT after %.1f s (exit %d):"
      " recording %.1f ms, of it %.0f ms the probe's, for %.1f ms of wall time (%+.4f%%, start-up"
      " included); %zu tones; CPU %.2f%% of one core\n",
      wall / 1e3, status, rec_ms, probe_ms, wall, 100 * (wall - (rec_ms - probe_ms)) / wall, an.tones.size(),
      100 * cpu / (wall / 1e3));
  unlink(wav.c_str());
  unlink(cfg.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
  double seconds = 60;
  int busy = 2;
  for (int n = 1; n + 1 < argc; ++n) {
    std::string a = argv[n];
    if (a == "--seconds")
      seconds = std::atof(argv[++n]);
    else if (a == "--busy")
      busy = std::atoi(argv[++n]);
  }
  if (!(seconds > 1)) seconds = 60;
  char tmpl[] = "/tmp/beacon_drift_XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("drift_bench: mkdtemp");
    return 1;
  }
  std::printf("beacon drift against the wall clock, %.0f s of keying each (%ld cores online)\n", seconds,
              sysconf(_SC_NPROCESSORS_ONLN));
  in_process(seconds, 0);
  if (busy > 0) in_process(seconds, busy);
  program(seconds, tmpl);
  rmdir(tmpl);
  return 0;
}
