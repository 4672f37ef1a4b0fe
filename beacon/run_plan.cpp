// run_plan.cpp - the command line's rules across options, and the plan of a run.
#include "run_plan.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "audio.h"
#include "file_formats.h"

namespace beacon {

namespace {

//  keying_problem - "" or the rule of the keyer's options that they break
std::string keying_problem(const KeyingOptions& k) {
  const bool weight_given = k.weight_given;
  const Timing& t = k.timing;
  if (t.farnsworth > 0 && t.wpm == 0) return "--farnsworth stretches the gaps of --wpm: give --wpm too";
  if (t.farnsworth > 0 && t.farnsworth >= t.wpm)
    return "--farnsworth " + std::to_string(int(t.farnsworth)) + " must be below --wpm " +
           std::to_string(int(t.wpm));
  if (weight_given && t.wpm == 0) return "--weight weights the elements of --wpm: give --wpm too";
  if (t.dot_s > 0 && t.wpm > 0) return "--slow and --wpm both set the dot: give one";
  if (t.mode != Mode::onoff && t.dos())
    return std::string(t.mode == Mode::dfcw ? "--dfcw" : "--fsk") + " needs --slow or --wpm for its dot";
  if (t.mode == Mode::dfcw && t.weight != 0)
    return "--weight does not go with --dfcw, whose elements are all one dot";
  if (t.mode != Mode::onoff) {
    int steps = 0;
    const Pitch p = k.pitch(&steps);
    if (steps < 1) {
      char why[120];
      std::snprintf(why, sizeof why, "%s %g Hz is less than half an F-number step (%.3g Hz at %.1f Hz)",
                    t.mode == Mode::dfcw ? "--dfcw" : "--fsk", k.shift_hz, p.step_hz(), p.hz());
      return why;
    }
  }
  return "";
}

//  same_file - both names lead to one file: the same path, or two links to
//  one regular file that is there (a terminal or /dev/null may well be both)
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  const bool a_there = ::stat(a.c_str(), &sa) == 0, b_there = ::stat(b.c_str(), &sb) == 0;
  if (a_there && b_there) return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a_there != b_there) return false;
  // Neither there yet: compared as absolute paths through the links that are.
  const auto resolved = [](const std::string& name) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
    return ec ? std::filesystem::path(name).lexically_normal() : p;
  };
  return resolved(a) == resolved(b);
}

//  files_problem - why the files the options name would run into each
//  other: an output written over the beacon text or over another output
std::string files_problem(const Options& opts) {
  struct Named {
    const char* option;
    const std::string& file;
  };
  const Named outputs[] = {{"--record", opts.record}, {"--render", opts.render}, {"--ptt-log", opts.ptt_log}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    const Named& out = outputs[i];
    if (out.file.empty()) continue;
    if (!opts.config.empty() && same_file(out.file, opts.config))
      return std::string(out.option) + " would write over the beacon text that --config reads";
    for (size_t j = i + 1; j < std::size(outputs); ++j)
      if (!outputs[j].file.empty() && same_file(out.file, outputs[j].file))
        return std::string(out.option) + " and " + outputs[j].option + " name the same file";
  }
  return "";
}

//  on_air_problem - a PTT with nothing to send: MCW needs the tone, which
//  --audio none keeps from the transmitter (a render keys none)
std::string on_air_problem(const Options& opts) {
  if (!opts.ptt.text.empty() && opts.key.text.empty() && !opts.audio && opts.render.empty())
    return "--ptt without --key sends the beacon's tone, which --audio none keeps off the air: give --key, "
           "or "
           "a sound device";
  return "";
}

//  network_problem - how the network options fail to go together ("" = they do)
std::string network_problem(const Options& opts) {
  if (!opts.listen) {
    if (!opts.allow.empty()) return "--allow names senders for --listen: give it";
    if (opts.allow_control) return "--allow-control goes with --listen";
    return "";
  }
  if (!opts.render.empty()) return "--listen keys what the network sends; it does not go with --render";
  return "";
}

}  // namespace

