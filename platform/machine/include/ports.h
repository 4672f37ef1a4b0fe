// ports.h - the PC's I/O port space and the millisecond clock, as the beacon sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using port_t = uint16_t;

// PortBus - the 16-bit I/O port space. A port where no device answers reads
// 0xFF and ignores writes, as on an ISA bus.
class PortBus {
 public:
  virtual ~PortBus() = default;
  virtual void outportb(port_t port, uint8_t value) = 0;  // port byte write, in program order
  virtual uint8_t inportb(port_t port) = 0;               // port byte read
};

// How the clock relates emulated time to the wall clock.
enum class Pacing {
  real,  // delay() sleeps to a running absolute deadline, so 1 ms steps keep to the wall clock
  none,  // delay() only advances emulated time: tests and offline rendering
};

// TimeListener - told whenever emulated time has moved on (the chip renders its audio then).
class TimeListener {
 public:
  virtual ~TimeListener() = default;
  virtual void advance_to(uint64_t now_us) = 0;
};

// Clock - emulated time is the sum of all delays. The devices never read the
// wall clock; they are told the time.
class Clock {
 public:
  explicit Clock(Pacing pacing);

  uint64_t now_us() const { return m_now_us; }
  Pacing pacing() const { return m_pacing; }
  uint64_t delay_calls() const { return m_delay_calls; }  // how often delay() ran

  //  delay - DOS delay(ms): emulated time moves on by exactly ms; with real
  //  pacing the call then sleeps until the wall clock has caught up.
  void delay(unsigned ms);

  //  idle - the program waits for input: with real pacing, emulated time
  //  follows the wall clock meanwhile (so audio keeps flowing); otherwise a no-op.
  void idle();

  void add_listener(TimeListener* l);     // listeners are called in order of adding
  void remove_listener(TimeListener* l);

 private:
  void notify();

  Pacing m_pacing;
  uint64_t m_now_us = 0;       // emulated time since start
  uint64_t m_delay_calls = 0;  // number of delay() calls
  int64_t m_origin_us = 0;     // wall time that corresponds to emulated time 0
  std::vector<TimeListener*> m_listeners;
};

// One port access as a RecordingBus saw it.
struct PortAccess {
  uint64_t t_us;   // emulated time of the access
  char dir;        // 'W' write, 'R' read
  port_t port;
  uint8_t value;   // written, or read back
  bool operator==(const PortAccess&) const = default;
};

// RecordingBus - decorates a bus (or stands alone, reading 0xFF) and logs every
// access with its emulated time: the test double for hardware code.
class RecordingBus : public PortBus {
 public:
  RecordingBus(const Clock& clock, PortBus* inner = nullptr) : m_clock(clock), m_inner(inner) {}
  void outportb(port_t port, uint8_t value) override;
  uint8_t inportb(port_t port) override;

  const std::vector<PortAccess>& trace() const { return m_trace; }
  void clear() { m_trace.clear(); }
  //  trace_text - one access per line, "W 0388 04 @12000", for readable diffs
  std::string trace_text() const;

 private:
  const Clock& m_clock;
  PortBus* m_inner;
  std::vector<PortAccess> m_trace;
};

}  // namespace platform
