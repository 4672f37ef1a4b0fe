// keyer.h - the one owner of keying: the tone voice on channel 0 of the FM
// chip, its key register, the Morse table, the element times and the clock
// they are keyed on. The DOS program's flow, the schedule and the network
// control all key through a Keyer; it includes nothing of them.
//
// Two ways of timing:
//  - the DOS program's own (Timing{} as it comes): a 116 ms unit waited out
//    in whole milliseconds by ddelay, a 1 ms settle wait behind every byte
//    written to the chip. Its port trace is fixed to the millisecond.
//  - set times (--wpm, --farnsworth, --weight, --slow, --dfcw, --fsk): every
//    element edge falls on the output sample its definition gives, counted
//    on one running time line, so a text of any length loses nothing to
//    rounding. A key write is then the index byte 5 us ahead of the data
//    byte, which lands on its sample.
//
// Keying for someone else (the network control):
//  - set_timing(), set_tone() and set_silent() between characters change the
//    speed, weighting, pitch or mute the next one;
//  - send(ch) keys one character and returns false when the stop predicate
//    (set_stop) came true between two elements: the key is then off;
//  - send_carrier(ms) holds a steady tone, also stoppable within 20 ms;
//  - key_off() keys off now (on the clock); key_off_now() without the clock,
//    where a break has come and every wait would throw.
//
// Keying timed by someone else (the network control times its elements on
// its own clock): voice_now(), tone_now() and key_now() write at once, each
// byte followed by status reads for the chip's settling time, so no write
// takes any time on the clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ports.h"

namespace beacon {

// ---------------------------------------------------------------- the Morse table

// One character of the code table: its element count and its code byte, the
// elements from bit 7 down, set = dot, clear = dash (bits below the count are
// never read, so "m", "o", "t" and "0" have the byte 0x02).
struct MorseSign {
  char ch;
  uint8_t anz;  // element count
  uint8_t cod;  // code byte
};

// The beacon's code table, in the order the keyer searches it.
// clang-format off
constexpr std::array<MorseSign, 41> MORSE_TABLE{{
    {'a', 2, 0x80}, {'b', 4, 0x70}, {'c', 4, 0x50}, {'d', 3, 0x60}, {'e', 1, 0x80}, {'f', 4, 0xD0},
    {'g', 3, 0x20}, {'h', 4, 0xF0}, {'i', 2, 0xC0}, {'j', 4, 0x80}, {'k', 3, 0x40}, {'l', 4, 0xB0},
    {'m', 2, 0x02}, {'n', 2, 0x40}, {'o', 3, 0x02}, {'p', 4, 0x90}, {'q', 4, 0x20}, {'r', 3, 0xA0},
    {'s', 3, 0xE0}, {'t', 1, 0x02}, {'u', 3, 0xC0}, {'v', 4, 0xE0}, {'w', 3, 0x80}, {'x', 4, 0x60},
    {'y', 4, 0x40}, {'z', 4, 0x30},
    {'1', 5, 0x80}, {'2', 5, 0xC0}, {'3', 5, 0xE0}, {'4', 5, 0xF0}, {'5', 5, 0xF8},
    {'6', 5, 0x78}, {'7', 5, 0x38}, {'8', 5, 0x1C}, {'9', 5, 0x08}, {'0', 5, 0x02},
    {'=', 5, 0x70}, {'.', 6, 0xA8}, {'/', 5, 0x68}, {',', 6, 0x30}, {'?', 6, 0xCC},
}};
// clang-format on

// The characters of the table, in its order: what a beacon text can key (and
// what the text converter writes).
constexpr std::string_view MORSE_ALPHABET = "abcdefghijklmnopqrstuvwxyz1234567890=./,?";

//  morse_index - the place of ch in the table, or -1 (exact: no case folding)
constexpr int morse_index(uint8_t ch) {
  for (size_t su = 0; su < MORSE_TABLE.size(); ++su)
    if (uint8_t(MORSE_TABLE[su].ch) == ch) return int(su);
  return -1;
}

//  keyable - txmorse sends c as Morse (or as the word gap, for a space);
//  any other byte is only a short silence (with set times, nothing)
constexpr bool keyable(uint8_t c) {
  return c == ' ' || morse_index(c) >= 0;
}

//  morse_pattern - the elements of ch as dots and dashes (".-" for 'a'); "" outside the table
std::string morse_pattern(uint8_t ch);

// A sign beyond the beacon's table, as dots and dashes.
struct ExtraSign {
  char ch;
  std::string_view pattern;
};

// Punctuation and prosigns that loggers send, beyond the beacon's table. A
// beacon text never keys them: they are not in MORSE_TABLE.
// clang-format off
constexpr std::array<ExtraSign, 14> EXTRA_SIGNS{{
    {':', "---..."}, {';', "-.-.-."}, {'\'', ".----."}, {'"', ".-..-."},
    {'@', ".--.-."}, {')', "-.--.-"}, {'_', "..--.-"}, {'$', "...-..-"},
    {'*', ".-.-."},    // AR
    {'<', "...-.-"},   // SK
    {'(', "-.--."},    // KN
    {'!', "...-."},    // SN
    {'&', ".-..."},    // AS
    {'>', "-...-.-"},  // BK
}};
// clang-format on

//  extra_pattern - the elements of ch in EXTRA_SIGNS; "" for others
constexpr std::string_view extra_pattern(uint8_t ch) {
  for (const ExtraSign& e : EXTRA_SIGNS)
    if (uint8_t(e.ch) == ch) return e.pattern;
  return {};
}

// ---------------------------------------------------------------- timing and pitch

// How an element is keyed.
enum class Mode : uint8_t {
  onoff,  // key-on for a mark, key-off between
  dfcw,   // dots and dashes one dot long, the dash at the shifted pitch; a third of an element between
  fsk,    // the carrier stays on; a mark at the shifted pitch, the rest at the base pitch
};

// Timing - what the element times follow from. As it comes (wpm and dot_s 0)
// it is the DOS program's timing.
struct Timing {
  double wpm = 0;         // character speed by PARIS: dot 1.2/wpm s
  double farnsworth = 0;  // overall speed, below wpm, by the ARRL rule (0 = none)
  int weight = 0;         // -50..50, as cwdaemon's weighting (0 = none)
  double dot_s = 0;       // the dot in seconds (slow CW: 3 for QRSS3); used instead of wpm
  Mode mode = Mode::onoff;

