// net_keyer.h - the loggers' keyer in the program: the tone on the FM chip,
// the lines through OnAir, the sockets the command line asks for, and the
// rule for sharing the transmitter with the beacon.
//
// The beacon and the network: network text is keyed between two beacon
// characters, never inside one; afterwards the beacon's pass starts again
// from its first character. In a scheduled run network text waits until the
// transmission on the air has ended, and is keyed between transmissions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "datagrams.h"
#include "keyer.h"
#include "net_session.h"
#include "ports.h"
#include "trabinex.h"

namespace beacon {

class OnAir;
struct Options;

namespace net {

// ChipTransmitter - the network keyer's tone on channel 0 of the FM chip at
// an index port, keyed through the bus OnAir watches (when lines are
// configured). Its own Keyer writes the chip; the session times the elements.
class ChipTransmitter final : public Transmitter {
 public:
  ChipTransmitter(platform::PortBus& bus, platform::Clock& clock, int32_t address, OnAir* on_air);
  //  setup - programs the voice, key up
  void setup();
  void set_tone(int hz, int volume) override;
  void key(bool down) override;
  void begin() override;
  void end() override;
  bool held() override;
  void set_lead(unsigned ms) override;
  bool has_lines() const override;
  //  shared - the beacon has the transmitter on the air: begin and end leave it
  void shared(std::function<bool()> beacon_on_air) { m_beacon_on_air = std::move(beacon_on_air); }

 private:
  Keyer m_keyer;  // the voice at m_address: pitch, level, key
  int32_t m_address;
  OnAir* m_on_air;
  std::function<bool()> m_beacon_on_air;
};

//  level_for - the carrier's total level (0.75 dB steps) for a volume in %
uint8_t level_for(int volume);

//  config_from - the keyer's settings and senders from the options; the
//  warnings for a listening address beyond loopback go to say
NetConfig config_from(const Options& opts);

// NetKeyer - the sockets, the session and the tone, for one run.
struct NetKeyer {
  std::unique_ptr<platform::Datagrams> sockets;
  std::unique_ptr<ChipTransmitter> tx;
  std::unique_ptr<NetSession> session;
};

//  open_net_keyer - binds the --listen sockets (throws std::runtime_error
//  with a plain line), says a warning for each address beyond loopback
std::unique_ptr<NetKeyer> open_net_keyer(const Options& opts, platform::Clock& clock, platform::PortBus& bus,
                                         int32_t address, OnAir* on_air,
                                         const std::function<void(const std::string&)>& say);

// BeaconAndNetwork - hears the network between the beacon's characters (and
// while a schedule waits) and keys its text there, by the rule above.
class BeaconAndNetwork final : public KeyingObserver {
 public:
  BeaconAndNetwork(Trabinex& t, NetKeyer& net, bool scheduled) : m_t(t), m_net(net), m_scheduled(scheduled) {}
  void keying_alive() override;
  //  exit_requested - ESC 5 was obeyed: the run ends
  bool exit_requested() const { return m_net.session->exit_requested(); }

 private:
  void restore_voice();
  Trabinex& m_t;
  NetKeyer& m_net;
  bool m_scheduled;
};

}  // namespace net
}  // namespace beacon
