// filter.cpp - the conversion loop over the rules of rules.h, and its 16-byte path.
#include "filter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decode.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace plindo {

namespace {

constexpr bool is_line_end(uint8_t b) {
  return b == CR || b == LF;
}

// The same rules packed for the fast path: bits 0-15 the bytes written (first
// one low), bits 16-17 how many, FAST_BLANK for a blank, FAST_STOP for the
// hyphen and the line ends, which the fast path leaves to the full loop.
constexpr uint32_t FAST_BLANK = 1u << 18;
constexpr uint32_t FAST_STOP = 1u << 19;

constexpr std::array<uint32_t, 256> make_fast() {
  std::array<uint32_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const Rule& r = RULES[b];
    switch (r.kind) {
      case KEEP:
        t[b] = r.out1 | 1u << 16;
        break;
      case PAIR:
        t[b] = r.out1 | uint32_t(r.out2) << 8 | 2u << 16;
        break;
      case BLANK:
        t[b] = ' ' | 1u << 16 | FAST_BLANK;
        break;
      case HYPHEN:
      case LINE_END:
        t[b] = FAST_STOP;
        break;
    }
  }
  return t;
}

constexpr std::array<uint32_t, 256> FAST = make_fast();

// Largest count a float repeat counter reaches: from 2^24 on, adding 1.0 no
// longer changes it.
constexpr uint64_t FLOAT_COUNT_LIMIT = uint64_t(1) << 24;

// Sixteen bytes at a time, for the common case in a text: runs of letters,
// digits and signs, each blank between them on its own. With i = 0 before it,
// such a byte writes exactly one byte: a letter in lower case, a digit or
// sign as it is, ";" and "!" as "," and ".", and a blank (the space and every
// other byte of the last row of the table) a space, leaving i = 1. Everything
// else ends the block: bytes above 127 (umlauts write two), hyphens and line
// ends, a blank after a blank (it may write nothing), and a third equal byte
// in a row (the start of a repeat that may be dropped). The bytes in front of
// it are handled here, the rest by the loop byte by byte. Each test is made on
// all sixteen bytes at once, with SSE2 (which every x86-64 has); elsewhere the
// loop takes every byte.
//
// The tests as they are made on each byte (compared as signed bytes) come
// first, in plain code: checked against the rules for all 256 bytes below.

// The replaced signs' second output byte from their lower-case form: (b | 0x20) ^ flip.
constexpr uint8_t flip(Replaced r) {
  return uint8_t((r.from | 0x20) ^ r.to);
}
constexpr uint8_t SIGNS_FROM = ',', SIGNS_TO = '9';  // , - . / and the digits, but for the hyphen

struct PlainClass {
  bool high, kept, hyphen, line_end, blank;
  uint8_t out;  // what a kept byte or blank writes
};
consteval PlainClass plain_class(uint8_t b) {
  const auto x = int8_t(b), lower = int8_t(b | 0x20);
  PlainClass c{};
  c.high = x < 0;
  const bool letter = lower > int8_t('a' - 1) && lower < int8_t('z' + 1);
  c.hyphen = b == '-';
  const bool sign =
      (!c.hyphen && x > int8_t(SIGNS_FROM - 1) && x < int8_t(SIGNS_TO + 1)) || b == '=' || b == '?';
  const bool replaced0 = b == REPLACED[0].from, replaced1 = b == REPLACED[1].from;
  c.line_end = b == CR || b == LF;
  c.kept = letter || sign || replaced0 || replaced1;
  c.blank = !(c.kept || c.hyphen || c.line_end || c.high);
  const auto y =
      uint8_t(uint8_t(lower) ^ (replaced0 ? flip(REPLACED[0]) : 0) ^ (replaced1 ? flip(REPLACED[1]) : 0));
  c.out = c.blank ? uint8_t(' ') : y;
  return c;
}
consteval bool plain_tests_follow_the_rules() {
  for (int v = 0; v < 256; ++v) {
    const auto b = uint8_t(v);
    const PlainClass c = plain_class(b);
    const Rule& r = RULES[b];
    if (c.high) continue;  // left to the byte loop, the umlauts among them
    if (r.kind == PAIR || c.kept != (r.kind == KEEP) || c.hyphen != (r.kind == HYPHEN) ||
        c.line_end != (r.kind == LINE_END) || c.blank != (r.kind == BLANK))
      return false;
    if (c.kept && c.out != r.out1) return false;
  }
  return true;
}
static_assert(plain_tests_follow_the_rules(), "the 16-byte path classifies as the rules do");

