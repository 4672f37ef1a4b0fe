// on_air_test.cpp - PTT and key line around the beacon's keying, on the
// virtual clock: the lines are recording doubles, the chip's writes are the
// recording bus's trace behind the watched bus.
#include "on_air.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "fresh_dir.h"
#include "ports.h"
#include "script_terminal.h"
#include "trabinex.h"

namespace beacon::testing {
namespace {

constexpr uint64_t MS = 1000;

// One change of a line, as the double saw it.
struct Edge {
  uint64_t t_us;
  bool on;
};

// RecordingLine - a TxLine that keeps its changes with the emulated time;
// fail_after makes set() or check() throw once that many calls have passed.
class RecordingLine : public platform::TxLine {
 public:
  RecordingLine(const platform::Clock& clock, std::vector<Edge>& edges) : m_clock(clock), m_edges(edges) {}
  void set(bool on) override {
    if (failing) throw platform::LineError("the test's line has failed");
    m_edges.push_back({m_clock.now_us(), on});
  }
  void check() override {
    ++checks;
    if (failing) throw platform::LineError("the test's line has failed");
  }
  bool failing = false;
  int checks = 0;

 private:
  const platform::Clock& m_clock;
  std::vector<Edge>& m_edges;
};

// The tone's key writes in a trace: data writes to 0x389 after 0xB0 at 0x388.
std::vector<Edge> key_writes(const std::vector<platform::PortAccess>& trace) {
  std::vector<Edge> out;
  uint8_t reg = 0;
  for (const platform::PortAccess& a : trace) {
    if (a.dir != 'W') continue;
    if (a.port == 0x388)
      reg = a.value;
    else if (a.port == 0x389 && reg == 0xB0)
      out.push_back({a.t_us, (a.value & 0x20) != 0});
  }
  return out;
}

//  changes - only the writes that change the key (a key-off after a key-off is none)
std::vector<Edge> changes(const std::vector<Edge>& writes) {
  std::vector<Edge> out;
  bool on = false;
  for (const Edge& e : writes)
    if (e.on != on) out.push_back(e), on = e.on;
  return out;
}

// A beacon whose bus is watched by an OnAir with two recording lines.
struct AirRig {
  explicit AirRig(OnAirSettings s = {}, std::string keys = "", bool with_ptt = true, bool with_key = true)
      : rec(clock), con(std::make_unique<platform::ScriptTerminal>(keys)) {
    platform::TxLines lines;
    if (with_ptt) lines.ptt = std::make_unique<RecordingLine>(clock, ptt);
    if (with_key) lines.key = std::make_unique<RecordingLine>(clock, key);
    ptt_line = static_cast<RecordingLine*>(lines.ptt.get());
    key_line = static_cast<RecordingLine*>(lines.key.get());
    air = std::make_unique<OnAir>(clock, rec, std::move(lines), s, nullptr);
    t = std::make_unique<Trabinex>(con, air->bus(), clock);
    t->observers.push_back(air.get());
    t->startup();
  }
  //  pass - one pass of text as the render keys it, as one transmission
  void pass(const std::string& text) {
    std::snprintf(reinterpret_cast<char*>(t->text), sizeof t->text, "%s", text.c_str());
    t->aadr = 0x388;
    air->transmission_start(t->aadr);
    t->init();
    for (size_t n = 0; n < text.size(); ++n) t->txmorse(t->text[n]);
    t->outfm(t->reg[KEY_REG], t->off);
    end_us = clock.now_us();
    air->transmission_end();
    air->finish();
  }

