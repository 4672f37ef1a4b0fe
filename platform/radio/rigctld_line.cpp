// rigctld_line.cpp - rigctld's line protocol ("T 1", "T 0", "t"), spoken
// straight onto its socket.
//
// Hamlib's own network client (model 2) waits for an answer as long as its
// port timeout and retries on top, a few seconds per call at best, and it
// reads an answer it cannot parse as "PTT off". The beacon must notice a
// daemon that is silent, slow or talks nonsense within a second and say
// which it is: so each command here is one line out and one line back, both
// within RIG_DEADLINE_MS, on a non-blocking socket.
#include "rigctld_line.h"

#include <fcntl.h>
#include <hamlib/rig.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

constexpr size_t MAX_ANSWER = 256;  // a longer line is no answer of rigctld's

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

//  shown - an answer as the operator is shown it: printable, one line, short
std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s.substr(0, 40)) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
      out += hex;
    }
  }
  return s.size() > 40 ? out + "..." : out;
}

//  rprt_text - "RPRT -1 (Invalid parameter)": the code with Hamlib's own words
std::string rprt_text(const std::string& answer) {
  const int code = std::atoi(answer.c_str() + 5);
  const char* words = code < 0 ? rigerror2(code) : nullptr;
  std::string w = words ? words : "";
  while (!w.empty() && (w.back() == '\n' || w.back() == '\r' || w.back() == ' ')) w.pop_back();
  return w.empty() ? shown(answer) : shown(answer) + " (" + w + ")";
}

class RigctldPtt final : public TxLine {
 public:
  RigctldPtt(std::string host, int port, std::string what)
      : m_host(std::move(host)), m_port(port), m_what(std::move(what)) {}
  ~RigctldPtt() override { drop_connection(); }

  void open() {
    std::string why;
    if (!connect_now(&why)) throw LineError("cannot reach rigctld at " + where() + ": " + why);
  }

  void set(bool active) override {
    const char* cmd = active ? "T 1" : "T 0";
    std::string answer, why;
    // A busy rigctld now and then drops a connection: once more on a fresh
    // one. A daemon that has gone refuses it, and the failure stands.
    bool ok = command(cmd, &answer, &why);
    if (!ok && m_closed_by_peer && connect_now(&why)) ok = command(cmd, &answer, &why);
    if (!ok)
      throw LineError(m_what + ": the PTT could not be switched " + (active ? "on" : "off") + ": " + why);
    if (answer != "RPRT 0")
      throw LineError(m_what + ": the PTT could not be switched " + (active ? "on" : "off") + ": rigctld " +
                      (answer.rfind("RPRT ", 0) == 0 ? "answered " + rprt_text(answer)
                                                     : "answered garbage '" + shown(answer) + "'") +
                      " to '" + cmd + "'");
    m_active = active;
  }

  // The radio is asked for its PTT: no answer in time is a failure, and so
  // is a PTT the radio has dropped by itself (its own transmit timer, say)
  // while the beacon still sounds.
  void check() override {
    std::string answer, why;
    bool ok = command("t", &answer, &why);
    if (!ok && m_closed_by_peer && connect_now(&why)) ok = command("t", &answer, &why);
    if (!ok) throw LineError(m_what + ": the radio does not answer: " + why);
    if (answer == "RPRT -4" || answer == "RPRT -11") return;  // a radio that cannot tell
    if (answer.rfind("RPRT ", 0) == 0)
      throw LineError(m_what + ": rigctld answered " + rprt_text(answer) + " to 't'");
    if (answer != "0" && answer != "1")
      throw LineError(m_what + ": rigctld answered garbage '" + shown(answer) + "' to 't'");
    if (m_active && answer == "0") throw LineError(m_what + ": the radio has switched its PTT off");
  }

  // rigctld's own command, straight onto its socket: a system call only.
  void emergency_off() noexcept override {
    const int saved = errno;
    static const char off[] = "T 0\n";
    if (m_fd >= 0) (void)!::send(m_fd, off, sizeof off - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    errno = saved;
  }

 private:
  std::string where() const { return m_host + ":" + std::to_string(m_port); }

  void drop_connection() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_owed = 0;
    m_in.clear();
  }

