// keyer.cpp - the tone voice, the Morse table, the element times and the
// keying on the clock.
#include "keyer.h"

#include <algorithm>
#include <cmath>

#include "opl2_regs.h"

namespace beacon {

using namespace platform::opl;  // the chip's register and bit names

namespace {

// The table's characters are the alphabet, in its order.
constexpr bool alphabet_is_the_table() {
  if (MORSE_ALPHABET.size() != MORSE_TABLE.size()) return false;
  for (size_t n = 0; n < MORSE_TABLE.size(); ++n)
    if (MORSE_ALPHABET[n] != MORSE_TABLE[n].ch) return false;
  return true;
}
static_assert(alphabet_is_the_table());

// The DOS program's element times in ms, all from one unit, the dot. Each FM
// register write adds its two 1 ms settle waits, so a dot sounds 118 ms and a
// dash 350 ms from key-on to key-off, and the silences are 118 ms within a
// character, 292 ms between characters and 1278 ms across a space. Note the
// gaps are not the textbook 1:3:7 units: the character gap comes on top of
// the element gap (1 + 1.5 units), and a space adds 7 units ahead of it.
constexpr float UNIT_MS = 116.0f;
constexpr float DOT_MS = 1 * UNIT_MS;
constexpr float DASH_MS = 3 * UNIT_MS;
constexpr float ELEMENT_GAP_MS = 1 * UNIT_MS;  // after every element, the last one too
constexpr float CHAR_GAP_MS = 1.5f * UNIT_MS;  // once after every character, space and unknown byte
constexpr float WORD_GAP_MS = 7 * UNIT_MS;     // for a space, ahead of the character gap
static_assert(DASH_MS == 348.0f && CHAR_GAP_MS == 174.0f && WORD_GAP_MS == 812.0f);
constexpr double SETTLE_MS = 1.0;  // behind each byte of an FM register write

constexpr unsigned CARRIER_STEP_MS = 1000;  // a long carrier says it is alive this often

}  // namespace

std::string morse_pattern(uint8_t ch) {
  const int su = morse_index(ch);
  if (su < 0) return "";
  std::string out;
  uint8_t maske = 0x80;
  for (int n = 0; n < MORSE_TABLE[size_t(su)].anz; ++n, maske >>= 1)
    out += (MORSE_TABLE[size_t(su)].cod & maske) ? '.' : '-';
  return out;
}

// ---------------------------------------------------------------- element times

SignTimes sign_times(uint8_t dd, const Timing& t) {
  SignTimes s;
  const std::string pattern = morse_pattern(dd);
  if (t.dos()) {
    // The waits of txmorse, each FM register write 2 ms: key-on data write 1 ms
    // into the element, key-off data write 1 + tone + 1 ms after it.
    const double ms = 1e-3;
    if (dd == ' ') {
      s.length_s = (WORD_GAP_MS + CHAR_GAP_MS) * ms;
      return s;
    }
    double at = 0;
    for (char e : pattern) {
      const double tone = e == '.' ? DOT_MS : DASH_MS;
      s.marks.push_back({(at + SETTLE_MS) * ms, (at + SETTLE_MS + tone + 2 * SETTLE_MS) * ms});
      at += 2 * SETTLE_MS + tone + 2 * SETTLE_MS + ELEMENT_GAP_MS;
    }
    s.length_s = (at + CHAR_GAP_MS) * ms;
    return s;
  }
  const double u = t.unit_s();
  // cwdaemon's weighting -50..50 is libcw's 20..80 (50 = none); its share of
  // the unit goes onto every dot-length of a mark and comes off the gaps.
  const double wl = 2.0 * (0.6 * t.weight) / 100.0 * u;
  double char_gap = 3 * u, word_extra = 4 * u;
  if (t.farnsworth > 0 && t.farnsworth < t.wpm) {
    const double ta = 60.0 / t.farnsworth - 37.2 / t.wpm;
    char_gap = 3 * ta / 19;
    word_extra = 7 * ta / 19 - char_gap;
  }
  if (dd == ' ') {
    s.length_s = word_extra;
    return s;
  }
  if (pattern.empty()) return s;
  const double dot = u + wl;
  const double element_gap = t.mode == Mode::dfcw ? u / 3 : u - 28.0 / 22.0 * wl;
  double at = 0;
  for (size_t n = 0; n < pattern.size(); ++n) {
    const bool dash = pattern[n] == '-';
    const double len = t.mode == Mode::dfcw ? u : (dash ? 3 * dot : dot);
    if (n > 0) at += element_gap;
    s.marks.push_back({at, at + len, t.mode == Mode::dfcw ? dash : t.mode == Mode::fsk});
    at += len;
  }
  s.length_s = at + char_gap;
  return s;
}

double text_seconds(std::string_view text, const Timing& t) {
  double total = 0;
  for (char c : text) total += sign_times(uint8_t(c), t).length_s;
  if (t.mode == Mode::fsk && !t.dos()) total += 3 * t.unit_s();  // the carrier ahead of the first mark
  return total;
}

double effective_wpm(const Timing& t) {
  Timing plain = t;
  plain.mode = Mode::onoff;  // a speed, whatever the keying
  return 60.0 / text_seconds("paris ", plain);
}

// ---------------------------------------------------------------- pitch

double Pitch::hz() const {
  return double(fnum) * CHIP_RATE_HZ * double(1u << block) / double(1u << 20);
}

double Pitch::step_hz() const {
  return double(CHIP_RATE_HZ) * double(1u << block) / double(1u << 20);
}

Pitch nearest_pitch(double hz, double shift_hz, int* steps) {
  // Every block's nearest F-number that leaves room for the shift; the
  // nearest of them, the finest block first.
  Pitch best{};
  double best_error = INFINITY;
  int best_steps = 0;
  for (uint8_t block = 0; block < 8; ++block) {
    Pitch p{0, block};
    const double step = p.step_hz();
    const long s = shift_hz > 0 ? std::lround(shift_hz / step) : 0;
    if (s > 1022) continue;
    p.fnum = uint16_t(std::clamp<long>(std::lround(hz / step), 1, 1023 - s));
    const double error = std::fabs(p.hz() - hz);
    if (error < best_error - 1e-9) {
      best = p;
      best_error = error;
      best_steps = int(s);
    }
  }
  if (steps) *steps = best_steps;
  return best;
}

// ---------------------------------------------------------------- the voice

void Keyer::startup() {
  byte1 = 0x0F;
  byte2 = 0x36;
  tbyte1 = 0xB0;
  tbyte2 = 0x7B;
  off = byte2 & 0x1F;  // byte2 without opl::KEY_ON
  on = byte2;
  m_pitch = Pitch{};
}

uint8_t Keyer::key_byte(const Pitch& p, bool keyed) const {
  return uint8_t((keyed ? KEY_ON : 0) | (p.block << 2) | (p.fnum >> 8));
}

void Keyer::set_pitch(Pitch p) {
  m_pitch = p;
  byte1 = uint8_t(p.fnum & 0xFF);
  byte2 = key_byte(p, true);
  on = byte2;
  off = byte2 & 0x1F;
  if (voice_ready() && !m_silent) {
    outfm(reg[FNUM_REG], byte1);
    outfm(reg[KEY_REG], m_keyed ? on : off);
  }
}

Pitch Keyer::set_tone(double hz) {
  m_silent = hz <= 0;
  if (!m_silent) set_pitch(nearest_pitch(hz));
  return m_pitch;
}

// The voice on channel 0 (registers in opl2_regs.h). F-number 0x20F in block 5:
// 527 * 49716 Hz / 2^15 = 799.6 Hz. The modulator is attenuated fully
// (47.25 dB), so the carrier's sine is what sounds.
void Keyer::init(int32_t address, bool keyed_on) {
  constexpr uint8_t MOD = OP_MODULATOR, CAR = OP_CARRIER;
  // clang-format off
  const uint8_t key = keyed_on ? on : off;
  const uint8_t regs[11] = {REG_OP_MODE + MOD, REG_OP_LEVEL + MOD, REG_OP_ATTACK + MOD, REG_OP_SUSTAIN + MOD,
                            REG_FNUM_LOW,
                            REG_OP_MODE + CAR, REG_OP_LEVEL + CAR, REG_OP_ATTACK + CAR, REG_OP_SUSTAIN + CAR,
                            REG_KEY_BLOCK, REG_END};
  const uint8_t vals[10] = {0x01,              0xFF,               tbyte1,              tbyte2,
                            byte1,
                            0x01,              0x00,               tbyte1,              tbyte2,
                            key};
  // clang-format on
  for (int n = 0; n < 11; ++n) reg[n] = regs[n];
  for (int n = 0; n < 10; ++n) value[n] = vals[n];
  ioadr = address;
  datadr = address + 1;
  for (uint8_t n = 0; reg[n] != REG_END; ++n) outfm(reg[n], value[n]);
  m_keyed = keyed_on;
  m_high = false;
  m_line = false;
}

// ---------------------------------------------------------------- chip access

void Keyer::ddelay(float ttte) {
  float zzze = 0.0f;
  do {
    m_clock.delay(1);
    zzze += 1.0f;
  } while (zzze < ttte);
}

void Keyer::outfm(uint8_t r, uint8_t v) {
  // The chip wants time after each write (3.3 us after the index, 23 us after
  // the data); a whole millisecond behind every byte is more than enough.
  m_bus.outportb(platform::port_t(ioadr), r);
  ddelay(1.0f);
  m_bus.outportb(platform::port_t(datadr), v);
  ddelay(1.0f);
}

void Keyer::key_on() {
  if (!m_silent) outfm(reg[KEY_REG], on);
  m_keyed = true;
  m_high = false;
}

void Keyer::key_off() {
  if (m_timing.dos() || !m_line) {
    if (!m_silent) outfm(reg[KEY_REG], off);
    m_keyed = false;
    m_high = false;
    return;
  }
  // On the time line: at the end of what was keyed, or now if that is past.
  if (m_keyed) pitch_at(std::max<uint64_t>(keyed_us(), m_clock.now_us() + INDEX_SETTLE_US), m_high, false);
}

void Keyer::stop_now() {
  // The key goes off at once; what follows starts a time line afresh.
  if (m_keyed) pitch_at(m_clock.now_us() + INDEX_SETTLE_US, m_high, false);
  m_line = false;
}

void Keyer::key_off_now() {
  if (reg[KEY_REG] == 0) return;
  // No clock here: a break has already arrived and every wait would throw.
  outfm_now(reg[KEY_REG], off);
  m_keyed = false;
  end_transmission(false);
}

// ---------------------------------------------------------------- settled writes

void Keyer::outfm_now(uint8_t r, uint8_t v) {
  // Status reads give the chip its settling time after the index (3.3 us)
  // and the data (23 us), as AdLib drivers do: no time passes on the clock.
  m_bus.outportb(platform::port_t(ioadr), r);
  for (int n = 0; n < 6; ++n) (void)m_bus.inportb(platform::port_t(ioadr));
  m_bus.outportb(platform::port_t(datadr), v);
  for (int n = 0; n < 35; ++n) (void)m_bus.inportb(platform::port_t(ioadr));
}

void Keyer::voice_now(int32_t address) {
  // The beacon's voice: the modulator attenuated fully, so the carrier's
  // sine is what sounds, with the beacon's attack and release.
  constexpr uint8_t MOD = OP_MODULATOR, CAR = OP_CARRIER;
  constexpr uint8_t ATTACK_DECAY = 0xB0, SUSTAIN_RELEASE = 0x7B;
  ioadr = address;
  datadr = address + 1;
  outfm_now(REG_OP_MODE + MOD, 0x01);
  outfm_now(REG_OP_LEVEL + MOD, 0xFF);
  outfm_now(REG_OP_ATTACK + MOD, ATTACK_DECAY);
  outfm_now(REG_OP_SUSTAIN + MOD, SUSTAIN_RELEASE);
  outfm_now(REG_OP_MODE + CAR, 0x01);
  outfm_now(REG_OP_ATTACK + CAR, ATTACK_DECAY);
  outfm_now(REG_OP_SUSTAIN + CAR, SUSTAIN_RELEASE);
  m_keyed = false;
}

void Keyer::tone_now(double hz, uint8_t level) {
  // F-number 0 stands the sine still; the block stays as it was.
  m_pitch.fnum = 0;
  if (hz > 0) m_pitch = nearest_pitch(hz);
  outfm_now(REG_OP_LEVEL + OP_CARRIER, hz <= 0 ? MAX_LEVEL : level);
  outfm_now(REG_FNUM_LOW, uint8_t(m_pitch.fnum & 0xFF));
  outfm_now(REG_KEY_BLOCK, key_byte(m_pitch, m_keyed));
}

void Keyer::key_now(bool down) {
  m_keyed = down;
  outfm_now(REG_KEY_BLOCK, key_byte(m_pitch, m_keyed));
}

void Keyer::restore_now(int32_t address) {
  const int32_t at = ioadr;
  ioadr = address;
  datadr = address + 1;
  outfm_now(REG_OP_LEVEL + OP_CARRIER, 0x00);
  outfm_now(REG_FNUM_LOW, byte1);
  outfm_now(REG_KEY_BLOCK, off);
  ioadr = at;
  datadr = at + 1;
  m_keyed = false;
  m_high = false;
}

// ---------------------------------------------------------------- transmissions

void Keyer::begin_transmission(Transmission tx) {
  if (m_on_air) return;
  tx.start_us = m_clock.now_us();
  m_tx = tx;
  m_on_air = true;
  for (KeyingObserver* o : observers) o->transmission_start(m_tx);
}

void Keyer::end_transmission(bool complete) {
  if (!m_on_air) return;
  m_on_air = false;
  m_tx.length_us = m_clock.now_us() - m_tx.start_us;
  m_tx.complete = complete;
  for (KeyingObserver* o : observers) o->transmission_end(m_tx);
}

void Keyer::keying_alive() {
  m_alive_us = m_clock.now_us();
  for (KeyingObserver* o : observers) o->keying_alive();
}

// ---------------------------------------------------------------- keying

void Keyer::txmorse(uint8_t dd) {
  if (m_timing.dos())
    key_dos(dd, false);
  else
    key_timed(dd, false);
}

bool Keyer::send(uint8_t dd) {
  return m_timing.dos() ? key_dos(dd, true) : key_timed(dd, true);
}

bool Keyer::key_dos(uint8_t dd, bool can_stop) {
  if (m_chars++ == 0) m_first_us = m_clock.now_us();
  if (dd == ' ') {
    ddelay(WORD_GAP_MS);
    ddelay(CHAR_GAP_MS);
    return true;
  }
  const int found = morse_index(dd);
  if (found < 0) {
    ddelay(CHAR_GAP_MS);
    return true;
  }
  const uint8_t su = uint8_t(found);
  uint8_t cccod = MORSE_TABLE[su].cod;
  uint8_t aaanz = MORSE_TABLE[su].anz;
  uint8_t maske = 0x80;
  while (aaanz > 0) {
    if (can_stop && stop_requested()) {
      key_off();
      return false;
    }
    uint8_t bit = (cccod & maske) ? 1 : 0;
    if (!m_silent) outfm(reg[KEY_REG], on);
    ddelay(bit ? DOT_MS : DASH_MS);
    if (!m_silent) outfm(reg[KEY_REG], off);
    m_keyed = false;
    ddelay(ELEMENT_GAP_MS);
    maske >>= 1;
    --aaanz;
  }
  ddelay(CHAR_GAP_MS);
  return true;
}

// --- the time line

uint64_t Keyer::us_at(double pos_s) const {
  const uint64_t k = m_origin_sample + uint64_t(std::llround(pos_s * CHIP_RATE_HZ));
  // The first microsecond whose access the chip renders from sample k on.
  return (k * 1'000'000u + CHIP_RATE_HZ - 1) / CHIP_RATE_HZ;
}

uint64_t Keyer::keyed_us() const {
  return m_line ? us_at(m_pos_s) : m_clock.now_us();
}

double Keyer::line_start() {
  const uint64_t earliest = m_clock.now_us() + INDEX_SETTLE_US;
  if (!m_line || us_at(m_pos_s) < earliest) {
    m_line = true;
    m_origin_sample = (earliest * CHIP_RATE_HZ + 999'999u) / 1'000'000u;
    m_pos_s = 0;
  }
  return m_pos_s;
}

void Keyer::wait_to(uint64_t us) {
  // A slow mode's element or gap lasts minutes: the keying says it is alive
  // (a service manager's watchdog) at least once a second meanwhile.
  constexpr uint64_t every = uint64_t(CARRIER_STEP_MS) * 1000;
  while (m_clock.now_us() < us) {
    m_clock.delay_until(std::min(us, m_alive_us + every));
    if (m_clock.now_us() >= m_alive_us + every) keying_alive();
  }
}

void Keyer::write_at(uint64_t us, uint8_t r, uint8_t v) {
  if (m_silent) {
    wait_to(us);
    return;
  }
  wait_to(us - INDEX_SETTLE_US);
  m_bus.outportb(platform::port_t(ioadr), r);
  m_clock.delay_until(us);
  m_bus.outportb(platform::port_t(datadr), v);
}

Pitch Keyer::shifted(bool high) const {
  Pitch p = m_pitch;
  if (high) p.fnum = uint16_t(std::min(1023, p.fnum + m_shift_steps));
  return p;
}

void Keyer::pitch_at(uint64_t us, bool high, bool keyed) {
  const Pitch from = shifted(m_high), to = shifted(high);
  if (!keyed) {
    // The key-off keeps the pitch the tone sounded at: its release too.
    if (m_keyed) write_at(us, reg[KEY_REG], key_byte(from, false));
    m_keyed = false;
    return;
  }
  const bool low_changes = (from.fnum & 0xFF) != (to.fnum & 0xFF);
  const bool high_changes = (from.fnum >> 8) != (to.fnum >> 8);
  if (!m_keyed) {
    // A silent voice takes its pitch ahead of the key-on.
    if (low_changes)
      write_at(us - (INDEX_SETTLE_US + DATA_SETTLE_US), reg[FNUM_REG], uint8_t(to.fnum & 0xFF));
    write_at(us, reg[KEY_REG], key_byte(to, true));
  } else if (low_changes) {
    // The F-number changes while the note is held: the phase runs on.
    write_at(us, reg[FNUM_REG], uint8_t(to.fnum & 0xFF));
    if (high_changes)
      write_at(m_clock.now_us() + DATA_SETTLE_US + INDEX_SETTLE_US, reg[KEY_REG], key_byte(to, true));
  } else if (high_changes) {
    write_at(us, reg[KEY_REG], key_byte(to, true));
  }
  m_keyed = true;
  m_high = high;
}

bool Keyer::key_timed(uint8_t dd, bool can_stop) {
  const SignTimes s = sign_times(dd, m_timing);
  double start = line_start();
  if (m_chars++ == 0) m_first_us = us_at(start);
  const bool fsk = m_timing.mode == Mode::fsk;
  if (fsk && !m_keyed && !s.marks.empty()) {
    // The carrier comes on at the base pitch three dots ahead of the text.
    pitch_at(us_at(start), false, true);
    start += 3 * m_timing.unit_s();
  }
  for (const Mark& m : s.marks) {
    if (can_stop && stop_requested()) {
      stop_now();
      return false;
    }
    if (fsk) {
      pitch_at(us_at(start + m.on_s), true, true);
      pitch_at(us_at(start + m.off_s), false, true);
    } else {
      pitch_at(us_at(start + m.on_s), m.high, true);
      pitch_at(us_at(start + m.off_s), m.high, false);
    }
  }
  m_pos_s = start + s.length_s;
  // The character's gaps are waited out here, so it returns when they are over.
  wait_to(us_at(m_pos_s) - INDEX_SETTLE_US);
  return true;
}

// --- the carrier

void Keyer::carrier(int64_t ms) {
  if (m_timing.dos())
    hold_dos(ms, false);
  else
    hold_timed(ms, false);
}

bool Keyer::send_carrier(int64_t ms) {
  return m_timing.dos() ? hold_dos(ms, true) : hold_timed(ms, true);
}

bool Keyer::hold_dos(int64_t ms, bool can_stop) {
  // From the key-on data write to the key-off data write: the two settle
  // waits around them are part of the length.
  key_on();
  int64_t hold = std::max<int64_t>(1, ms - 2);
  while (hold > 0) {
    const int64_t step = std::min<int64_t>(hold, can_stop ? STOP_POLL_MS : CARRIER_STEP_MS);
    ddelay(float(step));
    hold -= step;
    if (can_stop && stop_requested()) {
      key_off();
      return false;
    }
    if (hold > 0) keying_alive();
  }
  key_off();
  return true;
}

bool Keyer::hold_timed(int64_t ms, bool can_stop) {
  const double start = line_start();
  const double end = start + double(ms) / 1000.0;
  pitch_at(us_at(start), false, true);
  uint64_t last_alive = m_clock.now_us();
  for (;;) {
    const uint64_t until = us_at(end) - INDEX_SETTLE_US;
    const uint64_t step = uint64_t(can_stop ? STOP_POLL_MS : CARRIER_STEP_MS) * 1000;
    if (m_clock.now_us() + step >= until) break;
    m_clock.delay_us(step);
    if (can_stop && stop_requested()) {
      stop_now();
      return false;
    }
    if (m_clock.now_us() - last_alive >= CARRIER_STEP_MS * 1000) {
      last_alive = m_clock.now_us();
      keying_alive();
    }
  }
  m_pos_s = end;
  key_off();
  return true;
}

}  // namespace beacon