  bool dos() const { return wpm == 0 && dot_s == 0; }
  double unit_s() const { return dot_s > 0 ? dot_s : 1.2 / wpm; }
  bool operator==(const Timing&) const = default;

  static constexpr int MIN_WPM = 5, MAX_WPM = 60;
  static constexpr int MIN_WEIGHT = -50, MAX_WEIGHT = 50;
  static constexpr int MIN_SLOW_S = 1, MAX_SLOW_S = 120;
};

// One mark of a character: where the tone (or the shifted pitch) begins and
// ends, in seconds from the character's start; high: at the shifted pitch.
struct Mark {
  double on_s, off_s;
  bool high = false;
  bool operator==(const Mark&) const = default;
};

struct SignTimes {
  std::vector<Mark> marks;
  double length_s = 0;  // from the character's start to the next one's, gaps included
};

//  sign_times - the element times of one character: a pure function of the
//  byte and the timing. With the DOS timing they are its settle waits and
//  ddelay waits added up (the first key-on 1 ms in, a 118 ms dot, ...); with
//  set times they are the definitions: dot u + wl, dash 3 dots, element gap
//  u - 28/22 wl, 3 u from the last mark to the next character, 4 u more for a
//  space (u the unit, wl = 0.012 weight u, as cwdaemon's weighting in libcw),
//  with the gaps after a character and a space 3 ta/19 and 4 ta/19 for
//  Farnsworth (ta = 60/N - 37.2/wpm s). A byte outside the table is a 174 ms
//  wait with the DOS timing and nothing with set times.
SignTimes sign_times(uint8_t dd, const Timing& t);

//  text_seconds - how long the text takes once through
double text_seconds(std::string_view text, const Timing& t);

//  effective_wpm - words of PARIS and its space per minute at this timing
double effective_wpm(const Timing& t);

// Pitch - an F-number and a block of the chip.
struct Pitch {
  uint16_t fnum = 527;  // 0..1023
  uint8_t block = 5;    // 0..7
  double hz() const;
  //  step_hz - the pitch of one F-number step in this block
  double step_hz() const;
  bool operator==(const Pitch&) const = default;

