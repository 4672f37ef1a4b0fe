// net_session.cpp - the loggers' keyer: requests, queue, keying, replies.
#include "net_session.h"

#include <algorithm>

namespace beacon::net {

namespace {
constexpr int SAY_AT_MOST = 3;         // lines of one kind of trouble; after that only the counters grow
constexpr int MAX_PER_RECEIVE = 1000;  // datagrams handled in one receive

std::string code_name(Code c) {
  return std::string("ESC ") + char(c);
}
}  // namespace

NetSession::NetSession(platform::Clock& clock, platform::Datagrams& net, Transmitter& tx, NetConfig config,
                       Say say)
    : m_clock(clock), m_net(net), m_tx(tx), m_cfg(std::move(config)), m_say(std::move(say)) {
  m_latest = m_keying = m_cfg.start;
  m_tx.set_lead(m_cfg.start.lead_ms);
}

void NetSession::once(int& said, const std::string& line) {
  if (said >= SAY_AT_MOST) return;
  ++said;
  if (m_say) m_say(said == SAY_AT_MOST ? line + " (more of these are only counted)" : line);
}

bool NetSession::allowed(const platform::Peer& p) const {
  if (p.is_loopback()) return true;
  return std::any_of(m_cfg.allow.begin(), m_cfg.allow.end(),
                     [&](const platform::Cidr& c) { return c.contains(p); });
}

// ---------------------------------------------------------------- requests

void NetSession::receive(int wait_ms) {
  std::string bytes;
  size_t whole = 0;
  platform::Peer from;
  // What waits is read in one go (each datagram is small and bounded), so
  // that a later abort is not held back long; a flood without end is read
  // in bounded helpings, and the keying goes on between them.
  for (int n = 0; n < MAX_PER_RECEIVE && m_net.receive(wait_ms, MAX_REQUEST, &bytes, &whole, &from); ++n) {
    handle(from, bytes, whole);
    wait_ms = 0;
  }
}

void NetSession::handle(const platform::Peer& from, std::string_view bytes, size_t whole) {
  ++m_stats.datagrams;
  if (!allowed(from)) {
    ++m_stats.not_allowed;
    once(m_said_denied, "network: ignored a request from " + from.text() + " (not loopback, not in --allow)");
    return;
  }
  if (whole > MAX_REQUEST) {
    ++m_stats.invalid;
    once(m_said_invalid, "network: ignored a request of " + std::to_string(whole) + " bytes from " +
                             from.text() + " (at most 256)");
    return;
  }
  const Request r = parse_request(bytes);
  switch (r.kind) {
    case Request::Kind::invalid:
      ++m_stats.invalid;
      once(m_said_invalid, std::string("network: ignored a request from ") + from.text() + ": " + r.why);
      return;
    case Request::Kind::command:
      command(from, r);
      return;
    case Request::Kind::text:
      break;
  }
  Job job;
  job.text = r.text;
  job.settings = m_latest;
  job.cost = std::max<size_t>(1, job.text.size());
  if (!job.text.empty() && job.text.back() == '^')
    job.replies.push_back({from, job.text.substr(0, job.text.size() - 1) + "\r\n", false});
  if (m_queue_bytes + job.cost > QUEUE_BYTES) {
    ++m_stats.dropped;
    m_stats.dropped_bytes += job.cost;
    once(m_said_dropped,
         "network: the queue is full (4000 bytes): a text from " + from.text() + " was dropped");
    return;
  }
  if (m_armed) {
    job.replies.push_back(m_armed_reply);
    m_armed = false;
  }
  ++m_stats.texts;
  queue(std::move(job));
}

void NetSession::queue(Job job) {
  m_queue_bytes += job.cost;
  m_stats.queue_high = std::max(m_stats.queue_high, m_queue_bytes);
  m_queue.push_back(std::move(job));
}

void NetSession::command(const platform::Peer& from, const Request& r) {
  if (is_control(r.code) && !m_cfg.allow_control) {
    ++m_stats.refused;
    once(m_said_refused,
         "network: refused " + code_name(r.code) + " from " + from.text() + " (it needs --allow-control)");
    return;
  }
  const long v = r.value;
  switch (r.code) {
    case Code::reset:
      abort_keying(false);
      m_latest = m_cfg.start;
      m_word_mode = false;
      m_manual_ptt = false;
      m_tx.set_lead(m_cfg.start.lead_ms);
      return;
    case Code::speed:
      m_latest.timing.wpm = int(v);
      return;
    case Code::tone:
      m_latest.tone_hz = int(v);
      return;
    case Code::abort:
      if (!m_word_mode) abort_keying(true);
      return;
    case Code::exit:
      if (m_say) m_say("network: " + from.text() + " asked the keyer to end (ESC 5)");
      abort_keying(false);
      m_exit = true;
      return;
    case Code::word_mode:
      m_word_mode = true;
      return;
    case Code::weight:
      m_latest.timing.weight = int(v);
      return;
    case Code::device:
      // A device path from the network is never opened: the lines are the
      // ones the command line named.
      once(m_said_refused, "network: ESC 8 ignored: the keying device is set by --key and --ptt only");
      return;
    case Code::port:
    case Code::band:
    case Code::switch_:
    case Code::sound:
      return;  // no parallel port to switch; the sound device is --audio-device's
    case Code::ptt:
    case Code::tune:
      if (!m_tx.has_lines()) {
        ++m_stats.refused;
        once(m_said_refused, "network: refused " + code_name(r.code) + " from " + from.text() +
                                 " (no --ptt or --key to switch)");
        return;
      }
      if (r.code == Code::ptt) {
        m_manual_ptt = v == 1;
        if (m_manual_ptt && !m_on) {
          m_tx.begin();
          m_on = true;
        }
      } else if (v > 0) {
        Job job;
        job.kind = Job::Kind::tune;
        job.tune_s = v;
        job.settings = m_latest;
        job.cost = 1;
        if (m_queue_bytes + job.cost > QUEUE_BYTES) {
          ++m_stats.dropped;
          ++m_stats.dropped_bytes;
          return;
        }
        queue(std::move(job));
      }
      return;
    case Code::ptt_delay:
      m_latest.lead_ms = unsigned(v);
      m_tx.set_lead(unsigned(v));
      return;
    case Code::volume:
      m_latest.volume = int(v);
      return;
    case Code::reply:
      m_armed = true;
      m_armed_reply = {from, "h" + r.text + "\r\n", true};
      return;
  }
}

void NetSession::abort_keying(bool with_break) {
  const bool something = !m_queue.empty() || m_in_work || m_armed || m_manual_ptt;
  if (with_break) {
    // Each h reply still to come says "break" instead, once the key is up.
    auto breaks = [&](const std::vector<Reply>& rs) {
      for (const Reply& r : rs)
        if (r.armed_by_h) m_due.push_back({r.to, "break\r\n", false});
    };
    breaks(m_current);
    for (const Job& j : m_queue) breaks(j.replies);
    if (m_armed) m_due.push_back({m_armed_reply.to, "break\r\n", false});
  }
  m_queue.clear();
  m_queue_bytes = 0;
  m_current.clear();
  m_armed = false;
  m_manual_ptt = false;
  if (m_in_work) m_abort = true;
  if (something && with_break) ++m_stats.aborts;
}

// ---------------------------------------------------------------- keying

bool NetSession::pending() const {
  return !m_queue.empty() || (m_on && !m_manual_ptt) || !m_due.empty();
}

void NetSession::key(bool down) {
  if (down == m_key_down) return;
  // The transmitter comes on with the first key-down: a text of spaces, or
  // of bytes without Morse, keys no PTT.
  if (down && !m_on) {
    m_tx.begin();
    m_on = true;
  }
  m_key_down = down;
  const uint64_t before = m_clock.now_us();
  m_tx.key(down);
  // A key-down that waited for the PTT's lead: the elements start from now.
  // Otherwise they stay on their places, so that the clock's whole
  // milliseconds never add up to a drift.
  if (m_clock.now_us() != before) m_time_us = std::max(m_time_us, m_clock.now_us());
}

bool NetSession::wait_until(uint64_t t_us) {
  while (m_clock.now_us() < t_us) {
    if (m_abort || m_exit) return false;
    const uint64_t left_ms = (t_us - m_clock.now_us() + 999) / 1000;
    m_clock.delay(unsigned(std::min<uint64_t>(left_ms, SLICE_MS)));
    receive(0);
    if (alive) alive();
  }
  return !(m_abort || m_exit);
}

bool NetSession::key_symbol(const Symbol& s, const Lengths& l) {
  if (s.pattern.empty()) {
    // A space stretches the gap after a character to a word's; a byte
    // without Morse keys nothing.
    if (s.ch == ' ' && !wait_until(m_time_us += l.word_gap_us - l.char_gap_us)) return false;
  } else {
    if (!wait_until(m_time_us)) return false;  // a gap still to come (after a cut)
    for (size_t i = 0; i < s.pattern.size(); ++i) {
      key(true);
      if (!wait_until(m_time_us += s.pattern[i] == '.' ? l.dot_us : l.dash_us)) return false;
      key(false);
      if (i + 1 < s.pattern.size() && !wait_until(m_time_us += l.element_gap_us)) return false;
    }
    if (!wait_until(m_time_us += l.char_gap_us)) return false;
    ++m_stats.keyed;
  }
  const uint64_t unit_us = 1'200'000 / uint64_t(s.wpm);
  return s.extra_dots == 0 || wait_until(m_time_us += uint64_t(s.extra_dots) * unit_us);
}

void NetSession::key_job(Job& job) {
  m_keying = job.settings;
  m_tx.set_tone(m_keying.tone_hz, m_keying.volume);
  if (job.kind == Job::Kind::tune) {
    key(true);
    wait_until(m_time_us += uint64_t(job.tune_s) * 1'000'000);
    key(false);
    return;
  }
  const TextPlan plan = plan_text(job.text, job.settings.timing.wpm);
  for (const Symbol& s : plan.symbols) {
    Timing t = job.settings.timing;
    t.wpm = s.wpm;
    if (!key_symbol(s, lengths(t))) {
      // Cut off: a word's gap before anything else is keyed, so that what
      // was cut never runs into the next character.
      key(false);
      m_time_us = m_clock.now_us() + lengths(t).word_gap_us;
      break;
    }
  }
  key(false);
}

void NetSession::send_due() {
  for (const Reply& r : m_due) {
    m_net.send(r.to, r.bytes);
    ++m_stats.replies;
  }
  m_due.clear();
}

void NetSession::work() {
  struct InWork {
    bool& flag;
    explicit InWork(bool& f) : flag(f) { flag = true; }
    ~InWork() { flag = false; }
  } in_work(m_in_work);
  for (;;) {
    if (m_exit) return;
    if (!m_queue.empty()) {
      Job job = std::move(m_queue.front());
      m_queue.pop_front();
      m_queue_bytes -= job.cost;
      m_current = std::move(job.replies);
      m_abort = false;
      // After a pause the text starts now; straight after the last one, on
      // its place.
      if (m_clock.now_us() > m_time_us + 1000) m_time_us = m_clock.now_us();
      key_job(job);
      if (m_abort) {
        m_abort = false;
        continue;  // abort_keying has dealt with the replies
      }
      m_due.insert(m_due.end(), m_current.begin(), m_current.end());
      m_current.clear();
      continue;
    }
    if (m_on && !m_manual_ptt) {
      key(false);
      m_tx.end();
      m_on = false;
    }
    // The keying has really ended only when the PTT has dropped after its
    // tail; a text that comes meanwhile goes on in the same transmission.
    if (!m_on && m_tx.held()) {
      m_clock.delay(1);  // the PTT drops on its millisecond
      receive(0);
      if (alive) alive();
      continue;
    }
    send_due();
    return;
  }
}

void NetSession::off() {
  abort_keying(true);
  m_abort = false;
  // The key register only: a break may have come, and no wait may run.
  if (m_key_down) m_tx.key(false);
  m_key_down = false;
  m_on = false;
}

std::string NetSession::summary() const {
  const NetStats& s = m_stats;
  return "network: " + std::to_string(s.datagrams) + " requests, " + std::to_string(s.texts) +
         " texts queued, " + std::to_string(s.keyed) + " characters keyed, " + std::to_string(s.replies) +
         " replies; dropped: " + std::to_string(s.dropped) + " texts (" + std::to_string(s.dropped_bytes) +
         " bytes) for a full queue, " + std::to_string(s.not_allowed) + " from senders not allowed, " +
         std::to_string(s.invalid) + " invalid, " + std::to_string(s.refused) + " refused";
}

}  // namespace beacon::net
