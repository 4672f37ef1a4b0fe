// rigctld_daemon.h - a Hamlib rigctld with the dummy rig (model 1, PTT over
// its CAT commands), started by a test on 127.0.0.1 at a free port and
// stopped by its pid; and a client that asks it for its PTT.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace radio_test {

inline void sleep_ms(long ms) {
  const timespec ts{ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&ts, nullptr);
}

//  free_port - a TCP port on 127.0.0.1 that nothing listens on just now
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

//  connect_to - a connected socket to 127.0.0.1:port, or -1
inline int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

// Rigctld - the daemon, running from the constructor (when rigctld is
// installed and came up: ok()) to stop() or the destructor.
class Rigctld {
 public:
  Rigctld() {
    for (int attempt = 0; attempt < 5 && !ok(); ++attempt) start(free_port());
  }
  ~Rigctld() { stop(); }
  Rigctld(const Rigctld&) = delete;
  Rigctld& operator=(const Rigctld&) = delete;

  bool ok() const { return m_pid > 0; }
  int port() const { return m_port; }
  std::string spec() const { return "rigctld:127.0.0.1:" + std::to_string(m_port); }

  //  ptt - what the daemon answers to \get_ptt: 0, 1, or -1 when it does not.
  //  A busy daemon now and then drops a fresh connection: asked again then.
  int ptt() const {
    int answer = -1;
    for (int attempt = 0; attempt < 5 && answer < 0 && m_pid > 0; ++attempt) answer = ask_ptt();
    return m_pid > 0 ? answer : ask_ptt();
  }

 private:
  int ask_ptt() const {
    const int fd = connect_to(m_port);
    if (fd < 0) return -1;
    const char ask[] = "\\get_ptt\n";
    std::string got;
    if (write(fd, ask, sizeof ask - 1) == ssize_t(sizeof ask - 1)) {
      char buf[64];
      ssize_t n;
      while (got.find('\n') == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    }
    close(fd);
    if (got.rfind("0\n", 0) == 0) return 0;
    if (got.rfind("1\n", 0) == 0) return 1;
    return -1;
  }

 public:
  //  stop - SIGTERM to the daemon, by its own pid, then SIGKILL if need be
  void stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = 0;
        return;
      }
      sleep_ms(10);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }

 private:
  void start(int port) {
    if (port <= 0) return;
    const std::string p = std::to_string(port);
    std::vector<std::string> argv = {"rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", p};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, "rigctld", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0 || pid <= 0) return;
    m_pid = pid;
    m_port = port;
    // Up when it answers; generous for a loaded machine.
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {  // it ended (the port was taken)
        m_pid = 0;
        break;
      }
      if (ptt() >= 0) return;
      sleep_ms(10);
    }
    stop();
    m_port = 0;
  }

  pid_t m_pid = 0;
  int m_port = 0;
};

}  // namespace radio_test
