// console.h - the DOS text console: an 80x25 colour screen and a keyboard read
// key by key, with the conio and stdio calls the programs make.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dos_keys.h"
#include "format.h"
#include "screen.h"
#include "terminal.h"
#include "wall_clock.h"

namespace platform {

// Console - the conio/stdio calls. Output goes to the screen model at the
// cursor and is shown at once; keys come from the terminal.
class Console {
 public:
  //  Console - on terminal; its waits are measured by clock
  explicit Console(std::unique_ptr<Terminal> terminal, const WallClock& clock = system_wall_clock());
  ~Console();

  //  open_default - a Unix terminal when stdin is one (and TERM is not unset or
  //  "dumb"): raw keys, the screen painted when stdout is that terminal too,
  //  else plain text on stdout; a plain stream otherwise; throws
  //  std::runtime_error with a message for the user (e.g. a terminal smaller than 80x25)
  static std::unique_ptr<Console> open_default();

  void clrscr();                                          // window blanked, cursor top-left
  void window(int left, int top, int right, int bottom);  // 1-based, inclusive
  void textcolor(int color);                              // 0..15
  void textbackground(int color);                         // 0..7

  //  cprintf - printf formatting; the bytes go to the screen at the cursor (LF one
  //  row down, same column; CR to the window's first column). NaN and infinity
  //  print with their sign: "+NAN", "-INF".
  int cprintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  //  printf - standard output: each LF written as CR LF; shown at once
  int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  //  cputs - raw bytes to the screen, as cprintf would write them
  void cputs(std::string_view bytes);

  int getch();            // one key, no echo; a pending key first
  int getche();           // as getch, echoed (a pending key comes back without echo)
  bool kbhit();           // a key waits; it stays. Waits briefly when polled in a tight loop.
  void ungetch(int key);  // make key the pending key

  //  cscanf - only "%f": skips blanks and Enter, echoes every key it reads (the
  //  one that ends the number too), no line editing; the first key that cannot
  //  continue the number ends it and stays pending.
  //  Returns 1 when a number was stored, 0 when none was typed, EOF at end of input.
  int cscanf(const char* fmt, float* value);
  //  scanf - only "%s": one blank-delimited word from standard input, read as an
  //  edited line with echo; the rest of the line stays for the next call.
  //  Returns 1, or EOF when input ended before a word.
  int scanf(const char* fmt, std::string* word);

  //  perror - "prefix: <system message for errno>" and a line break, on the error stream
  void perror(const char* prefix);
  //  error_text - a library's error report (e.g. "sqrt: DOMAIN error\n") on the error stream
  void error_text(std::string_view text);

  //  set_idle_hook - called about every 10 ms while a key read or a kbhit waits,
  //  so the machine can keep its audio flowing meanwhile
  void set_idle_hook(std::function<void()> hook) { m_idle_hook = std::move(hook); }
  //  set_idle_wait - how many ms (1 to 100) a wait may go on before the idle
  //  hook is due again, asked before each slice of it (default: 10); a kbhit
  //  polled in a tight loop waits that long for a key
  void set_idle_wait(std::function<int()> ms) { m_idle_wait = std::move(ms); }
  //  input_ended - the keyboard has no more keys to give (end of a script or of stdin)
  bool input_ended() const { return m_input_ended; }

  Screen& screen() { return m_screen; }
  const Screen& screen() const { return m_screen; }
  Terminal& terminal() { return *m_terminal; }

 private:
  void write(std::string_view bytes);      // error text first, then bytes to the screen
  void put_bytes(std::string_view bytes);  // to the model and the terminal, then show
  void show_errors();                      // what arrived on the error stream, at the cursor
  void echo(int key);                      // a key read, shown as typed
  int next_key(int timeout_ms);            // pending key first
  int idle_slice_ms();                     // a wait's slice: set_idle_wait, else 10 ms

  std::unique_ptr<Terminal> m_terminal;
  const WallClock& m_clock;  // the time of kbhit's pacing
  Screen m_screen;
  int m_pending = -1;                 // key read ahead and not yet taken, -1 = none
  bool m_pending_waiting = false;     // the pending key is one kbhit saw waiting: getche still echoes it
  std::string m_line;                 // rest of the line scanf read
  bool m_line_ended = false;          // input ended while reading the line
  int64_t m_last_empty_poll_us = 0;   // wall time of the last kbhit that found nothing
  bool m_input_ended = false;         // the terminal reported END_OF_INPUT
  std::function<void()> m_idle_hook;  // called while key reads wait
  std::function<int()> m_idle_wait;   // set_idle_wait
};

}  // namespace platform
