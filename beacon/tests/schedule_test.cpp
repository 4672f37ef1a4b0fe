// schedule_test.cpp - transmissions on a timetable, a whole day of them on
// the virtual clock: start times to the millisecond, with and without slots
// on the UTC clock and across steps of that clock; passes, carrier, overrun.
#include "schedule.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"
#include "service.h"

namespace beacon::testing {
namespace {

constexpr int64_t SEC = 1'000'000;  // microseconds
constexpr int64_t MIN = 60 * SEC;
constexpr int64_t DAY = 24 * 60 * MIN;
// 2026-12-22T00:00:00Z
constexpr int64_t MIDNIGHT = 1'797'897'600LL * SEC;

// Starts - what an observer sees of each transmission.
struct Starts : KeyingObserver {
  void transmission_start(const Transmission& tx) override { starts.push_back(tx); }
  void transmission_end(const Transmission& tx) override { ends.push_back(tx); }
  std::vector<Transmission> starts, ends;
};

// A beacon keyed on a schedule, on the virtual clock and a silent bus.
struct Scheduled : Rig {
  Scheduled(ScheduleOptions o, int64_t utc_at_zero, const char* text = "vvv de test ")
      : time(clock, utc_at_zero),
        sched(t.keyer, t.text, o, time, [this](const std::string& s) { said.push_back(s); }) {
    std::memcpy(t.text, text, std::strlen(text) + 1);
    t.aadr = 0x388;
    t.loop = Loop::schedule;
    t.schedule_step = [this] { sched.step(); };
    t.init();
    t.observers.push_back(&seen);
    bus.clear();
    // Emulated time starts here: the voice set-up's writes are behind us.
    time.step_utc(-int64_t(clock.now_us()));
    t0 = clock.now_us();
  }
  //  at - a start's emulated time since the set-up
  int64_t at(size_t k) const { return int64_t(seen.starts.at(k).start_us - t0); }
  //  run_until - the transmissions that start before emulated time us
  void run_until(int64_t us) {
    while (seen.starts.empty() || at(seen.starts.size() - 1) < us) sched.step();
    seen.starts.pop_back();
    seen.ends.pop_back();
  }
  //  key_ons - times of the key-on data writes, in us
  std::vector<uint64_t> key_ons() const {
    std::vector<uint64_t> v;
    for (const auto& a : bus.trace())
      if (a.dir == 'W' && a.port == 0x389 && a.value == t.on) v.push_back(a.t_us - t0);
    return v;
  }
  platform::EmulatedTime time;
  Schedule sched;
  Starts seen;
  std::vector<std::string> said;
  uint64_t t0 = 0;
};

ScheduleOptions every(int64_t ms, bool align = false, long passes = 1, int64_t carrier_ms = 0) {
  return ScheduleOptions{
      .every_ms = ms, .align = align, .passes = passes, .carrier_ms = carrier_ms, .given = true};
}

TEST(Schedule, ADayEveryTenMinutesStartsToTheMillisecond) {
  Scheduled s(every(600'000), MIDNIGHT + 3 * MIN + 17'250'000);  // started at 00:03:17.250
  s.run_until(DAY);
  ASSERT_EQ(s.seen.starts.size(), 144u);
  int64_t worst = 0;
  for (size_t k = 0; k < s.seen.starts.size(); ++k) {
    const int64_t want = int64_t(k) * 10 * MIN;
    worst = std::max<int64_t>(worst, std::llabs(s.at(k) - want));
    EXPECT_EQ(s.seen.starts[k].start_utc_us, MIDNIGHT + 3 * MIN + 17'250'000 + want);
  }
  EXPECT_EQ(worst, 0) << "start-time error over the day, us";
  // The voice was set up keyed off: the first key-on is the first element's.
  ASSERT_FALSE(s.key_ons().empty());
  EXPECT_EQ(s.key_ons().front(), 1000u);  // index write at the start, data write 1 ms later
  for (const Transmission& tx : s.seen.ends) {
    EXPECT_TRUE(tx.complete);
    EXPECT_EQ(tx.passes, 1);
    EXPECT_EQ(tx.length_us, s.seen.ends.front().length_us);
  }
  EXPECT_TRUE(s.said.empty());
}

TEST(Schedule, AlignedStartsFallOnTheSlotsOfTheUtcDay) {
  Scheduled s(every(600'000, true), MIDNIGHT - 3 * MIN - 17'250'000);  // started at 23:56:42.750
  s.run_until(DAY);
  ASSERT_EQ(s.seen.starts.size(), 144u);
  for (size_t k = 0; k < s.seen.starts.size(); ++k) {
    EXPECT_EQ(s.seen.starts[k].start_utc_us, MIDNIGHT + int64_t(k) * 10 * MIN) << k;
    EXPECT_EQ(s.at(k), 3 * MIN + 17'250'000 + int64_t(k) * 10 * MIN) << k;
  }
}

TEST(Schedule, AStepOfTheRealTimeClockMovesOneStartOnly) {
  // Slots of 10 minutes; the real-time clock jumps 37 s ahead at 01:03, and
  // 2 h 5 min back at 05:03. Each time the next start moves to the slot the
  // clock now shows; the ones after it keep 10 minutes again.
  Scheduled s(every(600'000, true), MIDNIGHT);
  struct Stepper : KeyingObserver {
    Scheduled* s;
    bool fwd = false, back = false;
    void keying_alive() override {
      const int64_t now = int64_t(s->clock.now_us() - s->t0);
      if (!fwd && now >= 63 * MIN) fwd = true, s->time.step_utc(37 * SEC);
      if (!back && now >= 303 * MIN) back = true, s->time.step_utc(-(125 * MIN));
    }
  } stepper;
  stepper.s = &s;
  s.t.observers.push_back(&stepper);
  s.run_until(DAY);

  std::vector<int64_t> want;                                           // on the monotonic (emulated) clock
  for (int64_t t = 0; t < 70 * MIN; t += 10 * MIN) want.push_back(t);  // 0 .. 60 min
  for (int64_t t = 70 * MIN - 37 * SEC; t < 303 * MIN; t += 10 * MIN) want.push_back(t);
  // At 05:03 monotonic the clock showed 05:03:37 and now shows 02:58:37:
  // the next slot, 03:00, is 83 s away.
  for (int64_t t = 303 * MIN + 83 * SEC; t < DAY; t += 10 * MIN) want.push_back(t);
  ASSERT_EQ(s.seen.starts.size(), want.size());
  int moved = 0;
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(s.at(k), want[k]) << k;
    EXPECT_EQ(s.seen.starts[k].start_utc_us % (10 * MIN), 0) << k;  // always on a slot
    if (k > 0 && s.at(k) - s.at(k - 1) != 10 * MIN) ++moved;
  }
  EXPECT_EQ(moved, 2);
}

TEST(Schedule, APeriodThatDoesNotDivideTheDayStartsAfreshAtMidnight) {
  Scheduled s(every(7 * 60'000, true), MIDNIGHT - 10 * MIN, "e ");  // 23:50
  s.run_until(20 * MIN);
  std::vector<int64_t> utc;
  for (const auto& tx : s.seen.starts) utc.push_back(tx.start_utc_us - MIDNIGHT);
  // 23:55 is the last slot of the day (7 * 205 minutes); then 00:00, 00:07.
  EXPECT_EQ(utc, (std::vector<int64_t>{-5 * MIN, 0, 7 * MIN}));
}

TEST(Schedule, PassesAndCarrierMakeTheTransmission) {
  // "e ": a 118 ms tone and 1278 ms to the next one; the carrier sounds from
  // its key-on write to its key-off write for exactly its length.
  Scheduled s(every(10'000, false, 3, 2500), MIDNIGHT, "e ");
  s.sched.step();
  std::vector<platform::PortAccess> data;
  for (const auto& a : s.bus.trace())
    if (a.port == 0x389) data.push_back(a);
  ASSERT_EQ(data.size(), 8u);  // three dots and the carrier, each on and off
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(data[2 * n].t_us - s.t0, uint64_t(1 + n * 1396) * MS);
    EXPECT_EQ(data[2 * n + 1].t_us - data[2 * n].t_us, 118 * MS);
  }
  EXPECT_EQ(data[6].t_us - s.t0, uint64_t(3 * 1396 + 1) * MS);  // after the text's own last gaps
  EXPECT_EQ(data[7].t_us - data[6].t_us, 2500 * MS);
  ASSERT_EQ(s.seen.ends.size(), 1u);
  EXPECT_EQ(s.seen.ends[0].passes, 3);
  EXPECT_EQ(s.seen.ends[0].length_us, uint64_t(3 * 1396 + 2500 + 2) * MS);
  EXPECT_EQ(TransmissionLog::line(s.seen.ends[0]),
            "transmission 2026-12-22T00:00:00.000Z: 3 passes, 6690 ms");
  // Then silence until the next start, 10 s after the first.
  s.sched.step();
  EXPECT_EQ(s.at(1), 10 * 1000 * int64_t(MS));
  EXPECT_EQ(s.key_ons()[4], 10'001 * MS);
}

TEST(Schedule, ATransmissionLongerThanItsPeriodIsFollowedAtOnceAndSaysSoOnce) {
  // "vvv de test " takes 12.9 s; every 5 s: each one starts right after the last.
  Scheduled s(every(5'000), MIDNIGHT);
  for (int n = 0; n < 4; ++n) s.sched.step();
  ASSERT_EQ(s.seen.ends.size(), 4u);
  for (int n = 1; n < 4; ++n)
    EXPECT_EQ(s.seen.starts[n].start_us, s.seen.ends[n - 1].start_us + s.seen.ends[n - 1].length_us);
  ASSERT_EQ(s.said.size(), 1u);
  EXPECT_NE(s.said[0].find("longer than --every 5s"), std::string::npos) << s.said[0];
}

TEST(Schedule, OneLongTransmissionLeavesTheGridAsItWas) {
  // Every 10 s, "e " takes 1.4 s; something holds the second transmission
  // 15 s longer (as a slow transmitter might): the third starts right after
  // it, the fourth on the 10 s grid again.
  Scheduled s(every(10'000), MIDNIGHT, "e ");
  struct Holder : KeyingObserver {
    platform::Clock* clock;
    int n = 0;
    void transmission_start(const Transmission&) override {
      if (++n == 2) clock->delay(15'000);
    }
  } holder;
  holder.clock = &s.clock;
  s.t.observers.insert(s.t.observers.begin(), &holder);
  for (int n = 0; n < 5; ++n) s.sched.step();
  ASSERT_EQ(s.seen.starts.size(), 5u);
  EXPECT_EQ(s.at(1), 10'000 * int64_t(MS));
  EXPECT_EQ(s.seen.starts[2].start_us, s.seen.ends[1].start_us + s.seen.ends[1].length_us);
  EXPECT_EQ(s.at(3), 30'000 * int64_t(MS));
  EXPECT_EQ(s.at(4), 40'000 * int64_t(MS));
  EXPECT_EQ(s.said.size(), 1u);
}

TEST(Schedule, AKeyWaitingBreaksTheTransmissionOffKeyedOff) {
  Scheduled s(every(10'000, false, 5), MIDNIGHT, "eeeee ");
  struct Typist : KeyingObserver {
    Trabinex* t;
    int n = 0;
    void keying_alive() override {
      if (++n == 4) t->typed = "x";
    }
  } typist;
  typist.t = &s.t;
  s.t.observers.insert(s.t.observers.begin(), &typist);
  EXPECT_FALSE(s.sched.transmit());
  ASSERT_EQ(s.seen.ends.size(), 1u);
  EXPECT_FALSE(s.seen.ends[0].complete);
  EXPECT_EQ(s.seen.ends[0].passes, 0);
  EXPECT_EQ(s.bus.trace().back().value, s.t.off);
  EXPECT_NE(TransmissionLog::line(s.seen.ends[0]).find(", broken off"), std::string::npos);
}

TEST(Schedule, ALongWaitLetsTheSoundDeviceGoAndTakesItBackBeforeTheStart) {
  Scheduled s(every(60'000), MIDNIGHT, "e ");  // 1.4 s of keying, then 58.6 s of silence
  std::vector<std::pair<bool, int64_t>> told;
  s.sched.standby = [&](bool on) { told.emplace_back(on, int64_t(s.clock.now_us() - s.t0)); };
  for (int n = 0; n < 3; ++n) s.sched.step();
  ASSERT_EQ(told.size(), 4u);  // two waits, each let go of and taken back
  for (int k = 0; k < 2; ++k) {
    const int64_t end = int64_t(s.seen.ends[size_t(k)].start_us + s.seen.ends[size_t(k)].length_us - s.t0);
    EXPECT_TRUE(told[size_t(2 * k)].first);
    EXPECT_GE(told[size_t(2 * k)].second, end + 200 * int64_t(MS));  // the release has played
    EXPECT_LE(told[size_t(2 * k)].second, end + 220 * int64_t(MS));
    EXPECT_FALSE(told[size_t(2 * k + 1)].first);
    EXPECT_EQ(told[size_t(2 * k + 1)].second, (k + 1) * 60 * SEC - 500 * int64_t(MS));
    EXPECT_EQ(s.at(size_t(k + 1)), (k + 1) * 60 * SEC);  // the start is as exact as without
  }
  // A short wait keeps the device.
  Scheduled q(every(4'000), MIDNIGHT, "e ");
  int calls = 0;
  q.sched.standby = [&](bool) { ++calls; };
  for (int n = 0; n < 3; ++n) q.sched.step();
  EXPECT_EQ(calls, 0);
}

TEST(Schedule, NextSlot) {
  struct Case {
    int64_t utc, every_ms, want;
  } cases[] = {
      {MIDNIGHT, 600'000, MIDNIGHT},
      {MIDNIGHT + 1, 600'000, MIDNIGHT + 10 * MIN},
      {MIDNIGHT + 10 * MIN - 1, 600'000, MIDNIGHT + 10 * MIN},
      {MIDNIGHT + DAY - 1, 600'000, MIDNIGHT + DAY},
      {MIDNIGHT + DAY - 1, 7 * 60'000, MIDNIGHT + DAY},  // 23:55 + 7 min is past midnight
      {MIDNIGHT + 23 * 60 * MIN + 54 * MIN, 7 * 60'000, MIDNIGHT + 23 * 60 * MIN + 55 * MIN},
      {MIDNIGHT + 1, 86'400'000, MIDNIGHT + DAY},
      {-1, 60'000, 0},  // before 1970 too
  };
  for (const Case& c : cases) EXPECT_EQ(Schedule::next_slot_utc(c.utc, c.every_ms), c.want) << c.utc;
}

TEST(Schedule, Durations) {
  struct Case {
    const char* text;
    bool ok;
    int64_t ms;
  } cases[] = {
      {"10m", true, 600'000}, {"90s", true, 90'000},   {"1h30m", true, 5'400'000}, {"2.5s", true, 2'500},
      {"600", true, 600'000}, {"1h", true, 3'600'000}, {"1m30s", true, 90'000},    {"0", true, 0},
      {"", false, 0},         {"m", false, 0},         {"10x", false, 0},          {"1h30", false, 0},
      {"-5s", false, 0},      {"1e3s", false, 0},      {"1..5s", false, 0},
  };
  for (const Case& c : cases) {
    int64_t ms = -1;
    EXPECT_EQ(parse_duration(c.text, &ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
  EXPECT_EQ(describe_duration(600'000), "10m");
  EXPECT_EQ(describe_duration(5'400'000), "1h30m");
  EXPECT_EQ(describe_duration(2'500), "2.5s");
  EXPECT_EQ(describe_duration(90'000), "1m30s");
}

TEST(ServiceWatch, ReadyOnceThenTheWatchdogTwicePerInterval) {
  platform::Clock clock(platform::Pacing::none);
  platform::EmulatedTime time(clock, MIDNIGHT);
  platform::RecordingSupervisor sup(10 * SEC);
  ServiceWatch watch(sup, time);
  for (int ms = 0; ms <= 20'000; ms += 100) {
    watch.keying_alive();
    clock.delay(100);
  }
  watch.stopping();
  std::vector<std::string> want = {"READY=1"};
  for (int n = 0; n < 4; ++n) want.push_back("WATCHDOG=1");  // at 5, 10, 15, 20 s
  want.push_back("STOPPING=1");
  EXPECT_EQ(sup.states, want);
}

TEST(ServiceWatch, NoWatchdogAskedNoneSent) {
  platform::Clock clock(platform::Pacing::none);
  platform::EmulatedTime time(clock, 0);
  platform::RecordingSupervisor sup(0);
  ServiceWatch watch(sup, time);
  for (int n = 0; n < 100; ++n) watch.keying_alive(), clock.delay(1000);
  EXPECT_EQ(sup.states, std::vector<std::string>{"READY=1"});
}

TEST(Transmissions, WithoutAScheduleTheKeyingAtOneAddressIsOne) {
  // ESC after the address: one transmission, from before init's first
  // write to the exit's key-off.
  Rig r("388\r");
  std::memcpy(r.t.text, "e ", 3);
  Starts seen;
  r.t.observers.push_back(&seen);
  r.t.aadr = NO_ADDR;
  r.t.typed = "388\r";
  EXPECT_EQ(r.t.ein(), 0);
  ASSERT_EQ(seen.starts.size(), 1u);
  r.t.txmorse('e');
  r.t.key_off_now();
  ASSERT_EQ(seen.ends.size(), 1u);
  EXPECT_FALSE(seen.ends[0].complete);
  EXPECT_EQ(seen.ends[0].length_us, r.clock.now_us() - seen.starts[0].start_us);
}

}  // namespace
}  // namespace beacon::testing

namespace beacon::testing {
namespace {

TEST(Schedule, ASlowModeStartsOnItsSlotsToTheSample) {
  // QRSS1 "e" on the 10-minute slots: the first key-on of each transmission
  // lands on the first output sample after its slot's start (the index byte
  // ahead of it takes 5 us of it).
  for (Mode mode : {Mode::onoff, Mode::fsk}) {
    SCOPED_TRACE(mode == Mode::fsk ? "FSK" : "on-off");
    Scheduled s(every(600'000, true), MIDNIGHT + 3 * MIN + 17'250'000, "e");
    s.t.keyer.set_timing(Timing{.dot_s = 1, .mode = mode});
    s.t.keyer.set_shift(3);
    s.run_until(60 * MIN);
    ASSERT_EQ(s.seen.starts.size(), 6u);
    std::vector<uint64_t> key_ons;
    for (const auto& a : s.bus.trace())
      if (a.dir == 'W' && a.port == 0x389 && (a.value & 0x20)) key_ons.push_back(a.t_us - s.t0);
    ASSERT_GE(key_ons.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
      const int64_t slot = (10 - 3) * MIN - 17'250'000 + int64_t(k) * 10 * MIN;
      EXPECT_EQ(s.at(k), slot) << "transmission " << k;
      const double late_samples = double(int64_t(key_ons[k]) - slot) * 49716.0 / 1e6;
      EXPECT_GE(late_samples, 0.0);
      EXPECT_LE(late_samples, 1.0) << "the key-on of transmission " << k << " after its slot, in samples";
    }
  }
}

}  // namespace
}  // namespace beacon::testing
