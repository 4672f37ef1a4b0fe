// stream_terminal.cpp - keys from a plain input stream, text to a plain output stream.
#include "stream_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "dos_keys.h"
#include "unix_util.h"

namespace platform {

StreamTerminal::~StreamTerminal() {
  write_all(m_out, m_enc.finish());
}

void StreamTerminal::text(std::string_view bytes) {
  const int err = write_all(m_out, m_enc.encode(bytes));
  if (err && !m_write_error) m_write_error = err;
}

int StreamTerminal::next_byte(int timeout_ms) {
  if (m_unread >= 0) return std::exchange(m_unread, -1);
  if (m_eof) return END_OF_INPUT;
  pollfd p{m_in, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return NO_KEY;  // nothing in time, or a signal: the caller checks for a break
  // One byte per read, as DOS reads a redirected input: what the program does
  // not take stays in the stream for whoever reads it next (a script's next
  // command), instead of vanishing into a buffer of a program that has ended.
  uint8_t byte = 0;
  ssize_t n = ::read(m_in, &byte, 1);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return NO_KEY;
    m_eof = true;  // an unreadable input counts as ended
    return END_OF_INPUT;
  }
  if (n == 0) {
    m_eof = true;
    return END_OF_INPUT;
  }
  return byte;
}

int StreamTerminal::read_key(int timeout_ms) {
  for (;;) {
    int b = next_byte(timeout_ms);
    if (b == END_OF_INPUT) {
      // Nothing more will come: a caller polling in a loop must not spin.
      if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms < 10 ? timeout_ms : 10);
      return END_OF_INPUT;
    }
    if (b == NO_KEY) return NO_KEY;
    bool after_cr = m_after_cr;
    m_after_cr = b == '\r';
    if (b == '\n' && after_cr) continue;  // CR LF is one Enter
    if (b == '\r' || b == '\n' || b == 0x7F) {
      m_utf8.reset();
      return b == 0x7F ? KEY_BACKSPACE : KEY_ENTER;
    }
    char32_t cp = m_utf8.feed(uint8_t(b));
    if (cp == Utf8Decoder::CUT) {  // the broken sequence gives '?', this byte comes next
      m_unread = b;
      return '?';
    }
    if (cp == Utf8Decoder::MORE) continue;
    return typed_to_cp437(cp);
  }
}

}  // namespace platform
