// decode_test.cpp - the UTF-8 test and the decoding into code page 437.
#include "decode.h"

#include <gtest/gtest.h>

#include "filter.h"

namespace plindo {
namespace {

struct Case {
  const char* name;
  std::string in;
  bool utf8;         // decoded before the filter?
  std::string out;   // what the whole conversion gives
};

const Case CASES[] = {
    {"umlauts and sharp s", "Gr\u00fc\u00dfe aus K\u00f6ln; \u00c4\u00d6\u00dc \u00e4\u00f6\u00fc \u00df\r\n",
     true, "gruesse aus koeln, aeoeue aeoeue ss \r\n"},
    {"plain ASCII is left alone", "Hallo Welt!\r\n", false, "hallo welt. \r\n"},
    {"code page 437 is left alone", "Gr\x81\xE1" "e\r\n", false, "gruesse \r\n"},
    {"byte order mark dropped", "\xEF\xBB\xBFHallo\n", true, "hallo \n"},
    {"byte order mark alone", "\xEF\xBB\xBF", true, ""},
    {"byte order mark later is a blank", "a\xEF\xBB\xBF" "b", true, "a b"},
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
  EXPECT_EQ(want, "Gr\x81\xE1" "e \xFE\xFE \x84\xFE");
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

}  // namespace
}  // namespace plindo
