// session_fuzz.cpp - a libFuzzer target for the keyer's session: the input is
// a run of datagrams (a length byte, a byte of sender and time, the bytes),
// delivered on the virtual clock while the session keys. No crash, the queue
// never holds more than 4000 bytes, the key alternates down and up and only
// goes down inside a transmission, replies go only to senders that may talk,
// and a reset at the end leaves the key up and nothing pending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "net_session.h"

namespace {

using beacon::net::NetSession;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Tx : beacon::net::Transmitter {
  explicit Tx(platform::Clock& c) : clock(c) {}
  void set_tone(int hz, int volume) override { check(hz >= 0 && hz <= 4000 && volume >= 0 && volume <= 100); }
  void key(bool d) override {
    check(d != down);
    check(!d || on);  // a key-down only inside a transmission
    down = d;
  }
  void begin() override {
    on = true;
    ended = false;
  }
  void end() override {
    check(!down);
    ended = true;
    end_us = clock.now_us();
  }
  bool held() override {
    if (on && ended && clock.now_us() >= end_us + 300'000) on = false;
    return on;
  }
  void set_lead(unsigned ms) override { check(ms <= 100); }
  bool has_lines() const override { return true; }
  platform::Clock& clock;
  bool down = false, on = false, ended = false;
  uint64_t end_us = 0;
};

const platform::Peer LOCAL = platform::Peer::v4("127.0.0.1", 4000);
const platform::Peer FAR = platform::Peer::v4("10.1.2.3", 4000);
constexpr uint64_t STEP_US = 50'000;
constexpr uint64_t END_US = 60'000'000;  // the run is reset here at the latest

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Clock clock(platform::Pacing::none);
  platform::FakeDatagrams net;
  Tx tx(clock);
  beacon::net::NetConfig cfg;
  cfg.allow_control = size > 0 && (data[0] & 1);
  NetSession s(clock, net, tx, cfg, {});
  std::multimap<uint64_t, platform::FakeDatagrams::Datagram> at;
  uint64_t t = 0;
  for (size_t i = 0; i + 2 <= size;) {
    const size_t len = data[i];
    const uint8_t how = data[i + 1];
    i += 2;
    const size_t n = std::min(len, size - i);
    t += (how >> 1) % 8 * STEP_US;
    at.emplace(t, platform::FakeDatagrams::Datagram{how & 1 ? FAR : LOCAL,
                                                    std::string(reinterpret_cast<const char*>(data + i), n)});
    i += n;
  }
  at.emplace(std::max(t, END_US), platform::FakeDatagrams::Datagram{LOCAL,
                                                                    "\x1b"
                                                                    "0"});
  net.on_empty = [&] {
    while (!at.empty() && at.begin()->first <= clock.now_us()) {
      net.incoming.push_back(at.begin()->second);
      at.erase(at.begin());
    }
  };
  while (!at.empty() && !s.exit_requested()) {
    s.receive(0);
    check(s.queued_bytes() <= beacon::net::QUEUE_BYTES);
    if (s.pending()) {
      s.work();
    } else if (!at.empty()) {
      clock.delay(unsigned(
          std::max<uint64_t>(1, (at.begin()->first - std::min(at.begin()->first, clock.now_us())) / 1000)));
    }
    check(s.queued_bytes() <= beacon::net::QUEUE_BYTES);
  }
  if (!s.exit_requested()) {
    while (s.pending()) s.work();
    check(!tx.down && s.queued_bytes() == 0);
  }
  for (const auto& d : net.sent) check(d.peer == LOCAL);
  check(s.stats().queue_high <= beacon::net::QUEUE_BYTES);
  return 0;
}
