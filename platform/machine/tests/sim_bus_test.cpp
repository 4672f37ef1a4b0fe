// sim_bus_test.cpp - the simulated machine's bus: the probe as the beacon makes
// it, the tone of the beacon's voice, and where a key-on lands in the sound.
#include "sim_bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "test_audio.h"

namespace platform {

// Shown by name in test listings, not as bytes.
void PrintTo(Opl2::Core c, std::ostream* os) {
  *os << (c == Opl2::Core::classic ? "classic" : "nuked");
}

namespace {

using testing::CaptureSink;
using testing::fm_write;
using testing::probe;

// The probe on a bare SimBus and on a RecordingBus in front of one: the
// recording double must not change what the program sees.
enum class BusKind { sim, recorded };
void PrintTo(BusKind k, std::ostream* os) {
  *os << (k == BusKind::sim ? "sim" : "recorded");
}

class Probe : public ::testing::TestWithParam<BusKind> {
 protected:
  Clock clock{Pacing::none};
  CaptureSink sink;
  SimBus sim{clock, &sink, {0x388, 0x240}};
  RecordingBus recorder{clock, &sim};
  PortBus& bus() { return GetParam() == BusKind::sim ? static_cast<PortBus&>(sim) : recorder; }
};

TEST_P(Probe, MappedPortAnswersLikeAChip) {
  const auto [a, b] = probe(bus(), clock, 0x388);
  EXPECT_EQ(a, 0x00);
  EXPECT_EQ(b, 0xC0);
}

TEST_P(Probe, EmptyPortReadsAllOnes) {
  const auto [a, b] = probe(bus(), clock, 0x220);
  EXPECT_EQ(a, 0xE0);
  EXPECT_EQ(b, 0xE0);
}

TEST_P(Probe, ScanOfAllPairsFindsExactlyTheChips) {
  // Twice: a probe leaves the chip ready for the next one.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<port_t> found;
    std::vector<port_t> ports{0x388};
    for (port_t p = 0x200; p <= 0x270; p += 2) ports.push_back(p);
    ASSERT_EQ(ports.size(), 58u);
    for (port_t p : ports) {
      const auto [a, b] = probe(bus(), clock, p);
      if (a == 0x00 && b == 0xC0) found.push_back(p);
    }
    EXPECT_EQ(found, (std::vector<port_t>{0x388, 0x240})) << "pass " << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(SimBus, Probe, ::testing::Values(BusKind::sim, BusKind::recorded),
                         [](const auto& info) { return info.param == BusKind::sim ? "Direct" : "Recorded"; });

TEST(SimBus, PortsWithoutAChipAndTheDataPortReadFF) {
  Clock clock{Pacing::none};
  SimBus bus{clock, nullptr, {0x388}};
  EXPECT_EQ(bus.inportb(0x389), 0xFF);
  EXPECT_EQ(bus.inportb(0x387), 0xFF);
  EXPECT_EQ(bus.inportb(0x38A), 0xFF);
  bus.outportb(0x220, 0x04);  // ignored
  bus.outportb(0x221, 0x21);
  EXPECT_EQ(bus.inportb(0x388), opl::STATUS_IDLE);
}

TEST(SimBus, DataPortWrapsWithinSixteenBits) {
  Clock clock{Pacing::none};
  SimBus bus{clock, nullptr, {0xFFFF}};
  const auto [a, b] = probe(bus, clock, 0xFFFF);  // data port 0x0000
  EXPECT_EQ(a, 0x00);
  EXPECT_EQ(b, 0xC0);
}

TEST(SimBus, ChipsSharingAPortAreRefused) {
  Clock clock{Pacing::none};
  EXPECT_THROW((SimBus{clock, nullptr, {0x388, 0x389}}), std::invalid_argument);
  EXPECT_THROW((SimBus{clock, nullptr, {0x220, 0x220}}), std::invalid_argument);
  EXPECT_NO_THROW((SimBus{clock, nullptr, {0x220, 0x222}}));
}

TEST(SimBus, RendersExactlyTheSamplesOfEmulatedTime) {
  Clock clock{Pacing::none};
  CaptureSink sink;
  SimBus bus{clock, &sink, {0x388}};
  // 10 minutes in 1 ms steps, then a long delay: no drift, no lost sample.
  for (int i = 0; i < 600'000; ++i) clock.delay(1);
  EXPECT_EQ(sink.samples.size(), 600u * OPL_RATE_HZ);
  clock.delay(5000);
  EXPECT_EQ(sink.samples.size(), 605u * OPL_RATE_HZ);
  EXPECT_EQ(bus.samples_rendered(), sink.samples.size());
}

// The beacon's tone, measured from the rendered sound, on both FM cores.
class Tone : public ::testing::TestWithParam<Opl2::Core> {};

TEST_P(Tone, VoicePlays800HzAndFallsSilentAfterKeyOff) {
  Clock clock{Pacing::none};
  CaptureSink sink;
  SimBus bus{clock, &sink, {0x388}, GetParam()};
  for (const auto& rv : testing::TONE_VOICE) fm_write(bus, clock, 0x388, rv.reg, rv.value);
  const size_t on = sink.samples.size();  // key-on was the last write, 1 ms ago
  for (int i = 0; i < 1000; ++i) clock.delay(1);
  const size_t off_at = sink.samples.size();
  fm_write(bus, clock, 0x388, testing::KEY_REG, testing::KEY_OFF);
  for (int i = 0; i < 1000; ++i) clock.delay(1);

  const int16_t* s = sink.samples.data();
  EXPECT_EQ(testing::peak(s, on - 100), 0) << "silent before the key-on";
  // The steady part, once the attack is over.
  const size_t from = on + size_t(OPL_RATE_HZ / 5);
  const double f = testing::frequency(s + from, off_at - from);
  EXPECT_NEAR(f, testing::TONE_HZ, 1.0);
  EXPECT_NEAR(f, 799.6, 1.0);
  EXPECT_GT(testing::peak(s + from, off_at - from), 4000) << "a clearly audible tone";
  // Release rate 11 dies away within some 40 ms; 250 ms later nothing is left.
  const size_t quiet = off_at + size_t(OPL_RATE_HZ / 4);
  EXPECT_LE(testing::peak(s + quiet, sink.samples.size() - quiet), 2);
}

INSTANTIATE_TEST_SUITE_P(SimBus, Tone, ::testing::Values(Opl2::Core::classic, Opl2::Core::nuked),
                         [](const auto& info) {
                           return info.param == Opl2::Core::classic ? "Classic" : "Nuked";
                         });

// The sound of the chip driven directly, with the key-on before sample k.
std::vector<int16_t> reference(size_t k, size_t total, Opl2::Core core) {
  Opl2 chip(core);
  for (const auto& rv : testing::TONE_VOICE) {
    if (rv.reg == testing::KEY_REG) continue;
    chip.write_address(rv.reg);
    chip.write_data(rv.value, 0);
  }
  std::vector<int16_t> out(total);
  chip.generate(out.data(), k);
  chip.write_address(testing::KEY_REG);
  chip.write_data(testing::KEY_ON, 0);
  chip.generate(out.data() + k, total - k);
  return out;
}

TEST_P(Tone, KeyOnLandsOnTheSampleOfItsTime) {
  // 123 ms lands in sample floor(123000 * 49716 / 10^6) = floor(6115.07) = 6115.
  constexpr unsigned T_MS = 123;
  const size_t k = SimBus::sample_at(T_MS * 1000);
  ASSERT_EQ(k, 6115u);

  Clock clock{Pacing::none};
  CaptureSink sink;
  SimBus bus{clock, &sink, {0x388}, GetParam()};
  for (const auto& rv : testing::TONE_VOICE) {
    if (rv.reg == testing::KEY_REG) continue;
    bus.outportb(0x388, rv.reg);
    bus.outportb(0x389, rv.value);
  }
  clock.delay(T_MS);
  bus.outportb(0x388, testing::KEY_REG);
  bus.outportb(0x389, testing::KEY_ON);
  clock.delay(100);
  const std::vector<int16_t>& got = sink.samples;
  ASSERT_EQ(got.size(), SimBus::sample_at((T_MS + 100) * 1000));

  EXPECT_EQ(got, reference(k, got.size(), GetParam()));
  EXPECT_NE(got, reference(k - 1, got.size(), GetParam())) << "one sample early would be heard";
  EXPECT_NE(got, reference(k + 1, got.size(), GetParam())) << "one sample late would be heard";
}

}  // namespace
}  // namespace platform
