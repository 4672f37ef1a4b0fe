// on_air_e2e_test.cpp - trabinex with a transmitter's lines, end to end, on
// the virtual clock: serial lines on a pseudo-terminal whose modem lines the
// preloaded modem shim keeps and logs (the program's real termios and ioctl
// code runs), and PTT through a rigctld with Hamlib's dummy rig. Every way
// out must leave every line off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fresh_dir.h"
#include "modem_log.h"
#include "morse_audio.h"
#include "pty_session.h"
#include "rigctld_daemon.h"
#include "temp_dir.h"

// Runs the built trabinex as a child process and judges it from outside, by its exit status, its
// error text and the record of what reached the PTT and key lines. A test writes a small
// configuration into a fresh directory, starts the program either through Program or on a terminal
// through PtySession, waits until a log or the rig shows the transmitter keyed where the way out
// needs that, and then brings the end about. The order matters: a signal or key sent before the
// line is up would test an idle program. After the exit the logs are read back, and the last
// recorded state of a line is what counts. The render and CM108 tests compare whole recordings
// instead, tone by tone or report by report.
extern char** environ;

namespace beacon::testing {
namespace {

using platform::testing::read_text;

const std::string TRABINEX = TRABINEX_PATH;
const std::string SHIM = MODEM_SHIM_PATH;

// A pseudo-terminal standing in for a serial adapter: its slave's path.
struct FakeSerial {
  // The path is set when all three steps succeed and stays empty otherwise, so an empty path is
  // the sign of failure. ptsname returns a static buffer, which the assignment to the string
  // copies at once.
  FakeSerial() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
  }
  // The master has to stay open for the whole test: once it is closed the slave is hung up and its
  // path goes away under the running program.
  ~FakeSerial() {
    if (master >= 0) close(master);
  }
  int master = -1;
  std::string path;
};

// Program - trabinex started with these arguments and extra environment,
// standard input /dev/null, its error stream kept; killed by its pid at the end.
class Program {
 public:
  // The child is built in the initializer list, so its whole specification has to come from a
  // static function that needs no member.
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& err_path)
      : m_child(spec(args, env, err_path)) {}
  // Runs also when a failed ASSERT leaves the test early, so a beacon that is still keying does
  // not outlive its test.
  ~Program() { m_child.kill_now(); }
  void signal(int s) { m_child.signal(s); }
  //  wait_exit - exit status, 128 + signal, or nullopt after 20 s
  std::optional<int> wait_exit() { return m_child.wait_for_exit(std::chrono::seconds(20)); }

 private:
  static platform::testing::ChildSpec spec(const std::vector<std::string>& args,
                                           const std::vector<std::string>& env, const std::string& err_path) {
    platform::testing::ChildSpec s;
    // The first element is the program itself, as argv[0]; the caller's arguments follow it. The
    // given environment comes on top of the inherited one, so a test names just the variables it
    // needs.
    s.args = {TRABINEX};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = env;
    s.inherit_env = true;
    s.out = platform::testing::Stream::null();
    s.err = platform::testing::Stream::file(err_path);
    return s;
  }
  platform::testing::ChildProcess m_child;
};

//  wait_until - polls pred for up to 20 s
bool wait_until(const std::function<bool()>& pred) {
  // 2000 tries with 10 ms between them make the 20 s. This is the test's own real time, whatever
  // clock the child runs on.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    radio_test::sleep_ms(10);
  }
  return false;
}

using beacon_test::modem_events;
using beacon_test::raised_since_open;

// Writes the configuration and returns its path. The directory is joined without a separator, so
// it must end in a slash. The text "0" gives the line "TX=0*": in Morse a 0 is five dashes, which
// leaves long key-down stretches to interrupt, while "e" is a single dot.
std::string config(const std::string& dir, const std::string& text) {
  beacon_test::write_file(dir + "beacon.cfg", "TX=" + text + "*\r\n");
  return dir + "beacon.cfg";
}

// How a run with both lines on one serial adapter (PTT on RTS, key on DTR)
// ends; each must leave both lines cleared.
enum class WayOut { sigterm, fatal_signal, tx_limit, esc, ctrl_c, hang_up };

struct SerialCase {
  const char* name;
  WayOut way;
  // The exit status expected: 128 plus the signal's number for an end by signal, 1 for the
  // transmit limit, 0 for ESC.
  int status;
};
void PrintTo(const SerialCase& c, std::ostream* os) {
  *os << c.name << ", status " << c.status;
}

