// tty_terminal.cpp - raw keyboard, painted screen and error stream on a Unix terminal.
#include "tty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "breaks.h"
#include "unix_util.h"

namespace platform {

namespace {

// What a signal handler needs to give the terminal back. Written only while no
// handler can run on it (armed is set last and cleared first), read from
// handlers with nothing but async-signal-safe calls.
struct Emergency {
  volatile std::sig_atomic_t armed = 0;  // a TtyTerminal is open
  int in = -1, out = -1;                 // its descriptors
  termios saved{};                       // modes to restore
  termios raw{};                         // modes to go back to after a suspend
  int err_real = -1;                     // the terminal's own fd 2, while fd 2 is the pipe
  int err_pipe = -1;                     // the pipe's read end
};
Emergency g_tty;
volatile std::sig_atomic_t g_resumes = 0;  // continued after a suspend, counted
std::terminate_handler g_old_terminate = nullptr;

constexpr char RESET_TEXT[] = "\x1b[0m\x1b[?25h";  // terminal colours, cursor visible

// SIGTTOU held back: a program that ends while in the background (stopped
// with Ctrl-Z, then killed; the shell sends SIGCONT with the kill) must give
// the terminal its modes back and end, not be stopped again for touching the
// terminal of the shell's foreground.
sigset_t block_ttou() {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old);
  return old;
}

// The terminal restored with async-signal-safe calls only: colours and cursor,
// the old modes, fd 2, and any error text still in the pipe.
void emergency_restore() {
  if (!g_tty.armed) return;
  g_tty.armed = 0;
  int saved_errno = errno;
  const sigset_t mask = block_ttou();
  if (g_tty.out >= 0) (void)!::write(g_tty.out, RESET_TEXT, sizeof RESET_TEXT - 1);
  ::tcsetattr(g_tty.in, TCSADRAIN, &g_tty.saved);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (g_tty.err_real >= 0) {
    ::dup2(g_tty.err_real, STDERR_FILENO);
    char buf[512];
    ssize_t n;
    while ((n = ::read(g_tty.err_pipe, buf, sizeof buf)) > 0) (void)!::write(STDERR_FILENO, buf, size_t(n));
  }
  errno = saved_errno;
}

// A signal that ends the program: restore, then let the default action happen.
extern "C" void on_fatal(int signo) {
  emergency_restore();
  ::signal(signo, SIG_DFL);  // SA_RESETHAND did this already; a second call is harmless
  ::raise(signo);
}

// Ctrl-Z: the terminal is itself while the program is stopped.
extern "C" void on_suspend(int signo) {
  int saved_errno = errno;
  bool open = g_tty.armed;
  if (open) {
    if (g_tty.out >= 0) (void)!::write(g_tty.out, RESET_TEXT, sizeof RESET_TEXT - 1);
    ::tcsetattr(g_tty.in, TCSADRAIN, &g_tty.saved);
  }
  ::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signo);  // stops here until SIGCONT
  struct sigaction sa {};
  sa.sa_handler = on_suspend;
  sigemptyset(&sa.sa_mask);
  ::sigaction(signo, &sa, nullptr);
  // Continued to end (a break came with the SIGCONT): the program is leaving
  // and restores the terminal; raw mode or a redraw now would only stop it
  // again in the background, or paint over the shell. Otherwise raw mode
  // again, which in the background waits (a stop for SIGTTOU) until the shell
  // brings the program back to the front, and a full redraw.
  if (open && g_tty.armed && !break_pending()) {
    ::tcsetattr(g_tty.in, TCSADRAIN, &g_tty.raw);
    g_resumes = g_resumes + 1;  // the screen is drawn afresh
  }
  errno = saved_errno;
}

void on_terminate() {
  emergency_restore();
  if (g_old_terminate) g_old_terminate();
  std::abort();
}

// Handlers for signals still at their default action: a program that installed
// its own (the break handlers) keeps them, and they unwind to the destructor.
void install_handlers() {
  static bool once = false;
  if (once) return;
  once = true;
  std::atexit(emergency_restore);
  g_old_terminate = std::set_terminate(on_terminate);
  for (int s :
       {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTSTP}) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
      continue;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    if (s == SIGTSTP) {
      sa.sa_handler = on_suspend;
    } else {
      sa.sa_handler = on_fatal;
      sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    }
    ::sigaction(s, &sa, nullptr);
  }
}

}  // namespace

TtyTerminal::TtyTerminal(int in_fd, int out_fd, const WallClock& clock, Output output)
    : m_in(in_fd), m_out(out_fd), m_clock(clock), m_plain(output == Output::plain) {
  if (g_tty.armed) throw std::runtime_error("the terminal is already in use by another console");
  winsize ws{};
  if (!m_plain && ::ioctl(m_out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0 &&
      (ws.ws_col < Screen::COLS || ws.ws_row < Screen::ROWS))
    throw std::runtime_error("the terminal is " + std::to_string(ws.ws_col) + "x" +
                             std::to_string(ws.ws_row) + ", at least 80x25 is needed");
  if (::tcgetattr(m_in, &m_saved) != 0) throw std::runtime_error("cannot read the terminal's modes");

  m_raw = m_saved;
  m_raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);  // Enter comes as CR, Ctrl-S/Q are keys
  m_raw.c_oflag &= ~tcflag_t(OPOST);                                  // LF is a line feed only, as on DOS
  m_raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);                 // ISIG stays: Ctrl-C is a break
  m_raw.c_cflag |= CS8;
  m_raw.c_cc[VMIN] = 1;
  m_raw.c_cc[VTIME] = 0;

  g_tty.in = m_in;
  g_tty.out = m_plain ? -1 : m_out;  // plain output gets no escape codes, not even the reset
  g_tty.saved = m_saved;
  g_tty.raw = m_raw;
  g_tty.err_real = g_tty.err_pipe = -1;
  install_handlers();
  m_resumes = unsigned(g_resumes);
  // TCSADRAIN, not TCSAFLUSH: keys typed ahead of the program are kept.
  if (::tcsetattr(m_in, TCSADRAIN, &m_raw) != 0) throw std::runtime_error("cannot set the terminal's modes");
  if (!m_plain) route_errors();  // nothing is painted over when the output goes elsewhere
  g_tty.armed = 1;
}

