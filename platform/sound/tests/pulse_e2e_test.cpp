// pulse_e2e_test.cpp - the beacon's tone through a real sound server: a
// private PulseAudio with a null sink, played through the machine's SDL
// output, recorded from the sink's monitor with parec and measured.
//
// The test starts its own server, keep-alive stream and recorder (the test
// kit's SoundServer) in a temporary directory, and stops exactly those by
// their pids.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "machine.h"
#include "sound_server.h"
#include "test_audio.h"
#include "wall_clock.h"

extern char** environ;

namespace platform {
namespace {

using testing::ScopedEnv;
using testing::SoundServer;

constexpr int REC_RATE = 48000;       // what parec records at
constexpr unsigned TONE_MS = 1000;    // key held down for this long (plus the key-off write's 1 ms)
constexpr unsigned LEAD_IN_MS = 700;  // silence before the voice is set up

off_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// What the recording holds where the tone is.
struct Measured {
  double start_s = 0, length_s = 0;  // first and last sample above a quarter of the peak
  int peak = 0;
  double hz = 0;              // in the steady middle of the tone
  double longest_gap_ms = 0;  // longest run of near-silence inside the tone
  int peak_after = 0;         // loudest sample from 50 ms after the tone to the end
  double after_s = 0;         // how long that stretch is
};

Measured measure(const std::vector<int16_t>& s) {
  Measured m;
  m.peak = testing::peak(s.data(), s.size());
  if (m.peak == 0) return m;
  const int level = m.peak / 4;
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(int(s[i])) > level) {
      first = std::min(first, i);
      last = i;
    }
  }
  m.start_s = double(first) / REC_RATE;
  m.length_s = double(last + 1 - first) / REC_RATE;
  size_t run = 0, longest = 0;
  for (size_t i = first; i <= last; ++i) {
    run = std::abs(int(s[i])) <= m.peak / 16 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  m.longest_gap_ms = double(longest) * 1000.0 / REC_RATE;
  const size_t quiet_from = last + REC_RATE / 20;
  if (quiet_from < s.size()) {
    m.peak_after = testing::peak(s.data() + quiet_from, s.size() - quiet_from);
    m.after_s = double(s.size() - quiet_from) / REC_RATE;
  }
  const size_t margin = REC_RATE / 10;
  if (last > first + 3 * margin)
    m.hz = testing::frequency(s.data() + first + margin, last - first - 2 * margin, REC_RATE);
  return m;
}

//  samples - a raw recording of 16-bit samples
std::vector<int16_t> samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> s(size_t(file_size(path)) / 2);
  in.read(reinterpret_cast<char*>(s.data()), std::streamsize(s.size() * 2));
  return s;
}

// The beacon's tone through the machine's SDL output on the given server,
// paced as the beacon is: the playback queue settles in silence before the
// first tone (in the beacon the probe scan comes first), then TONE_MS of key.
void play_tone(const SoundServer& server, MachineOptions opts) {
  ScopedEnv server_env("PULSE_SERVER", "unix:" + server.socket());
  ScopedEnv client_env("PULSE_CLIENTCONFIG", server.client_conf());
  ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
  opts.pacing = Pacing::real;
  opts.lead_ms = SIM_LEAD_MS;
  auto m = make_machine(opts);
  ASSERT_EQ(m->notice(), "") << "the machine did not reach the sound server";
  Clock& clock = m->clock();
  for (unsigned i = 0; i < LEAD_IN_MS; ++i) clock.delay(1);
  for (const auto& rv : testing::TONE_VOICE) testing::fm_write(m->bus(), clock, OPL_INDEX, rv.reg, rv.value);
  for (unsigned i = 0; i < TONE_MS; ++i) clock.delay(1);
  testing::fm_write(m->bus(), clock, OPL_INDEX, testing::KEY_REG, testing::KEY_OFF);
  for (unsigned i = 0; i < 300; ++i) clock.delay(1);
  m->finish();  // lets the queue play out
}

