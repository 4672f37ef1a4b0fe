// request_fuzz.cpp - a libFuzzer target for the request parser and a text's
// plan: no crash, and what comes out keeps the protocol's rules: a text
// holds no NUL and no trailing CR or LF, a value is within its code's range,
// a datagram over 256 bytes is refused, every symbol is keyed at 4..60 WpM.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net_request.h"
#include "net_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool value_in_range(const beacon::net::Request& r) {
  using beacon::net::Code;
  switch (r.code) {
    case Code::speed:
      return r.value >= 4 && r.value <= 60;
    case Code::tone:
      return r.value >= 0 && r.value <= 4000;
    case Code::weight:
      return r.value >= -50 && r.value <= 50;
    case Code::ptt:
      return r.value == 0 || r.value == 1;
    case Code::tune:
      return r.value >= 0 && r.value <= 10;
    case Code::ptt_delay:
      return r.value >= 0 && r.value <= 50;
    case Code::volume:
      return r.value >= 0 && r.value <= 100;
    default:
      return r.value == 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace beacon::net;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const Request r = parse_request(in);
  if (size > MAX_REQUEST) check(r.kind == Request::Kind::invalid);
  switch (r.kind) {
    case Request::Kind::text: {
      check(size == 0 || in[0] != ESC);
      check(r.text.size() <= size && r.text.find('\0') == std::string::npos);
      check(r.text.empty() || (r.text.back() != '\r' && r.text.back() != '\n'));
      for (int wpm : {MIN_WPM, 24, MAX_WPM}) {
        const TextPlan plan = plan_text(r.text, wpm);
        check(plan.symbols.size() <= r.text.size());
        for (const Symbol& s : plan.symbols) {
          check(s.wpm >= MIN_WPM && s.wpm <= MAX_WPM);
          check(s.extra_dots >= 0 && size_t(s.extra_dots) <= 2 * r.text.size());
          for (char e : s.pattern) check(e == '.' || e == '-');
        }
        check(!plan.echo || plan.echo_text.size() + 1 == r.text.size());
      }
      break;
    }
    case Request::Kind::command:
      check(size >= 2 && in[0] == ESC && in[1] == char(r.code));
      check(takes_value(r.code) ? value_in_range(r) : r.value == 0);
      check(r.text.size() + 2 <= size && r.text.find('\0') == std::string::npos);
      break;
    case Request::Kind::invalid:
      check(r.why && *r.why);
      break;
  }
  return 0;
}
