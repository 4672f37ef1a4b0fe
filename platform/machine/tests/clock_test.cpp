// clock_test.cpp - emulated time: exact sums of delays, listeners told in
// order, and idle that follows the wall clock without running ahead of it.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "ports.h"
#include "wall_clock.h"

namespace platform {
namespace {

// Listener - notes every time it is told, under its name.
struct Listener : TimeListener {
  std::string name;
  std::vector<std::string>* log;
  Listener(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  void advance_to(uint64_t now_us) override { log->push_back(name + "@" + std::to_string(now_us)); }
};

TEST(Clock, DelaysAddUpExactly) {
  struct Case { std::vector<unsigned> steps; uint64_t want_us; };
  for (const Case& c : {Case{{}, 0}, Case{{1}, 1000}, Case{{0}, 0}, Case{{1, 1, 1}, 3000},
                        Case{{65535, 1}, 65'536'000}, Case{{5000, 116, 348}, 5'464'000}}) {
    Clock clock{Pacing::none};
    for (unsigned ms : c.steps) clock.delay(ms);
    EXPECT_EQ(clock.now_us(), c.want_us);
    EXPECT_EQ(clock.delay_calls(), c.steps.size());
  }
}

TEST(Clock, ListenersAreToldEveryStepInOrderOfAdding) {
  std::vector<std::string> log;
  Listener a("a", &log), b("b", &log);
  Clock clock{Pacing::none};
  clock.add_listener(&a);
  clock.add_listener(&b);
  clock.delay(1);
  clock.delay(2);
  clock.remove_listener(&a);
  clock.delay(1);
  EXPECT_EQ(log, (std::vector<std::string>{"a@1000", "b@1000", "a@3000", "b@3000", "b@4000"}));
}

TEST(Clock, IdleOnAnUnpacedClockLeavesTimeAlone) {
  std::vector<std::string> log;
  Listener a("a", &log);
  Clock clock{Pacing::none};
  clock.add_listener(&a);
  clock.delay(7);
  clock.idle();
  EXPECT_EQ(clock.now_us(), 7000u);
  EXPECT_EQ(log, (std::vector<std::string>{"a@7000"}));
}

TEST(Clock, IdleOnAPacedClockFollowsTheWallClockButNeverPassesIt) {
  std::vector<std::string> log;
  Listener a("a", &log);
  const int64_t before = monotonic_us();
  Clock clock{Pacing::real};
  clock.add_listener(&a);
  const timespec pause{0, 30'000'000};  // 30 ms of waiting for a key
  nanosleep(&pause, nullptr);
  clock.idle();
  const int64_t elapsed = monotonic_us() - before;
  EXPECT_GE(clock.now_us(), 30'000u);
  EXPECT_LE(int64_t(clock.now_us()), elapsed);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "a@" + std::to_string(clock.now_us()));
  EXPECT_EQ(clock.delay_calls(), 0u) << "idle is not a delay";
}

TEST(Clock, PacedDelayReturnsNoEarlierThanItsDeadline) {
  Clock clock{Pacing::real};
  const int64_t before = monotonic_us();
  for (int i = 0; i < 20; ++i) clock.delay(1);
  EXPECT_EQ(clock.now_us(), 20'000u);
  EXPECT_GE(monotonic_us() - before, 20'000) << "20 steps of 1 ms take at least 20 ms";
}

}  // namespace
}  // namespace platform
