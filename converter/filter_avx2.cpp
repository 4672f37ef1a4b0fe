// filter_avx2.cpp - the filter's wide path: 64 bytes at a time with AVX2.
//
// This file is compiled for AVX2 and called only where the processor has it,
// so it holds nothing but intrinsics and plain code (no inline functions of
// other headers, which the linker could pick up for callers elsewhere; the
// rules are read at compile time only).
//
// A block is classified in vector registers (two of 32 bytes): what each byte
// writes if it is handled at all (a first and a second output byte), and bit
// masks of the letters and signs, umlauts, hyphens, line ends and bytes equal
// to the one before them. The sequential rules are then worked out on the
// 64-bit masks:
//  - hyphens and line ends, a few per block, are walked one by one: whether
//    each passes its repeat test, and which bytes after it are copied as they
//    are (the second byte of a line-end pair, a hyphen's line end and the byte
//    after it); only such bytes can equal a hyphen or line end before them;
//  - every other byte is dropped as a repeat when it equals the three bytes
//    before it, all of them tested (a copied byte in between breaks the run);
//  - the blank counter: a blank writes its space, and a line end its leading
//    space, when the last byte before it that changed the counter reset it:
//    one addition carries the "reset" state across the runs of bytes that
//    leave the counter alone. A block in which the counter could pass 255 is
//    left to the byte loop.
// Then the bytes written are gathered with a byte shuffle per eight bytes.
#include "filter_blocks.h"
#include "rules.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PLINDO_X86 1
#endif

