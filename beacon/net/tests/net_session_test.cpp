// net_session_test.cpp - the loggers' keyer on the virtual clock: a fake
// transmitter logs every edge with its time, fake datagrams arrive when the
// test says (at a set emulated time, between the keying's slices).
#include "net_session.h"

#include <gtest/gtest.h>

#include <map>

namespace beacon::net {
namespace {

using platform::Peer;

const Peer LOGGER = Peer::v4("127.0.0.1", 40000);
const Peer LOGGER6 = Peer::v6("::1", 40001);

// FakeTx - a transmitter that logs; its PTT holds for tail_us after end().
struct FakeTx : Transmitter {
  explicit FakeTx(platform::Clock& c) : clock(c) {}
  struct Edge {
    uint64_t t_us;
    bool down;
    int hz;
  };
  void set_tone(int h, int v) override {
    hz = h;
    volume = v;
  }
  void key(bool d) override {
    // The lead is waited out before the first key-down of a transmission.
    if (d && !lead_done) {
      clock.delay(lead_ms);
      lead_done = true;
    }
    edges.push_back({clock.now_us(), d, hz});
  }
  void begin() override {
    ++begins;
    if (!on) lead_done = false;
    on = true;
    ended_at = UINT64_MAX;
  }
  void end() override {
    ++ends;
    ended_at = clock.now_us();
  }
  bool held() override {
    if (on && ended_at != UINT64_MAX && clock.now_us() >= ended_at + tail_us) on = false;
    return on;
  }
  void set_lead(unsigned ms) override { lead_ms = ms; }
  bool has_lines() const override { return lines; }

  // The marks: key-down to key-up lengths in ms, in order.
  std::vector<double> marks() const {
    std::vector<double> m;
    for (size_t i = 0; i + 1 < edges.size(); ++i)
      if (edges[i].down && !edges[i + 1].down) m.push_back(double(edges[i + 1].t_us - edges[i].t_us) / 1000);
    return m;
  }

