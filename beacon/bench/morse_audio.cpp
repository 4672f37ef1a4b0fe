// morse_audio.cpp - tone edges, pitch and Morse from a recording.
#include "morse_audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace beacon::audio {

const std::pair<char, const char*> MORSE[41] = {
    {'a', ".-"},    {'b', "-..."},   {'c', "-.-."},  {'d', "-.."},    {'e', "."},      {'f', "..-."},
    {'g', "--."},   {'h', "...."},   {'i', ".."},    {'j', ".---"},   {'k', "-.-"},    {'l', ".-.."},
    {'m', "--"},    {'n', "-."},     {'o', "---"},   {'p', ".--."},   {'q', "--.-"},   {'r', ".-."},
    {'s', "..."},   {'t', "-"},      {'u', "..-"},   {'v', "...-"},   {'w', ".--"},    {'x', "-..-"},
    {'y', "-.--"},  {'z', "--.."},   {'1', ".----"}, {'2', "..---"},  {'3', "...--"},  {'4', "....-"},
    {'5', "....."}, {'6', "-...."},  {'7', "--..."}, {'8', "---.."},  {'9', "----."},  {'0', "-----"},
    {'=', "-...-"}, {'.', ".-.-.-"}, {'/', "-..-."}, {',', "--..--"}, {'?', "..--.."},
};

bool read_mono(const std::string& path, std::vector<float>* samples, int* rate, std::string* error) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) {
    *error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
  sf_count_t got = sf_readf_float(sf, frames.data(), info.frames);
  sf_close(sf);
  samples->resize(size_t(got));
  for (sf_count_t n = 0; n < got; ++n) (*samples)[size_t(n)] = frames[size_t(n) * size_t(info.channels)];
  *rate = info.samplerate;
  return true;
}

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double SILENCE = 0.003;     // below this share of the peak (-50 dB) a sample is silence
constexpr double FIT_TOP_DB = -10.0;  // the release is fitted between these levels
constexpr double FIT_BOTTOM_DB = -40.0;
constexpr double MIN_GAP_MS = 3.0;  // dips shorter than this are the ripple of one tone
constexpr double EDGE_MS = 5.0;     // pitch is taken this far inside each tone

// Amplitude of the tone around each sample: the signal mixed down with the
// nominal frequency and averaged over one period, centred on the sample.
std::vector<double> envelope(const std::vector<float>& x, int rate, double hz) {
  const size_t n = x.size();
  const size_t w = std::max<size_t>(2, size_t(std::lround(rate / hz)));
  // Running sums of the mixed-down signal, from 0 before the first sample.
  std::vector<double> ci{0.0}, cq{0.0};
  ci.reserve(n + 1);
  cq.reserve(n + 1);
  const double step = 2 * PI * hz / rate;
  for (size_t k = 0; k < n; ++k) {
    ci.push_back(ci.back() + x[k] * std::cos(step * double(k)));
    cq.push_back(cq.back() + x[k] * std::sin(step * double(k)));
  }
  std::vector<double> a(n, 0.0);
  for (size_t k = 0; k < n; ++k) {
    size_t lo = k >= w / 2 ? k - w / 2 : 0;
    size_t hi = std::min(n, lo + w);
    double i = (ci[hi] - ci[lo]) / double(hi - lo), q = (cq[hi] - cq[lo]) / double(hi - lo);
    a[k] = 2.0 * std::sqrt(i * i + q * q);
  }
  return a;
}

// Where the straight line through (t, dB) points reaches 0 dB; NAN when it cannot be fitted.
double zero_db_crossing(const std::vector<std::pair<double, double>>& pts) {
  if (pts.size() < 4) return NAN;
  double st = 0, sd = 0, stt = 0, std_ = 0;
  for (auto [t, d] : pts) {
    st += t;
    sd += d;
    stt += t * t;
    std_ += t * d;
  }
  const double m = double(pts.size());
  const double slope = (m * std_ - st * sd) / (m * stt - st * st);
  if (!(slope < 0)) return NAN;
  const double icpt = (sd - slope * st) / m;
  return -icpt / slope;
}

}  // namespace

