// on_air.h - the beacon on a real transmitter: PTT around each transmission,
// a key line that follows every element, a cap on one transmission's length,
// and a log of every line change on the emulated clock.
//
// The key line follows the beacon's key register as it is written on the port
// bus: OnAir puts a bus in front of the machine's, which passes every access
// on and watches the key register at the address being keyed. The beacon's
// flow only says when a transmission starts and ends.
//
//   idle --start--> PTT on --(lead)--> first key-on ... last key-off --end-->
//   tail --(tail ms after that key-off)--> idle        (start in the tail: on again)
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "ports.h"
#include "trabinex.h"
#include "tx_line.h"

namespace beacon {

// TxLimitReached - a transmission has lasted as long as --tx-limit allows.
struct TxLimitReached : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// LineLog - "12345.000 ptt on" lines, emulated ms; written as
// PATH.XXXXXX.part and renamed to PATH by complete().
class LineLog {
 public:
  explicit LineLog(std::string path);                   // throws std::runtime_error when it cannot be made
  ~LineLog();                                           // not completed: the partial file goes
  void line(uint64_t t_us, const char* what, bool on);  // throws on a failed write
  void complete();                                      // throws on a failed write or rename
  void discard();
  const std::string& part() const { return m_part; }  // the growing file's name

 private:
  std::string m_path, m_part;
  std::FILE* m_file = nullptr;
};

struct OnAirSettings {
  unsigned lead_ms = 100;  // PTT on this long before the first tone of a transmission
  unsigned tail_ms = 300;  // and off this long after its last key-off
  uint64_t limit_s = 0;    // longest transmission (emulated time, and wall time from PTT-on); 0 = no limit
};

//  not_keyed_note - one line naming the characters of text (NUL-ended) that
//  are not in the Morse table and sound as short silences, with the hint to
//  write them in lower case or convert the text with plindo; "" when every
//  character is keyed
std::string not_keyed_note(const uint8_t* text);

// NotKeyedWarning - says not_keyed_note once, when the first transmission
// starts (the text has been read by then).
class NotKeyedWarning final : public KeyingObserver {
 public:
  NotKeyedWarning(const Trabinex& t, std::function<void(const std::string&)> say)
      : m_t(t), m_say(std::move(say)) {}
  void transmission_start(const Transmission&) override {
    if (m_said) return;
    m_said = true;
    if (std::string note = not_keyed_note(m_t.text); !note.empty()) m_say(note);
  }

 private:
  const Trabinex& m_t;
  std::function<void(const std::string&)> m_say;
  std::function<std::string()> m_sound_check;
  bool m_said = false;
};

class OnAir final : public KeyingObserver, public platform::TimeListener {
 public:
  //  OnAir - the lines (either may be null) are open and inactive; inner is
  //  the machine's bus, which bus() decorates
  OnAir(platform::Clock& clock, platform::PortBus& inner, platform::TxLines lines, OnAirSettings settings,
        std::unique_ptr<LineLog> log);
  ~OnAir() override;  // every line inactive, whatever happened
  OnAir(const OnAir&) = delete;
  OnAir& operator=(const OnAir&) = delete;

  //  bus - the bus the beacon writes to
  platform::PortBus& bus() { return m_watch; }

  void transmission_start(const Transmission& tx) override { transmission_start(tx.address); }
  void transmission_end(const Transmission&) override { transmission_end(); }
  void transmission_start(int32_t address);  // the voice is about to be set up at address
  void transmission_end();                   // the key is off, for good
  void advance_to(uint64_t now_us) override;

