// service_e2e_test.cpp - trabinex as a service runs it: a render on a
// schedule decoded back (passes, carrier, start to start), and the unattended
// beacon talking to a service manager's notification socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "child_process.h"
#include "fresh_dir.h"
#include "morse_audio.h"
#include "temp_dir.h"

extern char** environ;

namespace beacon::testing {
namespace {

const std::string TRABINEX = TRABINEX_PATH;
using beacon_test::write_file;
using platform::testing::read_text;

// Child - trabinex with /dev/null as input and output, standard error to a
// file, the environment extended by env.
struct Child {
  Child(std::vector<std::string> args, const std::string& err_path, std::vector<std::string> env)
      : process(spec(std::move(args), err_path, std::move(env))) {}
  int wait() { return process.wait(); }

  static platform::testing::ChildSpec spec(std::vector<std::string> args, const std::string& err_path,
                                           std::vector<std::string> env) {
    platform::testing::ChildSpec s;
    s.args = {TRABINEX};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = std::move(env);
    s.inherit_env = true;
    s.out = platform::testing::Stream::null();
    s.err = platform::testing::Stream::file(err_path);
    return s;
  }
  platform::testing::ChildProcess process;
};

TEST(ServiceE2e, AScheduledRenderHoldsItsPassesCarrierAndStarts) {
  const std::string dir = beacon_test::fresh_dir("service_e2e_");
  write_file(dir + "b.cfg", "TX=test *\r\n");
  const std::string wav = dir + "sched.wav";
  Child c({"--config", dir + "b.cfg", "--address", "388", "--render", wav, "--every", "12s", "--repeat", "3",
           "--passes", "2", "--carrier", "3"},
          dir + "err.txt", {"CW_VIRTUAL_CLOCK=1"});
  ASSERT_EQ(c.wait(), 0) << read_text(dir + "err.txt");

  std::vector<float> x;
  int rate = 0;
  std::string why;
  ASSERT_TRUE(audio::read_mono(wav, &x, &rate, &why)) << why;
  audio::Analysis a = audio::analyse(x, rate);
  // Per transmission: "test" twice (6 + 6 tones), then the carrier.
  constexpr int N = 13;
  ASSERT_EQ(a.tones.size(), 3u * N) << "tones";
  for (int k = 0; k < 3; ++k) {
    std::vector<audio::Tone> tx(a.tones.begin() + N * k, a.tones.begin() + N * k + N - 1);
    EXPECT_EQ(audio::decode(tx, 118), "test test") << k;
    const audio::Tone& carrier = a.tones[size_t(N * k + N - 1)];
    EXPECT_NEAR(carrier.key_off_ms - carrier.key_on_ms, 3000.0, 1.0) << k;
    if (k > 0) {
      EXPECT_NEAR(a.tones[size_t(N * k)].key_on_ms - a.tones[size_t(N * (k - 1))].key_on_ms, 12000.0, 1.0);
    }
  }
  // The log's lines: one per transmission, each at its place in the file
  // (12 s apart, the first at its start), with its passes and length.
  const std::string err = read_text(dir + "err.txt");
  int lines = 0;
  size_t at = 0;
  for (size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string l = err.substr(at, end - at);
    int h, mi, sec, ms, passes, len, used = 0;
    const int got =
        std::sscanf(l.c_str(), "trabinex: transmission at %d:%2d:%2d.%3d in the file: %d passes, %d ms%n", &h,
                    &mi, &sec, &ms, &passes, &len, &used);
    EXPECT_EQ(got, 6) << l;
    EXPECT_EQ(size_t(used), l.size()) << l;
    EXPECT_EQ(passes, 2) << l;
    const double at_s = h * 3600.0 + mi * 60.0 + sec + ms / 1000.0;
    EXPECT_NEAR(at_s, 12.0 * lines, 0.05) << l;
    if (lines < int(a.tones.size()) / N) {  // the first tone follows the start within the set-up
      EXPECT_NEAR(a.tones[size_t(N * lines)].key_on_ms / 1000.0, at_s, 0.2) << l;
    }
    ++lines;
  }
  EXPECT_EQ(lines, 3) << err;
}

TEST(ServiceE2e, TheUnattendedBeaconTellsTheServiceManagerWhatItDoes) {
  const std::string dir = beacon_test::fresh_dir("service_e2e_");
  write_file(dir + "b.cfg", "TX=e *\r\n");
  // The service manager's end: a datagram socket, as systemd binds it.
  const std::string sock_path = dir + "notify";
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  ASSERT_LT(sock_path.size(), sizeof sa.sun_path);
  std::strcpy(sa.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

  // Real time: the watchdog wants to hear from it every 0.2 s.
  Child c({"--config", dir + "b.cfg", "--address", "388", "--audio", "none", "--every", "2s"},
          dir + "err.txt", {"NOTIFY_SOCKET=" + sock_path, "WATCHDOG_USEC=200000"});
  std::vector<std::string> got;
  auto receive = [&](int timeout_ms) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    char buf[256];
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.emplace_back(buf, size_t(n));
    return true;
  };
  int watchdogs = 0;
  // Generous: a loaded machine may be slow to start the program.
  while (watchdogs < 3 && receive(30'000))
    if (got.back() == "WATCHDOG=1") ++watchdogs;
  ASSERT_EQ(watchdogs, 3) << ::testing::PrintToString(got);
  EXPECT_EQ(got.front(), "READY=1");
  EXPECT_EQ(std::count(got.begin(), got.end(), "READY=1"), 1);
  ASSERT_GT(c.process.pid(), 0);
  c.process.signal(SIGTERM);
  while (receive(30'000) && got.back() != "STOPPING=1") {
  }
  EXPECT_EQ(got.back(), "STOPPING=1");
  EXPECT_EQ(c.wait(), 128 + SIGTERM);
  close(sock);
}

//  journal_env - what systemd gives a service whose output goes to the
//  journal: JOURNAL_STREAM naming the stream (here the file at out_path)
std::vector<std::string> journal_env(const std::string& out_path) {
  write_file(out_path, "");
  struct stat st {};
  EXPECT_EQ(stat(out_path.c_str(), &st), 0);
  return {"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
}

//  run_as_service - trabinex with its output to out_path, its errors to
//  err_path; stopped by SIGTERM once stop_when holds (polled for up to 30 s),
//  or left to run to its end without one. A set time instead would race the
//  program's start on a loaded machine.
int run_as_service(std::vector<std::string> args, const std::string& out_path, const std::string& err_path,
                   std::vector<std::string> env, const std::function<bool()>& stop_when = nullptr) {
  platform::testing::ChildSpec s = Child::spec(std::move(args), err_path, std::move(env));
  s.out = platform::testing::Stream::file(out_path);
  platform::testing::ChildProcess p(s);
  if (stop_when) {
    for (int i = 0; i < 3000 && !stop_when(); ++i) usleep(10'000);
    p.signal(SIGTERM);
  }
  return p.wait();
}

size_t whole_lines(const std::string& s) {
  return size_t(std::count(s.begin(), s.end(), '\n'));
}

TEST(ServiceE2e, AServicesJournalHoldsALinePerTransmissionAndNoScreen) {
  const std::string dir = beacon_test::fresh_dir("service_e2e_");
  write_file(dir + "b.cfg", "TX=e *\r\n");
  // With a schedule (as the unit runs it) and without one: the same lines.
  for (bool scheduled : {true, false}) {
    SCOPED_TRACE(scheduled ? "with --every" : "without a schedule");
    std::vector<std::string> args = {"--config", dir + "b.cfg", "--address", "388", "--audio", "none"};
    if (scheduled) args.insert(args.end(), {"--every", "10s"});
    const std::string out = dir + "out.txt", err = dir + "err.txt";
    std::vector<std::string> env = journal_env(out);
    env.push_back("CW_VIRTUAL_CLOCK=1");
    const size_t wanted = scheduled ? 2 : 1;
    EXPECT_EQ(run_as_service(args, out, err, env, [&] { return whole_lines(read_text(err)) >= wanted; }),
              128 + SIGTERM);
    EXPECT_EQ(read_text(out), "") << "screens in the journal";
    const std::string said = read_text(err);
    int transmissions = 0;
    size_t at = 0;
    for (size_t end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string l = said.substr(at, end - at);
      EXPECT_EQ(l.rfind("trabinex: transmission 20", 0), 0u) << l;  // a date of this century, not 1970
      ++transmissions;
    }
    EXPECT_GE(transmissions, int(wanted)) << said;
  }
}

TEST(ServiceE2e, AServiceWithoutItsTextSaysSoInOneLine) {
  const std::string dir = beacon_test::fresh_dir("service_e2e_");
  const std::string out = dir + "out.txt", err = dir + "err.txt";
  std::vector<std::string> env = journal_env(out);
  env.push_back("CW_VIRTUAL_CLOCK=1");  // the message's pause passes at once
  EXPECT_EQ(
      run_as_service({"--config", dir + "hill.cfg", "--address", "388", "--audio", "none", "--every", "10m"},
                     out, err, env),
      1);
  EXPECT_EQ(read_text(out), "");
  EXPECT_EQ(read_text(err), "trabinex: " + dir + "hill.cfg: No such file or directory\n");
  // Off the journal (a terminal's or a pipe's output), the screen keeps its DOS message.
  EXPECT_EQ(run_as_service({"--config", dir + "hill.cfg", "--address", "388", "--audio", "none"}, out, err,
                           {"CW_VIRTUAL_CLOCK=1"}),
            1);
  EXPECT_NE(read_text(out).find("Datei \"TRABINEX.CFG\" nicht vorhanden!!!"), std::string::npos);
  EXPECT_EQ(read_text(err), "trabinex: " + dir + "hill.cfg: No such file or directory\n");
  // A JOURNAL_STREAM inherited from a service (a shell started from one) that
  // names another stream than the output: the screens stay too.
  std::vector<std::string> inherited = journal_env(dir + "elsewhere.txt");
  inherited.push_back("CW_VIRTUAL_CLOCK=1");
  EXPECT_EQ(run_as_service({"--config", dir + "hill.cfg", "--address", "388", "--audio", "none"}, out, err,
                           inherited),
            1);
  EXPECT_NE(read_text(out).find("Datei \"TRABINEX.CFG\" nicht vorhanden!!!"), std::string::npos);
}

TEST(ServiceE2e, ShowConfigNamesTheFileAndItsText) {
  const std::string dir = beacon_test::fresh_dir("service_e2e_");
  write_file(dir + "b.cfg", "head\nTX=vvv de dl0xyz \x84*tail");  // the file's CP437, shown as UTF-8
  const std::string out = dir + "out.txt", err = dir + "err.txt";
  EXPECT_EQ(run_as_service({"--config", dir + "b.cfg", "--show-config"}, out, err, {}), 0);
  EXPECT_EQ(read_text(out), dir + "b.cfg\nvvv de dl0xyz \xC3\xA4\n");
  EXPECT_EQ(read_text(err), "");
  EXPECT_EQ(run_as_service({"--config", dir + "none.cfg", "--show-config"}, out, err, {}), 1);
  EXPECT_EQ(read_text(out), "");
  EXPECT_EQ(read_text(err), "trabinex: " + dir + "none.cfg: No such file or directory\n");
}

}  // namespace
}  // namespace beacon::testing