namespace plindo {

#ifdef PLINDO_X86

namespace {

constexpr uint8_t CR_BYTE = CR, LF_BYTE = LF;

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

// The letters, digits and signs kept, looked up by the two halves of a byte:
// a byte is one of them when the entries of its low and its high half share a
// bit (one bit per column of the code table).
constexpr uint8_t COL_2 = 1, COL_3 = 2, COL_4_6 = 4, COL_5_7 = 8;
constexpr uint8_t kept_by_low(unsigned lo) {
  uint8_t m = 0;
  if (lo == 1 || lo == 0xC || lo == 0xE || lo == 0xF) m |= COL_2;  // ! , . /
  if (lo <= 9 || lo == 0xB || lo == 0xD || lo == 0xF) m |= COL_3;  // 0-9 ; = ?
  if (lo >= 1) m |= COL_4_6;                                       // A-O a-o
  if (lo <= 0xA) m |= COL_5_7;                                     // P-Z p-z
  return m;
}
constexpr uint8_t kept_by_high(unsigned hi) {
  return hi == 2                ? COL_2
         : hi == 3              ? COL_3
         : (hi == 4 || hi == 6) ? COL_4_6
         : (hi == 5 || hi == 7) ? COL_5_7
                                : 0;
}
// The lookup above, the rules' letters, digits and signs for all 256 bytes.
consteval bool kept_lookup_follows_the_rules() {
  for (int b = 0; b < 256; ++b)
    if (((kept_by_low(unsigned(b) & 15) & kept_by_high(unsigned(b) >> 4)) != 0) !=
        (RULES[uint8_t(b)].kind == KEEP))
      return false;
  return true;
}
static_assert(kept_lookup_follows_the_rules(), "the 64-byte path keeps what the rules keep");

// What classify() writes first for a kept byte: its lower-case form, the two
// replaced signs turned into theirs.
constexpr uint8_t flip(Replaced r) {
  return uint8_t((r.from | 0x20) ^ r.to);
}
consteval bool first_bytes_follow_the_rules() {
  for (int b = 0; b < 256; ++b) {
    const Rule& r = RULES[uint8_t(b)];
    unsigned y = unsigned(b) | 0x20;
    for (const Replaced& k : REPLACED)
      if (b == k.from) y ^= flip(k);
    if (r.kind == KEEP && y != r.out1) return false;
  }
  return true;
}
static_assert(first_bytes_follow_the_rules(), "the 64-byte path writes what the rules write");

template <uint8_t (*F)(unsigned)>
inline __m256i table16() {
  return _mm256_setr_epi8(char(F(0)), char(F(1)), char(F(2)), char(F(3)), char(F(4)), char(F(5)), char(F(6)),
                          char(F(7)), char(F(8)), char(F(9)), char(F(10)), char(F(11)), char(F(12)),
                          char(F(13)), char(F(14)), char(F(15)), char(F(0)), char(F(1)), char(F(2)),
                          char(F(3)), char(F(4)), char(F(5)), char(F(6)), char(F(7)), char(F(8)), char(F(9)),
                          char(F(10)), char(F(11)), char(F(12)), char(F(13)), char(F(14)), char(F(15)));
}

// The umlauts and ß are told apart by (b ^ b >> 3) & 15, which differs for
// all seven: the byte for each value, and the two letters it is spelled with.
constexpr unsigned umlaut_slot(unsigned b) {
  return (b ^ b >> 3) & 15;
}
template <int COL>
constexpr uint8_t umlaut_entry(unsigned slot) {
  for (const SpelledOut& u : SPELLED_OUT)
    if (umlaut_slot(u.byte) == slot) return COL == 0 ? u.byte : COL == 1 ? u.first : u.second;
  // No umlaut here: a byte that never looks this slot up, so that no byte
  // matches it (and no letter is used).
  return COL == 0 ? uint8_t(slot == umlaut_slot(0x81) ? 0x84 : 0x81) : uint8_t(0);
}

// In UTF-8 they are C3 and a continuation byte, told apart by the latter:
// (b ^ b >> 4) & 15 differs for all seven. Here the byte in code page 437 is
// the fourth column.
constexpr unsigned utf8_umlaut_slot(unsigned b) {
  return (b ^ b >> 4) & 15;
}
constexpr uint8_t continuation(const SpelledOut& u) {
  return uint8_t(0x80 | (u.letter & 0x3F));
}
template <int COL>
constexpr uint8_t utf8_umlaut_entry(unsigned slot) {
  for (const SpelledOut& u : SPELLED_OUT)
    if (utf8_umlaut_slot(continuation(u)) == slot)
      return COL == 0 ? continuation(u) : COL == 1 ? u.first : COL == 2 ? u.second : u.byte;
  return COL == 0 ? uint8_t(slot == utf8_umlaut_slot(0x84) ? 0xA4 : 0x84) : uint8_t(0);
}

// The lookups find the rules' spelled-out letters and nothing else, in code
// page 437 and in UTF-8 (where each is C3 and its continuation byte).
consteval bool umlaut_lookups_follow_the_rules() {
  for (int v = 0; v < 256; ++v) {
    const auto b = uint8_t(v);
    const bool pair = umlaut_entry<0>(umlaut_slot(b)) == b;
    if (pair != (RULES[b].kind == PAIR)) return false;
    if (pair && (umlaut_entry<1>(umlaut_slot(b)) != RULES[b].out1 ||
                 umlaut_entry<2>(umlaut_slot(b)) != RULES[b].out2))
      return false;
    bool spelled = false;
    for (const SpelledOut& u : SPELLED_OUT) {
      if (u.letter < 0xC0 || u.letter > 0xFF) return false;  // lead byte C3
      if (continuation(u) != b) continue;
      spelled = true;
      const unsigned slot = utf8_umlaut_slot(b);
      if (utf8_umlaut_entry<1>(slot) != u.first || utf8_umlaut_entry<2>(slot) != u.second ||
          utf8_umlaut_entry<3>(slot) != u.byte)
        return false;
    }
    if ((utf8_umlaut_entry<0>(utf8_umlaut_slot(b)) == b) != spelled) return false;
  }
  return true;
}
static_assert(umlaut_lookups_follow_the_rules(), "the 64-byte path spells out what the rules spell out");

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

inline bool is_line_end(uint8_t b) {
  return b == CR_BYTE || b == LF_BYTE;
}
inline int low_bit(uint64_t m) {
  return __builtin_ctzll(m);
}
inline int high_bit(uint64_t m) {
  return 63 - __builtin_clzll(m);
}
inline unsigned ones(uint64_t m) {
  return unsigned(__builtin_popcountll(m));
}

inline bool special_byte(uint8_t b) {
  return b == '-' || is_line_end(b);
}

//  simple - works out the hyphens and line ends of a block at once where each
//  run of them follows a letter, sign or blank that was tested, and is one of:
//  a line end; two line ends (the second copied); one to three hyphens before
//  another byte, or before a line end and any byte (those two copied, and then
//  a byte that is no hyphen or line end). None of them is then dropped as a
//  repeat. False, and nothing set, for any other block; last_n is the repeat
//  count of the last byte tested if it is a hyphen. la: the three bytes after
//  the block. lead: the lead bytes of two-byte characters (UTF-8 blocks; a
//  copied one is left to the walk, as the byte after it is its continuation).
inline bool simple(const uint8_t* p, const uint8_t* la, uint64_t special, uint64_t line_end, uint64_t hyphen,
                   uint64_t lead, uint8_t rem, uint64_t copied_in, uint64_t& copied, uint64_t& copied_next,
                   uint64_t& classified_le, uint64_t& hyphen_live, uint64_t& hyphen_eq, uint64_t& last_n) {
  if (!special) return true;
  // At the start: the bytes copied there, then no hyphen or line end; or a
  // hyphen or line end that does not go on a run of them from the block before.
  if (copied_in) {
    if ((special >> (copied_in == 3 ? 2 : 1) & 1) || (copied_in & lead)) return false;
    special &= ~copied_in;
  } else if ((special & 1) && (rem == '-' || (is_line_end(p[0]) && special_byte(rem)))) {
    return false;
  }
  // The bytes after the block, as bits 64-66.
  const uint64_t after =
      uint64_t(special_byte(la[0])) | uint64_t(special_byte(la[1])) << 1 | uint64_t(special_byte(la[2])) << 2;
  auto ahead = [&](uint64_t m, int k) { return m >> k | after << (64 - k); };  // bit j: byte j + k
  const uint64_t s1 = ahead(special, 1), s2 = ahead(special, 2), s3 = ahead(special, 3);
  const uint64_t le1 = line_end >> 1 | uint64_t(is_line_end(la[0])) << 63;
  const uint64_t hy1 = hyphen >> 1 | uint64_t(la[0] == '-') << 63;
  const uint64_t start = special & ~(special << 1);  // byte before it no hyphen or line end
  const uint64_t le_one = start & line_end & ~s1;
  const uint64_t le_two = start & line_end & le1 & ~s2;
  const uint64_t hy_1st = start & hyphen;  // repeat counts 0, 1, 2
  const uint64_t hy_2nd = hy_1st << 1 & hyphen;
  const uint64_t hy_3rd = hy_2nd << 1 & hyphen;
  const uint64_t hy_run = hy_1st | hy_2nd | hy_3rd;
  const uint64_t hy_last = hy_run & ~hy1;
  const uint64_t hy_break = hy_last & le1 & ~s3;  // before a line end
  // Every hyphen and line end in one of these runs, none right after a copied
  // byte, and every run of hyphens ending in one of the two ways.
  if ((le_one | le_two | le_two << 1 | hy_run | hy_break << 1 | (hy_break << 2 & special)) != special ||
      (hy_last & ~(~s1 | hy_break)) != 0)
    return false;
  // A copied lead byte: the byte after it is no character of its own. (One
  // the next block copies is left to that block.)
  if (hy_break << 2 & lead) return false;
  classified_le = le_one | le_two;
  hyphen_live = hy_run;
  hyphen_eq = hy_run & ~le1;
  copied = copied_in | le_two << 1 | hy_break << 1 | hy_break << 2;
  copied_next = le_two >> 63 | hy_break >> 63 | (hy_break >> 62 & 3);
  const int q = 63 - __builtin_clzll(~copied);
  last_n = (hy_2nd >> q & 1) | (hy_3rd >> q & 1) << 1;
  return true;
}

// The bytes at p that m selects (bits 0 and 1) are each ASCII or the lead byte
// of a whole character C3 xx.
inline bool copyable(const uint8_t* p, uint64_t m) {
  for (int b = 0; b < 2; ++b)
    if ((m >> b & 1) && p[b] >= 0x80 && !(p[b] == 0xC3 && (p[b + 1] & 0xC0) == 0x80)) return false;
  return true;
}

//  run_blocks - the filter over 64-byte blocks of code page 437 text, or of
//  UTF-8 text (UTF8) whose blocks hold only ASCII and the umlauts and ß (C3
//  and a continuation byte). Such a character is classified, and compared
//  with the characters around it, by its continuation byte, which the vectors
//  hold in the place of both of its bytes; every rule passes over the second
//  place. A block that ends in a lead byte takes its continuation byte along.
//  It stops before any other block. cp437: the decoding's table, for the
//  umlauts that leave as read.
template <bool UTF8>
BlockResult run_blocks(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, BlockState& st,
                       const uint8_t* cp437, bool& multibyte) {
  const uint8_t* p = in;
  const uint8_t* const in_end = in + in_len;
  uint8_t* o = out;
  uint8_t* const out_end = out + out_len;
  uint8_t rem = st.rem, i = st.i;
  uint64_t nn = st.nn;
  uint64_t copied_in = 0;  // bytes at the start of this block copied as they are (bits 0 and 1)
  constexpr size_t IN_NEEDED = UTF8 ? UTF8_BLOCK_IN_NEEDED : BLOCK_IN_NEEDED;
  [[maybe_unused]] uint64_t any_lead = 0;
  // UTF-8 blocks are worked on with each umlaut as its continuation byte (the
  // key), rem too; a byte above 127 that is no umlaut equals no character here.
  constexpr uint8_t NO_KEY = 0xFF;
  [[maybe_unused]] auto key_at = [](const uint8_t* q) { return q[0] < 0x80 ? q[0] : q[1]; };
  if (UTF8 && rem >= 0x80) {
    uint8_t key = NO_KEY;
    for (const SpelledOut& u : SPELLED_OUT)
      if (u.byte == rem) key = continuation(u);
    rem = key;
  }

  while (size_t(in_end - p) >= IN_NEEDED && size_t(out_end - o) >= BLOCK_OUT_NEEDED) {
    __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // A run of the byte before that has already passed its third: all dropped.
    if (nn >= 2 && !copied_in && (!UTF8 || rem < 0x80)) {
      __m256i r = set1(rem);
      __m256i all = _mm256_and_si256(_mm256_cmpeq_epi8(x0, r), _mm256_cmpeq_epi8(x1, r));
      if (_mm256_movemask_epi8(all) == -1) {
        nn += BLOCK_BYTES;
        p += BLOCK_BYTES;
        continue;
      }
    }
    auto join = [](uint32_t a, uint32_t b) { return uint64_t(a) | uint64_t(b) << 32; };
    uint64_t t = 0, lead = 0, step = BLOCK_BYTES;  // continuation bytes, lead bytes, bytes taken
    if constexpr (UTF8) {
      // Only ASCII and characters C3 xx, each lead byte followed by the
      // continuation byte of an umlaut or ß (tested below); that of a lead
      // byte at the end is the byte after the block.
      const __m256i lead0 = is(x0, 0xC3), lead1 = is(x1, 0xC3);
      lead = join(bits(lead0), bits(lead1));
      t = lead << 1;
      if (join(bits(x0), bits(x1)) != (lead | t)) break;
      step += lead >> 63;
      // Each lead byte replaced by its continuation byte, the key.
      x0 = _mm256_blendv_epi8(x0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), lead0);
      x1 = _mm256_blendv_epi8(x1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33)), lead1);
    }
    const uint8_t* const la = p + step;  // the bytes after the block
    // Each vector moved up by one byte, the byte before it in front (none for the first).
    __m256i prev0 = _mm256_alignr_epi8(x0, _mm256_permute2x128_si256(x0, x0, 0x08), 15);
    __m256i prev1 = _mm256_alignr_epi8(x1, _mm256_permute2x128_si256(x0, x1, 0x21), 15);
    Classes c0 = classify<UTF8>(x0, prev0), c1 = classify<UTF8>(x1, prev1);
    const uint64_t keep = join(c0.keep, c1.keep) & ~t, pair = join(c0.pair, c1.pair) & ~t;
    if (UTF8 && (lead & ~pair)) break;  // a character other than the umlauts and ß, or a broken one
    const uint64_t hyphen = join(c0.hyphen, c1.hyphen), line_end = join(c0.line_end, c1.line_end);
    const uint64_t special = hyphen | line_end;
    const uint64_t same = (join(c0.same, c1.same) & ~1ull) | uint64_t((UTF8 ? key_at(p) : p[0]) == rem);

