// time_source.cpp - the system's monotonic and real-time clocks.
#include "time_source.h"

#include <cstdio>
#include <ctime>

#include "wall_clock.h"

namespace platform {

namespace {
// Supplies the system's own clocks through the TimeSource interface; the free function below it
// turns a UTC microsecond count into ISO 8601 text.
class SystemTime final : public TimeSource {
 public:
  // The qualified name reaches the free function; a bare call would find this member and recurse
  // without end.
  int64_t monotonic_us() override { return platform::monotonic_us(); }
  int64_t utc_us() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
  }
};

// Rounds towards minus infinity, where C++ division truncates towards zero, so times before 1970
// keep a millisecond part of 0 to 999. For -1500 us, ms is -2 and secs is -1, which prints as
// 23:59:59.998.
int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
}  // namespace

std::unique_ptr<TimeSource> make_system_time() {
  return std::make_unique<SystemTime>();
}

std::string iso8601_utc(int64_t utc_us) {
  const int64_t ms = floor_div(utc_us, 1000);
  const time_t secs = time_t(floor_div(ms, 1000));
  tm t{};
  gmtime_r(&secs, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(ms - int64_t(secs) * 1000));
  return buf;
}

}  // namespace platform
