// unix_util.h - small Unix helpers the platform's parts share.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace platform {

//  monotonic_us - CLOCK_MONOTONIC in microseconds: the wall clock for waits and pacing
inline int64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

//  write_all - all of s to fd, through interrupted writes; at an error (a
//  closed pipe) the rest is lost and the program goes on
inline void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(size_t(n));
  }
}

}  // namespace platform
