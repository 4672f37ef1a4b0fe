// filter.h - the conversion filter: code page 437 text in, Morse-ready text out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "stream.h"

namespace plindo {

// What the filter writes, apart from the byte copied after a hyphen's line end:
// the characters the beacon's Morse table can key, the space, CR and LF.
constexpr std::string_view MORSE_ALPHABET = "abcdefghijklmnopqrstuvwxyz1234567890=./,?";

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

// Filter - one pass over the input, byte by byte: lower case only, umlauts and
// ß spelled out, ";" and "!" made "," and ".", a hyphen made "=" or dropped
// before a line end, every other byte a blank, runs of blanks cut to one space,
// the fourth and later bytes of a run of equal bytes dropped, and a space put in
// front of each line end that no blank precedes.
//
//   normal --"-"--> hyphen pending --CR/LF--> copy that byte and the next one --> normal
//                        |  \--other byte--> write "=", handle the byte ------> normal
//                        \--end of input--> write "="
//
// One Filter converts one input; its variables are never reset in between.
struct Filter {
  uint8_t c = 0;     // byte just read; also the transfer byte every write goes through
  uint8_t rem = 0;   // last input byte that passed the repeat test, as read
  float n = 0.0f;    // how many times in a row the byte read has equalled rem
  uint8_t i = 0;     // blanks met since the last letter, digit or sign; wraps at 256
  uint8_t g = 0;     // 1 while a "-" waits for the next byte to decide its fate
  uint8_t merk = 0;  // byte held back while another is written ahead of it

  //  run - converts the whole of in into out (flushed at the end). Read and
  //  write failures are not looked at here: in.error() and out.error() tell.
  void run(ByteSource& in, ByteSink& out);
};

// The fast paths the filter can take; all give the same bytes. BASE is the
// 16-byte SSE2 path (the byte loop alone where there is no SSE2), AVX2 adds
// 64-byte blocks and is taken where the processor has it.
enum class FastPath { BASE, AVX2 };

//  fast_path - the one in use
FastPath fast_path();
//  set_fast_path - takes this one from now on (for tests and benchmarks that
//  compare them); false, and nothing changed, where the processor lacks it
bool set_fast_path(FastPath path);

//  kept_byte - b is a letter, digit, sign or umlaut: a byte the filter writes
//  (as itself, in lower case, or spelled out) and after which the blank counter is 0
bool kept_byte(uint8_t b);

//  convert - the filter over a string, for tests and tools
std::string convert(std::string_view input);

}  // namespace plindo
