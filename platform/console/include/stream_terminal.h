// stream_terminal.h - the console on plain streams (a pipe, a file, CI): no
// escape codes, output as UTF-8 text, keys read from the input byte by byte.
#pragma once

#include "cp437.h"
#include "terminal.h"

namespace platform {

class StreamTerminal : public Terminal {
 public:
  explicit StreamTerminal(int in_fd = 0, int out_fd = 1) : m_in(in_fd), m_out(out_fd) {}
  ~StreamTerminal() override;

  //  read_key - a typed character in code page 437; LF, CR and CR LF are Enter,
  //  DEL is Backspace; END_OF_INPUT once the input has ended
  int read_key(int timeout_ms) override;
  void show(const Screen& screen) override { (void)screen; }  // the stream is the display
  void text(std::string_view bytes) override;                 // CP437 -> UTF-8, CR LF -> "\n"
  int output_error() const override { return m_write_error; }

 private:
  int next_byte(int timeout_ms);  // -1 none in time, -2 end of input

  int m_in, m_out;          // file descriptors
  int m_unread = -1;        // a byte to be read again (it broke off a sequence), -1 = none
  bool m_eof = false;       // the input has ended
  bool m_after_cr = false;  // last key was a CR: an LF right behind it is the same Enter
  Utf8Decoder m_utf8;       // typed characters come as UTF-8
  StreamText m_enc;         // output encoding
  int m_write_error = 0;    // errno of the first output write that failed
};

}  // namespace platform
