// keyer_e2e_test.cpp - the program with the keyer's options: what it says
// of the pitch and of a render, the list screen's speed, and a slow text
// that does not fit its frame.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "fresh_dir.h"
#include "morse_audio.h"
#include "rig.h"

namespace beacon::testing {
namespace {

// What one run leaves to check. A status of -1 means run_trabinex has not filled it in.
struct Finished {
  int status = -1;
  std::string said;  // standard error
};

// Puts the program's path ahead of the arguments and returns once the child's exit status and
// standard error are known. Standard output is discarded, so a test can check only messages sent
// to standard error.
Finished run_trabinex(std::vector<std::string> args) {
  platform::testing::ChildSpec spec;
  spec.args = {TRABINEX_PATH};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  // The child needs this environment: it carries the configuration directories the test program
  // set to nowhere, which keep a trabinex.cfg of the machine out of the run.
  spec.inherit_env = true;
  spec.out = platform::testing::Stream::null();
  platform::testing::Ran ran = platform::testing::run(spec);
  return {ran.status, ran.err};
}

// True for a directory as well as a file; a stat that fails for whatever reason counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(KeyerE2e, ARenderSaysThePitchOnceAndWhatItKeyed) {
  const std::string dir = beacon_test::fresh_dir("keyer_e2e_");
  beacon_test::write_file(dir + "b.cfg", "TX=paris paris *\r\n");
  const std::string wav = dir + "b.wav";
  Finished f = run_trabinex(
      {"--config", dir + "b.cfg", "--render", wav, "--address", "388", "--wpm", "20", "--tone", "600"});
  ASSERT_EQ(f.status, 0) << f.said;
  // 12 characters of 20 WpM: two PARIS and their spaces, 2 x 3 s; the last
  // word gap is the end of the render.
  EXPECT_EQ(f.said,
            "trabinex: keying at 600.1 Hz (F-number 791, block 4)\n"
            "trabinex: keyed 12 characters in 6.000 s, 20.0 WpM\n");
  std::vector<float> x;
  int rate = 0;
  std::string err;
  ASSERT_TRUE(audio::read_mono(wav, &x, &rate, &err)) << err;
  const audio::Analysis a = audio::analyse(x, rate, 600.05);
  // 60 ms is the dot at 20 WpM, 1200 / 20. The space before the end mark leaves no tone, so it is
  // keyed and counted but not decoded.
  EXPECT_EQ(audio::decode(a.tones, 60), "paris paris");
  EXPECT_NEAR(a.freq_hz, 791 * 49716.0 * 16 / 1048576, 0.05);
}

// The text lasts 134 dots with its last character gap: 1340 s at a 10 s dot, against a frame of
// 600 s.
TEST(KeyerE2e, ASlowTextThatDoesNotFitItsFrameIsAnErrorBeforeItRuns) {
  const std::string dir = beacon_test::fresh_dir("keyer_e2e_");
  beacon_test::write_file(dir + "b.cfg", "TX=vvv de dl1abc*\r\n");
  const std::string wav = dir + "q.wav";
  Finished f = run_trabinex(
      {"--config", dir + "b.cfg", "--render", wav, "--address", "388", "--slow", "10", "--every", "10m"});
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.said.find("longer than --every 10m"), std::string::npos) << f.said;
  EXPECT_EQ(std::count(f.said.begin(), f.said.end(), '\n'), 1) << "one line: " << f.said;
  // The refusal must come before the output file is created, not after a partial render.
  EXPECT_FALSE(exists(wav));
  // At QRSS1 it takes 134 s: that fits three minutes.
  Finished fits = run_trabinex(
      {"--config", dir + "b.cfg", "--render", wav, "--address", "388", "--slow", "1", "--every", "3m"});
  EXPECT_EQ(fits.status, 0) << fits.said;
}

