// console.cpp - the conio and stdio calls on the screen model and a terminal.
#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "breaks.h"
#include "cp437.h"
#include "unix_util.h"

namespace platform {

namespace {

constexpr int IDLE_SLICE_MS = 10;  // key waits wake this often for the idle hook (unless it says otherwise)
constexpr int64_t TIGHT_POLL_US = 2000;  // kbhit polled again within this: the caller spins,
                                         // so that kbhit waits one idle slice for a key
constexpr int MAX_IDLE_SLICE_MS = 100;   // the longest slice an idle wait may ask for
constexpr size_t MAX_LINE = 1 << 20;     // longest line scanf takes; a longer one is dropped whole

// Standard output writes each LF as CR LF.
std::string lf_to_crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool is_blank(int k) {
  return k == ' ' || k == '\t' || k == '\r' || k == '\n';
}

// Can c continue the decimal number typed so far (sign, digits, one point, exponent)?
bool continues_float(const std::string& s, int c) {
  size_t e = s.find_first_of("eE");
  bool in_exp = e != std::string::npos;
  std::string mant = in_exp ? s.substr(0, e) : s;
  bool mant_digits = mant.find_first_of("0123456789") != std::string::npos;
  if (c >= '0' && c <= '9') return true;
  if (c == '+' || c == '-') return s.empty() || (in_exp && e == s.size() - 1);
  if (c == '.') return !in_exp && mant.find('.') == std::string::npos;
  if (c == 'e' || c == 'E') return !in_exp && mant_digits;
  return false;
}

}  // namespace

Console::Console(std::unique_ptr<Terminal> terminal, const WallClock& clock)
    : m_terminal(std::move(terminal)), m_clock(clock) {}

Console::~Console() {
  // Error text that came in after the last console call still belongs on the screen.
  show_errors();
  m_terminal->show(m_screen);
}

void Console::show_errors() {
  if (!m_terminal->error_is_console()) return;
  std::string e = m_terminal->error_output();
  if (e.empty()) return;
  put_bytes(lf_to_crlf(utf8_to_cp437(e)));
}

void Console::write(std::string_view bytes) {
  show_errors();
  put_bytes(bytes);
}

void Console::put_bytes(std::string_view bytes) {
  for (char c : bytes) m_screen.put(uint8_t(c));
  m_terminal->text(bytes);
  m_terminal->show(m_screen);
}

void Console::echo(int key) {
  const char c = char(key);
  write(std::string_view(&c, 1));
}

void Console::clrscr() {
  show_errors();
  m_screen.clrscr();
  m_terminal->show(m_screen);
}

void Console::window(int left, int top, int right, int bottom) {
  show_errors();
  m_screen.window(left, top, right, bottom);
  m_terminal->show(m_screen);
}

void Console::textcolor(int color) {
  m_screen.textcolor(color);
}
void Console::textbackground(int color) {
  m_screen.textbackground(color);
}

int Console::cprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = dos_vformat(fmt, ap);
  va_end(ap);
  write(s);
  return int(s.size());
}

int Console::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = dos_vformat(fmt, ap);
  va_end(ap);
  write(lf_to_crlf(s));
  return int(s.size());
}

void Console::cputs(std::string_view bytes) {
  write(bytes);
}

int Console::next_key(int timeout_ms) {
  if (m_pending >= 0) {
    m_pending_waiting = false;
    return std::exchange(m_pending, -1);
  }
  // Waits go in slices, with the idle hook between them; a key ends a wait at
  // once, and a break interrupts it.
  int waited = 0;
  for (;;) {
    check_break();
    show_errors();
    const int each = idle_slice_ms();
    int slice = timeout_ms < 0 ? each : std::min(each, timeout_ms - waited);
    int k = m_terminal->read_key(slice);
    if (k != Terminal::NO_KEY) {
      m_input_ended = k == Terminal::END_OF_INPUT;
      return k;
    }
    check_break();
    if (slice <= 0) return Terminal::NO_KEY;
    if (m_idle_hook) m_idle_hook();
    waited += slice;
    if (timeout_ms >= 0 && waited >= timeout_ms) return Terminal::NO_KEY;
  }
}

int Console::idle_slice_ms() {
  if (!m_idle_wait) return IDLE_SLICE_MS;
  return std::clamp(m_idle_wait(), 1, MAX_IDLE_SLICE_MS);
}

