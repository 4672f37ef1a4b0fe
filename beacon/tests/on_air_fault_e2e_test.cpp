// on_air_fault_e2e_test.cpp - trabinex on the air while its devices fail:
// a fault proxy in front of a real rigctld (silent, slow, garbage, a PTT-off
// refused), serial lines that will not clear (the modem shim), GPIO lines
// through the GPIO shim, a PTT with no tone to send, and what is left behind.
// Every way out must say a line that stayed on, and end with status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fresh_dir.h"
#include "modem_log.h"
#include "pty_session.h"
#include "rig_proxy.h"
#include "rigctld_daemon.h"
#include "sound_server.h"
#include "temp_dir.h"

namespace beacon::testing {
namespace {

using platform::testing::read_text;

// The program and the two preloaded shims come from the build as path macros, so the tests run
// exactly the binaries just built.
const std::string TRABINEX = TRABINEX_PATH;
const std::string MODEM_SHIM = MODEM_SHIM_PATH;
const std::string GPIO_SHIM = GPIO_SHIM_PATH;
// The last two options leave SIGSEGV and SIGABRT to the program, whose handlers have to drop the
// lines; the second switches off the demand that the sanitizer runtime be loaded ahead of a
// preloaded shim.
const std::string ASAN = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0:handle_segv=0:handle_abort=0";

// Program - trabinex started with these arguments and extra environment,
// standard input /dev/null, its error stream kept; killed by its pid at the end.
class Program {
 public:
  // The specification is filled step by step in the body and the child is started at its end, by
  // emplace. This is why the child sits in an optional, which holds a value from then on.
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& err_path) {
    platform::testing::ChildSpec s;
    s.args = {TRABINEX};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = env;
    s.inherit_env = true;
    s.out = platform::testing::Stream::null();
    s.err = platform::testing::Stream::file(err_path);
    m_child.emplace(s);
  }
  // Covers the early return of a failed ASSERT or a skip: the beacon is ended with its test, also
  // when the fault under test has made it hang.
  ~Program() { m_child->kill_now(); }
  void signal(int s) { m_child->signal(s); }
  // Gives nullopt when the child is still running after 20 s. Comparing that with a status fails,
  // so a hang shows up as a failed expectation.
  std::optional<int> wait_exit() { return m_child->wait_for_exit(std::chrono::seconds(20)); }

 private:
  std::optional<platform::testing::ChildProcess> m_child;
};

// Asks the condition first and sleeps afterwards, so a condition that already holds costs no time.
// False comes after 2000 tries, about 20 s of real time.
bool wait_until(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    radio_test::sleep_ms(10);
  }
  return false;
}

// Uses the steady clock, so a change of the system time during a test does not distort the figure.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The directory must end in a slash. With the text "0" the file holds "TX=0*"; a second call for
// the same directory replaces the first file's text, so a test with several configurations runs
// them one after the other.
std::string config(const std::string& dir, const std::string& text) {
  beacon_test::write_file(dir + "beacon.cfg", "TX=" + text + "*\r\n");
  return dir + "beacon.cfg";
}

