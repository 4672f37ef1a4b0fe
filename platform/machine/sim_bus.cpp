// sim_bus.cpp - the port bus of the simulated machine.
#include "sim_bus.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace platform {

namespace {
constexpr size_t RENDER_CHUNK = 4096;  // samples mixed per pass (a long delay renders in passes)
}  // namespace

// The clock and the sink are borrowed, so both must outlive the bus.
SimBus::SimBus(Clock& clock, AudioSink* sink, const std::vector<port_t>& chips, Opl2::Core core)
    : m_clock(clock), m_sink(sink) {
  for (port_t index : chips) {
    const port_t data = port_t(index + 1);
    for (const Slot& s : m_slots) {
      const port_t sd = port_t(s.index + 1);
      // A chip at 0x388 also takes 0x389, so 0x387, 0x388 and 0x389 are refused as a second index,
      // while 0x38A fits.
      if (index == s.index || index == sd || data == s.index || data == sd) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "FM chips at %X and %X would share a port", unsigned(s.index),
                      unsigned(index));
        throw std::invalid_argument(msg);
      }
    }
    m_slots.push_back({index, std::make_unique<Opl2>(core)});
  }
  // The chips start where the clock stands: nothing is rendered for the time before.
  m_rendered = sample_at(m_clock.now_us());
  // Registering comes last, so a throw above leaves the clock no pointer to a bus that was never
  // finished.
  m_clock.add_listener(this);
}

SimBus::~SimBus() {
  m_clock.remove_listener(this);
}

// Sets *is_data only on a match. The data port wraps at 16 bits: index 0xFFFF has its data port at
// 0.
SimBus::Slot* SimBus::find(port_t port, bool* is_data) {
  for (Slot& s : m_slots) {
    if (port == s.index) {
      *is_data = false;
      return &s;
    }
    if (port == port_t(s.index + 1)) {
      *is_data = true;
      return &s;
    }
  }
  return nullptr;
}

Opl2* SimBus::chip(port_t index) {
  for (Slot& s : m_slots)
    if (s.index == index) return s.chip.get();
  return nullptr;
}

void SimBus::outportb(port_t port, uint8_t value) {
  // After a key wait this brings the clock up to the wall clock, so the time has to be read after
  // it.
  m_clock.wake();
  const uint64_t now = m_clock.now_us();
  render_to(now);
  bool is_data = false;
  Slot* s = find(port, &is_data);
  if (!s) return;
  if (is_data)
    s->chip->write_data(value, now);
  else
    s->chip->write_address(value);
}

uint8_t SimBus::inportb(port_t port) {
  m_clock.wake();
  const uint64_t now = m_clock.now_us();
  render_to(now);
  bool is_data = false;
  Slot* s = find(port, &is_data);
  if (!s || is_data) return 0xFF;
  return s->chip->read_status(now);
}

void SimBus::advance_to(uint64_t now_us) {
  render_to(now_us);
}

// A chip on the Nuked core never reports silence, so with one the bus is never quiet.
bool SimBus::quiet() {
  for (const Slot& s : m_slots)
    if (!s.chip->silent()) return false;
  return !m_sink || !m_sink->sounding();
}

// Does nothing when the samples up to now_us are already out, so repeated calls at one time are
// harmless. 10000 samples due go out in passes of 4096, 4096 and 1808; with no chips they are
// zeros, which keeps the sink in step with the clock.
void SimBus::render_to(uint64_t now_us) {
  const uint64_t target = sample_at(now_us);
  while (m_rendered < target) {
    const size_t n = size_t(std::min<uint64_t>(target - m_rendered, RENDER_CHUNK));
    m_mix.resize(n);
    if (m_slots.size() == 1) {
      m_slots[0].chip->generate(m_mix.data(), n);
    } else {
      m_one.resize(n);
      m_sum.assign(n, 0);
      for (Slot& s : m_slots) {
        s.chip->generate(m_one.data(), n);
        for (size_t i = 0; i < n; ++i) m_sum[i] += m_one[i];
      }
      // Clipping waits for the full sum: 30000 + 10000 - 20000 stays 20000, while a final 40000
      // becomes 32767.
      for (size_t i = 0; i < n; ++i) m_mix[i] = int16_t(std::clamp(m_sum[i], -32768, 32767));
    }
    m_rendered += n;
    if (m_sink) m_sink->write(m_mix.data(), n);
  }
}

}  // namespace platform
