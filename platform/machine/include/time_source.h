// time_source.h - the system's two clocks as a schedule reads them: the
// monotonic one, which every wait follows, and the real-time (UTC) one, which
// only finds time slots and stamps log lines. NTP may step the real-time clock;
// the monotonic one never jumps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ports.h"

namespace platform {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual int64_t monotonic_us() = 0;  // since some fixed point; never steps back
  virtual int64_t utc_us() = 0;        // since 1970-01-01 00:00 UTC
};

//  make_system_time - CLOCK_MONOTONIC and CLOCK_REALTIME
std::unique_ptr<TimeSource> make_system_time();

// EmulatedTime - both clocks from a Clock's emulated time, for renders and
// for tests on the virtual clock. The real-time clock reads utc_at_zero plus
// emulated time, plus whatever step_utc has added (an NTP step, in a test).
class EmulatedTime : public TimeSource {
 public:
  EmulatedTime(const Clock& clock, int64_t utc_at_zero_us) : m_clock(clock), m_utc_at_zero(utc_at_zero_us) {}
  int64_t monotonic_us() override { return int64_t(m_clock.now_us()); }
  int64_t utc_us() override { return m_utc_at_zero + int64_t(m_clock.now_us()); }
  void step_utc(int64_t delta_us) { m_utc_at_zero += delta_us; }

 private:
  const Clock& m_clock;
  int64_t m_utc_at_zero;
};

//  iso8601_utc - "2026-12-22T07:10:00.000Z", to the millisecond
std::string iso8601_utc(int64_t utc_us);

}  // namespace platform
