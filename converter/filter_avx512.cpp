// filter_avx512.cpp - the filter's wide path with AVX-512: a block of 64 bytes
// in one vector, its classes straight into mask registers, and the bytes
// written gathered with one compress per 64 output bytes (VBMI2).
//
// Compiled for AVX-512 (F, BW, VBMI, VBMI2 and the bit instructions) and
// called only where the processor has them, so, as filter_avx2.cpp, it holds
// nothing but intrinsics and plain code. The kernel is filter_wide.h.
#include "filter_blocks.h"
#include "filter_wide.h"  // with the vector intrinsics, on x86

namespace plindo {

#ifdef PLINDO_X86

namespace {

inline __m512i set1(uint8_t c) {
  return _mm512_set1_epi8(char(c));
}
inline uint64_t is(__m512i x, uint8_t c) {
  return _mm512_cmpeq_epi8_mask(x, set1(c));
}
// A lookup by a byte's half in each of the four lanes of 16 bytes that the
// byte shuffle works in.
template <uint8_t (*F)(unsigned)>
struct Lut64 {
  static constexpr struct Bytes {
    uint8_t b[64];
  } bytes = [] {
    Bytes t{};
    for (int j = 0; j < 64; ++j) t.b[j] = Lut16<F>::bytes[j % 16];
    return t;
  }();
};
template <uint8_t (*F)(unsigned)>
inline __m512i table16() {
  return _mm512_loadu_si512(Lut64<F>::bytes.b);
}

// Byte indexes for the two-vector byte permutes: byte j of the block before it
// (j - 1; byte 0 its own), and the first and second bytes of each input byte
// interleaved, for input bytes 0-31 and 32-63.
struct Indexes {
  uint8_t before[64], pairs_lo[64], pairs_hi[64];
};
constexpr Indexes make_indexes() {
  Indexes t{};
  for (int j = 0; j < 64; ++j) {
    t.before[j] = uint8_t(j ? j - 1 : 0);
    t.pairs_lo[j] = uint8_t((j & 1 ? 64 : 0) + j / 2);
    t.pairs_hi[j] = uint8_t((j & 1 ? 64 : 0) + 32 + j / 2);
  }
  return t;
}
constexpr Indexes INDEXES = make_indexes();

inline __m512i index_vector(const uint8_t (&idx)[64]) {
  return _mm512_loadu_si512(idx);
}

// Avx512 - the vector unit of filter_wide.h: a block in one vector.
struct Avx512 {
  using Vec = __m512i;
  struct Block {
    Vec first, second;
    uint64_t keep, pair, hyphen, line_end, same;
  };

  static Vec load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static bool all_equal(Vec x, uint8_t b) { return _mm512_cmpneq_epi8_mask(x, set1(b)) == 0; }
  static uint64_t high_bits(Vec x) { return _mm512_movepi8_mask(x); }
  static Vec keys(Vec x, const uint8_t* p, uint64_t& lead) {
    lead = is(x, 0xC3);
    return _mm512_mask_blend_epi8(lead, x, _mm512_loadu_si512(p + 1));
  }

