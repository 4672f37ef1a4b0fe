// decode_test.cpp - the UTF-8 test and the decoding into code page 437.
#include "decode.h"

#include <gtest/gtest.h>

#include <random>

#include "filter.h"
#include "reference.h"
#include "text_classes.h"

namespace plindo {
namespace {

struct Case {
  const char* name;
  std::string in;
  bool utf8;        // decoded before the filter?
  std::string out;  // what the whole conversion gives
};

const Case CASES[] = {
    {"umlauts and sharp s", "Gr\u00fc\u00dfe aus K\u00f6ln; \u00c4\u00d6\u00dc \u00e4\u00f6\u00fc \u00df\r\n",
     true, "gruesse aus koeln, aeoeue aeoeue ss \r\n"},
    {"plain ASCII is left alone", "Hallo Welt!\r\n", false, "hallo welt. \r\n"},
    {"code page 437 is left alone",
     "Gr\x81\xE1"
     "e\r\n",
     false, "gruesse \r\n"},
    {"byte order mark dropped", "\xEF\xBB\xBFHallo\n", true, "hallo \n"},
    {"byte order mark alone", "\xEF\xBB\xBF", true, ""},
    {"byte order mark later is a blank",
     "a\xEF\xBB\xBF"
     "b",
     true, "a b"},
    {"characters code page 437 lacks are blanks", "a\u20ac b\U0001F600c", true, "a b c"},
    {"typographic quotes and dashes are blanks", "\u201eja\u201c \u2013 nein", true, " ja nein"},
    {"PC glyphs of control bytes stay blanks", "a\u266a\u25d9b", true, "a b"},
    {"four umlauts in a row", "\u00e4\u00e4\u00e4\u00e4", true, "aeaeae"},
    {"sharp s from the Greek beta is not taken", "\u03b2x", true, " x"},
    {"a cut sequence makes the input code page 437", "\u00fc\xC3", false, " "},
    {"overlong form makes the input code page 437", "\u00fc\xC0\xAF", false, " "},
    {"surrogate makes the input code page 437", "\u00fc\xED\xA0\x80", false, " "},
    {"a lone umlaut byte among UTF-8", "\u00fc\x81", false, " ue"},
    {"line ends untouched", "\u00fc\r\n\u00fc-\n\u00dc", true, "ue \r\nue\n\x9A"},
};

TEST(Decode, TableOfCases) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_utf8(c.in), c.utf8);
    EXPECT_EQ(convert(c.utf8 ? decode_utf8(c.in) : c.in), c.out);
  }
}

TEST(Decode, EveryCodePage437CharacterComesBack) {
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;  // the house glyph stands for DEL
    std::string utf8;
    platform::append_utf8(utf8, platform::cp437_to_unicode(uint8_t(b)));
    EXPECT_EQ(decode_utf8(utf8), std::string(1, char(b))) << "byte " << b;
  }
  EXPECT_EQ(cp437_byte(0x0D), 0x0D);
  EXPECT_EQ(cp437_byte(0x266A), UNMAPPED);  // the glyph of 13, not a CR
  EXPECT_EQ(cp437_byte(0x10FFFF), UNMAPPED);
}

// Chunk boundaries inside characters and around the byte order mark do not show.
TEST(Decode, ChunkBoundariesDoNotShow) {
  const std::string in = "\xEF\xBB\xBFGr\u00fc\u00dfe \u20ac\U0001F600 \u00e4\xC3";
  const std::string want = decode_utf8(in);
  EXPECT_EQ(want,
            "Gr\x81\xE1"
            "e \xFE\xFE \x84\xFE");
  for (size_t chunk = 1; chunk <= 9; ++chunk) {
    MemorySource src(in, chunk);
    Cp437FromUtf8 dec(src);
    std::string got;
    for (auto s = dec.fetch(); !s.empty(); s = dec.fetch()) got.append(s.begin(), s.end());
    EXPECT_EQ(got, want) << "chunk " << chunk;
  }
  for (size_t chunk = 1; chunk <= 9; ++chunk) {
    MemorySource src(in, chunk);
    Cp437FromUtf8 dec(src, Cp437FromUtf8::STRICT);
    while (!dec.fetch().empty()) {
    }
    EXPECT_TRUE(dec.invalid()) << "the cut sequence at the end, chunk " << chunk;
  }
}

