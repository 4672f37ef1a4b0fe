// trabinex.h - the Morse beacon: its module state and its functions, on the
// platform's console, port bus and clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "keyer.h"
#include "opl2_regs.h"
#include "ports.h"
#include "progpath.h"

namespace beacon {

constexpr int32_t NO_ADDR = 100000;  // aadr when no sound address is chosen (0x186A0)
// The probe visits platform::OPL_INDEX first (the AdLib port), then the even
// ports PROBE_LOW..PROBE_HIGH.
constexpr int32_t PROBE_LOW = 0x200;
constexpr int32_t PROBE_HIGH = 0x270;
constexpr int MAX_FOUND = 49;  // adr holds 49 addresses and the end mark 0

//  is_probe_port - one of the index ports the probe visits
bool is_probe_port(int32_t port);

// RunSetup - what a run takes from outside the program: the command line's choices.
struct RunSetup {
  std::string config;             // read this beacon text file instead of the one beside the program
  bool only_probe_ports = false;  // real hardware: accept only the probed ports as a typed address
  std::string typed;              // keys taken as typed before the operator's own
  Timing timing;                  // --wpm, --slow, ...: the element times (as it comes: the program's own)
  Pitch pitch;                    // --tone: the base pitch (as it comes: 799.6 Hz)
  int shift_steps = 0;            // --dfcw, --fsk: the shift in F-number steps
};

// What the beacon loop does once an address is chosen.
enum class Loop {
  text,      // key the text, character after character, as the DOS program does
  schedule,  // transmissions on a timetable (schedule_step); the voice is set up keyed off
};

// Trabinex - the beacon program. Its functions share their state through
// these members, as the program's module variables; one instance is one run.
struct Trabinex {
  Trabinex(platform::Console& con, platform::PortBus& bus, platform::Clock& clock, RunSetup setup = {})
      : keyer(bus, clock),
        config_override(std::move(setup.config)),
        only_probe_ports(setup.only_probe_ports),
        typed(std::move(setup.typed)),
        timing(setup.timing),
        pitch(setup.pitch),
        shift_steps(setup.shift_steps),
        con(con),
        bus(bus),
        clock(clock) {
    keyer.set_stop([this] { return key_waiting(); });
  }
  Trabinex(const Trabinex&) = delete;
  Trabinex& operator=(const Trabinex&) = delete;

  // The keyer: the voice, the key register, the Morse table and the element
  // times. The program's module variables of the voice are its members.
  Keyer keyer;

  // --- configuration file
  int handle = 0;     // open configuration file (file descriptor), -1 when the open failed
  std::string ext;    // extension of the configuration file's name: "cfg"
  std::string file;   // base name of the program file
  std::string dire;   // directory of the program file, with its closing slash
  std::string drive;  // drive part of the program's path: none on Linux, kept empty
  std::string g;      // path of the configuration file
  std::string p;      // the program file's own path, as found ("" = not found)

  // --- tone and keying
  uint8_t nn = 0;                  // index in text of the next character to key
  uint8_t& tbyte1 = keyer.tbyte1;  // attack/decay of both operators (registers 0x60, 0x63)
  uint8_t& tbyte2 = keyer.tbyte2;  // sustain/release of both operators (registers 0x80, 0x83)
  uint8_t& byte1 = keyer.byte1;    // F-number bits 7-0 (register 0xA0)
  uint8_t& byte2 = keyer.byte2;    // key register byte with key-on: block 5, F-number bits 9-8 = 2
  uint8_t& on = keyer.on;          // key register value that keys the tone on
  uint8_t& off = keyer.off;        // key register value that keys it off (on without bit 0x20)

  // --- probe, entry, text
  uint8_t zaehl = 0;                   // probe: addresses found so far; list screen: entry index
  uint8_t eing[10] = {};               // keys of the operator's address entry, Enter included
  uint8_t text[100] = {};              // the beacon text, NUL-terminated (at most 99 bytes)
  uint8_t (&reg)[50] = keyer.reg;      // FM registers that init writes, ended by REG_END
  uint8_t (&value)[50] = keyer.value;  // the value init writes into each reg entry
  int32_t aadr = 0;                    // chosen sound address (index port); NO_ADDR = none chosen
  int32_t adr[50] = {};                // index ports that answered the probe, in probe order, ended by 0
  int32_t& ioadr = keyer.ioadr;        // index port of the FM chip (register numbers out, status in)
  int32_t& datadr = keyer.datadr;      // data port of the FM chip, always ioadr + 1
  int16_t merk = 0;                    // keys typed before Enter in the last entry closed with Enter
  int16_t i = 0;                       // place in eing for the next key; afterwards the digit count
  int16_t hadr = 0;                    // status byte last read during the probe
  int16_t a = 0;                       // first status byte of a probe (masked to its flags)
  int16_t b = 0;                       // second status byte of a probe; also the results of ausl and ein

