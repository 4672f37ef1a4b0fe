// schedule_cpu_bench.cpp - how much of a core the unattended beacon uses
// between its transmissions. trabinex runs with standard input /dev/null,
// a short text ("e ", 1.4 s) every 60 s; once that first transmission is
// over, its CPU time is read from /proc over a stretch of the silent wait,
// several times; then SIGTERM ends it. Cases: no sound device, the default
// one (whatever the machine has), and a live sound server (a private
// PulseAudio with a null sink, skipped when pulseaudio is not installed).
//
//   beacon_schedule_cpu_bench [--seconds S] [--runs N]   (default 20 s, 3 runs per case)
//
// Other arguments (those bench/run.sh hands every benchmark) are ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// CPU seconds (user + system, all threads) of a process so far; -1 when gone.
double cpu_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 13) return -1;
  return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

void sleep_s(double s) {
  timespec ts{time_t(s), long((s - double(time_t(s))) * 1e9)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// One run: the share of a core used over `seconds` of the wait, or -1.
double run_once(const std::vector<std::string>& args, double seconds) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  sleep_s(4.0);  // start-up, the probe and the first transmission (1.4 s)
  const double c0 = cpu_of(pid), t0 = wall_s();
  sleep_s(seconds);
  const double c1 = cpu_of(pid), t1 = wall_s();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (c0 < 0 || c1 < 0) return -1;
  return 100 * (c1 - c0) / (t1 - t0);
}

void measure(const char* what, std::vector<std::string> args, double seconds, int runs) {
  std::vector<double> got;
  for (int n = 0; n < runs; ++n) {
    double v = run_once(args, seconds);
    if (v < 0) {
      std::printf("  %-44s the program ended early\n", what);
      return;
    }
    got.push_back(v);
  }
  std::sort(got.begin(), got.end());
  std::printf("  %-44s median %.3f%% of one core (min %.3f%%, max %.3f%%; %d runs of %.0f s)\n", what,
              got[got.size() / 2], got.front(), got.back(), runs, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  double seconds = 20;
  int runs = 3;
  for (int n = 1; n + 1 < argc; ++n) {
    if (std::string(argv[n]) == "--seconds")
      seconds = std::atof(argv[++n]);
    else if (std::string(argv[n]) == "--runs")
      runs = std::atoi(argv[++n]);
  }
  if (!(seconds > 0)) seconds = 20;
  if (runs < 1) runs = 3;
  char dir[] = "/tmp/schedule_cpu_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string cfg = std::string(dir) + "/b.cfg";
  std::ofstream(cfg) << "TX=e *\r\n";
  const std::string trabinex = TRABINEX_PATH;
  const std::vector<std::string> base = {trabinex, "--config", cfg, "--address", "388", "--every", "60s"};
  std::printf("trabinex between transmissions (--every 60s, waiting)\n");
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> v = base;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  measure("no sound device (--audio none)", with({"--audio", "none"}), seconds, runs);
  measure("default sound device", with({}), seconds, runs);
  {
    // A sound server of the bench's own (null sink, nothing played on it but
    // the beacon), its address set for the programs started after it.
    platform::testing::SoundServer server(dir, {{"null", "", false, false}}, 0);
    if (server.missing().empty() && server.start().empty()) {
      for (const std::string& e : server.client_env()) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      measure("a sound server (PulseAudio, null sink)", with({"--audio", "required"}), seconds, runs);
    } else {
      std::printf("  %-44s skipped (needs pulseaudio)\n", "a sound server (PulseAudio, null sink)");
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
