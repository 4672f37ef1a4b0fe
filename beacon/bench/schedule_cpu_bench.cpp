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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string cand = list.substr(start, end - start) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return "";
}

bool can_connect(const std::string& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A sound server of the bench's own (null sink), for the beacon to play on;
// its environment is set for the programs started after it. pid 0: none.
pid_t start_sound_server(const std::string& dir) {
  const std::string pulseaudio = on_path("pulseaudio");
  if (pulseaudio.empty()) return 0;
  const std::string run = dir + "/run", socket = run + "/native", conf = dir + "/client.conf";
  mkdir(run.c_str(), 0700);
  std::ofstream(conf) << "autospawn = no\n";
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", conf.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  const std::vector<std::string> args = {
      pulseaudio,
      "-n",
      "--daemonize=no",
      "--system=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "--use-pid-file=no",
      "--disable-shm=yes",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
      "--load=module-null-sink sink_name=null"};
  pid_t pid = fork();
  if (pid < 0) return 0;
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
  for (double t0 = wall_s(); !can_connect(socket); sleep_s(0.02)) {
    if (wall_s() - t0 > 10 || waitpid(pid, nullptr, WNOHANG) == pid) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return 0;
    }
  }
  return pid;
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
  if (pid_t server = start_sound_server(dir); server > 0) {
    measure("a sound server (PulseAudio, null sink)", with({"--audio", "required"}), seconds, runs);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  } else {
    std::printf("  %-44s skipped (needs pulseaudio)\n", "a sound server (PulseAudio, null sink)");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
