// filter_fuzz.cpp - a libFuzzer target for the conversion: no crash, the
// output matches the rules written out plainly whatever the buffer sizes, and
// every byte written is one of the Morse alphabet, the space, CR or LF, but
// for the one byte copied after a hyphen's line end. The UTF-8 path is run on
// the same input: the decoding may not crash and writes at most one byte per
// byte read (one more for a character cut off at the end), and the filter
// reading through it gives what the rules give over the decoded text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode.h"
#include "filter.h"
#include "reference.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool sendable(uint8_t b) {
  return plindo::MORSE_ALPHABET.find(char(b)) != std::string_view::npos || b == ' ' || b == plindo::CR ||
         b == plindo::LF;
}

// Valid UTF-8 with a character of two or more bytes, decided byte by byte.
bool utf8_by_bytes(std::string_view text) {
  platform::Utf8Decoder dec;
  bool multibyte = false;
  for (char ch : text) {
    char32_t cp = dec.feed(uint8_t(ch));
    if (cp == platform::Utf8Decoder::INVALID || cp == platform::Utf8Decoder::CUT) return false;
    if (uint8_t(ch) >= 0x80) multibyte = true;
  }
  return multibyte && !dec.pending();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes choose the chunk size of the input and the size of the
  // output buffer, so that their boundaries fall everywhere.
  size_t chunk = size > 0 ? data[0] % 37 + 1 : 1;
  size_t cap = size > 1 ? data[1] % 23 + 1 : 1;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  plindo::MemorySource src(text, chunk);
  plindo::StringSink out(cap);
  plindo::Filter f;
  f.run(src, out);
  const std::string want = plindo::testing::reference_convert(text);
  check(out.text == want);
  check(plindo::convert(text) == want);
  // The same through every other path the processor has.
  for (plindo::FastPath path : plindo::testing::ALL_PATHS) {
    const plindo::Kernels* k = plindo::kernels_for(path);
    if (!k || k == &plindo::kernels()) continue;
    plindo::MemorySource psrc(text, chunk);
    plindo::StringSink pout(cap);
    plindo::Filter pf;
    pf.run(psrc, pout, *k);
    check(pout.text == want);
  }
  // A byte outside the alphabet only right after a line end (the byte a
  // hyphen's line end copies).
  for (size_t k = 0; k < out.text.size(); ++k) {
    uint8_t b = uint8_t(out.text[k]);
    check(sendable(b) || (k > 0 && (out.text[k - 1] == '\r' || out.text[k - 1] == '\n')));
  }

  plindo::MemorySource usrc(text, chunk);
  plindo::Cp437FromUtf8 dec(usrc);
  size_t decoded = 0;
  for (auto s = dec.fetch(); !s.empty(); s = dec.fetch()) decoded += s.size();
  check(decoded <= size + 1);
  check(decoded == plindo::decode_utf8(text).size());
  check(plindo::looks_utf8(text) == utf8_by_bytes(text));
  plindo::MemorySource ssrc(text, chunk);  // the strict decoding in pieces of the chunk size
  plindo::Cp437FromUtf8 strict(ssrc, plindo::Cp437FromUtf8::STRICT);
  std::string strict_out;
  for (auto s = strict.fetch(); !s.empty(); s = strict.fetch()) strict_out.append(s.begin(), s.end());
  check((!strict.invalid() && strict.multibyte()) == utf8_by_bytes(text));
  if (!strict.invalid()) check(strict_out == plindo::decode_utf8(text));
  // The filter reading through the decoder, which on the wide path leaves
  // umlauts to the filter's blocks (in chunks long enough for them): the
  // rules over the decoded text, through each path the processor has.
  const std::string decoded_want = plindo::testing::reference_convert(plindo::decode_utf8(text));
  for (plindo::FastPath path : plindo::testing::ALL_PATHS) {
    const plindo::Kernels* k = plindo::kernels_for(path);
    if (!k) continue;
    plindo::MemorySource fsrc(text, 64 + 7 * chunk);
    plindo::Cp437FromUtf8 fdec(fsrc, plindo::Cp437FromUtf8::LENIENT, plindo::Cp437FromUtf8::TEXT_START, *k);
    plindo::StringSink fout(64 + 13 * cap);
    plindo::Filter ff;
    ff.run(fdec, fout);
    check(fout.text == decoded_want);
  }
  return 0;
}