// The decoding written out plainly, one byte at a time: a byte that breaks off
// a sequence gives one blank for it and starts anew, a byte order mark counts
// only as the first character, and a sequence cut off at the end gives one
// blank. valid: no byte failed; multibyte: a character of two or more bytes.
std::string plain_decode(std::string_view in, bool& valid, bool& multibyte) {
  platform::Utf8Decoder dec;
  std::string out;
  bool start = true;
  valid = true;
  multibyte = false;
  for (size_t k = 0; k < in.size();) {
    auto b = uint8_t(in[k]);
    char32_t cp = dec.feed(b);
    if (cp == platform::Utf8Decoder::CUT) {  // this byte is fed again
      out += char(UNMAPPED);
      valid = start = false;
      continue;
    }
    ++k;
    if (cp == platform::Utf8Decoder::MORE) continue;
    if (cp == platform::Utf8Decoder::INVALID) {
      out += char(UNMAPPED);
    } else {
      if (b >= 0x80) multibyte = true;
      if (!(start && cp == 0xFEFF)) out += char(cp437_byte(cp));
    }
    if (cp == platform::Utf8Decoder::INVALID) valid = false;
    start = false;
  }
  if (dec.pending()) {
    out += char(UNMAPPED);
    valid = false;
  }
  return out;
}

std::string decode_chunked(std::string_view in, size_t chunk, const Kernels& k) {
  MemorySource src(in, chunk);
  Cp437FromUtf8 dec(src, Cp437FromUtf8::LENIENT, Cp437FromUtf8::TEXT_START, k);
  std::string got;
  for (auto s = dec.fetch(); !s.empty(); s = dec.fetch()) got.append(s.begin(), s.end());
  return got;
}

// UTF-8 prose with characters of every length put in by chance (Latin-1,
// Greek, the euro sign, an emoji, a byte order mark) and, in some, bytes that
// do not decode: through each fast path, in chunks of many sizes, the same
// bytes as the plain decoding, and the same verdict on whether it is UTF-8.
TEST(Decode, AgreesWithThePlainDecodingThroughEachPath) {
  const char* const extra[] = {"\u00e4", "\u00df", "\u00e9",     "\u00a7", "\u00b0", "\u00bd", "\u03b1",
                               "\u03a3", "\u20ac", "\U0001F600", "\uFEFF", "\u00ff", "\u0080", "\u07ff"};
  const char* const broken[] = {"\x80", "\xC3", "\xE2\x82", "\xFF", "\xC0\xAF", "\xED\xA0\x80"};
  for (FastPath path : testing::ALL_PATHS) {
    const Kernels* kern = kernels_for(path);
    if (!kern) continue;
    SCOPED_TRACE(testing::path_name(path));
    std::mt19937 rng(21);
    for (int round = 0; round < 40; ++round) {
      std::string in = testing::make_text(testing::TextClass::UTF8, 3000, uint32_t(round));
      for (int k = 0; k < 30; ++k) {
        size_t at = rng() % in.size();
        while (at > 0 && (uint8_t(in[at]) & 0xC0) == 0x80) --at;  // at a character's start
        in.insert(at, extra[rng() % std::size(extra)]);
      }
      if (round % 4 == 3) in.insert(rng() % in.size(), broken[rng() % std::size(broken)]);
      bool valid = false, multibyte = false;
      const std::string want = plain_decode(in, valid, multibyte);
      ASSERT_EQ(looks_utf8(in), valid && multibyte) << "round " << round;
      for (size_t chunk :
           {size_t(1), size_t(31), size_t(33), size_t(64), size_t(65), size_t(100), size_t(65536)})
        ASSERT_EQ(decode_chunked(in, chunk, *kern), want) << "round " << round << ", chunk " << chunk;
    }
  }
}

// A source that hands its bytes over in two chunks, then in chunks of the given size.
class SplitSource : public ByteSource {
 public:
  SplitSource(std::string_view bytes, size_t first, size_t then)
      : m_bytes(bytes), m_next(first), m_then(then) {}

 protected:
  std::span<const uint8_t> next_chunk() override {
    size_t k = std::min(m_next, m_bytes.size());
    m_next = m_then;
    auto s = std::span(reinterpret_cast<const uint8_t*>(m_bytes.data()), k);
    m_bytes.remove_prefix(k);
    return s;
  }

 private:
  std::string_view m_bytes;
  size_t m_next, m_then;
};

struct Converted {
  std::string out;
  bool invalid = false, multibyte = false;
};

