// direct_io.cpp - port access on real x86 hardware through ioperm and inb/outb.
#include "direct_io.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "opl2_regs.h"

#if defined(CW_HAVE_DIRECT_IO)
#include <sys/io.h>
#endif

namespace platform {

#if defined(CW_HAVE_DIRECT_IO)

namespace {
[[noreturn]] void refuse(int err) {
  const std::string why = std::string(" (ioperm: ") + std::strerror(err) + ")";
  if (err == EPERM || err == EACCES)
    throw std::runtime_error("direct port access is not permitted: it needs root (CAP_SYS_RAWIO)" + why);
  // e.g. ENOSYS: a kernel built without port permissions, or a sandbox
  throw std::runtime_error("direct port access is not available on this system" + why);
}
}  // namespace

bool DirectBus::available() {
  return true;
}

DirectBus::DirectBus() {
  // Ask for the AdLib ports now, so that a missing permission is reported
  // before the program starts rather than at its first port access.
  grant(OPL_INDEX);
  grant(OPL_INDEX + 1);
}

DirectBus::~DirectBus() {
  for (size_t p = 0; p < m_granted.size(); ++p)
    if (m_granted[p]) ioperm(static_cast<unsigned long>(p), 1, 0);
}

void DirectBus::grant(port_t port) {
  if (m_granted[port]) return;
  if (ioperm(port, 1, 1) != 0) refuse(errno);
  m_granted[port] = true;
}

void DirectBus::outportb(port_t port, uint8_t value) {
  grant(port);
  outb(value, port);
}

uint8_t DirectBus::inportb(port_t port) {
  grant(port);
  return inb(port);
}

#else

bool DirectBus::available() {
  return false;
}

DirectBus::DirectBus() {
  throw std::runtime_error("direct port access is only available on x86 Linux");
}
DirectBus::~DirectBus() = default;
void DirectBus::grant(port_t) {}
void DirectBus::outportb(port_t, uint8_t) {}
uint8_t DirectBus::inportb(port_t) {
  return 0xFF;
}

#endif

}  // namespace platform