#ifdef __SSE2__
constexpr bool HAVE_BLOCK = true;
constexpr ptrdiff_t BLOCK = 16;

//  plain_prefix - handles the plain bytes at the start of in[0..15], writing
//  them to out[0..15] (all sixteen are stored); how many it handled
inline size_t plain_prefix(const uint8_t* in, uint8_t* out, uint8_t& rem, uint8_t& i, uint64_t& nn) {
  auto set = [](char c) { return _mm_set1_epi8(c); };
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  __m128i high = _mm_cmplt_epi8(x, _mm_setzero_si128());  // bytes above 127 compare as negative
  __m128i lower = _mm_or_si128(x, set(0x20));
  __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, set('a' - 1)), _mm_cmplt_epi8(lower, set('z' + 1)));
  __m128i hyphen = _mm_cmpeq_epi8(x, set('-'));
  __m128i sign =
      _mm_or_si128(_mm_andnot_si128(hyphen, _mm_and_si128(_mm_cmpgt_epi8(x, set(char(SIGNS_FROM - 1))),
                                                          _mm_cmplt_epi8(x, set(char(SIGNS_TO + 1))))),
                   _mm_or_si128(_mm_cmpeq_epi8(x, set('=')), _mm_cmpeq_epi8(x, set('?'))));
  __m128i semicolon = _mm_cmpeq_epi8(x, set(char(REPLACED[0].from)));
  __m128i bang = _mm_cmpeq_epi8(x, set(char(REPLACED[1].from)));
  __m128i line_end = _mm_or_si128(_mm_cmpeq_epi8(x, set(CR)), _mm_cmpeq_epi8(x, set(LF)));
  __m128i kept = _mm_or_si128(_mm_or_si128(letter, sign), _mm_or_si128(semicolon, bang));
  __m128i blank = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(kept, hyphen), _mm_or_si128(line_end, high)),
                                   set(char(0xFF)));
  // Each byte beside the one before it (rem, or i and nn, in front of the first).
  __m128i prev = _mm_or_si128(_mm_slli_si128(x, 1), _mm_cvtsi32_si128(rem));
  __m128i same = _mm_cmpeq_epi8(x, prev);
  __m128i blank_before = _mm_or_si128(_mm_slli_si128(blank, 1), _mm_cvtsi32_si128(i != 0 ? 0xFF : 0));
  __m128i same_before = _mm_or_si128(_mm_slli_si128(same, 1), _mm_cvtsi32_si128(nn != 0 ? 0xFF : 0));
  __m128i bad = _mm_or_si128(_mm_or_si128(high, hyphen), line_end);
  bad = _mm_or_si128(bad, _mm_or_si128(_mm_and_si128(blank, blank_before), _mm_and_si128(same, same_before)));

  __m128i y = _mm_xor_si128(lower, _mm_and_si128(semicolon, set(char(flip(REPLACED[0])))));
  y = _mm_xor_si128(y, _mm_and_si128(bang, set(char(flip(REPLACED[1])))));
  y = _mm_or_si128(_mm_andnot_si128(blank, y), _mm_and_si128(blank, set(' ')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), y);
  unsigned m = unsigned(_mm_movemask_epi8(bad));
  size_t k = m ? size_t(__builtin_ctz(m)) : 16;
  if (k) {
    rem = in[k - 1];
    i = (unsigned(_mm_movemask_epi8(blank)) >> (k - 1)) & 1;
    nn = (unsigned(_mm_movemask_epi8(same)) >> (k - 1)) & 1;
  }
  return k;
}
//  all_equal - in[0..15] are all equal to b
inline bool all_equal(const uint8_t* in, uint8_t b) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(char(b)))) == 0xFFFF;
}
#else
constexpr bool HAVE_BLOCK = false;
constexpr ptrdiff_t BLOCK = 16;
inline size_t plain_prefix(const uint8_t*, uint8_t*, uint8_t&, uint8_t&, uint64_t&) {
  return 0;
}
inline bool all_equal(const uint8_t*, uint8_t) {
  return false;
}
#endif

}  // namespace

