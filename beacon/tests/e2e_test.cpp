// e2e_test.cpp - trabinex as the operator meets it: run in an 80x25 pseudo-
// terminal (or with plain pipes), its screen read back, its recording decoded.
// The program runs on the unpaced clock (CW_VIRTUAL_CLOCK=1), so waits and
// keying cost no wall-clock time and nothing here depends on the machine's speed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "child_process.h"
#include "fresh_dir.h"
#include "morse_audio.h"
#include "pty_session.h"
#include "temp_dir.h"
#include "terminal_checks.h"

namespace beacon::testing {
namespace {

using platform::PtySession;

const std::string TRABINEX = TRABINEX_PATH;

std::string fresh_dir() {
  return beacon_test::fresh_dir("beacon_e2e_");
}

using beacon_test::write_file;
using platform::testing::read_text;

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

//  part_size - the size of the temporary file a recording to path grows in
//  ("<path>.XXXXXX.part"), -1 when there is none
off_t part_size(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash + 1), stem = path.substr(slash + 1) + ".";
  off_t size = -1;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() == stem.size() + 6 + 5 && n.compare(0, stem.size(), stem) == 0 &&
          n.compare(n.size() - 5, 5, ".part") == 0)
        size = size_of(dir + n);
    }
    closedir(d);
  }
  return size;
}

// Bytes of recording for the given seconds of emulated time (16-bit mono).
off_t recorded_bytes(double seconds) {
  return off_t(seconds * 49716 * 2);
}

