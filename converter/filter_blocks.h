// filter_blocks.h - the converter's wide paths, for processors that have
// them (chosen once, at the first use): the filter 64 input bytes at a time
// with AVX2 or AVX-512, beside the 16-byte SSE2 path every x86-64 has, and the
// UTF-8 decoding 32 bytes at a time with AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plindo {

// What the filter carries from byte to byte in its normal mode (no hyphen
// pending, no line end waiting for its look-ahead byte).
struct BlockState {
  uint8_t rem = 0;  // last byte that passed the repeat test
  uint8_t i = 0;    // blank counter
  uint64_t nn = 0;  // repeat count, as a whole number
};

struct BlockResult {
  size_t read = 0;     // input bytes handled
  size_t written = 0;  // output bytes written
};

// Room the wide path needs: input beyond a block (the look-ahead of a line end
// or hyphen at its end, and the byte after that) and output for a block (each byte writes at most two;
// the stores may reach 16 bytes further).
constexpr size_t BLOCK_BYTES = 64;
constexpr size_t BLOCK_IN_NEEDED = BLOCK_BYTES + 3;
constexpr size_t UTF8_BLOCK_IN_NEEDED = BLOCK_BYTES + 4;  // a block may take a 65th byte
constexpr size_t BLOCK_OUT_NEEDED = 2 * BLOCK_BYTES + 16 + 2;

//  run_blocks_avx2 - converts whole blocks from in while at least
//  BLOCK_IN_NEEDED bytes remain and out has BLOCK_OUT_NEEDED bytes of room,
//  exactly as the byte loop would, starting and ending in the normal mode.
//  It stops early before a block in which the blank counter could wrap
//  (above 255 blanks in a row), which the byte loop then takes. Only to be
//  called where avx2_usable() holds.
BlockResult run_blocks_avx2(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, BlockState& st);

//  run_blocks_avx512 - the same with AVX-512, byte for byte; only to be
//  called where avx512_usable() holds.
BlockResult run_blocks_avx512(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, BlockState& st);

//  run_utf8_blocks_avx2 - the same over UTF-8 text, decoded on the way as
//  Cp437FromUtf8 decodes it: whole blocks while at least UTF8_BLOCK_IN_NEEDED
//  bytes remain, as long as they hold only ASCII and the umlauts and ß (lead
//  byte C3), the characters of German text; a block that ends in a lead byte
//  takes its continuation byte along. It stops before any other block, and
//  where run_blocks_avx2 would. in must start at a character; cp437 is the
//  decoding's table (cp437_table() of decode.h); multibyte is set when a two-byte
//  character was taken.
BlockResult run_utf8_blocks_avx2(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len,
                                 BlockState& st, const uint8_t* cp437, bool& multibyte);

//  run_utf8_blocks_avx512 - the same with AVX-512, byte for byte; only to be
//  called where avx512_usable() holds.
BlockResult run_utf8_blocks_avx512(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len,
                                   BlockState& st, const uint8_t* cp437, bool& multibyte);

//  decode_utf8_avx2 - UTF-8 into code page 437, 32 bytes at a time while
//  at least 33 remain (the byte after them is looked at), as long as they hold only ASCII and whole two-byte
//  characters (lead byte C2-DF and one continuation byte): those become
//  cp437[code point] (a table of at least 0x800 entries). It stops before the
//  first 32 bytes that hold anything else, or end in a lead byte. out must
//  have room for as many bytes as are read, and 16 more. multibyte is set when
//  a two-byte character was decoded.
BlockResult decode_utf8_avx2(const uint8_t* in, size_t in_len, uint8_t* out, const uint8_t* cp437,
                             bool& multibyte);

// The paths the converter can take; all give the same bytes. BASE is the
// 16-byte SSE2 path of the filter (the byte loop alone where there is no
// SSE2) and no wide decoding; AVX2 adds the 64-byte blocks and the 32-byte
// decoding; AVX512 takes the blocks in one vector each, beside the AVX2
// decoding.
enum class FastPath { BASE, AVX2, AVX512 };

// Kernels - the wide kernels of one path; null where the path has none.
struct Kernels {
  FastPath path;
  BlockResult (*blocks)(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, BlockState& st);
  BlockResult (*utf8_blocks)(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len, BlockState& st,
                             const uint8_t* cp437, bool& multibyte);
  BlockResult (*decode)(const uint8_t* in, size_t in_len, uint8_t* out, const uint8_t* cp437,
                        bool& multibyte);
};

//  kernels - the widest kernels the processor has, chosen on the first call
const Kernels& kernels();
//  kernels_for - the kernels of one path, for tests and benchmarks that
//  compare them; null where the processor lacks it
const Kernels* kernels_for(FastPath path);

//  avx2_usable - the processor and the system support AVX2 (and POPCNT,
//  BMI1, BMI2 and LZCNT, which the wide paths are built with)
bool avx2_usable();
//  avx512_usable - as avx2_usable, and AVX-512 F, BW, VBMI and VBMI2 too
bool avx512_usable();

}  // namespace plindo
