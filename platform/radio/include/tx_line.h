// tx_line.h - a transmitter's control lines: PTT (push-to-talk) and the key
// line, on a serial port's RTS or DTR, on a GPIO line of the kernel's GPIO
// character device (a Raspberry Pi's pins), through Hamlib (a radio's CAT
// port, the GPIO of a CM108 USB sound adapter), a rigctld daemon, or on paper
// only. Every call that asks a device has a deadline (RIG_DEADLINE_MS for a
// radio), so that a device that hangs is a failure within a second.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// How long one call to a radio (Hamlib, rigctld) may take before it counts
// as failed: a radio that does not answer is noticed within a second.
constexpr int RIG_DEADLINE_MS = 500;

// LineError - a line's device failed or could not be opened; what() is one
// plain line that names the option and the device.
struct LineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// TxLine - one control line. Inactive when opened; it never changes by itself.
class TxLine {
 public:
  virtual ~TxLine() = default;
  //  set - active (transmitting, key down) or inactive; throws LineError when
  //  the device does not take it
  virtual void set(bool active) = 0;
  //  check - asks the device whether it is still there; throws LineError
  virtual void check() {}
  //  emergency_off - inactive at once, from a handler of a fatal signal: only
  //  system calls where the device allows it; never throws
  virtual void emergency_off() noexcept {}
};

// Which modem control line of a serial port.
enum class ModemLine { rts, dtr };

// LineSpec - a parsed --ptt or --key value.
struct LineSpec {
  enum class Kind { serial, hamlib, rigctld, cm108, gpio };
  Kind kind = Kind::serial;
  std::string text;                 // as given on the command line
  std::string device;               // serial, CAT, hidraw or GPIO chip device; the host for rigctld
  ModemLine line = ModemLine::rts;  // serial: which line
  bool inverted = false;            // serial: active is the line cleared (low); gpio: active-low
  std::string gpio_line;            // gpio: the line's number on its chip, or its name
  int model = 0;                    // hamlib: the rig model number, as `rigctl -l` lists it
  int baud = 0;                     // hamlib: serial speed, 0 = the model's default
  int port = 4532;                  // rigctld: TCP port
};

constexpr int RIGCTLD_PORT = 4532;  // rigctld's default port

//  parse_line_spec - serial:DEVICE:RTS|DTR[:inverted], gpio:CHIP:LINE[:active-low],
//  hamlib:MODEL:DEVICE[:BAUD], rigctld[:HOST[:PORT]], cm108:DEVICE; with
//  key_only set only serial and gpio lines are taken. false with *why (one
//  line) when the text is none of these.
bool parse_line_spec(const std::string& text, bool key_only, LineSpec* spec, std::string* why);

//  same_device - both paths are one device: the same file once resolved (a
//  character device by its device number), however they are spelled
bool same_device(const std::string& a, const std::string& b);

//  same_line - both specs name the same physical line
bool same_line(const LineSpec& a, const LineSpec& b);

// TxLines - the PTT and key lines of one run (either may be null).
struct TxLines {
  std::unique_ptr<TxLine> ptt, key;
};

//  open_lines - opens the devices and forces every line inactive at once;
//  lines on the same serial device share it. Throws LineError with a clear
//  line (naming the option) when a device cannot be opened.
TxLines open_lines(const LineSpec* ptt, const LineSpec* key);

//  paper_line - a line without a device, for renders: only its log shows it
std::unique_ptr<TxLine> paper_line();

//  arm_emergency_off - on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
//  SIGABRT, SIGQUIT, SIGPIPE) these lines go inactive first, then the handler
//  that was there before runs (or the default action). Call it once the
//  console has installed its own handlers; disarm_emergency_off before the
//  lines are destroyed.
void arm_emergency_off(TxLine* a, TxLine* b);
void disarm_emergency_off();

//  arm_emergency_remove - on such a fatal signal this file is removed too
//  (after the lines are off): a growing log that would look complete
//  otherwise; "" forgets it. Needs arm_emergency_off.
void arm_emergency_remove(const std::string& path);

}  // namespace platform
