// audio_queue_test.cpp - the playback queue against a simulated sound card
// whose crystal runs off the system clock: an hour of keying on virtual time.
#include "audio_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim_bus.h"

namespace platform {
namespace {

constexpr size_t BLOCK = DEVICE_BLOCK;  // samples the card takes per period

// A sound card that takes BLOCK samples whenever its own clock has played
// them; it only counts, it keeps no samples.
class SimCard : public QueueDevice {
 public:
  explicit SimCard(double ppm) : m_speed(1.0 + ppm * 1e-6) {}
  size_t queued() override { return m_queued; }
  void queue(const int16_t*, size_t n) override { m_queued += n; }

  // The card's clock at system time t_us; it takes what it has played since.
  void run_to(uint64_t t_us, bool stalled = false) {
    const uint64_t due = uint64_t(double(t_us) * m_speed * OPL_RATE_HZ / 1e6);
    while (m_taken + BLOCK <= due) {
      m_taken += BLOCK;
      if (stalled) continue;
      if (m_queued >= BLOCK) {
        m_queued -= BLOCK;
      } else {
        if (m_started) starved += BLOCK - m_queued;
        m_queued = 0;
      }
    }
    m_started = m_started || m_queued > 0;
    // What a sample queued now waits before it is heard, at worst.
    max_delay = std::max(max_delay, m_queued + BLOCK);
  }
  void forget_history() {
    starved = 0;
    max_delay = 0;
  }

  size_t starved = 0;    // samples the card wanted and did not find
  size_t max_delay = 0;  // deepest the queue (and the card's block) has been

 private:
  double m_speed;
  uint64_t m_taken = 0;
  size_t m_queued = 0;
  bool m_started = false;
};

// The program's sound: a keyed 800 Hz tone, or one that never stops.
class Keyer {
 public:
  explicit Keyer(bool keyed) : m_keyed(keyed) {
    for (size_t i = 0; i < TABLE; ++i)
      m_sine[i] = int16_t(8000 * std::sin(6.283185307179586 * double(i) / TABLE));
  }
  void produce(uint64_t from_us, uint64_t to_us, std::vector<int16_t>& out) {
    const uint64_t a = SimBus::sample_at(from_us), b = SimBus::sample_at(to_us);
    out.resize(size_t(b - a));
    for (uint64_t k = a; k < b; ++k) {
      // dot 118 ms, gap 292 ms: the element rhythm of the beacon
      const bool on = !m_keyed || (k * 1000 / OPL_RATE_HZ) % 410 < 118;
      m_phase += STEP;
      out[size_t(k - a)] = on ? m_sine[(m_phase >> 20) % TABLE] : 0;
    }
  }

