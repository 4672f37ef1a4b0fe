// options.h - trabinex's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datagrams.h"
#include "keyer.h"
#include "machine.h"
#include "schedule.h"
#include "tx_line.h"

namespace beacon {

// KeyingOptions - the element times and the pitch, as the command line gives them.
struct KeyingOptions {
  Timing timing;              // --wpm, --farnsworth, --weight, --slow, --dfcw, --fsk
  double tone_hz = 0;         // --tone (0 = the program's 799.6 Hz)
  double shift_hz = 0;        // --dfcw, --fsk: the shift asked for
  bool weight_given = false;  // --weight was given (0 or not)
  bool timing_given() const { return !timing.dos(); }
  bool given() const { return timing_given() || tone_hz > 0; }
  //  pitch - the base pitch keyed: the nearest F-number and block (with the shift in its block)
  Pitch pitch(int* shift_steps = nullptr) const;
};

struct Options {
  std::string config;  // --config: the beacon text file ("" = searched for)
  std::vector<platform::port_t> chips{platform::OPL_INDEX};  // --chip: index ports of simulated chips
  bool chips_given = false;                                  // --chip was given
  platform::MachineOptions::Ports ports = platform::MachineOptions::Ports::simulated;  // --ports
  bool audio = true;                  // --audio none turns the sound device off
  std::string record;                 // --record: also write the chip's output here
  std::string address;                // --address: hex digits taken as typed ("" = none)
  platform::port_t address_port = 0;  // ... and the port they name
  std::string render;                 // --render: write the keyed text to this audio file
  long repeat = 1;                    // --repeat: passes of the text in a render (transmissions
                                      // with a schedule)
  bool repeat_given = false;

  // --- on the air
  platform::LineSpec ptt;      // --ptt: the transmitter's PTT (text "" = none)
  platform::LineSpec key;      // --key: a key line following every element ("" = none)
  unsigned ptt_lead_ms = 100;  // --ptt-lead: PTT on this long before the first tone
  unsigned ptt_tail_ms = 300;  // --ptt-tail: and off this long after the last key-off
  bool lead_given = false, tail_given = false;
  uint64_t tx_limit_s = 0;          // --tx-limit: longest transmission in seconds, 0 = none
  std::string ptt_log;              // --ptt-log: every line change with its time
  std::string audio_device;         // --audio-device: play on this device ("" = default)
  bool audio_required = false;      // --audio required: no device is an error
  bool list_audio_devices = false;  // --list-audio-devices
  bool show_config = false;         // --show-config: say which beacon text would be read, and exit
  ScheduleOptions schedule;         // --every, --align, --passes, --carrier
  int rate_hz = 0;                  // --rate: sample rate of the --render or --record file (0 = its format's)
  KeyingOptions keying;             // --wpm, --farnsworth, --weight, --tone, --slow, --dfcw, --fsk

  // --- keying for loggers (the cwdaemon protocol on UDP)
  bool listen = false;                    // --listen: take requests from the network
  std::vector<platform::Peer> listen_at;  // where: loopback (127.0.0.1 and ::1) by default
  std::vector<platform::Cidr> allow;      // --allow: senders heard besides loopback
  bool allow_control = false;             // --allow-control: ESC 5, ESC 8 and the port codes obeyed
};

enum class Parsed { run, help, version, error };

//  parse_options - fills opts from argv; on Parsed::error, *error says why
Parsed parse_options(int argc, char** argv, Options& opts, std::string* error);

//  usage - the help text
std::string usage();

//  keying_lines - what the keyer says once on standard error about the pitch
//  and shift it keys ("keying at 799.6 Hz (F-number 527, block 5)", "shift
//  4.55 Hz, 3 steps"); none without --tone, --dfcw or --fsk
std::vector<std::string> keying_lines(const KeyingOptions& k);

//  probe_port_list - the ports --ports direct lets be keyed, in words
std::string probe_port_list();

//  parse_hex_port - 1 to 4 hexadecimal digits, as the address entry takes them
bool parse_hex_port(const std::string& s, platform::port_t* port);

}  // namespace beacon
