// decode.h - UTF-8 texts read as code page 437, so that today's files convert
// as their DOS counterparts do.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "stream.h"

namespace plindo {

// What a character that code page 437 lacks becomes: "■", a byte the filter blanks.
constexpr uint8_t UNMAPPED = 0xFE;

// Utf8Scan - the first pass: is the whole input valid UTF-8, with at least one
// character of more than one byte? Fed in pieces; stops looking at the first
// invalid byte.
class Utf8Scan {
 public:
  void feed(std::span<const uint8_t> bytes);
  //  decode - the verdict once everything has been fed
  bool decode() const { return m_valid && m_multibyte && !m_dec.pending(); }
  //  settled - the verdict can no longer change (an invalid byte was seen)
  bool settled() const { return !m_valid; }

 private:
  platform::Utf8Decoder m_dec;  // the sequence in progress
  bool m_valid = true;          // no invalid sequence so far
  bool m_multibyte = false;     // a character of two or more bytes was seen
};

//  cp437_byte - the code page 437 byte for a code point: ASCII as it is, the
//  characters of 128..255 by their glyphs, anything else UNMAPPED. The PC's
//  glyphs for the control bytes (a note for CR, a circle for LF, ...) are not
//  taken: "♪" in a text must not become a line end.
uint8_t cp437_byte(char32_t cp);

// Cp437FromUtf8 - a UTF-8 source read as code page 437, with a leading byte
// order mark dropped. Bytes that do not decode become UNMAPPED each.
class Cp437FromUtf8 : public ByteSource {
 public:
  explicit Cp437FromUtf8(ByteSource& inner) : m_inner(inner) {}

 protected:
  std::span<const uint8_t> next_chunk() override;

 private:
  ByteSource& m_inner;
  std::vector<uint8_t> m_buf;   // the decoded chunk
  platform::Utf8Decoder m_dec;  // a sequence cut by a chunk boundary goes on here
  bool m_start = true;          // no character decoded yet: a byte order mark may come
  bool m_done = false;          // the inner source has ended
};

//  looks_utf8 - the first pass over a string
bool looks_utf8(std::string_view bytes);
//  decode_utf8 - a UTF-8 string read as code page 437, as Cp437FromUtf8 does
std::string decode_utf8(std::string_view bytes);

}  // namespace plindo