// The filter reading a UTF-8 text through the decoder, as plindo does.
Converted convert_utf8(std::string_view in, size_t first, size_t then, size_t cap, Cp437FromUtf8::Mode mode,
                       const Kernels& k) {
  SplitSource src(in, first, then);
  Cp437FromUtf8 dec(src, mode, Cp437FromUtf8::TEXT_START, k);
  StringSink out(cap);
  Filter f;
  f.run(dec, out);
  return {out.text, dec.invalid(), dec.multibyte()};
}

class Utf8Paths : public ::testing::TestWithParam<FastPath> {
 protected:
  const Kernels* kern = kernels_for(GetParam());
};

// UTF-8 texts through the decoder into the filter (which on the wide path
// decodes the umlauts itself), against the plain decoding and the rules
// written out plainly: prose with umlauts, runs of them, hyphens and line
// ends before them, other characters of every length, a byte order mark and
// broken bytes put in by chance; split into two chunks at every place and
// read in chunks and output buffers of many sizes. LENIENT gives the bytes of
// the plain decoding to the filter; STRICT the same for a valid text, and
// says where it is not.
TEST_P(Utf8Paths, FilterOnUtf8AgreesWithThePlainDecodingAndRules) {
  if (!kern) GTEST_SKIP() << "the processor lacks this path";
  const char* const odd[] = {"\u00e4",
                             "\u00df\u00df\u00df\u00df\u00df",
                             "\u00dc",
                             "-\r\n\u00f6",
                             "-\n\u00c4x",
                             "\r\n",
                             "-",
                             "\n\r",
                             "\u00e9",
                             "\u20ac",
                             "\u00e4\u00e4\u00e4\u00e4",
                             "  ",
                             "\u00e4-",
                             "\u00a0",
                             "\U0001F600",
                             "--\r\n",
                             "-\n\u00e4---",
                             "-\r\u00fc--\r\n",
                             "-\n\u20ac",
                             "-\n\u00a0",
                             "-\n\u00e9"};
  const char* const broken[] = {"\x80", "\xC3", "\xC3\x28", "\xE2\x82", "\xFF", "\xC0\xAF"};
  std::mt19937 rng(31);
  for (int round = 0; round < 12; ++round) {
    std::string in = testing::make_text(testing::TextClass::UTF8, round < 4 ? 1500 : 400, uint32_t(round));
    if (round == 1) in = "\xEF\xBB\xBF" + in;
    for (int k = 0; k < (round % 3) * 20; ++k) {
      size_t at = rng() % in.size();
      while (at > 0 && (uint8_t(in[at]) & 0xC0) == 0x80) --at;  // at a character's start
      in.insert(at, odd[rng() % std::size(odd)]);
    }
    const bool breaks = round % 4 == 3;
    if (breaks) in.insert(rng() % in.size(), broken[rng() % std::size(broken)]);
    bool valid = false, multibyte = false;
    const std::string want = testing::reference_convert(plain_decode(in, valid, multibyte));
    ASSERT_EQ(valid, !breaks) << "round " << round;
    auto check = [&](size_t first, size_t then, size_t cap) {
      Converted lenient = convert_utf8(in, first, then, cap, Cp437FromUtf8::LENIENT, *kern);
      ASSERT_EQ(lenient.out, want) << "round " << round << ", chunks " << first << "/" << then << ", cap "
                                   << cap;
      ASSERT_EQ(lenient.multibyte, multibyte) << "round " << round;
      Converted strict = convert_utf8(in, first, then, cap, Cp437FromUtf8::STRICT, *kern);
      ASSERT_EQ(strict.invalid, !valid) << "round " << round << ", chunks " << first << "/" << then;
      if (valid) {
        ASSERT_EQ(strict.out, want) << "round " << round << ", chunks " << first << "/" << then;
      }
    };
    if (round < 4)
      for (size_t split = 1; split <= in.size(); ++split) check(split, in.size(), 4096);
    for (size_t cap : {1, 147, 200, 300, 65536})
      for (size_t chunk : {1, 3, 64, 65, 66, 67, 68, 69, 70, 130, 1000, 65536}) check(chunk, chunk, cap);
  }
}