//  keyed_with - the command line an example names on its "Keyed with:" line,
//  without the program's name and the redirection
std::vector<std::string> keyed_with(const std::string& path) {
  // A file that cannot be opened leaves the text empty, so the result is an empty list, which the
  // caller treats as a failure.
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string text;
  char buf[4096];
  for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  if (f) std::fclose(f);
  const size_t at = text.find("Keyed with: trabinex ");
  if (at == std::string::npos) return {};
  // 21 is the length of the searched phrase with its closing blank. The line ends at the CR;
  // without one, the rest of the file is taken.
  const std::string line = text.substr(at + 21, text.find('\r', at) - at - 21);
  std::vector<std::string> args;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    std::string word = line.substr(start, end - start);
    // Runs of blanks give empty words, which are skipped. A redirection goes only if it is one
    // word starting with '<'; a file name set apart from the sign would stay as an argument.
    if (!word.empty() && word[0] != '<') args.push_back(word);
    start = end + 1;
  }
  return args;
}

TEST(KeyerE2e, EveryExampleBeaconTextKeysAsItsCommandLineSays) {
  struct Case {
    const char* file;
    std::string decodes;  // "" = not read back; a carrier reads as one long mark, a "t"
    // Handed to the decoder as the dot length, 1200 / WpM, so 22 WpM gives about 54.5 ms. Unused
    // where nothing is read back.
    double dot_ms;
  } cases[] = {
      {"wpm22.cfg", "dl1abc dl1abc t", 1200.0 / 22},
      {"vhf12.cfg", "vvv de dl1abc jo62 t", 100},
      {"farnsworth.cfg", "", 0},
      {"qrss3.cfg", "dl1abc", 3000},
      {"dfcw.cfg", "", 0},
      {"fsk.cfg", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(EXAMPLES_DIR) + "/" + c.file;
    std::vector<std::string> args = keyed_with(path);
    ASSERT_FALSE(args.empty()) << "no \"Keyed with:\" line";
    // Whatever path the example names for itself is replaced by the one just read. Stopping one
    // short of the end keeps args[n + 1] inside the list.
    for (size_t n = 0; n + 1 < args.size(); ++n)
      if (args[n] == "--config") args[n + 1] = path;
    const std::string dir = beacon_test::fresh_dir("keyer_e2e_");
    const std::string out = dir + "x.wav";
    args.insert(args.end(), {"--render", out});
    Finished f = run_trabinex(args);
    ASSERT_EQ(f.status, 0) << f.said;
    EXPECT_NE(f.said.find("trabinex: keyed "), std::string::npos) << f.said;
    // For these examples, a zero exit status and the "keyed" message are the whole check.
    if (c.decodes.empty()) continue;
    std::vector<float> x;
    int rate = 0;
    std::string err;
    ASSERT_TRUE(audio::read_mono(out, &x, &rate, &err)) << err;
    EXPECT_EQ(audio::decode(audio::analyse(x, rate).tones, c.dot_ms), c.decodes);
  }
}

TEST(KeyerE2e, TheListScreenStatesTheSpeedKeyed) {
  // For the set speeds, the figure is five characters to a word: 20 WpM gives 100. Farnsworth
  // counts the overall 8 WpM, not the 18 of the characters, and a 3 s dot is 1.2 / 3 = 0.4 WpM,
  // shown as 2,0 with a decimal comma.
  struct Case {
    const char* name;
    Timing timing;
    const char* says;
  } cases[] = {
      {"the program's own", Timing{}, "mit 60 ZpM gemorst!"},
      {"20 WpM", Timing{.wpm = 20}, "mit 100 ZpM gemorst!"},
      {"Farnsworth 18/8", Timing{.wpm = 18, .farnsworth = 8}, "mit 40 ZpM gemorst!"},
      {"QRSS3", Timing{.dot_s = 3}, "mit 2,0 ZpM gemorst!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.t.timing = c.timing;
    r.t.liste();
    bool found = false;
    for (int row = 1; row <= 25; ++row)
      if (r.row(row).find(c.says) != std::string::npos) found = true;
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace beacon::testing