TEST(PulseE2e, ToneThroughASoundServerHasItsPitchAndLengthWithoutGaps) {
  testing::TempDir dir;
  SoundServer server(dir.path(), {{"null"}}, REC_RATE);
  if (const std::string why = server.missing(); !why.empty()) {
    if (why.rfind("pulseaudio is not", 0) == 0) GTEST_SKIP() << why;
    FAIL() << why;
  }
  const std::string failed = server.start();
  ASSERT_EQ(failed, "");

  MachineOptions opts;
  opts.audio = true;
  ASSERT_NO_FATAL_FAILURE(play_tone(server, opts));
  server.stop();

  const std::vector<int16_t> s = samples(server.recording("null"));
  const Measured got = measure(s);
  ASSERT_GT(got.peak, 2000) << "no tone in " << s.size() << " recorded samples";
  // Key-on to key-off is TONE_MS plus the key-off's index write and wait.
  EXPECT_NEAR(got.length_s * 1000.0, TONE_MS + 1.0, 25.0);
  EXPECT_NEAR(got.hz, testing::TONE_HZ, 1.0);
  EXPECT_LT(got.longest_gap_ms, 2.0) << "the tone broke off inside";
  EXPECT_GT(got.after_s, 0.2) << "the recording ends too soon after the tone";
  EXPECT_LE(got.peak_after, got.peak / 100) << "not silent after the key-off and its release";
  std::printf(
      "tone through the server: %.2f Hz, %.1f ms long, peak %d, longest gap %.2f ms, from %.3f s, "
      "then %.2f s with peak %d\n",
      got.hz, got.length_s * 1000.0, got.peak, got.longest_gap_ms, got.start_s, got.after_s, got.peak_after);
}

// A second sink, as a radio interface's USB sound adapter would be, beside
// the default one: the tone goes where --audio-device names, and only there.
TEST(PulseE2e, ToneGoesToTheDeviceChosenByName) {
  testing::TempDir dir;
  SoundServer server(dir.path(), {{"null"}, {"iface", "Radio_Interface"}}, REC_RATE);
  if (const std::string why = server.missing(); !why.empty()) {
    if (why.rfind("pulseaudio is not", 0) == 0) GTEST_SKIP() << why;
    FAIL() << why;
  }
  const std::string failed = server.start();
  ASSERT_EQ(failed, "");

  {
    ScopedEnv server_env("PULSE_SERVER", "unix:" + server.socket());
    ScopedEnv client_env("PULSE_CLIENTCONFIG", server.client_conf());
    ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(list_sdl_devices(&names, &why)) << why;
    ASSERT_NE(std::find(names.begin(), names.end(), "Radio_Interface"), names.end());

    MachineOptions opts;
    opts.pacing = Pacing::real;
    opts.audio_device = "No_Such_Device";
    try {
      make_machine(opts);
      ADD_FAILURE() << "an unknown device was taken";
    } catch (const std::runtime_error& e) {
      const std::string said = e.what();
      EXPECT_NE(said.find("'No_Such_Device'"), std::string::npos) << said;
      EXPECT_NE(said.find("'Radio_Interface'"), std::string::npos) << "the names are not listed: " << said;
    }
  }
  MachineOptions opts;
  opts.audio_device = "Radio_Interface";
  ASSERT_NO_FATAL_FAILURE(play_tone(server, opts));
  server.stop();

  const Measured iface = measure(samples(server.recording("iface")));
  const Measured other = measure(samples(server.recording("null")));
  // Which sink the tone reached is the point here; its pitch and its gaps
  // through the server are the test above. The frequency only tells the
  // beacon's tone from anything else on the sink.
  EXPECT_GT(iface.peak, 2000) << "no tone on the chosen device";
  EXPECT_NEAR(iface.hz, testing::TONE_HZ, testing::TONE_HZ / 100) << "not the beacon's tone";
  EXPECT_LT(other.peak, 100) << "the tone went to the default device as well";
}

TEST(PulseE2e, AudioRequiredWithoutAServerIsAnError) {
  testing::TempDir dir;
  ScopedEnv server_env("PULSE_SERVER", "unix:" + (dir / "no-server"));
  ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
  MachineOptions opts;
  opts.pacing = Pacing::real;
  opts.audio_required = true;
  try {
    make_machine(opts);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("--audio required: there is no audio device", 0), 0u) << e.what();
  }
  opts.audio_required = false;
  EXPECT_NE(make_machine(opts)->notice(), "") << "without --audio required the run goes on, silent";
}

}  // namespace
}  // namespace platform