class OnAirSerialE2e : public ::testing::TestWithParam<SerialCase> {};

// Each case brings the program on the air with both lines raised, ends it in its own way, and then
// reads the shim's log from the first event to the last. The middle of the log is free to vary;
// the first two events and the final state are not.
TEST_P(OnAirSerialE2e, LinesClearedAtOpenAndOffOnTheWayOut) {
  const SerialCase& c = GetParam();
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_");
  FakeSerial dev;
  ASSERT_FALSE(dev.path.empty());
  const std::string log = dir + "modem.log", err = dir + "err.txt";
  const std::vector<std::string> env = {"CW_VIRTUAL_CLOCK=1", "LD_PRELOAD=" + SHIM,
                                        "MODEM_SHIM_DEVICES=" + dev.path, "MODEM_SHIM_LOG=" + log,
                                        // The sanitizers' runtime need not come first for this.
                                        "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  std::vector<std::string> args = {"--config",  config(dir, c.way == WayOut::esc ? "e" : "0"),
                                   "--audio",   "none",
                                   "--ptt",     "serial:" + dev.path + ":RTS",
                                   "--key",     "serial:" + dev.path + ":DTR",
                                   "--ptt-log", dir + "lines.log"};
  // Keying once the lines have been cleared after the open: the open itself
  // shows both lines high, and a signal that came then would find them so.
  // From the first key-down on the PTT (RTS) stays up until the way out.
  auto key_on = [&] { return raised_since_open(modem_events(log, dev.path), "dtr=1"); };
  std::optional<int> status;
  // ESC and Ctrl-C have to be typed and a hang-up needs a terminal to lose, so these three run on
  // a pseudo-terminal. The others get the address on the command line because their standard input
  // is /dev/null.
  const bool on_pty = c.way == WayOut::esc || c.way == WayOut::ctrl_c || c.way == WayOut::hang_up;
  if (on_pty) {
    std::vector<std::pair<std::string, std::string>> penv;
    // Splits at the first '=' because a value may hold more of them:
    // "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0" becomes the name ASAN_OPTIONS and the
    // value "detect_leaks=0:verify_asan_link_order=0".
    for (const std::string& e : env) penv.push_back({e.substr(0, e.find('=')), e.substr(e.find('=') + 1)});
    std::vector<std::string> argv = {TRABINEX};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::PtySession s(argv, {.env = penv});
    // The address is typed after the prompt has appeared, so that the keys meet the input field
    // and not a program that is still starting.
    ASSERT_TRUE(s.wait_for_text("Jetzt eingeben")) << s.screen_text();
    s.send("388\r");
    // Without this wait the way out could come before any line was raised, and the final state
    // would prove nothing.
    ASSERT_TRUE(wait_until(key_on)) << read_text(log);
    if (c.way == WayOut::esc) s.send(platform::PtySession::ESC);
    if (c.way == WayOut::ctrl_c) s.send(platform::PtySession::CTRL_C);
    if (c.way == WayOut::hang_up) s.hang_up();
    status = s.wait_exit();
  } else {
    args.insert(args.end(), {"--address", "388"});
    if (c.way == WayOut::tx_limit) args.insert(args.end(), {"--tx-limit", "20"});
    Program p(args, env, err);
    // The transmit limit needs no help from the test: the program ends itself. The two signal
    // cases must first be seen keying.
    if (c.way != WayOut::tx_limit) {
      ASSERT_TRUE(wait_until(key_on)) << read_text(log) << read_text(err);  // in a dash
      // SIGABRT stands for a crash: it takes the emergency path, where SIGTERM takes the orderly
      // one.
      p.signal(c.way == WayOut::sigterm ? SIGTERM : SIGABRT);
    }
    status = p.wait_exit();
  }
  ASSERT_TRUE(status.has_value()) << "trabinex did not end";
  EXPECT_EQ(*status, c.status) << read_text(err);
  const std::vector<std::string> e = modem_events(log, dev.path);
  ASSERT_GE(e.size(), 3u) << read_text(log);
  // Opening the serial device raises both lines by itself, which would key a transmitter. Hence
  // the very next event has to be the clearing of both, with nothing in between.
  EXPECT_EQ(e[0], "open rts=1 dtr=1");
  EXPECT_EQ(e[1], "bic rts=0 dtr=0") << "the lines were not cleared first thing after the open";
  // Searched for within the last event, not compared with it, so it does not matter whether that
  // event is a clearing or the close.
  EXPECT_NE(e.back().find("rts=0 dtr=0"), std::string::npos) << read_text(log);
  if (c.way == WayOut::tx_limit) {
    // Compared whole, so the limit's message has to be the one thing the program writes to its
    // error stream.
    EXPECT_EQ(read_text(err), "trabinex: transmission stopped: it reached the --tx-limit of 20 s\n");
  }
  // The fatal signal is left out because the log of line times cannot be completed from a signal
  // handler.
  if (c.way != WayOut::fatal_signal) {
    const std::string lines = read_text(dir + "lines.log");
    // rfind with position 0 tests a prefix: the first entry must not carry the time 0.000, since
    // the PTT has to wait for the address.
    EXPECT_EQ(lines.rfind("0.000", 0), std::string::npos) << "the PTT came on before an address was chosen";
    EXPECT_NE(lines.find(" ptt on\n"), std::string::npos) << lines;
    EXPECT_GE(lines.size(), 12u);
    // "ptt off" and its newline are 8 characters, so this compares exactly the end of the log.
    EXPECT_EQ(lines.substr(lines.size() - 8), "ptt off\n") << lines;
  }
}