// Counts newlines: the empty string gives 0, and a last line without its newline is not counted. A
// result of 1 thus means one finished message.
size_t lines_in(const std::string& s) {
  return size_t(std::count(s.begin(), s.end(), '\n'));
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// ---------------------------------------------------------------- a sick rig

struct RigFault {
  const char* name;
  radio_test::RigProxy::Mode mode;
  // The delay handed to the proxy along with the mode; the cases that do not delay give 0.
  int delay_ms;
  const char* said;  // in the one line that ends the run
};
void PrintTo(const RigFault& f, std::ostream* os) {
  *os << f.name;
}

class RigFaultE2e : public ::testing::TestWithParam<RigFault> {};

// The rig falls sick while the beacon is on the air: the check notices it,
// names what it saw, ends the run with status 1, and says that the PTT may
// still be on when the rig did not confirm it off.
TEST_P(RigFaultE2e, IsNoticedAndNamedAndEndsTheRun) {
  const RigFault& f = GetParam();
  // The daemon holds the true PTT state and the proxy stands between it and the program. The test
  // asks the daemon directly, so it can still see the rig's state when the program no longer can.
  radio_test::Rigctld daemon;
  if (!daemon.ok()) GTEST_SKIP() << "rigctld (Debian package libhamlib-utils) did not start";
  radio_test::RigProxy proxy(daemon.port());
  ASSERT_TRUE(proxy.ok());
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  Program p(
      {"--config", config(dir, "0"), "--record", dir + "rec.wav", "--address", "388", "--ptt", proxy.spec()},
      {"CW_VIRTUAL_CLOCK=1"}, err);
  // The fault has to strike on the air. Set any earlier, it would hit the connection's set-up and
  // end the run by another path.
  ASSERT_TRUE(wait_until([&] { return daemon.ptt() == 1; })) << read_text(err);
  const auto t0 = std::chrono::steady_clock::now();
  proxy.set_mode(f.mode, f.delay_ms);
  EXPECT_EQ(p.wait_exit(), 1) << "the fault was not noticed";
  std::printf("%s rig: the run ended %.2f s after the fault\n", f.name, seconds_since(t0));
  const std::string said = read_text(err);
  // The message must begin with the spec as it was given on the command line, here the proxy's, so
  // that the operator knows which PTT failed.
  EXPECT_EQ(said.rfind("trabinex: PTT " + proxy.spec() + ": ", 0), 0u) << said;
  EXPECT_TRUE(contains(said, f.said)) << said;
  // The failed check and the PTT-off that could not be confirmed have to share one line and not be
  // reported separately.
  EXPECT_EQ(lines_in(said), 1u) << said;
  // In the silent case nothing reaches the rig, so its PTT is known to be on still. For the other
  // two faults the final state is left open.
  if (f.mode == radio_test::RigProxy::Mode::silent) {
    // The rig never heard the PTT-off: the operator must be told.
    EXPECT_EQ(daemon.ptt(), 1);
    EXPECT_TRUE(contains(said, "the PTT line did not go off")) << said;
  }
}

// The slow rig answers after 5000 ms, ten times the 500 ms the program waits, so it is expected to
// give the same message as the silent one.
INSTANTIATE_TEST_SUITE_P(
    Rig, RigFaultE2e,
    ::testing::Values(
        RigFault{"Silent", radio_test::RigProxy::Mode::silent, 0, "gave no answer to 't' within 500 ms"},
        RigFault{"Slow", radio_test::RigProxy::Mode::slow, 5000, "gave no answer to 't' within 500 ms"},
        RigFault{"Garbage", radio_test::RigProxy::Mode::garbage, 0, "answered garbage"}),
    [](const ::testing::TestParamInfo<RigFault>& i) { return std::string(i.param.name); });

// A stop while the rig hangs: the program does not wait for it, and says the
// PTT may still be on.
TEST(RigFaultE2e, SigtermWhileTheRigHangsEndsAtOnceAndSaysSo) {
  radio_test::Rigctld daemon;
  if (!daemon.ok()) GTEST_SKIP() << "rigctld (Debian package libhamlib-utils) did not start";
  radio_test::RigProxy proxy(daemon.port());
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  Program p(
      {"--config", config(dir, "0"), "--record", dir + "rec.wav", "--address", "388", "--ptt", proxy.spec()},
      {"CW_VIRTUAL_CLOCK=1"}, err);
  ASSERT_TRUE(wait_until([&] { return daemon.ptt() == 1; })) << read_text(err);
  // The rig goes silent before the signal is sent; the other way round the PTT-off could still get
  // through.
  proxy.set_mode(radio_test::RigProxy::Mode::silent);
  const auto t0 = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  // The status is 1 and not 128 + SIGTERM: a PTT that was not confirmed off outweighs the signal
  // in the exit status.
  EXPECT_EQ(p.wait_exit(), 1);
  std::printf("stop with a hung rig: %.2f s\n", seconds_since(t0));
  EXPECT_TRUE(contains(read_text(err), "the PTT line did not go off")) << read_text(err);
}

// The rig takes every command but the PTT-off (RPRT -1): each way out says
// so in one line and ends with status 1.
enum class Stop { sigterm, sigint, sighup, tx_limit };
// Shared by the refused PTT-off and the stuck serial line. It has no status field because in both
// each way out must end with 1.
struct StopCase {
  const char* name;
  Stop stop;
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}
class RefusedPttOffE2e : public ::testing::TestWithParam<StopCase> {};

TEST_P(RefusedPttOffE2e, IsSaidAndFailsTheRun) {
  const StopCase& c = GetParam();
  radio_test::Rigctld daemon;
  if (!daemon.ok()) GTEST_SKIP() << "rigctld (Debian package libhamlib-utils) did not start";
  radio_test::RigProxy proxy(daemon.port());
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  std::vector<std::string> args = {"--config", config(dir, "0"), "--record",  dir + "rec.wav", "--address",
                                   "388",      "--ptt",          proxy.spec()};
  // A generous limit: the PTT has to be seen on and the proxy switched over before the limit ends
  // the run.
  if (c.stop == Stop::tx_limit) args.insert(args.end(), {"--tx-limit", "20"});
  Program p(args, {"CW_VIRTUAL_CLOCK=1"}, err);
  ASSERT_TRUE(wait_until([&] { return daemon.ptt() == 1; })) << read_text(err);
  // From here the rig still answers its state query, so the run goes on until the stop and the
  // failure appears at the PTT-off itself.
  proxy.set_mode(radio_test::RigProxy::Mode::refuse_off);
  // For the transmit limit none of the three signals is sent, and the program stops by itself.
  if (c.stop == Stop::sigterm) p.signal(SIGTERM);
  if (c.stop == Stop::sigint) p.signal(SIGINT);
  if (c.stop == Stop::sighup) p.signal(SIGHUP);
  EXPECT_EQ(p.wait_exit(), 1);
  // Asked of the rig behind the proxy. If it were off, the refusal had not worked and the message
  // below would be about something else.
  EXPECT_EQ(daemon.ptt(), 1) << "the proxy let the PTT-off through";
  const std::string said = read_text(err);
  // The open parenthesis is part of the text searched for: the details that follow it hold the
  // rig's own answer, RPRT -1.
  EXPECT_TRUE(contains(said, "the PTT line did not go off (tried twice")) << said;
  EXPECT_TRUE(contains(said, "RPRT -1")) << said;
  EXPECT_EQ(lines_in(said), 1u) << said;
  if (c.stop == Stop::tx_limit) {
    // When the limit ended the run, the line starts with that reason and the failed PTT-off
    // follows in the same line.
    EXPECT_EQ(said.rfind("trabinex: transmission stopped: it reached", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, RefusedPttOffE2e,
                         ::testing::Values(StopCase{"Sigterm", Stop::sigterm},
                                           StopCase{"Sigint", Stop::sigint}, StopCase{"Sighup", Stop::sighup},
                                           StopCase{"TxLimit", Stop::tx_limit}),
                         [](const ::testing::TestParamInfo<StopCase>& i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------- serial lines that will not clear

struct FakeSerial {
  // Each step depends on the one before, and the path stays empty if one fails. Holding the master
  // keeps the slave's path usable while the program has it open.
  FakeSerial() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
  }
  ~FakeSerial() {
    if (master >= 0) close(master);
  }
  int master = -1;
  std::string path;
};

using beacon_test::modem_events;
using beacon_test::raised_since_open;

class StuckSerialE2e : public ::testing::TestWithParam<StopCase> {};

// Same pattern as with the refusing rig, one level lower: here the ioctl that clears a line fails,
// so the program has to report an error of the system and not an answer of a rig.
TEST_P(StuckSerialE2e, ALineThatWillNotClearIsSaidAndFailsTheRun) {
  const StopCase& c = GetParam();
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  FakeSerial dev;
  const std::string log = dir + "modem.log", stuck = dir + "stuck";
  std::vector<std::string> args = {"--config",  config(dir, "0"),
                                   "--audio",   "none",
                                   "--address", "388",
                                   "--ptt",     "serial:" + dev.path + ":RTS",
                                   "--key",     "serial:" + dev.path + ":DTR"};
  if (c.stop == Stop::tx_limit) args.insert(args.end(), {"--tx-limit", "20"});
  Program p(args,
            {"CW_VIRTUAL_CLOCK=1", "LD_PRELOAD=" + MODEM_SHIM, "MODEM_SHIM_DEVICES=" + dev.path,
             "MODEM_SHIM_LOG=" + log, "MODEM_SHIM_STUCK=" + stuck, ASAN},
            err);
  // Waits for RTS to be raised after the clearing that follows the open. The open raises RTS too,
  // and stopping then would catch the PTT before it was keyed.
  ASSERT_TRUE(wait_until([&] { return raised_since_open(modem_events(log, dev.path), "rts=1"); }))
      << read_text(log);
  // The appearance of this file is the switch: from now on the shim refuses to clear lines. It
  // must not exist at the start, or the clearing after the open would fail already.
  beacon_test::write_file(stuck, "");
  if (c.stop == Stop::sigterm) p.signal(SIGTERM);
  if (c.stop == Stop::sigint) p.signal(SIGINT);
  if (c.stop == Stop::sighup) p.signal(SIGHUP);
  EXPECT_EQ(p.wait_exit(), 1);
  const std::string said = read_text(err);
  EXPECT_TRUE(contains(said, "the PTT line did not go off (tried twice")) << said;
  // "Input/output error" is the system's text for EIO. The message names the device and the line,
  // so the operator knows which cable to pull.
  EXPECT_TRUE(contains(said, dev.path + ": cannot clear RTS: Input/output error")) << said;
  // PTT and key are on the same adapter, so both may fail to clear, yet the run is summed up in
  // one line.
  EXPECT_EQ(lines_in(said), 1u) << said;
}

// The same four ways out as for the refusing rig, so an orderly stop is held to one rule whatever
// kind of PTT is in use.
INSTANTIATE_TEST_SUITE_P(WaysOut, StuckSerialE2e,
                         ::testing::Values(StopCase{"Sigterm", Stop::sigterm},
                                           StopCase{"Sigint", Stop::sigint}, StopCase{"Sighup", Stop::sighup},
                                           StopCase{"TxLimit", Stop::tx_limit}),
                         [](const ::testing::TestParamInfo<StopCase>& i) {
                           return std::string(i.param.name);
                         });

// ESC on a terminal: the line is said once the terminal is itself again.
TEST(StuckSerialE2e, EscOnATerminalSaysItAfterTheScreen) {
  const std::string dir = beacon_test::fresh_dir("on_air_fault_");
  FakeSerial dev;
  const std::string log = dir + "modem.log", stuck = dir + "stuck";
  platform::PtySession s({TRABINEX, "--config", config(dir, "e"), "--audio", "none", "--ptt",
                          "serial:" + dev.path + ":RTS", "--key", "serial:" + dev.path + ":DTR"},
                         {.env = {{"CW_VIRTUAL_CLOCK", "1"},
                                  {"LD_PRELOAD", MODEM_SHIM},
                                  {"MODEM_SHIM_DEVICES", dev.path},
                                  {"MODEM_SHIM_LOG", log},
                                  {"MODEM_SHIM_STUCK", stuck},
                                  {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}}});
  ASSERT_TRUE(s.wait_for_text("Jetzt eingeben")) << s.screen_text();
  s.send("388\r");
  // The PTT up: the open's own "rts=1" comes before the address is taken.
  ASSERT_TRUE(wait_until([&] { return raised_since_open(modem_events(log, dev.path), "rts=1"); }))
      << read_text(log);
  // Created before ESC is sent, so that already the first attempt to clear the line fails.
  beacon_test::write_file(stuck, "");
  s.send(platform::PtySession::ESC);
  // ESC normally ends with 0; the line that stayed on turns it into 1.
  EXPECT_EQ(s.wait_exit(), 1);
  // Searched in all the bytes the terminal received, not in the drawn screen, since the message
  // comes after the screen has been left.
  EXPECT_TRUE(contains(s.output(), "did not go off (tried twice")) << s.output();
}

// One adapter under two spellings is one device: one open, which leaves the
// inverted PTT's line idle (high) instead of a second open clearing it.
TEST(OnAirDeviceE2e, OneDeviceUnderTwoSpellingsIsOpenedOnce) {
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  FakeSerial dev;
  // Puts "./" before the last part of the path: "/dev/pts/7" becomes "/dev/pts/./7". The strings
  // differ but lead to the same device, so comparing the two arguments as text would not be
  // enough.
  const std::string other = "/dev/pts/./" + dev.path.substr(dev.path.rfind('/') + 1);
  const std::string log = dir + "modem.log";
  // The PTT is inverted because that makes a second open visible: it would clear RTS, which for
  // this PTT means on.
  Program p({"--config", config(dir, "e"), "--audio", "none", "--address", "388", "--tx-limit", "2", "--ptt",
             "serial:" + dev.path + ":RTS:inverted", "--key", "serial:" + other + ":DTR"},
            {"CW_VIRTUAL_CLOCK=1", "LD_PRELOAD=" + MODEM_SHIM, "MODEM_SHIM_DEVICES=" + dev.path + "," + other,
             "MODEM_SHIM_LOG=" + log, ASAN},
            err);
  EXPECT_EQ(p.wait_exit(), 1);
  const std::string all = read_text(log);
  // The shim watches both spellings, so an open under the second one would show up in the log
  // under that name.
  EXPECT_EQ(modem_events(log, other).size(), 0u) << "opened a second time: " << all;
  std::vector<std::string> e = modem_events(log, dev.path);
  ASSERT_GE(e.size(), 2u) << all;
  // The clearing after the single open must take both uses into account at once: RTS kept high for
  // the inverted PTT, DTR low for the key.
  EXPECT_EQ(e[1], "bic rts=1 dtr=0") << all;
}

// ---------------------------------------------------------------- GPIO

std::vector<std::string> gpio_events(const std::string& log) {
  // Returns the shim's log line by line in the order of events. Requests, settings and releases of
  // all lines are mixed, so callers pick by the text in front.
  std::vector<std::string> out;
  std::stringstream in(read_text(log));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The order matters: the five signals come first and their values 0 to 4 index the array of signal
// numbers in the test below. A new signal belongs after sigsegv and into that array; ways without
// a signal go behind.
enum class GpioWay { sigterm, sigint, sighup, sigquit, sigsegv, tx_limit, esc, gone };
struct GpioCase {
  const char* name;
  GpioWay way;
  int status;
};
void PrintTo(const GpioCase& c, std::ostream* os) {
  *os << c.name;
}
class GpioE2e : public ::testing::TestWithParam<GpioCase> {};

// PTT on GPIO17 by number, key on GPIO18 by name: requested as outputs that
// start inactive, following the beacon, and driven inactive on every way
// out, the emergency stop of a fatal signal included.
TEST_P(GpioE2e, LinesStartInactiveAndAreDroppedOnTheWayOut) {
  // Each case waits for the key line to go active, ends the run in its own way and then checks the
  // log from both ends: the two requests at its start, and the last change of each line.
  const GpioCase& c = GetParam();
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  const std::string chip = dir + "gpiochip9", log = dir + "gpio.log", gone = dir + "gone";
  // One line by number and one by name, so that both ways of finding a line are used in the same
  // run.
  const std::string ptt = "gpio:" + chip + ":17", key = "gpio:" + chip + ":GPIO18";
  std::vector<std::string> args = {"--config",  config(dir, c.way == GpioWay::esc ? "e" : "0"),
                                   "--audio",   "none",
                                   "--ptt",     ptt,
                                   "--key",     key,
                                   "--ptt-log", dir + "lines.log"};
  const std::vector<std::string> env = {"CW_VIRTUAL_CLOCK=1",     "LD_PRELOAD=" + GPIO_SHIM,
                                        "GPIO_SHIM_CHIP=" + chip, "GPIO_SHIM_LOG=" + log,
                                        "GPIO_SHIM_GONE=" + gone, ASAN};
  // The key line is watched because it follows the PTT: once it is active, both are. The request
  // logs value=0, so unlike a serial open it cannot be mistaken for keying.
  auto keyed = [&] { return contains(read_text(log), "line=18 set value=1"); };
  std::optional<int> status;
  if (c.way == GpioWay::esc) {
    std::vector<std::pair<std::string, std::string>> penv;
    // Turns "NAME=value" into the pairs PtySession takes, cutting at the first '=' since the
    // sanitizer options contain more of them.
    for (const std::string& e : env) penv.push_back({e.substr(0, e.find('=')), e.substr(e.find('=') + 1)});
    std::vector<std::string> argv = {TRABINEX};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::PtySession s(argv, {.env = penv});
    ASSERT_TRUE(s.wait_for_text("Jetzt eingeben")) << s.screen_text();
    s.send("388\r");
    ASSERT_TRUE(wait_until(keyed)) << read_text(log);
    s.send(platform::PtySession::ESC);
    status = s.wait_exit();
  } else {
    args.insert(args.end(), {"--address", "388"});
    if (c.way == GpioWay::tx_limit) args.insert(args.end(), {"--tx-limit", "20"});
    Program p(args, env, err);
    // The transmit limit is left to run out; the other ways are set off once the beacon is seen
    // keying.
    if (c.way != GpioWay::tx_limit) {
      ASSERT_TRUE(wait_until(keyed)) << read_text(log) << read_text(err);
      // Indexed by the way out: GpioWay::sighup is 2 and picks SIGHUP. The case of the vanished
      // chip must be dealt with first, as its value 7 lies beyond the array.
      const int sig[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV};
      if (c.way == GpioWay::gone)
        beacon_test::write_file(gone, "");
      else
        p.signal(sig[int(c.way)]);
    }
    status = p.wait_exit();
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, c.status) << read_text(err);
  const std::vector<std::string> e = gpio_events(log);
  ASSERT_GE(e.size(), 4u) << read_text(log);
  // Direction and first value are part of the request itself, so an output has no moment with an
  // undefined or active level before the program's first setting.
  EXPECT_EQ(e[0], "request line=17 output=1 active-low=0 value=0");
  EXPECT_EQ(e[1], "request line=18 output=1 active-low=0 value=0");
  // With the chip gone a line can no longer be set or released through it, so the checks of the
  // last change do not apply. What remains is the status and the system's reason.
  if (c.way == GpioWay::gone) {
    EXPECT_TRUE(contains(read_text(err), "No such device")) << read_text(err);
    return;
  }
  // The last change of each line is to inactive, before its release.
  for (const char* line : {"line=17", "line=18"}) {
    // Keeps overwriting, so the last setting of this line wins: after "set value=1" and then "set
    // value=0" it holds the latter. Matching " set" leaves out request and release, and a line
    // that was not set at all leaves it empty and fails.
    std::string last;
    for (const std::string& l : e)
      if (l.rfind(std::string(line) + " set", 0) == 0) last = l;
    EXPECT_EQ(last, std::string(line) + " set value=0") << read_text(log);
  }
  // After these two signals the handler can drop the lines but not finish the log, so the
  // half-written file has to be removed. The orderly ways out are checked for the release as the
  // final event instead.
  if (c.way == GpioWay::sigquit || c.way == GpioWay::sigsegv) {
    for (const auto& f : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(f.path().string().find(".part"), std::string::npos) << "the log's growing file was left";
  } else {
    EXPECT_TRUE(contains(e.back(), "release value=0")) << read_text(log);
  }
}

// The usual Linux numbers give 143, 130, 129, 131 and 139 for the five signals. The limit and the
// vanished chip are failures with status 1, and ESC is a normal end.
INSTANTIATE_TEST_SUITE_P(WaysOut, GpioE2e,
                         ::testing::Values(GpioCase{"Sigterm", GpioWay::sigterm, 128 + SIGTERM},
                                           GpioCase{"Sigint", GpioWay::sigint, 128 + SIGINT},
                                           GpioCase{"Sighup", GpioWay::sighup, 128 + SIGHUP},
                                           GpioCase{"Sigquit", GpioWay::sigquit, 128 + SIGQUIT},
                                           GpioCase{"Sigsegv", GpioWay::sigsegv, 128 + SIGSEGV},
                                           GpioCase{"TxLimit", GpioWay::tx_limit, 1},
                                           GpioCase{"Esc", GpioWay::esc, 0},
                                           GpioCase{"ChipGone", GpioWay::gone, 1}),
                         [](const ::testing::TestParamInfo<GpioCase>& i) {
                           return std::string(i.param.name);
                         });

// First an active-low line that is driven normally, then three lines that have to be refused at
// the start, each with its exact reason.
TEST(GpioE2e, ActiveLowByNameAndLinesThatCannotBeHad) {
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  const std::string chip = dir + "gpiochip9", log = dir + "gpio.log";
  const std::vector<std::string> env = {"CW_VIRTUAL_CLOCK=1", "LD_PRELOAD=" + GPIO_SHIM,
                                        "GPIO_SHIM_CHIP=" + chip, "GPIO_SHIM_LOG=" + log, ASAN};
  {
    Program p({"--config", config(dir, "e"), "--record", dir + "r.wav", "--address", "388", "--tx-limit", "2",
               "--ptt", "gpio:" + chip + ":GPIO22:active-low"},
              env, err);
    EXPECT_EQ(p.wait_exit(), 1);
    const std::vector<std::string> e = gpio_events(log);
    ASSERT_GE(e.size(), 3u);
    // The value is the logical one: 0 on an active-low line means inactive, which is a high level
    // on the pin.
    EXPECT_EQ(e.front(), "request line=22 output=1 active-low=1 value=0");
    EXPECT_EQ(e.back(), "line=22 release value=0");
  }
  // A line taken by another user, a number just past the end (32 where 0 to 31 exist) and an
  // unknown name. Each text begins where the chip's path ends in the message.
  struct Bad {
    std::string line, said;
  } bad[] = {{"5", ": line 5 is in use by other"},
             {"32", " has the lines 0 to 31, not 32"},
             {"GPIO99", " has no line named GPIO99 (gpioinfo lists them)"}};
  for (const Bad& b : bad) {
    Program p({"--config", config(dir, "e"), "--audio", "none", "--key", "gpio:" + chip + ":" + b.line}, env,
              err);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(read_text(err), "trabinex: --key gpio:" + chip + ":" + b.line + ": " + chip + b.said + "\n");
  }
}

// The kernel's own simulator, where the kernel has it (CONFIG_GPIO_SIM,
// configured through configfs): the same lines on a real GPIO chip device.
TEST(GpioE2e, OnTheKernelsGpioSim) {
  if (!std::filesystem::exists("/sys/kernel/config/gpio-sim"))
    GTEST_SKIP() << "this kernel has no gpio-sim (CONFIG_GPIO_SIM, /sys/kernel/config/gpio-sim); the GPIO "
                    "shim tests cover the lines";
  const std::string base = "/sys/kernel/config/gpio-sim/trabinex-test";
  std::error_code ec;
  // Creating directories in configfs creates the simulated chip and its bank. Without the rights
  // for it this fails with an error code, and the test is skipped, not failed.
  std::filesystem::create_directories(base + "/bank0", ec);
  if (ec) GTEST_SKIP() << "cannot configure gpio-sim: " << ec.message();
  // The number of lines must be written before the chip is made live, since the simulator takes
  // its configuration at that moment.
  beacon_test::write_file(base + "/bank0/num_lines", "8");
  beacon_test::write_file(base + "/live", "1");
  const std::string chip = read_text(base + "/bank0/chip_name");
  // The kernel ends the name with a newline, which would spoil the argument made from it, so the
  // text is cut there.
  const std::string name = chip.substr(0, chip.find('\n'));
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  {
    Program p({"--config", config(dir, "e"), "--audio", "none", "--address", "388", "--tx-limit", "2",
               "--key", "gpio:" + name + ":3"},
              {"CW_VIRTUAL_CLOCK=1"}, err);
    EXPECT_EQ(p.wait_exit(), 1);
  }
  const std::string value = read_text("/sys/devices/platform/" + read_text(base + "/dev_name").substr(0, 99) +
                                      "/" + name + "/sim_gpio3/value");
  // The simulator is switched off before its directories go, and the bank goes before the
  // directory that holds it, since a directory with the bank still in it cannot be removed.
  beacon_test::write_file(base + "/live", "0");
  std::filesystem::remove(base + "/bank0", ec);
  std::filesystem::remove(base, ec);
  EXPECT_EQ(value.substr(0, 1), "0");
}

// ---------------------------------------------------------------- no tone, no PTT

TEST(NoToneE2e, NoChipAtTheAddressKeepsThePttOff) {
  // Two reasons for having no tone are tried against one rig: an address where no chip answers,
  // with and without a recording, and then a good address whose sound goes nowhere.
  radio_test::Rigctld daemon;
  if (!daemon.ok()) GTEST_SKIP() << "rigctld (Debian package libhamlib-utils) did not start";
  const std::string dir = beacon_test::fresh_dir("on_air_fault_");
  // The empty string stands for the run without a recording. It is also part of the error file's
  // name, so the two runs write to "err--record.txt" and "err.txt".
  for (const char* extra : {"--record", ""}) {
    const std::string err = dir + "err" + extra + ".txt";
    std::vector<std::string> args = {"--config", config(dir, "0"), "--address",
                                     "220",      "--ptt",          daemon.spec()};
    if (*extra) args.insert(args.end(), {"--record", dir + "rec.wav"});
    Program p(args, {"CW_VIRTUAL_CLOCK=1"}, err);
    // The notice on the error stream is the sign that the program has decided about the PTT;
    // asking the rig before that would find it off in any case.
    ASSERT_TRUE(wait_until([&] { return !read_text(err).empty(); }));
    EXPECT_EQ(daemon.ptt(), 0) << "the PTT came on without a tone";
    p.signal(SIGTERM);
    // Keeping the PTT off is a notice and not a failure: the program goes on running, and the
    // signal gives its usual status.
    EXPECT_EQ(p.wait_exit(), 128 + SIGTERM);
    EXPECT_EQ(read_text(err),
              "trabinex: --ptt: no chip answers at 220, so no tone would be sent: the PTT stays off\n");
  }
  // A chip, but the sound goes nowhere (no sound device, no recording).
  const std::string err = dir + "err_silent.txt";
  Program p({"--config", config(dir, "0"), "--address", "388", "--ptt", daemon.spec()},
            {"CW_VIRTUAL_CLOCK=1"}, err);
  ASSERT_TRUE(wait_until([&] { return !read_text(err).empty(); }));
  EXPECT_EQ(daemon.ptt(), 0);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 128 + SIGTERM);
  // The address is good here, so the reason has to be the other one. Neither a recording nor a
  // required sound device is asked for.
  EXPECT_TRUE(contains(read_text(err), "no sound device plays the tone")) << read_text(err);
}

// On a terminal the list screen stays as it is drawn; the line comes after.
TEST(NoToneE2e, OnATerminalTheScreenStaysAndTheLineComesAfter) {
  const std::string dir = beacon_test::fresh_dir("on_air_fault_");
  FakeSerial dev;
  const std::string log = dir + "modem.log";
  platform::PtySession s({TRABINEX, "--config", config(dir, "e"), "--record", dir + "r.wav", "--ptt",
                          "serial:" + dev.path + ":RTS"},
                         {.env = {{"CW_VIRTUAL_CLOCK", "1"},
                                  {"LD_PRELOAD", MODEM_SHIM},
                                  {"MODEM_SHIM_DEVICES", dev.path},
                                  {"MODEM_SHIM_LOG", log},
                                  {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}}});
  ASSERT_TRUE(s.wait_for_text("Jetzt eingeben")) << s.screen_text();
  s.send("220\r");
  // The screen showing the chosen address proves that the input was taken, so the notice would
  // have been due by now.
  ASSERT_TRUE(s.wait_for_text("Sound-Adresse: 220 hex")) << s.screen_text();
  // A line written into the drawn screen would disturb it, so the notice must be held back until
  // the screen has been left.
  EXPECT_FALSE(contains(s.screen_text(), "PTT")) << s.screen_text();
  s.send(platform::PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
  // The open raises RTS as well but is logged under another name; "bis" would be the program
  // itself switching the PTT on.
  EXPECT_FALSE(contains(read_text(log), "bis rts=1")) << "the PTT came on";
  EXPECT_TRUE(contains(s.output(), "trabinex: --ptt: no chip answers at 220")) << s.output();
}

// MCW on a sound server that ends on the air: the tone is gone, and the
// transmission ends as with a failing line (status 1, the PTT off).
TEST(NoToneE2e, ASoundDeviceThatGoesOnTheAirEndsTheTransmission) {
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  std::filesystem::create_directories(dir + "pulse");
  // A sound server of the test's own in a fresh directory, so that it can be stopped during the
  // run without touching the sound of the machine.
  platform::testing::SoundServer server(dir + "pulse", {{"null"}}, 0);
  if (const std::string why = server.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(server.start(), "");
  FakeSerial dev;
  const std::string log = dir + "modem.log";
  // Starts from the variables that lead the program to this server and adds the shim's. The
  // virtual clock is not asked for in this run.
  std::vector<std::string> env = server.client_env();
  env.insert(env.end(),
             {"LD_PRELOAD=" + MODEM_SHIM, "MODEM_SHIM_DEVICES=" + dev.path, "MODEM_SHIM_LOG=" + log, ASAN});
  Program p({"--config", config(dir, "0"), "--audio", "required", "--address", "388", "--ptt",
             "serial:" + dev.path + ":RTS"},
            env, err);
  // The server is stopped once the PTT is up; stopped earlier, it would be the start that fails
  // for want of the required device.
  ASSERT_TRUE(wait_until([&] { return contains(read_text(log), "bis rts=1"); })) << read_text(err);
  server.stop();
  EXPECT_EQ(p.wait_exit(), 1);
  const std::string said = read_text(err);
  // Compared whole: the lost device is named once, and no complaint about a line follows because
  // the PTT did go off.
  EXPECT_EQ(said, "trabinex: --ptt: the default sound device has gone: the tone is off the air\n") << said;
  EXPECT_NE(modem_events(log, dev.path).back().find("rts=0"), std::string::npos) << read_text(log);
}

// ---------------------------------------------------------------- what is not keyed, what is left

TEST(NotKeyedE2e, UpperCaseIsNamedAtTheStartOfARender) {
  // The same text is rendered twice, in upper and in lower case, and the notice may appear for the
  // first alone.
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  {
    Program p({"--config", config(dir, "CQ CQ DE DL0XYZ "), "--render", dir + "a.wav", "--address", "388"},
              {}, err);
    EXPECT_EQ(p.wait_exit(), 0);
    // Each unknown character is listed once, in the order of its first appearance: "CQ CQ DE
    // DL0XYZ" gives C Q D E L X Y Z. The digit 0 is in the table and so is not listed. The render
    // itself succeeds with status 0.
    EXPECT_EQ(
        read_text(err),
        "trabinex: not in the Morse table, keyed as short silences: C Q D E L X Y Z (write the text in lower "
        "case, or convert it with plindo)\n");
  }
  Program p({"--config", config(dir, "cq cq de dl0xyz "), "--render", dir + "b.wav", "--address", "388"}, {},
            err);
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(read_text(err), "");
}

// A full disk under --ptt-log at the end of a render: no render file either.
TEST(LeftoversE2e, ARenderWhoseLogCannotBeWrittenLeavesNoFile) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root and unshare(1) for a full file system of its own";
  const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
  const std::string full = dir + "full/";
  std::filesystem::create_directories(full);
  const std::string wav = dir + "out.wav";
  // A mount namespace of its own keeps the small file system away from the rest of the machine and
  // lets it vanish with the child. dd fills its 64 KiB, so the log has no room, while the render
  // goes to the normal disk. Status 77 marks a failed mount, and exec makes the program's status
  // that of the child.
  const std::string script =
      "mount -t tmpfs -o size=64k none '" + full + "' || exit 77; dd if=/dev/zero of='" + full +
      "fill' bs=4096 2>/dev/null; exec '" + TRABINEX + "' --config '" + config(dir, "vvv") + "' --render '" +
      wav + "' --address 388 --ptt serial:/dev/x:RTS " + "--ptt-log '" + full + "lines.log'";
  platform::testing::ChildSpec s;
  // The child is started directly because the command is unshare and a shell, and Program would
  // put trabinex in front.
  s.args = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script};
  s.inherit_env = true;
  s.out = platform::testing::Stream::null();
  s.err = platform::testing::Stream::file(err);
  platform::testing::ChildProcess c(s);
  const std::optional<int> status = c.wait_for_exit(std::chrono::seconds(20));
  // 77 is the script's own mark and not a result of the program, so it has to be sorted out before
  // the status is judged.
  if (status == 77) GTEST_SKIP() << "cannot mount a tmpfs here: " << read_text(err);
  EXPECT_EQ(status, 1) << read_text(err);
  EXPECT_TRUE(contains(read_text(err), "--ptt-log: cannot write")) << read_text(err);
  // The sound could have been written in full, yet the render counts as one result with its log:
  // if one fails, neither is left.
  EXPECT_FALSE(std::filesystem::exists(wav)) << "the render file was left";
  for (const auto& f : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(f.path().string().find(".part"), std::string::npos) << f.path();
}

// SIGQUIT and SIGSEGV on the air: the lines go off and the log's growing
// file goes too (it cannot be completed from the signal's handler).
TEST(LeftoversE2e, AFatalSignalLeavesNoPartialLog) {
  // Each signal gets a fresh directory, so files or log entries of the first run cannot influence
  // the checks of the second.
  for (int sig : {SIGQUIT, SIGSEGV}) {
    const std::string dir = beacon_test::fresh_dir("on_air_fault_"), err = dir + "err.txt";
    FakeSerial dev;
    const std::string log = dir + "modem.log";
    Program p({"--config", config(dir, "0"), "--audio", "none", "--address", "388", "--ptt",
               "serial:" + dev.path + ":RTS", "--key", "serial:" + dev.path + ":DTR", "--ptt-log",
               dir + "lines.log"},
              {"CW_VIRTUAL_CLOCK=1", "LD_PRELOAD=" + MODEM_SHIM, "MODEM_SHIM_DEVICES=" + dev.path,
               "MODEM_SHIM_LOG=" + log, ASAN},
              err);
    // Waits for the key line, by which time the PTT is up too, so both lines have something to
    // drop.
    ASSERT_TRUE(wait_until([&] { return raised_since_open(modem_events(log, dev.path), "dtr=1"); }))
        << read_text(log);
    p.signal(sig);
    EXPECT_EQ(p.wait_exit(), 128 + sig);
    // The log grows under a name with ".part" in it. No such name may be left in the directory,
    // whatever the rest of it is.
    for (const auto& f : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(f.path().string().find(".part"), std::string::npos) << strsignal(sig) << ": " << f.path();
    // The last event has to show both lines low, which proves that the handler dropped them before
    // the signal ended the program.
    EXPECT_NE(modem_events(log, dev.path).back().find("rts=0 dtr=0"), std::string::npos) << read_text(log);
  }
}

}  // namespace
}  // namespace beacon::testing
