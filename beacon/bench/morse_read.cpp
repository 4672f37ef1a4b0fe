// morse_read.cpp - what a recording of the beacon says: its Morse decoded,
// its pitch and the median lengths of its tones and silences.
//
//   morse_read [--tones] FILE.wav|FILE.flac    (--tones: each tone's times as well)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "morse_audio.h"

namespace {
// Takes its own copy, so sorting leaves the caller's order alone. With an even count it returns
// the upper of the two middle values, and an empty list gives 0, so a recording without dashes
// prints 0.0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  bool list = argc == 3 && std::string(argv[1]) == "--tones";
  if (argc != 2 && !list) {
    std::fprintf(stderr, "usage: morse_read [--tones] FILE.wav|FILE.flac\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  std::vector<float> x;
  int rate = 0;
  std::string err;
  if (!beacon::audio::read_mono(path, &x, &rate, &err)) {
    std::fprintf(stderr, "morse_read: %s\n", err.c_str());
    return 1;
  }
  beacon::audio::Analysis a = beacon::audio::analyse(x, rate);
  std::vector<double> dots, dashes, gaps, kdots, kdashes, kgaps;
  for (size_t n = 0; n < a.tones.size(); ++n) {
    const auto& t = a.tones[n];
    // The half-amplitude length sorts the tone, halfway between a 118 ms dot and a 350 ms dash:
    // (118 + 350) / 2 = 234. The key-on to key-off length follows the same choice, so both pairs
    // of lists hold the same tones.
    double len = t.off_half_ms - t.on_half_ms;
    (len < 234 ? dots : dashes).push_back(len);
    (len < 234 ? kdots : kdashes).push_back(t.key_off_ms - t.key_on_ms);
    if (n > 0) {
      double gap = t.on_half_ms - a.tones[n - 1].off_half_ms;
      // 205 is midway between the 118 ms silence within a character and the 292 ms one between
      // characters; longer silences are left out.
      if (gap < 205) {
        gaps.push_back(gap);
        kgaps.push_back(t.key_on_ms - a.tones[n - 1].key_off_ms);
      }
    }
  }
  std::printf("%s: %.1f s at %d Hz, %zu tones, %.2f Hz\n", path, a.duration_ms / 1000, rate, a.tones.size(),
              a.freq_hz);
  std::printf("at half amplitude: dot %.1f ms, dash %.1f ms, element gap %.1f ms (medians)\n", median(dots),
              median(dashes), median(gaps));
  std::printf("key-on to key-off: dot %.2f ms, dash %.2f ms, element gap %.2f ms (medians)\n", median(kdots),
              median(kdashes), median(kgaps));
  if (list)
    for (const auto& t : a.tones)
      std::printf("tone: key-on %.3f  1/2 up %.3f  1/2 down %.3f  key-off %.3f ms\n", t.key_on_ms,
                  t.on_half_ms, t.off_half_ms, t.key_off_ms);
  // With a 118 ms dot, decode's limits are 236 and 590 ms, so silences of 118, 292 and 1278 ms
  // read as element, character and word gaps.
  std::printf("text: \"%s\"\n", beacon::audio::decode(a.tones, 118).c_str());
  return 0;
}