namespace {

// Input - a cursor in the current chunk of a source. eof() is the end test: true
// once every byte has been read, false while one remains (it fetches the next
// chunk to know). Being a local of run(), it lives in registers.
struct Input {
  ByteSource& src;
  const uint8_t* p = nullptr;  // next byte to read
  const uint8_t* e = nullptr;  // end of the chunk

  bool eof() {
    if (p != e) return false;
    std::span<const uint8_t> s = src.fetch();
    p = s.data();
    e = s.data() + s.size();
    return p == e;
  }
  bool read(uint8_t& c) {  // false when nothing remains
    if (eof()) return false;
    c = *p++;
    return true;
  }
};

// Output - a cursor in the free part of a sink's buffer.
struct Output {
  ByteSink& sink;
  uint8_t* p = nullptr;  // where the next byte goes
  uint8_t* b = nullptr;  // start of the free part when it was taken
  uint8_t* e = nullptr;  // end of the buffer

  void write(uint8_t c) {
    if (p == e) next();
    *p++ = c;
  }
  void next() {
    sink.commit(size_t(p - b));
    std::span<uint8_t> s = sink.buffer();
    p = b = s.data();
    e = s.data() + s.size();
  }
  void flush() {  // all written so far to the sink, for the whole buffer's room
    sink.commit(size_t(p - b));
    sink.flush();
    std::span<uint8_t> s = sink.buffer();
    p = b = s.data();
    e = s.data() + s.size();
  }
  void done() {
    sink.commit(size_t(p - b));
    sink.flush();
  }
};

// The ASCII at the start of a UTF-8 text's bytes that is worth the plain
// kernel: where the next character beyond ASCII is further away than this.
constexpr size_t ASCII_STRETCH = 4096;

//  ascii_prefix - how many of the bytes, from the first, are ASCII
size_t ascii_prefix(std::span<const uint8_t> b) {
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  size_t k = 0;
  for (; k + 32 <= b.size(); k += 32) {
    uint64_t w[4];
    std::memcpy(w, b.data() + k, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) & HIGH) break;
  }
  while (k < b.size() && b[k] < 0x80) ++k;
  return k;
}

