// opl2_test.cpp - the YM3812's status register and timers, on emulated time.
#include "opl2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// One step of a script: at time t, write value to reg, or read the status and
// expect it.
struct Step {
  uint64_t t_us;
  char op;  // 'W' register write, 'R' status read
  uint8_t reg_or_status;
  uint8_t value = 0;
};

struct TimerCase {
  std::string name;
  std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& os, const TimerCase& c) {
  return os << c.name;
}

class TimerScript : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerScript, StatusFollowsTheTimers) {
  Opl2 chip;
  for (const Step& s : GetParam().steps) {
    if (s.op == 'W') {
      chip.write_address(s.reg_or_status);
      chip.write_data(s.value, s.t_us);
    } else {
      EXPECT_EQ(int(chip.read_status(s.t_us)), int(s.reg_or_status)) << "read at " << s.t_us << " us";
    }
  }
}

// Status values: 0x06 idle; 0xC6 timer 1 overflowed; 0xA6 timer 2; 0xE6 both.
INSTANTIATE_TEST_SUITE_P(
    Opl2, TimerScript,
    ::testing::Values(
        TimerCase{"IdleAfterReset", {{0, 'R', 0x06}, {5'000'000, 'R', 0x06}}},
        TimerCase{"Timer1CountsIn80usSteps",  // 16 counts = 1280 us
                  {{1000, 'W', 0x02, 0xF0},
                   {1000, 'W', 0x04, 0x01},
                   {2279, 'R', 0x06},
                   {2280, 'R', 0xC6},
                   {900'000, 'R', 0xC6}}},
        TimerCase{"Timer1PresetFFOverflowsAfter80us",
                  {{0, 'W', 0x02, 0xFF}, {10, 'W', 0x04, 0x21}, {89, 'R', 0x06}, {90, 'R', 0xC6}}},
        TimerCase{"Timer1Preset00CountsAFull256",
                  {{0, 'W', 0x02, 0x00}, {0, 'W', 0x04, 0x01}, {20479, 'R', 0x06}, {20480, 'R', 0xC6}}},
        TimerCase{"Timer2CountsIn320usSteps",
                  {{0, 'W', 0x03, 0xFE}, {100, 'W', 0x04, 0x42}, {739, 'R', 0x06}, {740, 'R', 0xA6}}},
        TimerCase{"BothTimers",
                  {{0, 'W', 0x02, 0xFF},
                   {0, 'W', 0x03, 0xFF},
                   {0, 'W', 0x04, 0x03},
                   {80, 'R', 0xC6},
                   {320, 'R', 0xE6}}},
        TimerCase{"MaskedTimerRaisesNoFlag",
                  {{0, 'W', 0x02, 0xFF}, {0, 'W', 0x04, 0x41}, {1'000'000, 'R', 0x06}}},
        TimerCase{"MaskingClearsARaisedFlag",
                  {{0, 'W', 0x02, 0xFF},
                   {0, 'W', 0x04, 0x01},
                   {100, 'R', 0xC6},
                   {100, 'W', 0x04, 0x41},
                   {200, 'R', 0x06}}},
        TimerCase{"StoppedBeforeOverflowRaisesNoFlag",
                  {{0, 'W', 0x02, 0xFF}, {0, 'W', 0x04, 0x01}, {79, 'W', 0x04, 0x00}, {10'000, 'R', 0x06}}},
        TimerCase{"IrqResetClearsFlagsAndTheTimerRunsOn",  // overflows at 80, 160, 240 ...
                  {{0, 'W', 0x02, 0xFF},
                   {0, 'W', 0x04, 0x01},
                   {100, 'W', 0x04, 0x80},
                   {159, 'R', 0x06},
                   {160, 'R', 0xC6}}},
        TimerCase{"IrqResetIgnoresTheOtherBits",  // 0xE3 would mask and start both if obeyed
                  {{0, 'W', 0x02, 0xFF}, {0, 'W', 0x04, 0x01}, {50, 'W', 0x04, 0xE3}, {80, 'R', 0xC6}}},
        TimerCase{"StartBitWrittenAgainKeepsTheCount",
                  {{0, 'W', 0x02, 0xFE},
                   {0, 'W', 0x04, 0x01},
                   {100, 'W', 0x04, 0x01},
                   {159, 'R', 0x06},
                   {160, 'R', 0xC6}}},
        TimerCase{"ProbeSequence",  // stop+mask, reset, read; preset FF, start T1, read 1 ms later
                  {{0, 'W', 0x04, 0x60},
                   {2000, 'W', 0x04, 0x80},
                   {4000, 'R', 0x06},
                   {4000, 'W', 0x02, 0xFF},
                   {6000, 'W', 0x04, 0x21},
                   {7000, 'R', 0xC6},
                   {7000, 'W', 0x04, 0x60},
                   {9000, 'W', 0x04, 0x80},
                   {11000, 'R', 0x06}}}),
    [](const auto& info) { return info.param.name; });

TEST(Opl2, RemembersRegisterWrites) {
  Opl2 chip;
  chip.write_address(0xB0);
  chip.write_data(0x36, 0);
  chip.write_address(0x04);  // a new index write alone changes nothing
  EXPECT_EQ(chip.reg(0xB0), 0x36);
  EXPECT_EQ(chip.reg(0x04), 0x00);
}

}  // namespace
}  // namespace platform
