// cp437_test.cpp - code page 437 glyphs to UTF-8 and typed characters back.
#include "cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Checks the conversion between code page 437 bytes and UTF-8 in both directions, first for single
// glyphs and then for text. Going out, control bytes become their glyphs; StreamText makes
// exceptions for line ends and carries state from one encode call to the next, until finish.
TEST(Cp437, GlyphsOfTheWholeTable) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0A, "◙"},
      {0x0D, "♪"}, {0x1A, "→"}, {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "}, {0x41, "A"},
      {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x81, "ü"}, {0x84, "ä"}, {0x8E, "Ä"},
      {0x94, "ö"}, {0x99, "Ö"}, {0x9A, "Ü"}, {0x9E, "₧"}, {0xB0, "░"}, {0xB3, "│"},
      {0xC4, "─"}, {0xC9, "╔"}, {0xDB, "█"}, {0xE0, "α"}, {0xE1, "ß"}, {0xE6, "µ"},
      {0xEA, "Ω"}, {0xF8, "°"}, {0xFB, "√"}, {0xFD, "²"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(cp437_to_utf8(std::string(1, char(c.byte))), c.utf8);
  }
}

TEST(Cp437, EveryByteRoundTrips) {
  // Starts at 1 because 0x00 and 0x20 both come out as a blank, which can only read back as 0x20.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string utf8 = cp437_to_utf8(std::string(1, char(b)));
    EXPECT_EQ(utf8_to_cp437(utf8), std::string(1, char(b)));
  }
  EXPECT_EQ(utf8_to_cp437(" "), " ") << "the blank glyph of 0x00 reads back as a space";
}

TEST(Cp437, TypedCharactersBack) {
  struct Case {
    const char* name;
    std::string utf8, cp437;
  };
  // Bad input costs one '?' without losing what follows: the bracket after a stray 0xC3 survives.
  // The two bytes of the overlong form count one each, while a sequence cut short at the end gives
  // a single '?'.
  const Case cases[] = {
      {"German text", "Größe über Maß",
       "Gr\x94\xE1"
       "e \x81"
       "ber Ma\xE1"},
      {"Greek beta for sharp s", "β", "\xE1"},
      {"Greek mu for micro", "μ", "\xE6"},
      {"ohm sign", "Ω", "\xEA"},
      {"no such glyph", "€x", "?x"},
      {"malformed UTF-8", "\xC3(", "?("},
      {"overlong form", "\xC0\xAF", "??"},
      {"cut short at the end", "a\xE2\x82", "a?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_to_cp437(c.utf8), c.cp437);
  }
}

TEST(Cp437, StreamTextKeepsTheConsoleControls) {
  StreamText t;
  // The last CR is held back, since an LF may follow in the next write; finish gives it out if
  // none does.
  std::string out = t.encode("a\r\nb\nc\x1B[1m\tz\x81\r");
  EXPECT_EQ(out, "a\nb\nc←[1m○zü");
  EXPECT_EQ(t.encode("\nX\rY"), "\nX\rY") << "a CR LF split across two writes is one line end";
  EXPECT_EQ(t.finish(), "");
  t.encode("end\r");
  EXPECT_EQ(t.finish(), "\r");
}

}  // namespace
}  // namespace platform
