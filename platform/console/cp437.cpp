// cp437.cpp - code page 437 to Unicode and back.
#include "cp437.h"

#include <array>
#include <utility>

namespace platform {

namespace {

// The code point of each byte as the PC shows it: 0x00 blank, 0x01-0x1F the
// PC's glyphs (smileys, card suits, arrows), 0x7F the house.
// clang-format off
constexpr std::array<char16_t, 256> GLYPHS = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
// clang-format on

// Further characters a keyboard may send for a byte whose glyph has a twin in Unicode.
constexpr std::pair<char32_t, uint8_t> ALTERNATES[] = {
    {0x03B2, 0xE1},  // Greek beta, for the sharp s
    {0x03BC, 0xE6},  // Greek mu, for the micro sign
    {0x2126, 0xEA},  // ohm sign, for Omega
    {0x2208, 0xEE},  // element of, for epsilon
    {0x2211, 0xE4},  // n-ary sum, for Sigma
    {0x22C5, 0xFA},  // dot operator, for the middle dot
};

}  // namespace

char32_t cp437_to_unicode(uint8_t byte) {
  return GLYPHS[byte];
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_utf8(out, cp437_to_unicode(uint8_t(c)));
  return out;
}

int unicode_to_cp437(char32_t cp) {
  if (cp < 0x80) return int(cp);  // ASCII and its control codes stand for themselves
  // The table is small and keys are few: a linear search is plenty.
  for (int b = 0x80; b < 0x100; ++b)
    if (GLYPHS[size_t(b)] == cp) return b;
  for (int b = 1; b < 0x20; ++b)
    if (GLYPHS[size_t(b)] == cp) return b;
  if (GLYPHS[0x7F] == cp) return 0x7F;
  for (auto [alt, b] : ALTERNATES)
    if (alt == cp) return b;
  return -1;
}

uint8_t decoded_to_cp437(char32_t decoded, char replacement) {
  const int b = decoded == Utf8Decoder::INVALID ? -1 : unicode_to_cp437(decoded);
  return uint8_t(b >= 0 ? b : replacement);
}

uint8_t typed_to_cp437(char32_t decoded) {
  const uint8_t b = decoded_to_cp437(decoded);
  if (decoded >= 0x80 && (b < 0x20 || b == 0x7F)) return '?';
  return b;
}

std::string utf8_to_cp437(std::string_view text, char replacement) {
  std::string out;
  Utf8Decoder dec;
  for (char c : text) {
    char32_t cp = dec.feed(uint8_t(c));
    if (cp == Utf8Decoder::CUT) {
      out += replacement;
      cp = dec.feed(uint8_t(c));
    }
    if (cp != Utf8Decoder::MORE) out += char(decoded_to_cp437(cp, replacement));
  }
  if (dec.pending()) out += replacement;
  return out;
}

std::string StreamText::encode(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (m_cr) {
      m_cr = false;
      if (c == '\n') {
        out += '\n';
        continue;
      }
      out += '\r';
    }
    switch (c) {
      case '\r':
        m_cr = true;
        break;
      case '\n':
      case '\b':
      case '\a':
        out += c;
        break;
      default:
        append_utf8(out, cp437_to_unicode(uint8_t(c)));
    }
  }
  return out;
}

std::string StreamText::finish() {
  bool cr = std::exchange(m_cr, false);
  return cr ? "\r" : "";
}

char32_t Utf8Decoder::feed(uint8_t byte) {
  if (m_need == 0) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC2 && byte <= 0xDF) {
      m_cp = byte & 0x1F;
      m_need = 1;
      m_min = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      m_cp = byte & 0x0F;
      m_need = 2;
      m_min = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      m_cp = byte & 0x07;
      m_need = 3;
      m_min = 0x10000;
    } else
      return INVALID;
    return MORE;
  }
  if ((byte & 0xC0) != 0x80) {  // a sequence cut short by the start of another
    m_need = 0;
    return CUT;
  }
  m_cp = (m_cp << 6) | (byte & 0x3F);
  if (--m_need > 0) return MORE;
  if (m_cp < m_min || m_cp > 0x10FFFF || (m_cp >= 0xD800 && m_cp <= 0xDFFF)) return INVALID;
  return m_cp;
}

}  // namespace platform