// A beacon run in the pseudo-terminal, with its own beacon text file.
struct Beacon : PtySession {
  Beacon(const std::string& dir, std::vector<std::string> args,
         const std::string& cfg_body = "TX=cq de test*\r\n")
      : PtySession(argv(dir, std::move(args), cfg_body), {.env = {{"CW_VIRTUAL_CLOCK", "1"}}}) {}
  static std::vector<std::string> argv(const std::string& dir, std::vector<std::string> args,
                                       const std::string& body) {
    write_file(dir + "beacon.cfg", body);
    std::vector<std::string> v = {TRABINEX, "--config", dir + "beacon.cfg"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }
  bool at_prompt() { return wait_for_text("Jetzt eingeben (Abschluß mit Return) : "); }
};

using platform::testing::expect_restored;  // line mode, own colours, cursor shown

std::string pad(const std::string& utf8_row) {
  // Rows are compared as 80 columns; the multi-byte letters are one column each.
  size_t cols = 0;
  for (unsigned char c : utf8_row) cols += (c & 0xC0) != 0x80;
  return utf8_row + std::string(80 - cols, ' ');
}

//  decoded - the Morse of a recording, without the click of the voice set-up
//  that an ESC makes while the beacon runs (its key-on and the exit's key-off
//  lie 2 ms apart)
std::string decoded(const std::string& wav, double* hz = nullptr) {
  std::vector<float> x;
  int rate = 0;
  std::string err;
  if (!audio::read_mono(wav, &x, &rate, &err)) return "unreadable: " + err;
  audio::Analysis a = audio::analyse(x, rate);
  if (hz) *hz = a.freq_hz;
  std::vector<audio::Tone> tones;
  for (const auto& t : a.tones)
    if (t.off_half_ms - t.on_half_ms > 20) tones.push_back(t);
  return audio::decode(tones, 118);
}

//  last_ms_peak - the loudest sample of the last 5 ms of a recording (full scale 1)
double last_ms_peak(const std::string& wav) {
  std::vector<float> x;
  int rate = 0;
  std::string err;
  if (!audio::read_mono(wav, &x, &rate, &err) || x.size() < size_t(rate / 200)) return 1.0;
  double peak = 0;
  for (size_t n = x.size() - size_t(rate / 200); n < x.size(); ++n)
    peak = std::max(peak, double(std::abs(x[n])));
  return peak;
}

//  passes_of - text, keyed over and over, as the decoder spells it; true when
//  got holds at least `at_least` passes and is text repeated, up to the
//  character at which the operator left
bool passes_of(const std::string& text, const std::string& got, size_t at_least) {
  std::string want;
  while (want.size() < got.size()) want += text;
  return got.size() >= at_least * text.size() && want.compare(0, got.size(), got) == 0;
}

TEST(BeaconE2e, ListScreenWithOneAddress) {
  std::string dir = fresh_dir();
  Beacon s(dir, {"--audio", "none"});
  ASSERT_TRUE(s.at_prompt()) << s.screen_text();
  const std::string rows[] = {
      "          ",
      "   AUFLISTUNG BRAUCHBAREN SOUND-ADRESSEN IHRES PC'S          ",
      "   ================================================        ",
      "   Es müßte mit der Sound-Adresse: 388 hex gehen!   Bitte testen!        ",
      "",
      "   Geben Sie die Sound-Adresse hexadezimal für einen Test ein !          ",
      "   Dann wird -->cq de test<-- aus \"TRABINEX.CFG\"          ",
      "   als Bake auf dieser Sound-Adr. mit 60 ZpM gemorst!          ",
      "   Eine genaue Beschreibung ist in \"trabinex.doc\" !          ",
      "   Mit (ESC) wird das Programm verlassen !          ",
      "   Jetzt eingeben (Abschluß mit Return) : ",
  };
  for (int r = 0; r < 11; ++r) EXPECT_EQ(s.row_text(r), pad(rows[r])) << "row " << r;
  for (int r = 11; r < 25; ++r) EXPECT_EQ(s.row_text(r), pad("")) << "row " << r;
  EXPECT_EQ(s.cursor().row, 10);
  EXPECT_EQ(s.cursor().col, 42);
  EXPECT_EQ(s.fg(3, 3), 7);
  s.send(PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
  expect_restored(s);
  EXPECT_TRUE(s.contains("Jetzt eingeben")) << "the screen keeps its contents at the exit";
}

TEST(BeaconE2e, ListScreenWithNoneOrSeveralAddresses) {
  struct Case {
    std::string chips;
    std::vector<std::string> lines;  // rows 3 on
  } cases[] = {
      {"none", {"", "   Keine Adresse gefunden!"}},
      {"240,388,220",
       {"   Es müßte mit der Sound-Adresse: 388 hex gehen!   Bitte testen!        ",
        "   Es müßte mit der Sound-Adresse: 220 hex gehen!   Bitte testen!        ",
        "   Es müßte mit der Sound-Adresse: 240 hex gehen!   Bitte testen!        "}},
      {"270", {"   Es müßte mit der Sound-Adresse: 270 hex gehen!   Bitte testen!        "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chips);
    Beacon s(fresh_dir(), {"--audio", "none", "--chip", c.chips});
    ASSERT_TRUE(s.at_prompt()) << s.screen_text();
    for (size_t n = 0; n < c.lines.size(); ++n) EXPECT_EQ(s.row_text(3 + int(n)), pad(c.lines[n]));
    s.send(PtySession::ESC);
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

TEST(BeaconE2e, TypedAddressStartsTheBeaconWhoseRecordingDecodesToTheText) {
  std::string dir = fresh_dir();
  const std::string wav = dir + "run.wav";
  Beacon s(dir, {"--audio", "none", "--record", wav});
  ASSERT_TRUE(s.at_prompt()) << s.screen_text();
  s.send("388");
  ASSERT_TRUE(s.wait_for_text("Return) : 388")) << s.screen_text();
  s.send(PtySession::ENTER);
  // The screen is drawn anew; its prompt is the last line to come.
  const std::string prompt = pad("   Jetzt eingeben (Abschluß mit Return) : ");
  ASSERT_TRUE(s.wait_for([&] { return s.row_text(15) == prompt; })) << s.screen_text();
  EXPECT_EQ(s.row_text(11), pad("   Es arbeitet die Bake auf Sound-Adresse: 388 hex"));
  EXPECT_EQ(s.row_text(13), pad("   Oder auch nicht / Es ist dann kein Ton zu hören !            "));
  EXPECT_EQ(s.row_text(14), pad("   Sie können die Adresse natürlich ändern !          "));
  EXPECT_EQ(s.row_text(15), pad("   Jetzt eingeben (Abschluß mit Return) : "));
  // Let it key a few passes of the text (about 12 s each), then leave.
  ASSERT_TRUE(s.wait_for([&] { return part_size(wav) > recorded_bytes(40); })) << "no recording grows";
  s.send(PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
  expect_restored(s);
  EXPECT_EQ(part_size(wav), -1);
  double hz = 0;
  std::string got = decoded(wav, &hz);
  EXPECT_TRUE(passes_of("cq de test", got, 3)) << got;
  EXPECT_NEAR(hz, 527 * 49716.0 / 32768, 0.05) << "F-number 527 in block 5";
}

TEST(BeaconE2e, AnEntryStoppedByARefusedKeyLeavesTheBeaconIdle) {
  Beacon s(fresh_dir(), {"--audio", "none"});
  ASSERT_TRUE(s.at_prompt());
  s.send("388\r");
  ASSERT_TRUE(s.wait_for_text("Es arbeitet die Bake"));
  s.send("3G");  // the 3 silences the beacon, the G ends the entry with no address
  const std::string prompt = pad("   Jetzt eingeben (Abschluß mit Return) : ");
  ASSERT_TRUE(s.wait_for([&] { return !s.contains("Es arbeitet die Bake") && s.row_text(10) == prompt; }))
      << s.screen_text();
  s.send(PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
  expect_restored(s);
}

TEST(BeaconE2e, TypedGlyphsOfControlPlacesAreNoEnterAndNoEsc) {
  // The note stands in Enter's place in code page 437, the left arrow in
  // ESC's: typed, they are characters the entry refuses (as '?'), so neither
  // starts the beacon nor ends the program; an address typed after them does.
  Beacon s(fresh_dir(), {"--audio", "none"});
  ASSERT_TRUE(s.at_prompt()) << s.screen_text();
  s.send("388\xE2\x99\xAA");  // 388 and U+266A: an entry ended by a refused key
  s.send("\xE2\x86\x90");     // U+2190: refused as well
  s.send("220\r");
  ASSERT_TRUE(s.wait_for_text("Es arbeitet die Bake auf Sound-Adresse: 220 hex")) << s.screen_text();
  s.pump(PtySession::ms{100});
  EXPECT_FALSE(s.exited()) << "the arrow was taken for ESC";
  s.send(PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
  expect_restored(s);
}

TEST(BeaconE2e, EscWhileKeyingEndsTheRun) {
  std::string dir = fresh_dir();
  const std::string wav = dir + "esc.wav";
  Beacon s(dir, {"--audio", "none", "--record", wav}, "TX=e*\r\n");
  ASSERT_TRUE(s.at_prompt());
  s.send("388\r");
  ASSERT_TRUE(s.wait_for([&] { return part_size(wav) > recorded_bytes(5); }));
  s.send(PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
  expect_restored(s);
  std::string got = decoded(wav);
  EXPECT_TRUE(passes_of("e", got, 10)) << got;
  // ESC sets the voice up once more and the exit keys it off 2 ms later: that
  // short tone dies away in the recording as it does on the speaker.
  EXPECT_LT(last_ms_peak(wav), 0.002) << "the recording ends inside a tone, its release cut off";
}

TEST(BeaconE2e, CtrlCWhileKeyingEndsCleanlyWithACompleteRecording) {
  std::string dir = fresh_dir();
  const std::string wav = dir + "break.wav";
  Beacon s(dir, {"--audio", "none", "--record", wav, "--address", "388"}, "TX=paris *\r\n");
  ASSERT_TRUE(s.wait_for([&] { return part_size(wav) > recorded_bytes(20); })) << s.screen_text();
  s.send(PtySession::CTRL_C);
  EXPECT_EQ(s.wait_exit(), 128 + SIGINT);
  expect_restored(s);
  EXPECT_EQ(part_size(wav), -1);
  std::string got = decoded(wav);
  // A break may cut a character short; what came before it is the text.
  ASSERT_GE(got.size(), 12u) << got;
  std::string want;
  while (want.size() < got.size()) want += "paris ";
  size_t whole = got.rfind(' ');
  EXPECT_EQ(got.substr(0, whole), want.substr(0, whole)) << got;
  EXPECT_LT(last_ms_peak(wav), 0.002) << "the recording ends inside a tone, its release cut off";
}

TEST(BeaconE2e, ConfigurationErrorsShowTheirMessagesAndEndTheRun) {
  struct Case {
    const char* name;
    std::string body;  // "" = no file at all
    std::vector<std::pair<int, std::string>> rows;
  } cases[] = {
      {"no file", "", {{5, "            Datei \"TRABINEX.CFG\" nicht vorhanden!!!"}}},
      {"no key",
       "tx=abc*\r\n",
       {{4, "       Fehler der Datei \"trabinex.cfg\" !!!"}, {5, "       Morse-Text nicht vorhanden !"}}},
      {"no end mark",
       "TX=abc",
       {{4, "       Fehler der Datei \"trabinex.cfg\" !!!"},
        {5, "       Fehler liegt beim Lesen der Datei !"},
        {6, "       Es wurde bis zum Schluß gelesen und nichts gefunden !"},
        {7, "       Es fehlt eine Angabe, die benötigt wird."}}},
      {"too long",
       "TX=" + std::string(100, 'e') + "*\r\n",
       {{4, "       Fehler der Datei \"trabinex.cfg\" !!!"},
        {5, "       Ein Text ist länger als 100 Zeichen !"},
        {6, "       Vielleicht das Sternchen vergessen !"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = fresh_dir();
    std::string cfg = dir + "trabinex.cfg";
    if (!c.body.empty()) write_file(cfg, c.body);
    PtySession s({TRABINEX, "--config", cfg, "--audio", "none"}, {.env = {{"CW_VIRTUAL_CLOCK", "1"}}});
    EXPECT_EQ(s.wait_exit(), 1);
    for (const auto& [row, text] : c.rows) EXPECT_EQ(s.row_text(row), pad(text)) << "row " << row;
    EXPECT_FALSE(s.contains("AUFLISTUNG"));
    expect_restored(s);
  }
}

TEST(BeaconE2e, WithoutOptionsTheTextBesideTheProgramIsReadWhateverItsCase) {
  // A copy of the program in a directory of its own, its text file in upper
  // case, started from somewhere else.
  std::string dir = fresh_dir();
  {
    std::ifstream in(TRABINEX, std::ios::binary);
    std::ofstream out(dir + "trabinex", std::ios::binary);
    out << in.rdbuf();
  }
  chmod((dir + "trabinex").c_str(), 0755);
  write_file(dir + "TRABINEX.CFG", "Beacon\r\nTX=vvv de copy*\r\n");
  PtySession s({dir + "trabinex"}, {.cwd = "/", .env = {{"CW_VIRTUAL_CLOCK", "1"}}});
  ASSERT_TRUE(s.wait_for_text("Dann wird -->vvv de copy<-- aus \"TRABINEX.CFG\"")) << s.screen_text();
  s.send(PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(BeaconE2e, ACopyUnderAnotherNameStillReadsTrabinexCfg) {
  std::string dir = fresh_dir();
  {
    std::ifstream in(TRABINEX, std::ios::binary);
    std::ofstream out(dir + "bake", std::ios::binary);
    out << in.rdbuf();
  }
  chmod((dir + "bake").c_str(), 0755);
  write_file(dir + "bake.cfg", "TX=wrong file*\r\n");
  write_file(dir + "Trabinex.Cfg", "TX=vvv de bake*\r\n");
  PtySession s({dir + "bake"}, {.cwd = "/", .env = {{"CW_VIRTUAL_CLOCK", "1"}}});
  ASSERT_TRUE(s.wait_for_text("Dann wird -->vvv de bake<-- aus \"TRABINEX.CFG\"")) << s.screen_text();
  s.send(PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
}

//  holds_open - the process has a descriptor open on path
bool holds_open(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* d = opendir(fds.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char buf[4096];
    ssize_t n = readlink((fds + e->d_name).c_str(), buf, sizeof buf);
    if (n <= 0 || std::string(buf, size_t(n)) != path) continue;
    // Opened for reading, as the program opens it: between fork and exec the
    // child still holds the test's own read-write descriptor of the pipe.
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
    std::string key;
    unsigned long flags = O_WRONLY;  // not taken unless its flags are read
    while (info >> key)
      if (key == "flags:" && (info >> std::oct >> flags)) break;
    if ((flags & O_ACCMODE) == O_RDONLY) found = true;
  }
  closedir(d);
  return found;
}

TEST(BeaconE2e, ABeaconTextFromAPipeIsWaitedForAndCtrlCStillEndsTheWait) {
  for (bool write_it : {true, false}) {
    SCOPED_TRACE(write_it ? "the text comes late" : "nothing comes: Ctrl-C");
    std::string dir = fresh_dir();
    const std::string fifo = dir + "text.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer is there before the program starts, as in --config <(...),
    // but writes only once the program is waiting on the pipe.
    int w = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(w, 0);
    PtySession s({TRABINEX, "--config", fifo, "--audio", "none"}, {.env = {{"CW_VIRTUAL_CLOCK", "1"}}});
    ASSERT_TRUE(s.wait_for([&] { return holds_open(s.pid(), fifo) || s.exited(); }));
    s.pump(PtySession::ms{50});
    ASSERT_FALSE(s.exited()) << "read the pipe before its writer wrote:\n" << s.screen_text();
    if (write_it) {
      const std::string body = "TX=abc *\r\n";
      ASSERT_EQ(write(w, body.data(), body.size()), ssize_t(body.size()));
      close(w);
      ASSERT_TRUE(s.wait_for_text("Dann wird -->abc <-- aus")) << s.screen_text();
      s.send(PtySession::ESC);
      EXPECT_EQ(s.wait_exit(), 0);
    } else {
      s.send(PtySession::CTRL_C);
      EXPECT_EQ(s.wait_exit(), 128 + SIGINT);
      close(w);
    }
    expect_restored(s);
  }
}

// --- with plain pipes: an unattended beacon

// Starts trabinex with a pipe as standard input and its output to a file.
std::unique_ptr<platform::testing::ChildProcess> spawn(std::vector<std::string> args,
                                                       const std::string& out_path) {
  platform::testing::ChildSpec spec;
  spec.args = {TRABINEX};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.inherit_env = true;
  spec.env = {"CW_VIRTUAL_CLOCK=1"};
  spec.in = platform::testing::Stream::pipe();
  spec.out = platform::testing::Stream::file(out_path);
  spec.err = platform::testing::Stream::inherit();
  return std::make_unique<platform::testing::ChildProcess>(spec);
}

TEST(BeaconE2e, UnattendedBeaconKeysUntilSigtermAndClosesItsRecording) {
  std::string dir = fresh_dir();
  write_file(dir + "b.cfg", "TX=test *\r\n");
  const std::string wav = dir + "unattended.wav";
  auto p = spawn({"--config", dir + "b.cfg", "--address", "388", "--audio", "none", "--record", wav},
                 dir + "out.txt");
  p->close_input();  // no keys at all: the input has ended, the beacon goes on
  for (int n = 0; n < 2000 && part_size(wav) < recorded_bytes(30); ++n) usleep(5000);
  ASSERT_GE(part_size(wav), recorded_bytes(30)) << "the beacon stopped keying";
  ASSERT_GT(p->pid(), 0);
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 128 + SIGTERM);
  EXPECT_EQ(part_size(wav), -1);
  std::string got = decoded(wav);
  ASSERT_GE(got.size(), 10u) << got;
  size_t whole = got.rfind(' ');
  std::string want;
  while (want.size() < got.size()) want += "test ";
  EXPECT_EQ(got.substr(0, whole), want.substr(0, whole));
  std::string out = read_text(dir + "out.txt");
  EXPECT_NE(out.find("Es arbeitet die Bake auf Sound-Adresse: 388 hex"), std::string::npos) << out;
}

TEST(BeaconE2e, AClosedOutputPipeEndsTheBeaconAsABreakWithACompleteRecording) {
  std::string dir = fresh_dir();
  write_file(dir + "b.cfg", "TX=test *\r\n");
  const std::string wav = dir + "piped.wav";
  platform::testing::ChildSpec spec;
  spec.args = {TRABINEX, "--config", dir + "b.cfg", "--address", "388", "--audio", "none", "--record", wav};
  spec.inherit_env = true;
  spec.env = {"CW_VIRTUAL_CLOCK=1"};
  spec.out = platform::testing::Stream::closed();  // "trabinex ... | head -c 1", head gone
  platform::testing::Ran ran = platform::testing::run(spec);
  EXPECT_EQ(ran.status, 128 + SIGPIPE) << ran.err;
  EXPECT_EQ(ran.killed_by, 0) << "killed by the signal instead of ending as a break does";
  EXPECT_EQ(part_size(wav), -1) << "the recording was left unfinished";
  std::vector<float> x;
  int rate = 0;
  std::string err;
  EXPECT_TRUE(audio::read_mono(wav, &x, &rate, &err)) << "no complete recording: " << err;
}

TEST(BeaconE2e, ScriptedKeysOnAPipeAndTheEndOfInputEndsAnIdleBeacon) {
  std::string dir = fresh_dir();
  write_file(dir + "b.cfg", "TX=e*\r\n");
  auto p = spawn({"--config", dir + "b.cfg", "--audio", "none"}, dir + "out.txt");
  // An entry too long to be an address, then Enter alone; then the input ends.
  const std::string keys = "123456789012\r\r";
  ASSERT_TRUE(p->write_input(keys));
  p->close_input();
  EXPECT_EQ(p->wait(), 0);
  std::string out = read_text(dir + "out.txt");
  EXPECT_NE(out.find("Jetzt eingeben (Abschluß mit Return) : 123456789012"), std::string::npos) << out;
  EXPECT_EQ(out.find("Es arbeitet die Bake"), std::string::npos) << out;
}

// --- offline renders

struct Finished {
  int status = -1;   // exit status, or 128 + signal
  std::string said;  // what it wrote on standard error
};

// Runs trabinex to its end with no terminal; file_limit > 0 caps the size of
// every file it writes (a write beyond fails as on a full disk).
// Standard output goes to out (/dev/full, say), or nowhere.
Finished run_to_end(std::vector<std::string> args, const std::string& dir, rlim_t file_limit = 0,
                    const char* out = nullptr) {
  (void)dir;
  platform::testing::ChildSpec spec;
  spec.args = {TRABINEX};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.inherit_env = true;
  spec.out = out ? platform::testing::Stream::file(out) : platform::testing::Stream::null();
  if (file_limit > 0) spec.file_size_limit = file_limit;
  platform::testing::Ran ran = platform::testing::run(spec);
  return {ran.status, ran.err};
}

TEST(BeaconE2e, ARenderIsTheTextAsTheChipKeysIt) {
  for (const char* name : {"cq.wav", "cq.flac"}) {
    SCOPED_TRACE(name);
    std::string dir = fresh_dir();
    write_file(dir + "b.cfg", "TX=cq de test *\r\n");
    const std::string out = dir + name;
    Finished f =
        run_to_end({"--config", dir + "b.cfg", "--render", out, "--address", "388", "--repeat", "2"}, dir);
    EXPECT_EQ(f.status, 0) << f.said;
    EXPECT_EQ(f.said, "");
    EXPECT_EQ(part_size(out), -1);
    EXPECT_EQ(decoded(out), "cq de test cq de test") << "two passes, each ending in its word gap";
  }
}

TEST(BeaconE2e, ARenderInACompressedFormatOrAtAnotherRateKeysTheSameText) {
  struct Case {
    const char* name;
    const char* rate;  // nullptr: the format's own
  } cases[] = {{"cq.ogg", "11025"}, {"cq.opus", nullptr}, {"cq.mp3", "22050"}, {"cq.wav", "8000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = fresh_dir();
    write_file(dir + "b.cfg", "TX=cq de test *\r\n");
    const std::string out = dir + c.name;
    std::vector<std::string> args = {"--config", dir + "b.cfg", "--render", out, "--address", "388"};
    if (c.rate) args.insert(args.end(), {"--rate", c.rate});
    Finished f = run_to_end(args, dir);
    EXPECT_EQ(f.status, 0) << f.said;
    EXPECT_EQ(f.said, "");
    EXPECT_EQ(part_size(out), -1);
    EXPECT_EQ(decoded(out), "cq de test");
  }
}

TEST(BeaconE2e, CommandLineMistakesAndUnwritableOutputsHaveTheirStatuses) {
  std::string dir = fresh_dir();
  write_file(dir + "b.cfg", "TX=paris *\r\n");
  mkdir((dir + "taken.wav").c_str(), 0755);
  const std::string cfg = dir + "b.cfg";
  struct Case {
    std::vector<std::string> args;
    const char* out;  // standard output; nullptr = none
    int status;
    std::string says;  // on standard error
  } cases[] = {
      // Found before anything runs: a bad command line.
      {{"--config", cfg, "--render", dir + "x.aac", "--address", "388"},
       nullptr,
       2,
       ".wav, .flac, .ogg, .opus or .mp3"},
      {{"--config", cfg, "--record", dir + "x.txt", "--address", "388"},
       nullptr,
       2,
       ".wav, .flac, .ogg, .opus or .mp3"},
      {{"--chip", "388,388"}, nullptr, 2, "would share a port"},
      {{"--chip", "220,221"}, nullptr, 2, "would share a port"},
      {{"--chip", "ffff,0"}, nullptr, 2, "would share a port"},  // the data port wraps
      {{"--config", cfg, "--render", dir + "x.flac", "--address", "388", "--rate", "96001"},
       nullptr,
       2,
       "only in whole tens of Hz"},
      {{"--config", cfg, "--render", dir + "x.wav", "--address", "388", "--every", "10m10m"},
       nullptr,
       2,
       "'10m10m' is not a duration"},
      {{"--help", "extra"}, nullptr, 2, "unexpected argument 'extra'"},
      {{"--version", "extra"}, nullptr, 2, "unexpected argument 'extra'"},
      {{"--list-audio-devices", "--render", dir + "x.wav"}, nullptr, 2, "--list-audio-devices stands alone"},
      // The help and version that cannot be written are failures.
      {{"--help"}, "/dev/full", 1, "trabinex: write error: No space left on device"},
      {{"--version"}, "/dev/full", 1, "trabinex: write error: No space left on device"},
      // A target that cannot take the render is refused before rendering.
      {{"--config", cfg, "--render", dir + "taken.wav", "--address", "388", "--repeat", "20"},
       nullptr,
       1,
       "cannot record to \"" + dir + "taken.wav\": Is a directory"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined + "> " + (c.out ? c.out : "/dev/null"));
    Finished f = run_to_end(c.args, dir, 0, c.out);
    EXPECT_EQ(f.status, c.status) << f.said;
    EXPECT_NE(f.said.find(c.says), std::string::npos) << f.said;
    if (c.status == 2) {
      EXPECT_NE(f.said.find("Try 'trabinex --help'"), std::string::npos) << f.said;
    }
  }
  EXPECT_EQ(part_size(dir + "taken.wav"), -1);
}

TEST(BeaconE2e, ARenderSaysItsBeaconTextErrorsInUtf8) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> says;
  } cases[] = {
      {"no end mark",
       "TX=abc",
       {"Es wurde bis zum Schluß gelesen und nichts gefunden !\n",
        "Es fehlt eine Angabe, die benötigt wird.\n"}},
      {"too long", "TX=" + std::string(100, 'e') + "*\r\n", {"Ein Text ist länger als 100 Zeichen !\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = fresh_dir();
    write_file(dir + "b.cfg", c.body);
    Finished f = run_to_end({"--config", dir + "b.cfg", "--render", dir + "b.wav", "--address", "388"}, dir);
    EXPECT_EQ(f.status, 1);
    for (const std::string& line : c.says) EXPECT_NE(f.said.find(line), std::string::npos) << f.said;
    EXPECT_EQ(size_of(dir + "b.wav"), -1);
  }
}

TEST(BeaconE2e, ARenderThatCannotBeWrittenSaysSoAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::string file;   // under the test's directory
    rlim_t file_limit;  // 0 = none
    std::string says;
  } cases[] = {
      {"no such directory", "missing/b.wav", 0, "cannot record to"},
      {"disk full, wav", "b.wav", 256 * 1024, "failed: File too large"},
      {"disk full, flac", "b.flac", 16 * 1024, "failed: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = fresh_dir();
    write_file(dir + "b.cfg", "TX=paris *\r\n");
    const std::string out = dir + c.file;
    Finished f =
        run_to_end({"--config", dir + "b.cfg", "--render", out, "--address", "388", "--repeat", "50"}, dir,
                   c.file_limit);
    EXPECT_NE(f.status, 0);
    EXPECT_NE(f.status, 128 + SIGXFSZ) << "a full disk is an error to report, not a crash";
    EXPECT_NE(f.said.find("trabinex: "), std::string::npos) << f.said;
    EXPECT_NE(f.said.find(c.says), std::string::npos) << f.said;
    EXPECT_NE(f.said.find(out), std::string::npos) << f.said;
    EXPECT_EQ(size_of(out), -1);
    EXPECT_EQ(part_size(out), -1);
  }
}

}  // namespace
}  // namespace beacon::testing
