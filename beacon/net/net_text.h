// net_text.h - a logger's text as Morse: its characters, prosigns and the
// in-text speed and gap marks, with each element's length. Pure.
//
//   +  -   speed up / down by 2 WpM for the rest of the text (4..60)
//   ~      two dot times of extra gap after the next character
//   ^      at the end: echo the text back once it is keyed (not keyed itself)
//   *      AR;  = BT, < SK, ( KN, ! SN, & AS, > BK
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace beacon::net {

constexpr int MIN_WPM = 4, MAX_WPM = 60;
constexpr int SPEED_STEP_WPM = 2;  // one + or -
constexpr int TILDE_DOTS = 2;      // a ~ adds this many dot times after the next character

// Timing - what shapes the elements: speed and weighting.
struct Timing {
  int wpm = 24;    // PARIS words per minute
  int weight = 0;  // -50..50: longer or shorter elements, the gaps the other way
};

// Element lengths in microseconds for one timing (PARIS: a dot is 1200/wpm
// ms; silences: 1 dot inside a character, 3 between characters, 7 between
// words, each counted from the last key-off). A weight w adds wl = 1.2 w % of
// a dot to a dot (a dash is 3 dots) and takes 28/22 wl off the gap inside a
// character, as cwdaemon's weighting does.
struct Lengths {
  uint64_t dot_us, dash_us, element_gap_us, char_gap_us, word_gap_us;
};
Lengths lengths(const Timing& t);

//  morse_pattern - '.' and '-' for a character the network keyer knows: the
//  beacon's table (letters in either case), more punctuation and the prosign
//  characters; "" for others
std::string morse_pattern(char c);

// One step of a text: a character to key (or a word space), at its speed.
struct Symbol {
  char ch = 0;          // the byte as sent
  std::string pattern;  // its elements; "" = a space or a byte without Morse
  int wpm = 0;          // the speed this symbol is keyed at
  int extra_dots = 0;   // extra gap after it, in dot times (from ~)
};

struct TextPlan {
  std::vector<Symbol> symbols;
  bool echo = false;      // the text ended in ^
  std::string echo_text;  // then: the text before the ^
};

//  plan_text - the text's symbols from its start speed; marks are consumed
TextPlan plan_text(std::string_view text, int wpm);

}  // namespace beacon::net
