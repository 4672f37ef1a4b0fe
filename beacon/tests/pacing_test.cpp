// pacing_test.cpp - the beacon on simulated chips paced to a (virtual) wall
// clock: the probe takes no real time while nothing can be heard, finds what
// it finds without pacing and makes the same accesses at the same emulated
// times; once a tone sounds, or on real hardware, every wait is real.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rig.h"
#include "sim_bus.h"
#include "test_audio.h"
#include "virtual_wall.h"

namespace beacon::testing {
namespace {

using platform::testing::CaptureSink;
using platform::testing::VirtualWall;

// SimRun - a beacon on a simulated chip at 388, its accesses recorded, its
// clock paced to a virtual wall (or not paced at all).
struct SimRun {
  explicit SimRun(platform::Pacing pacing, bool gate = true)
      : clock(pacing, &wall),
        sim(clock, &sink, {platform::OPL_INDEX}),
        bus(clock, &sim),
        con(std::make_unique<platform::ScriptTerminal>("")),
        t(con, bus, clock) {
    if (gate) clock.set_quiet_gate(&sim);
    t.startup();
  }
  VirtualWall wall;
  platform::Clock clock;
  CaptureSink sink;
  platform::SimBus sim;
  platform::RecordingBus bus;
  platform::Console con;
  Trabinex t;
};

TEST(Pacing, TheProbeOnASilentSimulatedChipTakesNoRealTimeAndFindsTheSame) {
  SimRun paced(platform::Pacing::real), unpaced(platform::Pacing::none);
  const int64_t wall_before = paced.wall.now_us();
  paced.t.probe();
  unpaced.t.probe();
  EXPECT_EQ(paced.wall.sleeps, 0);
  EXPECT_EQ(paced.wall.now_us(), wall_before);
  EXPECT_EQ(paced.clock.now_us(), 58u * 6u * 2u * MS);
  EXPECT_EQ(paced.t.adr[0], 0x388);
  EXPECT_EQ(paced.t.adr[1], 0);
  EXPECT_EQ(paced.bus.trace_text(), unpaced.bus.trace_text());
  EXPECT_EQ(paced.sink.samples.size(), unpaced.sink.samples.size()) << "its silence is still all there";

  // Then the voice and a dot: audible, so paced again, step by step.
  paced.t.aadr = 0x388;
  paced.t.init();
  const int before = paced.wall.sleeps;
  paced.t.txmorse('e');
  EXPECT_GE(paced.wall.sleeps - before, 100) << "the dot and its gaps wait on the wall clock";
}

TEST(Pacing, WithoutAQuietGateTheProbeWaitsAreReal) {
  // As on the PC's real ports: nothing says the waits may go unpaced.
  SimRun paced(platform::Pacing::real, /*gate=*/false);
  paced.t.probe();
  EXPECT_EQ(paced.wall.sleeps, 58 * 6 * 2);
  EXPECT_EQ(int64_t(paced.clock.now_us()), 58 * 6 * 2 * int64_t(MS));
}

TEST(Pacing, ASoundStillQueuedKeepsTheWaitsReal) {
  SimRun paced(platform::Pacing::real);
  struct Sounding : CaptureSink {
    bool sounding() override { return true; }
  } sounding;
  platform::SimBus sim(paced.clock, &sounding, {0x220});
  paced.clock.set_quiet_gate(&sim);
  platform::RecordingBus bus(paced.clock, &sim);
  Trabinex t(paced.con, bus, paced.clock);
  t.startup();
  t.probe();
  EXPECT_EQ(paced.wall.sleeps, 58 * 6 * 2);
  EXPECT_EQ(t.adr[0], 0x220);
}

}  // namespace
}  // namespace beacon::testing
