// tty_terminal.h - the console on a Unix terminal: raw keys, a painted screen.
//
// Opening one puts the terminal into raw input mode (no echo, no line editing,
// no CR/LF translation) but keeps the signal keys: Ctrl-C stays a break, Ctrl-Z
// suspends (the terminal is itself while the program is stopped, and the screen
// is redrawn when it goes on). The terminal is restored on every way out: the
// destructor, std::exit, an uncaught exception, a fatal signal, or a break
// signal the program left at its default action.
//
// When the error stream is the same terminal, file descriptor 2 is pointed at
// a pipe while the console is open: what libraries print there comes back
// through error_output() and the Console shows it on the screen at the cursor,
// so that no stray text tears the drawn screen. At the end fd 2 is the terminal
// again, and anything still unread is written there.
//
// Only one TtyTerminal may be open at a time (it owns the process's terminal).
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "cp437.h"
#include "keys.h"
#include "paint.h"
#include "terminal.h"
#include "wall_clock.h"

namespace platform {

class TtyTerminal : public Terminal {
 public:
  // What goes to out_fd: the painted screen, or (when it is no terminal: a
  // pipe, a file) plain UTF-8 text as on a stream, with the keys still raw.
  enum class Output { painted, plain };

  //  TtyTerminal - takes over the terminal on in_fd/out_fd; throws
  //  std::runtime_error when it is smaller than 80x25 (painted only) or cannot
  //  be set up; key timeouts measured by clock
  explicit TtyTerminal(int in_fd = 0, int out_fd = 1, const WallClock& clock = system_wall_clock(),
                       Output output = Output::painted);
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  int read_key(int timeout_ms) override;
  void show(const Screen& screen) override;
  void text(std::string_view bytes) override;  // painted by show; plain: written at once
  bool error_is_console() const override { return m_err_pipe >= 0; }
  std::string error_output() override;
  int output_error() const override { return m_write_error; }

 private:
  void route_errors();  // fd 2 onto a pipe, when it is this terminal
  void resumed();       // back from a suspend: raw mode again, full redraw
  void out(const std::string& bytes);

  int m_in, m_out;                   // file descriptors of the terminal
  const WallClock& m_clock;          // the time of key timeouts
  termios m_saved{};                 // the terminal's modes before
  termios m_raw{};                   // the modes while the console is open
  int m_err_pipe = -1;               // read end of the pipe fd 2 writes to; -1 = not routed
  bool m_eof = false;                // the terminal hung up
  const Screen* m_screen = nullptr;  // the model last shown, redrawn after a suspend
  std::string m_text;                // program bytes since the last show
  Painter m_painter;
  KeyDecoder m_keys;
  unsigned m_resumes = 0;  // suspends seen so far
  bool m_plain = false;    // Output::plain: no painting, out_fd gets the text
  StreamText m_enc;        // plain: the output's encoding
  int m_write_error = 0;   // plain: errno of the first output write that failed
};

}  // namespace platform
