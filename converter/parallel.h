// parallel.h - the filter on several threads, for large inputs. The input is
// cut into pieces at places where the filter's state follows from the bytes
// there alone; each piece is converted by a filter of its own, started in that
// state, on a pool of threads, and the outputs are joined in order. Where no
// such place comes for a while (a long run of one byte, say), the filter goes
// on on the calling thread until one comes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter.h"
#include "stream.h"

namespace plindo {

//  cut_after - the filter's state after p[k] (k >= 2) follows from the bytes
//  up to it alone, in one of two ways:
//  - p[k] is a kept byte other than p[k-1], and p[k-1] no line end behind a
//    hyphen. p[k] is then not copied as the byte after a broken word's line
//    end; whether it decides a hyphen, is a line end's look-ahead or comes
//    after a byte that was copied or dropped, it takes its repeat test as a
//    new byte (rem is p[k-1], a hyphen or a line end, none of them p[k]), and
//    the state after it is the starting state but for rem = p[k];
//  - p[k-6..k] are five hyphens and two line-end bytes, the end of a ruler
//    line (a text of them has no kept byte): the state is the starting state
//    but for rem = p[k-1].
bool cut_after(const uint8_t* p, size_t k);
//  rem_after_cut - the filter's rem after a cut after p[k]; its other
//  variables are as at the start
uint8_t rem_after_cut(const uint8_t* p, size_t k);

// How the input is cut (tests take small pieces to put cuts everywhere).
struct Pieces {
  size_t size = 128 * 1024;  // input bytes gathered before a piece is cut
  size_t search = 4096;      // its last bytes searched for a place to cut
  unsigned threads = 3;      // converting threads
};

// What the input holds: bytes to convert as they are, or a UTF-8 text.
enum class Text { BYTES, UTF8 };

//  filter_on_threads - what f.run(in, out) does, with the conversion on a pool
//  of threads (in and out are used on the calling thread only): the same
//  output, and f as after the input. What in throws comes out here. A UTF-8
//  text is decoded on the pool too, as f.run(Cp437FromUtf8(in, STRICT), out)
//  would: false when it proves to be none, the output then incomplete (to be
//  made anew); cuts are made between ASCII bytes there.
bool filter_on_threads(Filter& f, ByteSource& in, ByteSink& out, const Pieces& pieces = {},
                       Text text = Text::BYTES);

}  // namespace plindo
