// cpu_bench.cpp - how much of a core trabinex uses in a terminal: idle at the
// list screen (no address chosen, the loop polling the keyboard) and while it
// keys at 388. The program runs in a pseudo-terminal of 80x25; its CPU time
// is read from /proc over a stretch after start-up, then ESC ends it.
//
//   beacon_cpu_bench [--seconds S]    (default 15 s for each case)
//
// Other arguments (those bench/run.sh hands every benchmark) are ignored.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// CPU seconds (user + system) of a process so far, from /proc/PID/stat; -1 when gone.
double cpu_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // Fields from the state on: utime and stime are the 12th and 13th.
  if (fields.size() < 13) return -1;
  return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// Reads and drops what the program draws, for the given time.
void drain(int fd, double seconds) {
  const double end = wall_s() + seconds;
  char buf[4096];
  while (wall_s() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && read(fd, buf, sizeof buf) <= 0) return;
  }
}

void measure(const char* what, std::vector<std::string> args, double seconds) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("cpu_bench: forkpty");
    return;
  }
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  drain(master, 3.0);  // start-up, the probe and the first screen
  const double c0 = cpu_of(pid), t0 = wall_s();
  drain(master, seconds);
  const double c1 = cpu_of(pid), t1 = wall_s();
  const char esc = 27;
  (void)!write(master, &esc, 1);
  // ESC is taken once the character being keyed has ended (at most 2.5 s).
  int status = 0;
  bool ended = false;
  for (double end = wall_s() + 6; wall_s() < end;) {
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
  close(master);
  if (c0 < 0 || c1 < 0) {
    std::printf("  %-40s the program ended early (status %d)\n", what, status);
    return;
  }
  std::printf("  %-40s %5.2f%% of one core over %.0f s; %s\n", what, 100 * (c1 - c0) / (t1 - t0), t1 - t0,
              ended ? "ended on ESC" : "did NOT end on ESC (killed)");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
  double seconds = 15;
  for (int n = 1; n + 1 < argc; ++n)
    if (std::string(argv[n]) == "--seconds") seconds = std::atof(argv[++n]);
  if (!(seconds > 0)) seconds = 15;
  const std::string trabinex = TRABINEX_PATH;
  std::printf("trabinex CPU use in an 80x25 pseudo-terminal\n");
  measure("idle at the list screen", {trabinex, "--audio", "none"}, seconds);
  measure("keying at 388, no sound device", {trabinex, "--audio", "none", "--address", "388"}, seconds);
  measure("keying at 388, default sound device", {trabinex, "--address", "388"}, seconds);
  return 0;
}
