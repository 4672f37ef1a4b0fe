// timing_bench.cpp - the beacon's timing as heard: renders a text with
// `trabinex --render`, finds the tones in the recording and prints the
// measured element, gap and word times and the pitch next to their nominal
// values; then renders a long text and reports how much faster than real
// time the render runs.
//
//   beacon_timing_bench [--hours H]    (H hours of beacon for the speed run, default 1)
//
// Other arguments (those bench/run.sh hands every benchmark) are ignored.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "morse_audio.h"

namespace {

using beacon::audio::Analysis;
using beacon::audio::Tone;

// The status stays -1 until the child has been waited for, so a program that could not be started
// counts as failed, as a non-zero exit does.
struct Cpu {
  int status = -1;
  double cpu_s = 0;
};

// Runs the program with its arguments and waits; its CPU time is user + system.
Cpu run(const std::vector<std::string>& args) {
  platform::testing::ChildSpec spec;
  spec.args = args;
  spec.inherit_env = true;
  spec.in = spec.out = spec.err = platform::testing::Stream::inherit();
  Cpu out;
  try {
    platform::testing::ChildProcess child(spec);
    out.status = child.wait(std::chrono::hours(24));
    out.cpu_s = child.cpu_seconds();
  } catch (const std::exception&) {
  }
  return out;
}

// Collects one kind of measurement. Values that are not finite are dropped on entry, because a NaN
// would break the ordering std::sort relies on; the count that row prints is therefore of usable
// values.
struct Stats {
  std::vector<double> v;
  void add(double x) {
    if (std::isfinite(x)) v.push_back(x);
  }
  double median() const {
    // No values give NAN instead of 0, so an empty row can't pass for a measurement; min and max
    // do likewise, as there is no element to dereference.
    if (v.empty()) return NAN;
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    // An even count averages the two middle values: 117, 118, 119 and 121 give 118.5.
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
  double min() const { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }
  double max() const { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }
};

// Median, range and count come from the key-on to key-off times; the half-amplitude times add just
// their median for comparison.
void row(const char* what, double nominal, const Stats& keyed, const Stats& half) {
  std::printf("  %-34s %8.1f   %8.2f  %8.2f..%-8.2f %8.2f  %4zu\n", what, nominal, keyed.median(),
              keyed.min(), keyed.max(), half.median(), keyed.v.size());
}

bool render(const std::string& trabinex, const std::string& dir, const std::string& text, long repeat,
            const std::string& wav, Cpu* cpu) {
  std::string cfg = dir + "/bench.cfg";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before trabinex reads it. Every call overwrites the same bench.cfg.
  std::ofstream(cfg, std::ios::binary) << "TX=" << text << "*\r\n";
  *cpu = run(
      {trabinex, "--config", cfg, "--render", wav, "--address", "388", "--repeat", std::to_string(repeat)});
  if (cpu->status != 0)
    std::fprintf(stderr, "timing_bench: trabinex --render failed (status %d)\n", cpu->status);
  return cpu->status == 0;
}

// Leaves *a untouched when the recording can't be read.
bool load(const std::string& wav, Analysis* a) {
  std::vector<float> x;
  int rate = 0;
  std::string err;
  if (!beacon::audio::read_mono(wav, &x, &rate, &err)) {
    std::fprintf(stderr, "timing_bench: %s\n", err.c_str());
    return false;
  }
  *a = beacon::audio::analyse(x, rate);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
  double hours = 1.0;
  for (int n = 1; n < argc; ++n)
    if (std::string(argv[n]) == "--hours" && n + 1 < argc) hours = std::atof(argv[++n]);
  // Written as a negation so that NaN falls back to one hour too, along with zero, negative values
  // and text atof can't read.
  if (!(hours > 0)) hours = 1.0;

  // mkdtemp writes the final name into this array, so it has to be writable.
  char tmpl[] = "/tmp/beacon_timing_XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("timing_bench: mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;
  const std::string wav = dir + "/paris.wav";
  const std::string trabinex = TRABINEX_PATH;

  // --- timing: "paris " five times over, on the emulated clock
  Cpu cpu;
  Analysis a;
  const long passes = 5;
  if (!render(trabinex, dir, "paris ", passes, wav, &cpu) || !load(wav, &a)) return 1;
  std::printf("beacon timing: trabinex --render of \"paris \" x %ld, %.1f s at %d Hz, %zu tones\n", passes,
              a.duration_ms / 1000, a.rate, a.tones.size());
  std::printf("  decoded: \"%s\"\n", beacon::audio::decode(a.tones, 118.0).c_str());
  std::printf(
      "  (key-on: the tone leaves silence; key-off: the release, straight in dB, extrapolated to the\n"
      "   steady level; the first tone runs on from the voice set-up and is left out)\n");
  std::printf("  %-34s %8s   %8s  %-18s %8s  %4s\n", "ms", "nominal", "measured", "min..max", "at 1/2 amp",
              "n");

  Stats dot, dash, dot_h, dash_h, gap_e, gap_c, gap_w, gap_eh, gap_ch, gap_wh, word, word_h, attack, release;
  const auto& t = a.tones;
  for (size_t n = 1; n < t.size(); ++n) {
    // Thresholds below apply to the half-amplitude times, for marks and silences alike, and the
    // keyed time goes into the matching group, so both columns of a row describe the same tones.
    double keyed = t[n].key_off_ms - t[n].key_on_ms, half = t[n].off_half_ms - t[n].on_half_ms;
    (half < 234 ? dot : dash).add(keyed);
    (half < 234 ? dot_h : dash_h).add(half);
    // These two delays explain the difference between the columns: a tone's half-amplitude length
    // is its keyed length plus the release delay minus the attack delay.
    attack.add(t[n].on_half_ms - t[n].key_on_ms);
    release.add(t[n].off_half_ms - t[n].key_off_ms);
    // The silence ahead of tone 1 begins at the key-off of tone 0, which is left out.
    if (n < 2) continue;
    double g = t[n].key_on_ms - t[n - 1].key_off_ms, gh = t[n].on_half_ms - t[n - 1].off_half_ms;
    // The limits lie midway between the nominal silences: (118 + 292) / 2 = 205 and (292 + 1278) /
    // 2 = 785.
    if (gh < 205) {
      gap_e.add(g);
      gap_eh.add(gh);
    } else if (gh < 785) {
      gap_c.add(g);
      gap_ch.add(gh);
    } else {
      gap_w.add(g);
      gap_wh.add(gh);
    }
  }
  // PARIS and its space: from the first key-on of one word to the next word's.
  std::vector<size_t> starts;
  // Picks the tones that follow a word gap. Five passes have four such gaps, as the first word has
  // none ahead of it, and so give three start-to-start times.
  for (size_t n = 2; n < t.size(); ++n)
    if (t[n].on_half_ms - t[n - 1].off_half_ms > 785) starts.push_back(n);
  for (size_t k = 1; k < starts.size(); ++k) {
    word.add(t[starts[k]].key_on_ms - t[starts[k - 1]].key_on_ms);
    word_h.add(t[starts[k]].on_half_ms - t[starts[k - 1]].on_half_ms);
  }
  row("dot, key-on to key-off", 118, dot, dot_h);
  row("dash, key-on to key-off", 350, dash, dash_h);
  row("silence within a character", 118, gap_e, gap_eh);
  row("silence between characters", 292, gap_c, gap_ch);
  row("silence across a space", 1278, gap_w, gap_wh);
  // 6088 is the sum of the nominal times in PARIS: 10 dots (1180), 4 dashes (1400), 9 silences
  // within characters (1062), 4 between them (1168) and the space (1278).
  row("PARIS and a space, start to start", 6088, word, word_h);
  // The nominal pitch is F-number 527 in block 5, about 799.6 Hz, by the formula of Pitch::hz: 2^5
  // / 2^20 leaves the divisor 32768.
  std::printf("  %-34s %8.1f   %8.3f\n", "tone (Hz)", 527.0 * 49716.0 / 32768.0, a.freq_hz);
  std::printf("  %-34s %8s   %8.2f  %8.2f..%-8.2f\n", "attack: key-on to 1/2 amplitude", "", attack.median(),
              attack.min(), attack.max());
  std::printf("  %-34s %8s   %8.2f  %8.2f..%-8.2f\n", "release: key-off to 1/2 amplitude", "",
              release.median(), release.min(), release.max());

  // --- speed: the sample text, long enough for the given number of hours
  Analysis one;
  const std::string sample = "vvv vvv de trabinex test = pse qsl ar ";
  // One pass is rendered and read back for its length. It overwrites paris.wav, whose results have
  // been printed by now.
  if (!render(trabinex, dir, sample, 1, wav, &cpu) || !load(wav, &one)) return 1;
  // Rounds up so the render covers at least the hours asked for, and makes at least one pass. If a
  // pass lasted 50 s, one hour would take 72.
  long repeat = std::max(1L, long(std::ceil(hours * 3600e3 / one.duration_ms)));
  const std::string long_wav = dir + "/long.flac";
  if (!render(trabinex, dir, sample, repeat, long_wav, &cpu)) return 1;
  // The long recording's length is worked out from the single pass, so the file need not be read
  // back.
  const double audio_s = double(repeat) * one.duration_ms / 1000;
  // The ratio uses CPU time, not elapsed time: 3600 s of audio in 6 s of CPU would be 600x, and 8
  // h would then take 48 s.
  std::printf(
      "render speed: %.2f h of beacon (%ld passes of the sample text) to FLAC in %.2f s of CPU:"
      " %.0fx real time; 8 h would take %.1f s (classic YM3812 core)\n",
      audio_s / 3600, repeat, cpu.cpu_s, audio_s / cpu.cpu_s, 8 * 3600 * cpu.cpu_s / audio_s);
  const std::string long_wav2 = dir + "/long.wav";
  // Same text and pass count as the FLAC run, so audio_s still holds and the two figures can be
  // compared directly.
  if (!render(trabinex, dir, sample, repeat, long_wav2, &cpu)) return 1;
  std::printf("render speed: the same to WAV in %.2f s of CPU: %.0fx real time\n", cpu.cpu_s,
              audio_s / cpu.cpu_s);

  // rmdir removes only an empty directory, so the three recordings and the configuration have to
  // go first.
  for (const std::string& f : {wav, long_wav, long_wav2, dir + "/bench.cfg"}) unlink(f.c_str());
  rmdir(dir.c_str());
  return 0;
}
