// SPDX-License-Identifier: LGPL-2.1-or-later
// fmopl_silence.cpp - silence in adplug's classic YM3812 core, in closed form.
#include "fmopl_silence.h"

namespace platform::fmopl {

bool silent(const FM_OPL* opl) {
  if (opl->rythm & RHYTHM_MODE) return false;
  for (int c = 0; c < MELODIC_CHANNELS; ++c)
    for (const OPL_SLOT& s : opl->P_CH[c].SLOT)
      if (!is_off(s)) return false;
  return true;
}

bool layout_known(const FM_OPL* opl) {
  return opl->max_ch == MELODIC_CHANNELS && silent(opl);
}

uint64_t samples_until_silent(const FM_OPL* opl) {
  // A release turns the operator off at its end point.
  return longest_wait(opl,
                      [](const OPL_SLOT& s) { return s.evm == ENV_MOD_RR ? Wait::END_POINT : Wait::NEVER; });
}

void skip(FM_OPL* opl, uint64_t n) {
  if (n == 0) return;
  // The core keeps the LFO counters as unsigned 32-bit sums; so does this.
  const uint32_t steps = uint32_t(n);
  opl->amsCnt = int32_t(uint32_t(opl->amsCnt) + steps * uint32_t(opl->amsIncr));
  opl->vibCnt = int32_t(uint32_t(opl->vibCnt) + steps * uint32_t(opl->vibIncr));
  for (int c = 0; c < MELODIC_CHANNELS; ++c) {
    OPL_CH& ch = opl->P_CH[c];
    ch.op1_out[1] = n == 1 ? ch.op1_out[0] : 0;
    ch.op1_out[0] = 0;
  }
}

}  // namespace platform::fmopl
