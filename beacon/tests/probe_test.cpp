// probe_test.cpp - the port probe: its accesses in order and what it finds.
#include <gtest/gtest.h>

#include "rig.h"

namespace beacon::testing {
namespace {

// The ports in the order the probe must visit them: 0x388 first, then 57 even ports, (0x270 -
// 0x200) / 2 + 1, which makes 58 in all.
std::vector<platform::port_t> probed_ports() {
  std::vector<platform::port_t> ports{0x388};
  for (platform::port_t p = 0x200; p <= 0x270; p += 2) ports.push_back(p);
  return ports;
}

// Reads the list up to its first zero entry; the bound of 50 stops the loop if no zero is there.
std::vector<int32_t> found(const Trabinex& t) {
  std::vector<int32_t> out;
  for (int n = 0; n < 50 && t.adr[n]; ++n) out.push_back(t.adr[n]);
  return out;
}

TEST(Probe, Visits58PortPairsInOrderWith12WritesAnd2ReadsEach) {
  FakeChips chips({0x388});
  Rig r("", &chips);
  r.t.probe();
  const auto ports = probed_ports();
  ASSERT_EQ(ports.size(), 58u);
  std::vector<platform::PortAccess> want;
  uint64_t t = 0;
  for (platform::port_t idx : ports) {
    platform::port_t data = platform::port_t(idx + 1);
    // One register write is two port writes 1 ms apart, index then data, and t moves on 2 ms; the
    // reads take no time, so they carry the t of the next write.
    auto w = [&](uint8_t reg, uint8_t val) {
      want.push_back({t, 'W', idx, reg});
      want.push_back({t + MS, 'W', data, val});
      t += 2 * MS;
    };
    // FakeChips ORs 0x06 into every status. The first read follows the 0x80 reset, so it gives
    // 0x06; by the second, preset 0xFF and control 0x21 have set 0xC0, giving 0xC6. Ports without
    // a chip read 0xFF both times.
    uint8_t first = 0x06, second = idx == 0x388 ? 0xC6 : 0xFF;
    if (idx != 0x388) first = 0xFF;
    w(0x04, 0x60);
    w(0x04, 0x80);
    want.push_back({t, 'R', idx, first});
    w(0x02, 0xFF);
    w(0x04, 0x21);
    want.push_back({t, 'R', idx, second});
    w(0x04, 0x60);
    w(0x04, 0x80);
  }
  EXPECT_EQ(r.bus.trace(), want);
  EXPECT_EQ(r.clock.now_us(), 696 * MS);  // 58 probes of 12 writes with 1 ms each
  EXPECT_EQ(r.clock.delay_calls(), 696u);
  // The port variables are left at the last pair visited, not at the chip found.
  EXPECT_EQ(r.t.ioadr, 0x270);
  EXPECT_EQ(r.t.datadr, 0x271);
}

TEST(Probe, ListsTheAddressesThatAnswerInProbeOrder) {
  struct Case {
    const char* name;
    std::set<platform::port_t> chips;
    std::vector<int32_t> want;
  } cases[] = {
      {"AdLib port", {0x388}, {0x388}},
      {"last pair", {0x270}, {0x270}},
      {"first of the range", {0x200}, {0x200}},
      {"none", {}, {}},
      {"several", {0x240, 0x388, 0x220}, {0x388, 0x220, 0x240}},
      {"odd port is never probed", {0x221}, {}},
      {"beyond the range", {0x272, 0x1FE}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChips chips(c.chips);
    Rig r("", &chips);
    r.t.probe();
    EXPECT_EQ(found(r.t), c.want);
    EXPECT_EQ(r.t.adr[c.want.size()], 0);
  }
}

// Both reads of a probe return the same byte here, so even 0xC0, with the timer flags set, shows
// no change between reset and timer run.
TEST(Probe, StatusThatIsNotAChipIsNotListed) {
  for (uint8_t v : {uint8_t(0xFF), uint8_t(0x00), uint8_t(0xC0), uint8_t(0x20)}) {
    SCOPED_TRACE(int(v));
    SameBus same(v);
    Rig r("", &same);
    r.t.probe();
    EXPECT_EQ(r.t.adr[0], 0);
  }
}

TEST(Probe, StopsRecordingAt49Addresses) {
  std::set<platform::port_t> all;
  for (platform::port_t p : probed_ports()) all.insert(p);
  FakeChips chips(all);
  Rig r("", &chips);
  r.t.probe();
  auto got = found(r.t);
  ASSERT_EQ(got.size(), size_t(MAX_FOUND));
  EXPECT_EQ(r.t.adr[MAX_FOUND], 0);
  EXPECT_EQ(got.front(), 0x388);
  // 0x388 takes the first entry, so the 49th is the 48th port of the range: 0x200 + 2 * 47 =
  // 0x25E.
  EXPECT_EQ(got.back(), 0x200 + 2 * (MAX_FOUND - 2));
  EXPECT_EQ(r.clock.now_us(), 696 * MS);  // the scan still visits every pair
}

TEST(ProbePorts, AreTheAdLibPortAndTheEvenPortsFrom200To270) {
  EXPECT_TRUE(is_probe_port(0x388));
  EXPECT_TRUE(is_probe_port(0x200));
  EXPECT_TRUE(is_probe_port(0x270));
  EXPECT_TRUE(is_probe_port(0x220));
  EXPECT_FALSE(is_probe_port(0x221));
  EXPECT_FALSE(is_probe_port(0x272));
  EXPECT_FALSE(is_probe_port(0x1FE));
  EXPECT_FALSE(is_probe_port(0xCF8));
  EXPECT_FALSE(is_probe_port(0x389));
}

}  // namespace
}  // namespace beacon::testing
