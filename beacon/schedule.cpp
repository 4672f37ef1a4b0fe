// schedule.cpp - transmissions on a timetable: waits to absolute deadlines,
// slots on the UTC clock, passes, carrier, and one log line per transmission.
#include "schedule.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace beacon {

namespace {
constexpr int64_t DAY_US = 86'400'000'000;

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string seconds_text(int64_t ms) {
  char buf[32];
  if (ms % 1000 == 0)
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(ms / 1000));
  else
    std::snprintf(buf, sizeof buf, "%.3g", double(ms) / 1000.0);
  return buf;
}
}  // namespace

bool parse_duration(const std::string& s, int64_t* ms) {
  if (s.empty()) return false;
  double total = 0;
  const char* units = "hms";  // the units still allowed: each once, largest first
  size_t i = 0;
  while (i < s.size()) {
    // A number is digits, or digits, a point and digits (read without the
    // locale's idea of a decimal point).
    const size_t start = i;
    double v = 0, scale = 0;  // scale: the place of the next digit after the point, 0 before it
    for (; i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'); ++i) {
      if (s[i] == '.') {
        if (scale != 0 || i == start) return false;
        scale = 1;
      } else if (scale == 0) {
        v = v * 10 + (s[i] - '0');
        if (v > 1e15) return false;
      } else {
        scale /= 10;
        v += (s[i] - '0') * scale;
      }
    }
    if (i == start || s[i - 1] == '.') return false;
    double unit = 1000;  // a bare number counts seconds
    if (i < s.size()) {
      // Not a unit, or one given already or out of order: "10m10m", "1s1m".
      const char* u = s[i] ? std::strchr(units, s[i]) : nullptr;
      if (!u) return false;
      unit = *u == 'h' ? 3'600'000 : *u == 'm' ? 60'000 : 1000;
      units = u + 1;
      ++i;
    } else if (start != 0) {
      return false;  // "1h30": the last part needs its unit too
    }
    total += v * unit;
    if (total > 1e15) return false;
  }
  *ms = int64_t(std::llround(total));
  return true;
}

std::string describe_duration(int64_t ms) {
  std::string out;
  int64_t h = ms / 3'600'000, m = ms / 60'000 % 60, rest = ms % 60'000;
  if (h) out += std::to_string(h) + "h";
  if (m) out += std::to_string(m) + "m";
  if (rest || out.empty()) out += seconds_text(rest) + "s";
  return out;
}

Schedule::Schedule(Keyer& k, const uint8_t* text, const ScheduleOptions& opts, platform::TimeSource& time,
                   Say say)
    : m_k(k), m_text(text), m_opts(opts), m_time(time), m_say(std::move(say)) {}

