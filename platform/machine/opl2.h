// opl2.h - a YM3812 (OPL2) FM synthesizer: its two ports, its status register
// and timers, and its sound.
//
// The chip never reads a clock: whoever owns it tells it the emulated time on
// every access that depends on time (the timers), and asks it for the next n
// samples at OPL_RATE_HZ as time moves on. The sound comes from one of two FM
// cores packaged with adplug; the status register and the two timers are
// modelled here, because the cores either have none (Nuked) or report their
// timers through a callback without a context pointer (classic).
//
// The register map, status bits and timer ticks are in opl2_regs.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "opl2_regs.h"

namespace platform {

class Opl2 {
 public:
  // Which FM core makes the sound.
  enum class Core {
    classic,  // the YM3812 core of adplug's fmopl.c: cheap, the default
    nuked,    // Nuked OPL3 run in OPL2 mode: closer to the chip, about 12x the CPU
  };

  explicit Opl2(Core core = Core::classic);
  ~Opl2();
  Opl2(const Opl2&) = delete;
  Opl2& operator=(const Opl2&) = delete;

  //  write_address - the index port: latches the register number
  void write_address(uint8_t value) { m_address = value; }
  //  write_data - the data port: writes the latched register at time now_us
  void write_data(uint8_t value, uint64_t now_us);
  //  read_status - the status register as it stands at time now_us
  uint8_t read_status(uint64_t now_us);

  //  generate - the next count samples of the chip's output at OPL_RATE_HZ.
  //  With the classic core, only what sounds is computed, bit for bit as the
  //  core would: where it is provably silent (every operator's envelope has
  //  run out) the samples are zeros and its state moves on in closed form
  //  (fmopl_silence.h); a tone past its attack is computed over its own
  //  channel only (fmopl_tone.h); the rest the core renders itself.
  void generate(int16_t* out, size_t count);

  //  silent - every sample from now until the next register write is 0, as
  //  far as it is known (the classic core's state is read for that; for the
  //  other core this is false)
  bool silent() const;

  //  set_full_emulation - let the core render every sample (for comparing
  //  the two; the output is the same)
  void set_full_emulation(bool full) { m_full = full; }
  //  samples_skipped - how many samples so far were silences in closed form
  uint64_t samples_skipped() const { return m_skipped; }
  //  samples_by_core - how many samples so far the core rendered itself
  uint64_t samples_by_core() const { return m_by_core; }

  Core core() const { return m_core; }
  //  reg - the value last written to a register (0 after reset)
  uint8_t reg(uint8_t r) const { return m_regs[r]; }

 private:
  // Timer - counts up from its preset in fixed ticks and raises its flag at
  // overflow, reloading the preset; evaluated lazily at the time it is asked.
  struct Timer {
    uint32_t tick_us;      // length of one count
    uint8_t preset = 0;    // register 2 or 3
    bool running = false;  // start bit
    bool masked = false;   // mask bit
    bool flag = false;     // overflow flag in the status register
    uint64_t next_us = 0;  // emulated time of the next overflow while running

    uint64_t period_us() const { return uint64_t(tick_us) * (256u - preset); }
    void update(uint64_t now_us);
    void start(uint64_t now_us);
  };

  void control(uint8_t value, uint64_t now_us);  // a write to register 4
  void update_timers(uint64_t now_us);

  struct CoreState;  // the FM core behind the sound
  Core m_core;
  std::unique_ptr<CoreState> m_fm;
  uint8_t m_address = 0;     // latched register number
  uint8_t m_regs[256] = {};  // last value written to each register
  Timer m_t1{opl::TIMER1_TICK_US};
  Timer m_t2{opl::TIMER2_TICK_US};
  bool m_full = false;     // set_full_emulation
  uint64_t m_skipped = 0;  // samples_skipped
  uint64_t m_by_core = 0;  // samples_by_core
};

}  // namespace platform