    uint64_t copied = copied_in, copied_next = 0;
    uint64_t dropped_special = 0, classified_le = 0, hyphen_live = 0, hyphen_eq = 0;
    uint64_t last_n = 0;  // repeat count of the last hyphen or line end tested
    if (simple(p, la, special, line_end, hyphen, lead, rem, copied_in, copied, copied_next, classified_le,
               hyphen_live, hyphen_eq, last_n)) {
      // All tested hyphens and line ends follow another byte: none is a repeat.
    } else {
      // Hyphens and line ends in order.
      int last = -1;  // the last hyphen or line end that took its repeat test
      auto mark = [&](int k) {
        if (k < 64)
          copied |= 1ull << k;
        else
          copied_next |= 1ull << (k - 64);
      };
      for (uint64_t m = special; m;) {
        const int k = low_bit(m);
        m &= m - 1;
        if (copied >> k & 1) continue;
        int q = k - 1;  // the byte tested before it
        while (q >= 0 && ((copied | t) >> q & 1)) --q;
        uint64_t n;
        if (q < 0)
          n = p[k] == rem ? nn + 1 : 0;
        else if (q == last)
          n = p[k] == p[q] ? last_n + 1 : 0;
        else
          n = 0;  // a letter, sign or blank: never equal
        if (p[k] == '-') {
          // A run of hyphens at once (a ruler line has dozens): none after
          // the first is copied, each is tested against the one before it,
          // so the first three live at most and the rest are dropped. Each
          // live one writes "=" but the last one before a line end.
          const uint64_t after = ~(hyphen >> k);
          const int len = after ? low_bit(after) : 64 - k;  // the run: bytes k to e
          const int e = k + len - 1;
          const int live = n >= 3 ? 0 : uint64_t(len) < 3 - n ? len : int(3 - n);
          const uint64_t run = (len == 64 ? ~0ull : (1ull << len) - 1) << k;
          const uint64_t lives = ((1ull << live) - 1) << k;
          hyphen_live |= lives;
          hyphen_eq |= lives;
          dropped_special |= run & ~lives;
          if (live == len &&
              is_line_end(p[e + 1])) {  // word broken at the line end: that byte and the next are copied
            hyphen_eq &= ~(1ull << e);
            mark(e + 1);
            mark(e + 2);
          }
          last = e;
          last_n = n + uint64_t(len) - 1;
          m &= ~run & ~copied;
          // A line end after the dropped end of a run (a ruler line's end):
          // taken here, tested against the hyphen before it.
          if (live < len && e < 63 && (line_end >> (e + 1) & 1)) {
            const int l = e + 1;
            classified_le |= 1ull << l;
            if (is_line_end(p[l + 1])) mark(l + 1);  // the second byte of the pair
            last = l;
            last_n = 0;
            m &= ~(1ull << l) & ~copied;
          }
          continue;
        }
        last = k;
        last_n = n;
        if (n >= 3) {
          dropped_special |= 1ull << k;
          continue;
        }
        bool next_le = is_line_end(p[k + 1]);
        {
          classified_le |= 1ull << k;
          if (next_le) mark(k + 1);  // the second byte of the pair
          m &= ~copied;
        }
      }
    }
    // Bytes the next block is to copy must be whole characters of the kinds
    // taken here; else that block and this one go to the plain decoding.
    if (UTF8 && copied_next && !copyable(la, copied_next)) break;

