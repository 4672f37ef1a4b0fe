// serial_port.h - the modem control lines (RTS, DTR) of a serial device, the
// usual way to key a transmitter through a transistor or an opto-coupler.
#pragma once

#include <memory>
#include <string>

#include "tx_line.h"

namespace platform {

// SerialPort - RTS and DTR of one open serial device.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  //  set_line - the line raised (high) or cleared; throws LineError
  virtual void set_line(ModemLine line, bool high) = 0;
  //  check - the device still answers (an unplugged USB adapter does not); throws LineError
  virtual void check() = 0;
  //  emergency_set - set_line from a signal handler: one system call, no throw
  virtual void emergency_set(ModemLine line, bool high) noexcept = 0;
};

//  open_serial_port - opens path and, as its very first act on it, sets RTS
//  and DTR to their idle levels (cleared unless *_idle_high): opening a tty
//  raises both, which would key a transmitter. Takes the device exclusively.
//  With a line idle high, HUPCL is cleared so that the close keeps it high.
//  Throws LineError("cannot open PATH: why") and the like.
std::shared_ptr<SerialPort> open_serial_port(const std::string& path, bool rts_idle_high, bool dtr_idle_high);

//  serial_line - a TxLine on one line of port; active is high, or low when inverted
std::unique_ptr<TxLine> serial_line(std::shared_ptr<SerialPort> port, ModemLine line, bool inverted);

}  // namespace platform
