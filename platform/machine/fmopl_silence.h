// SPDX-License-Identifier: LGPL-2.1-or-later
// fmopl_silence.h - where adplug's classic YM3812 core (fmopl) is provably
// silent, and its state after a stretch of that silence, in closed form.
//
// Morse is mostly silence, and the core spends the same work on a silent
// sample as on a sounding one. Silence here is exact, not "quiet enough":
//
//   An operator ("slot") whose envelope has run out sits at evc = EG_OFF with
//   step evs = 0 and end point eve = EG_OFF + 1: the counter never moves and
//   never reaches its end, so the envelope stays where it is. Its output level
//   is TLL + ENV_CURVE[EG_OFF >> 16] (+ AM) >= EG_ENT - 1, the level at which
//   the core neither advances the operator's phase nor adds its output.
//
//   With every operator of the nine melodic channels off and rhythm mode off,
//   each sample is therefore 0 until the next register write, and all that
//   changes per sample is:
//     - the LFO counters amsCnt and vibCnt, each advanced by its increment
//       (modulo 2^32, as the core's own unsigned arithmetic does);
//     - each channel's feedback history op1_out, shifted by one with a 0 in
//       front (so it is {0, 0} after two samples).
//   Phase counters, envelopes and everything else stay as they are.
//
// The core's working globals (its "current chip" cache, the per-sample AM and
// vibrato values, the mixing accumulator) are set afresh before each use, so
// leaving the core uncalled for a while changes nothing there either.
#pragma once

#include <algorithm>
#include <cstdint>

extern "C" {
#include <adplug/fmopl.h>
}

namespace platform::fmopl {

// The core's envelope constants (fmopl.c): 4096 output steps, 16 fraction bits.
constexpr int32_t ENV_BITS = 16;
constexpr int32_t EG_ENT = 4096;
constexpr int32_t EG_DST = EG_ENT << ENV_BITS;        // counter at the start of the decay
constexpr int32_t EG_OFF = (2 * EG_ENT) << ENV_BITS;  // counter of an operator that is off
constexpr uint8_t ENV_MOD_RR = 0x00;                  // envelope phase: release (and off)
constexpr uint8_t ENV_MOD_DR = 0x01;                  // envelope phase: decay (and sustain)
constexpr uint8_t ENV_MOD_AR = 0x02;                  // envelope phase: attack
constexpr uint8_t RHYTHM_MODE = 0x20;                 // register BD bit: channels 6-8 are drums
constexpr int MELODIC_CHANNELS = 9;

//  is_off - the operator's envelope has run out (see above)
inline bool is_off(const OPL_SLOT& s) {
  return s.evs == 0 && s.evc == EG_OFF && s.eve == EG_OFF + 1;
}

//  samples_to_end_point - an envelope phase counts up by evs per sample and
//  ends on the sample where it reaches its end point eve: how many samples
//  that is (at least 1; evs > 0)
inline uint64_t samples_to_end_point(const OPL_SLOT& s) {
  const int64_t left = int64_t(s.eve) - int64_t(s.evc);
  return left <= 0 ? 1 : uint64_t((left + s.evs - 1) / s.evs);
}

// How a sounding operator counts towards a wait for the chip to change.
enum class Wait {
  NONE,       // not at all: it stays as it is
  END_POINT,  // until its envelope phase reaches its end point
  NEVER,      // there is no end to wait for
};
constexpr uint64_t WAIT_NEVER = UINT64_MAX;

//  longest_wait - the longest wait over the sounding operators, each counted
//  as rule(operator) says; WAIT_NEVER where one has no end, or in rhythm mode
template <class Rule>
uint64_t longest_wait(const FM_OPL* opl, Rule rule) {
  if (opl->rythm & RHYTHM_MODE) return WAIT_NEVER;
  uint64_t longest = 0;
  for (int c = 0; c < MELODIC_CHANNELS; ++c) {
    for (const OPL_SLOT& s : opl->P_CH[c].SLOT) {
      if (is_off(s)) continue;
      switch (rule(s)) {
        case Wait::NONE:
          break;
        case Wait::END_POINT:
          if (s.evs <= 0) return WAIT_NEVER;  // a phase that does not move never ends
          longest = std::max(longest, samples_to_end_point(s));
          break;
        case Wait::NEVER:
          return WAIT_NEVER;
      }
    }
  }
  return longest;
}

//  layout_known - a freshly created or reset chip has every operator in the
//  off state described above: the core is the one this reasoning is about
bool layout_known(const FM_OPL* opl);

//  silent - every sample from now until the next register write is 0, and
//  skip() gives the state after any number of them
bool silent(const FM_OPL* opl);

//  samples_until_silent - how many samples the core still has to emulate
//  before it falls silent on its own, when every sounding operator is in
//  its release; 0 when silent already, UINT64_MAX when some operator will
//  not run out by itself (a held key, rhythm mode). A hint only: silent()
//  decides.
uint64_t samples_until_silent(const FM_OPL* opl);

//  skip - moves a silent() chip on by n samples, exactly as n calls of the
//  core would (their output being n zeros)
void skip(FM_OPL* opl, uint64_t n);

}  // namespace platform::fmopl
