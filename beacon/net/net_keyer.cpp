// net_keyer.cpp - the loggers' keyer on the FM chip, its sockets, and its
// place beside the beacon.
#include "net_keyer.h"

#include <algorithm>
#include <cmath>

#include "keyer.h"
#include "on_air.h"
#include "opl2_regs.h"
#include "options.h"

namespace beacon::net {

using namespace platform::opl;

namespace {
constexpr uint8_t MAX_LEVEL = 0x3F;  // total level: 63 steps of 0.75 dB
}  // namespace

uint8_t level_for(int volume) {
  if (volume <= 0) return MAX_LEVEL;
  if (volume >= 100) return 0;
  const long steps = std::lround(20.0 * std::log10(100.0 / double(volume)) / 0.75);
  return uint8_t(std::min<long>(steps, MAX_LEVEL));
}

// ---------------------------------------------------------------- the chip

ChipTransmitter::ChipTransmitter(platform::PortBus& bus, int32_t address, OnAir* on_air)
    : m_bus(bus), m_address(address), m_on_air(on_air) {}

void ChipTransmitter::write(uint8_t reg, uint8_t value) {
  // No clock here: status reads give the chip its settling time after the
  // index (3.3 us) and the data (23 us), as AdLib drivers do, so the
  // elements keep their lengths exactly.
  const auto index = platform::port_t(m_address), data = platform::port_t(m_address + 1);
  m_bus.outportb(index, reg);
  for (int n = 0; n < 6; ++n) (void)m_bus.inportb(index);
  m_bus.outportb(data, value);
  for (int n = 0; n < 35; ++n) (void)m_bus.inportb(index);
}

void ChipTransmitter::key_register() {
  write(REG_KEY_BLOCK, uint8_t((m_down ? KEY_ON : 0) | (m_block << 2) | (m_fnum >> 8)));
}

void ChipTransmitter::setup() {
  // The beacon's voice: the modulator attenuated fully, so the carrier's
  // sine is what sounds, with the beacon's attack and release.
  constexpr uint8_t MOD = OP_MODULATOR, CAR = OP_CARRIER;
  constexpr uint8_t ATTACK_DECAY = 0xB0, SUSTAIN_RELEASE = 0x7B;
  write(REG_OP_MODE + MOD, 0x01);
  write(REG_OP_LEVEL + MOD, 0xFF);
  write(REG_OP_ATTACK + MOD, ATTACK_DECAY);
  write(REG_OP_SUSTAIN + MOD, SUSTAIN_RELEASE);
  write(REG_OP_MODE + CAR, 0x01);
  write(REG_OP_ATTACK + CAR, ATTACK_DECAY);
  write(REG_OP_SUSTAIN + CAR, SUSTAIN_RELEASE);
  m_down = false;
  set_tone(DEFAULT_TONE_HZ, 100);
  key_register();
}

void ChipTransmitter::set_tone(int hz, int volume) {
  // The keyer's rule for the F-number and block. 0 Hz is F-number 0 at no
  // level: the sine stands still, nothing sounds, the key writes go on for
  // the lines.
  m_fnum = 0;
  if (hz > 0) {
    const Pitch p = nearest_pitch(double(hz));
    m_fnum = p.fnum;
    m_block = p.block;
  }
  // A pitch of 0 is silence: no level at all, the lines still keyed.
  write(REG_OP_LEVEL + OP_CARRIER, hz <= 0 ? MAX_LEVEL : level_for(volume));
  write(REG_FNUM_LOW, uint8_t(m_fnum & 0xFF));
  key_register();
}

void ChipTransmitter::key(bool down) {
  if (down == m_down) return;
  m_down = down;
  key_register();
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
  k->tx = std::make_unique<ChipTransmitter>(bus, address, on_air);
  k->session = std::make_unique<NetSession>(clock, *k->sockets, *k->tx, config_from(opts), say);
  return k;
}

// ---------------------------------------------------------------- beside the beacon

void BeaconAndNetwork::restore_voice() {
  // The beacon's pitch and level back, its key up: its next character keys
  // as before.
  const auto index = platform::port_t(m_t.aadr), data = platform::port_t(m_t.aadr + 1);
  const uint8_t regs[3] = {uint8_t(REG_OP_LEVEL + OP_CARRIER), REG_FNUM_LOW, REG_KEY_BLOCK};
  const uint8_t vals[3] = {0x00, m_t.byte1, m_t.off};
  for (int n = 0; n < 3; ++n) {
    m_t.bus.outportb(index, regs[n]);
    for (int w = 0; w < 6; ++w) (void)m_t.bus.inportb(index);
    m_t.bus.outportb(data, vals[n]);
    for (int w = 0; w < 35; ++w) (void)m_t.bus.inportb(index);
  }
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
