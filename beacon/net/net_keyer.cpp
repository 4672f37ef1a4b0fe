// net_keyer.cpp - the loggers' keyer on the FM chip, its sockets, and its
// place beside the beacon.
#include "net_keyer.h"

#include <algorithm>
#include <cmath>

#include "keyer.h"
#include "on_air.h"
#include "options.h"

namespace beacon::net {

uint8_t level_for(int volume) {
  constexpr uint8_t MAX_LEVEL = Keyer::MAX_LEVEL;
  if (volume <= 0) return MAX_LEVEL;
  if (volume >= 100) return 0;
  const long steps = std::lround(20.0 * std::log10(100.0 / double(volume)) / 0.75);
  return uint8_t(std::min<long>(steps, MAX_LEVEL));
}

// ---------------------------------------------------------------- the chip

ChipTransmitter::ChipTransmitter(platform::PortBus& bus, platform::Clock& clock, int32_t address,
                                 OnAir* on_air)
    : m_keyer(bus, clock), m_address(address), m_on_air(on_air) {
  // The voice is the beacon's, set up by it or by setup(): the writes go to
  // this address from the start.
  m_keyer.ioadr = address;
  m_keyer.datadr = address + 1;
  m_keyer.set_pitch(Pitch{0, 0});  // no pitch until the first tone (the voice is not set up: nothing written)
}

void ChipTransmitter::setup() {
  m_keyer.voice_now(m_address);
  set_tone(DEFAULT_TONE_HZ, 100);
  m_keyer.key_now(false);
}

void ChipTransmitter::set_tone(int hz, int volume) {
  // The keyer's rule for the F-number and block; 0 Hz is silence, the key
  // writes go on for the lines.
  m_keyer.tone_now(double(hz), level_for(volume));
}

void ChipTransmitter::key(bool down) {
  if (down != m_keyer.keyed()) m_keyer.key_now(down);
}

void ChipTransmitter::begin() {
  if (m_beacon_on_air && m_beacon_on_air()) return;
  if (m_on_air) m_on_air->transmission_start(m_address);
}

void ChipTransmitter::end() {
  if (m_beacon_on_air && m_beacon_on_air()) return;
  if (m_on_air) m_on_air->transmission_end();
}

bool ChipTransmitter::held() {
  if (m_beacon_on_air && m_beacon_on_air()) return false;
  return m_on_air && m_on_air->ptt_on();
}

void ChipTransmitter::set_lead(unsigned ms) {
  if (m_on_air) m_on_air->set_lead_ms(ms);
}

bool ChipTransmitter::has_lines() const {
  return m_on_air && m_on_air->has_lines();
}

// ---------------------------------------------------------------- from the options

NetConfig config_from(const Options& opts) {
  NetConfig c;
  // The keyer's options are the start-up settings of the network's keying.
  const beacon::Timing& t = opts.keying.timing;
  if (t.wpm > 0) c.start.timing.wpm = std::clamp(int(std::lround(t.wpm)), MIN_WPM, MAX_WPM);
  c.start.timing.weight = t.weight;
  if (opts.keying.tone_hz > 0) c.start.tone_hz = int(std::lround(opts.keying.tone_hz));
  c.start.lead_ms = opts.ptt_lead_ms;
  c.allow = opts.allow;
  c.allow_control = opts.allow_control;
  return c;
}

std::unique_ptr<NetKeyer> open_net_keyer(const Options& opts, platform::Clock& clock, platform::PortBus& bus,
                                         int32_t address, OnAir* on_air,
                                         const std::function<void(const std::string&)>& say) {
  auto k = std::make_unique<NetKeyer>();
  k->sockets = platform::open_udp(opts.listen_at);
  std::string where;
  for (const platform::Peer& p : opts.listen_at) {
    where += (where.empty() ? "" : ", ") + p.text();
    if (!p.is_loopback())
      say("warning: listening on " + p.text() + ", beyond loopback: senders " +
          (opts.allow.empty() ? "other than loopback are ignored until --allow names them"
                              : "in --allow can key the transmitter"));
  }
  say("keying for loggers on " + where);
  k->tx = std::make_unique<ChipTransmitter>(bus, clock, address, on_air);
  k->session = std::make_unique<NetSession>(clock, *k->sockets, *k->tx, config_from(opts), say);
  return k;
}

// ---------------------------------------------------------------- beside the beacon

void BeaconAndNetwork::restore_voice() {
  // The beacon's pitch and level back, its key up: its next character keys
  // as before.
  m_t.keyer.restore_now(m_t.aadr);
}

void BeaconAndNetwork::keying_alive() {
  NetSession& s = *m_net.session;
  if (m_scheduled && m_t.on_air()) return;  // a transmission on the air is not interrupted
  if (m_t.aadr == NO_ADDR) return;
  s.receive(0);
  if (s.exit_requested()) {
    m_t.typed += char(platform::KEY_ESC);  // the beacon ends as after ESC
    return;
  }
  if (!s.pending()) return;
  s.work();
  restore_voice();
  m_t.nn = 0;  // the beacon's pass starts again from its first character
}

}  // namespace beacon::net
