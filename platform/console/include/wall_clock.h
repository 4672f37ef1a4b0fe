// wall_clock.h - the wall clock the platform's waits and pacing are measured by.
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

}  // namespace platform
