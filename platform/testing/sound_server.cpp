// sound_server.cpp - a private PulseAudio for tests and benchmarks.
#include "sound_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "temp_dir.h"
#include "wall_clock.h"

namespace platform::testing {

namespace {

// Brings up a private PulseAudio daemon and the pacat and parec processes around it, then waits
// until sound demonstrably flows. start goes in stages: directory and environment, server, silence
// streams, recorders, and last a check that each recording grows. Failures come back as text, with
// a log's contents where one helps, and children already started stay in m_server and m_streams
// until stop or the destructor ends them. One deadline, counted from the server's launch, covers
// both waits.
constexpr double DEADLINE_S = 15.0;  // generous: a loaded machine starts a server slowly

double now_s() {
  return double(monotonic_us()) * 1e-6;
}

// tv_nsec must stay below one second, hence the split: 300 ms becomes 0 s and 300,000,000 ns.
void sleep_ms(long ms) {
  const timespec ts{ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&ts, nullptr);
}

// A successful connect proves that the server is listening, which the mere presence of the socket
// file would not. The path has to fit sun_path together with its closing zero byte.
bool can_connect(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A missing file counts as empty, so start can poll a recording that parec has not created yet.
off_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::unique_ptr<ChildProcess> start_child(std::vector<std::string> args, const std::vector<std::string>& env,
                                          const std::string& in, const std::string& out,
                                          const std::string& err) {
  ChildSpec spec;
  spec.args = std::move(args);
  spec.env = env;
  spec.in = Stream::file(in);
  spec.out = Stream::file(out);
  spec.err = Stream::file(err);
  return std::make_unique<ChildProcess>(spec);
}

}  // namespace

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH stands for the current directory.
    const std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

SoundServer::SoundServer(std::filesystem::path dir, std::vector<Sink> sinks, int rate)
    : m_dir(std::move(dir)), m_sinks(std::move(sinks)), m_rate(rate) {}

// Ends the children in the same order as stop but without its pause, so the tail of a recording
// may be lost if only the destructor runs. After stop, each child is told to stop a second time.
SoundServer::~SoundServer() {
  for (auto c = m_streams.rbegin(); c != m_streams.rend(); ++c) (*c)->stop();
  if (m_server) m_server->stop();
}

// pacat is asked for only when a sink is kept alive, and parec only when one is recorded.
std::string SoundServer::missing() const {
  if (find_on_path("pulseaudio").empty()) return "pulseaudio is not installed (Debian package pulseaudio)";
  const bool streams =
      std::any_of(m_sinks.begin(), m_sinks.end(), [](const Sink& k) { return k.keep_alive; });
  const bool records = std::any_of(m_sinks.begin(), m_sinks.end(), [](const Sink& k) { return k.record; });
  if ((streams && find_on_path("pacat").empty()) || (records && find_on_path("parec").empty()))
    return "parec or pacat is missing (Debian package pulseaudio-utils)";
  return "";
}

std::string SoundServer::start() {
  const std::string run = (m_dir / "run").string();
  // mkdir also fails when the directory exists, so start needs an existing m_dir and succeeds only
  // once in it.
  if (mkdir(run.c_str(), 0700) != 0) return "cannot make " + run;
  { std::ofstream(client_conf()) << "autospawn = no\n"; }
  const char* path = std::getenv("PATH");
  // Clients get exactly this list, so nothing of the user's PulseAudio settings leaks in. The
  // autospawn line in the client configuration keeps a client from launching another server when
  // it cannot connect.
  m_env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
           "HOME=" + m_dir.string(),
           "XDG_RUNTIME_DIR=" + run,
           "XDG_CONFIG_HOME=" + (m_dir / "config").string(),
           "PULSE_RUNTIME_PATH=" + run,
           "PULSE_SERVER=unix:" + socket(),
           "PULSE_CLIENTCONFIG=" + client_conf(),
           "DBUS_SESSION_BUS_ADDRESS=disabled:",
           "SDL_AUDIODRIVER=pulseaudio",
           "LANG=C"};
  const std::string rate_arg = m_rate > 0 ? " rate=" + std::to_string(m_rate) : "";
  // With -n no default startup script is read, so the socket module and the null sinks loaded
  // below are all the server is told to load. Its log goes to stderr and thus into server.log,
  // which the error messages quote.
  std::vector<std::string> args = {
      find_on_path("pulseaudio"), "-n",
      "--daemonize=no",           "--system=no",
      "--exit-idle-time=-1",      "--disallow-exit",
      "--use-pid-file=no",        "--disable-shm=yes",
      "--log-target=stderr",      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket()};
  for (const Sink& k : m_sinks) {
    std::string load = "--load=module-null-sink sink_name=" + k.name + rate_arg;
    // Module arguments are split at blanks and nothing is quoted here, so a description with
    // blanks must bring its own quoting.
    if (!k.description.empty()) load += " sink_properties=device.description=" + k.description;
    args.push_back(load);
  }
  const std::string server_log = (m_dir / "server.log").string();
  try {
    m_server = start_child(args, m_env, "/dev/null", "/dev/null", server_log);
  } catch (const std::exception& e) {
    return "cannot start " + args[0] + ": " + e.what();
  }
  const double t0 = now_s();
  while (!can_connect(socket())) {
    // Checked in every round, so a server that dies at once is reported at once and not after the
    // full deadline.
    if (!m_server->running()) return "the sound server ended:\n" + read_text(server_log);
    if (now_s() - t0 >= DEADLINE_S) return "the sound server did not come up:\n" + read_text(server_log);
    sleep_ms(20);
  }
  // Playback and recording share one format, 16-bit mono, so a frame is 2 bytes. A rate of 0
  // leaves the sinks at the server's default, but the streams still need a number and take 44100.
  const std::string raw = "--raw", fmt = "--format=s16le", chans = "--channels=1",
                    rate = "--rate=" + std::to_string(m_rate > 0 ? m_rate : 44100),
                    latency = "--latency-msec=20";
  try {
    // The silences go in first and the recorders behind them; stop and the destructor rely on this
    // order when they walk m_streams backwards.
    for (const Sink& k : m_sinks)
      if (k.keep_alive)
        m_streams.push_back(start_child(
            {find_on_path("pacat"), "--playback", "--device=" + k.name, latency, raw, fmt, chans, rate},
            m_env, "/dev/zero", "/dev/null", (m_dir / (k.name + ".pacat.log")).string()));
    for (const Sink& k : m_sinks)
      if (k.record)
        m_streams.push_back(start_child(
            {find_on_path("parec"), "--device=" + k.name + ".monitor", raw, fmt, chans, rate, latency}, m_env,
            "/dev/null", recording(k.name), (m_dir / (k.name + ".parec.log")).string()));
  } catch (const std::exception& e) {
    return std::string("cannot start pacat or parec: ") + e.what();
  }
  for (const Sink& k : m_sinks) {
    if (!k.record) continue;
    // At 44100 Hz a tenth of a second is 4410 frames, so the wait ends at 8820 bytes; at 48000 Hz
    // it ends at 9600.
    const int rate_hz = m_rate > 0 ? m_rate : 44100;
    while (file_size(recording(k.name)) < rate_hz / 10 * 2) {  // 100 ms of silence recorded
      if (!std::all_of(m_streams.begin(), m_streams.end(), [](const auto& c) { return c->running(); }))
        return "parec or pacat ended:\n" + read_text((m_dir / (k.name + ".parec.log")).string());
      if (now_s() - t0 >= DEADLINE_S)
        return "nothing recorded:\n" + read_text((m_dir / (k.name + ".parec.log")).string());
      sleep_ms(20);
    }
  }
  return "";
}

// The same five settings stand in m_env, so a change to one belongs in both places.
std::vector<std::string> SoundServer::client_env() const {
  return {"PULSE_SERVER=unix:" + socket(), "PULSE_CLIENTCONFIG=" + client_conf(),
          "DBUS_SESSION_BUS_ADDRESS=disabled:", "SDL_AUDIODRIVER=pulseaudio", "LANG=C"};
}

// The pause lets sound still buffered in the sinks get through the monitors while the recorders
// are running.
void SoundServer::stop() {
  sleep_ms(300);
  // The recorders (started last) before the silences, the server last.
  for (auto c = m_streams.rbegin(); c != m_streams.rend(); ++c) (*c)->stop();
  if (m_server) m_server->stop();
}

}  // namespace platform::testing
