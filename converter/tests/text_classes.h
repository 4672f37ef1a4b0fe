// text_classes.h - generated input texts of the kinds a converter meets, for
// the benchmarks and for checking the fast paths against the plain rules:
// German prose, sign-dense text, prose in UTF-8, runs of one byte, random bytes,
// lines of hyphens (rulers under headings, separators).
// The same seed gives the same text on every machine.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "cp437.h"

namespace plindo::testing {

enum class TextClass { PROSE, SIGNS, UTF8, NUL_RUN, BLANK_RUN, LETTER_RUN, RANDOM, DASH_LINES };

struct TextClassName {
  TextClass cls;
  const char* name;
};

constexpr TextClassName TEXT_CLASSES[] = {
    {TextClass::PROSE, "prose"},         {TextClass::SIGNS, "signs"},
    {TextClass::UTF8, "utf8"},           {TextClass::NUL_RUN, "nul-run"},
    {TextClass::BLANK_RUN, "blank-run"}, {TextClass::LETTER_RUN, "letter-run"},
    {TextClass::RANDOM, "random"},       {TextClass::DASH_LINES, "dash-lines"},
};

namespace text_detail {

// German words in code page 437, the most frequent ones and a radio amateur's.
// clang-format off
inline constexpr const char* WORDS[] = {
    "der", "die", "und", "in", "den", "von", "zu", "das", "mit", "sich", "des", "auf", "f\x81r", "ist",
    "im", "dem", "nicht", "ein", "Die", "eine", "als", "auch", "es", "an", "werden", "aus", "er", "hat",
    "da\xE1", "sie", "nach", "wird", "bei", "einer", "Der", "um", "am", "sind", "noch", "wie", "einem",
    "\x81" "ber", "einen", "Das", "so", "zum", "war", "haben", "nur", "oder", "aber", "vor", "zur", "bis",
    "mehr", "durch", "man", "sein", "wurde", "k\x94nnen", "dann", "unter", "gegen", "schon", "wenn",
    "m\x81ssen", "w\x84hrend", "Stra\xE1" "e", "gr\x94\xE1" "er", "Gr\x81\xE1" "e", "sp\x84ter",
    "h\x94ren", "Funkamateur", "Morsezeichen", "Antenne", "Frequenz", "Empf\x84nger", "Sender", "Bake",
    "Rufzeichen", "Leistung", "Ger\x84t", "Kurzwelle", "Verst\x84rker", "Schaltung", "Widerstand",
    "Kondensator", "Bandbreite", "73", "55", "QRP", "CQ", "DL", "\x8E" "nderung", "\x99" "l", "\x9A" "bung"};
// clang-format on

// Mostly a space between words, as in prose; now and then a sign.
inline constexpr const char* GAPS[] = {" ",  " ",  " ",  " ",  " ",   " ",  " ",  " ",  " ",   " ",   " ",
                                       " ",  " ",  " ",  " ",  " ",   " ",  " ",  " ",  " ",   ", ",  ", ",
                                       ". ", "; ", "! ", "? ", " - ", ": ", " (", ") ", " \"", "\" ", "  "};

// Short words and signs packed tight: what a table, a list or a shouted
// message looks like.
inline constexpr const char* SHORT[] = {"a",
                                        "ab",
                                        "Ob",
                                        "zu",
                                        "\x84",
                                        "\x94h",
                                        "\x81",
                                        "\xE1",
                                        "Ja",
                                        "NEIN",
                                        "x",
                                        "3",
                                        "42",
                                        "ok",
                                        "\x8E"
                                        "h",
                                        "so",
                                        "CQ"};
inline constexpr const char* SIGN_GAPS[] = {" ",  "!!!!", "! ", "(", ")",  "[", "]",   "{",  "}", "\"",
                                            "-",  " - ",  "--", ";", ": ", ",", "...", "??", "*", "/",
                                            "  ", "<",    ">",  "'", "#",  "+", "=",   "&"};

inline std::string prose(size_t size, std::mt19937& rng) {
  std::string s;
  auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
  while (s.size() < size) {
    std::string line;
    while (line.size() < 70) {
      std::string w = pick(WORDS);
      uint32_t r = rng() % 100;
      if (r < 5)
        w = std::to_string(rng() % 100000 + 1);
      else if (r < 8)
        w.append("-").append(pick(WORDS));
      else if (r < 10)
        for (char& ch : w) ch = (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
      else if (r < 11)
        w += std::string(3, w.back());
      line += w;
      line += pick(GAPS);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (rng() % 20 == 0) line += "-";
    s += line + "\r\n";
  }
  s.resize(size);
  return s;
}

inline std::string signs(size_t size, std::mt19937& rng) {
  std::string s;
  auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
  while (s.size() < size) {
    std::string line;
    size_t len = 10 + rng() % 30;
    while (line.size() < len) {
      line += pick(SHORT);
      line += pick(SIGN_GAPS);
    }
    if (rng() % 3 == 0) line += "-";  // a word broken at the line end
    s += line + (rng() % 8 ? "\r\n" : "\n");
  }
  s.resize(size);
  return s;
}

// Lines made of a run of hyphens, of 1 to 79, before the line end: a text
// without a letter, whose every hyphen looks ahead at the next byte.
inline std::string dash_lines(size_t size, std::mt19937& rng) {
  std::string s;
  while (s.size() < size) {
    s.append(rng() % 79 + 1, '-');
    s += rng() % 8 ? "\r\n" : "\n";
  }
  s.resize(size);
  return s;
}

inline std::string to_utf8(std::string_view cp437) {
  std::string s;
  s.reserve(cp437.size() + cp437.size() / 8);
  for (char ch : cp437) {
    if (uint8_t(ch) < 0x80)
      s += ch;
    else
      platform::append_utf8(s, platform::cp437_to_unicode(uint8_t(ch)));
  }
  return s;
}

}  // namespace text_detail

//  make_text - size bytes of the given class (a UTF-8 text is cut at a
//  character's end, so it may be a few bytes shorter)
inline std::string make_text(TextClass cls, size_t size, uint32_t seed = 73) {
  std::mt19937 rng(seed);
  switch (cls) {
    case TextClass::PROSE:
      return text_detail::prose(size, rng);
    case TextClass::SIGNS:
      return text_detail::signs(size, rng);
    case TextClass::UTF8: {
      std::string s = text_detail::to_utf8(text_detail::prose(size, rng));
      s.resize(size);
      while (!s.empty() && (uint8_t(s.back()) & 0xC0) == 0x80) s.pop_back();
      if (!s.empty() && uint8_t(s.back()) >= 0xC0) s.pop_back();
      return s;
    }
    case TextClass::NUL_RUN:
      return std::string(size, '\0');
    case TextClass::BLANK_RUN:
      return std::string(size, ' ');
    case TextClass::LETTER_RUN:
      return std::string(size, 'e');
    case TextClass::DASH_LINES:
      return text_detail::dash_lines(size, rng);
    case TextClass::RANDOM: {
      std::mt19937_64 r64(seed);
      std::string s(size, '\0');
      for (size_t k = 0; k < size; k += 8) {
        uint64_t v = r64();
        for (size_t j = 0; j < 8 && k + j < size; ++j) s[k + j] = char(v >> (8 * j));
      }
      return s;
    }
  }
  return {};
}

}  // namespace plindo::testing
