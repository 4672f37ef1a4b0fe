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
#include <filesystem>
#include <fstream>
#include <memory>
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

//  samples - a raw recording of 16-bit samples
std::vector<int16_t> samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> s(size_t(file_size(path)) / 2);
  in.read(reinterpret_cast<char*>(s.data()), std::streamsize(s.size() * 2));
  return s;
}

// SoundServer - a private PulseAudio in a directory of the test's own, with
// null sinks by name. Each sink is kept running by a stream of silence at a
// low latency (a sink that serves only a stream with pacat's default buffer of
// seconds wakes that seldom, and a new stream waits up to as long before it
// starts) and recorded from its monitor into recording(name). Everything is
// stopped by its pid when the object goes.
class SoundServer {
 public:
  struct Sink {
    std::string name;
    std::string description;  // what SDL lists it as; "" = PulseAudio's own
  };

  SoundServer(const testing::TempDir& dir, std::vector<Sink> sinks)
      : m_dir(dir.path()), m_sinks(std::move(sinks)) {}

  //  missing - why no server can run here ("" when it can)
  static std::string missing() {
    if (find_program("pulseaudio").empty()) return "pulseaudio is not installed (Debian package pulseaudio)";
    if (find_program("parec").empty() || find_program("pacat").empty())
      return "parec or pacat is missing (Debian package pulseaudio-utils)";
    return "";
  }

  //  start - the server up and every sink recording; "" or what failed
  std::string start() {
    const std::string run = m_dir / "run";
    if (mkdir(run.c_str(), 0700) != 0) return "cannot make " + run;
    { std::ofstream(client_conf()) << "autospawn = no\n"; }
    const std::string path_env =
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // A home and runtime directory of its own: the server (root or not) reads
    // and writes nothing of the user's, and nothing talks to a session bus.
    m_env = {path_env,
             "HOME=" + m_dir.string(),
             "XDG_RUNTIME_DIR=" + run,
             "XDG_CONFIG_HOME=" + (m_dir / "config").string(),
             "PULSE_RUNTIME_PATH=" + run,
             "PULSE_SERVER=unix:" + socket(),
             "PULSE_CLIENTCONFIG=" + client_conf(),
             "DBUS_SESSION_BUS_ADDRESS=disabled:",
             "LANG=C"};
    const std::string rate_arg = " rate=" + std::to_string(REC_RATE);
    std::vector<std::string> args = {
        find_program("pulseaudio"), "-n",
        "--daemonize=no",           "--system=no",
        "--exit-idle-time=-1",      "--disallow-exit",
        "--use-pid-file=no",        "--disable-shm=yes",
        "--log-target=stderr",      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket()};
    for (const Sink& k : m_sinks) {
      std::string load = "--load=module-null-sink sink_name=" + k.name + rate_arg;
      if (!k.description.empty()) load += " sink_properties=device.description=" + k.description;
      args.push_back(load);
    }
    m_server = std::make_unique<Child>(args, m_env, "/dev/null", "/dev/null", m_dir / "server.log");
    if (!m_server->started()) return "cannot start " + args[0];
    const double t0 = now_s();
    while (!can_connect(socket())) {
      if (!m_server->running()) return "the sound server ended:\n" + read_text(m_dir / "server.log");
      if (now_s() - t0 >= DEADLINE_S)
        return "the sound server did not come up:\n" + read_text(m_dir / "server.log");
      sleep_ms(20);
    }
    const std::string pacat = find_program("pacat"), parec = find_program("parec");
    const std::string raw = "--raw", fmt = "--format=s16le", chans = "--channels=1",
                      rate = "--rate=" + std::to_string(REC_RATE), latency = "--latency-msec=20";
    for (const Sink& k : m_sinks) {
      m_streams.push_back(std::make_unique<Child>(
          std::vector<std::string>{pacat, "--playback", "--device=" + k.name, latency, raw, fmt, chans, rate},
          m_env, "/dev/zero", "/dev/null", m_dir / (k.name + ".pacat.log")));
      m_streams.push_back(std::make_unique<Child>(
          std::vector<std::string>{parec, "--device=" + k.name + ".monitor", raw, fmt, chans, rate, latency},
          m_env, "/dev/null", recording(k.name), m_dir / (k.name + ".parec.log")));
    }
    for (const auto& c : m_streams)
      if (!c->started()) return "cannot start pacat or parec";
    for (const Sink& k : m_sinks) {
      while (file_size(recording(k.name)) < REC_RATE / 10 * 2) {  // 100 ms of the silence recorded
        if (!std::all_of(m_streams.begin(), m_streams.end(), [](const auto& c) { return c->running(); }))
          return "parec or pacat ended:\n" + read_text(m_dir / (k.name + ".parec.log"));
        if (now_s() - t0 >= DEADLINE_S)
          return "nothing recorded:\n" + read_text(m_dir / (k.name + ".parec.log"));
        sleep_ms(20);
      }
    }
    return "";
  }

  //  stop - what the server still holds reaches the recorders, then all end
  void stop() {
    sleep_ms(300);
    for (auto c = m_streams.rbegin(); c != m_streams.rend(); ++c)
      (*c)->stop();  // a recorder before its silence
    if (m_server) m_server->stop();
  }

  std::string socket() const { return m_dir / "run/native"; }
  std::string client_conf() const { return m_dir / "client.conf"; }
  std::string recording(const std::string& sink) const { return m_dir / (sink + ".raw"); }

 private:
  std::filesystem::path m_dir;
  std::vector<Sink> m_sinks;
  std::vector<std::string> m_env;  // the clients' environment
  std::unique_ptr<Child> m_server;
  std::vector<std::unique_ptr<Child>> m_streams;  // per sink: the silence, the recorder
};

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
  if (const std::string why = SoundServer::missing(); !why.empty()) {
    if (why.rfind("pulseaudio is not", 0) == 0) GTEST_SKIP() << why;
    FAIL() << why;
  }
  testing::TempDir dir;
  SoundServer server(dir, {{"null", ""}});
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
  if (const std::string why = SoundServer::missing(); !why.empty()) {
    if (why.rfind("pulseaudio is not", 0) == 0) GTEST_SKIP() << why;
    FAIL() << why;
  }
  testing::TempDir dir;
  SoundServer server(dir, {{"null", ""}, {"iface", "Radio_Interface"}});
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