// Long stretches of ASCII in a UTF-8 text (a ruler, a table), which the wide
// path takes through the plain kernel, with what the stretch's end may meet:
// an umlaut as the byte a hyphen's line end copies, a run that goes on in an
// umlaut, a line-end pair cut by the stretch's end; in chunks of many sizes.
TEST_P(Utf8Paths, LongAsciiStretchesAgreeWithThePlainDecodingAndRules) {
  if (!kern) GTEST_SKIP() << "the processor lacks this path";
  auto ascii = [](testing::TextClass cls, size_t size, uint32_t seed) {
    std::string t = testing::make_text(cls, size, seed);
    std::erase_if(t, [](char ch) { return uint8_t(ch) >= 0x80; });
    return t;
  };
  const char* const joins[] = {"-\r\n\u00e4", "-\n\u00df",      "\u00fc", "aaaa\u00e4",
                               "\r\n\u00c4",  "----\r\n\u00f6", "\u20ac", "-\r"};
  std::string in;
  for (int k = 0; k < 8; ++k) {
    in += ascii(k % 2 ? testing::TextClass::DASH_LINES : testing::TextClass::SIGNS, 4096 + 700 * size_t(k),
                uint32_t(k));
    in += joins[k];
  }
  in += std::string(300, '#') + "\u00e4" + ascii(testing::TextClass::PROSE, 9000, 9);
  bool valid = false, multibyte = false;
  const std::string want = testing::reference_convert(plain_decode(in, valid, multibyte));
  ASSERT_TRUE(valid);
  for (size_t cap : {147, 4096, 65536})
    for (size_t chunk : {67, 4099, 5000, 65536}) {
      ASSERT_EQ(convert_utf8(in, chunk, chunk, cap, Cp437FromUtf8::STRICT, *kern).out, want)
          << "chunks " << chunk << ", cap " << cap;
      ASSERT_EQ(convert_utf8(in, chunk, chunk, cap, Cp437FromUtf8::LENIENT, *kern).out, want)
          << "chunks " << chunk << ", cap " << cap;
    }
}

// The blank counter wraps after 256 blanks: at every offset of a block, with
// umlauts before and after the blanks.
TEST_P(Utf8Paths, BlankCounterWrapsInUtf8AsInTheByteLoop) {
  if (!kern) GTEST_SKIP() << "the processor lacks this path";
  std::string filler;
  for (int k = 0; k < 40; ++k) filler += "\u00e4b c\u00df\r\n";
  for (int lead = 0; lead < 70; ++lead) {
    for (int blanks : {254, 255, 256, 257, 511, 512}) {
      std::string noise;
      for (int k = 0; k < blanks; ++k) noise += k % 2 ? '*' : '#';
      const std::string in = filler + std::string(size_t(lead), 'q') + "\u00fc" + noise + "\u00c4" + filler;
      bool valid = false, multibyte = false;
      const std::string want = testing::reference_convert(plain_decode(in, valid, multibyte));
      ASSERT_EQ(convert_utf8(in, 65536, 65536, 65536, Cp437FromUtf8::STRICT, *kern).out, want)
          << "lead " << lead << ", " << blanks << " blanks";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Utf8Paths, ::testing::ValuesIn(testing::ALL_PATHS),
                         [](const auto& info) { return testing::path_name(info.param); });

// Which texts that are not UTF-8 look like Latin-1.
TEST(Decode, Latin1IsToldFromCodePage437) {
  struct Case {
    const char* name;
    std::string text;
    bool latin1;
  } cases[] = {
      {"Latin-1 umlauts and sharp s",
       "Gr\xFC\xDF"
       "e aus K\xF6ln \xE4 \xC4\xD6\xDC",
       true},
      {"one Latin-1 umlaut", "K\xF6ln", true},
      {"code page 437 umlauts",
       "Gr\x81\xE1"
       "e aus K\x94ln \x84 \x8E\x99\x9A",
       false},
      {"code page 437 box drawing (Latin-1's capitals)", "\xC4\xC4\xC4 \xDC\xDF", false},
      {"Latin-1 text with capital umlauts",
       "\xC4rger \xFC"
       "ber \xD6l",
       true},
      {"box drawing beside code page 437 umlauts", "\xC4\xC4\xC4 K\x94ln", false},
      {"ASCII", "Hallo Welt", false},
      {"nothing", "", false},
      {"bytes 0x80-0x9F: no Latin-1", "\xE4\xF6\xFC\x85", false},
      {"Latin-1 accents other than German", "caf\xE9 \xE0 la", false},
  };
  for (const Case& c : cases) {
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    EXPECT_EQ(looks_latin1(bytes), c.latin1) << c.name;
  }
}

}  // namespace
}  // namespace plindo