  // UTF8: x holds ASCII and, for each character C3 xx, its continuation byte
  // (in the place of the lead byte, and in its own).
  template <bool UTF8>
  static Block classify(Vec x) {
    const __m512i low_half = set1(0x0F);
    const __m512i lo = _mm512_and_si512(x, low_half);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(x, 4), low_half);
    const __m512i cols = _mm512_and_si512(_mm512_shuffle_epi8(table16<kept_by_low>(), lo),
                                          _mm512_shuffle_epi8(table16<kept_by_high>(), hi));
    const uint64_t not_kept = _mm512_testn_epi8_mask(cols, cols);
    __m512i first_letter, second_letter;
    uint64_t pair;
    if constexpr (UTF8) {
      const __m512i slot = _mm512_xor_si512(lo, hi);
      pair = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table16<utf8_umlaut_entry<0>>(), slot), x);
      first_letter = _mm512_shuffle_epi8(table16<utf8_umlaut_entry<1>>(), slot);
      second_letter = _mm512_shuffle_epi8(table16<utf8_umlaut_entry<2>>(), slot);
    } else {
      const __m512i slot = _mm512_and_si512(_mm512_xor_si512(x, _mm512_srli_epi16(x, 3)), low_half);
      pair = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table16<umlaut_entry<0>>(), slot), x);
      first_letter = _mm512_shuffle_epi8(table16<umlaut_entry<1>>(), slot);
      second_letter = _mm512_shuffle_epi8(table16<umlaut_entry<2>>(), slot);
    }
    const uint64_t hyphen = is(x, '-');
    const uint64_t line_end = is(x, CR_BYTE) | is(x, LF_BYTE);

    // Letters in lower case; digits and signs have the 0x20 bit already.
    __m512i y = _mm512_or_si512(x, set1(0x20));
    for (const Replaced& r : REPLACED) y = _mm512_mask_blend_epi8(is(x, r.from), y, set1(r.to));
    __m512i first = _mm512_mask_blend_epi8(not_kept, y, set1(' '));
    first = _mm512_mask_blend_epi8(pair, first, first_letter);
    first = _mm512_mask_blend_epi8(hyphen, first, set1('='));

    const __m512i before = _mm512_permutex2var_epi8(x, index_vector(INDEXES.before), x);
    return {first,
            _mm512_mask_blend_epi8(pair, x, second_letter),
            ~not_kept | pair,
            pair,
            hyphen,
            line_end,
            _mm512_cmpeq_epi8_mask(x, before)};
  }

  template <bool UTF8>
  static Vec as_read(Vec second, Vec x, uint64_t m) {
    if constexpr (UTF8) {
      const __m512i low_half = set1(0x0F);
      const __m512i slot = _mm512_xor_si512(_mm512_and_si512(x, low_half),
                                            _mm512_and_si512(_mm512_srli_epi16(x, 4), low_half));
      x = _mm512_shuffle_epi8(table16<utf8_umlaut_entry<3>>(), slot);
    }
    return _mm512_mask_blend_epi8(m, second, x);
  }

  static uint8_t* compress(__m512i v, uint64_t m, uint8_t* o) {
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(m, v));
    return o + __builtin_popcountll(m);
  }
  static uint8_t* gather_pairs(Vec first, Vec second, uint64_t m1, uint64_t m2, uint8_t* o) {
    // Bit 2j for the first byte of input byte j, 2j + 1 for its second.
    const uint64_t lo = _pdep_u64(m1, 0x5555555555555555ull) | _pdep_u64(m2, 0xAAAAAAAAAAAAAAAAull);
    const uint64_t hi =
        _pdep_u64(m1 >> 32, 0x5555555555555555ull) | _pdep_u64(m2 >> 32, 0xAAAAAAAAAAAAAAAAull);
    o = compress(_mm512_permutex2var_epi8(first, index_vector(INDEXES.pairs_lo), second), lo, o);
    return compress(_mm512_permutex2var_epi8(first, index_vector(INDEXES.pairs_hi), second), hi, o);
  }
  static uint8_t* gather_singles(Vec first, uint64_t m, uint8_t* o) { return compress(first, m, o); }
  static uint8_t* store(Vec first, uint8_t* o) {
    _mm512_storeu_si512(o, first);
    return o + 64;
  }
};

}  // namespace

BlockResult run_blocks_avx512(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len,
                              BlockState& st) {
  bool unused = false;
  return run_blocks<Avx512, false>(in, in_len, out, out_len, st, nullptr, unused);
}

BlockResult run_utf8_blocks_avx512(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len,
                                   BlockState& st, const uint8_t* cp437, bool& multibyte) {
  return run_blocks<Avx512, true>(in, in_len, out, out_len, st, cp437, multibyte);
}

#else

BlockResult run_blocks_avx512(const uint8_t*, size_t, uint8_t*, size_t, BlockState&) {
  return {};
}
BlockResult run_utf8_blocks_avx512(const uint8_t*, size_t, uint8_t*, size_t, BlockState&, const uint8_t*,
                                   bool&) {
  return {};
}

#endif

}  // namespace plindo
