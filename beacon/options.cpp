// options.cpp - trabinex's command line, parsed with getopt_long.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "audio.h"
#include "file_formats.h"
#include "run_plan.h"
#include "trabinex.h"

namespace beacon {

namespace {
constexpr long MAX_REPEAT = 1'000'000;  // passes in one render
constexpr long MAX_LEAD_TAIL_MS = 10'000;
constexpr long MAX_TX_LIMIT_S = 7 * 86'400;
constexpr double MAX_SHIFT_HZ = 100;  // --dfcw, --fsk

//  whole_number - decimal digits from lo to hi and nothing else: no sign, no
//  space, no unit. Every whole-number value on the command line is read here.
bool whole_number(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > hi) return false;  // also long before it could overflow
  }
  if (v < lo) return false;
  *out = v;
  return true;
}

//  decimal_number - a plain decimal number ("4.5", "600") from lo to hi
bool decimal_number(const std::string& s, double lo, double hi, double* out) {
  if (s.empty() || s.size() > 12 || s.front() == '.' || s.back() == '.') return false;
  int dots = 0;
  for (char c : s) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  if (dots > 1) return false;
  double v = std::strtod(s.c_str(), nullptr);
  if (!(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

//  take_number - the value of a numeric option into *out, or why it is not
//  one: "--passes: '+5' is not a number from 1 to 1000"
std::string take_number(const char* option, const std::string& arg, long lo, long hi, const char* what,
                        const char* unit, long* out) {
  if (whole_number(arg, lo, hi, out)) return "";
  return std::string(option) + ": '" + arg + "' is not " + what + " from " + std::to_string(lo) + " to " +
         std::to_string(hi) + unit;
}

}  // namespace

std::string probe_port_list() {
  return "388 and the even ports 200 to 270";
}

bool parse_hex_port(const std::string& s, platform::port_t* port) {
  if (s.empty() || s.size() > 4) return false;
  unsigned v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 +
        unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  *port = platform::port_t(v);
  return true;
}

namespace {

// The command line as it is being read.
struct Reading {
  Options& opts;
  bool help = false;
  bool version = false;
  std::vector<std::string> given;  // the options taken, by long name, in order
};

// One option: its name, its value's name in the help (nullptr: it takes none),
// the help text and what it does. The help column starts at 20; a text of
// several lines has "\n" between them.
struct OptionRow {
  const char* name;      // long name, without the dashes
  char short_name;       // 0: none
  const char* value;     // nullptr: takes no value
  std::string synopsis;  // the left column of the help, as shown
  std::string help;      // the right column; lines separated by '\n'
  // Takes the option's value; returns "" or why the value is refused.
  std::string (*take)(Reading& r, const std::string& arg);
};

std::string take_chip_list(Reading& r, const std::string& arg) {
  Options& opts = r.opts;
  opts.chips.clear();
  opts.chips_given = true;
  if (arg == "none") return "";
  size_t start = 0;
  for (;;) {
    size_t end = arg.find(',', start);
    std::string item = arg.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) item = item.substr(2);
    platform::port_t port;
    if (!parse_hex_port(item, &port))
      return "--chip: '" + arg + "' is not a list of hexadecimal ports (e.g. 388,220) or none";
    // A chip takes its index port and the data port behind it: no two may
    // share one. The 16-bit port space wraps, so the data port of FFFF is 0.
    for (platform::port_t other : opts.chips) {
      const platform::port_t d = platform::port_t(port - other);
      if (d == 0 || d == 1 || d == platform::port_t(-1)) {
        char why[80];
        std::snprintf(why, sizeof why, "--chip: chips at %X and %X would share a port", unsigned(other),
                      unsigned(port));
        return why;
      }
    }
    opts.chips.push_back(port);
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

std::string take_line(platform::LineSpec& spec, const char* name, bool key_only, const std::string& arg) {
  std::string why;
  if (!platform::parse_line_spec(arg, key_only, &spec, &why)) return std::string(name) + ": " + why;
  return "";
}

std::string take_ms(unsigned* ms, const char* name, const std::string& arg) {
  long v = 0;
  std::string why = take_number(name, arg, 0, MAX_LEAD_TAIL_MS, "a number of milliseconds", "", &v);
  if (why.empty()) *ms = unsigned(v);
  return why;
}

std::string take_repeat(Reading& r, const std::string& arg) {
  r.opts.repeat_given = true;
  return take_number("--repeat", arg, 1, MAX_REPEAT, "a number", "", &r.opts.repeat);
}

std::string take_rate(Reading& r, const std::string& arg) {
  long hz = 0;
  std::string why =
      take_number("--rate", arg, platform::MIN_RATE_HZ, platform::MAX_RATE_HZ, "a sample rate", " Hz", &hz);
  r.opts.rate_hz = int(hz);
  return why;
}

std::string take_shift(Reading& r, const std::string& arg, const char* name, Mode mode) {
  double hz = 0;
  if (!decimal_number(arg, 0.1, MAX_SHIFT_HZ, &hz))
    return std::string(name) + ": '" + arg + "' is not a shift in Hz from 0.1 to " +
           std::to_string(int(MAX_SHIFT_HZ));
  if (r.opts.keying.timing.mode != Mode::onoff && r.opts.keying.timing.mode != mode)
    return "--dfcw and --fsk are two ways of keying: give one";
  r.opts.keying.timing.mode = mode;
  r.opts.keying.shift_hz = hz;
  return "";
}

std::string pitch_text(const Pitch& p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f Hz (F-number %u, block %u)", p.hz(), unsigned(p.fnum),
                unsigned(p.block));
  return buf;
}

//  default_pitch_text - "799.6 Hz: F-number 527, block 5"
std::string default_pitch_text() {
  const Pitch p{};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f Hz: F-number %u, block %u", p.hz(), unsigned(p.fnum),
                unsigned(p.block));
  return buf;
}

// trabinex's options, one row each, in the order the help lists them.
const std::vector<OptionRow>& option_table() {
  static const std::vector<OptionRow> rows = {
      {"config", 0, "FILE", "--config FILE",
       "read the beacon text from FILE instead of trabinex.cfg\n(beside the program, else in "
       "~/.config/trabinex,\nelse in /etc/trabinex)",
       [](Reading& r, const std::string& arg) -> std::string {
         if (arg.empty()) return "--config needs a file name";
         r.opts.config = arg;
         return "";
       }},
      {"show-config", 0, nullptr, "--show-config",
       "say which beacon text file would be read, and its\ntext, and exit",
       [](Reading& r, const std::string&) -> std::string {
         r.opts.show_config = true;
         return "";
       }},
      {"chip", 0, "PORTS", "--chip PORTS",
       "simulated chips at these hexadecimal index ports, comma-\nseparated (default 388), or none",
       take_chip_list},
      {"ports", 0, "MODE", "--ports MODE",
       "simulated (default) or direct: the PC's real I/O ports\n(root on x86; only " + probe_port_list() +
           "\ncan then be typed)",
       [](Reading& r, const std::string& arg) -> std::string {
         if (arg == "simulated")
           r.opts.ports = platform::MachineOptions::Ports::simulated;
         else if (arg == "direct")
           r.opts.ports = platform::MachineOptions::Ports::direct;
         else
           return "--ports: '" + arg + "' is neither direct nor simulated";
         return "";
       }},
      {"audio", 0, "MODE", "--audio MODE",
       "none: no sound device (the beacon keys silently); required:\nno sound device is an error "
       "(default: play if there is one)",
       [](Reading& r, const std::string& arg) -> std::string {
         if (arg == "none")
           r.opts.audio = false, r.opts.audio_required = false;
         else if (arg == "default")
           r.opts.audio = true, r.opts.audio_required = false;
         else if (arg == "required")
           r.opts.audio = true, r.opts.audio_required = true;
         else
           return "--audio: '" + arg + "' is not known (none, default or required)";
         return "";
       }},
      {"audio-device", 0, "NAME", "--audio-device NAME",
       "play on the sound device of this name, e.g. the USB\nsound adapter of a radio interface",
       [](Reading& r, const std::string& arg) -> std::string {
         if (arg.empty()) return "--audio-device needs a device name (--list-audio-devices lists them)";
         r.opts.audio_device = arg;
         return "";
       }},
      {"list-audio-devices", 0, nullptr, "--list-audio-devices", "\nlist the sound devices' names and exit",
       [](Reading& r, const std::string&) -> std::string {
         r.opts.list_audio_devices = true;
         return "";
       }},
      {"record", 0, "FILE", "--record FILE",
       "also write what the chip plays to FILE (.wav, .flac, .ogg,\n.opus or .mp3)",
       [](Reading& r, const std::string& arg) -> std::string {
         if (arg.empty()) return "--record needs a file name";
         if (std::string why = platform::recording_name_problem(arg); !why.empty())
           return "--record: cannot record to '" + arg + "': " + why;
         r.opts.record = arg;
         return "";
       }},
      {"address", 0, "HEX", "--address HEX",
       "act as if HEX and Enter were typed at the first list screen;\nwith standard input not a "
       "terminal it keys until stopped",
       [](Reading& r, const std::string& arg) -> std::string {
         platform::port_t port;
         if (!parse_hex_port(arg, &port)) return "--address: '" + arg + "' is not 1 to 4 hexadecimal digits";
         r.opts.address = arg;
         r.opts.address_port = port;
         return "";
       }},
      {"render", 0, "FILE", "--render FILE",
       "with --address: write the beacon text as the chip keys it\ninto the audio file FILE (.wav, .flac, "
       ".ogg, .opus or .mp3),\nwithout a screen",
       [](Reading& r, const std::string& arg) -> std::string {
         if (arg.empty()) return "--render needs a file name";
         if (std::string why = platform::recording_name_problem(arg); !why.empty())
           return "--render: cannot record to '" + arg + "': " + why;
         r.opts.render = arg;
         return "";
       }},
      {"repeat", 0, "N", "--repeat N",
       "passes of the text in a render (default 1); with a schedule,\nthe transmissions in it", take_repeat},
      {"rate", 0, "HZ", "--rate HZ",
       "sample rate of the --render or --record file (default the\nchip's 49716; 48000 for .opus and .mp3)",
       take_rate},
      // The schedule: for the unattended beacon and for renders.
      {"every", 0, "DURATION", "--every DURATION",
       "with --address unattended or --render: a transmission starts\nevery DURATION (e.g. 10m, 90s, "
       "1h30m), start to start;\nsilent in between",
       [](Reading& r, const std::string& arg) -> std::string {
         int64_t ms = 0;
         if (!parse_duration(arg, &ms) || ms < ScheduleOptions::MIN_EVERY_MS ||
             ms > ScheduleOptions::MAX_EVERY_MS)
           return "--every: '" + arg + "' is not a duration from 1s to 24h (e.g. 10m, 90s, 1h30m)";
         r.opts.schedule.every_ms = ms;
         r.opts.schedule.given = true;
         return "";
       }},
      {"align", 0, nullptr, "--align", "the starts fall on whole multiples of DURATION after\n00:00 UTC",
       [](Reading& r, const std::string&) -> std::string {
         r.opts.schedule.align = true;
         r.opts.schedule.given = true;
         return "";
       }},
      {"passes", 0, "N", "--passes N", "the text is keyed N times per transmission (default 1)",
       [](Reading& r, const std::string& arg) -> std::string {
         r.opts.schedule.given = true;
         return take_number("--passes", arg, 1, ScheduleOptions::MAX_PASSES, "a number", "",
                            &r.opts.schedule.passes);
       }},
      {"carrier", 0, "SECONDS", "--carrier SECONDS", "a steady tone of that length after the text",
       [](Reading& r, const std::string& arg) -> std::string {
         int64_t ms = 0;
         bool plain = !arg.empty() && arg.find_first_not_of("0123456789.") == std::string::npos;
         if (!plain || !parse_duration(arg, &ms) || ms > ScheduleOptions::MAX_CARRIER_MS)
           return "--carrier: '" + arg + "' is not a number of seconds from 0 to 3600";
         r.opts.schedule.carrier_ms = ms;
         r.opts.schedule.given = true;
         return "";
       }},
      // The keyer: speed, spacing, pitch and the slow modes.
      {"wpm", 0, "N", "--wpm N",
       "key at N words per minute by PARIS (5 to 60): dot 1200/N ms,\ndash 3 dots, gaps of 1, 3 and 7 dots "
       "(default: the DOS\nprogram's 116 ms unit, about 10 WpM)",
       [](Reading& r, const std::string& arg) -> std::string {
         long v = 0;
         std::string why = take_number("--wpm", arg, Timing::MIN_WPM, Timing::MAX_WPM, "a speed", "", &v);
         r.opts.keying.timing.wpm = double(v);
         return why;
       }},
      {"farnsworth", 0, "N", "--farnsworth N",
       "with --wpm: the characters at that speed, the gaps\nstretched to N WpM overall (ARRL rule)",
       [](Reading& r, const std::string& arg) -> std::string {
         long v = 0;
         std::string why =
             take_number("--farnsworth", arg, Timing::MIN_WPM, Timing::MAX_WPM, "a speed", "", &v);
         r.opts.keying.timing.farnsworth = double(v);
         return why;
       }},
      {"weight", 0, "N", "--weight N",
       "with --wpm: weighting -50 to 50 as cwdaemon's; above 0\nlonger marks, shorter gaps (default 0)",
       [](Reading& r, const std::string& arg) -> std::string {
         const bool minus = !arg.empty() && arg[0] == '-';
         long v = 0;
         if (!whole_number(minus ? arg.substr(1) : arg, 0, Timing::MAX_WEIGHT, &v))
           return "--weight: '" + arg + "' is not a weighting from -50 to 50";
         r.opts.keying.timing.weight = int(minus ? -v : v);
         r.opts.keying.weight_given = true;
         return "";
       }},
      {"tone", 0, "HZ", "--tone HZ",
       "key at the F-number and block nearest to HZ (200 to 2000)\nand say it (default " +
           default_pitch_text() + ")",
       [](Reading& r, const std::string& arg) -> std::string {
         double hz = 0;
         if (!decimal_number(arg, Pitch::MIN_HZ, Pitch::MAX_HZ, &hz))
           return "--tone: '" + arg + "' is not a pitch in Hz from 200 to 2000";
         r.opts.keying.tone_hz = hz;
         return "";
       }},
      {"slow", 0, "SECONDS", "--slow SECONDS",
       "slow CW (QRSS): a dot of SECONDS (1 to 120; 3 = QRSS3),\ndash and gaps in proportion",
       [](Reading& r, const std::string& arg) -> std::string {
         long v = 0;
         std::string why = take_number("--slow", arg, Timing::MIN_SLOW_S, Timing::MAX_SLOW_S,
                                       "a dot length in seconds", "", &v);
         r.opts.keying.timing.dot_s = double(v);
         return why;
       }},
      {"dfcw", 0, "HZ", "--dfcw HZ",
       "with --slow or --wpm: dots and dashes one dot long, the\ndash HZ higher; a third of a dot between "
       "them",
       [](Reading& r, const std::string& arg) -> std::string {
         return take_shift(r, arg, "--dfcw", Mode::dfcw);
       }},
      {"fsk", 0, "HZ", "--fsk HZ",
       "with --slow or --wpm: the carrier stays on, a mark HZ\nhigher than the rest (FSKCW)",
       [](Reading& r, const std::string& arg) -> std::string {
         return take_shift(r, arg, "--fsk", Mode::fsk);
       }},
      {"ptt", 0, "SPEC", "--ptt SPEC",
       "hold a transmitter's PTT while the beacon sounds, through\n"
       "serial:DEVICE:RTS|DTR[:inverted]  a line of a serial port\n"
       "gpio:CHIP:LINE[:active-low]  a GPIO line (number or name)\n"
       "hamlib:MODEL:DEVICE[:BAUD]  the radio's CAT port (MODEL\n"
       "  as rigctl -l lists it)\n"
       "rigctld[:HOST[:PORT]]  a Hamlib daemon (localhost:4532)\n"
       "cm108:DEVICE  the GPIO of a CM108 USB sound adapter",
       [](Reading& r, const std::string& arg) -> std::string {
         return take_line(r.opts.ptt, "--ptt", false, arg);
       }},
      {"key", 0, "SPEC", "--key SPEC",
       "serial:DEVICE:RTS|DTR[:inverted] or\ngpio:CHIP:LINE[:active-low]: a key line that\nfollows every "
       "element of the beacon",
       [](Reading& r, const std::string& arg) -> std::string {
         return take_line(r.opts.key, "--key", true, arg);
       }},
      {"ptt-lead", 0, "MS", "--ptt-lead MS", "PTT on this long before the first tone (default 100)",
       [](Reading& r, const std::string& arg) -> std::string {
         r.opts.lead_given = true;
         return take_ms(&r.opts.ptt_lead_ms, "--ptt-lead", arg);
       }},
      {"ptt-tail", 0, "MS", "--ptt-tail MS", "PTT off this long after the last key-off (default 300)",
       [](Reading& r, const std::string& arg) -> std::string {
         r.opts.tail_given = true;
         return take_ms(&r.opts.ptt_tail_ms, "--ptt-tail", arg);
       }},
      {"tx-limit", 0, "SECONDS", "--tx-limit SECONDS",
       "\nend a transmission that lasts this long, and the program\nwith status 1 (default: no limit)",
       [](Reading& r, const std::string& arg) -> std::string {
         long v = 0;
         std::string why = take_number("--tx-limit", arg, 1, MAX_TX_LIMIT_S, "a number of seconds", "", &v);
         r.opts.tx_limit_s = uint64_t(v);
         return why;
       }},
      {"ptt-log", 0, "FILE", "--ptt-log FILE",
       "write each change of the PTT and key lines to FILE, with\nits emulated time in ms (a render "
       "keys no transmitter:\nits lines are only written here)",
       [](Reading& r, const std::string& arg) -> std::string {
         if (arg.empty()) return "--ptt-log needs a file name";
         r.opts.ptt_log = arg;
         return "";
       }},
      {"listen", 0, "[ADDR][:PORT]", "--listen [ADDR][:PORT]",
       "\nkey the text that loggers send (the cwdaemon protocol on\n"
       "UDP: tlf, so2sdr, QLog, not1mm); default 127.0.0.1 and ::1,\n"
       "port 6789. Without --address trabinex is a keyer alone",
       [](Reading& r, const std::string& arg) -> std::string {
         std::string why;
         if (!platform::parse_listen(arg, &r.opts.listen_at, &why)) return "--listen: " + why;
         r.opts.listen = true;
         return "";
       }},
      {"allow", 0, "CIDR", "--allow CIDR",
       "also hear senders in this address block (e.g.\n192.168.1.0/24; repeatable); loopback is always heard",
       [](Reading& r, const std::string& arg) -> std::string {
         platform::Cidr c;
         std::string why;
         if (!platform::parse_cidr(arg, &c, &why)) return "--allow: " + why;
         r.opts.allow.push_back(c);
         return "";
       }},
      {"allow-control", 0, nullptr, "--allow-control",
       "obey the network's ESC 5 (end the program) and the port\ncodes; a device path (ESC 8) is never "
       "opened",
       [](Reading& r, const std::string&) -> std::string {
         r.opts.allow_control = true;
         return "";
       }},
      {"help", 'h', nullptr, "-h, --help", "show this help and exit",
       [](Reading& r, const std::string&) -> std::string {
         r.help = true;
         return "";
       }},
      {"version", 0, nullptr, "    --version", "show the version and exit",
       [](Reading& r, const std::string&) -> std::string {
         r.version = true;
         return "";
       }},
  };
  return rows;
}

constexpr size_t HELP_COLUMN = 20;  // where the option's text starts in the help

//  unknown_option - why getopt_long did not take the option argv[optind - 1]
//  (c is what it returned): a value for an option that takes none, a
//  shortened name that fits several options, or no such option
std::string unknown_option(const std::vector<OptionRow>& table, int first, int c, const char* typed) {
  if (c == '?' && optopt >= first && size_t(optopt - first) < table.size())
    return std::string("--") + table[size_t(optopt - first)].name + " takes no value";
  if (optopt > 0 && optopt < first) return std::string("unknown option -") + char(optopt);
  const std::string word(typed);
  if (word.rfind("--", 0) == 0) {
    const std::string prefix = word.substr(2, word.find('=') - 2);
    std::string fits;
    for (const OptionRow& row : table)
      if (std::string(row.name).rfind(prefix, 0) == 0)
        fits += std::string(fits.empty() ? "" : ", ") + "--" + row.name;
    if (fits.find(',') != std::string::npos) return "option " + word + " could be any of " + fits;
  }
  return "unknown option " + word;
}

//  alone - why an option that only shows something was given with others
//  ("" when it was not)
std::string alone(const Reading& r, const char* name) {
  for (const std::string& other : r.given)
    if (other != name) return std::string("--") + name + " stands alone; it does not go with --" + other;
  return "";
}

}  // namespace

Pitch KeyingOptions::pitch(int* shift_steps) const {
  const double hz = tone_hz > 0 ? tone_hz : Pitch{}.hz();
  return nearest_pitch(hz, timing.mode == Mode::onoff ? 0 : shift_hz, shift_steps);
}

std::vector<std::string> keying_lines(const KeyingOptions& k) {
  std::vector<std::string> lines;
  if (k.tone_hz <= 0 && k.timing.mode == Mode::onoff) return lines;
  int steps = 0;
  const Pitch p = k.pitch(&steps);
  lines.push_back("keying at " + pitch_text(p));
  if (k.timing.mode != Mode::onoff) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "shift %.2f Hz, %d step%s", steps * p.step_hz(), steps,
                  steps == 1 ? "" : "s");
    lines.push_back(buf);
  }
  return lines;
}

