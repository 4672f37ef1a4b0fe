// net_text.cpp - the network keyer's Morse table and a text's symbols.
#include "net_text.h"

#include <algorithm>
#include <cctype>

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

std::string_view morse_pattern(char c) {
  switch (std::tolower(static_cast<unsigned char>(c))) {
    // clang-format off
    case 'a': return ".-";    case 'b': return "-...";  case 'c': return "-.-.";  case 'd': return "-..";
    case 'e': return ".";     case 'f': return "..-.";  case 'g': return "--.";   case 'h': return "....";
    case 'i': return "..";    case 'j': return ".---";  case 'k': return "-.-";   case 'l': return ".-..";
    case 'm': return "--";    case 'n': return "-.";    case 'o': return "---";   case 'p': return ".--.";
    case 'q': return "--.-";  case 'r': return ".-.";   case 's': return "...";   case 't': return "-";
    case 'u': return "..-";   case 'v': return "...-";  case 'w': return ".--";   case 'x': return "-..-";
    case 'y': return "-.--";  case 'z': return "--..";
    case '0': return "-----"; case '1': return ".----"; case '2': return "..---"; case '3': return "...--";
    case '4': return "....-"; case '5': return "....."; case '6': return "-...."; case '7': return "--...";
    case '8': return "---.."; case '9': return "----.";
    case '.': return ".-.-.-";  case ',': return "--..--";  case '?': return "..--..";  case '/': return "-..-.";
    case ':': return "---...";  case ';': return "-.-.-.";  case '\'': return ".----."; case '"': return ".-..-.";
    case '@': return ".--.-.";  case ')': return "-.--.-";  case '_': return "..--.-";  case '$': return "...-..-";
    // Prosigns, as the loggers' keyers have them.
    case '*': return ".-.-.";    // AR
    case '=': return "-...-";    // BT
    case '<': return "...-.-";   // SK
    case '(': return "-.--.";    // KN
    case '!': return "...-.";    // SN
    case '&': return ".-...";    // AS
    case '>': return "-...-.-";  // BK
    // clang-format on
    default:
      return "";
  }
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
