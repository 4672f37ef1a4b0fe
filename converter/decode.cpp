// decode.cpp - the UTF-8 test and the decoding into code page 437.
#include "decode.h"

#include <cstring>

namespace plindo {

namespace {

using platform::Utf8Decoder;

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;
constexpr char32_t BOM = 0xFEFF;

// Eight bytes at p, none of them above 127?
bool ascii8(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & HIGH_BITS) == 0;
}

// A whole two-byte character at p (lead byte C2..DF, one continuation byte).
bool two_byte(const uint8_t* p, const uint8_t* e) {
  return e - p >= 2 && p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80;
}

// The code points of the Basic Multilingual Plane in code page 437.
struct Table {
  std::array<uint8_t, 0x10000> byte;
  Table() {
    byte.fill(UNMAPPED);
    for (int b = 0; b < 0x80; ++b) byte[size_t(b)] = uint8_t(b);
    for (int b = 0x80; b < 0x100; ++b) byte[platform::cp437_to_unicode(uint8_t(b))] = uint8_t(b);
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

void Utf8Scan::feed(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint8_t* e = p + bytes.size();
  while (m_valid && p < e) {
    if (!m_dec.pending()) {
      while (e - p >= 8 && ascii8(p)) p += 8;
      if (p == e) break;
      if (*p < 0x80) {
        ++p;
        continue;
      }
      m_multibyte = true;
      if (two_byte(p, e)) {  // the common case, umlauts and ß: checked here at once
        p += 2;
        continue;
      }
    }
    char32_t cp = m_dec.feed(*p++);
    if (cp == Utf8Decoder::INVALID || cp == Utf8Decoder::CUT) m_valid = false;
  }
}

uint8_t cp437_byte(char32_t cp) { return cp < 0x10000 ? table().byte[cp] : UNMAPPED; }

std::span<const uint8_t> Cp437FromUtf8::next_chunk() {
  const Table& t = table();
  while (!m_done) {
    std::span<const uint8_t> in = m_inner.fetch();
    if (in.empty()) {
      m_done = true;
      if (m_inner.error()) set_error(m_inner.error());
      if (!m_dec.pending()) break;
      m_dec.reset();  // the input ended inside a character
      m_buf.assign(1, UNMAPPED);
      return m_buf;
    }
    m_buf.resize(in.size() + 1);  // every byte in gives at most one out, a cut one two
    uint8_t* o = m_buf.data();
    const uint8_t* p = in.data();
    const uint8_t* e = p + in.size();
    while (p < e) {
      if (!m_dec.pending()) {
        while (e - p >= 8 && ascii8(p)) {
          std::memcpy(o, p, 8);
          o += 8, p += 8;
          m_start = false;
        }
        if (p == e) break;
        if (*p < 0x80) {
          *o++ = *p++;
          m_start = false;
          continue;
        }
      }
      if (!m_dec.pending() && two_byte(p, e)) {
        *o++ = t.byte[char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F)];
        p += 2;
        m_start = false;
        continue;
      }
      char32_t cp = m_dec.feed(*p);
      if (cp == Utf8Decoder::CUT) {  // the broken sequence gives one byte; this one starts anew
        *o++ = UNMAPPED;
        m_start = false;
        continue;
      }
      ++p;
      if (cp == Utf8Decoder::MORE) continue;
      if (cp == Utf8Decoder::INVALID) {
        *o++ = UNMAPPED;
      } else if (!(m_start && cp == BOM)) {
        *o++ = cp < 0x10000 ? t.byte[cp] : UNMAPPED;
      }
      m_start = false;
    }
    size_t k = size_t(o - m_buf.data());
    if (k) return {m_buf.data(), k};
  }
  return {};
}

bool looks_utf8(std::string_view bytes) {
  Utf8Scan scan;
  scan.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return scan.decode();
}

std::string decode_utf8(std::string_view bytes) {
  MemorySource src(bytes);
  Cp437FromUtf8 dec(src);
  std::string out;
  for (auto s = dec.fetch(); !s.empty(); s = dec.fetch())
    out.append(reinterpret_cast<const char*>(s.data()), s.size());
  return out;
}

}  // namespace plindo
