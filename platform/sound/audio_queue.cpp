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
  // Low inside a tone is a program that was held up (a busy machine) and is
  // about to catch up: its clock keeps absolute deadlines, so the samples of
  // the time it lost follow at once. Silence padded in there would be a gap of
  // its own, longer than any the device might play. Padding is for the start,
  // for a queue that has run empty (a program that lagged too far to make the
  // time up), and for a low queue inside silence, where it goes unheard.
  const bool in_silence = m_quiet >= QUIET_RUN;
  if (!m_started || queued == 0 || (queued < LOW && in_silence)) {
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
  if (m_out.empty()) return;
  for (size_t i = m_out.size(); i-- > 0;) {
    if (std::abs(int(m_out[i])) > QueueGovernor::QUIET_LEVEL) {
      m_loud_end = m_queued_total + i + 1;
      break;
    }
  }
  m_queued_total += m_out.size();
  m_device.queue(m_out.data(), m_out.size());
}

bool GovernedQueue::sounding() {
  if (m_loud_end == 0) return false;
  // What the device holds is the end of what it was given.
  return m_queued_total - m_device.queued() < m_loud_end;
}

}  // namespace platform
