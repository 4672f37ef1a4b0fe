// keys.cpp - escape sequences, UTF-8 and control bytes to DOS key codes.
#include "keys.h"

#include <cstdlib>

#include "dos_keys.h"

namespace platform {

namespace {

constexpr size_t MAX_PARAMS = 16;  // longer sequences are not keys: swallowed whole

// DOS scan codes for Alt + letter (a..z) and Alt + digit (1..9, 0).
constexpr int ALT_LETTER[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr int ALT_DIGIT[10] = {129, 120, 121, 122, 123, 124, 125, 126, 127, 128};  // 0..9

// "ESC [ n ~" keys by n.
int tilde_scan(int n) {
  switch (n) {
    case 1:
    case 7:
      return SCAN_HOME;
    case 2:
      return SCAN_INS;
    case 3:
      return SCAN_DEL;
    case 4:
    case 8:
      return SCAN_END;
    case 5:
      return SCAN_PGUP;
    case 6:
      return SCAN_PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return SCAN_F1 + (n - 11);  // F1..F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return SCAN_F1 + 5 + (n - 17);  // F6..F10
    case 23:
      return 133;  // F11
    case 24:
      return 134;  // F12
    default:
      return -1;
  }
}

// The final letter of a cursor key, in CSI and SS3 forms alike.
int letter_scan(uint8_t final) {
  switch (final) {
    case 'A':
      return SCAN_UP;
    case 'B':
      return SCAN_DOWN;
    case 'C':
      return SCAN_RIGHT;
    case 'D':
      return SCAN_LEFT;
    case 'H':
      return SCAN_HOME;
    case 'F':
      return SCAN_END;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return SCAN_F1 + (final - 'P');  // F1..F4
    default:
      return -1;
  }
}

}  // namespace

void KeyDecoder::expire(int64_t now_us) {
  if (m_state == State::ground || now_us - m_start_us < ESC_TIMEOUT_US) return;
  if (m_state == State::esc) m_out.push_back(KEY_ESC);  // nothing followed: the ESC key itself
  // An unfinished sequence is dropped: its bytes must not reach a program as ESC and letters.
  m_state = State::ground;
}

void KeyDecoder::feed(uint8_t byte, int64_t now_us) {
  expire(now_us);
  switch (m_state) {
    case State::ground:
      if (byte == 0x1B) {
        if (m_utf8.pending()) {  // a character cut short by ESC: shown broken, then the escape
          m_utf8.feed(byte);
          m_out.push_back('?');
        }
        m_state = State::esc;
        m_start_us = now_us;
      } else {
        ground(byte);
      }
      return;
    case State::esc:
      esc_next(byte, now_us);
      return;
    case State::csi:
    case State::ss3:
      if (byte == 0x1B) {  // a new sequence cuts the old one off
        m_state = State::esc;
        m_start_us = now_us;
      } else if (m_state == State::csi && m_params == "[") {
        m_state = State::ground;  // the Linux console's F1..F5: ESC [ [ A..E
        if (byte >= 'A' && byte <= 'E') extended(SCAN_F1 + (byte - 'A'));
      } else if (m_state == State::csi && m_params.empty() && byte == '[') {
        m_params.assign(1, '[');
      } else if (byte >= 0x40 && byte <= 0x7E) {
        State s = m_state;
        m_state = State::ground;
        if (!m_overlong) s == State::csi ? csi_final(byte) : ss3_final(byte);
      } else if (byte >= 0x20 && byte <= 0x3F) {
        if (m_params.size() < MAX_PARAMS)
          m_params += char(byte);
        else
          m_overlong = true;
      } else {  // a control byte inside a sequence: the sequence was broken off
        m_state = State::ground;
        ground(byte);
      }
      return;
  }
}

void KeyDecoder::esc_next(uint8_t byte, int64_t now_us) {
  m_params.clear();
  m_overlong = false;
  if (byte == '[') {
    m_state = State::csi;
  } else if (byte == 'O') {
    m_state = State::ss3;
  } else if (byte == 0x1B) {  // ESC ESC: the first was the key, the second may start a sequence
    m_out.push_back(KEY_ESC);
    m_start_us = now_us;
  } else {
    // ESC and a character is how terminals send Alt + key; DOS has codes for
    // Alt + letter and Alt + digit, anything else is dropped.
    m_state = State::ground;
    int c = byte | 0x20;
    if (c >= 'a' && c <= 'z')
      extended(ALT_LETTER[c - 'a']);
    else if (byte >= '0' && byte <= '9')
      extended(ALT_DIGIT[byte - '0']);
  }
}

void KeyDecoder::csi_final(uint8_t final) {
  int scan = -1;
  if (final == '~') {
    // "n" or "n;modifier": the key is the first number
    if (!m_params.empty() && m_params[0] >= '0' && m_params[0] <= '9')
      scan = tilde_scan(std::atoi(m_params.c_str()));
  } else if (final == 'Z' && m_params.empty()) {
    scan = 15;  // Shift-Tab
  } else if (m_params.empty() || m_params[0] == '1') {
    scan = letter_scan(final);  // "A" or "1;5A" (a modifier is not told apart)
  }
  if (scan >= 0) extended(scan);
}

void KeyDecoder::ss3_final(uint8_t final) {
  int scan = letter_scan(final);
  if (scan >= 0) return extended(scan);
  // The keypad in application mode.
  if (final == 'M')
    m_out.push_back(KEY_ENTER);
  else if (final >= 'p' && final <= 'y')
    m_out.push_back('0' + (final - 'p'));
  else if (final >= 'j' && final <= 'o')
    m_out.push_back("*+,-./"[final - 'j']);
}

void KeyDecoder::ground(uint8_t byte) {
  if (byte >= 0x80 || m_utf8.pending()) {
    char32_t cp = m_utf8.feed(byte);
    if (cp == Utf8Decoder::CUT) {  // the broken character is shown; this byte is a key of its own
      m_out.push_back('?');
      return ground(byte);
    }
    if (cp != Utf8Decoder::MORE) m_out.push_back(typed_to_cp437(cp));
    return;
  }
  switch (byte) {
    case '\r':
    case '\n':
      m_out.push_back(KEY_ENTER);
      break;
    case 0x7F:
    case 0x08:
      m_out.push_back(KEY_BACKSPACE);
      break;
    case 0x00:
      extended(3);
      break;  // Ctrl-@ is 0, 3 on the PC, not a lone 0
    default:
      m_out.push_back(byte);
  }
}

int KeyDecoder::poll(int64_t now_us) {
  expire(now_us);
  if (m_out.empty()) return NO_KEY;
  int k = m_out.front();
  m_out.pop_front();
  return k;
}

}  // namespace platform