std::string Schedule::fit_problem() const {
  const Timing& timing = m_k.timing();
  if (timing.dos() || m_opts.every_ms == 0) return "";
  const std::string_view text(reinterpret_cast<const char*>(m_text));
  const double s = double(m_opts.passes) * text_seconds(text, timing) + double(m_opts.carrier_ms) / 1000.0 +
                   (m_opts.carrier_ms > 0 ? sign_times(' ', timing).length_s : 0.0);
  if (s * 1000.0 <= double(m_opts.every_ms)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f s", s);
  return "a transmission of this text takes " + std::string(buf) + ", longer than --every " +
         describe_duration(m_opts.every_ms);
}

int64_t Schedule::next_slot_utc(int64_t utc_us, int64_t every_ms) {
  const int64_t period = every_ms * 1000;
  const int64_t day = floor_div(utc_us, DAY_US) * DAY_US;
  const int64_t k = (utc_us - day + period - 1) / period;  // the first slot at or after utc_us
  return std::min(day + k * period, day + DAY_US);
}

int64_t Schedule::follow_slot(int64_t deadline_us) {
  // The slot the real-time clock points at, on the monotonic clock. The two
  // agree unless the real-time clock has been stepped (or a day that the
  // period does not divide has ended): then this start follows it, and the
  // ones after it keep to the period from there.
  const int64_t now = m_time.monotonic_us();
  const int64_t utc = m_time.utc_us();
  const int64_t slot = now + (next_slot_utc(utc - STEP_TOLERANCE_US, m_opts.every_ms) - utc);
  return std::llabs(slot - deadline_us) > STEP_TOLERANCE_US ? slot : deadline_us;
}

void Schedule::wait_until(int64_t& deadline_us) {
  const int64_t begun = m_time.monotonic_us();
  const bool long_wait = standby && deadline_us - begun > STANDBY_MIN_MS * 1000;
  bool standing_by = false;
  for (;;) {
    if (m_opts.align) deadline_us = follow_slot(deadline_us);  // a step while waiting
    const int64_t now = m_time.monotonic_us();
    const int64_t rest = deadline_us - now;
    if (standing_by && rest <= int64_t(WAKE_LEAD_MS) * 1000) {
      standing_by = false;
      standby(false);
    } else if (long_wait && !standing_by && now - begun >= int64_t(RELEASE_MS) * 1000 &&
               rest > int64_t(WAKE_LEAD_MS + STANDBY_STEP_MS) * 1000) {
      standing_by = true;
      standby(true);
    }
    if (rest <= 0) break;
    // Whole milliseconds, rounded up: a start is never early. With set
    // element times, to the microsecond: the start is on its sample.
    const int64_t step = standing_by
                             ? std::min<int64_t>(rest - int64_t(WAKE_LEAD_MS) * 1000, STANDBY_STEP_MS * 1000)
                             : std::min<int64_t>(rest, WAIT_STEP_MS * 1000);
    if (m_k.timing().dos())
      m_k.clock().delay(unsigned(std::max<int64_t>(1, (step + 999) / 1000)));
    else
      m_k.clock().delay_us(uint64_t(std::max<int64_t>(1, step)));
    m_k.keying_alive();
  }
  if (standing_by) standby(false);
}

void Schedule::wait_for_next_start() {
  const int64_t now = m_time.monotonic_us();
  const int64_t period = m_opts.every_ms * 1000;
  if (!m_have_deadline) {
    m_have_deadline = true;
    m_next_us = now;
    if (m_opts.align && !m_skip_first_wait) {
      const int64_t utc = m_time.utc_us();
      m_next_us = now + (next_slot_utc(utc, m_opts.every_ms) - utc);
    } else {
      return;  // the first transmission starts at once
    }
  } else if (period == 0) {
    return;  // back to back
  } else {
    m_next_us += period;
    if (m_next_us < now) {
      if (!m_overrun_said) {
        m_overrun_said = true;
        m_say("a transmission takes " + describe_duration(int64_t(m_k.transmission().length_us / 1000)) +
              ", longer than --every " + describe_duration(m_opts.every_ms) +
              ": each one that does starts the next right after it");
      }
      // This start is late; the following ones keep to the period's grid.
      m_next_us += period * ((now - m_next_us) / period);
      return;
    }
  }
  wait_until(m_next_us);
}

bool Schedule::key_text_once() {
  size_t nn = 0;
  do {
    if (m_k.stop_requested()) return false;
    m_k.keying_alive();
    m_k.txmorse(m_text[nn]);
    nn += 1;
    if (m_text[nn] == 0) nn = 0;
  } while (nn != 0);
  return true;
}

bool Schedule::transmit() {
  ++m_count;
  m_k.begin_transmission(Transmission{.address = m_k.ioadr, .start_utc_us = m_time.utc_us()});
  bool complete = true;
  for (long pass = 0; pass < m_opts.passes && complete; ++pass) {
    complete = key_text_once();
    if (complete) m_k.count_pass();
  }
  if (complete && m_opts.carrier_ms > 0) {
    m_k.carrier(m_opts.carrier_ms);
  } else if (!complete || m_k.keyed()) {
    m_k.key_off();  // broken off inside a character; or the carrier of FSK
  }
  m_k.end_transmission(complete);
  // A carrier ends the transmission in a key-off with no gap behind it: a
  // transmission that follows at once (one longer than its period) would
  // run its first element into it. The silence of a space parts them.
  if (complete && m_opts.carrier_ms > 0) m_k.txmorse(' ');
  return complete;
}

void Schedule::step() {
  if (m_count == 0 && !m_have_deadline)
    if (std::string why = fit_problem(); !why.empty()) throw std::runtime_error(why);
  wait_for_next_start();
  transmit();
}

namespace {
//  summary - ": 2 passes, 61234 ms[, broken off]"
std::string summary(const Transmission& tx) {
  std::string s = ": " + std::to_string(tx.passes) + (tx.passes == 1 ? " pass, " : " passes, ") +
                  std::to_string(tx.length_us / 1000) + " ms";
  if (!tx.complete) s += ", broken off";
  return s;
}
}  // namespace

std::string TransmissionLog::line(const Transmission& tx) {
  return "transmission " + platform::iso8601_utc(tx.start_utc_us) + summary(tx);
}

std::string TransmissionLog::file_line(const Transmission& tx) {
  const uint64_t ms = tx.start_us / 1000;
  char at[40];
  std::snprintf(at, sizeof at, "%" PRIu64 ":%02u:%02u.%03u", ms / 3'600'000, unsigned(ms / 60'000 % 60),
                unsigned(ms / 1000 % 60), unsigned(ms % 1000));
  return std::string("transmission at ") + at + " in the file" + summary(tx);
}

void TransmissionLog::transmission_end(const Transmission& tx) {
  m_say(m_in_file ? file_line(tx) : line(tx));
}

}  // namespace beacon
