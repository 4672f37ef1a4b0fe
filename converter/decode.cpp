// decode.cpp - the UTF-8 test and the decoding into code page 437.
#include "decode.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

//  copy_ascii - copies the bytes below 128 from p on to o, up to e or the first
//  byte above 127; how many. o must have room for 15 bytes beyond them (it
//  copies sixteen at a time where SSE2 is there).
size_t copy_ascii(const uint8_t* p, const uint8_t* e, uint8_t* o) {
  const uint8_t* s = p;
#ifdef __SSE2__
  while (e - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (p - s)), v);
    if (unsigned m = unsigned(_mm_movemask_epi8(v))) return size_t(p - s) + size_t(__builtin_ctz(m));
    p += 16;
  }
#endif
  while (e - p >= 8 && ascii8(p)) {
    std::memcpy(o + (p - s), p, 8);
    p += 8;
  }
  while (p < e && *p < 0x80) {
    o[p - s] = *p;
    ++p;
  }
  return size_t(p - s);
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

const uint8_t* cp437_table() {
  return table().byte.data();
}

uint8_t cp437_byte(char32_t cp) {
  return cp < 0x10000 ? table().byte[cp] : UNMAPPED;
}

bool Cp437FromUtf8::fail() {
  if (m_mode == LENIENT) return false;
  m_invalid = m_done = true;
  return true;
}

std::span<const uint8_t> Cp437FromUtf8::undecoded() {
  if (!m_slice) m_slice = SLICE;
  if (m_done || m_start || m_dec.pending()) return {};
  if (m_pos == m_in.size()) {
    m_in = m_inner.fetch();
    m_pos = 0;
    if (m_in.empty()) {  // the end: nothing is pending
      m_done = true;
      if (m_inner.error()) set_error(m_inner.error());
      return {};
    }
  }
  return m_in.subspan(m_pos);
}

std::span<const uint8_t> Cp437FromUtf8::next_chunk() {
  const Table& t = table();
  while (!m_done) {
    if (m_pos == m_in.size()) {
      m_in = m_inner.fetch();
      m_pos = 0;
    }
    if (m_in.empty()) {
      m_done = true;
      if (m_inner.error()) set_error(m_inner.error());
      if (!m_dec.pending()) break;
      m_dec.reset();  // the input ended inside a character
      if (fail()) break;
      m_buf.assign(1, UNMAPPED);
      return m_buf;
    }
    std::span<const uint8_t> in = m_in.subspan(m_pos);
    if (m_slice && in.size() > m_slice) in = in.first(m_slice);
    m_pos += in.size();
    m_buf.resize(in.size() + 16);  // every byte in gives at most one out, a cut one two;
                                   // and copy_ascii may store 15 beyond
    uint8_t* o = m_buf.data();
    const uint8_t* p = in.data();
    const uint8_t* e = p + in.size();
    // The state in locals: the byte stores through o could otherwise alias it.
    Utf8Decoder dec = m_dec;
    bool start = m_start, multibyte = m_multibyte, failed = false;
    const auto wide_decode = m_kernels.decode;
    while (p < e) {
      if (!dec.pending()) {
        if (wide_decode && !start) {  // ASCII and two-byte characters, 32 bytes at a time
          BlockResult r = wide_decode(p, size_t(e - p), o, t.byte.data(), multibyte);
          p += r.read;
          o += r.written;
        }
        size_t k = copy_ascii(p, e, o);
        if (k) start = false;
        p += k, o += k;
        if (p == e) break;
        multibyte = true;
        if (two_byte(p, e)) {  // the common case, umlauts and ß: at once
          *o++ = t.byte[char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F)];
          p += 2;
          start = false;
          continue;
        }
      }
      char32_t cp = dec.feed(*p);
      if (cp == Utf8Decoder::CUT) {  // the broken sequence gives one byte; this one starts anew
        if ((failed = m_mode == STRICT)) break;
        *o++ = UNMAPPED;
        start = false;
        continue;
      }
      ++p;
      if (cp == Utf8Decoder::MORE) continue;
      if (cp == Utf8Decoder::INVALID) {
        if ((failed = m_mode == STRICT)) break;
        *o++ = UNMAPPED;
      } else if (!(start && cp == BOM)) {
        *o++ = cp < 0x10000 ? t.byte[cp] : UNMAPPED;
      }
      start = false;
    }
    m_dec = dec;
    m_start = start;
    m_multibyte = multibyte;
    if (failed && fail()) return {};
    size_t k = size_t(o - m_buf.data());
    if (k) return {m_buf.data(), k};
  }
  return {};
}

bool looks_utf8(std::string_view bytes) {
  MemorySource src(bytes);
  Cp437FromUtf8 dec(src, Cp437FromUtf8::STRICT);
  while (!dec.fetch().empty()) {
  }
  return !dec.invalid() && dec.multibyte();
}

bool looks_latin1(std::span<const uint8_t> bytes) {
  std::array<size_t, 256> count{};
  for (uint8_t b : bytes) ++count[b];
  size_t small = 0, latin1 = 0, dos = 0, c1 = 0;
  for (uint8_t b : {0xE4, 0xF6, 0xFC}) small += count[b];  // rare signs in code page 437
  latin1 = small;
  for (uint8_t b : {0xDF, 0xC4, 0xD6, 0xDC}) latin1 += count[b];  // box drawing there too
  for (uint8_t b : {0x84, 0x94, 0x81, 0xE1, 0x8E, 0x99, 0x9A}) dos += count[b];
  for (int b = 0x80; b < 0xA0; ++b) c1 += count[size_t(b)];
  return small > 0 && latin1 > dos && c1 == 0;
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
