// sim_bus.h - the simulated machine's port bus: YM3812 chips at their index
// ports, rendering their sound as emulated time moves on.
#pragma once

#include <memory>
#include <vector>

#include "audio.h"
#include "opl2.h"
#include "ports.h"

namespace platform {

// SimBus - maps Opl2 chips onto the port space, AdLib style: the index port
// takes the register number and reads the status register; the data port
// (index + 1, within 16 bits) takes the value. A read of the data port gives
// 0xFF: the YM3812 drives the data bus only for a status read (A0 = 0), and
// an undriven ISA bus reads all ones. Every other port reads 0xFF and ignores
// writes.
//
// The bus listens to the clock. Before every port access and whenever time
// moves on, it first renders every chip up to the clock's now, mixes them and
// hands the samples to the sink, so a register write takes effect on the exact
// sample of its emulated time: sample k covers [k, k + 1) / OPL_RATE_HZ s.
class SimBus : public PortBus, public TimeListener, public QuietGate {
 public:
  //  SimBus - chips at the given index ports; sink may be null (sound dropped).
  //  Throws std::invalid_argument when two chips would share a port.
  SimBus(Clock& clock, AudioSink* sink, const std::vector<port_t>& chips,
         Opl2::Core core = Opl2::Core::classic);
  ~SimBus() override;
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  void outportb(port_t port, uint8_t value) override;
  uint8_t inportb(port_t port) override;
  void advance_to(uint64_t now_us) override;
  //  quiet - every chip is silent and the sink has no sound left to play
  bool quiet() override;

  //  chip - the chip whose index port this is, or nullptr
  Opl2* chip(port_t index);
  //  samples_rendered - how many samples have gone to the sink so far
  uint64_t samples_rendered() const { return m_rendered; }
  //  sample_at - the sample on which an access at emulated time t_us lands
  static uint64_t sample_at(uint64_t t_us) { return t_us * uint64_t(OPL_RATE_HZ) / 1'000'000u; }

 private:
  struct Slot {
    port_t index;  // index port; data port is index + 1
    std::unique_ptr<Opl2> chip;
  };
  Slot* find(port_t port, bool* is_data);
  void render_to(uint64_t now_us);

  Clock& m_clock;
  AudioSink* m_sink;
  std::vector<Slot> m_slots;
  uint64_t m_rendered = 0;     // samples produced since emulated time 0
  std::vector<int16_t> m_mix;  // mixed output of one render step
  std::vector<int16_t> m_one;  // one chip's output of one render step
  std::vector<int32_t> m_sum;  // the chips' outputs added up, before clipping
};

}  // namespace platform
