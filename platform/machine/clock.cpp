// clock.cpp - emulated millisecond time, optionally paced to the wall clock.
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "breaks.h"
#include "ports.h"
#include "wall_clock.h"

namespace platform {

namespace {
// Further behind the wall clock than this (a suspended machine, a stopped
// process) and the pacing starts afresh instead of racing to catch up.
constexpr int64_t MAX_LAG_US = 100'000;
}  // namespace

namespace {
class SystemWallTime final : public WallTime {
 public:
  int64_t now_us() override { return monotonic_us(); }
  void sleep_until(int64_t t_us) override {
    timespec ts{};
    ts.tv_sec = t_us / 1'000'000;
    ts.tv_nsec = (t_us % 1'000'000) * 1000;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);  // EINTR: the caller sleeps again
  }
};
}  // namespace

WallTime& system_wall_time() {
  static SystemWallTime wall;
  return wall;
}

Clock::Clock(Pacing pacing, WallTime* wall) : m_pacing(pacing), m_wall(wall ? *wall : system_wall_time()) {
  if (m_pacing == Pacing::real) m_origin_us = m_wall.now_us();
}

void Clock::delay(unsigned ms) {
  delay_us(uint64_t(ms) * 1000);
}

void Clock::delay_us(uint64_t us) {
  check_break();
  wake();
  ++m_delay_calls;
  m_now_us += us;
  notify();
  if (m_pacing != Pacing::real) return;

  const int64_t wall = m_wall.now_us();
  if (m_hurry && m_gate && m_gate->quiet()) {
    m_origin_us = wall - int64_t(m_now_us);  // the wall clock is taken to stand at emulated now
    return;
  }
  const int64_t deadline = m_origin_us + int64_t(m_now_us);
  if (wall - deadline > MAX_LAG_US) {
    m_origin_us = wall - int64_t(m_now_us);
    return;
  }
  if (deadline - wall <= m_lead_us) return;  // within the lead (or behind: catching up)
  // An absolute deadline: the time spent between calls does not add up.
  ++m_sleeps;
  do {
    m_wall.sleep_until(deadline);
    check_break();
  } while (m_wall.now_us() < deadline);
}

void Clock::wake() {
  if (!m_idling) return;
  idle();
  m_idling = false;
}

void Clock::idle() {
  if (m_pacing != Pacing::real) return;
  m_idling = true;
  const int64_t wall_now = m_wall.now_us() - m_origin_us;
  if (wall_now <= int64_t(m_now_us)) return;  // never ahead of the wall clock
  if (wall_now - int64_t(m_now_us) > MAX_LAG_US) {
    // Back from a suspension: that time is not made up (nor rendered) at once.
    m_origin_us += wall_now - int64_t(m_now_us) - MAX_LAG_US;
    m_now_us += uint64_t(MAX_LAG_US);
  } else {
    m_now_us = uint64_t(wall_now);
  }
  notify();
}

void Clock::add_listener(TimeListener* l) {
  m_listeners.push_back(l);
}

void Clock::remove_listener(TimeListener* l) {
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), l), m_listeners.end());
}

void Clock::notify() {
  for (TimeListener* l : m_listeners) l->advance_to(m_now_us);
}

}  // namespace platform
