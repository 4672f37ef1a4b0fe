// filter_avx2.cpp - the filter's wide path with AVX2: a block of 64 bytes as
// two vectors of 32, and the UTF-8 decoding 32 bytes at a time.
//
// This file is compiled for AVX2 and called only where the processor has it,
// so it holds nothing but intrinsics and plain code (no inline functions of
// other headers, which the linker could pick up for callers elsewhere; the
// rules are read at compile time only). The kernel is filter_wide.h; here are
// its vector parts: the classification, and the gathering of the bytes
// written with a byte shuffle per eight bytes.
#include "filter_blocks.h"
#include "filter_wide.h"  // with the vector intrinsics, on x86

namespace plindo {

#ifdef PLINDO_X86

namespace {

// For each 8-bit mask: the shuffle indexes that gather the bytes it selects to
// the front (picks_hi the same for the upper half of 16 bytes).
struct Tables {
  uint64_t picks[256];
  uint64_t picks_hi[256];
};

constexpr Tables make_tables() {
  Tables t{};
  for (unsigned m = 0; m < 256; ++m) {
    uint64_t lo = 0, hi = 0;
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if (m >> b & 1) {
        lo |= uint64_t(b) << (8 * k);
        hi |= uint64_t(b + 8) << (8 * k);
        ++k;
      }
    }
    t.picks[m] = lo;
    t.picks_hi[m] = hi;
  }
  return t;
}

constexpr Tables TABLES = make_tables();

inline __m256i set1(uint8_t c) {
  return _mm256_set1_epi8(char(c));
}
inline __m256i is(__m256i x, uint8_t c) {
  return _mm256_cmpeq_epi8(x, set1(c));
}
inline uint32_t bits(__m256i m) {
  return uint32_t(_mm256_movemask_epi8(m));
}

// One vector of 32 input bytes, classified.
struct Classes {
  __m256i first;   // the byte written first: letter, sign, "=" for a hyphen,
                   // the first of an umlaut's two, else a space
  __m256i second;  // the byte written second: the umlaut's second, else the byte as read
  uint32_t keep;   // letters, digits, signs and umlauts
  uint32_t pair;   // umlauts and ß
  uint32_t hyphen;
  uint32_t line_end;
  uint32_t same;  // equal to the byte before (the first one: not worked out here)
};

template <uint8_t (*F)(unsigned)>
inline __m256i table16() {
  return _mm256_setr_epi8(char(F(0)), char(F(1)), char(F(2)), char(F(3)), char(F(4)), char(F(5)), char(F(6)),
                          char(F(7)), char(F(8)), char(F(9)), char(F(10)), char(F(11)), char(F(12)),
                          char(F(13)), char(F(14)), char(F(15)), char(F(0)), char(F(1)), char(F(2)),
                          char(F(3)), char(F(4)), char(F(5)), char(F(6)), char(F(7)), char(F(8)), char(F(9)),
                          char(F(10)), char(F(11)), char(F(12)), char(F(13)), char(F(14)), char(F(15)));
}

// UTF8: x holds ASCII and, for each character C3 xx, its continuation byte
// (in the place of the lead byte, and in its own).
template <bool UTF8>
inline Classes classify(__m256i x, __m256i prev) {
  const __m256i low_half = set1(0x0F);
  __m256i lo = _mm256_and_si256(x, low_half);
  __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low_half);
  __m256i cols = _mm256_and_si256(_mm256_shuffle_epi8(table16<kept_by_low>(), lo),
                                  _mm256_shuffle_epi8(table16<kept_by_high>(), hi));
  __m256i not_kept = _mm256_cmpeq_epi8(cols, _mm256_setzero_si256());
  __m256i slot, first_letter, second_letter, pair;
  if constexpr (UTF8) {
    slot = _mm256_xor_si256(lo, hi);
    pair = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table16<utf8_umlaut_entry<0>>(), slot), x);
    first_letter = _mm256_shuffle_epi8(table16<utf8_umlaut_entry<1>>(), slot);
    second_letter = _mm256_shuffle_epi8(table16<utf8_umlaut_entry<2>>(), slot);
  } else {
    slot = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi16(x, 3)), low_half);
    pair = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table16<umlaut_entry<0>>(), slot), x);
    first_letter = _mm256_shuffle_epi8(table16<umlaut_entry<1>>(), slot);
    second_letter = _mm256_shuffle_epi8(table16<umlaut_entry<2>>(), slot);
  }
  __m256i hyphen = is(x, '-');
  __m256i line_end = _mm256_or_si256(is(x, CR_BYTE), is(x, LF_BYTE));

  // Letters in lower case; digits and signs have the 0x20 bit already.
  __m256i y = _mm256_or_si256(x, set1(0x20));
  for (const Replaced& r : REPLACED) y = _mm256_xor_si256(y, _mm256_and_si256(is(x, r.from), set1(flip(r))));
  __m256i first = _mm256_blendv_epi8(y, set1(' '), not_kept);
  first = _mm256_blendv_epi8(first, first_letter, pair);
  first = _mm256_blendv_epi8(first, set1('='), hyphen);

  Classes c;
  c.first = first;
  c.second = _mm256_blendv_epi8(x, second_letter, pair);
  c.pair = bits(pair);
  c.keep = ~bits(not_kept) | c.pair;
  c.hyphen = bits(hyphen);
  c.line_end = bits(line_end);
  c.same = bits(_mm256_cmpeq_epi8(x, prev));
  return c;
}

