// options.cpp - trabinex's command line, parsed with getopt_long.
#include "options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "trabinex.h"

namespace beacon {

namespace {
constexpr long MAX_REPEAT = 1'000'000;  // passes in one render
constexpr long MAX_LEAD_TAIL_MS = 10'000;
constexpr long MAX_TX_LIMIT_S = 7 * 86'400;

//  whole_number - a decimal number from lo to hi, nothing else
bool whole_number(const std::string& s, long lo, long hi, long* out) {
  if (s.empty() || s.size() > 12) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  errno = 0;
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (errno || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::string probe_port_list() { return "388 and the even ports 200 to 270"; }
}  // namespace

bool parse_hex_port(const std::string& s, platform::port_t* port) {
  if (s.empty() || s.size() > 4) return false;
  unsigned v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  *port = platform::port_t(v);
  return true;
}

std::string usage() {
  return "Usage: trabinex [OPTION]...\n"
         "Morse beacon on an FM sound chip (YM3812/OPL2): finds the chip by a port probe,\n"
         "lists the addresses found and keys the beacon text from trabinex.cfg at the\n"
         "address typed, until ESC.\n"
         "\n"
         "  --config FILE     read the beacon text from FILE instead of the trabinex.cfg\n"
         "                    beside the program\n"
         "  --chip PORTS      simulated chips at these hexadecimal index ports, comma-\n"
         "                    separated (default 388), or none\n"
         "  --ports MODE      simulated (default) or direct: the PC's real I/O ports\n"
         "                    (root on x86; only " + probe_port_list() + "\n"
         "                    can then be typed)\n"
         "  --audio MODE      none: no sound device (the beacon keys silently); required:\n"
         "                    no sound device is an error (default: play if there is one)\n"
         "  --audio-device NAME  play on the sound device of this name (e.g. the USB\n"
         "                    sound adapter of a radio interface)\n"
         "  --list-audio-devices  list the names of the sound devices and exit\n"
         "  --record FILE     also write what the chip plays to FILE (.wav or .flac)\n"
         "  --address HEX     act as if HEX and Enter were typed at the first list screen;\n"
         "                    with standard input not a terminal it keys until stopped\n"
         "  --render FILE     with --address: write the beacon text as the chip keys it\n"
         "                    into the audio file FILE (.wav or .flac), without a screen\n"
         "  --repeat N        passes of the text in a render (default 1)\n"
         "\n"
         "On the air (a render writes the lines into --ptt-log only):\n"
         "  --ptt SPEC        hold the transmitter's PTT while the beacon sounds:\n"
         "                    serial:DEVICE:RTS|DTR[:inverted]  a line of a serial port\n"
         "                    hamlib:MODEL:DEVICE[:BAUD]  the radio's CAT port (rigctl -l)\n"
         "                    rigctld[:HOST[:PORT]]  a Hamlib daemon (localhost:4532)\n"
         "                    cm108:DEVICE     the GPIO of a CM108 USB sound adapter\n"
         "  --key serial:DEVICE:RTS|DTR[:inverted]  a key line that follows every element\n"
         "  --ptt-lead MS     PTT on this long before the first tone (default 100)\n"
         "  --ptt-tail MS     PTT off this long after the last key-off (default 300)\n"
         "  --tx-limit SECONDS  end a transmission that lasts this long, and the program\n"
         "                    with status 1 (default: no limit)\n"
         "  --ptt-log FILE    one line per PTT and key line change, emulated ms\n"
         "  -h, --help        show this help and exit\n"
         "      --version     show the version and exit\n"
         "\n"
         "The beacon text file holds TX=, the text (up to 99 characters) and *.\n";
}

Parsed parse_options(int argc, char** argv, Options& opts, std::string* error) {
  enum { OPT_CONFIG = 256, OPT_CHIP, OPT_PORTS, OPT_AUDIO, OPT_RECORD, OPT_ADDRESS, OPT_RENDER,
         OPT_REPEAT, OPT_VERSION, OPT_PTT, OPT_KEY, OPT_PTT_LEAD, OPT_PTT_TAIL, OPT_TX_LIMIT, OPT_PTT_LOG,
         OPT_AUDIO_DEVICE, OPT_LIST_AUDIO };
  static const option longopts[] = {
      {"config", required_argument, nullptr, OPT_CONFIG},
      {"chip", required_argument, nullptr, OPT_CHIP},
      {"ports", required_argument, nullptr, OPT_PORTS},
      {"audio", required_argument, nullptr, OPT_AUDIO},
      {"record", required_argument, nullptr, OPT_RECORD},
      {"address", required_argument, nullptr, OPT_ADDRESS},
      {"render", required_argument, nullptr, OPT_RENDER},
      {"repeat", required_argument, nullptr, OPT_REPEAT},
      {"ptt", required_argument, nullptr, OPT_PTT},
      {"key", required_argument, nullptr, OPT_KEY},
      {"ptt-lead", required_argument, nullptr, OPT_PTT_LEAD},
      {"ptt-tail", required_argument, nullptr, OPT_PTT_TAIL},
      {"tx-limit", required_argument, nullptr, OPT_TX_LIMIT},
      {"ptt-log", required_argument, nullptr, OPT_PTT_LOG},
      {"audio-device", required_argument, nullptr, OPT_AUDIO_DEVICE},
      {"list-audio-devices", no_argument, nullptr, OPT_LIST_AUDIO},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, OPT_VERSION},
      {nullptr, 0, nullptr, 0},
  };
  auto fail = [&](std::string why) {
    *error = std::move(why);
    return Parsed::error;
  };
  bool help = false, version = false;
  opterr = 0;
  optind = 0;  // also resets getopt's state between calls
  int c;
  while ((c = getopt_long(argc, argv, ":h", longopts, nullptr)) != -1) {
    std::string arg = optarg ? optarg : "";
    switch (c) {
      case OPT_CONFIG:
        if (arg.empty()) return fail("--config needs a file name");
        opts.config = arg;
        break;
      case OPT_CHIP: {
        opts.chips.clear();
        opts.chips_given = true;
        if (arg == "none") break;
        size_t start = 0;
        for (;;) {
          size_t end = arg.find(',', start);
          std::string item = arg.substr(start, end == std::string::npos ? std::string::npos : end - start);
          if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) item = item.substr(2);
          platform::port_t port;
          if (!parse_hex_port(item, &port))
            return fail("--chip: '" + arg + "' is not a list of hexadecimal ports (e.g. 388,220) or none");
          opts.chips.push_back(port);
          if (end == std::string::npos) break;
          start = end + 1;
        }
        break;
      }
      case OPT_PORTS:
        if (arg == "simulated") opts.ports = platform::MachineOptions::Ports::simulated;
        else if (arg == "direct") opts.ports = platform::MachineOptions::Ports::direct;
        else return fail("--ports: '" + arg + "' is neither direct nor simulated");
        break;
      case OPT_AUDIO:
        if (arg == "none") opts.audio = false, opts.audio_required = false;
        else if (arg == "default") opts.audio = true, opts.audio_required = false;
        else if (arg == "required") opts.audio = true, opts.audio_required = true;
        else return fail("--audio: '" + arg + "' is not known (none, default or required)");
        break;
      case OPT_RECORD:
        if (arg.empty()) return fail("--record needs a file name");
        opts.record = arg;
        break;
      case OPT_ADDRESS: {
        platform::port_t port;
        if (!parse_hex_port(arg, &port)) return fail("--address: '" + arg + "' is not 1 to 4 hexadecimal digits");
        opts.address = arg;
        break;
      }
      case OPT_RENDER:
        if (arg.empty()) return fail("--render needs a file name");
        opts.render = arg;
        break;
      case OPT_REPEAT: {
        errno = 0;
        char* end = nullptr;
        long n = std::strtol(arg.c_str(), &end, 10);
        if (arg.empty() || *end || errno || n < 1 || n > MAX_REPEAT)
          return fail("--repeat: '" + arg + "' is not a number from 1 to " + std::to_string(MAX_REPEAT));
        opts.repeat = n;
        opts.repeat_given = true;
        break;
      }
      case OPT_PTT:
      case OPT_KEY: {
        const bool is_key = c == OPT_KEY;
        std::string why;
        if (!platform::parse_line_spec(arg, is_key, is_key ? &opts.key : &opts.ptt, &why))
          return fail(std::string(is_key ? "--key: " : "--ptt: ") + why);
        break;
      }
      case OPT_PTT_LEAD:
      case OPT_PTT_TAIL: {
        long ms = 0;
        const char* name = c == OPT_PTT_LEAD ? "--ptt-lead" : "--ptt-tail";
        if (!whole_number(arg, 0, MAX_LEAD_TAIL_MS, &ms))
          return fail(std::string(name) + ": '" + arg + "' is not a number of milliseconds from 0 to " +
                      std::to_string(MAX_LEAD_TAIL_MS));
        (c == OPT_PTT_LEAD ? opts.ptt_lead_ms : opts.ptt_tail_ms) = unsigned(ms);
        (c == OPT_PTT_LEAD ? opts.lead_given : opts.tail_given) = true;
        break;
      }
      case OPT_TX_LIMIT: {
        long s = 0;
        if (!whole_number(arg, 1, MAX_TX_LIMIT_S, &s))
          return fail("--tx-limit: '" + arg + "' is not a number of seconds from 1 to " +
                      std::to_string(MAX_TX_LIMIT_S));
        opts.tx_limit_s = uint64_t(s);
        break;
      }
      case OPT_PTT_LOG:
        if (arg.empty()) return fail("--ptt-log needs a file name");
        opts.ptt_log = arg;
        break;
      case OPT_AUDIO_DEVICE:
        if (arg.empty()) return fail("--audio-device needs a device name (--list-audio-devices lists them)");
        opts.audio_device = arg;
        break;
      case OPT_LIST_AUDIO: opts.list_audio_devices = true; break;
      case 'h': help = true; break;
      case OPT_VERSION: version = true; break;
      case ':': return fail(std::string("option ") + argv[optind - 1] + " needs a value");
      default: return fail(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (help) return Parsed::help;
  if (version) return Parsed::version;
  if (optind < argc) return fail(std::string("unexpected argument '") + argv[optind] + "'");

  bool direct = opts.ports == platform::MachineOptions::Ports::direct;
  if (direct && opts.chips_given) return fail("--chip places simulated chips; it does not go with --ports direct");
  if (direct && !opts.address.empty()) {
    platform::port_t port;
    parse_hex_port(opts.address, &port);
    if (!is_probe_port(port))
      return fail("--address " + opts.address + ": with --ports direct only " + probe_port_list() + " can be keyed");
  }
  if (!opts.render.empty()) {
    if (opts.address.empty()) return fail("--render needs --address");
    if (direct) return fail("--render runs on the simulated chip; it does not go with --ports direct");
    if (!opts.record.empty()) return fail("--render writes its file itself; it does not go with --record");
  } else if (opts.repeat_given) {
    return fail("--repeat goes with --render");
  }
  const bool ptt = !opts.ptt.text.empty(), key = !opts.key.text.empty();
  if (opts.lead_given && !ptt) return fail("--ptt-lead goes with --ptt");
  if (opts.tail_given && !ptt) return fail("--ptt-tail goes with --ptt");
  if (!opts.ptt_log.empty() && !ptt && !key) return fail("--ptt-log logs the lines of --ptt and --key: give one");
  if (ptt && key && platform::same_line(opts.ptt, opts.key)) return fail("--ptt and --key cannot be the same line");
  if (!opts.audio_device.empty() && !opts.audio) return fail("--audio-device does not go with --audio none");
  if (!opts.render.empty() && (opts.audio_required || !opts.audio_device.empty()))
    return fail("--render plays on no sound device; it does not go with --audio required or --audio-device");
  return Parsed::run;
}

}  // namespace beacon
