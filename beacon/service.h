// service.h - the beacon under a service manager: READY=1 once it keys,
// WATCHDOG=1 from the keying loop while it runs, STOPPING=1 when it is stopped.
#pragma once

#include "supervisor.h"
#include "time_source.h"
#include "trabinex.h"

namespace beacon {

//  output_to_journal - the program runs as a service whose output goes to
//  the service manager's journal (or to no terminal under a service
//  manager): its screens are for nobody, its lines for the operator
bool output_to_journal();

class ServiceWatch : public KeyingObserver {
 public:
  ServiceWatch(platform::Supervisor& sup, platform::TimeSource& time) : m_sup(sup), m_time(time) {}

  // The first sign of the keying loop is READY=1; after that the watchdog
  // hears from it twice per interval the manager asked for.
  void keying_alive() override {
    const int64_t now = m_time.monotonic_us();
    if (!m_ready) {
      m_ready = true;
      m_last_us = now;
      m_sup.notify("READY=1");
      return;
    }
    const uint64_t every = m_sup.watchdog_us() / 2;
    if (every && now - m_last_us >= int64_t(every)) {
      m_last_us = now;
      m_sup.notify("WATCHDOG=1");
    }
  }

  //  stopping - the program is being stopped (a signal): tell the manager
  void stopping() { m_sup.notify("STOPPING=1"); }

 private:
  platform::Supervisor& m_sup;
  platform::TimeSource& m_time;
  bool m_ready = false;
  int64_t m_last_us = 0;
};

}  // namespace beacon
