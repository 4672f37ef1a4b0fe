// examples_e2e_test.cpp - the beacon texts that ship as examples: each one is
// read and keys exactly its text, and the command its notes suggest runs as
// they say (no transmission longer than its period or its --tx-limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fresh_dir.h"
#include "morse_audio.h"
#include "temp_dir.h"

namespace beacon::testing {
namespace {

const std::string TRABINEX = TRABINEX_PATH;
using platform::testing::read_text;

std::vector<std::string> example_files() {
  std::vector<std::string> files = {SAMPLE_CFG};
  for (const auto& e : std::filesystem::directory_iterator(EXAMPLES_DIR))
    if (e.path().extension() == ".cfg") files.push_back(e.path().string());
  std::sort(files.begin() + 1, files.end());
  return files;
}

//  beacon_text - what stands between the first key and the end mark behind
//  it, "" with *found false when there is none
std::string beacon_text(const std::string& content, bool* found) {
  const size_t key = content.find("TX=");
  const size_t end = key == std::string::npos ? key : content.find('*', key + 3);
  *found = end != std::string::npos;
  return *found ? content.substr(key + 3, end - key - 3) : "";
}

//  as_heard - the text as the decoder spells it: words one space apart
std::string as_heard(const std::string& text) {
  std::istringstream words(text);
  std::string word, out;
  while (words >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

//  suggested_command - the options of the command line the notes before the
//  key suggest: TRABINEX_OPTIONS="..." of a service, or a line "trabinex ..."
//  (its --config left out); empty when there is none
std::vector<std::string> suggested_command(const std::string& notes) {
  std::istringstream lines(notes);
  for (std::string line; std::getline(lines, line);) {
    std::string opts;
    const std::string env = "TRABINEX_OPTIONS=\"";
    if (size_t at = line.find(env); at != std::string::npos) {
      opts = line.substr(at + env.size());
      opts = opts.substr(0, opts.find('"'));
    } else if (size_t lead = line.find_first_not_of(' ');
               lead != std::string::npos && line.compare(lead, 9, "trabinex ") == 0) {
      opts = line.substr(lead + 9);
    } else {
      continue;
    }
    std::vector<std::string> args;
    std::istringstream words(opts);
    for (std::string w; words >> w;) {
      if (w == "--config") {
        words >> w;  // the name it is given there
        continue;
      }
      args.push_back(w);
    }
    return args;
  }
  return {};
}

platform::testing::Ran run_trabinex(std::vector<std::string> args) {
  platform::testing::ChildSpec s;
  s.args = {TRABINEX};
  s.args.insert(s.args.end(), args.begin(), args.end());
  s.env = {"CW_VIRTUAL_CLOCK=1"};
  s.inherit_env = true;
  return platform::testing::run(s);
}

TEST(ExamplesE2e, EachExampleKeysExactlyItsText) {
  const std::vector<std::string> files = example_files();
  ASSERT_GE(files.size(), 3u) << "the sample and at least two examples";
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    bool found = false;
    const std::string text = beacon_text(read_text(f), &found);
    ASSERT_TRUE(found) << "no key and end mark";
    EXPECT_LE(text.size(), 99u);
    EXPECT_FALSE(as_heard(text).empty());
    const std::string wav = beacon_test::fresh_dir("examples_e2e_") + "x.wav";
    const auto ran = run_trabinex({"--config", f, "--address", "388", "--render", wav});
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<float> x;
    int rate = 0;
    std::string why;
    ASSERT_TRUE(audio::read_mono(wav, &x, &rate, &why)) << why;
    // Every byte of the text is keyed: one that is not would be a silent gap,
    // missing from what is heard.
    EXPECT_EQ(audio::decode(audio::analyse(x, rate).tones, 118), as_heard(text));
  }
}

TEST(ExamplesE2e, TheCommandInAnExamplesNotesRunsAsTheyPromise) {
  int commands = 0;
  for (const std::string& f : example_files()) {
    SCOPED_TRACE(f);
    const std::string content = read_text(f);
    std::vector<std::string> args = suggested_command(content.substr(0, content.find("TX=")));
    if (args.empty()) continue;
    ++commands;
    // Two transmissions (or, without a schedule, two passes in one) as a
    // render: the transmitter's lines only go into the log then.
    const std::string dir = beacon_test::fresh_dir("examples_e2e_");
    args.insert(args.end(),
                {"--config", f, "--render", dir + "x.wav", "--repeat", "2", "--ptt-log", dir + "ptt"});
    const auto ran = run_trabinex(args);
    // Status 1 with a --tx-limit that a transmission reaches.
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err.find("longer than --every"), std::string::npos) << ran.err;
  }
  EXPECT_GE(commands, 2) << "the examples suggest how to run them";
}

}  // namespace
}  // namespace beacon::testing
