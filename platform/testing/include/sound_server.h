// sound_server.h - a PulseAudio server of a test's or a benchmark's own, in a
// directory of its own, with null sinks by name; and the PATH search the
// harnesses use to find the programs they start.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

class ChildProcess;

//  find_on_path - the full path of an executable name along PATH, or ""
std::string find_on_path(const std::string& name);

// SoundServer - a private PulseAudio: its own home and runtime directory, so it
// reads and writes nothing of the user's and talks to no session bus;
// anonymous clients on a unix socket; null sinks by name. A sink can be kept
// running by a stream of silence at a low latency (a sink that serves only a
// stream with pacat's default buffer of seconds wakes that seldom, and a new
// stream waits up to as long before it starts) and recorded from its monitor
// into recording(name). Everything it started is stopped by its pid.
class SoundServer {
 public:
  struct Sink {
    std::string name;
    std::string description = "";  // what SDL lists it as; "" = PulseAudio's own
    bool keep_alive = true;        // a stream of silence plays on it all along
    bool record = true;            // its monitor recorded into recording(name)
  };

  //  SoundServer - nothing starts before start(); rate is each sink's (0 = PulseAudio's default)
  SoundServer(std::filesystem::path dir, std::vector<Sink> sinks, int rate);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  //  missing - why no server can run here: pulseaudio, or pacat/parec when
  //  a sink needs them, is not installed; "" when it can
  std::string missing() const;
  //  start - the server up, and every recorder recording; "" or what failed
  std::string start();
  //  stop - what the server still holds reaches the recorders, then all end
  void stop();

  //  env - a whole environment for a client of this server (PATH, home,
  //  runtime directory, server address, SDL's driver)
  const std::vector<std::string>& env() const { return m_env; }
  //  client_env - what a client run in the user's own environment needs on
  //  top of it: the server's address, its client configuration, SDL's driver
  std::vector<std::string> client_env() const;
  std::string socket() const { return (m_dir / "run/native").string(); }
  std::string client_conf() const { return (m_dir / "client.conf").string(); }
  std::string recording(const std::string& sink) const { return (m_dir / (sink + ".raw")).string(); }

 private:
  std::filesystem::path m_dir;
  std::vector<Sink> m_sinks;
  int m_rate;
  std::vector<std::string> m_env;
  std::unique_ptr<ChildProcess> m_server;
  std::vector<std::unique_ptr<ChildProcess>> m_streams;  // in start order: silences, recorders
};

}  // namespace platform::testing
