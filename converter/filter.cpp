// filter.cpp - the conversion loop and its classification table.
#include "filter.h"

#include <array>

namespace plindo {

namespace {

// How a byte that passed the repeat test is handled.
enum Kind : uint8_t {
  KEEP,      // write out1; i = 0
  PAIR,      // write out1, then out2; i = 0 (umlauts and ß spelled out)
  HYPHEN,    // nothing yet: the next byte decides; i = 0
  LINE_END,  // CR or LF: a space in front unless a blank came, then the look-ahead
  BLANK,     // i + 1; a space while i is below 2
};

struct Rule {
  Kind kind = BLANK;
  uint8_t out1 = 0, out2 = 0;
};

constexpr std::array<Rule, 256> make_rules() {
  std::array<Rule, 256> r{};  // every byte not named below becomes a blank
  for (int b = 'A'; b <= 'Z'; ++b) r[b] = {KEEP, uint8_t(b + 32), 0};
  for (int b = 'a'; b <= 'z'; ++b) r[b] = {KEEP, uint8_t(b), 0};
  for (int b = '0'; b <= '9'; ++b) r[b] = {KEEP, uint8_t(b), 0};
  for (uint8_t b : {'=', ',', '.', '/', '?'}) r[b] = {KEEP, b, 0};
  r[0x8E] = r[0x84] = {PAIR, 'a', 'e'};  // Ä ä
  r[0x99] = r[0x94] = {PAIR, 'o', 'e'};  // Ö ö
  r[0x9A] = r[0x81] = {PAIR, 'u', 'e'};  // Ü ü
  r[0xE1] = {PAIR, 's', 's'};            // ß
  r['-'] = {HYPHEN, 0, 0};
  r[';'] = {KEEP, ',', 0};
  r['!'] = {KEEP, '.', 0};
  r[CR] = r[LF] = {LINE_END, 0, 0};
  return r;
}

constexpr std::array<Rule, 256> RULES = make_rules();

constexpr bool is_line_end(uint8_t b) { return b == CR || b == LF; }

}  // namespace

// The loop keeps to the byte-by-byte rules exactly: every eof() and read() below
// stands for one end test and one single-byte read of the input, and every
// out.write(c) for one single-byte write; only the buffers behind them are larger.
void Filter::run(ByteSource& in, ByteSink& out) {
  for (;;) {
    if (in.eof()) break;       // the end test
    if (!in.read(c)) break;    // a read that yields nothing ends it the same way

    if (g == 1) {              // a hyphen waits: this byte decides
      g = 0;
      if (is_line_end(c)) {    // word broken at the line end: hyphen and space vanish
        out.write(c);
        if (in.eof()) break;
        in.read(c);
        out.write(c);          // the byte after it goes out as it is, whatever it is
        continue;
      }
      merk = c;
      c = '=';
      out.write(c);
      c = merk;
    }

    for (;;) {  // repeat test and classification of c; a line end's look-ahead comes back here
      if (c == rem) n += 1.0f;
      else n = 0.0f;
      if (n >= 3.0f) break;    // fourth and later of a run: dropped, rem and i stay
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
          ++i;                 // wraps from 255 to 0 on purpose
          if (i < 2) {
            c = ' ';
            out.write(c);
          }
          break;
        case LINE_END:
          merk = c;
          if (i == 0) {        // no blank since the last word: keep the words apart
            c = ' ';
            out.write(c);
          }
          c = merk;
          out.write(c);
          if (in.eof()) goto done;
          in.read(c);
          if (is_line_end(c)) {  // the second byte of the pair is copied as it is
            out.write(c);
            break;
          }
          continue;            // any other byte: on to its repeat test
      }
      break;
    }
  }
done:
  if (g == 1) {                // a hyphen at the very end stays as "="
    c = '=';
    out.write(c);
  }
  out.flush();
}

std::string convert(std::string_view input) {
  MemorySource in(input);
  StringSink out;
  Filter f;
  f.run(in, out);
  return out.text;
}

}  // namespace plindo
