// schedule.h - the unattended beacon's timetable: a transmission every so
// often (optionally in slots on the UTC clock), each of some passes of the
// text and an optional carrier; silent in between.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "keyer.h"
#include "time_source.h"

namespace beacon {

struct ScheduleOptions {
  int64_t every_ms = 0;    // --every: start to start; 0 = one transmission after the other
  bool align = false;      // --align: starts on whole multiples of every_ms after 00:00 UTC
  long passes = 1;         // --passes: the text keyed this often per transmission
  int64_t carrier_ms = 0;  // --carrier: steady tone after the text, key-on to key-off
  bool given = false;      // any of these options was given: the beacon keys on a schedule

  static constexpr int64_t MIN_EVERY_MS = 1000;
  static constexpr int64_t MAX_EVERY_MS = 86'400'000;  // a day
  static constexpr long MAX_PASSES = 1000;
  static constexpr int64_t MAX_CARRIER_MS = 3'600'000;  // an hour
};

//  parse_duration - "90s", "10m", "1h", "1h30m", "2.5s" or plain seconds
//  ("600"), to whole milliseconds: each of h, m and s at most once, in that
//  order; a number is digits, or digits, a point and digits. false for
//  anything else ("10m10m", "1s1m", ".5s", "-5s").
bool parse_duration(const std::string& s, int64_t* ms);

//  describe_duration - milliseconds as --every would be written: "10m", "90s", "1h30m", "2.5s"
std::string describe_duration(int64_t ms);

// Schedule - keys the beacon text as a series of transmissions. Each wait
// runs to an absolute deadline on the monotonic clock, so starts do not drift
// however long the beacon runs; with align the real-time clock only picks
// the slot, so a step of that clock moves one start at most.
class Schedule {
 public:
  using Say = std::function<void(const std::string&)>;  // a line for the operator (no line end)

  //  text: the beacon text, NUL-terminated, read as it is keyed. The keyer's
  //  stop predicate breaks a transmission off between two characters.
  Schedule(Keyer& k, const uint8_t* text, const ScheduleOptions& opts, platform::TimeSource& time, Say say);

  //  fit_problem - "" or why the text, keyed with the keyer's timing, does
  //  not fit the --every frame (only with set element times: the DOS
  //  program's own start the next transmission late, as they always have)
  std::string fit_problem() const;

  //  step - the beacon loop's keying step: waits for the next start, then
  //  keys one transmission; returns early (the transmission broken off and
  //  keyed off) when a key is waiting
  void step();

  //  transmit - one transmission now: the passes, the carrier, the key-off;
  //  false when a waiting key broke it off
  bool transmit();

  //  wait_for_next_start - until the next start is due (at once for the first
  //  one without align); the chip stays silent meanwhile
  void wait_for_next_start();

  //  skip_first_wait - the first transmission starts at once, even with align
  //  (a render, whose time line begins at its first slot)
  void skip_first_wait() { m_skip_first_wait = true; }

  long transmissions() const { return m_count; }  // begun so far

  // Told when a wait is long enough for the sound device to be let go of
  // (true), and again before the next start (false): see Machine::sound_standby.
  std::function<void(bool on)> standby;

  // Longest single wait: the keying loop says it is alive at least this often.
  static constexpr unsigned WAIT_STEP_MS = 20;
  // A wait longer than this lets the sound device go, once the last tone's
  // release has played (after RELEASE_MS), and takes it again WAKE_LEAD_MS
  // before the start; meanwhile the steps are STANDBY_STEP_MS.
  static constexpr int64_t STANDBY_MIN_MS = 3000;
  static constexpr unsigned RELEASE_MS = 200;
  static constexpr unsigned WAKE_LEAD_MS = 500;
  static constexpr unsigned STANDBY_STEP_MS = 250;
  // A real-time clock that disagrees with the timetable by more than this has
  // been stepped: the slots follow it.
  static constexpr int64_t STEP_TOLERANCE_US = 50'000;

  //  next_slot_utc - the first slot start at or after utc_us: whole multiples
  //  of every_ms after each 00:00 UTC (a day that every_ms does not divide
  //  ends with a shorter slot)
  static int64_t next_slot_utc(int64_t utc_us, int64_t every_ms);

 private:
  void wait_until(int64_t& deadline_us);     // deadline_us follows a step of the UTC clock (align)
  int64_t follow_slot(int64_t deadline_us);  // deadline_us, or the slot the UTC clock shows now
  bool key_text_once();                      // false when a key is waiting

  Keyer& m_k;
  const uint8_t* m_text;
  ScheduleOptions m_opts;
  platform::TimeSource& m_time;
  Say m_say;
  long m_count = 0;
  bool m_skip_first_wait = false;
  bool m_have_deadline = false;
  int64_t m_next_us = 0;  // the next start on the monotonic clock
  bool m_overrun_said = false;
  uint64_t m_last_alive_us = 0;
};

// TransmissionLog - one line per transmission for the journal: its start in
// UTC, its passes and its length.
class TransmissionLog : public KeyingObserver {
 public:
  //  in_file: a render's log, whose lines give each transmission's place in
  //  the file (from the emulated clock, which starts with the file)
  explicit TransmissionLog(Schedule::Say say, bool in_file = false)
      : m_say(std::move(say)), m_in_file(in_file) {}
  void transmission_end(const Transmission& tx) override;
  //  line - "transmission 2026-12-22T07:10:00.000Z: 2 passes, 61234 ms"
  static std::string line(const Transmission& tx);
  //  file_line - "transmission at 0:10:00.000 in the file: 2 passes, 61234 ms"
  static std::string file_line(const Transmission& tx);

 private:
  Schedule::Say m_say;
  bool m_in_file;
};

}  // namespace beacon
