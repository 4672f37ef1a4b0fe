// datagrams.cpp - UDP sockets, listening addresses and address blocks.
#include "datagrams.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {

// ---------------------------------------------------------------- addresses

Peer Peer::v4(const char* dotted, uint16_t port) {
  Peer p;
  auto* a = reinterpret_cast<sockaddr_in*>(&p.addr);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  if (inet_pton(AF_INET, dotted, &a->sin_addr) != 1) a->sin_addr.s_addr = 0;
  p.len = sizeof(sockaddr_in);
  return p;
}

Peer Peer::v6(const char* text, uint16_t port) {
  Peer p;
  auto* a = reinterpret_cast<sockaddr_in6*>(&p.addr);
  a->sin6_family = AF_INET6;
  a->sin6_port = htons(port);
  // The same fallback as in v4: unreadable text becomes the unspecified address.
  if (inet_pton(AF_INET6, text, &a->sin6_addr) != 1) a->sin6_addr = in6addr_any;
  p.len = sizeof(sockaddr_in6);
  return p;
}

uint16_t Peer::port() const {
  if (is_v6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
}

bool Peer::is_loopback() const {
  if (is_v6()) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return addr.ss_family == AF_INET &&
         (ntohl(reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr.s_addr) >> 24) == 127;
}

std::string Peer::text() const {
  // The "?" stays in the result if inet_ntop cannot format the address.
  char buf[INET6_ADDRSTRLEN] = "?";
  if (is_v6()) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr, buf, sizeof buf);
    std::string out = "[";  // appended piece by piece: GCC 12 warns (-Wrestrict) of "[" + string
    out += buf;
    out += "]:";
    out += std::to_string(port());
    return out;
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(port());
}

// Compares family, port and address only, not the raw storage or the IPv6 scope. An IPv4 peer and
// its IPv4-mapped IPv6 form differ, because the families are compared first.
bool Peer::operator==(const Peer& o) const {
  if (addr.ss_family != o.addr.ss_family || port() != o.port()) return false;
  if (is_v6())
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&o.addr)->sin6_addr, sizeof(in6_addr)) == 0;
  return reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr.s_addr ==
         reinterpret_cast<const sockaddr_in*>(&o.addr)->sin_addr.s_addr;
}

namespace {

// Writes *port only on success. The limit of five digits keeps v at 99999 or less, so the sum
// cannot overflow before the range check; port 0 is refused.
bool parse_port(const std::string& s, uint16_t* port) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *port = uint16_t(v);
  return true;
}

}  // namespace

// Splits the text into host and port, then accepts numeric addresses only; no name is looked up.
// On success *where is replaced, not appended to. A malformed port leaves it untouched, but a host
// that is not numeric leaves it empty.
bool parse_listen(const std::string& text, std::vector<Peer>* where, std::string* why) {
  std::string host = text, port_text;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      *why = "'" + text + "': an IPv6 address in brackets lacks its ']'";
      return false;
    }
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') {
        *why = "'" + text + "': only :PORT may follow the address";
        return false;
      }
      port_text = text.substr(close + 2);
      // An empty port_text means the default port further down, so a bare trailing colon is turned
      // into text that parse_port rejects: "[::1]" is accepted, "[::1]:" is not.
      if (port_text.empty()) port_text.assign(1, '-');  // no port after the colon: not a number
    }
  } else if (const size_t colon = text.find(':'); colon != std::string::npos) {
    if (text.find(':', colon + 1) != std::string::npos) {
      // Several colons: an IPv6 address alone; with a port it is in brackets.
      in6_addr a6{};
      if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
        where->assign(1, Peer::v6(text.c_str(), CWDAEMON_PORT));
        return true;
      }
      *why = "'" + text + "': write an IPv6 address in brackets, e.g. [::1]:6789";
      return false;
    }
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (port_text.empty()) port_text.assign(1, '-');  // no port after the colon: not a number
  }
  uint16_t port = CWDAEMON_PORT;
  if (!port_text.empty() && !parse_port(port_text, &port)) {
    *why = "'" + text + "': the port is not a number from 1 to 65535";
    return false;
  }
  where->clear();
  if (host.empty()) {
    where->push_back(Peer::v4("127.0.0.1", port));
    where->push_back(Peer::v6("::1", port));
    return true;
  }
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
    where->push_back(Peer::v4(host.c_str(), port));
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    where->push_back(Peer::v6(host.c_str(), port));
    return true;
  }
  *why = "'" + host + "' is not a numeric IPv4 or IPv6 address";
  return false;
}

