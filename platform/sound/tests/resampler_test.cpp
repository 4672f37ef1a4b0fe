// resampler_test.cpp - the chip's stream at other rates: in step with the
// input, silence exactly silent, the tone kept, blocks of any size alike.
#include "resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio.h"
#include "test_audio.h"

namespace platform {
namespace {

// A keyed sine at the chip's rate: tone, silence, tone, silence (seconds).
std::vector<int16_t> keyed(const std::vector<std::pair<bool, double>>& parts) {
  std::vector<int16_t> s;
  for (auto [on, seconds] : parts) {
    const size_t n = size_t(seconds * OPL_RATE_HZ);
    for (size_t i = 0; i < n; ++i)
      s.push_back(
          on ? int16_t(std::lround(20000.0 * std::sin(2 * M_PI * testing::TONE_HZ * double(i) / OPL_RATE_HZ)))
             : int16_t(0));
  }
  return s;
}

std::vector<int16_t> resample(const std::vector<int16_t>& in, int out_hz, const std::vector<size_t>& blocks) {
  Resampler r(OPL_RATE_HZ, out_hz);
  std::vector<int16_t> out;
  size_t at = 0, b = 0;
  while (at < in.size()) {
    const size_t n = std::min(blocks[b++ % blocks.size()], in.size() - at);
    const std::vector<int16_t>& o = r.convert(in.data() + at, n);
    out.insert(out.end(), o.begin(), o.end());
    at += n;
  }
  const std::vector<int16_t>& tail = r.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(Resampler, KeyedToneAtOtherRates) {
  // Tone 0.3 s from 0, silence to 0.8 s, tone to 1.0 s, silence to 1.05 s.
  const std::vector<int16_t> in = keyed({{true, 0.3}, {false, 0.5}, {true, 0.2}, {false, 0.05}});
  for (int hz : {8000, 11025, 22050, 48000, 96000}) {
    SCOPED_TRACE(hz);
    const std::vector<int16_t> out = resample(in, hz, {49, 50, 1, 4096, 333});
    EXPECT_EQ(out.size(), size_t(std::llround(double(in.size()) * hz / OPL_RATE_HZ)))
        << "in step with the input";
    const auto at = [&](double s) { return size_t(s * hz); };
    // The silence, away from the tones' edges, is exactly silent.
    for (size_t i = at(0.32); i < at(0.79); ++i) ASSERT_EQ(out[i], 0) << "sample " << i;
    // Both tones keep their pitch and their level.
    EXPECT_NEAR(testing::frequency(out.data() + at(0.05), at(0.2), hz), testing::TONE_HZ, 0.5);
    EXPECT_NEAR(testing::frequency(out.data() + at(0.85), at(0.1), hz), testing::TONE_HZ, 0.5);
    EXPECT_NEAR(testing::peak(out.data() + at(0.05), at(0.2)), 20000, 400);
    EXPECT_NEAR(testing::peak(out.data() + at(0.85), at(0.1)), 20000, 400);
  }
}

TEST(Resampler, BlocksOfAnySizeGiveTheSameStream) {
  const std::vector<int16_t> in = keyed({{false, 0.1}, {true, 0.12}, {false, 0.3}, {true, 0.05}});
  const std::vector<int16_t> whole = resample(in, 11025, {in.size()});
  EXPECT_EQ(resample(in, 11025, {1, 7, 49, 50}), whole);
  EXPECT_EQ(resample(in, 11025, {4096}), whole);
}

}  // namespace
}  // namespace platform
