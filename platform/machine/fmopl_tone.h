// SPDX-License-Identifier: LGPL-2.1-or-later
// fmopl_tone.h - the sounding samples of adplug's classic YM3812 core in its
// plain states, computed over the sounding channels only.
//
// The core works through all nine channels for every sample, though a beacon
// sounds one. Here the same arithmetic runs over the channels that have an
// operator still sounding, on the core's own state and its own sine and level
// tables (reached through each operator's wavetable pointer), while the
// channels that are off move on in closed form (fmopl_silence.h). The result
// is the core's, bit for bit, in the states where its arithmetic is plain:
//
//   - no operator in its attack: decay, sustain and release follow a linear
//     envelope curve, ENV_CURVE[evc >> 16] = (evc >> 16) - 4096 up to the off
//     level (4095), whereas the attack's curve is a table of powers that only
//     the core holds;
//   - no sounding operator with amplitude modulation or vibrato (they read
//     the core's LFO tables through a cache of its own), and rhythm mode off.
//
// Outside them the core itself renders, until they hold again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fmopl_silence.h"

namespace platform::fmopl {

//  plain - the chip is in a state render_plain() computes exactly; it stays
//  in one until the next register write
bool plain(const FM_OPL* opl);

//  samples_until_plain - how many samples the core has to render before
//  plain() holds, when only attacks stand in the way; UINT64_MAX when
//  something else does (a hint only: plain() decides)
uint64_t samples_until_plain(const FM_OPL* opl);

//  render_plain - the next n samples of a plain() chip into out, and its
//  state after them, exactly as the core would make them
void render_plain(FM_OPL* opl, int16_t* out, size_t n);

}  // namespace platform::fmopl
