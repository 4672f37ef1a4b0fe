// opl2.cpp - the YM3812: adplug's FM cores for the sound, our own timers.
#include "opl2.h"

#include <algorithm>
#include <new>

#include "audio.h"
#include "fmopl_silence.h"
#include "fmopl_tone.h"

// The core is C without extern "C" in its header (fmopl.h comes with fmopl_silence.h).
extern "C" {
#include <adplug/nukedopl.h>
}

namespace platform {

namespace {
constexpr int OPL_CLOCK_HZ = 3579545;  // the crystal of an AdLib-compatible card
constexpr size_t CHUNK = 512;          // samples generated per call into a core
}  // namespace

struct Opl2::CoreState {
  FM_OPL* classic = nullptr;         // Core::classic
  bool silence_known = false;        // the classic core is the one fmopl_silence knows
  std::unique_ptr<opl3_chip> nuked;  // Core::nuked (about 14 kB, kept off the stack)
  int16_t stereo[2 * CHUNK] = {};    // Nuked renders left/right pairs

  ~CoreState() {
    if (classic) OPLDestroy(classic);
  }
};

Opl2::Opl2(Core core) : m_core(core), m_fm(std::make_unique<CoreState>()) {
  if (core == Core::classic) {
    m_fm->classic = OPLCreate(OPL_TYPE_YM3812, OPL_CLOCK_HZ, OPL_RATE_HZ);
    if (!m_fm->classic) throw std::bad_alloc();
    // Another build of the core might keep its envelopes otherwise: then it
    // is emulated sample by sample, silence included.
    m_fm->silence_known = fmopl::layout_known(m_fm->classic);
  } else {
    m_fm->nuked = std::make_unique<opl3_chip>();
    // At the chip's own rate the core's resampler is a no-op.
    OPL3_Reset(m_fm->nuked.get(), OPL_RATE_HZ);
  }
}

Opl2::~Opl2() = default;

void Opl2::write_data(uint8_t value, uint64_t now_us) {
  const uint8_t r = m_address;
  m_regs[r] = value;
  switch (r) {
    case opl::REG_TIMER1:
      update_timers(now_us);
      m_t1.preset = value;
      return;
    case opl::REG_TIMER2:
      update_timers(now_us);
      m_t2.preset = value;
      return;
    case opl::REG_TIMER_CTRL:
      control(value, now_us);
      return;
    default:
      break;
  }
  if (m_fm->classic) {
    OPLWrite(m_fm->classic, 0, r);
    OPLWrite(m_fm->classic, 1, value);
  } else {
    OPL3_WriteReg(m_fm->nuked.get(), r, value);  // bank 0: the OPL2 register set
  }
}

void Opl2::control(uint8_t value, uint64_t now_us) {
  update_timers(now_us);
  if (value & opl::CTRL_IRQ_RESET) {  // resets the flags; the chip ignores the other bits then
    m_t1.flag = m_t2.flag = false;
    return;
  }
  m_t1.masked = value & opl::CTRL_MASK_T1;
  m_t2.masked = value & opl::CTRL_MASK_T2;
  if (m_t1.masked) m_t1.flag = false;
  if (m_t2.masked) m_t2.flag = false;
  if (value & opl::CTRL_START_T1)
    m_t1.start(now_us);
  else
    m_t1.running = false;
  if (value & opl::CTRL_START_T2)
    m_t2.start(now_us);
  else
    m_t2.running = false;
}

void Opl2::Timer::start(uint64_t now_us) {
  if (running) return;  // a set start bit written again keeps the count going
  running = true;
  next_us = now_us + period_us();
}

void Opl2::Timer::update(uint64_t now_us) {
  if (!running || now_us < next_us) return;
  if (!masked) flag = true;
  const uint64_t p = period_us();
  next_us += ((now_us - next_us) / p + 1) * p;  // the overflows since, without a loop
}

void Opl2::update_timers(uint64_t now_us) {
  m_t1.update(now_us);
  m_t2.update(now_us);
}

uint8_t Opl2::read_status(uint64_t now_us) {
  update_timers(now_us);
  uint8_t s = opl::STATUS_IDLE;
  if (m_t1.flag) s |= opl::STATUS_TIMER1;
  if (m_t2.flag) s |= opl::STATUS_TIMER2;
  if (s & (opl::STATUS_TIMER1 | opl::STATUS_TIMER2)) s |= opl::STATUS_IRQ;
  return s;
}

bool Opl2::silent() const {
  return m_fm->classic && m_fm->silence_known && fmopl::silent(m_fm->classic);
}

void Opl2::generate(int16_t* out, size_t count) {
  FM_OPL* const opl = m_fm->classic;
  const bool fast = opl && m_fm->silence_known && !m_full;
  while (count > 0) {
    size_t n = std::min(count, CHUNK);
    if (fast) {
      if (fmopl::silent(opl)) {
        std::fill(out, out + count, int16_t(0));
        fmopl::skip(opl, count);
        m_skipped += count;
        return;
      }
      // A release about to end: render up to its last sample, skip the rest.
      n = size_t(std::min<uint64_t>(n, std::max<uint64_t>(1, fmopl::samples_until_silent(opl))));
      if (fmopl::plain(opl)) {
        fmopl::render_plain(opl, out, n);
        out += n;
        count -= n;
        continue;
      }
      // An attack: the core renders it, the rest of the tone is plain again.
      n = size_t(std::min<uint64_t>(n, std::max<uint64_t>(1, fmopl::samples_until_plain(opl))));
    }
    m_by_core += n;
    if (m_fm->classic) {
      YM3812UpdateOne(m_fm->classic, out, int(n));
    } else {
      OPL3_GenerateStream(m_fm->nuked.get(), m_fm->stereo, uint32_t(n));
      for (size_t i = 0; i < n; ++i) out[i] = m_fm->stereo[2 * i];  // both sides are equal in OPL2 mode
    }
    out += n;
    count -= n;
  }
}

}  // namespace platform