  platform::Clock& clock;
  std::vector<Edge> edges;
  int hz = 0, volume = 0, begins = 0, ends = 0;
  unsigned lead_ms = 0;
  bool lead_done = false, on = false, lines = true;
  uint64_t ended_at = UINT64_MAX, tail_us = 300'000;
};

// Rig - a session on a virtual clock; datagrams scheduled at emulated times.
struct Rig {
  explicit Rig(NetConfig cfg = {}) : tx(clock) {
    net.on_empty = [this] {
      while (!at.empty() && at.begin()->first <= clock.now_us()) {
        net.incoming.push_back(at.begin()->second);
        at.erase(at.begin());
      }
    };
    session = std::make_unique<NetSession>(clock, net, tx, cfg,
                                           [this](const std::string& l) { said.push_back(l); });
  }
  void send(std::string bytes, const Peer& from = LOGGER) { session->handle(from, bytes, bytes.size()); }
  void send_at(uint64_t t_us, std::string bytes, const Peer& from = LOGGER) {
    at.emplace(t_us, platform::FakeDatagrams::Datagram{from, std::move(bytes)});
  }
  void run() {
    while (session->pending()) session->work();
  }
  // The time a reply was sent is when the fake's list grew: recorded by send.
  platform::Clock clock{platform::Pacing::none};
  platform::FakeDatagrams net;
  FakeTx tx;
  std::unique_ptr<NetSession> session;
  std::multimap<uint64_t, platform::FakeDatagrams::Datagram> at;
  std::vector<std::string> said;
};

TEST(NetSession, KeysAtTheSpeedInForceWhenEachTextArrived) {
  Rig r;
  r.send(
      "\x1b"
      "2 20");
  r.send("ee");
  r.send(
      "\x1b"
      "240");  // between the two texts: from the second on
  r.send("t");
  r.send(
      "\x1b"
      "3600");
  r.run();
  EXPECT_EQ(r.tx.marks(), (std::vector<double>{60, 60, 90}));  // e e at 20 WpM, t (a dash) at 40
  // The e's second key-down one dot after the first's key-up; the t three dots after.
  ASSERT_EQ(r.tx.edges.size(), 6u);
  EXPECT_EQ(r.tx.edges[2].t_us - r.tx.edges[1].t_us, 180'000u);
  EXPECT_EQ(r.tx.edges[4].t_us - r.tx.edges[3].t_us, 180'000u);  // 3 dots at 20 WpM: the gap belongs to "ee"
  EXPECT_EQ(r.tx.edges[4].hz, 800);  // the tone sent after the text does not reach back
  EXPECT_EQ(r.session->settings().tone_hz, 600);
  EXPECT_EQ(r.session->stats().keyed, 3u);
}

TEST(NetSession, InTextSpeedMarksAndTilde) {
  Rig r;
  r.send(
      "\x1b"
      "220");
  r.send("e+e-e~ee");
  r.run();
  // Edges fall on the clock's whole milliseconds, each within 1 ms of its place.
  const std::vector<double> want{60, 1200.0 / 22, 60, 60, 60};
  ASSERT_EQ(r.tx.marks().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(r.tx.marks()[i], want[i], 1.0) << i;
  // ~ after the third e: two dots (at 20 WpM) on top of its character gap.
  EXPECT_EQ(r.tx.edges[8].t_us - r.tx.edges[7].t_us, 180'000u + 120'000u);
}

TEST(NetSession, EdgesKeepTheirPlacesAtSpeedsOfNoWholeMilliseconds) {
  // 22 WpM: a dot is 54.545 ms. Over a long text the edges stay within 1 ms
  // of their places on one time line; rounding never adds up.
  Rig r;
  r.tx.lead_ms = 0;
  r.send(
      "\x1b"
      "d0");
  r.send(
      "\x1b"
      "222");
  r.send(std::string(200, 'e'));
  r.run();
  ASSERT_EQ(r.tx.edges.size(), 400u);
  const double dot_us = 1'200'000.0 / 22;
  for (size_t n = 0; n < 200; ++n) {
    // e: a dot, then 3 dots to the next character: 4 dots a character.
    EXPECT_NEAR(double(r.tx.edges[2 * n].t_us), double(n) * 4 * dot_us, 1000.0) << n;
    EXPECT_NEAR(double(r.tx.edges[2 * n + 1].t_us), (double(n) * 4 + 1) * dot_us, 1000.0) << n;
  }
}

TEST(NetSession, ReplyAfterTheTailAndEcho) {
  Rig r;
  r.tx.lead_ms = 50;
  r.send("\x1bhok");
  r.send("e^");  // so2sdr's way: a reply armed, then a text
  r.run();
  ASSERT_EQ(r.net.sent.size(), 2u);
  EXPECT_EQ(r.net.sent[0].bytes, "e\r\n");
  EXPECT_EQ(r.net.sent[1].bytes, "hok\r\n");
  EXPECT_EQ(r.net.sent[1].peer, LOGGER);
  // Key-up after 50 ms lead + a dot; the character gap; then the 300 ms tail.
  ASSERT_EQ(r.tx.edges.size(), 2u);
  EXPECT_EQ(r.tx.edges[0].t_us, 50'000u);
  EXPECT_EQ(r.tx.edges[1].t_us, 100'000u);
  EXPECT_GE(r.clock.now_us(), r.tx.ended_at + 300'000);
  EXPECT_LE(r.clock.now_us(), r.tx.ended_at + 300'000 + 1000);
  EXPECT_EQ(r.tx.begins, 1);
  EXPECT_EQ(r.tx.ends, 1);
}

TEST(NetSession, TextInTheTailGoesOnInTheSameTransmission) {
  Rig r;
  r.send("\x1bh1");
  r.send("e");
  // e: the 100 ms lead, a 50 ms dot and a 150 ms gap at 24 WpM; 100 ms into
  // the tail another text comes.
  r.send_at(400'000, "e");
  r.run();
  EXPECT_EQ(r.tx.begins, 2);  // the second begin comes while the PTT still holds
  EXPECT_EQ(r.tx.marks().size(), 2u);
  ASSERT_EQ(r.net.sent.size(), 1u);  // the reply waits for the end of all the keying
  EXPECT_GE(r.clock.now_us(), r.tx.ended_at + 300'000);
}

TEST(NetSession, AbortStopsWithinOneSliceAndSaysBreak) {
  Rig r;
  r.send(
      "\x1b"
      "24");  // 4 WpM: a dash is 900 ms
  r.send("\x1bhx");
  r.send("ttttt");
  r.send("more text");
  r.send_at(400'000,
            "\x1b"
            "4");
  r.run();
  ASSERT_GE(r.tx.edges.size(), 2u);
  EXPECT_TRUE(r.tx.edges[0].down);
  EXPECT_FALSE(r.tx.edges[1].down);
  EXPECT_GE(r.tx.edges[1].t_us, 400'000u);
  EXPECT_LE(r.tx.edges[1].t_us, 400'000u + SLICE_MS * 1000);
  EXPECT_EQ(r.tx.edges.size(), 2u);  // nothing after the abort
  ASSERT_EQ(r.net.sent.size(), 1u);
  EXPECT_EQ(r.net.sent[0].bytes, "break\r\n");
  EXPECT_GE(r.clock.now_us(), r.tx.ended_at + 300'000);  // after the tail too
  EXPECT_EQ(r.session->queued_bytes(), 0u);
}

TEST(NetSession, WordModeIgnoresAbortUntilAReset) {
  Rig r;
  r.send(
      "\x1b"
      "6");
  r.send(
      "\x1b"
      "220");
  r.send("eeee");
  r.send_at(100'000,
            "\x1b"
            "4");
  r.run();
  EXPECT_EQ(r.tx.marks().size(), 4u);
  EXPECT_TRUE(r.session->word_mode());
  r.send(
      "\x1b"
      "0");
  EXPECT_FALSE(r.session->word_mode());
  EXPECT_EQ(r.session->settings().timing.wpm, 24);  // the start-up speed again
}

TEST(NetSession, ResetMidTextClearsAndRestoresStartUp) {
  NetConfig cfg;
  cfg.start.lead_ms = 40;
  Rig r(cfg);
  r.send(
      "\x1b"
      "d10");
  EXPECT_EQ(r.tx.lead_ms, 10u);
  r.send(
      "\x1b"
      "230");
  r.send("\x1bhq");
  r.send("paris paris");
  r.send_at(200'000,
            "\x1b"
            "0");
  r.send_at(200'000,
            "\x1b"
            "0");  // out of order and twice: harmless
  r.run();
  EXPECT_EQ(r.session->queued_bytes(), 0u);
  EXPECT_EQ(r.tx.lead_ms, 40u);
  EXPECT_EQ(r.session->settings().timing.wpm, 24);
  EXPECT_TRUE(r.net.sent.empty());  // a reset answers nothing
  EXPECT_FALSE(r.tx.edges.back().down);
  EXPECT_LE(r.tx.edges.back().t_us, 200'000u + SLICE_MS * 1000);
}

TEST(NetSession, PttDelayZeroKeepsThePtt) {
  Rig r;
  r.send(
      "\x1b"
      "d0");  // cwdaemon would key no PTT at all now
  r.send("e");
  r.run();
  EXPECT_EQ(r.tx.lead_ms, 0u);
  EXPECT_EQ(r.tx.begins, 1);
  EXPECT_EQ(r.tx.edges.front().t_us, 0u);  // no lead: the first key-down at once
  r.send(
      "\x1b"
      "d60");  // above 50: as 50
  EXPECT_EQ(r.tx.lead_ms, 50u);
}

TEST(NetSession, FloodIsBoundedByTheQueue) {
  Rig r;
  const std::string piece(200, 'e');
  for (int n = 0; n < 1000; ++n) r.send(piece);
  EXPECT_EQ(r.session->queued_bytes(), 4000u);
  EXPECT_EQ(r.session->stats().texts, 20u);
  EXPECT_EQ(r.session->stats().dropped, 980u);
  EXPECT_EQ(r.session->stats().dropped_bytes, 980u * 200);
  EXPECT_LE(r.said.size(), 3u);  // said a few times, then only counted
  // An abort clears it at once, and the keyer takes text again.
  r.send(
      "\x1b"
      "4");
  EXPECT_EQ(r.session->queued_bytes(), 0u);
  r.send("e");
  r.run();
  EXPECT_EQ(r.tx.marks().size(), 1u);
}

TEST(NetSession, SendersOutsideLoopbackAndAllowAreDropped) {
  NetConfig cfg;
  platform::Cidr lan;
  std::string why;
  ASSERT_TRUE(platform::parse_cidr("192.168.1.0/24", &lan, &why));
  cfg.allow.push_back(lan);
  Rig r(cfg);
  r.send("e", Peer::v4("10.0.0.1", 5));
  r.send("e", Peer::v6("2001:db8::1", 5));
  r.send("e", Peer::v4("192.168.1.20", 5));
  r.send("e", Peer::v6("::ffff:192.168.1.21", 5));
  r.send("e", LOGGER6);
  EXPECT_EQ(r.session->stats().not_allowed, 2u);
  EXPECT_EQ(r.session->stats().texts, 3u);
}

TEST(NetSession, ControlCodesNeedAllowControl) {
  for (bool allowed : {false, true}) {
    NetConfig cfg;
    cfg.allow_control = allowed;
    Rig r(cfg);
    for (const char* c : {"\x1b"
                          "8/dev/sda",
                          "\x1b"
                          "9",
                          "\x1b"
                          "b1",
                          "\x1b"
                          "e1",
                          "\x1b"
                          "f1"})
      r.send(c);
    EXPECT_EQ(r.session->stats().refused, allowed ? 0u : 5u);
    EXPECT_FALSE(r.session->exit_requested());
    r.send(
        "\x1b"
        "5");
    EXPECT_EQ(r.session->exit_requested(), allowed);
  }
}

TEST(NetSession, ManualPttAndTuneOnlyWithLines) {
  {
    Rig r;
    r.tx.lines = false;
    r.send(
        "\x1b"
        "a1");
    r.send(
        "\x1b"
        "c3");
    EXPECT_EQ(r.session->stats().refused, 2u);
    EXPECT_EQ(r.tx.begins, 0);
    EXPECT_FALSE(r.session->pending());
  }
  Rig r;
  r.send(
      "\x1b"
      "a1");
  EXPECT_EQ(r.tx.begins, 1);
  r.send(
      "\x1b"
      "c2");
  r.run();  // the carrier; the PTT stays on, held by hand
  EXPECT_EQ(r.tx.marks(), (std::vector<double>{2000}));
  EXPECT_EQ(r.tx.ends, 0);
  r.send(
      "\x1b"
      "a0");
  r.run();
  EXPECT_EQ(r.tx.ends, 1);
}

TEST(NetSession, BadValuesChangeNothing) {
  Rig r;
  const Settings before = r.session->settings();
  for (const char* bad : {"\x1b"
                          "2",
                          "\x1b"
                          "23",
                          "\x1b"
                          "2 99",
                          "\x1b"
                          "220wpm",
                          "\x1b"
                          "3-5",
                          "\x1b"
                          "35000",
                          "\x1b"
                          "7 51",
                          "\x1b"
                          "7x",
                          "\x1b"
                          "a 2",
                          "\x1b"
                          "c-1",
                          "\x1b"
                          "c 11",
                          "\x1b"
                          "d",
                          "\x1b"
                          "dx",
                          "\x1b"
                          "g-1",
                          "\x1b"
                          "g200",
                          "\x1b"
                          "q",
                          "\x1b"})
    r.send(bad);
  EXPECT_EQ(r.session->stats().invalid, 17u);
  const Settings after = r.session->settings();
  EXPECT_EQ(after.timing.wpm, before.timing.wpm);
  EXPECT_EQ(after.tone_hz, before.tone_hz);
  EXPECT_EQ(after.volume, before.volume);
  EXPECT_EQ(after.timing.weight, before.timing.weight);
  EXPECT_FALSE(r.session->pending());
  // Oversized: refused whole, by its real length.
  r.session->handle(LOGGER, std::string(256, 'e'), 70000);
  EXPECT_EQ(r.session->stats().invalid, 18u);
}

TEST(NetSession, TlfPiecesAndVolumeKeyInOrder) {
  // tlf: the message cut into 80-byte pieces, the volume after a tone change.
  Rig r;
  r.send(
      "\x1b"
      "3700");
  r.send(
      "\x1b"
      "g50");
  r.send(std::string(80, 'e'));
  r.send(std::string(20, 't'));
  r.run();
  EXPECT_EQ(r.tx.marks().size(), 100u);
  EXPECT_EQ(r.tx.hz, 700);
  EXPECT_EQ(r.tx.volume, 50);
  EXPECT_EQ(r.tx.begins, 1);
}

}  // namespace
}  // namespace beacon::net
