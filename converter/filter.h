// filter.h - the conversion filter: code page 437 text in, Morse-ready text out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filter_blocks.h"
#include "rules.h"
#include "stream.h"

namespace plindo {

class Cp437FromUtf8;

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

  //  run - converts the whole of in into out (flushed at the end), through
  //  the kernels k. Read and write failures are not looked at here:
  //  in.error() and out.error() tell.
  void run(ByteSource& in, ByteSink& out, const Kernels& k = kernels());
  //  run - the same over a UTF-8 text, through the decoder's kernels: where
  //  they are wide the filter decodes the umlauts and ß itself, block by
  //  block, and leaves the rest of the decoding to in
  void run(Cp437FromUtf8& in, ByteSink& out);

 private:
  void convert(ByteSource& in, ByteSink& out, const Kernels& k, Cp437FromUtf8* utf8);
};

//  kept_byte - b is a letter, digit, sign or umlaut: a byte the filter writes
//  (as itself, in lower case, or spelled out) and after which the blank counter is 0
bool kept_byte(uint8_t b);

//  convert - the filter over a string, for tests and tools
std::string convert(std::string_view input);

}  // namespace plindo
