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

}  // namespace
}  // namespace beacon::testing
