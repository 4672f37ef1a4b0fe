// datagrams_test.cpp - listening addresses, address blocks, and real UDP
// sockets on loopback (bound to a port the kernel picks).
#include "datagrams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// Each text is parsed into a fresh list and compared whole through Peer::text, so the order
// counts: the IPv4 loopback comes before the IPv6 one. The last case shows that an IPv6 address
// without a port may stand without brackets.
TEST(ListenSpec, DefaultsAndForms) {
  struct Case {
    const char* text;
    std::vector<std::string> peers;  // as Peer::text
  } cases[] = {
      {"", {"127.0.0.1:6789", "[::1]:6789"}},
      {":7000", {"127.0.0.1:7000", "[::1]:7000"}},
      {"0.0.0.0", {"0.0.0.0:6789"}},
      {"192.168.1.5:6790", {"192.168.1.5:6790"}},
      {"[::]", {"[::]:6789"}},
      {"[::1]:6791", {"[::1]:6791"}},
      {"::1", {"[::1]:6789"}},
  };
  for (const Case& c : cases) {
    std::vector<Peer> where;
    std::string why;
    ASSERT_TRUE(parse_listen(c.text, &where, &why)) << c.text << ": " << why;
    std::vector<std::string> got;
    for (const Peer& p : where) got.push_back(p.text());
    EXPECT_EQ(got, c.peers) << c.text;
  }
}

// Port 0 is refused here although Peer::v4 takes it, and 65536 is one more than a uint16_t holds.
// A refusal must also fill why.
TEST(ListenSpec, RefusesWhatIsNoAddress) {
  for (const char* bad :
       {"localhost", ":0", ":65536", ":x", "1.2.3.4:", "[::1", "[::1]x", "1.2.3:6789", "fe80::1::2"}) {
    std::vector<Peer> where;
    std::string why;
    EXPECT_FALSE(parse_listen(bad, &where, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(Cidr, Contains) {
  struct Case {
    const char* block;
    Peer peer;
    bool in;
  } cases[] = {
      {"192.168.1.0/24", Peer::v4("192.168.1.77", 1), true},
      {"192.168.1.0/24", Peer::v4("192.168.2.77", 1), false},
      {"10.0.0.0/8", Peer::v6("::ffff:10.1.2.3", 1), true},  // a v4-mapped sender on a v6 socket
      {"127.0.0.1", Peer::v4("127.0.0.1", 1), true},
      {"127.0.0.1", Peer::v4("127.0.0.2", 1), false},
      {"0.0.0.0/0", Peer::v4("8.8.8.8", 1), true},
      {"0.0.0.0/0", Peer::v6("2001:db8::1", 1), false},
      {"2001:db8::/32", Peer::v6("2001:db8:1::5", 1), true},
      {"2001:db8::/33", Peer::v6("2001:db8:8000::5", 1), false},
      {"::1/128", Peer::v6("::1", 1), true},
      {"::1/128", Peer::v4("127.0.0.1", 1), false},
      {"192.168.1.0/23", Peer::v4("192.168.0.9", 1), true},
  };
  for (const Case& c : cases) {
    Cidr cidr;
    std::string why;
    ASSERT_TRUE(parse_cidr(c.block, &cidr, &why)) << c.block;
    EXPECT_EQ(cidr.contains(c.peer), c.in) << c.block << " " << c.peer.text();
  }
  // 33 and 129 are one past the width of their family's addresses. A slash with nothing after it
  // is refused, not read as a single address.
  for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "host/8", "10.0.0.0/-1"}) {
    Cidr cidr;
    std::string why;
    EXPECT_FALSE(parse_cidr(bad, &cidr, &why)) << bad;
  }
}

TEST(Loopback, PeerKinds) {
  EXPECT_TRUE(Peer::v4("127.8.9.1", 1).is_loopback());
  EXPECT_TRUE(Peer::v6("::1", 1).is_loopback());
  EXPECT_TRUE(Peer::v6("::ffff:127.0.0.1", 1).is_loopback());
  EXPECT_FALSE(Peer::v4("0.0.0.0", 1).is_loopback());
  EXPECT_FALSE(Peer::v6("::", 1).is_loopback());
}

// A socket of the test's own on loopback, and the port the kernel gave it.
struct Client {
  // Inside the initialisers family is the parameter, so the socket gets the right value although
  // the member is set after fd.
  explicit Client(int family) : fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)), family(family) {}
  ~Client() { close(fd); }
  // The socket is never bound by hand: the first sendto makes the kernel pick its source port,
  // which is where a reply arrives. A failed ASSERT leaves only this function, and the calling
  // test runs on.
  void send_to(uint16_t port, const std::string& bytes) {
    Peer p = family == AF_INET ? Peer::v4("127.0.0.1", port) : Peer::v6("::1", port);
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&p.addr), p.len),
              ssize_t(bytes.size()));
  }
  // The five-second limit turns a lost reply into a failed comparison instead of a hang. A timeout
  // and an empty datagram both give "".
  std::string receive() {
    char buf[512];
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n < 0 ? "" : std::string(buf, size_t(n));
  }
  int fd, family;
};

