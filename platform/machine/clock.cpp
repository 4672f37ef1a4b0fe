// clock.cpp - emulated millisecond time, optionally paced to the wall clock.
#include "ports.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "breaks.h"
#include "wall_clock.h"

namespace platform {

namespace {
// Further behind the wall clock than this (a suspended machine, a stopped
// process) and the pacing starts afresh instead of racing to catch up.
constexpr int64_t MAX_LAG_US = 100'000;
}  // namespace

Clock::Clock(Pacing pacing) : m_pacing(pacing) {
  if (m_pacing == Pacing::real) m_origin_us = monotonic_us();
}

void Clock::delay(unsigned ms) {
  check_break();
  ++m_delay_calls;
  m_now_us += uint64_t(ms) * 1000;
  notify();
  if (m_pacing != Pacing::real) return;

  const int64_t deadline = m_origin_us + int64_t(m_now_us);
  const int64_t wall = monotonic_us();
  if (wall - deadline > MAX_LAG_US) {
    m_origin_us = wall - int64_t(m_now_us);
    return;
  }
  // An absolute deadline: the time spent between calls does not add up.
  timespec ts{};
  ts.tv_sec = deadline / 1'000'000;
  ts.tv_nsec = (deadline % 1'000'000) * 1000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) check_break();
}

void Clock::idle() {
  if (m_pacing != Pacing::real) return;
  const int64_t wall_now = monotonic_us() - m_origin_us;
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

void Clock::add_listener(TimeListener* l) { m_listeners.push_back(l); }

void Clock::remove_listener(TimeListener* l) {
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), l), m_listeners.end());
}

void Clock::notify() {
  for (TimeListener* l : m_listeners) l->advance_to(m_now_us);
}

}  // namespace platform
