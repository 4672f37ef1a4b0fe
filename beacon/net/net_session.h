// net_session.h - the keyer that loggers talk to: the requests of one or more
// senders, the text queue, the settings as they change at the right
// character, the replies, and the keying itself on a Transmitter, all on the
// program's clock.
//
//   datagram --allowed?--> parse --command--> settings / abort / reset / reply armed
//                                 --text----> queue (4000 bytes; the excess dropped, counted)
//   work(): queue --> symbols --> Transmitter (key down/up), the network heard
//           between slices of every wait --> queue empty --> end, tail --> replies sent
//
// Texts carry the settings that were in force when they arrived: a speed,
// tone or weighting sent between two texts takes effect from the first
// character of the later one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "datagrams.h"
#include "net_request.h"
#include "net_text.h"
#include "ports.h"

namespace beacon::net {

constexpr size_t QUEUE_BYTES = 4000;  // text waiting to be keyed, at most
constexpr unsigned SLICE_MS = 5;      // the network is heard at least this often while keying
constexpr int DEFAULT_TONE_HZ = 800;
constexpr int MAX_TUNE_S = 10;

// Transmitter - what the keyer keys: a tone and the transmitter's lines.
class Transmitter {
 public:
  virtual ~Transmitter() = default;
  //  set_tone - the pitch (0 = silent, the lines still keyed) and the volume
  //  in % for the key-downs that follow
  virtual void set_tone(int hz, int volume) = 0;
  //  key - key down or up now (a key-down first waits out the PTT's lead)
  virtual void key(bool down) = 0;
  //  begin - a transmission starts: the PTT comes on
  virtual void begin() = 0;
  //  end - it has ended with the last key-up: the PTT drops after its tail
  virtual void end() = 0;
  //  held - the PTT is still on (a transmission, or its tail)
  virtual bool held() = 0;
  //  set_lead - the PTT's lead before the first key-down, from now on
  virtual void set_lead(unsigned ms) = 0;
  //  has_lines - a PTT or key line is configured (manual PTT and tune need one)
  virtual bool has_lines() const = 0;
};

// What the keyer starts with, and goes back to on a reset.
struct Settings {
  Timing timing;
  int tone_hz = DEFAULT_TONE_HZ;
  int volume = 100;
  unsigned lead_ms = 100;
};

struct NetConfig {
  Settings start;                     // the start-up settings
  std::vector<platform::Cidr> allow;  // senders heard besides loopback
  bool allow_control = false;         // ESC 5, ESC 8 and the port codes are obeyed
};

// Counters, for the closing line and the tests.
struct NetStats {
  uint64_t datagrams = 0;    // received, from anyone
  uint64_t not_allowed = 0;  // from a sender outside loopback and --allow: dropped
  uint64_t invalid = 0;      // oversized, unknown code, bad value: ignored
  uint64_t refused = 0;      // control codes without --allow-control; PTT and tune without lines
  uint64_t texts = 0;        // texts queued
  uint64_t dropped = 0;      // texts that did not fit the queue
  uint64_t dropped_bytes = 0;
  uint64_t keyed = 0;     // characters keyed
  uint64_t replies = 0;   // replies sent
  uint64_t aborts = 0;    // ESC 4 that stopped something
  size_t queue_high = 0;  // most bytes ever queued
};

class NetSession {
 public:
  using Say = std::function<void(const std::string&)>;
  NetSession(platform::Clock& clock, platform::Datagrams& net, Transmitter& tx, NetConfig config, Say say);

  //  receive - handles the datagrams that are waiting, the first waited for
  //  up to wait_ms; those during keying are heard from the keying's waits
  void receive(int wait_ms);
  //  pending - something to key, a transmission still on, or replies due
  bool pending() const;
  //  work - keys the queue, waits out the tail and sends the replies; hears
  //  the network all the while; returns when nothing is left to do
  void work();
  //  off - the key up and the transmission ended now, whatever was keyed (a
  //  transmission limit, the end of the program); the queue is cleared
  void off();
  //  set_say - where the session's lines go from now on
  void set_say(Say say) { m_say = std::move(say); }
  //  send_replies - the replies due go out now (at the end, after off())
  void send_replies() { send_due(); }

  //  alive - called between the slices of every wait (a service manager's
  //  watchdog hears from a long text too)
  std::function<void()> alive;

  bool exit_requested() const { return m_exit; }
  size_t queued_bytes() const { return m_queue_bytes; }
  const NetStats& stats() const { return m_stats; }
  const Settings& settings() const { return m_latest; }
  bool word_mode() const { return m_word_mode; }
  //  summary - the counters in one line
  std::string summary() const;

  //  handle - one datagram (the tests call it directly)
  void handle(const platform::Peer& from, std::string_view bytes, size_t whole);

 private:
  struct Reply {
    platform::Peer to;
    std::string bytes;
    bool armed_by_h = false;  // an h reply (an abort turns it into "break")
  };
  struct Job {
    enum class Kind { text, tune } kind = Kind::text;
    std::string text;
    Settings settings;
    long tune_s = 0;
    size_t cost = 0;
    std::vector<Reply> replies;
  };

  bool allowed(const platform::Peer& p) const;
  void command(const platform::Peer& from, const Request& r);
  void queue(Job job);
  void abort_keying(bool with_break);  // ESC 4, ESC 0: the queue and the key
  void key_job(Job& job);
  bool key_symbol(const Symbol& s, const Lengths& l);
  bool wait_until(uint64_t t_us);  // false when an abort came meanwhile
  void key(bool down);
  void send_due();
  void once(int& said, const std::string& line);

  platform::Clock& m_clock;
  platform::Datagrams& m_net;
  Transmitter& m_tx;
  NetConfig m_cfg;
  Say m_say;

  Settings m_latest;             // settings as of the end of the queue
  Settings m_keying;             // settings of what is being keyed
  std::deque<Job> m_queue;       // waiting to be keyed
  size_t m_queue_bytes = 0;      // their cost
  std::vector<Reply> m_current;  // the replies of the job being keyed
  std::vector<Reply> m_due;      // replies of jobs keyed, sent when the keying has ended
  bool m_armed = false;          // an h reply waits for the next text
  Reply m_armed_reply;
  bool m_word_mode = false;  // ESC 4 is ignored; only a reset ends it
  bool m_abort = false;      // an abort came while keying: the waits end
  bool m_on = false;         // a transmission is on (begin() without end())
  bool m_key_down = false;
  bool m_manual_ptt = false;  // ESC a1 holds the PTT
  bool m_exit = false;        // ESC 5 was obeyed
  bool m_in_work = false;
  uint64_t m_time_us = 0;  // where the keying's edges should be, exactly
  NetStats m_stats;
  int m_said_denied = 0, m_said_refused = 0, m_said_dropped = 0, m_said_invalid = 0;
};

}  // namespace beacon::net
