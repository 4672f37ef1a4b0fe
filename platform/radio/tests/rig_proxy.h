// rig_proxy.h - a fault proxy in front of a rigctld: it listens on
// 127.0.0.1 at a free port of its own and passes each connection on to the
// daemon, until told to misbehave as a sick rig or link does:
//
//   pass       both ways, untouched
//   silent     nothing more either way: the daemon hears nothing, the client gets nothing
//   slow       the daemon's answers reach the client delay_ms late
//   garbage    every answer becomes a line of nonsense
//   refuse_off "T 0" (set_ptt 0) is answered RPRT -1 and never reaches the daemon
//
// It runs on a thread of the test process, stopped by its destructor.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "rigctld_daemon.h"

namespace radio_test {

class RigProxy {
 public:
  enum class Mode { pass, silent, slow, garbage, refuse_off };

  explicit RigProxy(int daemon_port) : m_daemon(daemon_port) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_listen, 8) == 0 &&
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~RigProxy() {
    m_stop = true;
    m_thread.join();
    for (Link& l : m_links) l.close_both();
    close(m_listen);
  }
  RigProxy(const RigProxy&) = delete;
  RigProxy& operator=(const RigProxy&) = delete;

  bool ok() const { return m_port > 0; }
  std::string spec() const { return "rigctld:127.0.0.1:" + std::to_string(m_port); }
  void set_mode(Mode m, int delay_ms = 0) {
    m_delay_ms = delay_ms;
    m_mode = m;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Late {
    Clock::time_point due;
    std::string bytes;
  };
  struct Link {
    int client = -1, rig = -1;
    std::string from_client;  // a command line not yet complete
    std::deque<Late> late;    // answers held back (slow)
    void close_both() {
      if (client >= 0) ::close(client);
      if (rig >= 0) ::close(rig);
      client = rig = -1;
    }
  };

  static void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += size_t(n);
    }
  }

  void from_client(Link& l, const char* buf, size_t n) {
    const Mode mode = m_mode;
    if (mode == Mode::silent) return;
    l.from_client.append(buf, n);
    size_t nl;
    while ((nl = l.from_client.find('\n')) != std::string::npos) {
      std::string line = l.from_client.substr(0, nl + 1);
      l.from_client.erase(0, nl + 1);
      const std::string cmd = line.substr(0, line.find_last_not_of("\r\n") + 1);
      if (mode == Mode::refuse_off && (cmd == "T 0" || cmd == "\\set_ptt 0" || cmd == "set_ptt 0"))
        send_all(l.client, "RPRT -1\n");
      else
        send_all(l.rig, line);
    }
  }

  void from_rig(Link& l, const char* buf, size_t n) {
    const Mode mode = m_mode;
    if (mode == Mode::silent) return;
    std::string s(buf, n);
    if (mode == Mode::garbage) {
      std::string g;
      for (char c : s)
        if (c == '\n') g += "\x7f#?~ZX\n";
      s = g;
    }
    if (mode == Mode::slow)
      l.late.push_back({Clock::now() + std::chrono::milliseconds(int(m_delay_ms)), s});
    else
      send_all(l.client, s);
  }

  void run() {
    while (!m_stop) {
      std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
      for (Link& l : m_links) {
        fds.push_back({l.client, POLLIN, 0});
        fds.push_back({l.rig, POLLIN, 0});
      }
      poll(fds.data(), fds.size(), 5);
      if (fds[0].revents & POLLIN) {
        const int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          const int r = connect_to(m_daemon);
          if (r < 0)
            ::close(c);
          else
            m_links.push_back({c, r, {}, {}});
        }
      }
      for (size_t i = 0; i < m_links.size(); ++i) {
        Link& l = m_links[i];
        if (2 * i + 2 >= fds.size()) break;  // accepted during this round
        char buf[512];
        for (int side = 0; side < 2; ++side) {
          const pollfd& p = fds[1 + 2 * i + size_t(side)];
          if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
          if (n <= 0) {
            l.close_both();
            break;
          }
          if (side == 0)
            from_client(l, buf, size_t(n));
          else
            from_rig(l, buf, size_t(n));
        }
        while (l.client >= 0 && !l.late.empty() && l.late.front().due <= Clock::now()) {
          send_all(l.client, l.late.front().bytes);
          l.late.pop_front();
        }
      }
      std::erase_if(m_links, [](const Link& l) { return l.client < 0; });
    }
  }

  int m_daemon;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<Mode> m_mode{Mode::pass};
  std::atomic<int> m_delay_ms{0};
  std::atomic<bool> m_stop{false};
  std::vector<Link> m_links;
  std::thread m_thread;
};

}  // namespace radio_test
