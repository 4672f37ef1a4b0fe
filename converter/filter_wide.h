// filter_wide.h - the filter's 64-byte kernel, written once for the vector
// units that run it: AVX2 takes a block as two vectors of 32 bytes, AVX-512
// as one of 64. Included only by the files compiled for one of them
// (filter_avx2.cpp, filter_avx512.cpp); everything here has internal linkage,
// so each of those files holds its own copy built for its instructions, and
// the linker never hands one file's copy to the other's callers.
//
// A block is classified in vector registers: what each byte writes if it is
// handled at all (a first and a second output byte), and bit masks of the
// letters and signs, umlauts, hyphens, line ends and bytes equal to the one
// before them. The sequential rules are then worked out on the 64-bit masks:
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
// Then the bytes written are gathered, each vector unit its own way.
//
// The vector unit V gives, all static:
//   Vec                          a block of 64 bytes
//   Block                        a block classified: Vec first, second (the
//                                byte each writes first and second) and the
//                                masks keep, pair, hyphen, line_end, same
//                                (bit j for byte j; same of byte 0 not set)
//   load(p)                      the 64 bytes at p
//   all_equal(x, b)              every byte of x is b
//   high_bits(x)                 the bytes of x above 127
//   keys(x, p, lead)             x with each lead byte C3 replaced by the byte
//                                after it; their mask in lead
//   classify<UTF8>(x)            the Block of x
//   as_read<UTF8>(second, x, m)  second with the umlauts that m selects as read
//   gather_pairs(first, second, m1, m2, o), gather_singles(first, m1, o),
//   store(first, o)              the bytes selected (all for store), stored at
//                                o one after the other; where the output ends.
//                                The stores may reach 64 bytes beyond them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter_blocks.h"
#include "rules.h"

// The kernel is x86's: elsewhere PLINDO_X86 stays undefined, and the kernels'
// files give the functions that are never called there.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PLINDO_X86 1

namespace plindo {
namespace {  // one copy in each kernel's file, built for its instructions

constexpr uint8_t CR_BYTE = CR, LF_BYTE = LF;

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

// A lookup by a byte's half, as the vectors' byte shuffles take it.
template <uint8_t (*F)(unsigned)>
struct Lut16 {
  static constexpr uint8_t bytes[16] = {F(0), F(1), F(2),  F(3),  F(4),  F(5),  F(6),  F(7),
                                        F(8), F(9), F(10), F(11), F(12), F(13), F(14), F(15)};
};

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
template <class V, bool UTF8>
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
    typename V::Vec x = V::load(p);
    // A run of the byte before that has already passed its third: all dropped.
    if (nn >= 2 && !copied_in && (!UTF8 || rem < 0x80) && V::all_equal(x, rem)) {
      nn += BLOCK_BYTES;
      p += BLOCK_BYTES;
      continue;
    }
    uint64_t t = 0, lead = 0, step = BLOCK_BYTES;  // continuation bytes, lead bytes, bytes taken
    if constexpr (UTF8) {
      // Only ASCII and characters C3 xx, each lead byte followed by the
      // continuation byte of an umlaut or ß (tested below); that of a lead
      // byte at the end is the byte after the block. Each lead byte is
      // replaced by its continuation byte, the key.
      const uint64_t high = V::high_bits(x);
      x = V::keys(x, p, lead);
      t = lead << 1;
      if (high != (lead | t)) break;
      // (Read from memory, not from the vector's lead bytes: the next block's
      // address then waits on a load alone, not on the comparisons.)
      step += p[BLOCK_BYTES - 1] == 0xC3;
    }
    const uint8_t* const la = p + step;  // the bytes after the block
    const typename V::Block c = V::template classify<UTF8>(x);
    const uint64_t keep = c.keep & ~t, pair = c.pair & ~t;
    if (UTF8 && (lead & ~pair)) break;  // a character other than the umlauts and ß, or a broken one
    const uint64_t hyphen = c.hyphen, line_end = c.line_end;
    const uint64_t special = hyphen | line_end;
    const uint64_t same = (c.same & ~1ull) | uint64_t((UTF8 ? key_at(p) : p[0]) == rem);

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
    // A block of ASCII alone has a byte per character.
    const uint64_t chars = ~t;
    const bool multi = UTF8 && t;
    const uint64_t same_c = multi ? _pext_u64(same, chars) : same;
    const uint64_t tested_c = multi ? _pext_u64(tested, chars) : tested;
    const uint64_t eq = same_c & ((tested_c << 1) | 1);
    const uint64_t had1 = nn >= 1, had2 = nn >= 2;
    const uint64_t dropped_c = eq & ((eq << 1) | had2) & ((eq << 2) | had1 << 1 | had2);
    const uint64_t dropped =
        ((multi ? _pdep_u64(dropped_c, chars) : dropped_c) & ~special & tested) | dropped_special;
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

    typename V::Vec second = c.second;
    if (copied & pair)
      second = V::template as_read<UTF8>(second, x, copied & pair);  // a copied umlaut: as read
    if (emit2)
      o = V::gather_pairs(c.first, second, emit1, emit2, o);
    else if (emit1 == ~0ull)
      o = V::store(c.first, o);
    else
      o = V::gather_singles(c.first, emit1, o);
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
}  // namespace plindo

#endif  // x86
