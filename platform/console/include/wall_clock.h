// wall_clock.h - the wall clock the platform's waits and pacing are measured by:
// the one place that reads the system's monotonic clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

//  monotonic_us - CLOCK_MONOTONIC in microseconds: the wall clock for waits and pacing
inline int64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// WallClock - real time as the console's waits measure it (the ESC timeout,
// the pace of a kbhit loop). The console reads the time only through one, so
// a test can hand it a clock of its own.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual int64_t now_us() const = 0;  // microseconds since a fixed point; never steps back
};

//  system_wall_clock - monotonic_us as a WallClock
inline const WallClock& system_wall_clock() {
  struct Monotonic final : WallClock {
    int64_t now_us() const override { return monotonic_us(); }
  };
  static const Monotonic clock;
  return clock;
}

}  // namespace platform