Analysis analyse(const std::vector<float>& x, int rate, double nominal_hz) {
  Analysis out;
  out.rate = rate;
  out.duration_ms = 1000.0 * double(x.size()) / rate;
  if (x.empty()) return out;
  const std::vector<double> a = envelope(x, rate, nominal_hz);
  // The steady level: the median of the envelope where a tone sounds. (Its
  // maximum would follow the ripple of the one-period average, which a long
  // recording samples more of.)
  const double top = *std::max_element(a.begin(), a.end());
  if (top < 1e-4) return out;
  std::vector<double> loud;
  for (double v : a)
    if (v > top / 2) loud.push_back(v);
  std::nth_element(loud.begin(), loud.begin() + long(loud.size() / 2), loud.end());
  const double level = loud[loud.size() / 2];
  out.peak = level;
  const double half = level / 2;
  const double ms_per_sample = 1000.0 / rate;
  auto t_of = [&](double k) { return k * ms_per_sample; };

  // Half-amplitude crossings, interpolated between samples.
  std::vector<std::pair<double, double>> spans;  // in samples
  bool on = false;
  double start = 0;
  for (size_t k = 1; k < a.size(); ++k) {
    if (!on && a[k] >= half && a[k - 1] < half) {
      start = double(k - 1) + (half - a[k - 1]) / (a[k] - a[k - 1]);
      on = true;
    } else if (on && a[k] < half && a[k - 1] >= half) {
      double end = double(k - 1) + (a[k - 1] - half) / (a[k - 1] - a[k]);
      if (!spans.empty() && t_of(start - spans.back().second) < MIN_GAP_MS)
        spans.back().second = end;
      else
        spans.push_back({start, end});
      on = false;
    }
  }
  if (on) spans.push_back({start, double(a.size() - 1)});  // still sounding at the end

  const double quiet = SILENCE * level;
  double cycles = 0, cycle_ms = 0;
  for (auto [s, e] : spans) {
    Tone t{t_of(s), t_of(e), NAN, NAN};
    // Key-on: the first sample after the silence before the tone.
    size_t k = size_t(s);
    size_t period = size_t(std::lround(rate / nominal_hz));
    size_t quiet_run = 0;
    while (k > 0 && quiet_run < period) {
      --k;
      quiet_run = std::fabs(x[k]) < quiet ? quiet_run + 1 : 0;
    }
    t.key_on_ms = quiet_run >= period ? t_of(double(k + quiet_run)) : t_of(0);
    // Key-off: the release falls in a straight line in dB; where that line
    // meets the steady level is where the key was released.
    std::vector<std::pair<double, double>> pts;
    for (size_t j = size_t(e); j < a.size(); ++j) {
      double db = 20 * std::log10(std::max(a[j], 1e-12) / level);
      if (db < FIT_BOTTOM_DB) break;
      if (db <= FIT_TOP_DB) pts.push_back({t_of(double(j)), db});
    }
    t.key_off_ms = zero_db_crossing(pts);
    // Pitch: rising zero crossings well inside the tone.
    double first = -1, last = -1;
    long count = 0;
    const size_t lo = size_t(s + EDGE_MS / ms_per_sample),
                 hi = size_t(std::max(0.0, e - EDGE_MS / ms_per_sample));
    for (size_t j = lo + 1; j < hi && j < x.size(); ++j) {
      if (x[j - 1] < 0 && x[j] >= 0) {
        double c = double(j - 1) + double(-x[j - 1]) / double(x[j] - x[j - 1]);
        if (first < 0) first = c;
        last = c;
        ++count;
      }
    }
    if (count > 1) {
      cycles += double(count - 1);
      cycle_ms += t_of(last - first);
    }
    out.tones.push_back(t);
  }
  out.freq_hz = cycle_ms > 0 ? 1000.0 * cycles / cycle_ms : 0;
  return out;
}

std::string decode(const std::vector<Tone>& tones, double dot_ms) {
  static const std::map<std::string, char> table = [] {
    std::map<std::string, char> t;
    for (auto [ch, code] : MORSE) t[code] = ch;
    return t;
  }();
  std::string out, sign;
  auto flush = [&] {
    if (sign.empty()) return;
    auto it = table.find(sign);
    out += it == table.end() ? '#' : it->second;
    sign.clear();
  };
  for (size_t n = 0; n < tones.size(); ++n) {
    if (n > 0) {
      double gap = tones[n].on_half_ms - tones[n - 1].off_half_ms;
      if (gap > 5 * dot_ms) {
        flush();
        out += ' ';
      } else if (gap > 2 * dot_ms) {
        flush();
      }
    }
    sign += tones[n].off_half_ms - tones[n].on_half_ms > 2 * dot_ms ? '-' : '.';
  }
  flush();
  return out;
}

}  // namespace beacon::audio
