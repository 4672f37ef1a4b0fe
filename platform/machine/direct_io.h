// direct_io.h - the real I/O port space of an x86 PC, for someone with a real
// FM card (or any other device) in the machine.
#pragma once

#include <bitset>

#include "ports.h"

namespace platform {

// DirectBus - inb/outb on the hardware. Linux grants port access per port
// (ioperm) to a process with CAP_SYS_RAWIO; each port is asked for on its
// first use. Time is the Clock's, paced to the wall clock: the chip's own
// timers run in real time.
class DirectBus : public PortBus {
 public:
  //  DirectBus - throws std::runtime_error when the process may not reach the
  //  ports ("direct port access is not permitted: it needs root ..."), when the
  //  kernel offers no port access, or when this build has none (not x86)
  DirectBus();
  ~DirectBus() override;
  void outportb(port_t port, uint8_t value) override;
  uint8_t inportb(port_t port) override;

  //  available - whether this build can reach hardware ports at all
  static bool available();

 private:
  void grant(port_t port);
  std::bitset<65536> m_granted;  // ports ioperm has opened for us
};

}  // namespace platform
