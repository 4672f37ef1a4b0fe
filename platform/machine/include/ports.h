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

// WallTime - the wall clock a paced Clock keeps to: CLOCK_MONOTONIC for a
// program, a virtual one in tests.
class WallTime {
 public:
  virtual ~WallTime() = default;
  virtual int64_t now_us() = 0;
  //  sleep_until - returns once the wall clock has reached t_us, or earlier
  //  when a signal arrives (the caller looks for a break and sleeps again)
  virtual void sleep_until(int64_t t_us) = 0;
};

//  system_wall_time - CLOCK_MONOTONIC and clock_nanosleep
WallTime& system_wall_time();

// QuietGate - asked by a paced clock before a wait that it need not pace
// (see Clock::Hurry): whether nothing can be heard now, nor is still on its
// way to the listener.
class QuietGate {
 public:
  virtual ~QuietGate() = default;
  virtual bool quiet() = 0;
};

// Clock - emulated time is the sum of all delays. The devices never read the
// wall clock; they are told the time.
class Clock {
 public:
  explicit Clock(Pacing pacing, WallTime* wall = nullptr);  // wall: nullptr = system_wall_time()

  uint64_t now_us() const { return m_now_us; }
  Pacing pacing() const { return m_pacing; }
  uint64_t delay_calls() const { return m_delay_calls; }  // how often delay() ran
  uint64_t sleeps() const { return m_sleeps; }            // how often a delay() slept

  //  delay - DOS delay(ms): emulated time moves on by exactly ms; with real
  //  pacing the call then sleeps until the wall clock has caught up (but see
  //  set_lead and Hurry).
  void delay(unsigned ms);

  //  delay_us - the same to the microsecond: waits that must end on one
  //  output sample (the keyer's element times at any speed)
  void delay_us(uint64_t us);

  //  delay_until - delay_us to emulated time t_us; nothing when it has passed
  void delay_until(uint64_t t_us) {
    if (t_us > m_now_us) delay_us(t_us - m_now_us);
  }

  //  idle - the program waits for input: with real pacing, emulated time
  //  follows the wall clock meanwhile (so audio keeps flowing); otherwise a no-op.
  void idle();

  //  wake - the program has stopped waiting: if the last thing this clock did
  //  was idle(), emulated time meets the wall clock once more (a wait for a
  //  key may end up to one idle slice after its last idle()). The simulated
  //  bus calls it before each access, delay() before each step.
  void wake();

  //  set_lead - with real pacing, let emulated time run up to lead_ms ahead
  //  of the wall clock: a delay() sleeps only once it is further ahead than
  //  that, and then to its own deadline, so 1 ms steps wake the program every
  //  lead_ms instead of every millisecond. Deadlines stay absolute: over a run
  //  emulated time keeps to the wall clock as closely as without a lead. For a
  //  simulated machine, whose sound queue buffers more than that anyway; 0
  //  (the default) sleeps behind every step, as real hardware needs.
  void set_lead(unsigned lead_ms) { m_lead_us = int64_t(lead_ms) * 1000; }

  //  set_quiet_gate - what a Hurry asks (nullptr: nothing may hurry)
  void set_quiet_gate(QuietGate* gate) { m_gate = gate; }

  // Hurry - while one exists, a delay() on a paced clock whose quiet gate
  // says nothing is to be heard advances emulated time without sleeping, and
  // the wall clock is taken to stand there: a stretch that nobody can hear
  // (the beacon's search for the chip) takes no real time. Without a gate
  // (real hardware) every wait stays real.
  class Hurry {
   public:
    explicit Hurry(Clock& clock) : m_clock(clock), m_was(clock.m_hurry) { clock.m_hurry = true; }
    ~Hurry() { m_clock.m_hurry = m_was; }
    Hurry(const Hurry&) = delete;
    Hurry& operator=(const Hurry&) = delete;

   private:
    Clock& m_clock;
    bool m_was;
  };

  void add_listener(TimeListener* l);  // listeners are called in order of adding
  void remove_listener(TimeListener* l);

 private:
  void notify();

  Pacing m_pacing;
  WallTime& m_wall;
  uint64_t m_now_us = 0;        // emulated time since start
  uint64_t m_delay_calls = 0;   // number of delay() calls
  uint64_t m_sleeps = 0;        // number of delay() calls that slept
  int64_t m_origin_us = 0;      // wall time that corresponds to emulated time 0
  int64_t m_lead_us = 0;        // set_lead
  QuietGate* m_gate = nullptr;  // set_quiet_gate
  bool m_hurry = false;         // a Hurry is in force
  bool m_idling = false;        // idle() ran and no delay() since
  std::vector<TimeListener*> m_listeners;
};

// One port access as a RecordingBus saw it.
struct PortAccess {
  uint64_t t_us;  // emulated time of the access
  char dir;       // 'W' write, 'R' read
  port_t port;
  uint8_t value;  // written, or read back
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