void TtyTerminal::route_errors() {
  struct stat err {
  }, term{};
  if (!::isatty(STDERR_FILENO) || ::fstat(STDERR_FILENO, &err) != 0 || ::fstat(m_out, &term) != 0 ||
      err.st_rdev != term.st_rdev)
    return;  // errors go elsewhere (a file, a pipe): leave them there
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Room for a burst of library messages between two console calls; past that
  // a write fails (the pipe is non-blocking) rather than hang the program.
  ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
  std::fflush(stderr);
  int real = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (real < 0 || ::dup2(p[1], STDERR_FILENO) < 0) {
    if (real >= 0) ::close(real);
    ::close(p[0]);
    ::close(p[1]);
    return;
  }
  ::close(p[1]);
  m_err_pipe = p[0];
  g_tty.err_real = real;
  g_tty.err_pipe = p[0];
}

TtyTerminal::~TtyTerminal() {
  const sigset_t mask = block_ttou();  // the last output even from the background
  std::fflush(stderr);
  std::string left = error_output();  // normally the console has shown it all
  if (m_plain) {
    write_all(m_out, m_enc.finish());
  } else {
    out(m_text.empty() ? std::string() : m_painter.text(std::exchange(m_text, {}), 0x07));
    out(m_painter.finish());
  }
  int err_real = g_tty.err_real;
  emergency_restore();  // modes and fd 2 back, in the same order a signal would
  if (err_real >= 0) {
    ::close(err_real);
    ::close(m_err_pipe);
    g_tty.err_real = g_tty.err_pipe = -1;
  }
  if (!left.empty()) (void)!::write(STDERR_FILENO, left.data(), left.size());
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

std::string TtyTerminal::error_output() {
  std::string s;
  if (m_err_pipe < 0) return s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(m_err_pipe, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return s;
  }
}

void TtyTerminal::out(const std::string& bytes) {
  std::string_view s = bytes;
  while (!s.empty()) {
    ssize_t n = ::write(m_out, s.data(), s.size());
    if (n > 0) {
      s.remove_prefix(size_t(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{m_out, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;  // the terminal is gone: nothing more can be shown
    }
  }
}

void TtyTerminal::resumed() {
  m_resumes = unsigned(g_resumes);
  if (m_screen && !m_plain) out(m_painter.redraw(*m_screen));
}

void TtyTerminal::text(std::string_view bytes) {
  if (!m_plain) {
    m_text.append(bytes);
    return;
  }
  const int err = write_all(m_out, m_enc.encode(bytes));
  if (err && !m_write_error) m_write_error = err;
}

void TtyTerminal::show(const Screen& screen) {
  if (m_plain) {  // the text went out as it came: there is no screen to paint
    m_resumes = unsigned(g_resumes);
    return;
  }
  m_screen = &screen;
  if (m_resumes != unsigned(g_resumes)) resumed();
  std::string o;
  if (!m_text.empty()) {
    o = m_painter.text(m_text, screen.attr());
    m_text.clear();
  }
  o += m_painter.frame(screen);
  out(o);
}

int TtyTerminal::read_key(int timeout_ms) {
  const int64_t start = m_clock.now_us();
  const int64_t end = timeout_ms < 0 ? -1 : start + int64_t(timeout_ms) * 1000;
  for (;;) {
    if (m_resumes != unsigned(g_resumes)) resumed();
    int64_t now = m_clock.now_us();
    int k = m_keys.poll(now);
    if (k != KeyDecoder::NO_KEY) return k;
    if (m_eof) {
      k = m_keys.poll(now + KeyDecoder::ESC_TIMEOUT_US);  // a last ESC needs no wait: nothing follows
      return k != KeyDecoder::NO_KEY ? k : END_OF_INPUT;
    }
    int64_t wait_us = end < 0 ? -1 : std::max<int64_t>(0, end - now);
    if (int64_t dl = m_keys.deadline_us(); dl >= 0) {
      int64_t d = std::max<int64_t>(0, dl - now);
      wait_us = wait_us < 0 ? d : std::min(wait_us, d);
    }
    pollfd p{m_in, POLLIN, 0};
    int r = ::poll(&p, 1, wait_us < 0 ? -1 : int((wait_us + 999) / 1000));
    if (r < 0) {
      if (errno == EINTR) return NO_KEY;  // a signal: the caller looks for a break
      m_eof = true;
      continue;
    }
    if (r > 0) {
      char buf[256];
      ssize_t n = ::read(m_in, buf, sizeof buf);
      if (n > 0) {
        int64_t t = m_clock.now_us();
        for (ssize_t i = 0; i < n; ++i) m_keys.feed(uint8_t(buf[i]), t);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        m_eof = true;  // the terminal hung up
      }
      continue;
    }
    if (end >= 0 && m_clock.now_us() >= end) {
      k = m_keys.poll(m_clock.now_us());
      return k != KeyDecoder::NO_KEY ? k : NO_KEY;
    }
  }
}

}  // namespace platform