  // --- what this port of the program adds around the flow
  std::string config_override;    // --config: read this file instead of the one beside the program
  std::string program_file;       // the program file's path, instead of looking it up ("" = look it up)
  bool only_probe_ports = false;  // real hardware: accept only the probed ports as a typed address
  std::string typed;              // keys taken as typed before the operator's own (--address)
  Timing timing;                  // the element times the keyer is given at start-up
  Pitch pitch;                    // the base pitch it is given then
  int shift_steps = 0;            // and the shift of DFCW and FSK
  std::vector<KeyingObserver*>& observers = keyer.observers;  // told of transmissions, in order
  ConfigSearch search;     // where ausl looked for the beacon text, and how it went
  Loop loop = Loop::text;  // what the beacon loop does with a chosen address
  // Loop::schedule: waits for the next start and keys one transmission;
  // returns early (the transmission broken off) when a key is waiting
  std::function<void()> schedule_step;

  // --- the functions
  int run();  // main's flow: start-up, text, probe, list screen, beacon loop, exit;
              // 1 when the beacon text could not be read, else 0
  //  render - the beacon without a screen or a probe: reads the text, keys it
  //  passes times from its start at address and keys off; progress is told the
  //  share done (0..1] after every character. 1 when the text could not be read
  //  (its messages are on the console's screen), else 0.
  int render(int32_t address, long passes, const std::function<void(double done)>& progress = {});
  //  prepare - what a render does first: reads the text and sets the voice up
  //  at address (keyed on, or off when a keyer is set). 1 when the text could
  //  not be read (its messages are on the console's screen), else 0.
  int prepare(int32_t address);
  void key_next();  // key the character at nn and move nn on, back to 0 after the last
  void startup();   // the tone bytes and "no address chosen"
  void probe();     // probe the 58 port pairs for an FM chip, results into adr
  void liste();     // draw the address list screen; keying restarts (nn = 0)
  uint8_t ausl();   // find and read the beacon text; 1 = failed (message shown, paused)
  uint8_t sausl();  // read the text behind the key "TX=" up to "*"; 1 = failed
  uint8_t ein();    // read a hexadecimal sound address; 1 = ESC pressed
  void init();      // program the tone voice at aadr and key it on
  void txmorse(uint8_t dd) { keyer.txmorse(dd); }          // key one character, gaps included
  void ddelay(float ttte) { keyer.ddelay(ttte); }          // wait about ttte ms in 1 ms steps
  void outfm(uint8_t r, uint8_t v) { keyer.outfm(r, v); }  // FM register write: index, 1 ms, data, 1 ms
  void key_off_now();                                      // key the tone off without waiting (on a break)
  void begin_transmission(Transmission tx);                // tell the observers a transmission starts
  void end_transmission(bool complete) { keyer.end_transmission(complete); }  // ... and that it has ended
  void keying_alive() { keyer.keying_alive(); }  // tell the observers the keying loop runs
  void count_pass() { keyer.count_pass(); }      // one more pass of the text keyed on the air
  bool on_air() const { return keyer.on_air(); }
  const Transmission& transmission() const { return keyer.transmission(); }
  //  speed_zpm - the list screen's speed: "60" as the DOS program says, or
  //  the characters per minute really keyed with set times
  std::string speed_zpm() const;

  bool key_waiting();   // a key waits (pre-typed or at the console)
  int read_key_echo();  // the next key, echoed as getche does

  platform::Console& con;
  platform::PortBus& bus;
  platform::Clock& clock;

 private:
  int read_byte(uint8_t& byte);  // next byte of the open file into byte: 1, or 0 at the end (byte kept)
  bool at_eof();                 // the file position is at the end (a read error counts as the end)
  bool refill();                 // read ahead; false at the end of the file or on a read error
  void fail(const char* const* messages);  // clear, print the messages, pause 5 s
  void close_file();

  uint8_t m_buf[512];  // read-ahead of the configuration file
  int m_buf_len = 0, m_buf_pos = 0;
  bool m_buf_end = false;   // the file has ended (or could not be read further)
  size_t m_read_total = 0;  // bytes read from the file so far
  size_t m_taken = 0;       // bytes of it handed out by read_byte
};

}  // namespace beacon
