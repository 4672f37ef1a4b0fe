// on_air.cpp - PTT, key line, transmission limit and line log of the beacon.
#include "on_air.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "options.h"
#include "wall_clock.h"

namespace beacon {

namespace {

// The key-on bit of the keyer's KEY_REGISTER (B0  --x-----). Every key-on
// and key-off of the beacon is a data write into it.
constexpr uint8_t KEY_ON_BIT = 0x20;

constexpr uint64_t US_PER_MS = 1000;
// Devices are asked this often while on the air: with a call's deadline of
// platform::RIG_DEADLINE_MS on top, a fault is noticed within a second.
constexpr uint64_t CHECK_EVERY_US = 500'000;

}  // namespace

// ---------------------------------------------------------------- log

namespace {
// A name of the run's own for the growing log: "<name>.XXXXXX.part".
std::string random_tag() {
  static const char ALNUM[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  uint64_t x = 0;
  if (getrandom(&x, sizeof x, GRND_NONBLOCK) != ssize_t(sizeof x)) {
    static uint64_t counter = 0;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    x = uint64_t(ts.tv_nsec) ^ uint64_t(ts.tv_sec) << 30 ^ uint64_t(getpid()) << 40 ^
        ++counter * 0x9E3779B97F4A7C15ull;
  }
  std::string t;
  for (int k = 0; k < 6; ++k, x /= 62) t += ALNUM[x % 62];
  return t;
}
}  // namespace

LineLog::LineLog(std::string path) : m_path(std::move(path)) {
  // Only a regular file is replaced, and the log grows under a name of its
  // own, created exclusively: a run that ends half-way leaves no file that
  // looks complete, and two runs never write into one file.
  struct stat st {};
  if (::stat(m_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw std::runtime_error("--ptt-log: cannot write " + m_path + ": " +
                             (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
  int fd = -1;
  for (int t = 0; t < 16 && fd < 0; ++t) {
    m_part = m_path + "." + random_tag() + ".part";
    fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error("--ptt-log: cannot write " + m_path + ": " + std::strerror(errno));
  m_file = ::fdopen(fd, "w");
  if (!m_file) {
    const int e = errno;
    ::close(fd);
    std::remove(m_part.c_str());
    throw std::runtime_error("--ptt-log: cannot write " + m_path + ": " + std::strerror(e));
  }
}

LineLog::~LineLog() {
  discard();
}

void LineLog::line(uint64_t t_us, const char* what, bool on) {
  if (!m_file) return;
  if (std::fprintf(m_file, "%llu.%03llu %s %s\n", static_cast<unsigned long long>(t_us / US_PER_MS),
                   static_cast<unsigned long long>(t_us % US_PER_MS), what, on ? "on" : "off") < 0)
    throw std::runtime_error("--ptt-log: cannot write " + m_part + ": " + std::strerror(errno));
}

void LineLog::complete() {
  if (!m_file) return;
  platform::arm_emergency_remove("");
  std::FILE* f = std::exchange(m_file, nullptr);
  const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  const int e = errno;
  if (std::fclose(f) != 0 || !written) {
    std::remove(m_part.c_str());
    throw std::runtime_error("--ptt-log: cannot write " + m_part + ": " + std::strerror(written ? errno : e));
  }
  if (std::rename(m_part.c_str(), m_path.c_str()) != 0) {
    const int re = errno;
    std::remove(m_part.c_str());
    throw std::runtime_error("--ptt-log: cannot rename " + m_part + " to " + m_path + ": " +
                             std::strerror(re));
  }
}

void LineLog::discard() {
  if (!m_file) return;
  platform::arm_emergency_remove("");
  std::fclose(std::exchange(m_file, nullptr));
  std::remove(m_part.c_str());
}

// ---------------------------------------------------------------- watched bus

void OnAir::WatchBus::watch(int32_t address) {
  m_watching = true;
  m_index = platform::port_t(address);
  m_data = platform::port_t(address + 1);
  m_reg = 0;
}

void OnAir::WatchBus::outportb(platform::port_t port, uint8_t value) {
  if (m_watching && port == m_index) {
    m_reg = value;
  } else if (m_watching && port == m_data && m_reg == KEY_REGISTER) {
    const bool on = (value & KEY_ON_BIT) != 0;
    // The tone waits for the PTT; the key line changes with the write itself.
    if (on && !m_owner.m_key_on) m_owner.before_key_on();
    m_inner.outportb(port, value);
    m_owner.key_edge(on);
    return;
  }
  m_inner.outportb(port, value);
}

// ---------------------------------------------------------------- control

OnAir::OnAir(platform::Clock& clock, platform::PortBus& inner, platform::TxLines lines,
             OnAirSettings settings, std::unique_ptr<LineLog> log)
    : m_clock(clock),
      m_watch(*this, inner),
      m_lines(std::move(lines)),
      m_set(settings),
      m_log(std::move(log)) {
  m_clock.add_listener(this);
}

OnAir::~OnAir() {
  all_off();
  if (m_armed) platform::disarm_emergency_off();
  m_clock.remove_listener(this);
}

void OnAir::fail(const std::exception& e) {
  all_off();
  std::string what = e.what();
  // The fault and what it left behind, in one line: the line that failed is
  // usually the one that would not go off either.
  if (std::string left = take_release_failure(); !left.empty()) what += "; " + left;
  if (dynamic_cast<const TxLimitReached*>(&e)) throw TxLimitReached(what);
  throw platform::LineError(what);
}

void OnAir::set_ptt(bool on) {
  if (!m_lines.ptt) return;
  // Counted as on from the first try: a line whose switching failed may be on.
  if (on) m_ptt_on = true, m_ptt_on_wall_us = platform::monotonic_us();
  try {
    m_lines.ptt->set(on);
  } catch (const platform::LineError& e) {
    fail(e);
  }
  m_ptt_on = on;
  if (on) m_ptt_on_us = m_clock.now_us();
  if (m_log) m_log->line(m_clock.now_us(), "ptt", on);
}

void OnAir::wait_until(uint64_t t_us) {
  while (m_clock.now_us() < t_us) m_clock.delay(1);
}

void OnAir::transmission_start(int32_t address) {
  if (m_dead) return;
  m_watch.watch(address);
  // MCW: the PTT alone puts a carrier on the air, and only the tone makes it
  // the beacon. Without a tone there is nothing to send.
  m_refused = false;
  if (m_lines.ptt && !m_lines.key && m_tone_check) {
    const std::string why = m_tone_check(address);
    m_refused = !why.empty();
    if (m_refused && address != m_refused_at && m_say) m_say(why);
    m_refused_at = m_refused ? address : -1;
    if (m_refused) return;
  }
  begin();
}

void OnAir::begin() {
  if (m_state == State::idle) {
    m_tx_start_us = m_clock.now_us();
    m_next_check_us = m_tx_start_us + CHECK_EVERY_US;
    set_ptt(true);
  }
  m_state = State::on;  // in the tail the PTT is still on: the transmission goes on
}

void OnAir::before_key_on() {
  if (m_dead || m_refused) return;
  if (m_state != State::on) begin();
  if (m_lines.ptt) wait_until(m_ptt_on_us + uint64_t(m_set.lead_ms) * US_PER_MS);
}

void OnAir::key_edge(bool on) {
  if (m_dead || on == m_key_on) return;
  if (m_lines.key) {
    if (on) m_key_on = true;
    try {
      m_lines.key->set(on);
    } catch (const platform::LineError& e) {
      fail(e);
    }
  }
  m_key_on = on;
  if (!on) m_key_off_us = m_clock.now_us();
  if (m_lines.key && m_log) m_log->line(m_clock.now_us(), "key", on);
}

void OnAir::transmission_end() {
  if (m_dead || m_state != State::on) return;
  if (!m_ptt_on) {
    m_state = State::idle;
    return;
  }
  m_state = State::tail;
  // Nothing waits or throws here (a break may be under way): the PTT drops
  // as the clock moves on, or at finish().
  m_drop_us = (m_key_on ? m_clock.now_us() : m_key_off_us) + uint64_t(m_set.tail_ms) * US_PER_MS;
}

void OnAir::advance_to(uint64_t now_us) {
  if (m_dead) return;
  if (m_state == State::tail && now_us >= m_drop_us) {
    set_ptt(false);
    m_state = State::idle;
  }
  // The limit on emulated time, and on the wall clock from PTT-on: a
  // program held up (a slow device, a starved machine) does not stretch it.
  const uint64_t limit_us = m_set.limit_s * 1'000'000;
  if (m_set.limit_s && ((m_state == State::on && now_us - m_tx_start_us >= limit_us) ||
                        (m_ptt_on && uint64_t(platform::monotonic_us() - m_ptt_on_wall_us) >= limit_us)))
    fail(TxLimitReached("transmission stopped: it reached the --tx-limit of " +
                        std::to_string(m_set.limit_s) + " s"));
  if (m_state != State::idle && now_us >= m_next_check_us) {
    m_next_check_us = now_us + CHECK_EVERY_US;
    try {
      if (m_lines.ptt) m_lines.ptt->check();
      if (m_lines.key) m_lines.key->check();
      if (m_lines.ptt && !m_lines.key && m_sound_check)
        if (std::string gone = m_sound_check(); !gone.empty()) throw platform::LineError(gone);
    } catch (const platform::LineError& e) {
      fail(e);
    }
  }
}

void OnAir::finish() {
  if (m_dead) return;
  if (m_state == State::on) transmission_end();
  if (m_state == State::tail) wait_until(m_drop_us);
  if (m_key_on && m_lines.key) key_edge(false);
  if (m_ptt_on) set_ptt(false);
  m_state = State::idle;
}

void OnAir::arm_emergency_off() {
  m_armed = true;
  platform::arm_emergency_off(m_lines.ptt.get(), m_lines.key.get());
  if (m_log) platform::arm_emergency_remove(m_log->part());
}

bool OnAir::release(platform::TxLine* line, bool& on, const char* name) noexcept {
  if (!line || !on) return true;
  // One more try: a line that failed once (a dropped connection, a busy
  // daemon) may still take it.
  std::string why;
  bool off = false;
  for (int attempt = 0; attempt < 2 && !off; ++attempt) {
    try {
      line->set(false);
      off = true;
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
  if (!off) {
    if (!m_release_failure.empty()) m_release_failure += "; ";
    m_release_failure +=
        std::string("the ") + (std::string(name) == "ptt" ? "PTT" : "key") +
        " line did not go off (tried twice; the transmitter may still be on the air): " + why;
    return false;
  }
  on = false;
  try {
    if (m_log) m_log->line(m_clock.now_us(), name, false);
  } catch (...) {
  }
  return true;
}

void OnAir::all_off() noexcept {
  if (m_dead) return;
  m_dead = true;
  // Each line that is on dropped, and then logged; neither may throw here.
  release(m_lines.key.get(), m_key_on, "key");
  release(m_lines.ptt.get(), m_ptt_on, "ptt");
  m_state = State::idle;
}

std::string not_keyed_note(const uint8_t* text) {
  std::string seen, shown;
  for (const uint8_t* c = text; *c; ++c) {
    // Line ends only lay the text out (a text plindo wrote has them): they
    // are short silences too, but nothing the operator meant to send.
    if (*c == '\r' || *c == '\n') continue;
    if (keyable(*c) || seen.find(char(*c)) != std::string::npos) continue;
    seen += char(*c);
    if (!shown.empty()) shown += ' ';
    if (*c > 0x20 && *c < 0x7F) {
      shown += char(*c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(*c));
      shown += hex;
    }
  }
  if (seen.empty()) return "";
  return "not in the Morse table, keyed as short silences: " + shown +
         " (write the text in lower case, or convert it with plindo)";
}

// ---------------------------------------------------------------- from the options

std::unique_ptr<OnAir> open_on_air(const Options& opts, platform::Clock& clock, platform::PortBus& inner) {
  const bool ptt = !opts.ptt.text.empty(), key = !opts.key.text.empty();
  if (!ptt && !key && opts.tx_limit_s == 0) return nullptr;
  platform::TxLines lines;
  if (!opts.render.empty()) {
    // A render keys no transmitter: its lines exist in the log only.
    if (ptt) lines.ptt = platform::paper_line();
    if (key) lines.key = platform::paper_line();
  } else {
    lines = platform::open_lines(ptt ? &opts.ptt : nullptr, key ? &opts.key : nullptr);
  }
  std::unique_ptr<LineLog> log;
  if (!opts.ptt_log.empty()) log = std::make_unique<LineLog>(opts.ptt_log);
  OnAirSettings s;
  s.lead_ms = opts.ptt_lead_ms;
  s.tail_ms = opts.ptt_tail_ms;
  s.limit_s = opts.tx_limit_s;
  return std::make_unique<OnAir>(clock, inner, std::move(lines), s, std::move(log));
}

}  // namespace beacon
