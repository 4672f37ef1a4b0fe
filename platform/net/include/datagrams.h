// datagrams.h - UDP for a program that takes requests from the network:
// where to listen ("[ADDR][:PORT]"), which peers to hear (CIDR blocks), and a
// small socket interface with a real implementation and a test double.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Peer - an IPv4 or IPv6 socket address (a datagram's sender, a place to bind).
struct Peer {
  sockaddr_storage addr{};
  socklen_t len = 0;

  static Peer v4(const char* dotted, uint16_t port);  // for tests and defaults; a bad address is 0.0.0.0
  static Peer v6(const char* text, uint16_t port);
  bool is_v6() const { return addr.ss_family == AF_INET6; }
  uint16_t port() const;
  bool is_loopback() const;  // 127.0.0.0/8, ::1, or ::ffff:127.x.x.x
  //  text - "127.0.0.1:6789" or "[::1]:6789"
  std::string text() const;
  bool operator==(const Peer& o) const;
};

constexpr uint16_t CWDAEMON_PORT = 6789;  // the loggers' keyer port

//  parse_listen - "[ADDR][:PORT]": "" and ":PORT" listen on 127.0.0.1 and ::1,
//  "ADDR" or "ADDR:PORT" on that address (IPv6 in brackets: "[::]:6789");
//  numeric addresses only. false with *why when the text is none of these.
bool parse_listen(const std::string& text, std::vector<Peer>* where, std::string* why);

// Cidr - an address block, "192.168.1.0/24", "::1/128", or one address.
struct Cidr {
  int family = AF_INET;
  uint8_t bytes[16] = {};
  int bits = 0;
  bool contains(const Peer& p) const;  // an IPv4 block holds the v4-mapped IPv6 form too
};

//  parse_cidr - false with *why when text is no address block
bool parse_cidr(const std::string& text, Cidr* out, std::string* why);

// Datagrams - one or more bound UDP sockets, seen as one.
class Datagrams {
 public:
  virtual ~Datagrams() = default;
  //  receive - one datagram into *bytes (up to max bytes are kept; *whole is
  //  its real length) and its sender, waiting up to wait_ms (0: only one that
  //  is there already); false when none came. A signal ends the wait early.
  virtual bool receive(int wait_ms, size_t max, std::string* bytes, size_t* whole, Peer* from) = 0;
  //  send - one datagram to a peer, best effort: a reply nobody reads is no error
  virtual void send(const Peer& to, std::string_view bytes) = 0;
};

//  open_udp - binds a socket to each address (IPv6 sockets IPv6 only);
//  throws std::runtime_error with one plain line when one cannot be bound
std::unique_ptr<Datagrams> open_udp(const std::vector<Peer>& where);

// FakeDatagrams - the test double: datagrams queued by the test, replies kept.
class FakeDatagrams : public Datagrams {
 public:
  struct Datagram {
    Peer peer;
    std::string bytes;
  };
  void push(const Peer& from, std::string bytes) { incoming.push_back({from, std::move(bytes)}); }
  bool receive(int wait_ms, size_t max, std::string* bytes, size_t* whole, Peer* from) override;
  void send(const Peer& to, std::string_view bytes) override { sent.push_back({to, std::string(bytes)}); }

  std::deque<Datagram> incoming;  // waiting to be received, in order
  std::vector<Datagram> sent;     // what the program sent, in order
  int waits = 0;                  // receive calls that found nothing
  // Called when a receive finds nothing: a test may push the next datagrams then.
  std::function<void()> on_empty;
};

}  // namespace platform
