// unix_util.h - small Unix helpers the platform's parts share.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "wall_clock.h"

namespace platform {

//  write_all - all of s to fd, through interrupted writes; 0, or the errno of
//  the write that failed (a full disk, a closed pipe), after which the rest is
//  lost and the program goes on
inline int write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    s.remove_prefix(size_t(n));
  }
  return 0;
}

}  // namespace platform