// The umlauts of a UTF-8 classification (continuation bytes) in code page 437.
inline __m256i utf8_umlauts_as_read(__m256i x) {
  const __m256i low_half = set1(0x0F);
  __m256i slot =
      _mm256_xor_si256(_mm256_and_si256(x, low_half), _mm256_and_si256(_mm256_srli_epi16(x, 4), low_half));
  return _mm256_shuffle_epi8(table16<utf8_umlaut_entry<3>>(), slot);
}

// The 32 bits of m as 32 bytes of all ones or zeros.
inline __m256i bytes_of(uint32_t m) {
  __m256i v = _mm256_set1_epi32(int(m));
  __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                    3, 3, 3, 3, 3, 3, 3);
  __m256i bit = _mm256_set1_epi64x(int64_t(0x8040201008040201ull));
  v = _mm256_and_si256(_mm256_shuffle_epi8(v, spread), bit);
  return _mm256_cmpeq_epi8(v, bit);
}

// The bytes of v that m selects (one bit per byte) stored at o, one after
// the other; how many. The stores reach up to 16 bytes beyond them.
inline unsigned gather16(__m128i v, unsigned m, uint8_t* o) {
  unsigned lo = m & 0xFF, hi = m >> 8 & 0xFF;
  __m128i idx = _mm_set_epi64x(int64_t(TABLES.picks_hi[hi]), int64_t(TABLES.picks[lo]));
  __m128i r = _mm_shuffle_epi8(v, idx);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), r);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + __builtin_popcount(lo)), _mm_unpackhi_epi64(r, r));
  return unsigned(__builtin_popcount(m));
}

// 32 input bytes whose first output bytes m1 and second ones m2 select, to o;
// where the output ends.
inline uint8_t* gather_pairs(__m256i first, __m256i second, uint32_t m1, uint32_t m2, uint8_t* o) {
  __m256i lo = _mm256_unpacklo_epi8(first, second);  // input bytes 0-7 and 16-23, interleaved
  __m256i hi = _mm256_unpackhi_epi8(first, second);  // 8-15 and 24-31
  // Both masks interleaved, bit 2j for the first byte of input byte j, 2j + 1 for its second.
  const uint64_t both = _pdep_u64(m1, 0x5555555555555555ull) | _pdep_u64(m2, 0xAAAAAAAAAAAAAAAAull);
  auto mask = [&](int g) { return unsigned(both >> (16 * g) & 0xFFFF); };
  o += gather16(_mm256_castsi256_si128(lo), mask(0), o);
  o += gather16(_mm256_castsi256_si128(hi), mask(1), o);
  o += gather16(_mm256_extracti128_si256(lo, 1), mask(2), o);
  return o + gather16(_mm256_extracti128_si256(hi, 1), mask(3), o);
}

inline uint8_t* gather_singles(__m256i first, uint32_t m, uint8_t* o) {
  o += gather16(_mm256_castsi256_si128(first), m & 0xFFFF, o);
  return o + gather16(_mm256_extracti128_si256(first, 1), m >> 16, o);
}

// Avx2 - the vector unit of filter_wide.h: a block as two vectors of 32 bytes.
struct Avx2 {
  struct Vec {
    __m256i lo, hi;
  };
  struct Block {
    Vec first, second;
    uint64_t keep, pair, hyphen, line_end, same;
  };

  static uint64_t join(uint32_t a, uint32_t b) { return uint64_t(a) | uint64_t(b) << 32; }

