// cpu_bench.cpp - how much of a core trabinex uses in a terminal, and how soon
// its first screen appears. CPU: idle at the list screen (no address chosen,
// the loop polling the keyboard) and while it keys at 388, with no sound
// device, with the default one and through a sound server (a private
// PulseAudio with a null sink, when it is installed). The program runs in a
// pseudo-terminal of 80x25; its CPU time (all its threads, to the nanosecond)
// is read from /proc over a stretch after start-up, then ESC ends it. Each
// case runs several times, the cases taking turns (so that a change in the
// machine's load falls on all of them alike), and is given as the median with
// the lowest and highest run. Start: the time from the start of the program
// to its list screen, the median of several starts.
//
//   beacon_cpu_bench [--seconds S] [--runs N] [--starts N] [--trabinex PATH]
//                    (default 10 s a run, 5 runs of each case, 9 starts, the trabinex of this build)
//
// Other arguments (those bench/run.sh hands every benchmark) are ignored.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sound_server.h"

namespace {

double wall_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU seconds of a process so far, all its threads, from their schedstat
// (nanoseconds on a core; /proc/PID/stat counts only in ticks of 10 ms); -1 when gone.
double cpu_of(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  double ns = 0;
  bool any = false;
  for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream f(t.path() / "schedstat");
    double on_cpu = 0;
    if (f >> on_cpu) {
      ns += on_cpu;
      any = true;
    }
  }
  return any ? ns * 1e-9 : -1;
}

// Reads and drops what the program draws, for the given time; with `until`,
// stops as soon as that text has appeared (true then).
bool drain(int fd, double seconds, const char* until = nullptr) {
  const double end = wall_s() + seconds;
  char buf[4096];
  std::string seen;
  while (wall_s() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    if (!until) continue;
    seen.append(buf, size_t(n));
    if (seen.find(until) != std::string::npos) return true;
    if (seen.size() > 4096) seen.erase(0, seen.size() - 64);
  }
  return false;
}

// Session - trabinex in an 80x25 pseudo-terminal; ended by ESC (or killed).
struct Session {
  pid_t pid = -1;
  int master = -1;
  double started = 0;

  Session(std::vector<std::string> args, const std::vector<std::string>& env) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    started = wall_s();
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
      std::perror("cpu_bench: forkpty");
      return;
    }
    if (pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  //  end - ESC, then waits for the end (the character being keyed ends
  //  first: at most 2.5 s); true when it ended on ESC
  bool end() {
    if (pid <= 0) return false;
    const char esc = 27;
    (void)!write(master, &esc, 1);
    int status = 0;
    bool ended = false;
    for (double stop = wall_s() + 6; wall_s() < stop;) {
      drain(master, 0.1);
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    pid = -1;
    close(master);
    return ended;
  }
  ~Session() { end(); }
};

//  measure - one run of a case: its CPU in per cent of one core, NAN when
//  the program ended early; *ended false when it did not end on ESC
double measure(const std::vector<std::string>& args, const std::vector<std::string>& env, double seconds,
               bool* ended) {
  Session s(args, env);
  if (s.pid <= 0) return NAN;
  drain(s.master, 3.0);  // start-up, the probe and the first screen
  const double c0 = cpu_of(s.pid), t0 = wall_s();
  drain(s.master, seconds);
  const double c1 = cpu_of(s.pid), t1 = wall_s();
  *ended = s.end() && *ended;
  if (c0 < 0 || c1 < 0) return NAN;
  return 100 * (c1 - c0) / (t1 - t0);
}

struct Case {
  const char* what;
  std::vector<std::string> args, env;
  std::vector<double> percent;  // one per run
  bool ended = true;            // every run ended on ESC
};

void report(const Case& c, double seconds) {
  std::vector<double> ok;
  for (double p : c.percent)
    if (!std::isnan(p)) ok.push_back(p);
  if (ok.empty()) {
    std::printf("  %-44s the program ended early\n", c.what);
    return;
  }
  std::printf("  %-44s median %5.2f%% of one core (min %.2f%%, max %.2f%%; %zu runs of %.0f s)%s\n", c.what,
              median(ok), *std::min_element(ok.begin(), ok.end()), *std::max_element(ok.begin(), ok.end()),
              ok.size(), seconds, c.ended ? "" : "; a run did NOT end on ESC (killed)");
}

// The list screen is drawn once its last line, the prompt, has been.
constexpr const char* PROMPT = "eingeben";

void start_time(const char* what, const std::vector<std::string>& args, const std::vector<std::string>& env,
                int starts) {
  std::vector<double> ms;
  for (int n = 0; n < starts; ++n) {
    Session s(args, env);
    if (s.pid <= 0) return;
    if (drain(s.master, 10.0, PROMPT)) ms.push_back((wall_s() - s.started) * 1000.0);
    s.end();
  }
  if (ms.empty()) {
    std::printf("  %-44s no list screen within 10 s\n", what);
    return;
  }
  std::printf("  %-44s median %6.1f ms (min %.1f, max %.1f, %zu starts)\n", what, median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
  double seconds = 10;
  int runs = 5;
  int starts = 9;
  std::string trabinex = TRABINEX_PATH;
  for (int n = 1; n + 1 < argc; ++n) {
    const std::string a = argv[n];
    if (a == "--seconds")
      seconds = std::atof(argv[++n]);
    else if (a == "--runs")
      runs = std::atoi(argv[++n]);
    else if (a == "--starts")
      starts = std::atoi(argv[++n]);
    else if (a == "--trabinex")
      trabinex = argv[++n];
  }
  if (!(seconds > 0)) seconds = 10;
  if (runs < 1) runs = 5;
  if (starts < 1) starts = 9;

  // A sound server of its own, when there is one to start (no recorder:
  // only the beacon's CPU is measured).
  char tmpl[] = "/tmp/beacon_cpu_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  auto server = std::make_unique<platform::testing::SoundServer>(
      dir, std::vector<platform::testing::SoundServer::Sink>{{"null", "", true, false}}, 48000);
  if (!server->missing().empty() || !server->start().empty()) server.reset();
  const std::vector<std::string> client_env = server ? server->client_env() : std::vector<std::string>{};

  std::printf("trabinex CPU use in an 80x25 pseudo-terminal (%s)\n", trabinex.c_str());
  std::vector<Case> cases = {
      {"idle at the list screen", {trabinex, "--audio", "none"}, {}, {}},
      {"keying at 388, no sound device", {trabinex, "--audio", "none", "--address", "388"}, {}, {}},
      {"keying at 388, default sound device", {trabinex, "--address", "388"}, {}, {}},
  };
  if (server)
    cases.push_back(
        {"keying at 388, through a sound server", {trabinex, "--address", "388"}, client_env, {}});
  for (int run = 0; run < runs; ++run)
    for (Case& c : cases) c.percent.push_back(measure(c.args, c.env, seconds, &c.ended));
  for (const Case& c : cases) report(c, seconds);
  if (!server)
    std::printf("  %-44s skipped (needs pulseaudio and pacat)\n", "keying at 388, through a sound server");

  std::printf("trabinex from its start to the list screen\n");
  start_time("no sound device", {trabinex, "--audio", "none"}, {}, starts);
  start_time("default sound device", {trabinex}, {}, starts);
  if (server) start_time("through a sound server", {trabinex}, client_env, starts);

  server.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
