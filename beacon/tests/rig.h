// rig.h - a beacon on a virtual clock, a recording port bus and a scripted
// keyboard, fresh for each test; plus small fake buses for the probe.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "ports.h"
#include "script_terminal.h"
#include "trabinex.h"

namespace beacon::testing {

// FakeChips - YM3812 timer flags at a set of index ports, just enough for the
// probe: register 4 resets the flags or starts timer 1, which has run out by
// the next read (the probe waits a millisecond or more; one step is 80 us).
class FakeChips : public platform::PortBus {
 public:
  explicit FakeChips(std::set<platform::port_t> at) : m_at(std::move(at)) {}
  void outportb(platform::port_t port, uint8_t v) override {
    if (m_at.count(port)) {
      m_index[port] = v;
    } else if (platform::port_t idx = platform::port_t(port - 1); m_at.count(idx)) {
      if (m_index[idx] == 2) m_preset[idx] = v;
      if (m_index[idx] == 4) {
        if (v & 0x80)
          m_flags[idx] = 0;
        else if ((v & 0x01) && !(v & 0x40) && m_preset[idx] >= 0xF4)
          m_flags[idx] |= 0xC0;
      }
    }
  }
  uint8_t inportb(platform::port_t port) override {
    return m_at.count(port) ? uint8_t(m_flags[port] | 0x06) : 0xFF;
  }

 private:
  std::set<platform::port_t> m_at;
  std::map<platform::port_t, uint8_t> m_index, m_preset, m_flags;
};

// SameBus - every port reads the same byte.
class SameBus : public platform::PortBus {
 public:
  explicit SameBus(uint8_t v) : m_v(v) {}
  void outportb(platform::port_t, uint8_t) override {}
  uint8_t inportb(platform::port_t) override { return m_v; }

 private:
  uint8_t m_v;
};

// Rig - one beacon run under test, its start-up values set.
struct Rig {
  explicit Rig(std::string keys = "", platform::PortBus* inner = nullptr)
      : bus(clock, inner), con(std::make_unique<platform::ScriptTerminal>(keys)), t(con, bus, clock) {
    t.startup();
  }
  //  writes - the write accesses of the trace
  std::vector<platform::PortAccess> writes() const {
    std::vector<platform::PortAccess> w;
    for (const auto& a : bus.trace())
      if (a.dir == 'W') w.push_back(a);
    return w;
  }
  //  row - a screen row, right-trimmed
  std::string row(int n) const {
    std::string r = con.screen().row_text(n);
    return r.substr(0, r.find_last_not_of(' ') + 1);
  }

  platform::Clock clock{platform::Pacing::none};
  platform::RecordingBus bus;
  platform::Console con;
  Trabinex t;
};

constexpr uint64_t MS = 1000;  // microseconds per millisecond, for trace times

}  // namespace beacon::testing
