// SPDX-License-Identifier: LGPL-2.1-or-later
// fmopl_tone.cpp - the classic core's sounding samples over its sounding channels.
//
// Each step below is the core's own (fmopl.c: OPL_CALC_SLOT, OPL_CALC_CH and
// the loop of YM3812UpdateOne), in the same order and the same integer types.
#include "fmopl_tone.h"

#include <algorithm>

namespace platform::fmopl {

namespace {

constexpr int SIN_ENT = 2048;                       // sine table entries
constexpr uint32_t SIN_STEP = 0x1000000 / SIN_ENT;  // phase counter units per entry
constexpr int32_t EG_DED = EG_OFF;                  // end point of decay and release
constexpr int OUT_SHIFT = 13;                       // the core's final shift to 16 bits
constexpr int32_t MAX_OUT = 0x7fff << OUT_SHIFT;
constexpr int32_t MIN_OUT = -(0x8000 << OUT_SHIFT);

// The operator's envelope is on the linear part of the core's curve.
bool linear_envelope(const OPL_SLOT& s) {
  return s.evm != ENV_MOD_AR && s.evc >= EG_DST && s.evc <= EG_OFF;
}

//  envelope - one envelope step and the operator's level (OPL_CALC_SLOT
//  without AM, on the linear part of the curve)
inline uint32_t envelope(OPL_SLOT& s) {
  if ((s.evc += s.evs) >= s.eve) {
    switch (s.evm) {
      case ENV_MOD_DR:  // decay ends: sustain, or release for a percussive envelope
        s.evc = s.SL;
        s.eve = EG_DED;
        if (s.eg_typ) {
          s.evs = 0;
        } else {
          s.evm = ENV_MOD_RR;
          s.evs = s.evsr;
        }
        break;
      case ENV_MOD_RR:  // release ends: off
        s.evc = EG_OFF;
        s.eve = EG_OFF + 1;
        s.evs = 0;
        break;
    }
  }
  const int32_t step = s.evc >> ENV_BITS;  // 4096 .. 8192
  const int32_t curve = step < 2 * EG_ENT ? step - EG_ENT : EG_ENT - 1;
  return uint32_t(s.TLL + curve);
}

//  op_out - the operator's output at level env with phase offset con (OP_OUT)
inline int32_t op_out(const OPL_SLOT& s, uint32_t env, int32_t con) {
  return s.wavetable[((s.Cnt + uint32_t(con)) / SIN_STEP) & (SIN_ENT - 1)][env];
}

bool channel_off(const OPL_CH& ch) {
  return is_off(ch.SLOT[0]) && is_off(ch.SLOT[1]);
}

}  // namespace

bool plain(const FM_OPL* opl) {
  if (opl->rythm & RHYTHM_MODE) return false;
  for (int c = 0; c < MELODIC_CHANNELS; ++c) {
    for (const OPL_SLOT& s : opl->P_CH[c].SLOT) {
      if (is_off(s)) continue;
      if (!linear_envelope(s) || s.ams || s.vib) return false;
    }
  }
  return true;
}

uint64_t samples_until_plain(const FM_OPL* opl) {
  return longest_wait(opl, [](const OPL_SLOT& s) {
    if (s.ams || s.vib) return Wait::NEVER;
    if (linear_envelope(s)) return Wait::NONE;
    // An attack turns into the decay at its end point.
    return s.evm == ENV_MOD_AR ? Wait::END_POINT : Wait::NEVER;
  });
}

void render_plain(FM_OPL* opl, int16_t* out, size_t n) {
  OPL_CH* sounding[MELODIC_CHANNELS];
  int count = 0;
  for (int c = 0; c < MELODIC_CHANNELS; ++c)
    if (!channel_off(opl->P_CH[c])) sounding[count++] = &opl->P_CH[c];

  for (size_t i = 0; i < n; ++i) {
    int32_t mix = 0;
    for (int k = 0; k < count; ++k) {
      OPL_CH& ch = *sounding[k];
      int32_t feedback2 = 0;  // the modulator's output into the carrier (serial connection)
      OPL_SLOT& m = ch.SLOT[0];
      const uint32_t env1 = envelope(m);
      if (env1 < uint32_t(EG_ENT - 1)) {
        m.Cnt += m.Incr;
        int32_t v;
        if (ch.FB) {
          const int feedback1 = (ch.op1_out[0] + ch.op1_out[1]) >> ch.FB;
          ch.op1_out[1] = ch.op1_out[0];
          v = ch.op1_out[0] = op_out(m, env1, feedback1);
        } else {
          v = op_out(m, env1, 0);
        }
        if (ch.CON)
          mix += v;  // parallel: the modulator is heard too
        else
          feedback2 += v;
      } else {
        ch.op1_out[1] = ch.op1_out[0];
        ch.op1_out[0] = 0;
      }
      OPL_SLOT& c = ch.SLOT[1];
      const uint32_t env2 = envelope(c);
      if (env2 < uint32_t(EG_ENT - 1)) {
        c.Cnt += c.Incr;
        mix += op_out(c, env2, feedback2);
      }
    }
    out[i] = int16_t(std::clamp(mix, MIN_OUT, MAX_OUT) >> OUT_SHIFT);
  }

  // The channels that are off, and the LFO counters, move on as in a silence.
  const uint32_t steps = uint32_t(n);
  opl->amsCnt = int32_t(uint32_t(opl->amsCnt) + steps * uint32_t(opl->amsIncr));
  opl->vibCnt = int32_t(uint32_t(opl->vibCnt) + steps * uint32_t(opl->vibIncr));
  if (n == 0) return;
  for (int c = 0; c < MELODIC_CHANNELS; ++c) {
    OPL_CH& ch = opl->P_CH[c];
    if (std::find(sounding, sounding + count, &ch) != sounding + count) continue;
    ch.op1_out[1] = n == 1 ? ch.op1_out[0] : 0;
    ch.op1_out[0] = 0;
  }
}

}  // namespace platform::fmopl