 private:
  static constexpr size_t TABLE = 4096;
  static constexpr uint64_t STEP =
      uint64_t(799.6 / OPL_RATE_HZ * TABLE * (1 << 20));  // phase, 20 fraction bits
  bool m_keyed;
  uint64_t m_phase = 0;
  int16_t m_sine[TABLE];
};

struct DriftCase {
  std::string name;
  double ppm;
  bool keyed;
};
// Shown by its name when a case fails.
void PrintTo(const DriftCase& c, std::ostream* os) {
  *os << c.name;
}

class Drift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(Drift, AnHourNeitherStarvesNorPassesTheLatencyBound) {
  SimCard card(GetParam().ppm);
  GovernedQueue sink(card);
  Keyer keyer(GetParam().keyed);
  std::vector<int16_t> buf;
  constexpr uint64_t HOUR_MS = 3'600'000;
  for (uint64_t ms = 0; ms < HOUR_MS; ++ms) {  // the program writes once per delay(1)
    keyer.produce(ms * 1000, (ms + 1) * 1000, buf);
    sink.write(buf.data(), buf.size());
    card.run_to((ms + 1) * 1000);
    if (ms == 1000) card.forget_history();  // after the settling second
  }
  EXPECT_EQ(card.starved, 0u);
  EXPECT_EQ(sink.governor().refills(), 0) << "a refill is a gap of silence";
  EXPECT_LE(card.max_delay, samples_for_ms(100));
  const double drift_samples = std::abs(GetParam().ppm) * 1e-6 * 3600 * OPL_RATE_HZ;
  const double fixed = double(GetParam().ppm > 0 ? sink.governor().repeated() : sink.governor().dropped());
  EXPECT_NEAR(fixed, drift_samples, 0.02 * drift_samples + QueueGovernor::TARGET);
  if (GetParam().keyed) {
    EXPECT_EQ(sink.governor().tone_fixes(), 0) << "keyed Morse is mended in its gaps";
  }
}

INSTANTIATE_TEST_SUITE_P(AudioQueue, Drift,
                         ::testing::Values(DriftCase{"CardFast500ppmKeyed", 500, true},
                                           DriftCase{"CardSlow500ppmKeyed", -500, true},
                                           DriftCase{"CardFast500ppmSteadyTone", 500, false},
                                           DriftCase{"CardSlow500ppmSteadyTone", -500, false},
                                           DriftCase{"CardFast30ppmKeyed", 30, true}),
                         [](const auto& info) { return info.param.name; });

TEST(AudioQueue, StartsWithThePrefill) {
  SimCard card(0);
  GovernedQueue sink(card);
  const int16_t s[50] = {};
  sink.write(s, 50);
  EXPECT_EQ(card.queued(), QueueGovernor::TARGET + 50);
}

TEST(AudioQueue, ProgramThatStopsProducingIsRefilledWithSilence) {
  SimCard card(0);
  GovernedQueue sink(card);
  Keyer keyer(true);
  std::vector<int16_t> buf;
  uint64_t ms = 0;
  auto run = [&](uint64_t until) {
    for (; ms < until; ++ms) {
      keyer.produce(ms * 1000, (ms + 1) * 1000, buf);
      sink.write(buf.data(), buf.size());
      card.run_to((ms + 1) * 1000);
    }
  };
  run(2000);
  card.run_to(5'000'000);  // three seconds without a write: the card runs dry
  EXPECT_EQ(card.queued(), 0u);
  card.forget_history();
  // The program goes on from where its time stood, as a clock that lagged does.
  const uint64_t resumed = ms;
  for (; ms < resumed + 10'000; ++ms) {
    keyer.produce(ms * 1000, (ms + 1) * 1000, buf);
    sink.write(buf.data(), buf.size());
    card.run_to((ms + 1 - resumed) * 1000 + 5'000'000);
  }
  EXPECT_EQ(card.starved, 0u);
  EXPECT_LE(card.max_delay, samples_for_ms(100));
}

TEST(AudioQueue, ProgramHeldUpInsideAToneCatchesUpWithoutAGap) {
  // A busy machine keeps the program from its core while the card plays on;
  // the queue sinks below LOW but not to nothing. Then the program runs again
  // and its clock, keeping absolute deadlines, writes the lost time at once.
  // No silence may go in between: the tone must go on without a gap.
  for (uint64_t start_us = 2'000'000; start_us < 2'021'000; start_us += 500) {
    SCOPED_TRACE(start_us);
    SimCard card(0);
    GovernedQueue sink(card);
    Keyer keyer(false);
    std::vector<int16_t> buf;
    uint64_t ms = 0;
    for (; ms * 1000 < start_us; ++ms) {
      keyer.produce(ms * 1000, (ms + 1) * 1000, buf);
      sink.write(buf.data(), buf.size());
      card.run_to((ms + 1) * 1000);
    }
    card.forget_history();
    uint64_t wall_us = ms * 1000;
    while (card.queued() >= QueueGovernor::LOW && card.queued() > 0) card.run_to(wall_us += 100);
    if (card.queued() == 0 || card.starved > 0) continue;  // ran dry: not the case looked at here
    ASSERT_LT(card.queued(), QueueGovernor::LOW);
    for (; ms * 1000 < wall_us + 2'000'000; ++ms) {
      keyer.produce(ms * 1000, (ms + 1) * 1000, buf);
      sink.write(buf.data(), buf.size());
      if ((ms + 1) * 1000 > wall_us) card.run_to((ms + 1) * 1000);
    }
    EXPECT_EQ(sink.governor().refills(), 0) << "silence was padded into the tone";
    EXPECT_EQ(card.starved, 0u);
    return;
  }
  FAIL() << "no start time left the queue low but not empty";
}

TEST(AudioQueue, SoundsUntilTheCardHasTakenTheLastSampleThatIsNotSilence) {
  SimCard card(0);
  GovernedQueue sink(card);
  EXPECT_FALSE(sink.sounding()) << "nothing written yet";
  std::vector<int16_t> tone(500, 4000), silence(500, 0);
  sink.write(silence.data(), silence.size());
  EXPECT_FALSE(sink.sounding()) << "the prefill and silence are no sound";
  sink.write(tone.data(), tone.size());
  sink.write(silence.data(), silence.size());
  EXPECT_TRUE(sink.sounding());
  // The card plays the queue; the tone's last sample sits 500 samples before its end.
  uint64_t t_us = 0;
  while (card.queued() > 500 + BLOCK) {
    EXPECT_TRUE(sink.sounding());
    card.run_to(t_us += 1000);
  }
  while (card.queued() > 0) card.run_to(t_us += 1000);
  EXPECT_FALSE(sink.sounding());
}

TEST(AudioQueue, CardThatStopsTakingSamplesDoesNotPileThemUp) {
  SimCard card(0);
  GovernedQueue sink(card);
  Keyer keyer(false);
  std::vector<int16_t> buf;
  for (uint64_t ms = 0; ms < 5000; ++ms) {
    keyer.produce(ms * 1000, (ms + 1) * 1000, buf);
    sink.write(buf.data(), buf.size());
    card.run_to((ms + 1) * 1000, /*stalled=*/ms > 1000);
  }
  EXPECT_LE(card.queued(), QueueGovernor::CEILING + 50);
}

}  // namespace
}  // namespace platform
