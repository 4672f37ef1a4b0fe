// keyer_test.cpp - the Morse keyer's key-on and key-off times on the virtual clock.
#include <gtest/gtest.h>

#include "morse_audio.h"
#include "rig.h"

namespace beacon::testing {
namespace {

// A keyed element as the chip sees it: key-on and key-off data writes, in ms.
struct Tone {
  uint64_t on_ms, off_ms;
  bool operator==(const Tone&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tone& t) {
  return os << "[" << t.on_ms << ".." << t.off_ms << "]";
}

// Beacon on a silent bus at 0x388, voice set up, clock and trace reset.
struct Keyer : Rig {
  Keyer() {
    t.aadr = 0x388;
    t.init();
    bus.clear();
    t0 = clock.now_us();
  }
  //  tones - key-on/key-off pairs from the data-port writes, relative to t0; false if
  //  anything other than key register writes with on/off alternating was seen
  bool tones(std::vector<Tone>* out) const {
    const auto& tr = bus.trace();
    if (tr.size() % 4) return false;
    for (size_t n = 0; n < tr.size(); n += 4) {
      const auto &i1 = tr[n], &d1 = tr[n + 1], &i2 = tr[n + 2], &d2 = tr[n + 3];
      if (i1.port != 0x388 || i1.value != 0xB0 || d1.port != 0x389 || d1.value != 0x36) return false;
      if (i2.port != 0x388 || i2.value != 0xB0 || d2.port != 0x389 || d2.value != 0x16) return false;
      out->push_back({(d1.t_us - t0) / MS, (d2.t_us - t0) / MS});
    }
    return true;
  }
  uint64_t elapsed_ms() const { return (clock.now_us() - t0) / MS; }
  uint64_t t0 = 0;
};

TEST(Txmorse, KeysEveryCharacterOfTheTableWithItsPatternAndTiming) {
  for (auto [ch, pattern] : audio::MORSE) {
    SCOPED_TRACE(std::string(1, ch) + " " + pattern);
    Keyer k;
    k.t.txmorse(uint8_t(ch));
    // Each element: key-on data write 1 ms in, the tone (118 or 350 ms from
    // write to write), then 118 ms of silence to the next element's key-on
    // write, which is 1 ms into it; 174 ms more after the last element.
    std::vector<Tone> want;
    uint64_t t = 0;
    for (const char* e = pattern; *e; ++e) {
      uint64_t tone = *e == '.' ? 118 : 350;
      want.push_back({t + 1, t + 1 + tone});
      t += tone + 118;
    }
    std::vector<Tone> got;
    ASSERT_TRUE(k.tones(&got)) << k.bus.trace_text();
    EXPECT_EQ(got, want);
    EXPECT_EQ(k.elapsed_ms(), t + 174);
  }
}

TEST(Txmorse, SilencesBetweenTonesAreTheDocumentedOnes) {
  Keyer k;
  for (char c : std::string("ee e")) k.t.txmorse(uint8_t(c));
  std::vector<Tone> got;
  ASSERT_TRUE(k.tones(&got));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].off_ms - got[0].on_ms, 118u);
  EXPECT_EQ(got[1].on_ms - got[0].off_ms, 292u);   // between two characters
  EXPECT_EQ(got[2].on_ms - got[1].off_ms, 1278u);  // across a space
}

TEST(Txmorse, ElementsOfOneCharacterAreSeparatedBy118Ms) {
  Keyer k;
  k.t.txmorse('s');
  std::vector<Tone> got;
  ASSERT_TRUE(k.tones(&got));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].on_ms - got[0].off_ms, 118u);
  EXPECT_EQ(got[2].on_ms - got[1].off_ms, 118u);
}

TEST(Txmorse, ParisAndASpaceTake6088Ms) {
  Keyer k;
  for (char c : std::string("paris ")) k.t.txmorse(uint8_t(c));
  EXPECT_EQ(k.elapsed_ms(), 6088u);
}

