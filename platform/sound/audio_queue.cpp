// audio_queue.cpp - drift control for a playback queue.
#include "audio_queue.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {
// The depth is sampled once per write; the device takes a DEVICE_BLOCK (about
// 20 ms) at a time, so the reading saw-tooths. Smoothing over about a quarter
// second sees through that and still follows a real change within a second.
constexpr double SMOOTHING_SAMPLES = OPL_RATE_HZ / 4.0;
}  // namespace

void QueueGovernor::process(const int16_t* in, size_t count, size_t queued, std::vector<int16_t>& out) {
  out.clear();
  const double measured = double(queued);
  if (!m_started || queued < LOW) {
    // Start, or the queue (nearly) ran dry because the program stopped
    // producing for a while: fill it up with silence to the target at once.
    if (m_started) ++m_refills;
    const size_t pad = TARGET - queued;
    out.assign(pad, 0);
    m_repeated += int64_t(pad);
    m_depth = double(TARGET);
    m_started = true;
    m_quiet = QUIET_RUN;  // silence was just queued
  } else {
    const double a = std::min(1.0, double(count) / SMOOTHING_SAMPLES);
    m_depth += a * (measured - m_depth);
  }
  if (measured + double(out.size()) > double(CEILING)) {
    // The device stopped taking samples: keep the delay bounded, whatever is lost.
    m_dropped += int64_t(count);
    return;
  }

  for (size_t i = 0; i < count; ++i) {
    const int16_t s = in[i];
    m_quiet = std::abs(int(s)) <= QUIET_LEVEL ? m_quiet + 1 : 0;
    const bool silent = m_quiet >= QUIET_RUN;
    ++m_since_fix;
    const double err = m_depth - double(TARGET);
    const double limit = silent ? double(DEADBAND) : double(FAR);
    const bool may = silent ? (i % 2 == 0) : (m_since_fix >= TONE_STEP);
    if (may && err > limit) {  // too deep: leave this sample out
      m_depth -= 1;
      ++m_dropped;
      if (!silent) ++m_tone_fixes;
      m_since_fix = 0;
      continue;
    }
    out.push_back(s);
    if (may && err < -limit) {  // too shallow: say this sample twice
      out.push_back(s);
      m_depth += 1;
      ++m_repeated;
      if (!silent) ++m_tone_fixes;
      m_since_fix = 0;
    }
  }
}

void GovernedQueue::write(const int16_t* samples, size_t count) {
  m_gov.process(samples, count, m_device.queued(), m_out);
  if (!m_out.empty()) m_device.queue(m_out.data(), m_out.size());
}

}  // namespace platform
