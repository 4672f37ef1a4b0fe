// serial_port.cpp - RTS and DTR through termios and the modem-control ioctls.
#include "serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int bit_of(ModemLine line) {
  return line == ModemLine::rts ? TIOCM_RTS : TIOCM_DTR;
}
const char* name_of(ModemLine line) {
  return line == ModemLine::rts ? "RTS" : "DTR";
}

class TtyPort final : public SerialPort {
 public:
  TtyPort(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  ~TtyPort() override { ::close(m_fd); }

  void set_line(ModemLine line, bool high) override {
    const int bits = bit_of(line);
    if (::ioctl(m_fd, high ? TIOCMBIS : TIOCMBIC, &bits) != 0)
      throw LineError(m_path + ": cannot " + (high ? "raise " : "clear ") + name_of(line) + ": " +
                      std::strerror(errno));
  }

  void check() override {
    int bits = 0;
    if (::ioctl(m_fd, TIOCMGET, &bits) != 0)
      throw LineError(m_path + ": the device has gone: " + std::strerror(errno));
  }

  void emergency_set(ModemLine line, bool high) noexcept override {
    const int bits = bit_of(line);
    const int saved = errno;
    (void)::ioctl(m_fd, high ? TIOCMBIS : TIOCMBIC, &bits);
    errno = saved;
  }

 private:
  int m_fd;
  std::string m_path;
};

class SerialTxLine final : public TxLine {
 public:
  SerialTxLine(std::shared_ptr<SerialPort> port, ModemLine line, bool inverted)
      : m_port(std::move(port)), m_line(line), m_inverted(inverted) {}
  void set(bool active) override { m_port->set_line(m_line, active != m_inverted); }
  void check() override { m_port->check(); }
  void emergency_off() noexcept override { m_port->emergency_set(m_line, m_inverted); }

 private:
  std::shared_ptr<SerialPort> m_port;
  ModemLine m_line;
  bool m_inverted;
};

}  // namespace

std::shared_ptr<SerialPort> open_serial_port(const std::string& path, bool rts_idle_high,
                                             bool dtr_idle_high) {
  // Non-blocking: a port without carrier (CLOCAL clear) would block the open.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw LineError("cannot open " + path + ": " + std::strerror(errno));
  // The open has raised RTS and DTR: the lines go idle before anything else.
  // A line idle high is high already and is not touched, so it never glitches.
  const int clear = (rts_idle_high ? 0 : TIOCM_RTS) | (dtr_idle_high ? 0 : TIOCM_DTR);
  const int set = (rts_idle_high ? TIOCM_RTS : 0) | (dtr_idle_high ? TIOCM_DTR : 0);
  const bool cleared = clear == 0 || ::ioctl(fd, TIOCMBIC, &clear) == 0;
  const int clear_errno = errno;
  const bool raised = set == 0 || ::ioctl(fd, TIOCMBIS, &set) == 0;
  const int set_errno = errno;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    const int e = errno;
    ::close(fd);
    throw LineError(path + " is not a serial device: " + std::strerror(e));
  }
  if (!cleared || !raised) {
    ::close(fd);
    throw LineError(
        path + ": cannot set its RTS and DTR lines: " + std::strerror(cleared ? set_errno : clear_errno));
  }
  // The close drops RTS and DTR (HUPCL): idle for a line that is active high,
  // but keying for one that is active low, which then stays high.
  if (set != 0 && (tio.c_cflag & HUPCL)) {
    tio.c_cflag &= ~tcflag_t(HUPCL);
    (void)::tcsetattr(fd, TCSANOW, &tio);
  }
  // No second program keys the same interface meanwhile.
  (void)::ioctl(fd, TIOCEXCL);
  return std::make_shared<TtyPort>(fd, path);
}

std::unique_ptr<TxLine> serial_line(std::shared_ptr<SerialPort> port, ModemLine line, bool inverted) {
  return std::make_unique<SerialTxLine>(std::move(port), line, inverted);
}

}  // namespace platform
