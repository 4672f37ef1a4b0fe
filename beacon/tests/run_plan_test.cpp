// run_plan_test.cpp - the command line made into a run's plan: its mode, the
// machine, the beacon's set-up and the rules across options, as a table.
#include "run_plan.h"

#include <gtest/gtest.h>

namespace beacon {
namespace {

// Turns command lines into run plans without starting a beacon, then checks the plan or the reason
// given for refusing it. Arguments pass through the option parser and, if it asks for a run, on to
// the plan maker along with the facts about the surroundings. Both write their reason into the
// same string, so a table row need not know which of them refused. The table covers the choice of
// mode and the rules between options; the last test follows one full render command down to chip
// values.
struct Planned {
  bool ok = false;
  RunPlan plan;
  std::string why;
};

// The argv pointers point into the strings of args, so args must be complete before they are
// taken. The closing null is not counted in the argc passed on.
Planned plan_for(std::vector<std::string> args, Facts facts) {
  args.insert(args.begin(), "trabinex");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Options opts;
  Planned p;
  if (parse_options(int(args.size()), argv.data(), opts, &p.why) != Parsed::run) return p;
  p.ok = make_plan(opts, facts, &p.plan, &p.why);
  return p;
}

constexpr Facts TERMINAL{.stdin_terminal = true};
constexpr Facts PIPE{.stdin_terminal = false};
// With the same arguments as a PIPE row, the virtual clock changes the expected pacing from real
// to none and turns audio off.
constexpr Facts VIRTUAL_PIPE{.stdin_terminal = false, .virtual_clock = true};

TEST(RunPlan, ModesFromTheOptionsAndTheirSurroundings) {
  struct Case {
    std::vector<std::string> args;
    Facts facts;
    const char* error;  // "" = a plan; else a part of the reason
    RunMode mode = RunMode::interactive;
    platform::Pacing pacing = platform::Pacing::real;
    bool audio = true;
    // Keys handed to the address entry, which reads up to the Enter: "388\r" stands for three
    // digits and that key.
    std::string typed = "";
  } cases[] = {
      {{}, TERMINAL, "", RunMode::interactive},
      {{}, PIPE, "", RunMode::interactive},
      {{"--address", "388"}, TERMINAL, "", RunMode::interactive, platform::Pacing::real, true, "388\r"},
      {{"--address", "388"}, PIPE, "", RunMode::unattended, platform::Pacing::real, true, "388\r"},
      {{"--address", "388"}, VIRTUAL_PIPE, "", RunMode::unattended, platform::Pacing::none, false, "388\r"},
      {{"--address", "388", "--audio", "none"},
       PIPE,
       "",
       RunMode::unattended,
       platform::Pacing::real,
       false,
       "388\r"},
      {{"--address", "388", "--every", "10m"},
       PIPE,
       "",
       RunMode::scheduled,
       platform::Pacing::real,
       true,
       "388\r"},
      {{"--address", "388", "--every", "10m"}, TERMINAL, "run the beacon unattended"},
      {{"--address", "388", "--passes", "2"}, TERMINAL, "run the beacon unattended"},
      {{"--address", "388", "--render", "b.wav"},
       TERMINAL,
       "",
       RunMode::render,
       platform::Pacing::none,
       false},
      {{"--address", "388", "--render", "b.wav", "--every", "90s"},
       TERMINAL,
       "",
       RunMode::render,
       platform::Pacing::none,
       false},
      {{"--list-audio-devices"}, TERMINAL, "", RunMode::devices},
      {{"--show-config", "--config", "b.cfg"}, PIPE, "", RunMode::show_config},
      // Rules across options, found when the plan is made as when the command line is read.
      {{"--render", "b.wav"}, PIPE, "--render needs --address"},
      {{"--repeat", "2"}, PIPE, "--repeat goes with --render"},
      {{"--every", "10m"}, PIPE, "they need --address"},
      {{"--address", "388", "--align"}, PIPE, "--align needs --every"},
      {{"--ptt-lead", "5"}, PIPE, "--ptt-lead goes with --ptt"},
      {{"--rate", "8000"}, PIPE, "--rate goes with --render or --record"},
      {{"--farnsworth", "10"}, PIPE, "give --wpm too"},
      {{"--slow", "3", "--wpm", "20"}, PIPE, "both set the dot"},
      {{"--ports", "direct", "--chip", "388"}, PIPE, "does not go with --ports direct"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined + (c.facts.stdin_terminal ? "(terminal)" : "(pipe)"));
    const Planned p = plan_for(c.args, c.facts);
    if (*c.error) {
      EXPECT_FALSE(p.ok);
      // A partial match, so the wording around the expected phrase may change freely.
      EXPECT_NE(p.why.find(c.error), std::string::npos) << p.why;
      continue;
    }
    ASSERT_TRUE(p.ok) << p.why;
    // Compared as strings, so a failure prints the mode's name.
    EXPECT_EQ(mode_name(p.plan.mode), std::string(mode_name(c.mode)));
    // Rows for these two modes state no machine or set-up values, so the defaults in Case must not
    // be compared.
    if (c.mode == RunMode::devices || c.mode == RunMode::show_config) continue;
    EXPECT_EQ(p.plan.machine.pacing, c.pacing);
    EXPECT_EQ(p.plan.machine.audio, c.audio);
    EXPECT_EQ(p.plan.setup.typed, c.typed);
    EXPECT_EQ(p.plan.schedule.has_value(), p.plan.options.schedule.given);
  }
}

TEST(RunPlan, TheRenderFileIsTheRecordingAndTheKeyerGetsItsTiming) {
  const Planned p = plan_for({"--address", "220", "--chip", "220", "--render", "b.flac", "--rate", "22050",
                              "--slow", "3", "--fsk", "4.5", "--tone", "600"},
                             PIPE);
  ASSERT_TRUE(p.ok) << p.why;
  // The address is read as hexadecimal: "220" becomes 0x220, which is 544.
  EXPECT_EQ(p.plan.render_port, 0x220);
  EXPECT_EQ(p.plan.machine.record, "b.flac");
  EXPECT_EQ(p.plan.machine.record_rate_hz, 22050);
  EXPECT_EQ(p.plan.setup.timing, (Timing{.dot_s = 3, .mode = Mode::fsk}));
  // F-number 791 in block 4 gives 791 * 49716 / 65536, about 600.06 Hz.
  EXPECT_EQ(p.plan.setup.pitch, (Pitch{791, 4}));
  // One F-number step in block 4 is about 0.76 Hz, so 4.5 Hz rounds to 6 steps, about 4.55 Hz.
  EXPECT_EQ(p.plan.setup.shift_steps, 6);
  EXPECT_TRUE(p.plan.setup.typed.empty()) << "a render types no address";
}

}  // namespace
}  // namespace beacon
