// machine_test.cpp - the machine factory: what a program gets for its options.
#include "machine.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_audio.h"

namespace platform {
namespace {

// Builds machines from different MachineOptions and checks what each one offers: chips answering
// at the requested ports, a clock with the requested pacing, and an empty notice. The last test
// covers the environment switch for the virtual clock separately, without a machine.
TEST(Machine, SimulatedChipAnswersAtItsPorts) {
  MachineOptions opts;
  opts.pacing = Pacing::none;
  opts.audio = false;
  opts.chips = {0x388, 0x220};
  auto m = make_machine(opts);
  for (port_t p : {0x388, 0x220}) {
    const auto [a, b] = testing::probe(m->bus(), m->clock(), port_t(p));
    EXPECT_EQ(a, 0x00) << std::hex << p;
    EXPECT_EQ(b, 0xC0) << std::hex << p;
  }
  // 0x240 is not in opts.chips, so its readings must differ from the 0x00 and 0xC0 of a chip.
  const auto [a, b] = testing::probe(m->bus(), m->clock(), 0x240);
  EXPECT_EQ(a, 0xE0);
  EXPECT_EQ(b, 0xE0);
  EXPECT_EQ(m->notice(), "");
  m->finish();
  // A second finish() must be harmless.
  m->finish();
}

TEST(Machine, UnpacedClockDoesNotWaitAndIdleIsANoOp) {
  MachineOptions opts;
  opts.pacing = Pacing::none;
  auto m = make_machine(opts);  // audio requested, but an unpaced run has no device
  EXPECT_EQ(m->clock().pacing(), Pacing::none);
  m->clock().delay(60'000);
  m->idle();
  // 60'000 ms is 60'000'000 us; exact equality also shows that idle() added no time.
  EXPECT_EQ(m->clock().now_us(), 60'000'000u);
  EXPECT_EQ(m->notice(), "");
}

TEST(Machine, VirtualClockIsRequestedByTheEnvironment) {
  struct Case { const char* value; bool want; };
  for (const Case& c : {Case{nullptr, false}, Case{"1", true}, Case{"0", false}, Case{"", false}, Case{"yes", false}}) {
    if (c.value) setenv("CW_VIRTUAL_CLOCK", c.value, 1);
    else unsetenv("CW_VIRTUAL_CLOCK");
    EXPECT_EQ(virtual_clock_requested(), c.want) << (c.value ? c.value : "(unset)");
  }
  // The environment is process-wide, so a leftover value could reach later tests.
  unsetenv("CW_VIRTUAL_CLOCK");
}

}  // namespace
}  // namespace platform
