// supervisor.cpp - systemd's service notifications through libsystemd.
#include "supervisor.h"

#include <systemd/sd-daemon.h>

namespace platform {

namespace {
class SystemdSupervisor final : public Supervisor {
 public:
  SystemdSupervisor() {
    uint64_t usec = 0;
    // > 0 only when WATCHDOG_USEC is set and WATCHDOG_PID (if set) is ours.
    if (sd_watchdog_enabled(0, &usec) > 0) m_watchdog_us = usec;
  }
  void notify(const std::string& state) override { (void)sd_notify(0, state.c_str()); }
  uint64_t watchdog_us() const override { return m_watchdog_us; }

 private:
  uint64_t m_watchdog_us = 0;
};
}  // namespace

std::unique_ptr<Supervisor> make_systemd_supervisor() {
  return std::make_unique<SystemdSupervisor>();
}

}  // namespace platform