    // The other bytes: dropped when equal to three tested bytes before them.
    const uint64_t tested = ~copied & ~t;
    // The repeat test on the characters, one bit each (continuation bytes taken out).
    const uint64_t chars = ~t;
    const uint64_t same_c = UTF8 ? _pext_u64(same, chars) : same;
    const uint64_t tested_c = UTF8 ? _pext_u64(tested, chars) : tested;
    const uint64_t eq = same_c & ((tested_c << 1) | 1);
    const uint64_t had1 = nn >= 1, had2 = nn >= 2;
    const uint64_t dropped_c = eq & ((eq << 1) | had2) & ((eq << 2) | had1 << 1 | had2);
    const uint64_t dropped =
        ((UTF8 ? _pdep_u64(dropped_c, chars) : dropped_c) & ~special & tested) | dropped_special;
    const uint64_t live = tested & ~dropped;
    const uint64_t reset = (keep & live) | hyphen_live;  // set the blank counter to 0
    const uint64_t blank = ~(keep | special) & live;     // count up

    // Too many blanks in a row (the counter would wrap): left to the byte loop.
    const uint64_t before_reset = reset ? (1ull << low_bit(reset)) - 1 : ~0ull;
    if (unsigned(i) + ones(blank & before_reset) > 255) break;

    const uint64_t was_zero = i == 0;
    const uint64_t through = ~blank;  // resets and bytes that leave the counter alone
    const uint64_t zero_after = (through & ~(through + reset + was_zero)) | reset;
    const uint64_t zero_before = zero_after << 1 | was_zero;
    const uint64_t emit1 = (keep & live) | hyphen_eq | ((blank | classified_le) & zero_before);
    const uint64_t emit2 = (pair & live) | classified_le | copied;

