// virtual_wall.h - a wall clock for tests of real pacing: it stands still
// until a paced clock sleeps on it or the test lets time pass.
#pragma once

#include <cstdint>

#include "ports.h"

namespace platform::testing {

class VirtualWall : public WallTime {
 public:
  int64_t now_us() override { return m_now; }
  void sleep_until(int64_t t_us) override {
    ++sleeps;
    if (t_us > m_now) m_now = t_us;
  }
  //  pass - the program works, or is held up, this long
  void pass(int64_t us) { m_now += us; }

  int sleeps = 0;  // how often a clock slept on it

 private:
  int64_t m_now = 5'000'000;  // anywhere: only differences count
};

}  // namespace platform::testing
