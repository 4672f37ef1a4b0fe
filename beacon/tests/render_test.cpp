// render_test.cpp - a render of the beacon text on the simulated chip: the
// samples where the chip skips its silences and computes its tones over their
// own channel are those of full emulation.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "console.h"
#include "script_terminal.h"
#include "sim_bus.h"
#include "trabinex.h"

namespace beacon::testing {
namespace {

// Sink - keeps every sample.
struct Sink : platform::AudioSink {
  std::vector<int16_t> samples;
  void write(const int16_t* s, size_t n) override { samples.insert(samples.end(), s, s + n); }
};

struct Rendered {
  std::vector<int16_t> samples;
  uint64_t skipped = 0;  // silent samples in closed form
  uint64_t by_core = 0;  // samples the FM core rendered itself
};

// The sample beacon text keyed for passes passes at 388, as --render does,
// with 50 ms of release after the last key-off.
Rendered render_sample_text(long passes, bool full) {
  platform::Clock clock{platform::Pacing::none};
  Sink sink;
  platform::SimBus bus{clock, &sink, {0x388}};
  bus.chip(0x388)->set_full_emulation(full);
  platform::Console con(std::make_unique<platform::ScriptTerminal>());
  Trabinex t(con, bus, clock);
  t.config_override = SAMPLE_CFG;
  EXPECT_EQ(t.render(0x388, passes), 0);
  bus.advance_to(clock.now_us() + 50'000);
  const platform::Opl2& chip = *bus.chip(0x388);
  return {std::move(sink.samples), chip.samples_skipped(), chip.samples_by_core()};
}

// The first sample where two renders differ, or their common length.
size_t first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST(Render, SkippedSilencesAndPlainTonesGiveTheSamplesOfFullEmulation) {
  for (long passes : {1L, 3L}) {
    SCOPED_TRACE(passes);
    const Rendered fast = render_sample_text(passes, false);
    const Rendered full = render_sample_text(passes, true);
    ASSERT_EQ(fast.samples.size(), full.samples.size());
    EXPECT_EQ(first_difference(fast.samples, full.samples), full.samples.size()) << "first different sample";
    // About 39 s of sound a pass, and most of Morse is silence.
    EXPECT_GT(full.samples.size(), size_t(passes) * 38 * platform::OPL_RATE_HZ);
    EXPECT_GT(fast.skipped, full.samples.size() / 2);
    EXPECT_LT(fast.by_core, full.samples.size() / 50) << "only the attacks";
    EXPECT_EQ(full.skipped, 0u);
    EXPECT_EQ(full.by_core, full.samples.size());
  }
}

}  // namespace
}  // namespace beacon::testing
