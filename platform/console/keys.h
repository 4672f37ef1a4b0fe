// keys.h - terminal input bytes to DOS key codes.
//
// A terminal sends a cursor or function key as an escape sequence (ESC [ A,
// ESC O P, ESC [ 15 ~ ...); DOS delivers it as 0 and then the PC scan code. ESC
// itself is the first byte of those sequences, so an ESC alone is known only
// when nothing follows it within ESC_TIMEOUT_US. The decoder is pure: it is
// told the time with every byte and every poll, and never reads a clock.
//
//   ground --ESC--> esc --'['--> csi --final byte--> key codes, ground
//     ^              |  --'O'--> ss3 --final byte--> key codes, ground
//     |              |  --ESC--> 27 out, esc again
//     |              +--other--> Alt+key (0, scan) or nothing, ground
//     +---- timeout: esc gives 27; an unfinished csi/ss3 is dropped
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "cp437.h"

namespace platform {

class KeyDecoder {
 public:
  static constexpr int NO_KEY = -1;
  static constexpr int64_t ESC_TIMEOUT_US = 50'000;  // an ESC with nothing behind it for this long is ESC

  //  feed - one byte from the terminal, received at now_us
  void feed(uint8_t byte, int64_t now_us);
  //  poll - the next DOS key code (0..255), or NO_KEY
  int poll(int64_t now_us);
  //  deadline_us - when an unfinished sequence times out (poll again then); -1 = none
  int64_t deadline_us() const { return m_state == State::ground ? -1 : m_start_us + ESC_TIMEOUT_US; }

 private:
  enum class State { ground, esc, csi, ss3 };

  void expire(int64_t now_us);  // a sequence left unfinished too long
  void ground(uint8_t byte);    // a byte outside any sequence
  void esc_next(uint8_t byte, int64_t now_us);
  void csi_final(uint8_t final);  // ESC [ params final
  void ss3_final(uint8_t final);  // ESC O final
  void extended(int scan) {
    m_out.push_back(0);
    m_out.push_back(scan);
  }

  State m_state = State::ground;
  int64_t m_start_us = 0;   // when the sequence's ESC came
  std::string m_params;     // parameter and intermediate bytes of the sequence
  bool m_overlong = false;  // the sequence grew too long: swallow it to its end
  std::deque<int> m_out;    // decoded key codes
  Utf8Decoder m_utf8;       // typed characters come as UTF-8
};

}  // namespace platform