std::string cross_option_problem(const Options& opts) {
  bool direct = opts.ports == platform::MachineOptions::Ports::direct;
  if (direct && opts.chips_given) return "--chip places simulated chips; it does not go with --ports direct";
  // A real chip sounds on its own card: what the program would do with the
  // simulated chip's sound is not done, and is not passed over silently.
  if (direct && !opts.record.empty())
    return "--record writes the simulated chip's sound; it does not go with --ports direct";
  if (direct && (!opts.audio || opts.audio_required || !opts.audio_device.empty()))
    return "--audio and --audio-device choose where the simulated chip sounds; they do not go with --ports "
           "direct";
  if (direct && !opts.address.empty()) {
    if (!is_probe_port(opts.address_port))
      return ("--address " + opts.address + ": with --ports direct only " + probe_port_list() +
              " can be keyed");
  }
  if (!opts.render.empty()) {
    if (opts.address.empty()) return "--render needs --address";
    if (direct) return "--render runs on the simulated chip; it does not go with --ports direct";
    if (!opts.record.empty()) return "--render writes its file itself; it does not go with --record";
  } else if (opts.repeat_given) {
    return "--repeat goes with --render";
  }
  const bool ptt = !opts.ptt.text.empty(), key = !opts.key.text.empty();
  if (opts.lead_given && !ptt) return "--ptt-lead goes with --ptt";
  if (opts.tail_given && !ptt) return "--ptt-tail goes with --ptt";
  if (!opts.ptt_log.empty() && !ptt && !key) return "--ptt-log logs the lines of --ptt and --key: give one";
  if (ptt && key && platform::same_line(opts.ptt, opts.key)) return "--ptt and --key cannot be the same line";
  if (std::string why = on_air_problem(opts); !why.empty()) return why;
  if (!opts.audio_device.empty() && !opts.audio) return "--audio-device does not go with --audio none";
  if (!opts.render.empty() && (opts.audio_required || !opts.audio_device.empty()))
    return "--render plays on no sound device; it does not go with --audio required or --audio-device";
  if (std::string why = keying_problem(opts.keying); !why.empty()) return why;
  if (opts.schedule.given && opts.address.empty())
    return "--every, --align, --passes and --carrier key on a schedule: they need --address";
  if (opts.schedule.align && opts.schedule.every_ms == 0) return "--align needs --every";
  if (std::string why = network_problem(opts); !why.empty()) return why;
  if (std::string why = files_problem(opts); !why.empty()) return why;
  // The file is checked now, not after a probe or at the end of a long render.
  const std::string& file = opts.render.empty() ? opts.record : opts.render;
  if (file.empty() && opts.rate_hz != 0) return "--rate goes with --render or --record";
  if (!file.empty()) {
    if (std::string why = platform::file_sink_problem(file, opts.rate_hz); !why.empty())
      return (std::string(opts.render.empty() ? "--record" : "--render") + ": cannot record to '" + file +
              "': " + why);
  }
  return "";
}

const char* mode_name(RunMode m) {
  switch (m) {
    case RunMode::devices:
      return "devices";
    case RunMode::show_config:
      return "show-config";
    case RunMode::interactive:
      return "interactive";
    case RunMode::unattended:
      return "unattended";
    case RunMode::scheduled:
      return "scheduled";
    case RunMode::render:
      return "render";
    case RunMode::keyer:
      return "keyer";
  }
  return "?";
}

bool make_plan(const Options& opts, const Facts& facts, RunPlan* plan, std::string* why) {
  if (std::string rule = cross_option_problem(opts); !rule.empty()) {
    *why = rule;
    return false;
  }
  RunPlan p;
  p.options = opts;
  p.keying = opts.keying;
  if (opts.list_audio_devices) {
    p.mode = RunMode::devices;
  } else if (opts.show_config) {
    p.mode = RunMode::show_config;
  } else if (!opts.render.empty()) {
    p.mode = RunMode::render;
    p.render_port = opts.address_port;
  } else if (opts.listen && opts.address.empty()) {
    p.mode = RunMode::keyer;
  } else if (opts.schedule.given) {
    if (facts.stdin_terminal) {
      *why =
          "--every, --align, --passes and --carrier run the beacon unattended (standard input not a "
          "terminal) "
          "or with --render";
      return false;
    }
    p.mode = RunMode::scheduled;
  } else if (!opts.address.empty() && !facts.stdin_terminal) {
    p.mode = RunMode::unattended;
  } else {
    p.mode = RunMode::interactive;
  }
  if (opts.schedule.given) p.schedule = opts.schedule;
  // The network keys at the beacon's address, or at the first simulated chip
  // (the AdLib port without one).
  p.net_port = platform::OPL_INDEX;
  if (!opts.address.empty())
    p.net_port = opts.address_port;
  else if (opts.ports == platform::MachineOptions::Ports::simulated && !opts.chips.empty())
    p.net_port = opts.chips.front();

  // A render, or a session on the virtual clock, runs unpaced and without a sound device.
  p.unpaced = p.mode == RunMode::render || facts.virtual_clock;
  platform::MachineOptions& mo = p.machine;
  mo.ports = opts.ports;
  mo.chips = opts.chips;
  mo.audio = opts.audio && !p.unpaced;
  mo.audio_device = opts.audio_device;
  mo.audio_required = opts.audio_required;
  mo.record = opts.render.empty() ? opts.record : opts.render;
  mo.record_rate_hz = opts.rate_hz;
  mo.pacing = p.unpaced ? platform::Pacing::none : platform::Pacing::real;
  mo.lead_ms = platform::SIM_LEAD_MS;

  RunSetup& s = p.setup;
  s.config = opts.config;
  s.timing = opts.keying.timing;
  s.pitch = opts.keying.pitch(&s.shift_steps);
  if (opts.keying.timing.mode == Mode::onoff) s.shift_steps = 0;
  if (p.mode != RunMode::render) {
    s.only_probe_ports = opts.ports == platform::MachineOptions::Ports::direct;
    if (!opts.address.empty()) s.typed = opts.address + "\r";
  }
  *plan = std::move(p);
  return true;
}

}  // namespace beacon