    if (reset)
      i = uint8_t(ones(blank & ~((2ull << high_bit(reset)) - 1)));
    else
      i = uint8_t(i + ones(blank));
    const int q = high_bit(tested);  // the last byte tested
    rem = UTF8 ? key_at(p + q) : p[q];
    if (special >> q & 1) {
      nn = last_n;
    } else {
      const int qc = UTF8 ? high_bit(tested_c) : q;  // as a character
      const uint64_t breaks = ~eq & (qc == 63 ? ~0ull : (2ull << qc) - 1);
      nn = breaks ? uint64_t(qc - high_bit(breaks)) : nn + uint64_t(qc) + 1;
    }
    if constexpr (UTF8) any_lead |= lead;

    __m256i second0 = c0.second, second1 = c1.second;
    if (copied & pair) {  // a copied umlaut goes out as read
      const uint64_t m = copied & pair;
      second0 = _mm256_blendv_epi8(second0, UTF8 ? utf8_umlauts_as_read(x0) : x0, bytes_of(uint32_t(m)));
      second1 =
          _mm256_blendv_epi8(second1, UTF8 ? utf8_umlauts_as_read(x1) : x1, bytes_of(uint32_t(m >> 32)));
    }
    if (emit2) {
      o = gather_pairs(c0.first, second0, uint32_t(emit1), uint32_t(emit2), o);
      o = gather_pairs(c1.first, second1, uint32_t(emit1 >> 32), uint32_t(emit2 >> 32), o);
    } else if (emit1 == ~0ull) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), c0.first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), c1.first);
      o += 64;
    } else {
      o = gather_singles(c0.first, uint32_t(emit1), o);
      o = gather_singles(c1.first, uint32_t(emit1 >> 32), o);
    }
    p = la;
    copied_in = copied_next;
  }
  // Bytes the last block left to be copied are copied here: the state is then
  // the normal one again. A two-byte character among them is the last.
  for (; copied_in & 1; copied_in >>= 1) {
    if (UTF8 && *p >= 0x80) {
      *o++ = cp437[0xC0 | (p[1] & 0x3F)];
      p += 2;
      any_lead = 1;
    } else {
      *o++ = *p++;
    }
  }
  if constexpr (UTF8) {
    multibyte |= any_lead != 0;
    if (rem >= 0x80) rem = rem == NO_KEY ? st.rem : cp437[0xC0 | (rem & 0x3F)];
  }
  st.rem = rem;
  st.i = i;
  st.nn = nn;
  return {size_t(p - in), size_t(o - out)};
}

}  // namespace

BlockResult run_blocks_avx2(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, BlockState& st) {
  bool unused = false;
  return run_blocks<false>(in, in_len, out, out_len, st, nullptr, unused);
}

BlockResult run_utf8_blocks_avx2(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len,
                                 BlockState& st, const uint8_t* cp437, bool& multibyte) {
  return run_blocks<true>(in, in_len, out, out_len, st, cp437, multibyte);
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
