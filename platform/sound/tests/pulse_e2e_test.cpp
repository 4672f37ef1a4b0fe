// pulse_e2e_test.cpp - the beacon's tone through a real sound server: a
// private PulseAudio with a null sink, played through the machine's SDL
// output, recorded from the sink's monitor with parec and measured.
//
// The test starts its own server, keep-alive stream and recorder, each in a
// temporary directory of its own, and stops exactly those by their pids.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "machine.h"
#include "test_audio.h"
#include "wall_clock.h"

extern char** environ;

namespace platform {
namespace {

using testing::read_text;
using testing::ScopedEnv;

constexpr int REC_RATE = 48000;       // what parec records at
constexpr unsigned TONE_MS = 1000;    // key held down for this long (plus the key-off write's 1 ms)
constexpr unsigned LEAD_IN_MS = 700;  // silence before the voice is set up
constexpr double DEADLINE_S = 15.0;   // generous: a loaded CI machine starts a server slowly

double now_s() {
  return double(monotonic_us()) * 1e-6;
}

void sleep_ms(long ms) {
  const timespec ts{ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&ts, nullptr);
}

//  find_program - the full path of name on the PATH, or ""
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// Child - a process this test started: stdin, stdout and stderr from and to
// the given files; stopped (SIGTERM, then SIGKILL) when it goes out of scope.
class Child : public testing::ChildProcess {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& in,
        const std::string& out, const std::string& err)
      : ChildProcess(spec(argv, env, in, out, err)) {}
  bool started() const { return pid() > 0; }

