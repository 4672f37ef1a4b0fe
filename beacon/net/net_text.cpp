// net_text.cpp - the network keyer's Morse table and a text's symbols.
#include "net_text.h"

#include <algorithm>
#include <cctype>

#include "keyer.h"

namespace beacon::net {

Lengths lengths(const Timing& t) {
  const int wpm = std::clamp(t.wpm, MIN_WPM, MAX_WPM);
  const int weight = std::clamp(t.weight, -50, 50);
  // cwdaemon's weighting as libcw keys it: wl = 0.012 weight u on each
  // element, 28/22 of that off the gap inside a character.
  const int64_t unit = 1'200'000 / wpm;
  const int64_t wl = unit * 12 * weight / 1000;
  Lengths l;
  l.dot_us = uint64_t(unit + wl);
  l.dash_us = uint64_t(3 * (unit + wl));
  l.element_gap_us = uint64_t(unit - wl * 28 / 22);
  l.char_gap_us = uint64_t(3 * unit);  // the whole silence between two characters
  l.word_gap_us = uint64_t(7 * unit);  // and between two words
  return l;
}

std::string morse_pattern(char c) {
  const uint8_t lower = uint8_t(std::tolower(static_cast<unsigned char>(c)));
  // The beacon's own table first, so that a character is keyed alike by
  // both; then the signs loggers send beyond it.
  // (Read here from the table itself: the protocol's library is built
  // without the keyer's code, for the fuzz targets.)
  if (const int su = morse_index(lower); su >= 0) {
    const MorseSign& m = MORSE_TABLE[size_t(su)];
    std::string p;
    for (int n = 0; n < m.anz; ++n) p += (m.cod & (0x80 >> n)) ? '.' : '-';
    return p;
  }
  return std::string(extra_pattern(lower));
}

TextPlan plan_text(std::string_view text, int wpm) {
  TextPlan plan;
  if (!text.empty() && text.back() == '^') {
    text.remove_suffix(1);
    plan.echo = true;
    plan.echo_text = std::string(text);
  }
  wpm = std::clamp(wpm, MIN_WPM, MAX_WPM);
  int pending_tilde = 0;
  for (char c : text) {
    switch (c) {
      case '+':
        wpm = std::min(wpm + SPEED_STEP_WPM, MAX_WPM);
        continue;
      case '-':
        wpm = std::max(wpm - SPEED_STEP_WPM, MIN_WPM);
        continue;
      case '~':
        pending_tilde += TILDE_DOTS;
        continue;
      case '^':
        continue;  // only a closing ^ means something
      default:
        break;
    }
    Symbol s;
    s.ch = c;
    s.pattern = morse_pattern(c);
    s.wpm = wpm;
    s.extra_dots = pending_tilde;
    pending_tilde = 0;
    plan.symbols.push_back(s);
  }
  return plan;
}

}  // namespace beacon::net
