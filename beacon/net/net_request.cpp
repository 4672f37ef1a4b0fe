// net_request.cpp - reading one request of the keying protocol.
#include "net_request.h"

#include <climits>

namespace beacon::net {

namespace {

// Turns one datagram into a Request without keeping state between calls. parse_request checks the
// size, trims line ends and splits text from commands; a command's code then decides whether its
// argument goes through parse_value within range_of's limits or is kept as raw text. Failures come
// back as a Request of kind invalid with a reason.
struct Range {
  long lo, hi;
};

//  range_of - the values a numeric code takes; the PTT delay takes any
//  non-negative value and is clipped to 50 ms afterwards, as loggers expect
Range range_of(Code code) {
  switch (code) {
    case Code::speed:
      return {4, 60};
    case Code::tone:
      return {0, 4000};
    case Code::weight:
      return {-50, 50};
    case Code::ptt:
      return {0, 1};
    case Code::tune:
      return {0, 10};
    case Code::ptt_delay:
      return {0, 1'000'000};
    case Code::volume:
      return {0, 100};
    default:
      return {0, 0};
  }
}

constexpr long MAX_PTT_DELAY_MS = 50;

// Must list each enumerator of Code, since parse_request casts the byte to Code straight after
// this check. '1' and capitals such as 'A' are turned away.
bool known_code(char c) {
  switch (c) {
    case '0':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'h':
      return true;
    default:
      return false;
  }
}

Request invalid(const char* why) {
  Request r;
  r.kind = Request::Kind::invalid;
  r.why = why;
  return r;
}

}  // namespace

// A code listed here needs its own case in range_of too; the default there would accept only 0.
bool takes_value(Code code) {
  switch (code) {
    case Code::speed:
    case Code::tone:
    case Code::weight:
    case Code::ptt:
    case Code::tune:
    case Code::ptt_delay:
    case Code::volume:
      return true;
    default:
      return false;
  }
}

bool is_control(Code code) {
  switch (code) {
    case Code::exit:
    case Code::device:
    case Code::port:
    case Code::band:
    case Code::switch_:
    case Code::sound:
      return true;
    default:
      return false;
  }
}

// On failure *out is left untouched. Blanks may come before the sign but not after it, so " -5"
// reads as -5 and "- 5" fails.
bool parse_value(std::string_view s, long lo, long hi, long* out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;  // junk after the digits
    // Checked before multiplying, so v * 10 + 9 still fits in a long.
    if (v > (LONG_MAX - 9) / 10) return false;   // far beyond any range
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

Request parse_request(std::string_view d) {
  if (d.size() > MAX_REQUEST) return invalid("longer than 256 bytes");
  while (!d.empty() && (d.back() == '\r' || d.back() == '\n')) d.remove_suffix(1);
  // An empty datagram, or one of line ends only, becomes an empty text, not an error.
  if (d.empty() || d[0] != ESC) {
    Request r;
    r.kind = Request::Kind::text;
    r.text.reserve(d.size());
    for (char c : d)
      if (c != '\0') r.text += c;  // a NUL keys nothing and ends nothing
    while (!r.text.empty() && (r.text.back() == '\r' || r.text.back() == '\n')) r.text.pop_back();
    return r;
  }
  if (d.size() < 2) return invalid("ESC without a code");
  if (!known_code(d[1])) return invalid("unknown code");
  Request r;
  r.kind = Request::Kind::command;
  r.code = Code(d[1]);
  std::string_view arg = d.substr(2);
  if (takes_value(r.code)) {
    const Range range = range_of(r.code);
    if (!parse_value(arg, range.lo, range.hi, &r.value)) return invalid("bad value");
    // A delay of 70 becomes 50, while 1000001 has already failed the range check.
    if (r.code == Code::ptt_delay && r.value > MAX_PTT_DELAY_MS) r.value = MAX_PTT_DELAY_MS;
    return r;
  }
  for (char c : arg)
    if (c != '\0') r.text += c;
  return r;
}

}  // namespace beacon::net
