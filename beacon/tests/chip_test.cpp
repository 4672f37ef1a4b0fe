// chip_test.cpp - the wait, the FM register write and the tone voice, as port traces.
#include <gtest/gtest.h>

#include "rig.h"

namespace beacon::testing {
namespace {

// A wait of zero or less still costs one call, and a fraction costs a whole one: 2.5f makes 3
// calls and moves the clock by 3 * MS.
TEST(Ddelay, CallsTheMillisecondWaitAtLeastOnceAndRoundsUp) {
  struct Case {
    float ms;
    uint64_t calls;
  } cases[] = {{1.0f, 1}, {0.5f, 1}, {0.0f, 1}, {-7.0f, 1}, {2.5f, 3}, {116.0f, 116}, {5000.0f, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    Rig r;
    r.t.ddelay(c.ms);
    EXPECT_EQ(r.clock.delay_calls(), c.calls);
    EXPECT_EQ(r.clock.now_us(), c.calls * MS);
  }
}

TEST(Outfm, WritesIndexThenDataEachFollowedByOneMillisecond) {
  Rig r;
  r.t.ioadr = 0x388;
  r.t.datadr = 0x389;
  r.t.outfm(0xB0, 0x36);
  // The wait after the data write has no later write to show it, so only the clock check below
  // covers it.
  EXPECT_EQ(r.bus.trace_text(), "W 0388 B0 @0\nW 0389 36 @1000\n");
  EXPECT_EQ(r.clock.now_us(), 2 * MS);
}

// The voice table in the order the chip gets it, key-on last.
const std::pair<uint8_t, uint8_t> VOICE[] = {
    {0x20, 0x01}, {0x40, 0xFF}, {0x60, 0xB0}, {0x80, 0x7B}, {0xA0, 0x0F},
    {0x23, 0x01}, {0x43, 0x00}, {0x63, 0xB0}, {0x83, 0x7B}, {0xB0, 0x36},
};

// Expected trace of one init() starting at t0: pair n has its index write at t0 + 2n ms and its
// data write 1 ms later, so from 0 the key-on value lands at 19 ms.
std::vector<platform::PortAccess> voice_trace(platform::port_t index, platform::port_t data, uint64_t t0) {
  std::vector<platform::PortAccess> want;
  uint64_t t = t0;
  for (auto [reg, val] : VOICE) {
    want.push_back({t, 'W', index, reg});
    want.push_back({t + MS, 'W', data, val});
    t += 2 * MS;
  }
  return want;
}

TEST(Init, WritesTheVoiceTableInOrderAtTheChosenAddress) {
  struct Case {
    int32_t aadr;
    platform::port_t index, data;
    int32_t datadr;
  } cases[] = {
      {0x388, 0x388, 0x389, 0x389},
      {0x220, 0x220, 0x221, 0x221},
      {0xFFFF, 0xFFFF, 0x0000, 0x10000},  // the data port is the low 16 bits of 0x10000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aadr);
    Rig r;
    r.t.aadr = c.aadr;
    r.t.init();
    EXPECT_EQ(r.bus.trace(), voice_trace(c.index, c.data, 0));
    EXPECT_EQ(r.t.ioadr, c.aadr);
    // datadr keeps the full sum, 0x10000 for 0xFFFF; only the port on the bus wraps to 0.
    EXPECT_EQ(r.t.datadr, c.datadr);
    EXPECT_EQ(r.t.reg[KEY_REG], 0xB0);
    // Entries 0 to 9 match the ten registers of VOICE, so the end mark sits at 10.
    EXPECT_EQ(r.t.reg[10], REG_END);
    EXPECT_EQ(r.clock.now_us(), 20 * MS);
  }
}

TEST(Init, TwiceWritesTheSameTableTwice) {
  Rig r;
  r.t.aadr = 0x388;
  r.t.init();
  r.t.init();
  auto want = voice_trace(0x388, 0x389, 0);
  // The clock runs on between the calls, so the second table starts at 20 ms.
  auto again = voice_trace(0x388, 0x389, 20 * MS);
  want.insert(want.end(), again.begin(), again.end());
  EXPECT_EQ(r.bus.trace(), want);
}

TEST(StartUp, SetsTheToneBytesAndNoAddress) {
  Rig r;
  EXPECT_EQ(r.t.aadr, NO_ADDR);
  EXPECT_EQ(r.t.byte1, 0x0F);
  EXPECT_EQ(r.t.byte2, 0x36);
  EXPECT_EQ(r.t.tbyte1, 0xB0);
  EXPECT_EQ(r.t.tbyte2, 0x7B);
  // on and off differ only in bit 0x20, the chip's key-on bit; the pitch bits stay the same.
  EXPECT_EQ(r.t.on, 0x36);
  EXPECT_EQ(r.t.off, 0x16);
}

}  // namespace
}  // namespace beacon::testing
