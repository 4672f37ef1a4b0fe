// net_e2e_test.cpp - trabinex --listen end to end on loopback: the requests
// tlf and so2sdr send, keyed and decoded from a --record file, the replies
// and their timing, PTT through a rigctld with Hamlib's dummy rig, hostile
// floods, and where the sockets listen.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "fresh_dir.h"
#include "morse_audio.h"
#include "net_client.h"
#include "pty_session.h"
#include "rigctld_daemon.h"
#include "sound_server.h"
#include "temp_dir.h"

namespace beacon::testing {
namespace {

using net_test::Logger;
using platform::testing::read_text;
using Ms = std::chrono::milliseconds;

const std::string TRABINEX = TRABINEX_PATH;
const std::string ESC = "\x1b";

// Keyer - trabinex --listen on a free port, started with these arguments;
// its error stream in a file; stopped by its pid.
class Keyer {
 public:
  Keyer(const std::string& dir, std::vector<std::string> args, bool virtual_clock = true,
        const std::string& listen = "127.0.0.1") {
    m_err = dir + "err.txt";
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = net_test::free_udp_port();
      platform::testing::ChildSpec s;
      s.args = {TRABINEX, "--listen", (listen.empty() ? "" : listen) + ":" + std::to_string(m_port)};
      // A PTT without a key line sends the tone (MCW): it goes to SDL's
      // dummy device then, which takes it in real time; else to none.
      const bool mcw = std::find(args.begin(), args.end(), "--ptt") != args.end();
      if (!mcw) s.args.insert(s.args.end(), {"--audio", "none"});
      s.args.insert(s.args.end(), args.begin(), args.end());
      if (virtual_clock) s.env.push_back("CW_VIRTUAL_CLOCK=1");
      if (mcw) s.env.push_back("SDL_AUDIODRIVER=dummy");
      s.inherit_env = true;
      s.out = platform::testing::Stream::null();
      s.err = platform::testing::Stream::file(m_err);
      m_child = std::make_unique<platform::testing::ChildProcess>(s);
      // Up once it says where it listens; a port taken meanwhile ends it.
      for (int i = 0; i < 2000 && m_child->running(); ++i) {
        if (err().find("keying for loggers on") != std::string::npos) return;
        radio_test::sleep_ms(10);
      }
      m_child->kill_now();
    }
    m_port = 0;
  }
  ~Keyer() {
    if (m_child) m_child->kill_now();
  }
  bool ok() const { return m_port > 0; }
  int port() const { return m_port; }
  pid_t pid() const { return m_child->pid(); }
  std::string err() const { return read_text(m_err); }
  //  stop - SIGTERM, and its exit status
  int stop() {
    m_child->signal(SIGTERM);
    return m_child->wait(Ms(30'000));
  }
  std::optional<int> wait_exit() { return m_child->wait_for_exit(Ms(30'000)); }
  //  memory_kb - the most resident memory it has used (VmHWM)
  long memory_kb() const {
    std::ifstream in("/proc/" + std::to_string(m_child->pid()) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

 private:
  std::string m_err;
  int m_port = 0;
  std::unique_ptr<platform::testing::ChildProcess> m_child;
};

struct Decoded {
  std::string text;
  double dot_ms = 0;  // median key-on to key-off of the short marks
  double hz = 0;
  size_t tones = 0;
};

//  decode - the Morse of a recording, at a speed of about wpm
Decoded decode(const std::string& path, double wpm, double nominal_hz = 800) {
  std::vector<float> x;
  int rate = 0;
  std::string why;
  Decoded d;
  if (!audio::read_mono(path, &x, &rate, &why)) {
    d.text = "(" + why + ")";
    return d;
  }
  const audio::Analysis a = audio::analyse(x, rate, nominal_hz);
  const double dot = 1200.0 / wpm;
  d.text = audio::decode(a.tones, dot);
  std::vector<double> dots;
  for (const audio::Tone& t : a.tones)
    if (t.key_off_ms - t.key_on_ms < 2 * dot) dots.push_back(t.key_off_ms - t.key_on_ms);
  std::sort(dots.begin(), dots.end());
  if (!dots.empty()) d.dot_ms = dots[dots.size() / 2];
  d.hz = a.freq_hz;
  d.tones = a.tones.size();
  return d;
}

//  ptt_log - the --ptt-log's lines: "12345.000 ptt on" as (ms, "ptt on")
std::vector<std::pair<double, std::string>> ptt_log(const std::string& path) {
  std::vector<std::pair<double, std::string>> out;
  std::stringstream in(read_text(path));
  double t;
  std::string what, state;
  while (in >> t >> what >> state) out.emplace_back(t, what + " " + state);
  return out;
}

// What tlf sends when it starts and keys its CQ message: a reset, the speed
// as "%2u", the tone with the volume after it, weight and PTT delay, then the
// message in pieces of at most 80 bytes. tlf never reads a reply.
std::vector<std::string> tlf_cq(int wpm, const std::string& message) {
  char speed[8];
  std::snprintf(speed, sizeof speed, "%2u", unsigned(wpm));
  std::vector<std::string> d = {ESC + "0",   ESC + "2" + speed, ESC + "3700",
                                ESC + "g70", ESC + "70",        ESC + "d20"};
  for (size_t at = 0; at < message.size(); at += 80) d.push_back(message.substr(at, 80));
  return d;
}

TEST(NetE2e, TlfAndSo2sdrRequestsKeyedAtTheirSpeedWithThePtt) {
  radio_test::Rigctld rig;
  if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed or did not start";
  const std::string dir = beacon_test::fresh_dir("net_e2e_");
  Keyer k(dir, {"--record", dir + "rec.wav", "--ptt", rig.spec(), "--ptt-tail", "200", "--ptt-log",
                dir + "lines.log"});
  ASSERT_TRUE(k.ok()) << k.err();
  // so2sdr first asks whether a keyer is there: ESC h, a blank text, the reply.
  Logger so2sdr(k.port());
  ASSERT_TRUE(so2sdr.send(ESC + "h"));
  ASSERT_TRUE(so2sdr.send(" "));
  EXPECT_EQ(so2sdr.reply(20'000), "h\r\n");
  EXPECT_EQ(rig.ptt(), 0);  // the reply came after the PTT's tail

  // tlf's CQ at 6 WpM... no: at 28, a speed of two digits; then one of one digit.
  Logger tlf(k.port());
  const std::string cq = "CQ TEST DE DL1ABC DL1ABC TEST";
  for (const std::string& d : tlf_cq(28, cq)) ASSERT_TRUE(tlf.send(d));
  // so2sdr's way to know the end: an h reply armed before its next text.
  ASSERT_TRUE(so2sdr.send(ESC + "hdone"));
  ASSERT_TRUE(so2sdr.send("tu 5nn^"));
  EXPECT_EQ(so2sdr.reply(30'000), "tu 5nn\r\n");
  EXPECT_EQ(so2sdr.reply(30'000), "hdone\r\n");
  EXPECT_EQ(rig.ptt(), 0);
  EXPECT_EQ(k.stop(), 128 + SIGTERM);

  const Decoded d = decode(dir + "rec.wav", 28, 700);
  // The blank text keys nothing but a word's gap; the tone of 700 Hz goes on
  // for so2sdr's text, which follows tlf's at once on the virtual clock.
  EXPECT_EQ(d.text, "cq test de dl1abc dl1abc testtu 5nn") << k.err();
  EXPECT_NEAR(d.dot_ms, 1200.0 / 28, 1.0);
  EXPECT_NEAR(d.hz, 700, 2.0);
  // PTT: on 20 ms (tlf's ESC d20) before the first key-down of each
  // transmission, off 200 ms after its last key-up; the blank text keyed none.
  const auto lines = ptt_log(dir + "lines.log");
  ASSERT_GE(lines.size(), 2u) << read_text(dir + "lines.log");
  std::vector<float> x;
  int rate = 0;
  std::string why;
  ASSERT_TRUE(audio::read_mono(dir + "rec.wav", &x, &rate, &why)) << why;
  const audio::Analysis a = audio::analyse(x, rate, 700);
  ASSERT_FALSE(a.tones.empty());
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto [t, what] = lines[i];
    EXPECT_EQ(what, i % 2 ? "ptt off" : "ptt on") << read_text(dir + "lines.log");
    if (what == "ptt on") {
      auto next =
          std::find_if(a.tones.begin(), a.tones.end(), [&](const audio::Tone& n) { return n.key_on_ms > t; });
      ASSERT_NE(next, a.tones.end());
      EXPECT_NEAR(next->key_on_ms - t, 20, 1.5) << "lead at " << t;
    } else {
      double last_off = 0;
      for (const audio::Tone& n : a.tones)
        if (n.key_off_ms < t) last_off = n.key_off_ms;
      EXPECT_NEAR(t - last_off, 200, 1.5) << "tail at " << t;
    }
  }
  EXPECT_NE(k.err().find("characters keyed"), std::string::npos) << k.err();
}

TEST(NetE2e, ReplyComesAfterKeyingAndTailInRealTime) {
  radio_test::Rigctld rig;
  if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed or did not start";
  const std::string dir = beacon_test::fresh_dir("net_e2e_");
  Keyer k(dir, {"--ptt", rig.spec(), "--ptt-lead", "50", "--ptt-tail", "200"}, /*virtual_clock=*/false);
  ASSERT_TRUE(k.ok()) << k.err();
  Logger l(k.port());
  ASSERT_TRUE(l.send(ESC + "240"));
  ASSERT_TRUE(l.send(ESC + "hend"));
  const auto sent = net_test::Clock::now();
  ASSERT_TRUE(l.send("eee"));
  // 50 ms lead, e e e at 40 WpM (30 ms dots, 90 ms gaps: 270 ms from the
  // first key-down to the last key-up), then the 200 ms tail.
  bool saw_ptt = false;
  std::optional<std::string> got;
  while (!(got = l.reply(0))) {
    saw_ptt = saw_ptt || rig.ptt() == 1;
    if (net_test::Clock::now() - sent > Ms(20'000)) break;
  }
  const double ms = std::chrono::duration<double, std::milli>(net_test::Clock::now() - sent).count();
  ASSERT_EQ(got, "hend\r\n");
  EXPECT_TRUE(saw_ptt);
  EXPECT_EQ(rig.ptt(), 0);
  // Emulated time may run 10 ms ahead of the wall clock; never earlier than that.
  EXPECT_GE(ms, 50 + 270 + 200 - 10);
  std::printf("h reply %.1f ms after the text was sent (lead, keying and tail: 520 ms)\n", ms);
  EXPECT_EQ(k.stop(), 128 + SIGTERM);
}

// Manual PTT and tune count against --tx-limit: a transmission that reaches
// it ends the keyer as it ends the beacon (status 1, the PTT off), and a
// logger waiting for a reply hears "break".
TEST(NetE2e, ManualPttAndTuneEndAtTheTxLimit) {
  radio_test::Rigctld rig;
  if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed or did not start";
  for (const bool tune : {false, true}) {
    const std::string dir = beacon_test::fresh_dir("net_e2e_");
    Keyer k(dir, {"--ptt", rig.spec(), "--tx-limit", "1", "--ptt-tail", "50"}, /*virtual_clock=*/false);
    ASSERT_TRUE(k.ok()) << k.err();
    Logger l(k.port());
    const auto sent = net_test::Clock::now();
    if (tune) {
      ASSERT_TRUE(l.send(ESC + "hc"));
      ASSERT_TRUE(l.send(ESC + "c10"));  // a carrier of 10 s is cut at 1 s
      ASSERT_TRUE(l.send("e"));
      EXPECT_EQ(l.reply(20'000), "break\r\n");
    } else {
      ASSERT_TRUE(l.send(ESC + "a1"));  // held by hand, and forgotten
    }
    EXPECT_EQ(k.wait_exit(), 1) << k.err();
    EXPECT_LT(std::chrono::duration<double>(net_test::Clock::now() - sent).count(), 8.0);
    EXPECT_NE(k.err().find("transmission stopped: it reached the --tx-limit of 1 s"), std::string::npos)
        << k.err();
    EXPECT_EQ(rig.ptt(), 0);
  }
}

TEST(NetE2e, AbortStopsTheKeyingAndSaysBreak) {
  const std::string dir = beacon_test::fresh_dir("net_e2e_");
  Keyer k(dir, {"--record", dir + "rec.wav"}, /*virtual_clock=*/false);
  ASSERT_TRUE(k.ok()) << k.err();
  Logger l(k.port());
  ASSERT_TRUE(l.send(ESC + "210"));
  ASSERT_TRUE(l.send(ESC + "hx"));
  ASSERT_TRUE(l.send("paris paris paris paris"));  // about 12 s at 10 WpM
  radio_test::sleep_ms(300);
  const auto sent = net_test::Clock::now();
  ASSERT_TRUE(l.send(ESC + "4"));
  EXPECT_EQ(l.reply(20'000), "break\r\n");
  const double ms = std::chrono::duration<double, std::milli>(net_test::Clock::now() - sent).count();
  EXPECT_LT(ms, 5000);  // not the 12 s of the text
  EXPECT_EQ(k.stop(), 128 + SIGTERM);
  const Decoded d = decode(dir + "rec.wav", 10);
  EXPECT_LT(d.tones, 10u) << d.text;  // the first letters only
}

TEST(NetE2e, HostileFloodStaysBoundedAndKeyingGoesOn) {
  const std::string dir = beacon_test::fresh_dir("net_e2e_");
  Keyer k(dir, {"--record", dir + "rec.wav"});
  ASSERT_TRUE(k.ok()) << k.err();
  Logger l(k.port());
  Logger l6(k.port(), /*v6=*/true);
  // Oversized datagrams, NULs, every code with bad values, resets out of
  // order, control codes, and text far beyond the queue.
  std::vector<std::string> hostile = {std::string(2000, 'e'),
                                      std::string(300, '\0'),
                                      std::string("e\0e\0", 4),
                                      ESC,
                                      ESC + "1",
                                      ESC + "z",
                                      ESC + "5",
                                      ESC + "8/etc/passwd",
                                      ESC + "9",
                                      ESC + "b1",
                                      ESC + "e1",
                                      ESC + "f1",
                                      ESC + "a1",
                                      ESC + "c10",
                                      ESC + "0",
                                      ESC + "0"};
  for (const char code : std::string("2379acdg"))
    for (const char* bad : {"", " ", "x", "-1000", "99999999999999999999", "5 5", "\x01"})
      hostile.push_back(ESC + code + bad);
  const auto start = net_test::Clock::now();
  const int FLOOD = 20'000;
  int sent = 0;
  for (int n = 0; n < FLOOD; ++n) {
    const std::string& h = hostile[size_t(n) % hostile.size()];
    sent += (n % 3 == 0 ? l6 : l).send(n % 2 ? h : std::string(200, 'a' + char(n % 26))) ? 1 : 0;
  }
  const double flood_ms = std::chrono::duration<double, std::milli>(net_test::Clock::now() - start).count();
  // Afterwards: the keyer takes an abort and keys a text with its reply.
  ASSERT_TRUE(l.send(ESC + "4"));
  ASSERT_TRUE(l.send(ESC + "2 24"));
  ASSERT_TRUE(l.send(ESC + "hok"));
  ASSERT_TRUE(l.send("vvv"));
  std::optional<std::string> got;
  while ((got = l.reply(30'000)) && *got == "break\r\n") {
  }
  EXPECT_EQ(got, "hok\r\n");
  const double total_ms = std::chrono::duration<double, std::milli>(net_test::Clock::now() - start).count();
  const long kb = k.memory_kb();
  EXPECT_EQ(k.stop(), 128 + SIGTERM);
  EXPECT_EQ(sent, FLOOD);
  EXPECT_LT(total_ms, 60'000);
  EXPECT_GT(kb, 0);
  EXPECT_LT(kb, 200 * 1024) << "resident memory after the flood";
  const std::string err = k.err();
  EXPECT_NE(err.find("for a full queue"), std::string::npos) << err;
  EXPECT_NE(err.find("refused ESC 8"), std::string::npos) << err;
  // Said a few times, then counted: every kind shows in the closing line.
  const std::string summary = err.substr(err.rfind("network: "));
  for (const char* counted : {" texts (", " invalid, ", " refused"}) {
    const size_t at = summary.find(counted);
    ASSERT_NE(at, std::string::npos) << counted;
    const size_t num = summary.rfind(' ', at - 1);
    EXPECT_GT(std::stol(summary.substr(num + 1, at - num - 1)), 0) << counted << " in " << summary;
  }
  std::printf("flood: %d datagrams sent in %.0f ms, answered after %.0f ms in all, VmHWM %ld kB\n%s", FLOOD,
              flood_ms, total_ms, kb, err.c_str());
  const Decoded d = decode(dir + "rec.wav", 24);
  // The text cut off by the abort, a word's gap, then the text after it.
  EXPECT_EQ(d.text.substr(d.text.size() >= 4 ? d.text.size() - 4 : 0), " vvv") << d.text;
}

// tlf itself, in a pseudo-terminal, its network keyer set to the keyer's port:
// it sends its start-up settings, and F1 its CQ message. The keyer runs in
// real time, so that its PTT (through rigctld) shows the keying; a probe
// after it (an h reply and a blank text) says when all of it is keyed.
TEST(NetE2e, TlfItselfKeysItsCqMessage) {
  const std::string tlf = platform::testing::find_on_path("tlf");
  if (tlf.empty()) GTEST_SKIP() << "tlf (Debian package tlf) is not installed";
  radio_test::Rigctld rig;
  if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed or did not start";
  const std::string dir = beacon_test::fresh_dir("net_tlf_");
  Keyer k(dir, {"--record", dir + "rec.wav", "--ptt", rig.spec(), "--ptt-tail", "100"},
          /*virtual_clock=*/false);
  ASSERT_TRUE(k.ok()) << k.err();
  std::filesystem::create_directories(dir + "rules");
  beacon_test::write_file(dir + "rules/nettest", "CONTEST=qso\nLOGFILE=nettest.log\nF1=CQ DE % K\n");
  beacon_test::write_file(dir + "logcfg.dat",
                          "RULES=nettest\nCALL=DL1ABC\nNETKEYER\nNETKEYERPORT=" + std::to_string(k.port()) +
                              "\nNETKEYERHOST=127.0.0.1\nCWSPEED=40\nWEIGHT=0\nTXDELAY=2\n");
  platform::PtySession s({tlf, "-n", "-r"}, {.cwd = dir, .env = {{"HOME", dir}}, .rows = 30, .cols = 100});
  ASSERT_TRUE(s.wait_for_text("Press any key", Ms(30'000))) << s.screen_text();
  s.send(" ");
  ASSERT_TRUE(s.wait_for_text("1=CQ", Ms(30'000))) << s.screen_text();
  s.send(platform::PtySession::F1);
  // The PTT comes on once tlf's message is being keyed, and drops after it.
  bool on = false;
  for (int i = 0; i < 2000 && !on; ++i) on = rig.ptt() == 1 || (radio_test::sleep_ms(10), false);
  ASSERT_TRUE(on) << s.screen_text() << k.err();
  bool off = false;
  for (int i = 0; i < 3000 && !off; ++i) off = rig.ptt() == 0 || (radio_test::sleep_ms(10), false);
  EXPECT_TRUE(off);
  Logger probe(k.port());
  ASSERT_TRUE(probe.send(ESC + "h"));
  ASSERT_TRUE(probe.send(" "));
  EXPECT_EQ(probe.reply(20'000), "h\r\n");
  EXPECT_EQ(k.stop(), 128 + SIGTERM);
  const Decoded d = decode(dir + "rec.wav", 40, 600);
  EXPECT_EQ(d.text, "cq de dl1abc k") << k.err();
  EXPECT_NEAR(d.dot_ms, 1200.0 / 40, 1.0);
  EXPECT_NEAR(d.hz, 600, 2.0);  // tlf's tone at start-up: ESC 3600
}

//  raw_samples - a recorder's raw mono s16le file as floats (full scale 1)
std::vector<float> raw_samples(const std::string& path) {
  const std::string bytes = read_text(path);
  std::vector<float> x(bytes.size() / 2);
  for (size_t i = 0; i < x.size(); ++i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    x[i] = float(v) / 32768.0f;
  }
  return x;
}

// Debian's cwdaemon and trabinex fed the same datagrams at the same moment,
// both in real time: cwdaemon with its null keying device, sounding through a
// PulseAudio server of the test's own (recorded from its sink's monitor),
// trabinex into a --record file. Both recordings decode to the same text at
// the same speed and pitch, and each h reply comes once its keying is over.
TEST(NetE2e, SideBySideWithCwdaemon) {
  std::string cwdaemon = platform::testing::find_on_path("cwdaemon");
  if (cwdaemon.empty() && access("/usr/sbin/cwdaemon", X_OK) == 0) cwdaemon = "/usr/sbin/cwdaemon";
  if (cwdaemon.empty()) GTEST_SKIP() << "cwdaemon (Debian package cwdaemon) is not installed";
  const std::string dir = beacon_test::fresh_dir("net_cwd_");
  constexpr int RATE = 48000;
  std::filesystem::create_directories(dir + "pulse");
  platform::testing::SoundServer server(dir + "pulse", {{"null"}}, RATE);
  if (!server.missing().empty()) GTEST_SKIP() << server.missing();
  ASSERT_EQ(server.start(), "");
  const int cwd_port = net_test::free_udp_port();
  platform::testing::ChildSpec cs;
  cs.args = {cwdaemon, "-n", "-d", "null", "-x", "p", "-p", std::to_string(cwd_port),
             "-s",     "24", "-T", "800"};
  cs.env = server.client_env();
  cs.inherit_env = true;
  cs.out = platform::testing::Stream::file(dir + "cwdaemon.out");
  cs.err = platform::testing::Stream::file(dir + "cwdaemon.err");
  platform::testing::ChildProcess cwd(cs);
  Logger to_cwd(cwd_port);
  // Up once it answers a probe (an h reply after a blank text).
  std::optional<std::string> up;
  for (int i = 0; i < 100 && !up && cwd.running(); ++i) {
    to_cwd.send(ESC + "h");
    to_cwd.send(" ");
    up = to_cwd.reply(200);
  }
  ASSERT_EQ(up, "h\r\n") << read_text(dir + "cwdaemon.out") << read_text(dir + "cwdaemon.err");
  radio_test::sleep_ms(500);  // the probe's own space is keyed out

  radio_test::Rigctld rig;
  if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed or did not start";
  Keyer k(dir, {"--record", dir + "trabinex.wav", "--ptt", rig.spec(), "--ptt-tail", "100"},
          /*virtual_clock=*/false);
  ASSERT_TRUE(k.ok()) << k.err();
  Logger to_us(k.port());
  // "vvv " leads in: cwdaemon's sound starts through a real-time stream,
  // whose first element a busy machine may cut short; the text compared
  // follows it.
  const std::vector<std::string> requests = {ESC + "2 30", ESC + "3700", ESC + "hdone", "vvv paris test"};
  const auto sent = net_test::Clock::now();
  for (const std::string& r : requests) {
    ASSERT_TRUE(to_cwd.send(r));
    ASSERT_TRUE(to_us.send(r));
  }
  auto elapsed = [&] {
    return std::chrono::duration<double, std::milli>(net_test::Clock::now() - sent).count();
  };
  std::optional<std::string> cwd_reply, our_reply;
  double cwd_ms = 0, our_ms = 0;
  while ((!cwd_reply || !our_reply) && elapsed() < 30'000) {
    if (!cwd_reply && (cwd_reply = to_cwd.reply(5))) cwd_ms = elapsed();
    if (!our_reply && (our_reply = to_us.reply(5))) our_ms = elapsed();
  }
  EXPECT_EQ(cwd_reply, "hdone\r\n");
  EXPECT_EQ(our_reply, "hdone\r\n");
  EXPECT_EQ(rig.ptt(), 0);  // ours came after the PTT's tail
  radio_test::sleep_ms(300);
  EXPECT_EQ(k.stop(), 128 + SIGTERM);
  cwd.stop();
  server.stop();

  const Decoded ours = decode(dir + "trabinex.wav", 30, 700);
  const audio::Analysis theirs_a = audio::analyse(raw_samples(server.recording("null")), RATE, 700);
  const std::string theirs = audio::decode(theirs_a.tones, 40);
  // cwdaemon sounds through a real-time stream into the sound server, which
  // a starved machine can cut: a cut shows as a tone or a gap of no Morse
  // length at 30 WpM (its dot is about 35 ms at half amplitude, its dash
  // about 115 ms, no gap under 40 ms). Its text is compared where its sound
  // came through whole; trabinex's own is checked below in any case.
  bool whole = !theirs_a.tones.empty();
  for (size_t i = 0; i < theirs_a.tones.size(); ++i) {
    const audio::Tone& t = theirs_a.tones[i];
    const double len = t.off_half_ms - t.on_half_ms;
    if (std::abs(len - 35) > 15 && std::abs(len - 115) > 25) whole = false;
    if (i > 0 && t.on_half_ms - theirs_a.tones[i - 1].off_half_ms < 25) whole = false;
  }
  if (whole)
    EXPECT_NE(theirs.find("paris test"), std::string::npos) << theirs;
  else
    std::printf("cwdaemon's sound was cut on its way to the sound server (read as \"%s\"): not compared\n",
                theirs.c_str());
  EXPECT_EQ(ours.text, "vvv paris test");
  EXPECT_NEAR(ours.dot_ms, 40, 1.0);
  EXPECT_NEAR(ours.hz, 700, 2.0);
  std::vector<double> dots;
  for (const audio::Tone& t : theirs_a.tones)
    if (t.on_half_ms > 0 && t.off_half_ms - t.on_half_ms < 80) dots.push_back(t.off_half_ms - t.on_half_ms);
  std::sort(dots.begin(), dots.end());
  const double their_dot = dots.empty() ? 0 : dots[dots.size() / 2];
  // libcw shapes its tone's edges: its dot is shorter at half amplitude.
  EXPECT_NEAR(their_dot, 40, 6.0) << "cwdaemon's dot at half amplitude";
  EXPECT_NEAR(theirs_a.freq_hz, 700, 5.0);
  // "vvv paris test" at 30 WpM: 40 dot units for "vvv " and 71 for "paris
  // test" to the last key-up (4440 ms); trabinex's reply after its PTT's
  // 100 ms lead and 100 ms tail as well (emulated time may lead by 10 ms);
  // cwdaemon keys no PTT.
  EXPECT_GE(our_ms, 100 + 4440 + 100 - 10);
  EXPECT_GE(cwd_ms, 4440);
  std::printf("h reply after %.0f ms from trabinex, %.0f ms from cwdaemon; dots %.1f and %.1f ms\n", our_ms,
              cwd_ms, ours.dot_ms, their_dot);
}

// The beacon and the network on one transmitter: the beacon keys its text,
// a logger's text comes in between two of its characters, and the beacon's
// pass starts again from its first character; on a schedule the logger's
// text waits for the end of the transmission on the air.
struct BesideCase {
  const char* name;
  std::vector<std::string> args;
  bool whole_passes;  // the logger's text comes only after a whole transmission
};
void PrintTo(const BesideCase& c, std::ostream* os) {
  *os << c.name;
}
class NetBesideE2e : public ::testing::TestWithParam<BesideCase> {};

TEST_P(NetBesideE2e, NetworkTextBetweenWholeCharactersThenTheBeaconFromItsStart) {
  const std::string dir = beacon_test::fresh_dir("net_beside_");
  const std::string pass = "vvv de dl1abc";
  beacon_test::write_file(dir + "b.cfg", "TX=" + pass + "*\r\n");
  std::vector<std::string> args = {"--config", dir + "b.cfg", "--address", "388",
                                   "--wpm",    "20",          "--record",  dir + "rec.wav"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Keyer k(dir, args);
  ASSERT_TRUE(k.ok()) << k.err();
  Logger l(k.port());
  radio_test::sleep_ms(200);  // the beacon is well under way
  ASSERT_TRUE(l.send(ESC + "hin"));
  ASSERT_TRUE(l.send(" cq "));
  EXPECT_EQ(l.reply(30'000), "hin\r\n");
  radio_test::sleep_ms(300);
  EXPECT_EQ(k.stop(), 128 + SIGTERM);
  EXPECT_NE(k.err().find("2 requests, 1 texts queued, 2 characters keyed, 1 replies"), std::string::npos)
      << k.err();
  const Decoded d = decode(dir + "rec.wav", 20, 800);
  const size_t at = d.text.find(" cq ");
  ASSERT_NE(at, std::string::npos) << d.text;
  // Passes follow each other without a gap: compared without the spaces.
  auto bare = [](std::string t) {
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    return t;
  };
  const std::string one = bare(pass), before = bare(d.text.substr(0, at)),
                    after = bare(d.text.substr(at + 4));
  std::string passes;
  while (passes.size() < before.size() + after.size() + one.size()) passes += one;
  // Before it: passes, and a part of one cut between characters (or, on a
  // schedule, whole transmissions only).
  EXPECT_EQ(before, passes.substr(0, before.size())) << d.text;
  if (GetParam().whole_passes) {
    EXPECT_EQ(before.size() % one.size(), 0u) << d.text;
  }
  // After it: the beacon from its first character. The stop ends the run
  // in the middle of whatever it keys, so the last character read may be cut
  // short ("v" read as "i"): it is not compared.
  ASSERT_GE(after.size(), 4u) << d.text;
  const std::string whole = after.substr(0, after.size() - 1);
  EXPECT_EQ(whole, passes.substr(0, whole.size())) << d.text;
}

// On the list screen (a terminal): a logger's text is keyed beside the
// beacon, what the keyer has to say waits until the screen is given back, and
// ESC ends both.
TEST(NetE2e, BesideTheListScreen) {
  const std::string dir = beacon_test::fresh_dir("net_screen_");
  beacon_test::write_file(dir + "b.cfg", "TX=vvv*\r\n");
  const int port = net_test::free_udp_port();
  platform::PtySession s({TRABINEX, "--config", dir + "b.cfg", "--audio", "none", "--address", "388",
                          "--listen", ":" + std::to_string(port)},
                         {.env = {{"CW_VIRTUAL_CLOCK", "1"}}});
  ASSERT_TRUE(s.wait_for_text("Es arbeitet die Bake auf Sound-Adresse: 388 hex")) << s.screen_text();
  Logger l(port);
  ASSERT_TRUE(l.send(ESC + "8/dev/ttyS0"));  // refused: said later, not over the screen
  ASSERT_TRUE(l.send(ESC + "hx"));
  ASSERT_TRUE(l.send("e"));
  EXPECT_EQ(l.reply(20'000), "hx\r\n");
  EXPECT_EQ(s.screen_text().find("refused"), std::string::npos) << s.screen_text();
  s.send(platform::PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.screen_text().find("refused ESC 8"), std::string::npos) << s.screen_text();
  EXPECT_NE(s.screen_text().find("3 requests, 1 texts queued, 1 characters keyed"), std::string::npos)
      << s.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Modes, NetBesideE2e,
                         ::testing::Values(BesideCase{"beacon", {}, false},
                                           // The logger's text lands between two transmissions.
                                           BesideCase{"schedule", {"--every", "20s", "--passes", "1"}, true}),
                         [](const ::testing::TestParamInfo<BesideCase>& i) {
                           return std::string(i.param.name);
                         });

// The sockets a keyer holds, from /proc/net/udp and udp6: local addresses in hex.
std::vector<std::string> bound(int port) {
  std::vector<std::string> out;
  char hex_port[8];
  std::snprintf(hex_port, sizeof hex_port, "%04X", unsigned(port));
  for (const char* f : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::stringstream in(read_text(f));
    std::string line;
    while (std::getline(in, line)) {
      std::stringstream fields(line);
      std::string sl, local;
      fields >> sl >> local;
      const size_t colon = local.find(':');
      if (colon != std::string::npos && local.substr(colon + 1) == hex_port)
        out.push_back(local.substr(0, colon));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NetE2e, ListensOnLoopbackOnlyUnlessToldAndWarnsThen) {
  {
    Keyer k(beacon_test::fresh_dir("net_e2e_"), {}, true, "");  // --listen :PORT, the default addresses
    ASSERT_TRUE(k.ok()) << k.err();
    EXPECT_EQ(bound(k.port()), (std::vector<std::string>{"00000000000000000000000001000000", "0100007F"}));
    EXPECT_EQ(k.err().find("warning"), std::string::npos) << k.err();
    Logger l6(k.port(), /*v6=*/true);  // heard and answered on ::1 too
    ASSERT_TRUE(l6.send(ESC + "hsix"));
    ASSERT_TRUE(l6.send("e"));
    EXPECT_EQ(l6.reply(20'000), "hsix\r\n");
    k.stop();
  }
  Keyer k(beacon_test::fresh_dir("net_e2e_"), {}, true, "0.0.0.0");
  ASSERT_TRUE(k.ok()) << k.err();
  EXPECT_EQ(bound(k.port()), (std::vector<std::string>{"00000000"}));
  EXPECT_NE(
      k.err().find("trabinex: warning: listening on 0.0.0.0:" + std::to_string(k.port()) +
                   ", beyond loopback: senders other than loopback are ignored until --allow names them"),
      std::string::npos)
      << k.err();
  Logger l(k.port());
  ASSERT_TRUE(l.send(ESC + "hup"));
  ASSERT_TRUE(l.send("e"));
  EXPECT_EQ(l.reply(20'000), "hup\r\n");  // loopback is heard
  k.stop();
}

//  host_address - an IPv4 address of this machine beyond loopback, or ""
std::string host_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
    char buf[INET_ADDRSTRLEN];
    found = inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  }
  freeifaddrs(list);
  return found;
}

// A sender from this machine's own address beyond loopback (the datagrams
// still go over lo): dropped and counted, until --allow names its block.
TEST(NetE2e, SendersBeyondLoopbackNeedAllow) {
  const std::string host = host_address();
  if (host.empty()) GTEST_SKIP() << "this machine has no IPv4 address beyond loopback";
  for (const bool allowed : {false, true}) {
    std::vector<std::string> args;
    if (allowed) args = {"--allow", host + "/32"};
    Keyer k(beacon_test::fresh_dir("net_e2e_"), args, true, "0.0.0.0");
    ASSERT_TRUE(k.ok()) << k.err();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &from.sin_addr);
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    to.sin_port = htons(uint16_t(k.port()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    for (const std::string& d : {ESC + "hlan", std::string("e")})
      ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                ssize_t(d.size()));
    pollfd p{fd, POLLIN, 0};
    const bool answered = poll(&p, 1, allowed ? 20'000 : 1'000) == 1;
    close(fd);
    EXPECT_EQ(answered, allowed);
    // A loopback sender is heard either way, and its reply marks the end of what came before.
    Logger l(k.port());
    ASSERT_TRUE(l.send(ESC + "hlo"));
    ASSERT_TRUE(l.send("e"));
    EXPECT_EQ(l.reply(20'000), "hlo\r\n");
    k.stop();
    const std::string summary = k.err().substr(k.err().rfind("network: "));
    EXPECT_NE(summary.find(allowed ? "0 from senders not allowed" : "2 from senders not allowed"),
              std::string::npos)
        << summary;
    if (!allowed) {
      EXPECT_NE(k.err().find("ignored a request from " + host), std::string::npos) << k.err();
    }
  }
}

TEST(NetE2e, ControlNeedsAllowControlAndThenEndsTheKeyer) {
  const std::string dir = beacon_test::fresh_dir("net_e2e_");
  Keyer k(dir, {"--allow-control"});
  ASSERT_TRUE(k.ok()) << k.err();
  Logger l(k.port());
  ASSERT_TRUE(l.send(ESC + "8/dev/ttyS0"));
  ASSERT_TRUE(l.send(ESC + "5"));
  EXPECT_EQ(k.wait_exit(), 0) << k.err();
  EXPECT_NE(k.err().find("ESC 8 ignored"), std::string::npos) << k.err();
}

TEST(NetE2e, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--listen", "localhost"}, "--listen: 'localhost' is not a numeric IPv4 or IPv6 address"},
      {{"--listen=:99999"}, "--listen: ':99999': the port is not a number from 1 to 65535"},
      {{"--allow", "10.0.0.0/8"}, "--allow names senders for --listen: give it"},
      {{"--listen", "--allow", "10.0.0.0/40"}, "--allow: '10.0.0.0/40': the prefix length is out of range"},
      {{"--allow-control"}, "--allow-control goes with --listen"},
      {{"--listen", "--render", "x.wav", "--address", "388"},
       "--listen keys what the network sends; it does not go with --render"},
  };
  for (const Case& c : cases) {
    platform::testing::ChildSpec s;
    s.args = {TRABINEX};
    s.args.insert(s.args.end(), c.args.begin(), c.args.end());
    const platform::testing::Ran r = platform::testing::run(s);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_EQ(r.err, "trabinex: " + c.says + "\nTry 'trabinex --help' for more information.\n");
  }
}

}  // namespace
}  // namespace beacon::testing