// With the usual Linux numbers the signal cases expect 143 for SIGTERM, 134 for SIGABRT, 130 for
// SIGINT and 129 for SIGHUP. The lambda turns each case's name into the test's suffix, so names
// must be distinct and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(WaysOut, OnAirSerialE2e,
                         ::testing::Values(SerialCase{"Sigterm", WayOut::sigterm, 128 + SIGTERM},
                                           SerialCase{"FatalSignal", WayOut::fatal_signal, 128 + SIGABRT},
                                           SerialCase{"TxLimit", WayOut::tx_limit, 1},
                                           SerialCase{"Esc", WayOut::esc, 0},
                                           SerialCase{"CtrlC", WayOut::ctrl_c, 128 + SIGINT},
                                           SerialCase{"HangUp", WayOut::hang_up, 128 + SIGHUP}),
                         [](const ::testing::TestParamInfo<SerialCase>& i) {
                           return std::string(i.param.name);
                         });

// An inverted PTT is on when RTS is low. The clearing after the open must therefore spare RTS, or
// it would itself key the transmitter, and the close must leave RTS high.
TEST(OnAirE2e, InvertedLineIsHighWhenIdleAndKeepsItThroughTheClose) {
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_");
  FakeSerial dev;
  const std::string log = dir + "modem.log", err = dir + "err.txt";
  Program p({"--config", config(dir, "e"), "--record", dir + "rec.wav", "--address", "388", "--tx-limit", "2",
             "--ptt", "serial:" + dev.path + ":RTS:inverted"},
            {"CW_VIRTUAL_CLOCK=1", "LD_PRELOAD=" + SHIM, "MODEM_SHIM_DEVICES=" + dev.path,
             "MODEM_SHIM_LOG=" + log, "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"},
            err);
  // Compares an optional with a number: a run that did not end in time gives nullopt, which equals
  // no status and so fails here too.
  EXPECT_EQ(p.wait_exit(), 1);
  const std::vector<std::string> e = modem_events(log, dev.path);
  ASSERT_GE(e.size(), 4u) << read_text(log);
  EXPECT_EQ(e[1], "bic rts=1 dtr=0") << "DTR cleared, RTS (idle high) not touched";
  // For the inverted line, clearing RTS is the PTT coming on; the run must contain it, or the idle
  // level at the end would say little.
  EXPECT_NE(read_text(log).find("bic rts=0 dtr=0"), std::string::npos) << "the PTT never came on";
  EXPECT_EQ(e.back(), "close rts=1 dtr=0") << "the close did not keep the idle line high";
}