// While parsing, bits is -1 when no prefix was given, which becomes the full address length, and
// -2 when the prefix is bad. The address is checked first, so a bad address is reported ahead of a
// bad prefix. *out is written only on success.
bool parse_cidr(const std::string& text, Cidr* out, std::string* why) {
  std::string host = text;
  int bits = -1;
  if (const size_t slash = text.find('/'); slash != std::string::npos) {
    host = text.substr(0, slash);
    const std::string b = text.substr(slash + 1);
    if (b.empty() || b.size() > 3) bits = -2;
    for (char c : b)
      if (c < '0' || c > '9') bits = -2;
    // Reached with one to three digits only, so stoi can neither throw nor overflow.
    if (bits != -2) bits = std::stoi(b);
  }
  Cidr c;
  if (inet_pton(AF_INET, host.c_str(), c.bytes) == 1) {
    c.family = AF_INET;
    if (bits == -1) bits = 32;
    if (bits < 0 || bits > 32) bits = -2;
  } else if (inet_pton(AF_INET6, host.c_str(), c.bytes) == 1) {
    c.family = AF_INET6;
    if (bits == -1) bits = 128;
    if (bits < 0 || bits > 128) bits = -2;
  } else {
    *why = "'" + text + "' is not an address block (e.g. 192.168.1.0/24 or ::1/128)";
    return false;
  }
  if (bits < 0) {
    *why = "'" + text + "': the prefix length is out of range";
    return false;
  }
  c.bits = bits;
  *out = c;
  return true;
}

