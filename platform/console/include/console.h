// console.h - the DOS text console: an 80x25 colour screen and a keyboard read
// key by key, with the conio and stdio calls the programs make.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "screen.h"

namespace platform {

// Key codes as DOS delivers them. A cursor or function key arrives as two
// codes: KEY_EXTENDED (0), then its PC scan code.
constexpr int KEY_ESC = 27;
constexpr int KEY_ENTER = 13;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_EXTENDED = 0;
constexpr int SCAN_UP = 72, SCAN_DOWN = 80, SCAN_LEFT = 75, SCAN_RIGHT = 77;
constexpr int SCAN_HOME = 71, SCAN_END = 79, SCAN_PGUP = 73, SCAN_PGDN = 81;
constexpr int SCAN_INS = 82, SCAN_DEL = 83, SCAN_F1 = 59;  // F1..F10 = 59..68

// Terminal - what a Console needs from the world: keys in, the screen out.
// Implemented for a Unix terminal, for plain streams and for tests.
class Terminal {
 public:
  virtual ~Terminal() = default;
  //  read_key - the next DOS key code (0..255), waiting at most timeout_ms
  //  (-1 = forever); NO_KEY when none came in time, END_OF_INPUT once input has ended
  static constexpr int NO_KEY = -1;
  static constexpr int END_OF_INPUT = -2;
  virtual int read_key(int timeout_ms) = 0;
  //  show - the screen model has changed: bring the display up to date
  virtual void show(const Screen& screen) = 0;
  //  text - bytes as written, before the screen model took them (stream output)
  virtual void text(std::string_view bytes) { (void)bytes; }
  //  error_is_console - true when the error stream is this console, so error
  //  reports belong on the screen at the cursor
  virtual bool error_is_console() const { return false; }
  //  error_output - text that arrived on the error stream since the last call
  //  (UTF-8), for the console to show at the cursor; only when error_is_console
  virtual std::string error_output() { return {}; }
};

// Console - the conio/stdio calls. Output goes to the screen model at the
// cursor and is shown at once; keys come from the terminal.
class Console {
 public:
  explicit Console(std::unique_ptr<Terminal> terminal);
  ~Console();

  //  open_default - a Unix terminal when stdin and stdout are terminals (and TERM
  //  is not unset or "dumb"), a plain stream otherwise; throws std::runtime_error
  //  with a message for the user (e.g. a terminal smaller than 80x25)
  static std::unique_ptr<Console> open_default();

  void clrscr();                                           // window blanked, cursor top-left
  void window(int left, int top, int right, int bottom);   // 1-based, inclusive
  void textcolor(int color);                               // 0..15
  void textbackground(int color);                          // 0..7

  //  cprintf - printf formatting; the bytes go to the screen at the cursor (LF one
  //  row down, same column; CR to the window's first column). NaN and infinity
  //  print with their sign: "+NAN", "-INF".
  int cprintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  //  printf - standard output: each LF written as CR LF; shown at once
  int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  //  cputs - raw bytes to the screen, as cprintf would write them
  void cputs(std::string_view bytes);

  int getch();    // one key, no echo; a pending key first
  int getche();   // as getch, echoed (a pending key comes back without echo)
  bool kbhit();   // a key waits; it stays. Waits briefly when polled in a tight loop.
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
  int next_key(int timeout_ms);        // pending key first

  std::unique_ptr<Terminal> m_terminal;
  Screen m_screen;
  int m_pending = -1;        // key read ahead and not yet taken, -1 = none
  bool m_pending_waiting = false;  // the pending key is one kbhit saw waiting: getche still echoes it
  std::string m_line;        // rest of the line scanf read
  bool m_line_ended = false; // input ended while reading the line
  int64_t m_last_empty_poll_us = 0;  // wall time of the last kbhit that found nothing
  bool m_input_ended = false;        // the terminal reported END_OF_INPUT
  std::function<void()> m_idle_hook; // called while key reads wait
};

//  dos_vformat - vsnprintf with the DOS rule for NaN and infinity ("+NAN", "-INF")
std::string dos_vformat(const char* fmt, va_list ap);

}  // namespace platform
