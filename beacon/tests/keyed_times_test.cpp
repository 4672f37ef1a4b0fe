// keyed_times_test.cpp - the keyer's set element times, read back from what
// the simulated chip plays with the project's own decoder: mark and gap
// lengths against their definitions to one output sample, the pitch and the
// shift against the F-number, and the phase across each FSK change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "keyer.h"
#include "morse_audio.h"
#include "rig.h"
#include "sim_bus.h"

namespace beacon::testing {
namespace {

constexpr double RATE = platform::OPL_RATE_HZ;
constexpr double PI = 3.14159265358979323846;

// Sink - keeps every sample.
struct Sink : platform::AudioSink {
  std::vector<int16_t> samples;
  void write(const int16_t* s, size_t n) override { samples.insert(samples.end(), s, s + n); }
};

struct Keyed {
  std::vector<float> x;                      // the chip's output, full scale 1
  std::vector<platform::PortAccess> writes;  // every port write, with its time
  double step_hz = 0;                        // one F-number step at the base pitch's block
  Pitch pitch;
};

// The text keyed once on a simulated chip at 388, 200 ms of silence ahead.
Keyed key_text(const std::string& text, const Timing& timing, double tone_hz = 0, double shift_hz = 0) {
  platform::Clock clock{platform::Pacing::none};
  Sink sink;
  platform::SimBus sim{clock, &sink, {0x388}};
  platform::RecordingBus bus{clock, &sim};
  Keyer k(bus, clock);
  k.startup();
  k.set_timing(timing);
  int steps = 0;
  const Pitch p = nearest_pitch(tone_hz > 0 ? tone_hz : Pitch{}.hz(), shift_hz, &steps);
  k.set_pitch(p);
  k.set_shift(steps);
  k.init(0x388, false);
  clock.delay(200);
  for (char c : text) k.txmorse(uint8_t(c));
  k.key_off();
  sim.advance_to(clock.now_us() + 300'000);  // the release
  Keyed out;
  for (int16_t s : sink.samples) out.x.push_back(float(s) / 32768.0f);
  for (const auto& a : bus.trace())
    if (a.dir == 'W') out.writes.push_back(a);
  out.step_hz = p.step_hz();
  out.pitch = p;
  return out;
}

// The definitions, written out apart from the keyer: unit u, weighting wl.
struct Want {
  double dot, dash, element_gap, char_gap, word_gap;  // seconds, tone edge to tone edge
};

Want paris(double wpm, int weight = 0, double farnsworth = 0) {
  const double u = 1.2 / wpm, wl = 0.012 * weight * u;
  const double eg = u - 28.0 / 22.0 * wl;
  Want w{u + wl, 3 * (u + wl), eg, 3 * u, 7 * u};
  if (farnsworth > 0) {
    const double ta = 60.0 / farnsworth - 37.2 / wpm;
    w.char_gap = 3 * ta / 19;
    w.word_gap = 7 * ta / 19;
  }
  return w;
}

struct Case {
  const char* name;
  Timing timing;
  std::string text;
  Want want;
};

// How far the decoder's key-off (a straight line through the release in dB)
// may sit from the key-off data write: 0.15 ms.
constexpr double DECODER_KEY_OFF_SAMPLES = 7.5;

// Samples between two times in ms, as a count.
double samples(double ms) {
  return ms * RATE / 1000.0;
}

TEST(KeyedTimes, MarksAndGapsAreTheirDefinitionsToOneSample) {
  const Case cases[] = {
      {"5 WpM", Timing{.wpm = 5}, "pa ris", paris(5)},
      {"20 WpM", Timing{.wpm = 20}, "paris paris", paris(20)},
      {"13 WpM, a dot of 92.3 ms", Timing{.wpm = 13}, "cq de dl1abc", paris(13)},
      {"60 WpM", Timing{.wpm = 60}, "vvv de test ?", paris(60)},
      {"Farnsworth 18/8", Timing{.wpm = 18, .farnsworth = 8}, "pa ris", paris(18, 0, 8)},
      {"weight +40", Timing{.wpm = 20, .weight = 40}, "paris paris", paris(20, 40)},
      {"weight -50", Timing{.wpm = 25, .weight = -50}, "paris", paris(25, -50)},
      {"QRSS3", Timing{.dot_s = 3}, "e t", Want{3, 9, 3, 9, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Keyed k = key_text(c.text, c.timing);
    const audio::Analysis a = audio::analyse(k.x, int(RATE));
    // What the tones must be: the text's marks, with the gap before each.
    std::vector<std::pair<double, double>> want;  // (gap before, mark), seconds
    double gap = 0;
    for (char ch : c.text) {
      if (ch == ' ') {
        gap = c.want.word_gap;
        continue;
      }
      std::string pattern;
      for (auto [c2, code] : audio::MORSE)
        if (c2 == ch) pattern = code;
      for (size_t n = 0; n < pattern.size(); ++n) {
        want.push_back({n ? c.want.element_gap : gap, pattern[n] == '.' ? c.want.dot : c.want.dash});
        gap = c.want.char_gap;
      }
    }
    ASSERT_EQ(a.tones.size(), want.size());
    // Key-on to key-on spans the gap before and the mark: both edges are
    // found the same way, so the decoder's own offset drops out.
    double worst_span = 0, worst_mark = 0;
    for (size_t n = 1; n < want.size(); ++n) {
      const double got = samples(a.tones[n].key_on_ms - a.tones[n - 1].key_on_ms);
      const double expect = (want[n - 1].second + want[n].first) * RATE;
      worst_span = std::max(worst_span, std::fabs(got - expect));
    }
    // A mark from its key-on to its key-off. The release fit that finds the
    // key-off sits a few samples early, alike for every mark: each mark
    // against its definition must agree with the others' to one sample (an
    // edge on either end rounded to its sample) and a quarter (the fit's scatter).
    std::vector<double> offsets;
    for (size_t n = 0; n < want.size(); ++n)
      offsets.push_back(samples(a.tones[n].key_off_ms - a.tones[n].key_on_ms) - want[n].second * RATE);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double bias = sorted[sorted.size() / 2];
    for (double o : offsets) worst_mark = std::max(worst_mark, std::fabs(o - bias));
    EXPECT_LE(worst_span, 1.0) << "samples off, key-on to key-on";
    EXPECT_LE(worst_mark, 1.25) << "samples off, key-on to key-off, beside the decoder's own offset";
    EXPECT_LE(std::fabs(bias), DECODER_KEY_OFF_SAMPLES) << "the decoder's key-off offset, samples";
    // The edges as the chip takes them: each key write's sample.
    std::vector<uint64_t> edges;
    for (size_t n = 0; n + 1 < k.writes.size(); ++n)
      if (k.writes[n].port == 0x388 && k.writes[n].value == 0xB0 && n >= 20)
        edges.push_back(platform::SimBus::sample_at(k.writes[n + 1].t_us));
    ASSERT_EQ(edges.size(), 2 * want.size()) << "a key-on and a key-off per mark";
    double pos = 0;
    for (size_t n = 0; n < want.size(); ++n) {
      pos += want[n].first;
      if (n == 0) pos = 0;
      const double on = double(edges[2 * n] - edges[0]), off = double(edges[2 * n + 1] - edges[0]);
      EXPECT_LE(std::fabs(on - pos * RATE), 0.5 + 1e-6) << "key-on " << n;
      pos += want[n].second;
      EXPECT_LE(std::fabs(off - pos * RATE), 0.5 + 1e-6) << "key-off " << n;
    }
  }
}

// The pitch between two times, from the rising zero crossings.
double pitch_between(const std::vector<float>& x, double from_ms, double to_ms) {
  const size_t lo = size_t(samples(from_ms)), hi = std::min(x.size(), size_t(samples(to_ms)));
  double first = -1, last = -1;
  long count = 0;
  for (size_t j = lo + 1; j < hi; ++j) {
    if (x[j - 1] < 0 && x[j] >= 0) {
      const double c = double(j - 1) + double(-x[j - 1]) / double(x[j] - x[j - 1]);
      if (first < 0) first = c;
      last = c;
      ++count;
    }
  }
  return count > 1 ? double(count - 1) * RATE / (last - first) : 0;
}

TEST(KeyedTimes, TheToneIsTheNearestFNumberAndBlock) {
  struct PitchCase {
    double hz;
    uint16_t fnum;
    uint8_t block;
  } cases[] = {{800, 527, 5}, {600, 791, 4}, {200, 527, 3}, {2000, 659, 6}, {776, 1023, 4}, {777, 512, 5}};
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(c.hz);
    const Pitch p = nearest_pitch(c.hz);
    EXPECT_EQ(p.fnum, c.fnum);
    EXPECT_EQ(p.block, c.block);
    EXPECT_LE(std::fabs(p.hz() - c.hz), p.step_hz() / 2);
    const Keyed k = key_text("t", Timing{.wpm = 10}, c.hz);
    const audio::Analysis a = audio::analyse(k.x, int(RATE), p.hz());
    ASSERT_EQ(a.tones.size(), 1u);
    EXPECT_NEAR(a.freq_hz, p.hz(), 0.05) << "as the F-number gives: " << p.hz();
  }
}

TEST(KeyedTimes, DfcwKeysTheDashHigherAndEveryElementOneDot) {
  // DFCW at a 1 s dot: "n" is dash (high), dot (base), a third of a dot between.
  const Keyed k = key_text("nt", Timing{.dot_s = 1, .mode = Mode::dfcw}, 0, 5.0);
  const audio::Analysis a = audio::analyse(k.x, int(RATE));
  ASSERT_EQ(a.tones.size(), 3u);
  const int steps = int(std::lround(5.0 / k.step_hz));
  const double base = k.pitch.hz(), high = base + steps * k.step_hz;
  const double span[] = {1.0 + 1.0 / 3, 1.0 + 3.0};  // mark and gap: in a character, between characters
  double first_length = 0;
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const double length = samples(a.tones[n].key_off_ms - a.tones[n].key_on_ms);
    EXPECT_NEAR(length, RATE, DECODER_KEY_OFF_SAMPLES) << "one dot long";
    if (n == 0) first_length = length;
    EXPECT_NEAR(length, first_length, 1.0) << "all marks alike, to one sample";
    if (n > 0) {
      EXPECT_NEAR(samples(a.tones[n].key_on_ms - a.tones[n - 1].key_on_ms), span[n - 1] * RATE, 1.0);
    }
    const double hz = pitch_between(k.x, a.tones[n].key_on_ms + 50, a.tones[n].key_off_ms - 50);
    EXPECT_NEAR(hz, n == 1 ? base : high, 0.02) << "dash high, dot at the base pitch";
  }
}

TEST(KeyedTimes, FskShiftsThePitchOnItsSamplesWithTheCarrierOnAndThePhaseRunningOn) {
  const Timing timing{.dot_s = 1, .mode = Mode::fsk};
  const Keyed k = key_text("et", timing, 600, 4.5);
  const double base = k.pitch.hz();
  const int steps = int(std::lround(4.5 / k.step_hz));
  EXPECT_EQ(k.pitch.block, 4);
  EXPECT_EQ(steps, 6) << "4.5 Hz at 0.759 Hz a step";
  const double high = base + steps * k.step_hz;
  const audio::Analysis a = audio::analyse(k.x, int(RATE), base);
  ASSERT_EQ(a.tones.size(), 1u) << "one carrier through the whole text";
  // The F-number changes: every data write to register A0 after the set-up,
  // each on the sample the definition puts it on (the carrier starts 3 dots
  // ahead of the first mark).
  std::vector<uint64_t> changes;
  uint64_t carrier_on = 0;
  for (size_t n = 20; n + 1 < k.writes.size(); ++n) {
    if (k.writes[n].port != 0x388) continue;
    const uint64_t at = platform::SimBus::sample_at(k.writes[n + 1].t_us);
    if (k.writes[n].value == 0xA0) changes.push_back(at);
    if (k.writes[n].value == 0xB0 && carrier_on == 0) carrier_on = at;
  }
  // e: mark 3..4 s, then 3 s of gap; t: 7..10 s; from the carrier's key-on.
  const double want[] = {3, 4, 7, 10};
  ASSERT_EQ(changes.size(), 4u);
  for (size_t n = 0; n < 4; ++n)
    EXPECT_LE(std::fabs(double(changes[n] - carrier_on) - want[n] * RATE), 0.5 + 1e-6) << "change " << n;
  // The pitch on each stretch, and the phase across each change: no sample
  // steps further than a sine at the higher pitch can.
  const double carrier_ms = double(carrier_on) * 1000.0 / RATE;
  const double stretches[][3] = {{0, 3, base}, {3, 4, high}, {4, 7, base}, {7, 10, high}};
  for (const auto& s : stretches)
    EXPECT_NEAR(pitch_between(k.x, carrier_ms + s[0] * 1000 + 30, carrier_ms + s[1] * 1000 - 30), s[2], 0.02)
        << "from " << s[0] << " s";
  // Across each change the waveform runs on: from the last rising zero
  // crossing before it to the first one after it is one whole cycle, part at
  // the old pitch and part at the new one. A jump of the phase would leave a
  // part of a cycle more or less.
  const double pitch_after[] = {high, base, high, base};
  for (size_t n = 0; n < changes.size(); ++n) {
    const double c = double(changes[n]);
    double before = -1, after = -1;
    for (size_t j = size_t(c) - 400; j < size_t(c) + 400; ++j) {
      if (!(k.x[j - 1] < 0 && k.x[j] >= 0)) continue;
      const double z = double(j - 1) + double(-k.x[j - 1]) / double(k.x[j] - k.x[j - 1]);
      if (z < c) before = z;
      if (z >= c && after < 0) after = z;
    }
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    const double cycles =
        (c - before) * pitch_after[(n + 3) % 4] / RATE + (after - c) * pitch_after[n] / RATE;
    EXPECT_NEAR(cycles, 1.0, 0.005) << "phase across change " << n;
  }
}

TEST(KeyedTimes, ShiftsGoToTheNearestStep) {
  int steps = 0;
  const Pitch p800 = nearest_pitch(800, 4.55, &steps);
  EXPECT_EQ(p800, (Pitch{527, 5}));
  EXPECT_EQ(steps, 3);
  EXPECT_NEAR(steps * p800.step_hz(), 4.55, 0.01);
  const Pitch p600 = nearest_pitch(600, 5, &steps);
  EXPECT_EQ(p600, (Pitch{791, 4}));
  EXPECT_EQ(steps, 7);
  // A shift that would run past F-number 1023 takes the next block.
  const Pitch top = nearest_pitch(770, 10, &steps);
  EXPECT_EQ(top.block, 5);
  EXPECT_LE(top.fnum + steps, 1023);
}

TEST(KeyedTimes, TheDosTimesAreTheWaitsOfTheDosKeyer) {
  // The pure function's times for the DOS timing against the port trace of
  // txmorse: key-on and key-off data writes, and the character's length.
  std::string all(MORSE_ALPHABET);
  all += " A\r*";
  for (char ch : all) {
    SCOPED_TRACE(std::string(1, ch));
    Rig r;
    r.t.aadr = 0x388;
    r.t.init();
    r.bus.clear();
    const uint64_t t0 = r.clock.now_us();
    r.t.txmorse(uint8_t(ch));
    const SignTimes s = sign_times(uint8_t(ch), Timing{});
    std::vector<uint64_t> data_writes;
    for (const auto& a : r.bus.trace())
      if (a.port == 0x389) data_writes.push_back(a.t_us - t0);
    ASSERT_EQ(data_writes.size(), 2 * s.marks.size());
    for (size_t n = 0; n < s.marks.size(); ++n) {
      EXPECT_EQ(data_writes[2 * n], uint64_t(std::llround(s.marks[n].on_s * 1e6)));
      EXPECT_EQ(data_writes[2 * n + 1], uint64_t(std::llround(s.marks[n].off_s * 1e6)));
    }
    EXPECT_EQ(r.clock.now_us() - t0, uint64_t(std::llround(s.length_s * 1e6)));
  }
}

TEST(KeyedTimes, ASendStopsWithinOneElementWithTheKeyOff) {
  for (const Timing& timing : {Timing{}, Timing{.wpm = 20}}) {
    SCOPED_TRACE(timing.dos() ? "the DOS timing" : "20 WpM");
    platform::Clock clock{platform::Pacing::none};
    platform::RecordingBus bus{clock};
    Keyer k(bus, clock);
    k.startup();
    k.set_timing(timing);
    k.init(0x388, false);
    const uint64_t stop_at = clock.now_us() + 500'000;
    k.set_stop([&] { return clock.now_us() >= stop_at; });
    EXPECT_FALSE(k.send('0')) << "five dashes take longer than 500 ms";
    const double dash_and_gap_us = timing.dos() ? 470'000 : 240'000;
    EXPECT_LE(double(clock.now_us() - stop_at), dash_and_gap_us);
    EXPECT_EQ(bus.trace().back().value, k.off & 0xDF) << "the key is off";
    EXPECT_FALSE(k.keyed());
    // Without a stop, a carrier of 1.5 s and a character go through.
    k.set_stop({});
    const uint64_t c0 = clock.now_us();
    EXPECT_TRUE(k.send_carrier(1500));
    EXPECT_NEAR(double(clock.now_us() - c0), 1.5e6, 3000);
    EXPECT_TRUE(k.send('e'));
  }
}

TEST(KeyedTimes, ASlowCharacterSaysTheKeyingIsAliveEverySecond) {
  // QRSS10's "0" lasts over three minutes: a service manager's watchdog must
  // hear from the keying all the while.
  struct Alive : KeyingObserver {
    const platform::Clock* clock = nullptr;
    uint64_t last = 0, longest = 0;
    void keying_alive() override {
      longest = std::max(longest, clock->now_us() - last);
      last = clock->now_us();
    }
  } alive;
  platform::Clock clock{platform::Pacing::none};
  platform::RecordingBus bus{clock};
  Keyer k(bus, clock);
  alive.clock = &clock;
  k.observers.push_back(&alive);
  k.startup();
  k.set_timing(Timing{.dot_s = 10});
  k.init(0x388, false);
  alive.last = clock.now_us();
  k.txmorse('0');
  EXPECT_GT(clock.now_us() - alive.last + alive.longest, 0u);
  EXPECT_LE(alive.longest, 1'000'000u);
  EXPECT_LE(clock.now_us() - alive.last, 1'000'000u);
}

}  // namespace
}  // namespace beacon::testing
