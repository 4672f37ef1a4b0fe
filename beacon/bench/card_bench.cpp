// card_bench.cpp - the beacon as the sound card plays it, in real time. A
// private PulseAudio server with a null sink stands in for the card; trabinex
// keys "paris " on it unattended (and records its own output), parec records
// the sink's monitor. Both recordings are decoded and timed: the card's
// element times and word period next to the nominal ones, and how the
// card's timeline keeps to the program's over the run.
//
//   beacon_card_bench [--seconds S]    (default 60 s)
//
// Skipped when pulseaudio, pacat or parec is not installed. Other arguments
// (those bench/run.sh hands every benchmark) are ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "morse_audio.h"
#include "sound_server.h"

namespace {

constexpr int CARD_RATE = 48000;  // the null sink's rate, and parec's

double wall_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Child - a process this program started, its input from a file, its output
// into one; stopped by its own pid only.
struct Child : platform::testing::ChildProcess {
  Child(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& in,
        const std::string& out)
      : ChildProcess(spec(std::move(args), env, in, out)) {}
  //  stop - sends sig and waits (up to 3 s, then SIGTERM and SIGKILL); the exit status
  int stop(int sig) {
    signal(sig);
    return wait(ms(3000));
  }

 private:
  static platform::testing::ChildSpec spec(std::vector<std::string> args, const std::vector<std::string>& env,
                                           const std::string& in, const std::string& out) {
    platform::testing::ChildSpec s;
    s.args = std::move(args);
    s.env = env;
    s.in = platform::testing::Stream::file(in);
    s.out = platform::testing::Stream::file(out);
    s.err = platform::testing::Stream::null();
    return s;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Timing {
  double dot = NAN, dash = NAN, gap_e = NAN, gap_c = NAN, gap_w = NAN, word = NAN;
  size_t tones = 0, words = 0;
};

// Key-on to key-off medians; the first tone (the voice set-up's) is left out.
Timing timing(const std::vector<beacon::audio::Tone>& t) {
  std::vector<double> dot, dash, ge, gc, gw, word;
  std::vector<size_t> starts;
  for (size_t n = 1; n < t.size(); ++n) {
    double half = t[n].off_half_ms - t[n].on_half_ms, keyed = t[n].key_off_ms - t[n].key_on_ms;
    (half < 234 ? dot : dash).push_back(keyed);
    if (n < 2) continue;
    double g = t[n].key_on_ms - t[n - 1].key_off_ms, gh = t[n].on_half_ms - t[n - 1].off_half_ms;
    (gh < 205 ? ge : gh < 785 ? gc : gw).push_back(g);
    if (gh >= 785) starts.push_back(n);
  }
  for (size_t k = 1; k < starts.size(); ++k)
    word.push_back(t[starts[k]].key_on_ms - t[starts[k - 1]].key_on_ms);
  return {median(dot), median(dash), median(ge), median(gc), median(gw), median(word), t.size(), word.size()};
}

void print(const char* what, const Timing& m) {
  std::printf("  %-28s dot %7.2f  dash %7.2f  gaps %7.2f %7.2f %8.2f  PARIS+space %8.2f ms  (%zu tones)\n",
              what, m.dot, m.dash, m.gap_e, m.gap_c, m.gap_w, m.word, m.tones);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  double seconds = 60;
  for (int n = 1; n + 1 < argc; ++n)
    if (std::string(argv[n]) == "--seconds") seconds = std::atof(argv[++n]);
  if (!(seconds > 5)) seconds = 60;
  char tmpl[] = "/tmp/beacon_card_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  std::ofstream(dir + "/paris.cfg", std::ios::binary) << "TX=paris *\r\n";
  // A server of its own with a null sink for the card, kept running by
  // silence and recorded from its monitor: the beacon starts only once the
  // recorder records, so that its first tone is on the recording.
  platform::testing::SoundServer server(dir, {{"null"}}, CARD_RATE);
  if (const std::string why = server.missing(); !why.empty()) {
    std::printf("beacon on the sound card: skipped (%s)\n", why.c_str());
    return 0;
  }
  if (const std::string failed = server.start(); !failed.empty()) {
    std::printf("beacon on the sound card: %s\n", failed.c_str());
    return 1;
  }
  const std::vector<std::string>& env = server.env();
  const std::string raw = server.recording("null"), own = dir + "/own.wav";
  Child beacon({TRABINEX_PATH, "--config", dir + "/paris.cfg", "--address", "388", "--record", own}, env,
               "/dev/null", "/dev/null");
  const double start = wall_s();
  while (wall_s() - start < seconds) usleep(50'000);
  int status = beacon.stop(SIGINT);
  server.stop();  // the last tone's way through the server, then the recorder and the server end

  std::vector<float> card;
  {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t n = 0; n + 1 < bytes.size(); n += 2) {
      int16_t s;
      std::memcpy(&s, &bytes[n], 2);
      card.push_back(float(s) / 32768.0f);
    }
  }
  std::vector<float> mine;
  int rate = 0;
  std::string err;
  if (!beacon::audio::read_mono(own, &mine, &rate, &err)) {
    std::printf("beacon on the sound card: trabinex (exit %d) left no recording: %s\n", status, err.c_str());
    return 1;
  }
  beacon::audio::Analysis a = beacon::audio::analyse(card, CARD_RATE), b = beacon::audio::analyse(mine, rate);
  std::printf(
      "beacon on the sound card: %.0f s of \"paris \" through a PulseAudio null sink (trabinex exit %d)\n",
      seconds, status);
  std::string text = beacon::audio::decode(a.tones, 118);
  std::string want;
  while (want.size() < text.size()) want += "paris ";
  size_t whole = text.rfind(' ');
  bool ok = whole != std::string::npos && text.size() > 12 && text.compare(0, whole, want, 0, whole) == 0;
  std::printf("  the card's Morse decodes to %zu characters of \"paris \" over and over: %s\n", text.size(),
              ok ? "yes" : ("NO: " + text.substr(0, 80)).c_str());
  std::printf("  %-28s dot %7.2f  dash %7.2f  gaps %7.2f %7.2f %8.2f  PARIS+space %8.2f ms\n", "nominal",
              118.0, 350.0, 118.0, 292.0, 1278.0, 6088.0);
  print("as the card played it", timing(a.tones));
  print("as trabinex recorded it", timing(b.tones));
  std::printf("  pitch: card %.3f Hz, recording %.3f Hz (nominal %.3f Hz)\n", a.freq_hz, b.freq_hz,
              527.0 * 49716.0 / 32768.0);
  // The card's timeline against the program's: the span of the key-ons in each.
  if (a.tones.size() > 3 && a.tones.size() == b.tones.size()) {
    double card_span = a.tones.back().key_on_ms - a.tones[1].key_on_ms;
    double own_span = b.tones.back().key_on_ms - b.tones[1].key_on_ms;
    std::printf(
        "  key-on span: card %.1f ms, program %.1f ms: %+.4f%%; the card's timeline stood %.1f ms behind"
        " the program's at the first key-on and %.1f ms at the last\n",
        card_span, own_span, 100 * (card_span - own_span) / own_span,
        a.tones[1].key_on_ms - b.tones[1].key_on_ms, a.tones.back().key_on_ms - b.tones.back().key_on_ms);
  } else {
    std::printf("  tones: card %zu, recording %zu\n", a.tones.size(), b.tones.size());
  }
  std::error_code ec;
  if (!std::getenv("CW_BENCH_KEEP"))
    std::filesystem::remove_all(dir, ec);
  else
    std::printf("  (recordings kept in %s)\n", dir.c_str());
  return 0;
}