//  fast_run - with no hyphen pending and no line end waiting for its
//  look-ahead: whole blocks of 64 bytes on the wide path where the processor
//  has it, then plain runs sixteen bytes at a time, and letters, digits,
//  signs, umlauts and blanks one by one as the byte loop would handle them,
//  without a branch per byte; hyphens and line ends too while the bytes they
//  look ahead at are in the chunk. It stops there and where the room in the
//  output buffer ends (each byte writes at most two, a line end and its pair
//  three), leaving the same state as the byte loop would.
//
//  A UTF-8 source (utf8) whose decoded chunk is used up hands over the bytes
//  after it, which the wide path then decodes and converts in one go as far
//  as it can; the source decodes the rest.
void fast_run(Input& in, Output& out, uint8_t& rem, uint8_t& i, float& n, const Kernels& k,
              Cp437FromUtf8* utf8) {
  if (out.e - out.p < 2) out.next();
  uint64_t nn = uint64_t(n);    // the repeat count as an integer
  size_t wide_left = SIZE_MAX;  // bytes to take narrow before the wide path may go on
  if (k.blocks && size_t(in.e - in.p) >= BLOCK_IN_NEEDED && size_t(out.e - out.p) >= BLOCK_OUT_NEEDED) {
    BlockState st{rem, i, nn};
    BlockResult r = k.blocks(in.p, size_t(in.e - in.p), out.p, size_t(out.e - out.p), st);
    in.p += r.read;
    out.p += r.written;
    rem = st.rem, i = st.i, nn = st.nn;
    // Stopped with room for more: a block where the blank counter may wrap.
    if (size_t(in.e - in.p) >= BLOCK_IN_NEEDED && size_t(out.e - out.p) >= BLOCK_OUT_NEEDED)
      wide_left = BLOCK_BYTES;
  }
  size_t lim = std::min({size_t(in.e - in.p), size_t(out.e - out.p) / 2, wide_left});
  const uint8_t* stop = in.p + lim;
  const uint8_t* p = in.p;
  uint8_t* o = out.p;
  while (p < stop) {
    if (HAVE_BLOCK && stop - p >= BLOCK) {
      if (nn >= 2 && all_equal(p, rem)) {  // a run past its third byte: all dropped
        p += BLOCK;
        nn += BLOCK;
        continue;
      }
      size_t k = plain_prefix(p, o, rem, i, nn);
      p += k;
      o += k;
      if (k == BLOCK) continue;
    }
    uint8_t b = *p;
    uint32_t t = FAST[b];
    if (t & FAST_STOP) {
      // A line end or hyphen with the bytes it looks at after it in this
      // chunk (so that the end test cannot be true in between): handled
      // here as the loop below would. Otherwise the loop takes it.
      if (stop - p < 3) break;
      if (b == rem) {
        if (++nn >= 3) {  // dropped as a repeat
          ++p;
          continue;
        }
      } else {
        nn = 0;
        rem = b;
      }
      uint8_t next = p[1];
      if (b == '-') {  // the next byte decides
        i = 0;
        if (is_line_end(next)) {  // word broken at the line end: both copied, nothing else
          o[0] = next;
          o[1] = p[2];
          o += 2;
          p += 3;
        } else {
          *o++ = '=';
          p += 1;  // the next byte goes on to its repeat test
        }
      } else {  // line end: a space in front unless a blank came
        *o = ' ';
        o += i == 0;
        *o++ = b;
        if (is_line_end(next)) {  // the second byte of the pair is copied as it is
          *o++ = next;
          p += 2;
        } else {
          p += 1;
        }
      }
      continue;
    }
    ++p;
    // All in masks: a branch here would be mispredicted at every word.
    uint64_t same = -uint64_t(b == rem);  // all ones for a repeat
    nn = (nn + 1) & same;
    rem = b;                                      // also right for a dropped byte: it equals rem
    uint32_t keep = -uint32_t(nn < 3);            // all ones unless dropped
    uint32_t blank = -((t >> 18) & 1u);           // all ones for a blank
    uint32_t next_i = (uint32_t(i) + 1) & blank;  // blank: i + 1, else 0
    i = uint8_t(i ^ ((i ^ next_i) & keep));
    uint32_t len = (t >> 16 & 3) & (~blank | -uint32_t(i < 2));
    uint16_t bytes = uint16_t(t);
    std::memcpy(o, &bytes, 2);
    o += len & keep;
  }
  in.p = p;
  out.p = o;
  // Where it stops for want of room, the output is passed on and it goes on.
  while (utf8 && k.utf8_blocks && in.p == in.e) {
    std::span<const uint8_t> raw = utf8->undecoded();
    if (raw.size() < UTF8_BLOCK_IN_NEEDED) break;
    if (size_t(out.e - out.p) < BLOCK_OUT_NEEDED) out.flush();
    if (size_t(out.e - out.p) < BLOCK_OUT_NEEDED) break;  // a sink with a smaller buffer
    // A long stretch of ASCII (a table, a ruler, English) is the same bytes
    // in code page 437: the plain kernel takes it, which needs no decoding
    // steps. It is given the stretch alone, so that even its look-ahead and
    // the bytes it copies are ASCII.
    if (k.blocks) {
      const size_t ascii = ascii_prefix(raw);
      if (ascii >= ASCII_STRETCH) {
        BlockState st{rem, i, nn};
        const BlockResult r = k.blocks(raw.data(), ascii, out.p, size_t(out.e - out.p), st);
        utf8->skip(r.read, false);
        out.p += r.written;
        rem = st.rem, i = st.i, nn = st.nn;
        if (r.read > 0) continue;
      }
    }
    BlockState st{rem, i, nn};
    bool multibyte = false;
    BlockResult r =
        k.utf8_blocks(raw.data(), raw.size(), out.p, size_t(out.e - out.p), st, cp437_table(), multibyte);
    utf8->skip(r.read, multibyte);
    out.p += r.written;
    rem = st.rem, i = st.i, nn = st.nn;
    if (size_t(out.e - out.p) >= BLOCK_OUT_NEEDED) break;
  }
  n = float(std::min(nn, FLOAT_COUNT_LIMIT));
}

}  // namespace