  static Vec load(const uint8_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
  }
  static bool all_equal(Vec x, uint8_t b) {
    const __m256i r = set1(b);
    return _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x.lo, r), _mm256_cmpeq_epi8(x.hi, r))) ==
           -1;
  }
  static uint64_t high_bits(Vec x) { return join(bits(x.lo), bits(x.hi)); }
  static Vec keys(Vec x, const uint8_t* p, uint64_t& lead) {
    const __m256i lead0 = is(x.lo, 0xC3), lead1 = is(x.hi, 0xC3);
    lead = join(bits(lead0), bits(lead1));
    return {_mm256_blendv_epi8(x.lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), lead0),
            _mm256_blendv_epi8(x.hi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33)), lead1)};
  }
  template <bool UTF8>
  static Block classify(Vec x) {
    // Each vector moved up by one byte, the byte before it in front (none for the first).
    const __m256i prev0 = _mm256_alignr_epi8(x.lo, _mm256_permute2x128_si256(x.lo, x.lo, 0x08), 15);
    const __m256i prev1 = _mm256_alignr_epi8(x.hi, _mm256_permute2x128_si256(x.lo, x.hi, 0x21), 15);
    const Classes c0 = plindo::classify<UTF8>(x.lo, prev0), c1 = plindo::classify<UTF8>(x.hi, prev1);
    return {{c0.first, c1.first},   {c0.second, c1.second},     join(c0.keep, c1.keep),
            join(c0.pair, c1.pair), join(c0.hyphen, c1.hyphen), join(c0.line_end, c1.line_end),
            join(c0.same, c1.same)};
  }
  template <bool UTF8>
  static Vec as_read(Vec second, Vec x, uint64_t m) {
    return {
        _mm256_blendv_epi8(second.lo, UTF8 ? utf8_umlauts_as_read(x.lo) : x.lo, bytes_of(uint32_t(m))),
        _mm256_blendv_epi8(second.hi, UTF8 ? utf8_umlauts_as_read(x.hi) : x.hi, bytes_of(uint32_t(m >> 32)))};
  }
  static uint8_t* gather_pairs(Vec first, Vec second, uint64_t m1, uint64_t m2, uint8_t* o) {
    o = plindo::gather_pairs(first.lo, second.lo, uint32_t(m1), uint32_t(m2), o);
    return plindo::gather_pairs(first.hi, second.hi, uint32_t(m1 >> 32), uint32_t(m2 >> 32), o);
  }
  static uint8_t* gather_singles(Vec first, uint64_t m, uint8_t* o) {
    o = plindo::gather_singles(first.lo, uint32_t(m), o);
    return plindo::gather_singles(first.hi, uint32_t(m >> 32), o);
  }
  static uint8_t* store(Vec first, uint8_t* o) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), first.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), first.hi);
    return o + 64;
  }
};

}  // namespace

BlockResult run_blocks_avx2(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, BlockState& st) {
  bool unused = false;
  return run_blocks<Avx2, false>(in, in_len, out, out_len, st, nullptr, unused);
}

BlockResult run_utf8_blocks_avx2(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len,
                                 BlockState& st, const uint8_t* cp437, bool& multibyte) {
  return run_blocks<Avx2, true>(in, in_len, out, out_len, st, cp437, multibyte);
}

BlockResult decode_utf8_avx2(const uint8_t* in, size_t in_len, uint8_t* out, const uint8_t* cp437,
                             bool& multibyte) {
  const uint8_t* p = in;
  const uint8_t* const end = in + in_len;
  uint8_t* o = out;
  // U+00C0 to U+00FF (lead byte C3, the German umlauts and ß among them), 16 a table.
  __m256i latin[4];
  for (int k = 0; k < 4; ++k)
    latin[k] =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cp437 + 0xC0 + 16 * k)));
  // 33 bytes: the byte after the last is read too, as the one after a lead byte.
  while (end - p >= 33) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    uint32_t high = bits(v);
    // As signed bytes: lead bytes C2-DF are -62..-33, continuation bytes 80-BF -128..-65.
    uint32_t lead =
        bits(_mm256_and_si256(_mm256_cmpgt_epi8(v, set1(0xC1)), _mm256_cmpgt_epi8(set1(0xE0), v)));
    uint32_t cont = bits(_mm256_cmpgt_epi8(set1(0xC0), v));
    if (cont != lead << 1 || (lead | cont) != high || (lead >> 31)) break;
    __m256i c3 = is(v, 0xC3);
    uint32_t other = lead & ~bits(c3);
    // Lead bytes C3 replaced in the vector by the character they start.
    __m256i next = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), set1(0x3F));
    __m256i row = _mm256_srli_epi16(_mm256_and_si256(next, set1(0x30)), 4);
    __m256i col = _mm256_and_si256(next, set1(0x0F));
    __m256i ch = _mm256_shuffle_epi8(latin[0], col);
    ch = _mm256_blendv_epi8(ch, _mm256_shuffle_epi8(latin[1], col), is(row, 1));
    ch = _mm256_blendv_epi8(ch, _mm256_shuffle_epi8(latin[2], col), is(row, 2));
    ch = _mm256_blendv_epi8(ch, _mm256_shuffle_epi8(latin[3], col), is(row, 3));
    v = _mm256_blendv_epi8(v, ch, c3);
    uint32_t keep = ~cont;
    uint8_t* start = o;
    o += gather16(_mm256_castsi256_si128(v), keep & 0xFFFF, o);
    o += gather16(_mm256_extracti128_si256(v, 1), keep >> 16, o);
    for (uint32_t m = other; m; m &= m - 1) {  // other lead bytes, one by one
      int j = __builtin_ctz(m);
      unsigned cp = unsigned(p[j] & 0x1F) << 6 | (p[j + 1] & 0x3F);
      start[j - __builtin_popcount(cont & ((1u << j) - 1))] = cp437[cp];
    }
    multibyte |= lead != 0;
    p += 32;
  }
  return {size_t(p - in), size_t(o - out)};
}

#else

BlockResult decode_utf8_avx2(const uint8_t*, size_t, uint8_t*, const uint8_t*, bool&) {
  return {};
}
BlockResult run_blocks_avx2(const uint8_t*, size_t, uint8_t*, size_t, BlockState&) {
  return {};
}
BlockResult run_utf8_blocks_avx2(const uint8_t*, size_t, uint8_t*, size_t, BlockState&, const uint8_t*,
                                 bool&) {
  return {};
}

#endif

}  // namespace plindo
