// filter_bench.cpp - the conversion in memory, without the files: how fast the
// filter and the UTF-8 decoding are on a German text (MB/s of input).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "decode.h"
#include "filter.h"

namespace {

// Prose-like German text in code page 437: words, some with umlauts, mostly
// single spaces, now and then a sign, CR LF line ends.
std::string german_text(size_t size) {
  static const char* const WORDS[] = {
      "der", "die", "das", "und", "ist", "nicht", "mit", "f\x81r", "auf", "dem", "\x81" "ber",
      "Gr\x81\xE1" "e", "K\x94ln", "Stra\xE1" "e", "Funkamateur", "Morsezeichen", "Antenne",
      "Frequenz", "Empf\x84nger", "Sender", "Bake", "Rufzeichen", "Leistung", "Ger\x84t",
      "Kurzwelle", "Verst\x84rker", "Schaltung", "Widerstand", "73", "QRP", "CQ", "DL"};
  static const char* const GAPS[] = {" ", " ", " ", " ", " ", " ", " ", " ", ", ", ". ", "; ",
                                     "! ", " (", ") ", " \"", "\" ", " - ", "  "};
  std::mt19937 rng(73);
  std::string s;
  size_t col = 0;
  while (s.size() < size) {
    std::string w = WORDS[rng() % std::size(WORDS)];
    s += w;
    col += w.size();
    if (col > 65) {
      s += "\r\n";
      col = 0;
    } else {
      s += GAPS[rng() % std::size(GAPS)];
      ++col;
    }
  }
  s.resize(size);
  return s;
}

void BM_Filter(benchmark::State& state) {
  const std::string text = german_text(8 << 20);
  for (auto _ : state) {
    plindo::MemorySource in(text);
    plindo::StringSink out;
    plindo::Filter f;
    f.run(in, out);
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);

void BM_Utf8Decode(benchmark::State& state) {
  std::string text;
  for (char c : german_text(8 << 20)) {
    if (uint8_t(c) < 0x80) text += c;
    else platform::append_utf8(text, platform::cp437_to_unicode(uint8_t(c)));
  }
  for (auto _ : state) {
    plindo::MemorySource src(text);
    plindo::Cp437FromUtf8 dec(src, plindo::Cp437FromUtf8::STRICT);
    size_t k = 0;
    for (auto s = dec.fetch(); !s.empty(); s = dec.fetch()) k += s.size();
    benchmark::DoNotOptimize(k);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8Decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