int Console::getch() {
  int k = next_key(-1);
  return k == Terminal::END_OF_INPUT ? KEY_ESC : k;
}

int Console::getche() {
  // A key handed back (ungetch, the key that ended a number) was shown already;
  // a key that kbhit only saw waiting is read now, and echoed like any other.
  const bool unseen = m_pending < 0 || m_pending_waiting;
  int k = next_key(-1);
  if (k == Terminal::END_OF_INPUT) return KEY_ESC;
  if (unseen) echo(k);
  return k;
}

bool Console::kbhit() {
  check_break();
  if (m_pending >= 0) return true;
  // Polled again at once after finding nothing: the caller spins in an idle
  // loop, so wait a little for a key instead of burning a core.
  int64_t now = m_clock.now_us();
  bool tight = m_last_empty_poll_us != 0 && now - m_last_empty_poll_us < TIGHT_POLL_US;
  int k = next_key(tight ? idle_slice_ms() : 0);
  if (k >= 0) {
    m_pending = k;
    m_pending_waiting = true;
    m_last_empty_poll_us = 0;
    return true;
  }
  m_last_empty_poll_us = m_clock.now_us();
  return false;
}

void Console::ungetch(int key) {
  m_pending = key & 0xFF;
  m_pending_waiting = false;
}

int Console::cscanf(const char* fmt, float* value) {
  if (std::strcmp(fmt, "%f") != 0 || value == nullptr) return 0;
  int k;
  while (is_blank(k = next_key(-1))) echo(k);  // blanks and Enter are skipped, echoed as typed
  if (k == Terminal::END_OF_INPUT) return EOF;
  std::string typed;
  while (k >= 0 && continues_float(typed, k)) {
    typed += char(k);
    echo(k);
    k = next_key(-1);
  }
  if (k >= 0) {  // the key that ended the number is echoed too, and stays for the next read
    echo(k);
    ungetch(k);
  }
  // strtof takes the longest number at the front: "1e" gives 1, "+" or "." none.
  char* end = nullptr;
  float v = std::strtof(typed.c_str(), &end);
  if (end == typed.c_str()) return 0;
  *value = v;
  return 1;
}

int Console::scanf(const char* fmt, std::string* word) {
  if (std::strcmp(fmt, "%s") != 0 || word == nullptr) return 0;
  for (;;) {
    size_t b = m_line.find_first_not_of(" \t\r\n\v\f");
    if (b != std::string::npos) {
      size_t e = m_line.find_first_of(" \t\r\n\v\f", b);
      if (e == std::string::npos) e = m_line.size();
      *word = m_line.substr(b, e - b);
      m_line.erase(0, e);
      return 1;
    }
    m_line.clear();
    if (m_line_ended) return EOF;
    // A new line, edited as typed: Backspace erases, Enter ends it. A line
    // too long to keep is dropped whole rather than cut, so that no word of
    // it is ever taken shortened.
    bool overlong = false;
    for (;;) {
      int k = next_key(-1);
      if (k == Terminal::END_OF_INPUT) {
        m_line_ended = true;
        break;
      }
      if (k == KEY_ENTER || k == '\n') {
        write("\r\n");
        break;
      }
      if (k == KEY_BACKSPACE) {
        if (!m_line.empty()) {
          m_line.pop_back();
          write("\b \b");
        }
      } else if (k == KEY_EXTENDED) {
        next_key(-1);  // a cursor or function key has no place in a line: both codes dropped
      } else if (k == KEY_ESC) {
        while (!m_line.empty()) {  // ESC discards the line typed so far
          m_line.pop_back();
          write("\b \b");
        }
      } else if (m_line.size() < MAX_LINE) {
        m_line += char(k);
        echo(k);
      } else {
        overlong = true;
      }
    }
    if (overlong) m_line.clear();
  }
}

void Console::perror(const char* prefix) {
  int err = errno;
  std::string msg;
  if (prefix && *prefix) msg = std::string(prefix) + ": ";
  msg += std::strerror(err);
  msg += '\n';
  error_text(msg);
  errno = err;
}

void Console::error_text(std::string_view text) {
  if (m_terminal->error_is_console()) {
    write(lf_to_crlf(text));  // as DOS shows it: at the cursor, in the current colours
    return;
  }
  StreamText enc;
  write_all(STDERR_FILENO, enc.encode(text) + enc.finish());
}

}  // namespace platform
