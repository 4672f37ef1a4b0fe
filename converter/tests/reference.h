// reference.h - the conversion rules written out plainly, one byte read and
// one byte written at a time, with no buffer and no fast path: what the
// filter's output is checked against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filter_blocks.h"

namespace plindo::testing {

// Every path of the converter, and its name in test output.
inline constexpr FastPath ALL_PATHS[] = {FastPath::BASE, FastPath::AVX2, FastPath::AVX512};
inline const char* path_name(FastPath p) {
  return p == FastPath::AVX512 ? "AVX512" : p == FastPath::AVX2 ? "AVX2" : "BASE";
}

inline std::string reference_convert(std::string_view input) {
  std::string out;
  size_t pos = 0;
  // rem holds the last byte that went through repeat_test, as read; i counts blanks since the last
  // letter, digit or sign; g is 1 while a hyphen waits for its next byte.
  uint8_t c = 0, rem = 0, i = 0, g = 0, merk = 0;
  float n = 0.0f;
  auto eof = [&] { return pos == input.size(); };
  auto read = [&] {
    if (eof()) return false;
    c = uint8_t(input[pos++]);
    return true;
  };
  auto write = [&] { out += char(c); };
  auto line_end = [](uint8_t b) { return b == 13 || b == 10; };
  for (;;) {
    if (eof()) break;
    if (!read()) break;
    if (g == 1) {
      g = 0;
      if (line_end(c)) {
        write();
        if (eof()) return out;
        // The held hyphen is dropped, and this byte goes out unconverted and uncounted, whatever
        // it is: "x-\nA" gives "x\nA".
        read();
        write();
        continue;
      }
      merk = c;
      c = '=';
      write();
      c = merk;
    }
  repeat_test:
    // Three equal bytes pass and further ones are dropped: "aaaaa" gives "aaa". As rem starts at
    // 0, a leading NUL already counts as a repeat.
    if (c == rem)
      n += 1.0f;
    else
      n = 0.0f;
    if (n >= 3.0f) continue;
    rem = c;
    auto pair = [&](char x, char y) {
      i = 0;
      c = uint8_t(x);
      write();
      c = uint8_t(y);
      write();
    };
    auto blank = [&] {
      i = uint8_t(i + 1);
      // One blank stands for a run, until i wraps to 0 at the 256th blank that gets here.
      if (i < 2) {
        c = ' ';
        write();
      }
    };
    if (c >= 'A' && c <= 'Z') {
      i = 0;
      c = uint8_t(c + 32);
      write();
    } else if (c == 142 || c == 132) {
      pair('a', 'e');
    } else if (c == 153 || c == 148) {
      pair('o', 'e');
    } else if (c == 154 || c == 129) {
      pair('u', 'e');
    } else if (c == 225) {
      pair('s', 's');
    } else if (c == '-') {
      i = 0;
      g = 1;
    } else if (c == ';') {
      i = 0;
      c = ',';
      write();
    } else if (c == '!') {
      i = 0;
      c = '.';
      write();
    } else if (line_end(c)) {
      merk = c;
      // Line ends leave i alone, so blanks on both sides form one run: "a \n b" gives "a \nb",
      // while "ab\n" gives "ab \n".
      if (i == 0) {
        c = ' ';
        write();
      }
      c = merk;
      write();
      if (eof()) return out;
      read();
      if (line_end(c)) {
        write();
        continue;
      }
      // Already read, so it must not be fetched again; g is 0 here.
      goto repeat_test;
    } else if (c == ' ') {
      blank();
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=' || c == ',' || c == '.' ||
               c == '/' || c == '?') {
      i = 0;
      write();
    } else {
      blank();
    }
  }
  // A hyphen ending the input has no next byte to settle it: "a-" gives "a=".
  if (g == 1) out += '=';
  return out;
}

}  // namespace plindo::testing
