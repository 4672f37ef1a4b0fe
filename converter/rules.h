// rules.h - the conversion's rules, once: what each byte of a code page 437
// text becomes. The byte loop reads RULES; the SSE2 and AVX2 kernels test
// bytes with vector compares and lookups of their own, and each is checked
// against RULES for all 256 bytes when it is compiled (static_assert).
//
// Plain data and consteval functions only: the AVX2 kernel includes this, and
// code of an inline function it instantiated could be picked by the linker
// for callers on processors without AVX2.
#pragma once

#include <cstdint>
#include <string_view>

namespace plindo {

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

// What the filter writes, apart from the byte copied after a hyphen's line end:
// the characters the beacon's Morse table can key, the space, CR and LF.
constexpr std::string_view MORSE_ALPHABET = "abcdefghijklmnopqrstuvwxyz1234567890=./,?";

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

// The letters that are spelled out with two: the umlauts and ß, by their
// byte in code page 437 and their code point (as a UTF-8 text holds them).
struct SpelledOut {
  uint8_t byte;
  char32_t letter;
  uint8_t first, second;
};
inline constexpr SpelledOut SPELLED_OUT[7] = {
    {0x8E, U'\u00C4', 'a', 'e'}, {0x84, U'\u00E4', 'a', 'e'}, {0x99, U'\u00D6', 'o', 'e'},
    {0x94, U'\u00F6', 'o', 'e'}, {0x9A, U'\u00DC', 'u', 'e'}, {0x81, U'\u00FC', 'u', 'e'},
    {0xE1, U'\u00DF', 's', 's'},
};

// Signs kept as they are, and the two that are replaced.
inline constexpr char KEPT_SIGNS[] = "=,./?";
struct Replaced {
  uint8_t from, to;
};
inline constexpr Replaced REPLACED[2] = {{';', ','}, {'!', '.'}};

struct RuleTable {
  Rule rule[256];
  constexpr const Rule& operator[](uint8_t b) const { return rule[b]; }
};

consteval RuleTable make_rules() {
  RuleTable t{};  // every byte not named below becomes a blank
  for (int b = 'A'; b <= 'Z'; ++b) t.rule[b] = {KEEP, uint8_t(b + 32), 0};
  for (int b = 'a'; b <= 'z'; ++b) t.rule[b] = {KEEP, uint8_t(b), 0};
  for (int b = '0'; b <= '9'; ++b) t.rule[b] = {KEEP, uint8_t(b), 0};
  for (const char* s = KEPT_SIGNS; *s; ++s) t.rule[uint8_t(*s)] = {KEEP, uint8_t(*s), 0};
  for (const SpelledOut& u : SPELLED_OUT) t.rule[u.byte] = {PAIR, u.first, u.second};
  for (const Replaced& r : REPLACED) t.rule[r.from] = {KEEP, r.to, 0};
  t.rule[uint8_t('-')] = {HYPHEN, 0, 0};
  t.rule[CR] = t.rule[LF] = {LINE_END, 0, 0};
  return t;
}

inline constexpr RuleTable RULES = make_rules();

// Every byte the rules write is one the beacon can key.
consteval bool writes_only_the_alphabet() {
  for (const Rule& r : RULES.rule) {
    if (r.kind != KEEP && r.kind != PAIR) continue;
    if (MORSE_ALPHABET.find(char(r.out1)) == std::string_view::npos) return false;
    if (r.kind == PAIR && MORSE_ALPHABET.find(char(r.out2)) == std::string_view::npos) return false;
  }
  return true;
}
static_assert(writes_only_the_alphabet());

}  // namespace plindo
