// net_client.h - a logger's end of the keying protocol for the end-to-end
// tests: a UDP socket on loopback that sends requests and waits for replies,
// and a port that is free for a keyer to listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace net_test {

using Clock = std::chrono::steady_clock;

//  free_udp_port - a UDP port free on 127.0.0.1 and ::1 just now
inline int free_udp_port() {
  for (int tries = 0; tries < 20; ++tries) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    const int fd6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    b.sin6_port = htons(uint16_t(port));
    const bool v6_free = bind(fd6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    close(fd6);
    if (port > 0 && v6_free) return port;
  }
  return 0;
}

// Logger - sends to 127.0.0.1:port (or [::1]) from a port of its own.
class Logger {
 public:
  explicit Logger(int port, bool v6 = false) : m_v6(v6) {
    m_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (v6) {
      m_to6.sin6_family = AF_INET6;
      m_to6.sin6_addr = in6addr_loopback;
      m_to6.sin6_port = htons(uint16_t(port));
    } else {
      m_to.sin_family = AF_INET;
      m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      m_to.sin_port = htons(uint16_t(port));
    }
  }
  ~Logger() { close(m_fd); }
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool send(const std::string& bytes) {
    const sockaddr* to =
        m_v6 ? reinterpret_cast<const sockaddr*>(&m_to6) : reinterpret_cast<const sockaddr*>(&m_to);
    const socklen_t len = m_v6 ? sizeof m_to6 : sizeof m_to;
    return sendto(m_fd, bytes.data(), bytes.size(), 0, to, len) == ssize_t(bytes.size());
  }
  //  reply - the next datagram that comes back within timeout_ms
  std::optional<std::string> reply(int timeout_ms) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    char buf[512];
    const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, size_t(n));
  }

 private:
  int m_fd = -1;
  bool m_v6;
  sockaddr_in m_to{};
  sockaddr_in6 m_to6{};
};

}  // namespace net_test