// The shim is told of a path that does not exist yet. Creating that file while the PTT is up is
// the moment the adapter disappears, and the program has to notice it unprompted.
TEST(OnAirE2e, AnUnpluggedAdapterEndsTheRunWithTheLine) {
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_");
  FakeSerial dev;
  const std::string log = dir + "modem.log", err = dir + "err.txt", gone = dir + "gone";
  Program p(
      {"--config", config(dir, "0"), "--record", dir + "rec.wav", "--address", "388", "--ptt",
       "serial:" + dev.path + ":RTS"},
      {"CW_VIRTUAL_CLOCK=1", "LD_PRELOAD=" + SHIM, "MODEM_SHIM_DEVICES=" + dev.path, "MODEM_SHIM_LOG=" + log,
       "MODEM_SHIM_GONE=" + gone, "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"},
      err);
  // Looks for "bis", the setting of a line, because the open itself already logs RTS as high under
  // another event name.
  ASSERT_TRUE(wait_until([&] { return read_text(log).find("bis rts=1") != std::string::npos; }))
      << read_text(err);
  beacon_test::write_file(gone, "");
  EXPECT_EQ(p.wait_exit(), 1);
  const std::string said = read_text(err);
  EXPECT_EQ(said.rfind("trabinex: " + dev.path + ": the device has gone: ", 0), 0u) << said;
  // One newline means one message: the lost device is reported once, even though closing down
  // touches it again.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// Run on a terminal, since without one no screen would be drawn anyway. The output is compared
// whole, and its newline reads "\r\n" because the terminal's output processing puts a carriage
// return before it.
TEST(OnAirE2e, ADeviceThatCannotBeOpenedEndsBeforeTheScreen) {
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_");
  platform::PtySession s({TRABINEX, "--config", config(dir, "e"), "--record", dir + "rec.wav", "--ptt",
                          "serial:/nonexistent/ttyUSB9:RTS"},
                         {.env = {{"CW_VIRTUAL_CLOCK", "1"}}});
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_EQ(s.output(),
            "trabinex: --ptt serial:/nonexistent/ttyUSB9:RTS: cannot open /nonexistent/ttyUSB9: No such "
            "file or directory\r\n");
  EXPECT_EQ(s.screen_text().find("AUFLISTUNG"), std::string::npos) << "the screen was drawn";
}

TEST(OnAirE2e, RigctldHoldsThePttWhileKeyingAndDropsItOnSigterm) {
  radio_test::Rigctld daemon;
  if (!daemon.ok()) GTEST_SKIP() << "rigctld (Debian package libhamlib-utils) did not start";
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_"), err = dir + "err.txt";
  Program p(
      {"--config", config(dir, "0"), "--record", dir + "rec.wav", "--address", "388", "--ptt", daemon.spec()},
      {"CW_VIRTUAL_CLOCK=1"}, err);
  // The state is asked of the daemon and not taken from the program, so it shows what the rig was
  // really told.
  EXPECT_TRUE(wait_until([&] { return daemon.ptt() == 1; })) << read_text(err);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(daemon.ptt(), 0) << "the PTT was left on";
  EXPECT_EQ(read_text(err), "") << "Hamlib printed";
}

TEST(OnAirE2e, RigctldAfterTxLimitAnswersPttOff) {
  radio_test::Rigctld daemon;
  if (!daemon.ok()) GTEST_SKIP() << "rigctld (Debian package libhamlib-utils) did not start";
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_"), err = dir + "err.txt";
  Program p({"--config", config(dir, "e"), "--record", dir + "rec.wav", "--address", "388", "--tx-limit",
             "30", "--ptt", daemon.spec()},
            {"CW_VIRTUAL_CLOCK=1"}, err);
  // No wait for the PTT is needed: the limit ends the run, and the message checked below is
  // written when a transmission was cut off.
  EXPECT_EQ(p.wait_exit(), 1);
  EXPECT_EQ(daemon.ptt(), 0);
  EXPECT_EQ(read_text(err), "trabinex: transmission stopped: it reached the --tx-limit of 30 s\n");
}

TEST(OnAirE2e, RigctldGoneMidRunEndsTheToneAndTheProgram) {
  radio_test::Rigctld daemon;
  if (!daemon.ok()) GTEST_SKIP() << "rigctld (Debian package libhamlib-utils) did not start";
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_"), err = dir + "err.txt";
  // The spec is taken while the daemon is up, because it is needed again for the expected message
  // after the daemon has stopped.
  const std::string spec = daemon.spec();
  Program p({"--config", config(dir, "0"), "--address", "388", "--ptt", spec, "--record", dir + "rec.wav"},
            {"CW_VIRTUAL_CLOCK=1"}, err);
  ASSERT_TRUE(wait_until([&] { return daemon.ptt() == 1; })) << read_text(err);
  daemon.stop();
  EXPECT_EQ(p.wait_exit(), 1);
  const std::string said = read_text(err);
  EXPECT_EQ(said.rfind("trabinex: PTT " + spec + ": ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(OnAirE2e, AudioRequiredWithoutASoundDeviceEndsWithTheReason) {
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_"), err = dir + "err.txt";
  // The server address is a socket in the fresh directory where nobody listens, and naming the
  // driver keeps SDL from trying another one. The machine's own sound device thus cannot make the
  // test pass or fail.
  const std::vector<std::string> no_server = {"PULSE_SERVER=unix:" + dir + "no-server",
                                              "SDL_AUDIODRIVER=pulseaudio"};
  {
    Program p({"--config", config(dir, "e"), "--audio", "required"}, no_server, err);
    EXPECT_EQ(p.wait_exit(), 1);
    const std::string said = read_text(err);
    EXPECT_EQ(said.rfind("trabinex: --audio required: there is no audio device", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  {
    // Listing devices without a server must fail as well, with a reason on the error stream and
    // not an empty list and status 0.
    Program p({"--list-audio-devices"}, no_server, err);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(read_text(err).rfind("trabinex: ", 0), 0u) << read_text(err);
  }
}

// A render keys no transmitter: the lines are not opened (these devices do
// not exist) and their timing goes into the log, against the render's own sound.
TEST(OnAirE2e, RenderLogsTheLinesAgainstItsRecording) {
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_"), err = dir + "err.txt";
  const std::string wav = dir + "pass.wav", log = dir + "lines.log";
  Program p({"--config", config(dir, "vvv de trabinex test = pse qsl ar "), "--render", wav, "--address",
             "388", "--ptt", "serial:/nonexistent/ttyUSB0:RTS", "--key", "serial:/nonexistent/ttyUSB0:DTR",
             "--ptt-log", log},
            {}, err);
  ASSERT_EQ(p.wait_exit(), 0) << read_text(err);
  // One entry of the log: time in milliseconds, which line, and its new state, separated by
  // blanks. The reading loop stops at the first entry that does not parse or at the end.
  struct Line {
    double ms;
    std::string what, state;
  };
  std::vector<Line> lines;
  std::stringstream in(read_text(log));
  Line l;
  while (in >> l.ms >> l.what >> l.state) lines.push_back(l);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front().what + " " + lines.front().state, "ptt on");
  EXPECT_EQ(lines.back().what + " " + lines.back().state, "ptt off");

  std::vector<float> x;
  int rate = 0;
  std::string why;
  ASSERT_TRUE(audio::read_mono(wav, &x, &rate, &why)) << why;
  const audio::Analysis a = audio::analyse(x, rate);
  // In Morse "vvv" alone is 12 dots and dashes and the whole text about 70, so 50 tones show that
  // the recording holds most of a pass.
  ASSERT_GT(a.tones.size(), 50u);
  // The PTT leads the first tone by at least 100 ms and, below, outlasts the last by at least 300
  // ms; half a millisecond is allowed for measuring. With the PTT on at 0, the first tone may
  // begin at 99.5 ms or later.
  EXPECT_GE(a.tones.front().key_on_ms, lines.front().ms + 100.0 - 0.5)
      << "the first tone came before the lead";
  EXPECT_GE(lines.back().ms, a.tones.back().key_off_ms + 300.0 - 0.5) << "the PTT dropped within the tail";
  // The key line against the tones as heard.
  std::vector<Line> keys;
  for (const Line& k : lines)
    if (k.what == "key") keys.push_back(k);
  // Each tone has two key edges, so 70 tones need 140 entries. This must stop the test on a
  // mismatch, because the loop below indexes both lists together.
  ASSERT_EQ(keys.size(), 2 * a.tones.size());
  double worst = 0;
  for (size_t i = 0; i < a.tones.size(); ++i) {
    EXPECT_EQ(keys[2 * i].state, "on");
    EXPECT_EQ(keys[2 * i + 1].state, "off");
    // Tone i belongs to the entries 2i and 2i + 1: tone 3 is checked against entries 6 (on) and 7
    // (off). The largest distance of any edge is kept.
    worst = std::max({worst, std::abs(keys[2 * i].ms - a.tones[i].key_on_ms),
                      std::abs(keys[2 * i + 1].ms - a.tones[i].key_off_ms)});
  }
  EXPECT_LT(worst, 1.0) << "a key-line edge is more than 1 ms from its tone's edge";
  std::printf("key line against the recording's tone edges: %zu tones, worst %.3f ms\n", a.tones.size(),
              worst);
}

// A CM108 adapter's GPIO, through Hamlib: its HID reports as they reach the
// device (a file that the modem shim makes answer as a CM108 does).
TEST(OnAirE2e, Cm108GpioGoesOnAndOffThroughHamlib) {
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_"), err = dir + "err.txt", hid = dir + "hidraw0";
  // The file has to exist before the start, as a device node would; the reports the program writes
  // collect in it.
  beacon_test::write_file(hid, "");
  Program p({"--config", config(dir, "e"), "--record", dir + "rec.wav", "--address", "388", "--tx-limit", "3",
             "--ptt", "cm108:" + hid},
            {"CW_VIRTUAL_CLOCK=1", "LD_PRELOAD=" + SHIM, "MODEM_SHIM_HID=" + hid,
             "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"},
            err);
  EXPECT_EQ(p.wait_exit(), 1);
  EXPECT_EQ(read_text(err), "trabinex: transmission stopped: it reached the --tx-limit of 3 s\n");
  // Reports of 5 bytes: report number, 0, GPIO values, GPIO directions, 0;
  // GPIO3 (bit 2) is the PTT pin. Off at the open, on, off at the end.
  const std::string off("\0\0\0\x04\0", 5), on("\0\0\x04\x04\0", 5);
  const std::string got = read_text(hid);
  // A remainder would mean a torn report. The bytes include zeros, which is why the two patterns
  // above are built with an explicit length of 5.
  ASSERT_EQ(got.size() % 5, 0u);
  std::vector<std::string> reports;
  for (size_t i = 0; i < got.size(); i += 5) reports.push_back(got.substr(i, 5));
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), off) << "the pin was not switched off first";
  EXPECT_EQ(reports.back(), off) << "the pin was left on";
  // The PTT is switched on once for the whole transmission and not for each dot. The next check
  // allows no report besides the two patterns, so the sequence off, on, off passes.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), on), 1);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), on) + std::count(reports.begin(), reports.end(), off),
            long(reports.size()));
  // Not a CM108 (the file does not answer as one): refused at the open.
  Program q({"--config", config(dir, "e"), "--record", dir + "rec.wav", "--ptt", "cm108:" + hid},
            {"CW_VIRTUAL_CLOCK=1"}, err);
  // The second run has no shim preloaded, so the plain file stays a plain file and the program
  // must give up on it.
  EXPECT_EQ(q.wait_exit(), 1);
  EXPECT_EQ(read_text(err).rfind("trabinex: --ptt cm108:" + hid + ": cannot open " + hid, 0), 0u)
      << read_text(err);
}

// A crash on a terminal: the lines go off first, then the console's own
// handler gives the terminal back, and the signal ends the program.
TEST(OnAirE2e, FatalSignalOnATerminalDropsTheLinesAndRestoresTheTerminal) {
  // The sanitizer option handle_segv=0 leaves SIGSEGV to the program's own handlers, whose order
  // is what is tested here.
  const std::string dir = beacon_test::fresh_dir("on_air_e2e_");
  FakeSerial dev;
  const std::string log = dir + "modem.log";
  platform::PtySession s(
      {TRABINEX, "--config", config(dir, "0"), "--audio", "none", "--ptt", "serial:" + dev.path + ":RTS",
       "--key", "serial:" + dev.path + ":DTR"},
      {.env = {{"CW_VIRTUAL_CLOCK", "1"},
               {"LD_PRELOAD", SHIM},
               {"MODEM_SHIM_DEVICES", dev.path},
               {"MODEM_SHIM_LOG", log},
               {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0:handle_segv=0"}}});
  ASSERT_TRUE(s.wait_for_text("Jetzt eingeben")) << s.screen_text();
  s.send("388\r");
  ASSERT_TRUE(wait_until([&] { return raised_since_open(modem_events(log, dev.path), "dtr=1"); }))
      << read_text(log);
  // Sent from outside, so the signal arrives at an arbitrary point of the running beacon without a
  // real bad memory access.
  kill(s.pid(), SIGSEGV);
  EXPECT_EQ(s.wait_exit(), 128 + SIGSEGV);
  const std::vector<std::string> e = modem_events(log, dev.path);
  ASSERT_FALSE(e.empty());
  EXPECT_NE(e.back().find("rts=0 dtr=0"), std::string::npos) << read_text(log);
  // Terminal settings outlive the process that changed them, so a program that crashed in raw mode
  // would leave the user's shell in it.
  EXPECT_TRUE(s.line_mode()) << "the terminal was not given back";
}

}  // namespace
}  // namespace beacon::testing