//  free_port - a UDP port free on both loopback addresses just now
uint16_t free_port() {
  // Binding to port 0 lets the kernel choose a port free on IPv4; getsockname reads it back, and
  // the probe socket is closed so that open_udp can bind the same number on both families.
  for (int tries = 0; tries < 50; ++tries) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    Peer p = Peer::v4("127.0.0.1", 0);
    bind(fd, reinterpret_cast<sockaddr*>(&p.addr), p.len);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    const uint16_t port = ntohs(a.sin_port);
    try {
      std::vector<Peer> both;
      std::string why;
      std::string spec = ":";
      spec += std::to_string(port);
      parse_listen(spec, &both, &why);
      // The result is a temporary destroyed at the end of this statement, so the port is given up
      // before the caller binds it. A throw means one address was taken, and the next try asks for
      // another port.
      open_udp(both);
      return port;
    } catch (const std::exception&) {
    }
  }
  // No usable port in 50 tries; callers check for 0 before they bind.
  return 0;
}

TEST(Udp, BothLoopbackFamiliesHeardAndAnswered) {
  const uint16_t port = free_port();
  ASSERT_NE(port, 0);
  std::vector<Peer> where;
  std::string why;
  std::string spec = ":";
  spec += std::to_string(port);
  ASSERT_TRUE(parse_listen(spec, &where, &why));
  std::unique_ptr<Datagrams> udp = open_udp(where);
  for (int family : {AF_INET, AF_INET6}) {
    Client c(family);
    // The hex escape ends at 'h', which is no hex digit, so this is one escape byte and five
    // letters: the 6 expected in whole.
    c.send_to(port, "\x1bhping");
    std::string bytes;
    size_t whole = 0;
    Peer from;
    ASSERT_TRUE(udp->receive(5000, 256, &bytes, &whole, &from));
    EXPECT_EQ(bytes, "\x1bhping");
    EXPECT_EQ(whole, 6u);
    EXPECT_TRUE(from.is_loopback());
    EXPECT_EQ(from.is_v6(), family == AF_INET6);
    udp->send(from, "hping\r\n");
    EXPECT_EQ(c.receive(), "hping\r\n");
  }
}

TEST(Udp, OversizedDatagramIsTruncatedButItsLengthTold) {
  const uint16_t port = free_port();
  ASSERT_NE(port, 0);
  std::unique_ptr<Datagrams> udp = open_udp({Peer::v4("127.0.0.1", port)});
  Client c(AF_INET);
  c.send_to(port, std::string(2000, 'e'));
  std::string bytes;
  size_t whole = 0;
  Peer from;
  ASSERT_TRUE(udp->receive(5000, 256, &bytes, &whole, &from));
  EXPECT_EQ(bytes.size(), 256u);
  EXPECT_EQ(whole, 2000u);
  // The 1744 bytes that were cut off are gone, not left queued as a second datagram.
  EXPECT_FALSE(udp->receive(0, 256, &bytes, &whole, &from));
}

TEST(Udp, PortInUseIsAPlainError) {
  const uint16_t port = free_port();
  ASSERT_NE(port, 0);
  // Kept in a variable so that the port stays taken during the second open.
  std::unique_ptr<Datagrams> first = open_udp({Peer::v4("127.0.0.1", port)});
  try {
    open_udp({Peer::v4("127.0.0.1", port)});
    // FAIL returns from the test and throws nothing by default, so the catch below does not
    // swallow it.
    FAIL() << "bound twice";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace platform