  static constexpr int MIN_HZ = 200, MAX_HZ = 2000;
};

constexpr int CHIP_RATE_HZ = 49716;  // the chip's clock / 72: its sample rate and pitch unit

//  nearest_pitch - the F-number and block nearest to hz; among equally near
//  ones the finest block. With shift_hz > 0 the block also holds the base
//  plus that shift, and *steps is the shift in whole F-number steps (nearest).
Pitch nearest_pitch(double hz, double shift_hz = 0, int* steps = nullptr);

// ---------------------------------------------------------------- transmissions

// Transmission - one stretch of keying that a transmitter is on the air for:
// a scheduled transmission (its passes and carrier), or, without a schedule,
// all the keying at one sound address, from the voice set-up to the key-off
// that silences it.
struct Transmission {
  int32_t address = 0;       // the sound address keyed (index port)
  uint64_t start_us = 0;     // emulated time of the start, before the first key-on
  int64_t start_utc_us = 0;  // real time of the start (0 = not known)
  long passes = 0;           // passes of the text keyed (at the end: how many were)
  uint64_t length_us = 0;    // at the end: from the start to the last key-off
  bool complete = false;     // at the end: every pass and the carrier were keyed
};

// KeyingObserver - told what the keying does, for what wraps a transmitter
// around it (PTT, logs, a service manager's watchdog).
class KeyingObserver {
 public:
  virtual ~KeyingObserver() = default;
  //  transmission_start - before the first port write of a transmission
  virtual void transmission_start(const Transmission&) {}
  //  transmission_end - after its last key-off; after a break every wait
  //  throws, so an observer must not wait here
  virtual void transmission_end(const Transmission&) {}
  //  keying_alive - the keying loop runs: called between characters and,
  //  while a schedule waits, at least once a second
  virtual void keying_alive() {}
};

// ---------------------------------------------------------------- the keyer

constexpr uint8_t REG_END = 0xFF;  // end mark of the reg table
constexpr uint8_t KEY_REGISTER =
    0xB0;                    // the voice's key register (opl::REG_KEY_BLOCK): what a key line follows
constexpr int KEY_REG = 9;   // reg[KEY_REG] is the key register (opl::REG_KEY_BLOCK)
constexpr int FNUM_REG = 4;  // reg[FNUM_REG] is the F-number's low byte (opl::REG_FNUM_LOW)

class Keyer {
 public:
  Keyer(platform::PortBus& bus, platform::Clock& clock) : m_bus(bus), m_clock(clock) {}
  Keyer(const Keyer&) = delete;
  Keyer& operator=(const Keyer&) = delete;

  // --- the voice, under the DOS program's names for it
  uint8_t tbyte1 = 0;      // attack/decay of both operators (registers 0x60, 0x63)
  uint8_t tbyte2 = 0;      // sustain/release of both operators (registers 0x80, 0x83)
  uint8_t byte1 = 0;       // F-number bits 7-0 (register 0xA0)
  uint8_t byte2 = 0;       // key register byte with key-on: block, F-number bits 9-8
  uint8_t on = 0;          // key register value that keys the tone on
  uint8_t off = 0;         // key register value that keys it off (on without bit 0x20)
  uint8_t reg[50] = {};    // FM registers that init writes, ended by REG_END; reg[9] = key register
  uint8_t value[50] = {};  // the value init writes into each reg entry
  int32_t ioadr = 0;       // index port of the FM chip (register numbers out, status in)
  int32_t datadr = 0;      // data port of the FM chip, always ioadr + 1
  std::vector<KeyingObserver*> observers;  // told of transmissions, in order

  //  startup - the DOS program's tone bytes: F-number 527 in block 5, attack 11, release 11
  void startup();
  //  set_pitch - the tone bytes for this F-number and block (a voice already
  //  set up changes its pitch at once, keyed or not, phase-continuous)
  void set_pitch(Pitch p);
  Pitch pitch() const { return m_pitch; }
  //  set_shift - DFCW's and FSK's shift, in F-number steps above the base pitch
  void set_shift(int steps) { m_shift_steps = steps; }
  int shift_steps() const { return m_shift_steps; }
  //  set_tone - set_pitch to the nearest F-number of hz; hz 0 keys silently
  //  (the times run, nothing is written). Returns the pitch keyed.
  Pitch set_tone(double hz);
  void set_silent(bool silent) { m_silent = silent; }

  void set_timing(const Timing& t) { m_timing = t; }
  const Timing& timing() const { return m_timing; }

  //  init - programs the voice at address: the register table, 10 register
  //  writes with the key register last, keyed on or off
  void init(int32_t address, bool keyed_on = true);
  bool voice_ready() const { return reg[KEY_REG] != 0; }

  //  txmorse - keys one character, gaps included, and returns when they are over
  void txmorse(uint8_t dd);
  //  send - txmorse, but the stop predicate is asked before every element:
  //  when it is true the key goes off and send returns false
  bool send(uint8_t dd);
  //  set_stop - the predicate send and send_carrier ask (empty: never)
  void set_stop(std::function<bool()> stop) { m_stop = std::move(stop); }
  bool stop_requested() const { return m_stop && m_stop(); }

