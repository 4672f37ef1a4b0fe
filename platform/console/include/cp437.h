// cp437.h - code page 437, the PC's character set, to Unicode and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

//  cp437_to_unicode - the glyph the PC shows for a byte (0x00 blank, 0x01 smiley, 0x1B left arrow, ...)
char32_t cp437_to_unicode(uint8_t byte);
//  cp437_to_utf8 - every byte as its glyph, control bytes included
std::string cp437_to_utf8(std::string_view bytes);
//  unicode_to_cp437 - the byte for a typed character; -1 when code page 437 has none
int unicode_to_cp437(char32_t cp);
//  decoded_to_cp437 - the byte for what Utf8Decoder::feed gave, a code point or
//  INVALID: replacement for a malformed sequence or a character the code page lacks
uint8_t decoded_to_cp437(char32_t decoded, char replacement = '?');
//  typed_to_cp437 - the key code for a character typed as UTF-8 (what
//  Utf8Decoder::feed gave): as decoded_to_cp437, except that a glyph whose
//  position is a control byte (U+2190 is ESC's place, U+266A Enter's, U+2302
//  DEL's) comes as '?', like any character no entry takes: a typed character is
//  never a control key. Only the key itself (a byte below 0x80) is one.
uint8_t typed_to_cp437(char32_t decoded);
//  utf8_to_cp437 - a UTF-8 text in code page 437; characters it lacks become replacement
std::string utf8_to_cp437(std::string_view text, char replacement = '?');
//  append_utf8 - one code point, UTF-8 encoded
void append_utf8(std::string& out, char32_t cp);

// StreamText - console bytes as a plain UTF-8 text stream: every byte as its
// glyph except the control bytes the DOS console obeys (CR, LF, BS, BEL), and
// CR LF as one "\n". A CR at the end of one piece waits for the next.
class StreamText {
 public:
  std::string encode(std::string_view bytes);
  std::string finish();  // a CR still held back

 private:
  bool m_cr = false;  // a CR was last, its LF may follow
};

// Utf8Decoder - UTF-8 byte by byte: feed returns a code point, MORE while a
// sequence is incomplete, INVALID for a malformed one, or CUT when this byte
// broke off the sequence before it (that one was invalid; feed this byte again).
class Utf8Decoder {
 public:
  static constexpr char32_t MORE = 0xFFFFFFFF;
  static constexpr char32_t INVALID = 0xFFFFFFFE;
  static constexpr char32_t CUT = 0xFFFFFFFD;
  char32_t feed(uint8_t byte);
  bool pending() const { return m_need > 0; }  // inside a sequence
  void reset() { m_need = 0; }

 private:
  char32_t m_cp = 0;   // code point so far
  int m_need = 0;      // continuation bytes still to come
  char32_t m_min = 0;  // smallest code point of this length (overlong forms are invalid)
};

}  // namespace platform
