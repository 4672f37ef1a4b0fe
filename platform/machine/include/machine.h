// machine.h - builds the machine a program runs on: port bus, clock and sound,
// simulated (the default), real hardware, or scripted for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio.h"
#include "opl2_regs.h"
#include "ports.h"

namespace platform {

struct MachineOptions {
  enum class Ports { simulated, direct };
  Ports ports = Ports::simulated;
  std::vector<port_t> chips{OPL_INDEX};  // index ports of simulated chips (data = index + 1)
  bool audio = true;                     // play on the default audio device
  std::string audio_device;              // or on the device of this name ("" = default)
  bool audio_required = false;           // no device is an error, not a silent run
  std::string record;                    // also write the chip's output here ("" = no)
  int record_rate_hz = 0;                // its sample rate (0 = its format's; see make_file_sink)
  Pacing pacing = Pacing::real;
  //  lead_ms - with real pacing on simulated chips, how far emulated time may
  //  run ahead of the wall clock before a wait sleeps (Clock::set_lead); 0
  //  sleeps behind every step. Real hardware always waits behind every step.
  unsigned lead_ms = 0;
};

// The lead the beacon runs its simulated chip with: it wakes every 10 ms
// instead of every millisecond, and the sound queue's 40 ms hold the samples
// that are ahead.
constexpr unsigned SIM_LEAD_MS = 10;

// Machine - owns the clock, the bus and the sound chain of one run.
class Machine {
 public:
  virtual ~Machine() = default;
  virtual Clock& clock() = 0;
  virtual PortBus& bus() = 0;
  //  finish - flush audio, close a recording complete; idempotent. With
  //  tail_ms the simulated chips sound on that much past the clock's now
  //  (without waiting for it), so that a tone keyed off just before the end
  //  dies away in its release instead of being cut off.
  virtual void finish(unsigned tail_ms = 0) = 0;
  //  notice - one line (no line break) to show the operator before any screen
  //  is drawn, e.g. "no audio device, running silent (<why>)"; "" = none
  virtual std::string notice() const = 0;
  //  idle - the program is waiting for a key: call this while waiting (the
  //  console's idle hook: con.set_idle_hook([&] { machine.idle(); })), so that
  //  with real pacing emulated time follows the wall clock, never ahead of it,
  //  and the chip's sound keeps flowing to the device; a no-op when unpaced
  virtual void idle() { clock().idle(); }
  //  idle_wait_ms - how long a key wait may go on before idle() is due again:
  //  short while sound is on its way to the device, longer while nothing can
  //  be heard, so that a program waiting for a key wakes seldom
  virtual int idle_wait_ms() { return 10; }
  //  sound_standby - with on, a sound device may be let go of while nothing
  //  sounds (a long wait); off takes it again: false with *why when it could
  //  not (the run goes on silent). Files and simulated time are not affected.
  virtual bool sound_standby(bool /*on*/, std::string* /*why*/) { return true; }
  //  sound_lost - the sound device the run plays on has gone: true with *why
  virtual bool sound_lost(std::string* /*why*/) { return false; }
};

//  make_machine - throws std::runtime_error with a clear message when the
//  options cannot be met (no permission for direct ports, a bad recording file)
std::unique_ptr<Machine> make_machine(const MachineOptions& opts);

//  virtual_clock_requested - CW_VIRTUAL_CLOCK=1 in the environment: end-to-end
//  tests run programs on an unpaced clock and without a sound device
bool virtual_clock_requested();

}  // namespace platform