std::string usage() {
  std::string text =
      "Usage: trabinex [OPTION]...\n"
      "Morse beacon on an FM sound chip (YM3812/OPL2): finds the chip by a port probe,\n"
      "lists the addresses found and keys the beacon text from trabinex.cfg at the\n"
      "address typed, until ESC.\n"
      "\n";
  for (const OptionRow& row : option_table()) {
    std::string left = "  " + row.synopsis;
    left.resize(std::max(HELP_COLUMN, left.size() + 1), ' ');
    size_t start = 0;
    for (;;) {
      size_t end = row.help.find('\n', start);
      std::string line =
          left + row.help.substr(start, end == std::string::npos ? std::string::npos : end - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();  // a synopsis too long for its column
      text += line + "\n";
      if (end == std::string::npos) break;
      left.assign(HELP_COLUMN, ' ');
      start = end + 1;
    }
  }
  text +=
      "\n"
      "The beacon text file holds TX=, the text (up to 99 characters) and *.\n"
      "Described in German in trabinex.doc (/usr/share/doc/trabinex when installed).\n";
  return text;
}

Parsed parse_options(int argc, char** argv, Options& opts, std::string* error) {
  const std::vector<OptionRow>& table = option_table();
  // getopt_long's view of the table: a row is told by its index above 255.
  constexpr int FIRST = 256;
  std::vector<option> longopts;
  std::string shortopts = ":";
  for (size_t i = 0; i < table.size(); ++i) {
    // A value shown in brackets may be left out (--listen alone).
    const int has_arg = !table[i].value            ? no_argument
                        : table[i].value[0] == '[' ? optional_argument
                                                   : required_argument;
    longopts.push_back({table[i].name, has_arg, nullptr, FIRST + int(i)});
    if (table[i].short_name) shortopts += table[i].short_name;
  }
  longopts.push_back({nullptr, 0, nullptr, 0});
  auto fail = [&](std::string why) {
    *error = std::move(why);
    return Parsed::error;
  };
  Reading reading{opts, false, false, {}};
  opterr = 0;
  optind = 0;  // also resets getopt's state between calls
  int c;
  while ((c = getopt_long(argc, argv, shortopts.c_str(), longopts.data(), nullptr)) != -1) {
    std::string arg = optarg ? optarg : "";
    const OptionRow* row = nullptr;
    if (c >= FIRST && size_t(c - FIRST) < table.size()) {
      row = &table[size_t(c - FIRST)];
      // An optional value may also follow as the next word (--listen :7000).
      if (!optarg && row->value && row->value[0] == '[' && optind < argc && argv[optind][0] != '-')
        arg = argv[optind++];
    } else if (c == ':') {
      return fail(std::string("option ") + argv[optind - 1] + " needs a value");
    } else {
      for (const OptionRow& r : table)
        if (r.short_name && r.short_name == c) row = &r;
      if (!row) return fail(unknown_option(table, FIRST, c, argv[optind - 1]));
    }
    reading.given.push_back(row->name);
    std::string why = row->take(reading, arg);
    if (!why.empty()) return fail(why);
  }
  // Anything beside --help, --version or --list-audio-devices would be
  // passed over without a word: it is refused instead.
  if (optind < argc) return fail(std::string("unexpected argument '") + argv[optind] + "'");
  for (const char* only : {"help", "version", "list-audio-devices"})
    if (std::find(reading.given.begin(), reading.given.end(), only) != reading.given.end())
      if (std::string why = alone(reading, only); !why.empty()) return fail(why);
  if (reading.help) return Parsed::help;
  if (reading.version) return Parsed::version;
  if (opts.show_config)  // it only shows the beacon text: --config is all it goes with
    for (const std::string& other : reading.given)
      if (other != "show-config" && other != "config")
        return fail("--show-config goes with --config only; it does not go with --" + other);

  if (std::string why = cross_option_problem(opts); !why.empty()) return fail(why);
  return Parsed::run;
}

}  // namespace beacon