  //  finish - the orderly end: waits out the tail, every line off; throws
  //  LineError or a log's write error. The log is completed by its owner.
  void finish();
  //  arm_emergency_off - a fatal signal switches these lines off first
  void arm_emergency_off();
  //  all_off - every line inactive at once (a break, a failure); never throws,
  //  and from now on the lines are left alone. A line that does not take it
  //  is tried once more; then release_failure says so.
  void all_off() noexcept;
  //  release_failure - the line that could not be switched off, one line of
  //  text ("" = all went off); taken by whoever reports it, so it is said once
  std::string take_release_failure() { return std::exchange(m_release_failure, std::string()); }
  //  tone_check - with a PTT and no key line, asked at each transmission's
  //  start: "" when a tone will be heard at that address, else why not; the
  //  PTT then stays off for that transmission and say is told (once per address)
  void set_tone_check(std::function<std::string(int32_t address)> check,
                      std::function<void(const std::string&)> say) {
    m_tone_check = std::move(check);
    m_say = std::move(say);
  }
  //  sound_check - with a PTT and no key line, asked with the devices while
  //  on the air: "" while the tone still goes out, else why not, which ends
  //  the transmission as a failing line does
  void set_sound_check(std::function<std::string()> check) { m_sound_check = std::move(check); }
  //  log - the log, to complete or discard it with a render
  LineLog* log() { return m_log.get(); }

  bool ptt_on() const { return m_ptt_on; }
  bool key_on() const { return m_key_on; }
  //  has_lines - a PTT or a key line is configured (not only a --tx-limit)
  bool has_lines() const { return m_lines.ptt || m_lines.key; }
  //  set_lead_ms - the PTT's lead from the next key-on (a logger's PTT delay)
  void set_lead_ms(unsigned ms) { m_set.lead_ms = ms; }

 private:
  // WatchBus - passes every access on; a data write to the key register at
  // the watched address is a key edge.
  class WatchBus final : public platform::PortBus {
   public:
    WatchBus(OnAir& owner, platform::PortBus& inner) : m_owner(owner), m_inner(inner) {}
    void outportb(platform::port_t port, uint8_t value) override;
    uint8_t inportb(platform::port_t port) override { return m_inner.inportb(port); }
    void watch(int32_t address);

   private:
    OnAir& m_owner;
    platform::PortBus& m_inner;
    bool m_watching = false;
    platform::port_t m_index = 0, m_data = 0;  // the watched chip's ports
    uint8_t m_reg = 0;                         // register last selected at m_index
  };

  [[noreturn]] void fail(const std::exception& e);  // every line off, then e again with the release's outcome
  bool release(platform::TxLine* line, bool& on, const char* name) noexcept;  // false: it stays on
  void begin();          // a transmission starts (or goes on, in the tail)
  void before_key_on();  // PTT on and its lead waited out
  void key_edge(bool on);
  void set_ptt(bool on);
  void wait_until(uint64_t t_us);

  enum class State { idle, on, tail };
  platform::Clock& m_clock;
  WatchBus m_watch;
  platform::TxLines m_lines;
  OnAirSettings m_set;
  std::unique_ptr<LineLog> m_log;
  State m_state = State::idle;
  bool m_ptt_on = false, m_key_on = false;
  bool m_dead = false;            // all_off has run: the lines are not touched again
  bool m_armed = false;           // the fatal-signal handler knows the lines
  bool m_refused = false;         // this transmission has no tone: the PTT stays off
  int32_t m_refused_at = -1;      // the address last refused (said once)
  std::string m_release_failure;  // a line that would not go off, not yet reported
  std::function<std::string(int32_t)> m_tone_check;
  std::function<void(const std::string&)> m_say;
  std::function<std::string()> m_sound_check;
  int64_t m_ptt_on_wall_us = 0;  // when the PTT came on, on the wall clock (for the limit)
  uint64_t m_ptt_on_us = 0;      // when the PTT came on
  uint64_t m_tx_start_us = 0;    // when this transmission began (for the limit)
  uint64_t m_key_off_us = 0;     // the last key-off
  uint64_t m_drop_us = 0;        // in the tail: when the PTT drops
  uint64_t m_next_check_us = 0;  // when the devices are asked next
};

//  open_on_air - the lines and the log the options ask for, or null when they
//  ask for none; a render gets lines on paper only. Throws LineError or
//  std::runtime_error (the log) with a clear line.
std::unique_ptr<OnAir> open_on_air(const struct Options& opts, platform::Clock& clock,
                                   platform::PortBus& inner);

}  // namespace beacon
