// recording_bus.cpp - a port bus that logs every access with its emulated time.
#include <cstdio>

#include "ports.h"

namespace platform {

// The entry is logged before the write is passed on, with the time the clock shows on entry.
void RecordingBus::outportb(port_t port, uint8_t value) {
  m_trace.push_back({m_clock.now_us(), 'W', port, value});
  if (m_inner) m_inner->outportb(port, value);
}

uint8_t RecordingBus::inportb(port_t port) {
  // The read comes first because the entry needs its value; without an inner bus it gives 0xFF.
  uint8_t v = m_inner ? m_inner->inportb(port) : 0xFF;
  m_trace.push_back({m_clock.now_us(), 'R', port, v});
  return v;
}

std::string RecordingBus::trace_text() const {
  std::string out;
  char line[48];
  for (const PortAccess& a : m_trace) {
    // A write of 0x20 to port 0x388 at 1500 us reads "W 0388 20 @1500".
    std::snprintf(line, sizeof line, "%c %04X %02X @%llu\n", a.dir, unsigned(a.port), unsigned(a.value),
                  static_cast<unsigned long long>(a.t_us));
    out += line;
  }
  return out;
}

}  // namespace platform