  platform::Clock clock{platform::Pacing::none};
  platform::RecordingBus rec;
  platform::Console con;
  std::vector<Edge> ptt, key;
  RecordingLine* ptt_line = nullptr;
  RecordingLine* key_line = nullptr;
  std::unique_ptr<OnAir> air;
  std::unique_ptr<Trabinex> t;
  uint64_t end_us = 0;  // when pass() ended its transmission
};

TEST(OnAir, KeyLineFollowsEveryKeyWriteOfAWholePass) {
  AirRig r;
  r.pass("vvv de trabinex test = pse qsl ar ");
  const std::vector<Edge> tone = changes(key_writes(r.rec.trace()));
  ASSERT_GT(tone.size(), 100u);
  ASSERT_EQ(r.key.size(), tone.size());
  uint64_t worst = 0;
  for (size_t i = 0; i < tone.size(); ++i) {
    EXPECT_EQ(r.key[i].on, tone[i].on) << "edge " << i;
    const uint64_t d =
        r.key[i].t_us > tone[i].t_us ? r.key[i].t_us - tone[i].t_us : tone[i].t_us - r.key[i].t_us;
    worst = std::max(worst, d);
  }
  EXPECT_LE(worst, 1 * MS) << "a key-line edge strays from its write";
  EXPECT_FALSE(r.key.back().on);
}

TEST(OnAir, PttWrapsTheTransmissionWithLeadAndTail) {
  const struct { unsigned lead_ms, tail_ms; } cases[] = {{100, 300}, {0, 0}, {250, 1000}, {5, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lead " << c.lead_ms << " tail " << c.tail_ms);
    OnAirSettings s;
    s.lead_ms = c.lead_ms;
    s.tail_ms = c.tail_ms;
    AirRig r(s);
    r.pass(c.tail_ms > 500 ? "ea" : "ea ");
    const std::vector<Edge> tone = changes(key_writes(r.rec.trace()));
    ASSERT_GE(tone.size(), 2u);
    ASSERT_EQ(r.ptt.size(), 2u);
    EXPECT_TRUE(r.ptt[0].on);
    EXPECT_FALSE(r.ptt[1].on);
    EXPECT_GE(tone.front().t_us, r.ptt[0].t_us + c.lead_ms * MS) << "the tone did not wait for the PTT";
    EXPECT_LT(tone.front().t_us, r.ptt[0].t_us + (c.lead_ms + 25) * MS) << "the tone waited too long";
    EXPECT_GE(r.ptt[1].t_us, tone.back().t_us + c.tail_ms * MS) << "the PTT dropped before its tail";
    // At the end of the transmission, or its tail after the last key-off if that is later.
    EXPECT_EQ(r.ptt[1].t_us, std::max(r.end_us, tone.back().t_us + c.tail_ms * MS));
  }
}

TEST(OnAir, WithoutLinesTheKeyingIsUnchanged) {
  // The same pass with and without OnAir in front: the same writes at the same times.
  AirRig plain({}, "", false, false);
  plain.pass("cq de test ");
  platform::Clock clock{platform::Pacing::none};
  platform::RecordingBus rec(clock);
  platform::Console con(std::make_unique<platform::ScriptTerminal>(""));
  Trabinex t(con, rec, clock);
  t.startup();
  std::snprintf(reinterpret_cast<char*>(t.text), sizeof t.text, "%s", "cq de test ");
  t.aadr = 0x388;
  t.init();
  for (int n = 0; t.text[n]; ++n) t.txmorse(t.text[n]);
  t.outfm(t.reg[KEY_REG], t.off);
  EXPECT_EQ(plain.rec.trace_text(), rec.trace_text());
}

TEST(OnAir, TxLimitEndsTheTransmissionWithTheLinesOff) {
  OnAirSettings s;
  s.limit_s = 3;
  AirRig r(s);
  EXPECT_THROW(r.pass("0000000000 "), TxLimitReached);  // ten zeros: some 20 s of dashes
  const uint64_t limit_at = r.ptt.front().t_us + 3'000 * MS;
  EXPECT_GE(r.clock.now_us(), limit_at);
  EXPECT_LT(r.clock.now_us(), limit_at + 2 * MS) << "the limit was noticed late";
  r.air->all_off();
  r.t->key_off_now();
  EXPECT_FALSE(r.ptt.back().on);
  EXPECT_FALSE(r.key.back().on);
  EXPECT_FALSE(r.air->ptt_on());
  EXPECT_FALSE(key_writes(r.rec.trace()).back().on) << "the tone is still on";
}

TEST(OnAir, AFailingLineEndsTheRunAndTheOtherLineGoesOff) {
  AirRig r;
  r.ptt_line->failing = false;
  std::snprintf(reinterpret_cast<char*>(r.t->text), sizeof r.t->text, "%s", "tttttttttt ");
  r.t->aadr = 0x388;
  r.air->transmission_start(r.t->aadr);
  r.t->init();
  r.t->txmorse('t');
  r.ptt_line->failing = true;  // the radio goes away
  bool thrown = false;
  try {
    for (int n = 0; n < 10; ++n) r.t->txmorse('t');
  } catch (const platform::LineError&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown) << "a PTT that has failed went unnoticed";
  EXPECT_GE(r.ptt_line->checks, 1);
  r.air->all_off();
  r.t->key_off_now();
  EXPECT_FALSE(r.key.back().on);
  // Nothing is keyed after the failure: the line is left alone from now on.
  const size_t edges = r.key.size();
  r.t->outfm(r.t->reg[KEY_REG], r.t->on);
  EXPECT_EQ(r.key.size(), edges);
}

// A line that will not go off: tried once more, then kept to be said, with
// the fault that ended the run in the same line.
TEST(OnAir, ALineThatWillNotGoOffIsTriedAgainAndSaid) {
  AirRig r;
  std::snprintf(reinterpret_cast<char*>(r.t->text), sizeof r.t->text, "%s", "tttttttttt ");
  r.t->aadr = 0x388;
  r.air->transmission_start(r.t->aadr);
  r.t->init();
  r.t->txmorse('t');
  r.ptt_line->failing = true;
  std::string said;
  try {
    for (int n = 0; n < 10; ++n) r.t->txmorse('t');
  } catch (const platform::LineError& e) {
    said = e.what();
  }
  EXPECT_EQ(said.rfind("the test's line has failed; the PTT line did not go off (tried twice", 0), 0u)
      << said;
  EXPECT_EQ(r.air->take_release_failure(), "") << "said twice";
  // A stop from outside (a signal): kept for whoever ends the run.
  AirRig q;
  q.t->aadr = 0x388;
  q.air->transmission_start(q.t->aadr);
  q.ptt_line->failing = true;
  q.air->all_off();
  EXPECT_NE(q.air->take_release_failure().find("the PTT line did not go off"), std::string::npos);
}

// MCW with no tone to send: the PTT stays off, and the reason is said once
// per address.
TEST(OnAir, NoToneNoPtt) {
  AirRig r({}, "", true, false);
  std::vector<std::string> said;
  r.air->set_tone_check([](int32_t a) { return a == 0x220 ? std::string("no chip") : std::string(); },
                        [&](const std::string& l) { said.push_back(l); });
  for (int n = 0; n < 2; ++n) {
    r.air->transmission_start(0x220);
    r.air->transmission_end();
  }
  EXPECT_TRUE(r.ptt.empty()) << "the PTT came on without a tone";
  EXPECT_EQ(said, std::vector<std::string>{"no chip"});
  r.pass("e");  // at 388 a tone will be heard
  ASSERT_EQ(r.ptt.size(), 2u);
}

// The limit on the wall clock from PTT-on: a program held up (here the PTT's
// own switching takes 1.1 s) does not overstay it on emulated time.
TEST(OnAir, TxLimitAlsoCountsWallTimeFromPttOn) {
  struct SlowLine : platform::TxLine {
    void set(bool on) override {
      if (on) {
        const timespec pause{1, 100'000'000};
        nanosleep(&pause, nullptr);
      }
    }
  };
  platform::Clock clock{platform::Pacing::none};
  platform::RecordingBus rec(clock);
  platform::TxLines lines;
  lines.ptt = std::make_unique<SlowLine>();
  OnAirSettings s;
  s.limit_s = 1;
  OnAir air(clock, rec, std::move(lines), s, nullptr);
  air.transmission_start(0x388);
  EXPECT_THROW(clock.delay(1), TxLimitReached);
  EXPECT_LT(clock.now_us(), 10 * MS) << "the limit waited for emulated time";
  EXPECT_EQ(not_keyed_note(reinterpret_cast<const uint8_t*>("cq de dl0xyz =?/.,")), "");
  EXPECT_EQ(not_keyed_note(reinterpret_cast<const uint8_t*>("cq de \r\ndl0xyz \r\n")), "")
      << "line ends only lay the text out";
  EXPECT_EQ(
      not_keyed_note(reinterpret_cast<const uint8_t*>("CQ de \x84 DL")),
      "not in the Morse table, keyed as short silences: C Q \\x84 D L (write the text in lower case, or "
      "convert it with plindo)");
}

TEST(OnAir, DosFlowHoldsThePttFromTheAddressToEscAndDropsItAfterTheTail) {
  // 388 is keyed; after 5 s a new address is typed (the PTT drops at the tail
  // after the first accepted key while the entry waits), then ESC.
  OnAirSettings s;
  AirRig r(s, "388\r");
  std::string cfg = beacon_test::fresh_dir("on_air_") + "trabinex.cfg";
  beacon_test::write_file(cfg, "TX=e *\r\n");
  r.t->config_override = cfg;
  auto& term = static_cast<platform::ScriptTerminal&>(r.con.terminal());
  int stage = 0;
  uint64_t first_key_us = 0;
  term.on_empty([&](platform::ScriptTerminal& st) {
    if (stage == 0 && r.clock.now_us() > 5'000 * MS) {
      st.push("2");
      stage = 1;
      return false;
    }
    if (stage == 1) {
      // The operator takes a while over the rest of the entry.
      first_key_us = r.clock.now_us();
      for (int n = 0; n < 1000; ++n) r.clock.delay(1);
      st.push("20\r");
      stage = 2;
      return false;
    }
    if (stage == 2 && r.clock.now_us() > 9'000 * MS) {
      st.push("\x1b");
      stage = 3;
      return false;
    }
    return true;
  });
  EXPECT_EQ(r.t->run(), 0);
  r.air->finish();
  // Two transmissions: 388 until the first key of the entry, 220 until ESC.
  ASSERT_EQ(r.ptt.size(), 4u);
  EXPECT_TRUE(r.ptt[0].on);
  EXPECT_FALSE(r.ptt[1].on);
  const std::vector<Edge> tone_writes = changes(key_writes(r.rec.trace()));
  uint64_t last_off = 0;
  for (const Edge& e : tone_writes)
    if (!e.on && e.t_us < r.ptt[1].t_us) last_off = e.t_us;
  EXPECT_EQ(r.ptt[1].t_us, last_off + 300 * MS) << "not the tail after the last key-off";
  EXPECT_LT(r.ptt[1].t_us, first_key_us + 1000 * MS) << "the PTT stayed on through the entry";
  EXPECT_TRUE(r.ptt[2].on);
  EXPECT_FALSE(r.ptt[3].on);
  const std::vector<Edge> tone = changes(key_writes(r.rec.trace()));
  EXPECT_GE(r.ptt[3].t_us, tone.back().t_us + 300 * MS);
  EXPECT_FALSE(r.air->ptt_on());
}

TEST(LineLog, OneLinePerChangeAndNoFileUntilComplete) {
  const std::string dir = beacon_test::fresh_dir("line_log_");
  const std::string path = dir + "tx.log";
  {
    LineLog log(path);
    log.line(0, "ptt", true);
    log.line(100'000, "key", true);
    log.line(218'500, "key", false);
    EXPECT_FALSE(std::ifstream(path).good()) << "the log has its name before it is complete";
    log.complete();
  }
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "0.000 ptt on\n100.000 key on\n218.500 key off\n");
  {
    LineLog broken(dir + "gone.log");
    broken.line(0, "ptt", true);
  }  // not completed: nothing is left
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"tx.log"}) << "a partial log was left";
  // Not a regular file: refused at once, with the name.
  try {
    LineLog onto_dir(dir);
    ADD_FAILURE() << "a directory taken for a log";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("--ptt-log: cannot write"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace beacon::testing
