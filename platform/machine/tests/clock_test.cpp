// clock_test.cpp - emulated time: exact sums of delays, listeners told in
// order, and idle that follows the wall clock without running ahead of it;
// real pacing with a lead, a hurry and a wake, on a virtual wall clock.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ports.h"
#include "virtual_wall.h"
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
  struct Case {
    std::vector<unsigned> steps;
    uint64_t want_us;
  };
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

namespace platform {
namespace {

using testing::VirtualWall;

// Gate - a quiet gate that says what the test tells it.
struct Gate : QuietGate {
  bool is_quiet = true;
  bool quiet() override { return is_quiet; }
};

TEST(PacedClock, LeadRunsAheadByAtMostItsLeadSleepsInLongerStepsAndKeepsToTheWallClock) {
  struct Case {
    unsigned lead_ms;
    int sleeps;
  };
  // 60 s of 1 ms steps: behind every step without a lead; with 10 ms, a
  // sleep whenever 11 ms ahead.
  for (const Case& c : {Case{0, 60'000}, Case{10, 60'000 / 11}}) {
    SCOPED_TRACE(c.lead_ms);
    VirtualWall wall;
    const int64_t start = wall.now_us();
    Clock clock(Pacing::real, &wall);
    clock.set_lead(c.lead_ms);
    int64_t most_ahead = 0, least_ahead = 0;
    for (int i = 0; i < 60'000; ++i) {
      clock.delay(1);
      const int64_t ahead = int64_t(clock.now_us()) - (wall.now_us() - start);
      most_ahead = std::max(most_ahead, ahead);
      least_ahead = std::min(least_ahead, ahead);
    }
    EXPECT_EQ(clock.now_us(), 60'000'000u);
    EXPECT_LE(most_ahead, int64_t(c.lead_ms) * 1000);
    EXPECT_GE(least_ahead, 0) << "a delay never returns before the wall clock has reached the step before it";
    EXPECT_EQ(wall.sleeps, c.sleeps);
    EXPECT_EQ(clock.sleeps(), uint64_t(c.sleeps));
  }
}

TEST(PacedClock, AHeldUpProgramCatchesUpWithoutSleepingAndALongStallStartsAfresh) {
  VirtualWall wall;
  const int64_t start = wall.now_us();
  Clock clock(Pacing::real, &wall);
  clock.set_lead(10);
  for (int i = 0; i < 100; ++i) clock.delay(1);
  wall.pass(30'000);  // held up for 30 ms: the next 30-odd steps are due at once
  const int before = wall.sleeps;
  for (int i = 0; i < 30; ++i) clock.delay(1);
  EXPECT_EQ(wall.sleeps, before) << "the lost time is made up";
  for (int i = 0; i < 100; ++i) clock.delay(1);
  EXPECT_LE(int64_t(clock.now_us()) - (wall.now_us() - start), 10'000);
  EXPECT_GE(int64_t(clock.now_us()) - (wall.now_us() - start), 0);

  wall.pass(500'000);  // stopped for half a second: not raced through
  clock.delay(1);
  const int64_t offset = int64_t(clock.now_us()) - (wall.now_us() - start);
  for (int i = 0; i < 100; ++i) clock.delay(1);
  EXPECT_GE(int64_t(clock.now_us()) - (wall.now_us() - start), offset) << "paced from where it stands";
  EXPECT_LE(int64_t(clock.now_us()) - (wall.now_us() - start), offset + 10'000);
}

TEST(PacedClock, HurryPassesOnlyWaitsThatNobodyCanHear) {
  struct Case {
    const char* what;
    bool gate, quiet, hurry;
    int sleeps;
  };
  for (const Case& c :
       {Case{"hurry, quiet", true, true, true, 0}, Case{"hurry, something sounds", true, false, true, 100},
        Case{"hurry without a gate (real hardware)", false, true, true, 100},
        Case{"quiet, no hurry", true, true, false, 100}}) {
    SCOPED_TRACE(c.what);
    VirtualWall wall;
    Gate gate;
    gate.is_quiet = c.quiet;
    Clock clock(Pacing::real, &wall);
    if (c.gate) clock.set_quiet_gate(&gate);
    {
      std::optional<Clock::Hurry> hurry;
      if (c.hurry) hurry.emplace(clock);
      for (int i = 0; i < 100; ++i) clock.delay(1);
    }
    EXPECT_EQ(clock.now_us(), 100'000u) << "emulated time is the same either way";
    EXPECT_EQ(wall.sleeps, c.sleeps);
    // Afterwards every step is paced again, from where the wall clock stands.
    const int64_t wall_before = wall.now_us();
    clock.delay(1);
    EXPECT_EQ(wall.now_us() - wall_before, 1000);
  }
}

TEST(PacedClock, WakeAfterAKeyWaitMeetsTheWallClock) {
  VirtualWall wall;
  const int64_t start = wall.now_us();
  Clock clock(Pacing::real, &wall);
  clock.delay(5);
  wall.pass(40'000);
  clock.idle();  // a key wait's slice
  EXPECT_EQ(int64_t(clock.now_us()), wall.now_us() - start);
  wall.pass(30'000);  // the key came 30 ms later, before the next slice ended
  clock.wake();
  EXPECT_EQ(int64_t(clock.now_us()), wall.now_us() - start);
  wall.pass(3'000);
  clock.wake();  // not after a wait: nothing to meet
  EXPECT_EQ(int64_t(clock.now_us()), wall.now_us() - start - 3'000);
  const int64_t wall_before = wall.now_us();
  clock.delay(1);  // three ms behind: due at once
  EXPECT_EQ(wall.now_us(), wall_before);
}

}  // namespace
}  // namespace platform