  //  connect_now - a fresh connection within the deadline; false with *why
  bool connect_now(std::string* why) {
    drop_connection();
    m_closed_by_peer = false;
    const int64_t deadline = now_ms() + RIG_DEADLINE_MS;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int g = getaddrinfo(m_host.c_str(), std::to_string(m_port).c_str(), &hints, &found);
    if (g != 0) {
      *why = gai_strerror(g);
      return false;
    }
    *why = "no address";
    for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
      if (r != 0 && errno == EINPROGRESS) {
        if (!wait_for(fd, POLLOUT, deadline)) {
          *why = "no answer within " + std::to_string(RIG_DEADLINE_MS) + " ms";
          ::close(fd);
          continue;
        }
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        r = err == 0 ? 0 : -1;
        errno = err;
      }
      if (r != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        continue;
      }
      m_fd = fd;
    }
    freeaddrinfo(found);
    return m_fd >= 0;
  }

  //  wait_for - the socket is ready for events before the deadline
  static bool wait_for(int fd, short events, int64_t deadline) {
    for (;;) {
      const int64_t left = deadline - now_ms();
      if (left <= 0) return false;
      pollfd p{fd, events, 0};
      const int r = ::poll(&p, 1, int(left));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  //  command - sends cmd and reads its one line of answer (without the line
  //  break) within the deadline; false with *why. Answers still owed to
  //  earlier commands that ran out of time are read and passed over first.
  bool command(const char* cmd, std::string* answer, std::string* why) {
    if (m_fd < 0 && !connect_now(why)) return false;
    const int64_t deadline = now_ms() + RIG_DEADLINE_MS;
    const std::string out = std::string(cmd) + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(m_fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += size_t(n);
      } else if (n < 0 && errno == EINTR) {
      } else if (n < 0 && errno == EAGAIN) {
        if (!wait_for(m_fd, POLLOUT, deadline)) return timed_out(cmd, why);
      } else {
        *why = "the connection to rigctld at " + where() + " broke: " + std::strerror(errno);
        m_closed_by_peer = true;
        drop_connection();
        return false;
      }
    }
    ++m_owed;
    while (m_owed > 0) {
      std::string line;
      if (!read_line(&line, deadline, why)) {
        if (m_fd >= 0) return timed_out(cmd, why);
        return false;
      }
      --m_owed;
      if (m_owed == 0) {
        *answer = line;
        return true;
      }
    }
    return false;
  }

  bool timed_out(const char* cmd, std::string* why) {
    *why = "rigctld at " + where() + " gave no answer to '" + cmd + "' within " +
           std::to_string(RIG_DEADLINE_MS) + " ms";
    return false;
  }

  //  read_line - the next line; false at the deadline (the connection kept)
  //  or when the connection ended (dropped, *why says so)
  bool read_line(std::string* line, int64_t deadline, std::string* why) {
    for (;;) {
      const size_t nl = m_in.find('\n');
      if (nl != std::string::npos) {
        *line = m_in.substr(0, nl);
        m_in.erase(0, nl + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      if (m_in.size() > MAX_ANSWER) {
        *line = m_in;
        m_in.clear();
        return true;
      }
      char buf[256];
      const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n > 0) {
        m_in.append(buf, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (!wait_for(m_fd, POLLIN, deadline)) return false;
        continue;
      }
      *why = n == 0 ? "rigctld at " + where() + " closed the connection"
                    : "the connection to rigctld at " + where() + " broke: " + std::strerror(errno);
      m_closed_by_peer = true;
      drop_connection();
      return false;
    }
  }

  std::string m_host;
  int m_port;
  std::string m_what;             // "PTT rigctld:HOST:PORT", the start of every message
  int m_fd = -1;                  // the connection, -1 = none
  std::string m_in;               // received and not yet taken
  int m_owed = 0;                 // answers still to come for commands sent
  bool m_closed_by_peer = false;  // the last failure was the connection ending
  bool m_active = false;          // as last set
};

}  // namespace

std::unique_ptr<TxLine> open_rigctld_ptt(const LineSpec& spec) {
  auto line = std::make_unique<RigctldPtt>(spec.device, spec.port, "PTT " + spec.text);
  line->open();
  try {
    line->set(false);  // whatever the radio did before, it receives now
  } catch (const LineError& e) {
    std::string w = e.what();
    const std::string head = "PTT " + spec.text + ": ";
    if (w.rfind(head, 0) == 0) w = w.substr(head.size());
    throw LineError(w);
  }
  return line;
}

}  // namespace platform
