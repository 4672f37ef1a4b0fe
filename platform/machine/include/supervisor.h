// supervisor.h - the service manager that watches a long-running program:
// systemd's notification socket (READY=1, WATCHDOG=1, STOPPING=1), or nobody.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Supervisor {
 public:
  virtual ~Supervisor() = default;
  //  notify - one state change, e.g. "READY=1"; nothing happens without a manager
  virtual void notify(const std::string& state) = 0;
  //  watchdog_us - how soon the manager wants to hear WATCHDOG=1 again; 0 = never
  virtual uint64_t watchdog_us() const = 0;
};

//  make_systemd_supervisor - sd_notify to $NOTIFY_SOCKET (if set), with the
//  watchdog interval of $WATCHDOG_USEC when it is meant for this process
std::unique_ptr<Supervisor> make_systemd_supervisor();

// RecordingSupervisor - the test double: keeps every state it is told.
class RecordingSupervisor : public Supervisor {
 public:
  explicit RecordingSupervisor(uint64_t watchdog_us = 0) : m_watchdog_us(watchdog_us) {}
  void notify(const std::string& state) override { states.push_back(state); }
  uint64_t watchdog_us() const override { return m_watchdog_us; }
  std::vector<std::string> states;

 private:
  uint64_t m_watchdog_us;
};

}  // namespace platform
