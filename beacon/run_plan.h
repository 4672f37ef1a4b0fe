// run_plan.h - the command line turned once into what a run does: its mode
// as a value, the machine, the transmitter's lines, the schedule and the
// keyer's timing. Every rule that spans options is here.
#pragma once

#include <optional>
#include <string>

#include "machine.h"
#include "options.h"
#include "trabinex.h"

namespace beacon {

// What the run is.
enum class RunMode {
  devices,      // --list-audio-devices: list and exit
  show_config,  // --show-config: say which beacon text would be read, and exit
  interactive,  // the DOS program's screens on a terminal
  unattended,   // --address with standard input not a terminal: keys back to back until stopped
  scheduled,    // unattended, in transmissions on a timetable
  render,       // --render: the text keyed into a file (a schedule's transmissions, with one)
  keyer,        // --listen without --address: a keyer for loggers alone, no screen, until stopped
};

// What the run's surroundings tell, apart from the command line.
struct Facts {
  bool stdin_terminal = false;  // standard input is a terminal
  bool virtual_clock = false;   // CW_VIRTUAL_CLOCK=1: emulated time only (end-to-end tests)
};

struct RunPlan {
  RunMode mode = RunMode::interactive;
  Options options;                          // as parsed (the lines' set-up reads them)
  platform::MachineOptions machine;         // ports, chips, sound device, recording, pacing
  RunSetup setup;                           // the beacon: its text file, keys typed ahead, timing, pitch
  std::optional<ScheduleOptions> schedule;  // a timetable, for RunMode::scheduled and a scheduled render
  KeyingOptions keying;                     // the keyer's options, for what it says about them
  platform::port_t render_port = 0;         // RunMode::render: the address keyed
  platform::port_t net_port = 0;            // --listen: the address the network's text is keyed at
  bool unpaced = false;                     // emulated time only: a render, or the virtual clock
};

//  cross_option_problem - "" or the rule between options that opts breaks
//  (each a line of its own; parse_options refuses the command line with it)
std::string cross_option_problem(const Options& opts);

//  make_plan - the plan for opts in these surroundings; false with *why (a
//  command-line mistake: status 2) when the options do not make a run here
bool make_plan(const Options& opts, const Facts& facts, RunPlan* plan, std::string* why);

//  mode_name - "interactive", "unattended", ... for messages and tests
const char* mode_name(RunMode m);

}  // namespace beacon