  //  carrier - a steady tone of ms, key-on data write to key-off data write
  //  (keying_alive once a second meanwhile)
  void carrier(int64_t ms);
  //  send_carrier - carrier, stoppable as send; false when stopped
  bool send_carrier(int64_t ms);

  void key_on();       // key-on now (a write to the key register)
  void key_off();      // key-off now
  void key_off_now();  // key-off without the clock (on a break); ends the transmission
  bool keyed() const { return m_keyed; }

  // --- settled writes: at once, status reads for the settling, no clock
  //  voice_now - the voice at address (modulator silent, the beacon's attack
  //  and release), carrier level and pitch left to tone_now
  void voice_now(int32_t address);
  //  tone_now - the carrier's level (0.75 dB steps) and the pitch of hz,
  //  then the key register as it stands; hz 0 is silence: F-number 0 and the
  //  carrier attenuated fully, while the key register is still written (a
  //  key line follows it)
  void tone_now(double hz, uint8_t level);
  //  key_now - the key down or up: the key register written
  void key_now(bool down);
  //  restore_now - this keyer's own pitch, a full carrier level and the key
  //  up written again at address, after another keyer used the voice there
  void restore_now(int32_t address);
  static constexpr uint8_t MAX_LEVEL = 0x3F;  // the carrier's total level: 63 steps of 0.75 dB

  // --- the chip and the clock, as the DOS program reaches them
  void ddelay(float ttte);           // wait about ttte ms in 1 ms steps (at least one step)
  void outfm(uint8_t r, uint8_t v);  // FM register write: index, 1 ms, data, 1 ms

  // --- transmissions, for the observers
  void begin_transmission(Transmission tx);  // tell the observers one starts (address given)
  void end_transmission(bool complete);      // ... and that it has ended (if one is on)
  void keying_alive();                       // tell the observers the keying loop runs
  void count_pass() { ++m_tx.passes; }       // one more pass of the text keyed on the air
  bool on_air() const { return m_on_air; }
  const Transmission& transmission() const { return m_tx; }

  //  keyed_us - emulated time the keying has reached: with set times the end
  //  of the last character on the time line (its gaps may still be to come)
  uint64_t keyed_us() const;
  long characters() const { return m_chars; }       // characters keyed so far (spaces included)
  uint64_t first_us() const { return m_first_us; }  // emulated time the first of them began

  platform::Clock& clock() { return m_clock; }
  platform::PortBus& bus() { return m_bus; }

  // A write on the time line: the index byte this long before the data byte.
  static constexpr uint64_t INDEX_SETTLE_US = 5;  // the chip asks 3.3 us
  static constexpr uint64_t DATA_SETTLE_US = 25;  // ... and 23 us after the data byte
  static constexpr unsigned STOP_POLL_MS = 20;    // a stoppable carrier asks this often

 private:
  bool key_dos(uint8_t dd, bool can_stop);
  bool key_timed(uint8_t dd, bool can_stop);
  bool hold_dos(int64_t ms, bool can_stop);
  bool hold_timed(int64_t ms, bool can_stop);
  //  line_start - where the next character starts on the time line, in
  //  seconds: the line goes on if its place is still ahead of the clock, else
  //  it starts afresh now
  double line_start();
  void stop_now();                                    // a stop on the time line: key-off now, the line ended
  uint64_t us_at(double pos_s) const;                 // the first microsecond of the sample at pos_s
  void write_at(uint64_t us, uint8_t r, uint8_t v);   // data byte at us on the dot
  void wait_to(uint64_t us);                          // until us, keying_alive every second
  void pitch_at(uint64_t us, bool high, bool keyed);  // F-number and key state at us
  uint8_t key_byte(const Pitch& p, bool keyed) const;
  void outfm_now(uint8_t r, uint8_t v);  // FM register write at ioadr, settled by status reads
  Pitch shifted(bool high) const;

  platform::PortBus& m_bus;
  platform::Clock& m_clock;
  Timing m_timing;
  Pitch m_pitch;
  int m_shift_steps = 0;
  bool m_silent = false;
  bool m_keyed = false;
  bool m_high = false;  // the voice stands at the shifted pitch
  std::function<bool()> m_stop;

  bool m_line = false;           // a time line runs
  uint64_t m_origin_sample = 0;  // its start, in samples of the chip since emulated time 0
  double m_pos_s = 0;            // the next character's place on it
  long m_chars = 0;
  uint64_t m_alive_us = 0;  // the last keying_alive
  uint64_t m_first_us = 0;

  bool m_on_air = false;  // between begin_transmission and end_transmission
  Transmission m_tx;      // the transmission on the air (or the last one)
};

}  // namespace beacon
