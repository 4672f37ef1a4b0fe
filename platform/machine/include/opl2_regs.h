// opl2_regs.h - the YM3812 (OPL2) as a program sees it: its default port, its
// register map, its status and timer-control bits and its timer ticks. Drawn
// once, for the chip model and for the programs that drive a chip.
#pragma once

#include <cstdint>

#include "ports.h"

namespace platform {

constexpr port_t OPL_INDEX = 0x388;  // where an AdLib-compatible card answers; data port at OPL_INDEX + 1

namespace opl {

// The registers this system writes (one byte each; "op" = operator offset,
// 0x00 modulator and 0x03 carrier of channel 0; "ch" = channel 0..8):
//
//   02       xxxxxxxx  timer 1 preset: overflows every 80 us x (256 - preset)
//   03       xxxxxxxx  timer 2 preset: overflows every 320 us x (256 - preset)
//   04       x-------  IRQ reset: clears the timer flags, the other bits are ignored
//            -x------  mask timer 1 (its flag is cleared and never set)
//            --x-----  mask timer 2
//            ------x-  start timer 2 (0 stops it)
//            -------x  start timer 1 (0 stops it)
//   20+op    x-------  amplitude modulation
//            -x------  vibrato
//            --x-----  envelope type (1 = sustain while keyed)
//            ---x----  key-scale rate
//            ----xxxx  frequency multiplier
//   40+op    xx------  key-scale level
//            --xxxxxx  total level, attenuation in 0.75 dB steps
//   60+op    xxxx----  attack rate
//            ----xxxx  decay rate
//   80+op    xxxx----  sustain level, 3 dB steps
//            ----xxxx  release rate
//   A0+ch    xxxxxxxx  F-number bits 7-0
//   B0+ch    --x-----  key on
//            ---xxx--  block (octave)
//            ------xx  F-number bits 9-8
//
//   tone frequency = F-number x 49716 Hz / 2^(20 - block)
//
// Status register (read at the index port):
//
//            x-------  IRQ: some timer flag is set
//            -x------  timer 1 has overflowed
//            --x-----  timer 2 has overflowed
//            -----xx-  always 1 on a YM3812 (reads as 0x06 when idle)

// Registers; "+op" and "+ch" registers are per operator and per channel.
constexpr uint8_t REG_TIMER1 = 0x02;      // timer 1 preset
constexpr uint8_t REG_TIMER2 = 0x03;      // timer 2 preset
constexpr uint8_t REG_TIMER_CTRL = 0x04;  // timer control
constexpr uint8_t REG_OP_MODE = 0x20;     // +op: AM, vibrato, envelope type, KSR, multiplier
constexpr uint8_t REG_OP_LEVEL = 0x40;    // +op: key-scale level, total level
constexpr uint8_t REG_OP_ATTACK = 0x60;   // +op: attack and decay rates
constexpr uint8_t REG_OP_SUSTAIN = 0x80;  // +op: sustain level, release rate
constexpr uint8_t REG_FNUM_LOW = 0xA0;    // +ch: F-number bits 7-0
constexpr uint8_t REG_KEY_BLOCK = 0xB0;   // +ch: key on, block, F-number bits 9-8

constexpr uint8_t OP_MODULATOR = 0x00;  // channel 0's first operator
constexpr uint8_t OP_CARRIER = 0x03;    // channel 0's second operator, the one heard

constexpr uint8_t KEY_ON = 0x20;  // REG_KEY_BLOCK bit: the channel sounds

// Timer control (register 4) bits.
constexpr uint8_t CTRL_IRQ_RESET = 0x80;  // clears the flags; the other bits are ignored then
constexpr uint8_t CTRL_MASK_T1 = 0x40;    // timer 1's flag is cleared and never set
constexpr uint8_t CTRL_MASK_T2 = 0x20;
constexpr uint8_t CTRL_START_T2 = 0x02;  // 0 stops it
constexpr uint8_t CTRL_START_T1 = 0x01;

// Status register bits (read at the index port).
constexpr uint8_t STATUS_IRQ = 0x80;     // any unmasked timer flag
constexpr uint8_t STATUS_TIMER1 = 0x40;  // timer 1 overflowed
constexpr uint8_t STATUS_TIMER2 = 0x20;  // timer 2 overflowed
constexpr uint8_t STATUS_FLAGS = STATUS_IRQ | STATUS_TIMER1 | STATUS_TIMER2;
constexpr uint8_t STATUS_IDLE = 0x06;  // low bits a real YM3812 drives high

constexpr uint32_t TIMER1_TICK_US = 80;   // timer 1 counts in 80 us steps
constexpr uint32_t TIMER2_TICK_US = 320;  // timer 2 counts in 320 us steps

}  // namespace opl
}  // namespace platform