// The loop keeps to the byte-by-byte rules exactly: every eof() and read() below
// stands for one end test and one single-byte read of the input, and every
// out.write(c) for one single-byte write; only the buffers behind them are larger.
// The state is worked on in locals, which the compiler can keep in registers
// (byte stores into the buffer could otherwise alias the members), and stored
// back at the end.
void Filter::run(ByteSource& in, ByteSink& out, const Kernels& k) {
  convert(in, out, k, nullptr);
}

void Filter::run(Cp437FromUtf8& in, ByteSink& out) {
  convert(in, out, in.path_kernels(), &in);  // a UTF-8 text is decoded by the wide path itself where it can
}

void Filter::convert(ByteSource& source, ByteSink& sink, const Kernels& k, Cp437FromUtf8* utf8) {
  uint8_t c = this->c, rem = this->rem, i = this->i, g = this->g, merk = this->merk;
  float n = this->n;
  Input in{source};
  Output out{sink};

  for (;;) {
    if (g == 0) fast_run(in, out, rem, i, n, k, utf8);

    if (in.eof()) break;     // the end test
    if (!in.read(c)) break;  // a read that yields nothing ends it the same way

    if (g == 1) {  // a hyphen waits: this byte decides
      g = 0;
      if (is_line_end(c)) {  // word broken at the line end: hyphen and space vanish
        out.write(c);
        if (in.eof()) break;
        in.read(c);
        out.write(c);  // the byte after it goes out as it is, whatever it is
        continue;
      }
      merk = c;
      c = '=';
      out.write(c);
      c = merk;
    }

    bool ended = false;  // the input ended right behind a line end
    for (;;) {           // repeat test and classification of c; a line end's look-ahead comes back here
      if (c == rem)
        n += 1.0f;
      else
        n = 0.0f;
      if (n >= 3.0f) break;  // fourth and later of a run: dropped, rem and i stay
      rem = c;

      const Rule& r = RULES[c];
      switch (r.kind) {
        case KEEP:
          i = 0;
          c = r.out1;
          out.write(c);
          break;
        case PAIR:
          i = 0;
          c = r.out1;
          out.write(c);
          c = r.out2;
          out.write(c);
          break;
        case HYPHEN:
          i = 0;
          g = 1;
          break;
        case BLANK:
          ++i;  // wraps from 255 to 0 on purpose
          if (i < 2) {
            c = ' ';
            out.write(c);
          }
          break;
        case LINE_END:
          merk = c;
          if (i == 0) {  // no blank since the last word: keep the words apart
            c = ' ';
            out.write(c);
          }
          c = merk;
          out.write(c);
          if (in.eof()) {
            ended = true;
            break;
          }
          in.read(c);
          if (is_line_end(c)) {  // the second byte of the pair is copied as it is
            out.write(c);
            break;
          }
          continue;  // any other byte: on to its repeat test
      }
      break;
    }
    if (ended) break;
  }
  if (g == 1) {  // a hyphen at the very end stays as "="
    g = 0;
    c = '=';
    out.write(c);
  }
  out.done();
  this->c = c, this->rem = rem, this->i = i, this->g = g, this->merk = merk, this->n = n;
}

bool kept_byte(uint8_t b) {
  return RULES[b].kind == KEEP || RULES[b].kind == PAIR;
}

std::string convert(std::string_view input) {
  MemorySource in(input);
  StringSink out;
  Filter f;
  f.run(in, out);
  return out.text;
}

}  // namespace plindo
