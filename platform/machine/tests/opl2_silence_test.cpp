// opl2_silence_test.cpp - the chip's output where it skips its silences and
// computes its plain tones itself is the same, sample for sample, as where
// the core emulates every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "opl2.h"

namespace platform {
namespace {

// Who renders a script's tones when silences are skipped.
enum class Tones {
  plain,  // computed over their channels: the core renders little more than their attacks
  core,   // the core renders every sample that is not skipped
  mixed,  // both
};

// One register write at a sample position.
struct At {
  uint64_t sample;
  uint8_t reg, value;
};

struct Script {
  std::string name;
  std::vector<At> writes;
  uint64_t length;    // samples rendered in all
  bool expect_skips;  // the script has silences long enough to skip
  Tones tones;        // who renders the tones
};

std::ostream& operator<<(std::ostream& os, const Script& s) {
  return os << s.name;
}

// The beacon's voice (channel 0, modulator attenuated fully), keyed at on.
std::vector<At> beacon_voice(uint64_t on) {
  return {{0, 0x20, 0x01}, {0, 0x40, 0xFF}, {0, 0x60, 0xB0}, {0, 0x80, 0x7B}, {0, 0xA0, 0x0F},
          {0, 0x23, 0x01}, {0, 0x43, 0x00}, {0, 0x63, 0xB0}, {0, 0x83, 0x7B}, {on, 0xB0, 0x36}};
}

std::vector<At> operator+(std::vector<At> a, const std::vector<At>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Keyed dots on channel ch: on for len samples, then off for gap samples.
std::vector<At> dots(uint8_t ch, uint8_t key_on, uint64_t from, int count, uint64_t len, uint64_t gap) {
  std::vector<At> w;
  for (int i = 0; i < count; ++i) {
    const uint64_t t = from + uint64_t(i) * (len + gap);
    w.push_back({t, uint8_t(0xB0 + ch), key_on});
    w.push_back({t + len, uint8_t(0xB0 + ch), uint8_t(key_on & 0x1F)});
  }
  return w;
}

// A voice on channel ch: modulator 20/40/60/80, carrier 20/40/60/80, A0, C0.
std::vector<At> voice(uint8_t ch, std::vector<uint8_t> v) {
  static const uint8_t OP[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
  const uint8_t m = OP[ch], c = uint8_t(OP[ch] + 3);
  return {{0, uint8_t(0x20 + m), v[0]}, {0, uint8_t(0x40 + m), v[1]}, {0, uint8_t(0x60 + m), v[2]},
          {0, uint8_t(0x80 + m), v[3]}, {0, uint8_t(0x20 + c), v[4]}, {0, uint8_t(0x40 + c), v[5]},
          {0, uint8_t(0x60 + c), v[6]}, {0, uint8_t(0x80 + c), v[7]}, {0, uint8_t(0xA0 + ch), v[8]},
          {0, uint8_t(0xC0 + ch), v[9]}};
}

// A voice that uses what a silence must carry over: feedback (the
// modulator's history), amplitude modulation and vibrato (the LFO phases),
// a multiplier and key scaling, on channel ch.
std::vector<At> lfo_feedback_voice(uint8_t ch) {
  static const uint8_t OP[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
  const uint8_t m = OP[ch], c = uint8_t(OP[ch] + 3);
  return {{0, uint8_t(0x20 + m), 0xC3},
          {0, uint8_t(0x40 + m), 0x50},
          {0, uint8_t(0x60 + m), 0xF4},
          {0, uint8_t(0x80 + m), 0x4A},
          {0, uint8_t(0x20 + c), 0xD1},
          {0, uint8_t(0x40 + c), 0x02},
          {0, uint8_t(0x60 + c), 0xE3},
          {0, uint8_t(0x80 + c), 0x2C},
          {0, uint8_t(0xA0 + ch), 0x81},
          {0, uint8_t(0xC0 + ch), 0x0E},
          {0, 0xBD, 0xC0}};
}

// Renders the script in pieces of varying length (as the bus does between
// port accesses); full = emulate every sample.
std::vector<int16_t> render(Script s, bool full, uint64_t* skipped = nullptr, uint64_t* by_core = nullptr) {
  std::stable_sort(s.writes.begin(), s.writes.end(),
                   [](const At& a, const At& b) { return a.sample < b.sample; });
  Opl2 chip;
  chip.set_full_emulation(full);
  std::vector<int16_t> out(s.length);
  static const size_t PIECES[] = {1, 49, 50, 7, 4096, 300, 2};
  uint64_t done = 0;
  size_t w = 0, p = 0;
  while (done < s.length) {
    while (w < s.writes.size() && s.writes[w].sample <= done) {
      chip.write_address(s.writes[w].reg);
      chip.write_data(s.writes[w].value, 0);
      ++w;
    }
    uint64_t n = std::min<uint64_t>(PIECES[p++ % std::size(PIECES)], s.length - done);
    if (w < s.writes.size()) n = std::min<uint64_t>(n, s.writes[w].sample - done);
    chip.generate(out.data() + done, size_t(n));
    done += n;
  }
  if (skipped) *skipped = chip.samples_skipped();
  if (by_core) *by_core = chip.samples_by_core();
  return out;
}

class SilenceSkip : public ::testing::TestWithParam<Script> {};

TEST_P(SilenceSkip, SamplesAreThoseOfFullEmulation) {
  const Script& s = GetParam();
  uint64_t skipped = 0, by_core = 0;
  const std::vector<int16_t> fast = render(s, false, &skipped, &by_core);
  const std::vector<int16_t> full = render(s, true);
  ASSERT_EQ(fast.size(), full.size());
  size_t first_diff = 0;
  while (first_diff < full.size() && fast[first_diff] == full[first_diff]) ++first_diff;
  EXPECT_EQ(first_diff, full.size()) << "first different sample";
  int peak = 0;
  for (int16_t v : full) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 1000) << "the script sounds";
  if (s.expect_skips)
    EXPECT_GT(skipped, s.length / 4) << "silences were skipped";
  else
    EXPECT_EQ(skipped, 0u);
  if (s.tones == Tones::plain) {
    EXPECT_LT(by_core, s.length / 20) << "the tones were computed over their channels";
  } else if (s.tones == Tones::core) {
    EXPECT_EQ(by_core + skipped, s.length) << "the core rendered the tones";
  }
}

constexpr uint64_t MS = 50;  // about a millisecond of samples

INSTANTIATE_TEST_SUITE_P(
    Opl2, SilenceSkip,
    ::testing::Values(
        Script{"BeaconDots", beacon_voice(100) + dots(0, 0x36, 6000, 12, 118 * MS, 292 * MS), 12 * 410 * MS,
               true, Tones::plain},
        // A key-on lands on every offset of the chip's own render pieces.
        Script{"ShortDotsAtOddSamples", beacon_voice(3) + dots(0, 0x36, 1001, 40, 333, 2777),
               40 * 3110 + 2000, true, Tones::plain},
        Script{"FeedbackAndLfoAcrossSilences",
               lfo_feedback_voice(0) + dots(0, 0x31, 10, 9, 40 * MS, 700 * MS + 13), 9 * 741 * MS, true,
               Tones::core},
        // Two channels whose releases end at different samples.
        Script{"TwoChannels",
               beacon_voice(100) + lfo_feedback_voice(4) + dots(0, 0x36, 200, 6, 90 * MS, 500 * MS) +
                   dots(4, 0x2D, 5000, 6, 30 * MS, 560 * MS + 7),
               6 * 600 * MS, true, Tones::mixed},
        // Feedback, both operators heard (parallel connection), a decay to a
        // held sustain level, a key-off in the middle of a slow attack.
        Script{"FeedbackParallelSustain",
               voice(0, {0x21, 0x00, 0xF2, 0x3A, 0x22, 0x00, 0xD3, 0x2B, 0x41, 0x0B}) +
                   voice(1, {0x01, 0x10, 0x5F, 0x0F, 0x01, 0x00, 0x4F, 0x0F, 0x9A, 0x06}) +
                   dots(0, 0x2E, 100, 5, 300 * MS, 400 * MS) + dots(1, 0x32, 90, 20, 17, 100 * MS),
               5 * 700 * MS, true, Tones::plain},
        // Six loud channels at once: the mix is clipped to 16 bits.
        Script{"LoudChordClips",
               voice(0, {0x01, 0x00, 0xF0, 0x0A, 0x01, 0x00, 0xF0, 0x0A, 0x20, 0x01}) +
                   voice(1, {0x02, 0x00, 0xF0, 0x0A, 0x01, 0x00, 0xF0, 0x0A, 0x40, 0x01}) +
                   voice(2, {0x03, 0x00, 0xF0, 0x0A, 0x01, 0x00, 0xF0, 0x0A, 0x60, 0x01}) +
                   voice(3, {0x04, 0x00, 0xF0, 0x0A, 0x01, 0x00, 0xF0, 0x0A, 0x80, 0x01}) +
                   voice(5, {0x05, 0x00, 0xF0, 0x0A, 0x01, 0x00, 0xF0, 0x0A, 0xA0, 0x01}) +
                   voice(8, {0x06, 0x00, 0xF0, 0x0A, 0x01, 0x00, 0xF0, 0x0A, 0xC0, 0x01}) +
                   dots(0, 0x31, 50, 3, 200 * MS, 400 * MS) + dots(1, 0x31, 50, 3, 200 * MS, 400 * MS) +
                   dots(2, 0x31, 50, 3, 200 * MS, 400 * MS) + dots(3, 0x31, 50, 3, 200 * MS, 400 * MS) +
                   dots(5, 0x31, 50, 3, 200 * MS, 400 * MS) + dots(8, 0x31, 50, 3, 200 * MS, 400 * MS),
               3 * 600 * MS, true, Tones::plain},
        // Release rate 0: the tone never dies away, so nothing is skipped.
        Script{"NoReleaseNeverSilent",
               beacon_voice(0) + std::vector<At>{{0, 0x83, 0x70}, {0, 0x80, 0x70}} +
                   dots(0, 0x36, 10, 1, 100 * MS, 0),
               900 * MS, false, Tones::plain},
        // Rhythm mode is emulated sample by sample throughout.
        Script{"RhythmModeIsEmulated",
               beacon_voice(10) + dots(0, 0x36, 10, 3, 50 * MS, 300 * MS) + std::vector<At>{{0, 0xBD, 0x20}},
               1100 * MS, false, Tones::core}),
    [](const auto& info) { return info.param.name; });

// Two chips share the core's working state: each one's skips leave the
// other's output as full emulation makes it.
TEST(SilenceSkip, TwoChipsRenderedInTurns) {
  const Script s{"x", beacon_voice(50) + dots(0, 0x36, 100, 5, 70 * MS, 300 * MS), 5 * 370 * MS, true,
                 Tones::plain};
  const Script t{"y", lfo_feedback_voice(0) + dots(0, 0x31, 333, 5, 20 * MS, 350 * MS), 5 * 370 * MS, true,
                 Tones::core};
  auto interleaved = [&](bool full) {
    Opl2 a, b;
    a.set_full_emulation(full);
    b.set_full_emulation(full);
    std::vector<int16_t> out(2 * s.length);
    size_t wa = 0, wb = 0;
    for (uint64_t done = 0; done < s.length; done += 37) {
      for (; wa < s.writes.size() && s.writes[wa].sample <= done; ++wa) {
        a.write_address(s.writes[wa].reg);
        a.write_data(s.writes[wa].value, 0);
      }
      for (; wb < t.writes.size() && t.writes[wb].sample <= done; ++wb) {
        b.write_address(t.writes[wb].reg);
        b.write_data(t.writes[wb].value, 0);
      }
      const size_t n = size_t(std::min<uint64_t>(37, s.length - done));
      a.generate(out.data() + done, n);
      b.generate(out.data() + s.length + done, n);
    }
    return out;
  };
  EXPECT_EQ(interleaved(false), interleaved(true));
}

}  // namespace
}  // namespace platform