// An IPv4 block also matches IPv4-mapped IPv6 peers, by their last four bytes. An IPv6 block does
// not match a peer whose family is AF_INET.
bool Cidr::contains(const Peer& p) const {
  const uint8_t* a = nullptr;
  if (p.is_v6()) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&p.addr)->sin6_addr;
    if (family == AF_INET6) {
      a = v6.s6_addr;
    } else if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      a = v6.s6_addr + 12;
    } else {
      return false;
    }
  } else if (p.addr.ss_family == AF_INET && family == AF_INET) {
    a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&p.addr)->sin_addr);
  } else {
    return false;
  }
  int left = bits;
  // Compares whole bytes, then the remaining high bits. For /20, left runs 20, 12, 4 and the masks
  // are FF, FF, F0. With /0 the loop does not run and each peer of a fitting family matches.
  for (int i = 0; left > 0; ++i, left -= 8) {
    const uint8_t mask = left >= 8 ? 0xFF : uint8_t(0xFF << (8 - left));
    if ((a[i] & mask) != (bytes[i] & mask)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- sockets

namespace {

// Owns one non-blocking socket per listening address; m_fds and m_family are parallel and must
// grow together.
class UdpSockets final : public Datagrams {
 public:
  explicit UdpSockets(const std::vector<Peer>& where) {
    for (const Peer& p : where) {
      const int fd = ::socket(p.addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) fail(p);
      // Stored before bind, so that fail() closes this descriptor too.
      m_fds.push_back(fd);
      m_family.push_back(p.addr.ss_family);
      // An IPv6-only socket can share its port with an IPv4 one even on the wildcard addresses,
      // and IPv4 senders do not turn up on it as mapped addresses.
      if (p.is_v6()) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      }
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&p.addr), p.len) != 0) fail(p);
    }
  }
  ~UdpSockets() override {
    for (int fd : m_fds) ::close(fd);
  }

  // Tries each socket without waiting, and only then polls for up to wait_ms. A timeout and a
  // failed or interrupted poll both return false. A datagram longer than max is cut in *bytes,
  // while *whole keeps its real length.
  bool receive(int wait_ms, size_t max, std::string* bytes, size_t* whole, Peer* from) override {
    // The sockets are read in turn, so that one busy sender cannot starve the other.
    for (size_t n = 0; n < m_fds.size(); ++n) {
      // Advancing before the read makes the next call start after the socket that delivered last:
      // with two sockets, a datagram from socket 0 is followed by a try at socket 1.
      m_next = (m_next + 1) % m_fds.size();
      if (take(m_fds[m_next], max, bytes, whole, from)) return true;
    }
    if (wait_ms <= 0) return false;
    std::vector<pollfd> pfds;
    for (int fd : m_fds) pfds.push_back({fd, POLLIN, 0});
    if (::poll(pfds.data(), pfds.size(), wait_ms) <= 0) return false;
    // POLLIN does not guarantee a datagram, since the kernel may still drop it for a bad checksum;
    // take() then returns false instead of blocking.
    for (size_t n = 0; n < pfds.size(); ++n)
      if ((pfds[n].revents & POLLIN) && take(m_fds[n], max, bytes, whole, from)) return true;
    return false;
  }

  // Sends from the first socket of the peer's family, so replies leave from a listening port.
  // Errors are ignored, and without a socket of that family nothing is sent.
  void send(const Peer& to, std::string_view bytes) override {
    for (size_t n = 0; n < m_fds.size(); ++n)
      if (m_family[n] == to.addr.ss_family) {
        (void)::sendto(m_fds[n], bytes.data(), bytes.size(), MSG_DONTWAIT,
                       reinterpret_cast<const sockaddr*>(&to.addr), to.len);
        return;
      }
  }

 private:
  // For the constructor only: the destructor does not run when it throws, so the sockets opened so
  // far are closed here. errno is saved first because close() may change it.
  [[noreturn]] void fail(const Peer& p) {
    const int e = errno;
    for (int fd : m_fds) ::close(fd);
    m_fds.clear();
    throw std::runtime_error("--listen: cannot listen on " + p.text() + ": " + std::strerror(e));
  }

  bool take(int fd, size_t max, std::string* bytes, size_t* whole, Peer* from) {
    // One byte more than is kept: MSG_TRUNC tells the datagram's real length.
    m_buf.resize(max + 1);
    Peer p;
    // recvfrom reads this as the room available and overwrites it with the sender's address
    // length.
    p.len = sizeof p.addr;
    const ssize_t n = ::recvfrom(fd, m_buf.data(), m_buf.size(), MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&p.addr), &p.len);
    // Zero is a valid result, an empty datagram, and counts as received.
    if (n < 0) return false;
    *whole = size_t(n);
    bytes->assign(m_buf.data(), std::min(size_t(n), max));
    *from = p;
    return true;
  }

  std::vector<int> m_fds;
  std::vector<int> m_family;
  std::vector<char> m_buf;
  size_t m_next = 0;
};

}  // namespace

std::unique_ptr<Datagrams> open_udp(const std::vector<Peer>& where) {
  return std::make_unique<UdpSockets>(where);
}

// ---------------------------------------------------------------- test double

bool FakeDatagrams::receive(int, size_t max, std::string* bytes, size_t* whole, Peer* from) {
  // Stands in for the wait: on_empty may queue a datagram, which this same call then delivers. It
  // runs once per call, and the wait time is ignored.
  if (incoming.empty()) {
    ++waits;
    if (on_empty) on_empty();
    if (incoming.empty()) return false;
  }
  Datagram d = std::move(incoming.front());
  incoming.pop_front();
  *whole = d.bytes.size();
  bytes->assign(d.bytes.data(), std::min(d.bytes.size(), max));
  *from = d.peer;
  return true;
}

}  // namespace platform
