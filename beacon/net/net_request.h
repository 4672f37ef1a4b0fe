// net_request.h - one datagram of the loggers' keying protocol (as cwdaemon
// speaks it on UDP), read into a command or a text to key. Pure: bytes in,
// a Request out; nothing here touches a socket or the clock.
//
//   ESC <code> [blanks] <value>     a command; the value is decimal text
//   anything else                   text to key, queued in order
//
// Trailing CR and LF are stripped from every request first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace beacon::net {

constexpr size_t MAX_REQUEST = 256;  // bytes in one request; a longer datagram is refused whole
constexpr char ESC = 27;

// What a request asks for. Codes are the protocol's own bytes.
enum class Code : char {
  reset = '0',      // start-up settings back, queue cleared
  speed = '2',      // WpM, 4..60
  tone = '3',       // Hz, 0..4000; 0 = silent
  abort = '4',      // queue cleared, key and PTT off; a pending reply becomes "break"
  exit = '5',       // end the program (a control code)
  word_mode = '6',  // texts are no longer interrupted; only a reset leaves it
  weight = '7',     // -50..50
  device = '8',     // another keying device (a control code)
  port = '9',       // parallel-port and sound-system codes (control codes)
  ptt = 'a',        // manual PTT, 0 or 1
  band = 'b',       //
  tune = 'c',       // a steady carrier, 0..10 s
  ptt_delay = 'd',  // PTT lead in ms, 0..50 (larger values are taken as 50)
  switch_ = 'e',    //
  sound = 'f',      //
  volume = 'g',     // %, 0..100
  reply = 'h',      // arm a one-shot reply after the next text
};

struct Request {
  enum class Kind {
    text,     // text holds the bytes to key (may be empty)
    command,  // code and value (or text, for h and the control codes)
    invalid,  // why says what was wrong; nothing is done
  };
  Kind kind = Kind::invalid;
  Code code = Code::reset;
  long value = 0;        // the decimal value of a command that takes one, in range
  std::string text;      // text to key; h's reply text; a control code's raw argument
  const char* why = "";  // for invalid: a short reason, for the counters and the log
};

//  takes_value - the code's value is a number (and an invalid one is ignored)
bool takes_value(Code code);
//  is_control - codes that reach beyond keying (ending the program, devices):
//  refused unless the operator allows them
bool is_control(Code code);

//  parse_request - one datagram as received (at most MAX_REQUEST bytes
//  count; a longer one is invalid)
Request parse_request(std::string_view datagram);

//  parse_value - decimal digits after optional blanks (and one sign); false on
//  nothing, junk after the digits, or a value beyond lo..hi
bool parse_value(std::string_view s, long lo, long hi, long* out);

}  // namespace beacon::net
