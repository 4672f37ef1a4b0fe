// decode.h - UTF-8 texts read as code page 437, so that today's files convert
// as their DOS counterparts do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "filter_blocks.h"
#include "stream.h"

namespace plindo {

// What a character that code page 437 lacks becomes: "■", a byte the filter blanks.
constexpr uint8_t UNMAPPED = 0xFE;

//  cp437_byte - the code page 437 byte for a code point: ASCII as it is, the
//  characters of 128..255 by their glyphs, anything else UNMAPPED. The PC's
//  glyphs for the control bytes (a note for CR, a circle for LF, ...) are not
//  taken: "♪" in a text must not become a line end.
uint8_t cp437_byte(char32_t cp);
//  cp437_table - cp437_byte for each code point below 0x10000
const uint8_t* cp437_table();

// Cp437FromUtf8 - a UTF-8 source read as code page 437, with a leading byte
// order mark dropped. LENIENT turns every byte that does not decode into
// UNMAPPED; STRICT ends the source at the first one instead and says so, for
// a reader that decodes on the chance that the input is UTF-8. The kernels
// given decode where they are wide (and the filter reading it takes them).
class Cp437FromUtf8 : public ByteSource {
 public:
  enum Mode { LENIENT, STRICT };
  // Where the inner source's bytes are in the text: at its start (a byte order
  // mark there is dropped) or further on (a part of it, starting with a whole
  // character, decoded apart from the rest).
  enum Place { TEXT_START, INSIDE };
  explicit Cp437FromUtf8(ByteSource& inner, Mode mode = LENIENT, Place place = TEXT_START,
                         const Kernels& k = kernels())
      : m_inner(inner), m_mode(mode), m_kernels(k), m_start(place == TEXT_START) {}

  //  path_kernels - the kernels it decodes with
  const Kernels& path_kernels() const { return m_kernels; }

  //  invalid - STRICT only: the input is not UTF-8 (then the source ended early)
  bool invalid() const { return m_invalid; }
  //  multibyte - a character of two or more bytes was decoded
  bool multibyte() const { return m_multibyte; }

  //  undecoded - for a reader that decodes part of the text itself: the input
  //  bytes after those decoded so far, to the end of the inner source's chunk
  //  (the next one fetched when it is used up), where they start a character.
  //  Empty before the first character (a byte order mark may come), inside a
  //  character cut by a chunk boundary, at the end and after a fault. From the
  //  first call on, the source decodes in slices (of SLICE bytes, more while
  //  the reader takes little), so that the reader gets back here soon after
  //  bytes it leaves to the source.
  std::span<const uint8_t> undecoded();
  //  skip - the first k bytes of undecoded() have been decoded by the reader:
  //  whole characters, one of two or more bytes among them when multibyte
  void skip(size_t k, bool multibyte) {
    m_pos += k;
    m_multibyte |= multibyte;
    // A reader that takes little (a text of characters it leaves to the
    // source) gets longer slices, up to whole chunks, as it would without.
    m_slice = k >= SLICE ? SLICE : std::min(2 * m_slice, SLICE_MAX);
  }
  static constexpr size_t SLICE = 4096, SLICE_MAX = 65536;

 protected:
  std::span<const uint8_t> next_chunk() override;

 private:
  bool fail();  // a byte that does not decode: true when the source ends here

  ByteSource& m_inner;
  Mode m_mode;
  const Kernels& m_kernels;
  std::vector<uint8_t> m_buf;     // the decoded chunk
  std::span<const uint8_t> m_in;  // the inner source's chunk
  size_t m_pos = 0;               // how much of it is decoded
  size_t m_slice = 0;             // bytes to decode at a time, 0: all there are
  platform::Utf8Decoder m_dec;    // a sequence cut by a chunk boundary goes on here
  bool m_start;                   // no character of the text decoded yet: a byte order mark may come
  bool m_done = false;            // the inner source has ended, or STRICT found a fault
  bool m_invalid = false;         // STRICT found a byte that does not decode
  bool m_multibyte = false;       // a character of two or more bytes was seen
};

//  looks_utf8 - the whole string is valid UTF-8, with a character of two or more bytes
bool looks_utf8(std::string_view bytes);
//  looks_latin1 - a text that is not UTF-8 looks like Latin-1 (ISO 8859-1)
//  rather than code page 437: it holds Latin-1's ä, ö or ü (0xE4 0xF6 0xFC,
//  rare signs in code page 437), more of Latin-1's German letters (those and
//  ß Ä Ö Ü, 0xDF 0xC4 0xD6 0xDC, box drawing in code page 437) than code page
//  437's (0x84 0x94 0x81 0xE1 0x8E 0x99 0x9A), and none of the bytes 0x80 to
//  0x9F, control codes in Latin-1 but letters in code page 437
bool looks_latin1(std::span<const uint8_t> bytes);
//  decode_utf8 - a UTF-8 string read as code page 437, as Cp437FromUtf8 does
std::string decode_utf8(std::string_view bytes);

}  // namespace plindo