TEST(Txmorse, SpacesAndBytesOutsideTheTableOnlyWait) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t ms;
  } cases[] = {
      {"space", " ", 986},       {"two spaces", "  ", 1972}, {"upper case", "A", 174},
      {"CR", "\r", 174},         {"LF", "\n", 174},          {"NUL", std::string(1, '\0'), 174},
      {"end mark", "*", 174},    {"0xFF", "\xFF", 174},      {"exclamation", "!", 174},
      {"u umlaut", "\x81", 174},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keyer k;
    for (char ch : c.bytes) k.t.txmorse(uint8_t(ch));
    EXPECT_TRUE(k.bus.trace().empty()) << k.bus.trace_text();
    EXPECT_EQ(k.elapsed_ms(), c.ms);
  }
}

TEST(Txmorse, TakesTheKeyRegisterFromTheTable) {
  Keyer k;
  k.t.reg[KEY_REG] = 0xB1;  // as if the table named another channel
  k.t.txmorse('e');
  ASSERT_EQ(k.bus.trace().size(), 4u);
  EXPECT_EQ(k.bus.trace()[0].value, 0xB1);
  EXPECT_EQ(k.bus.trace()[2].value, 0xB1);
}

// The network's keying times its elements on its own clock: the keyer's
// settled writes take none of it, and a silent tone (0 Hz) still writes the
// key register, at no carrier level, so that a key line follows the keying.
TEST(SettledWrites, TakeNoClockTimeAndASilentToneStillKeys) {
  Rig r;
  beacon::Keyer k(r.bus, r.clock);
  k.voice_now(0x388);
  EXPECT_EQ(r.writes().size(), 14u);  // 7 voice registers, index and data
  const uint8_t f800 = uint8_t(nearest_pitch(800).fnum & 0xFF);
  const uint8_t b800 = uint8_t((nearest_pitch(800).block << 2) | (nearest_pitch(800).fnum >> 8));
  const uint8_t b0 = uint8_t(b800 & 0x1C);  // F-number 0 in the same block
  struct Case {
    double hz;
    uint8_t level;
    std::vector<uint8_t> want;  // register, value: the carrier's level, the F-number, key down, key up
  } cases[] = {
      {800, 0x00, {0x43, 0x00, 0xA0, f800, 0xB0, b800, 0xB0, uint8_t(0x20 | b800), 0xB0, b800}},
      {800, 0x10, {0x43, 0x10, 0xA0, f800, 0xB0, b800, 0xB0, uint8_t(0x20 | b800), 0xB0, b800}},
      {0, 0x00, {0x43, 0x3F, 0xA0, 0x00, 0xB0, b0, 0xB0, uint8_t(0x20 | b0), 0xB0, b0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    r.bus.clear();
    const uint64_t t0 = r.clock.now_us();
    k.tone_now(c.hz, c.level);
    k.key_now(true);
    EXPECT_TRUE(k.keyed());
    k.key_now(false);
    EXPECT_EQ(r.clock.now_us(), t0);
    std::vector<uint8_t> got;
    for (const auto& w : r.writes()) {
      EXPECT_EQ(w.port, got.size() % 2 ? 0x389 : 0x388);
      got.push_back(w.value);
    }
    EXPECT_EQ(got, c.want);
    // Each index and data byte is followed by status reads: the chip's settling.
    size_t reads = 0;
    for (const auto& a : r.bus.trace()) reads += a.dir == 'R';
    EXPECT_EQ(reads, 5u * (6 + 35));
  }
}

// After the network used the voice, the beacon's keyer writes back its own
// pitch, a full carrier level and the key up, and knows the key is up.
TEST(SettledWrites, RestoreWritesTheBeaconsPitchLevelAndKeyUp) {
  Rig r;
  r.t.aadr = 0x388;
  r.t.init();
  r.bus.clear();
  r.t.keyer.restore_now(0x388);
  std::vector<uint8_t> got;
  for (const auto& w : r.writes()) got.push_back(w.value);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x43, 0x00, 0xA0, r.t.byte1, 0xB0, r.t.off}));
  EXPECT_FALSE(r.t.keyer.keyed());
}

}  // namespace
}  // namespace beacon::testing