 private:
  static testing::ChildSpec spec(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 const std::string& in, const std::string& out, const std::string& err) {
    testing::ChildSpec s;
    s.args = argv;
    s.env = env;
    s.in = testing::Stream::file(in);
    s.out = testing::Stream::file(out);
    s.err = testing::Stream::file(err);
    return s;
  }
};

bool can_connect(const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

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

TEST(PulseE2e, ToneThroughASoundServerHasItsPitchAndLengthWithoutGaps) {
  const std::string pulseaudio = find_program("pulseaudio");
  if (pulseaudio.empty()) GTEST_SKIP() << "pulseaudio is not installed (Debian package pulseaudio)";
  const std::string parec = find_program("parec"), pacat = find_program("pacat");
  ASSERT_FALSE(parec.empty()) << "parec is missing (Debian package pulseaudio-utils)";
  ASSERT_FALSE(pacat.empty()) << "pacat is missing (Debian package pulseaudio-utils)";

  testing::TempDir dir;
  const std::string run = dir / "run", socket = dir / "run/native", client_conf = dir / "client.conf";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  { std::ofstream(client_conf) << "autospawn = no\n"; }
  const std::string path_env =
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  // A home and runtime directory of its own: the server (root or not) reads
  // and writes nothing of the user's, and nothing talks to a session bus.
  const std::vector<std::string> env = {path_env,
                                        "HOME=" + dir.path().string(),
                                        "XDG_RUNTIME_DIR=" + run,
                                        "XDG_CONFIG_HOME=" + (dir / "config"),
                                        "PULSE_RUNTIME_PATH=" + run,
                                        "PULSE_SERVER=unix:" + socket,
                                        "PULSE_CLIENTCONFIG=" + client_conf,
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                        "LANG=C"};

  Child server({pulseaudio, "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                "--load=module-null-sink sink_name=null rate=" + std::to_string(REC_RATE)},
               env, "/dev/null", "/dev/null", dir / "server.log");
  ASSERT_TRUE(server.started()) << "cannot start " << pulseaudio;
  const double t0 = now_s();
  while (!can_connect(socket)) {
    ASSERT_TRUE(server.running()) << "the sound server ended:\n" << read_text(dir / "server.log");
    ASSERT_LT(now_s() - t0, DEADLINE_S) << "the sound server did not come up:\n"
                                        << read_text(dir / "server.log");
    sleep_ms(20);
  }

  // Silence played all along keeps the sink running. At a low latency, too: a
  // sink that serves only a stream with pacat's default buffer of seconds
  // wakes that seldom, and a new stream waits up to as long before it starts.
  const std::string raw = "--raw", fmt = "--format=s16le", chans = "--channels=1",
                    rate = "--rate=" + std::to_string(REC_RATE), latency = "--latency-msec=20";
  Child keepalive({pacat, "--playback", "--device=null", latency, raw, fmt, chans, rate}, env, "/dev/zero",
                  "/dev/null", dir / "pacat.log");
  const std::string recording = dir / "rec.raw";
  Child recorder({parec, "--device=null.monitor", raw, fmt, chans, rate, latency}, env, "/dev/null",
                 recording, dir / "parec.log");
  ASSERT_TRUE(keepalive.started() && recorder.started());
  while (file_size(recording) < REC_RATE / 10 * 2) {  // 100 ms of the keep-alive's silence recorded
    ASSERT_TRUE(recorder.running()) << "parec ended:\n" << read_text(dir / "parec.log");
    ASSERT_LT(now_s() - t0, DEADLINE_S) << "nothing recorded:\n" << read_text(dir / "parec.log");
    sleep_ms(20);
  }

  {
    ScopedEnv server_env("PULSE_SERVER", "unix:" + socket);
    ScopedEnv client_env("PULSE_CLIENTCONFIG", client_conf);
    ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
    MachineOptions opts;
    opts.pacing = Pacing::real;
    opts.lead_ms = SIM_LEAD_MS;  // paced as the beacon is
    opts.audio = true;
    auto m = make_machine(opts);
    ASSERT_EQ(m->notice(), "") << "the machine did not reach the sound server";
    Clock& clock = m->clock();
    // As in the beacon, where the probe scan comes first: the playback queue
    // settles in silence before the first tone.
    for (unsigned i = 0; i < LEAD_IN_MS; ++i) clock.delay(1);
    for (const auto& rv : testing::TONE_VOICE)
      testing::fm_write(m->bus(), clock, OPL_INDEX, rv.reg, rv.value);
    for (unsigned i = 0; i < TONE_MS; ++i) clock.delay(1);
    testing::fm_write(m->bus(), clock, OPL_INDEX, testing::KEY_REG, testing::KEY_OFF);
    for (unsigned i = 0; i < 300; ++i) clock.delay(1);
    m->finish();  // lets the queue play out
  }
  sleep_ms(300);  // what the server still holds reaches the recorder
  recorder.stop();
  keepalive.stop();
  server.stop();

  std::ifstream in(recording, std::ios::binary);
  std::vector<int16_t> s(size_t(file_size(recording)) / 2);
  in.read(reinterpret_cast<char*>(s.data()), std::streamsize(s.size() * 2));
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
  const std::string pulseaudio = find_program("pulseaudio");
  if (pulseaudio.empty()) GTEST_SKIP() << "pulseaudio is not installed (Debian package pulseaudio)";
  const std::string parec = find_program("parec"), pacat = find_program("pacat");
  ASSERT_FALSE(parec.empty() || pacat.empty())
      << "parec or pacat is missing (Debian package pulseaudio-utils)";

  testing::TempDir dir;
  const std::string run = dir / "run", socket = dir / "run/native", client_conf = dir / "client.conf";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  { std::ofstream(client_conf) << "autospawn = no\n"; }
  const std::string path_env =
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  const std::vector<std::string> env = {path_env,
                                        "HOME=" + dir.path().string(),
                                        "XDG_RUNTIME_DIR=" + run,
                                        "XDG_CONFIG_HOME=" + (dir / "config"),
                                        "PULSE_RUNTIME_PATH=" + run,
                                        "PULSE_SERVER=unix:" + socket,
                                        "PULSE_CLIENTCONFIG=" + client_conf,
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                        "LANG=C"};
  const std::string rate_arg = " rate=" + std::to_string(REC_RATE);
  Child server({pulseaudio, "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                "--load=module-null-sink sink_name=null" + rate_arg,
                "--load=module-null-sink sink_name=iface sink_properties=device.description=Radio_Interface" +
                    rate_arg},
               env, "/dev/null", "/dev/null", dir / "server.log");
  ASSERT_TRUE(server.started());
  const double t0 = now_s();
  while (!can_connect(socket)) {
    ASSERT_TRUE(server.running()) << "the sound server ended:\n" << read_text(dir / "server.log");
    ASSERT_LT(now_s() - t0, DEADLINE_S) << "the sound server did not come up:\n"
                                        << read_text(dir / "server.log");
    sleep_ms(20);
  }
  const std::string raw = "--raw", fmt = "--format=s16le", chans = "--channels=1",
                    rate = "--rate=" + std::to_string(REC_RATE), latency = "--latency-msec=20";
  Child keep_default({pacat, "--playback", "--device=null", latency, raw, fmt, chans, rate}, env, "/dev/zero",
                     "/dev/null", dir / "pacat1.log");
  Child keep_iface({pacat, "--playback", "--device=iface", latency, raw, fmt, chans, rate}, env, "/dev/zero",
                   "/dev/null", dir / "pacat2.log");
  const std::string on_default = dir / "default.raw", on_iface = dir / "iface.raw";
  Child rec_default({parec, "--device=null.monitor", raw, fmt, chans, rate, latency}, env, "/dev/null",
                    on_default, dir / "parec1.log");
  Child rec_iface({parec, "--device=iface.monitor", raw, fmt, chans, rate, latency}, env, "/dev/null",
                  on_iface, dir / "parec2.log");
  while (file_size(on_default) < REC_RATE / 10 * 2 || file_size(on_iface) < REC_RATE / 10 * 2) {
    ASSERT_TRUE(rec_default.running() && rec_iface.running()) << "parec ended";
    ASSERT_LT(now_s() - t0, DEADLINE_S) << "nothing recorded";
    sleep_ms(20);
  }

  {
    ScopedEnv server_env("PULSE_SERVER", "unix:" + socket);
    ScopedEnv client_env("PULSE_CLIENTCONFIG", client_conf);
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

    opts.audio_device = "Radio_Interface";
    auto m = make_machine(opts);
    ASSERT_EQ(m->notice(), "");
    Clock& clock = m->clock();
    for (unsigned i = 0; i < LEAD_IN_MS; ++i) clock.delay(1);
    for (const auto& rv : testing::TONE_VOICE)
      testing::fm_write(m->bus(), clock, OPL_INDEX, rv.reg, rv.value);
    for (unsigned i = 0; i < TONE_MS; ++i) clock.delay(1);
    testing::fm_write(m->bus(), clock, OPL_INDEX, testing::KEY_REG, testing::KEY_OFF);
    for (unsigned i = 0; i < 300; ++i) clock.delay(1);
    m->finish();
  }
  sleep_ms(300);
  rec_default.stop();
  rec_iface.stop();
  keep_default.stop();
  keep_iface.stop();
  server.stop();

  auto samples = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> s(size_t(file_size(path)) / 2);
    in.read(reinterpret_cast<char*>(s.data()), std::streamsize(s.size() * 2));
    return s;
  };
  const Measured iface = measure(samples(on_iface));
  const Measured other = measure(samples(on_default));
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
