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
         "  --audio none      no sound device (the beacon keys silently)\n"
         "  --record FILE     also write what the chip plays to FILE (.wav or .flac)\n"
         "  --address HEX     act as if HEX and Enter were typed at the first list screen;\n"
         "                    with standard input not a terminal it keys until stopped\n"
         "  --render FILE     with --address: write the beacon text as the chip keys it\n"
         "                    into the audio file FILE (.wav or .flac), without a screen\n"
         "  --repeat N        passes of the text in a render (default 1); with a schedule,\n"
         "                    the transmissions in it\n"
         "\n"
         "Schedule, with --address unattended (standard input not a terminal) or --render:\n"
         "  --every DURATION  a transmission starts every DURATION (e.g. 10m, 90s, 1h30m),\n"
         "                    start to start; silent in between\n"
         "  --align           the starts fall on whole multiples of DURATION after 00:00 UTC\n"
         "  --passes N        the text is keyed N times per transmission (default 1)\n"
         "  --carrier SECONDS a steady tone of that length after the text\n"
         "  -h, --help        show this help and exit\n"
         "      --version     show the version and exit\n"
         "\n"
         "The beacon text file holds TX=, the text (up to 99 characters) and *.\n";
}

Parsed parse_options(int argc, char** argv, Options& opts, std::string* error) {
  enum { OPT_CONFIG = 256, OPT_CHIP, OPT_PORTS, OPT_AUDIO, OPT_RECORD, OPT_ADDRESS, OPT_RENDER,
         OPT_REPEAT, OPT_VERSION, OPT_EVERY, OPT_ALIGN, OPT_PASSES, OPT_CARRIER };
  static const option longopts[] = {
      {"config", required_argument, nullptr, OPT_CONFIG},
      {"chip", required_argument, nullptr, OPT_CHIP},
      {"ports", required_argument, nullptr, OPT_PORTS},
      {"audio", required_argument, nullptr, OPT_AUDIO},
      {"record", required_argument, nullptr, OPT_RECORD},
      {"address", required_argument, nullptr, OPT_ADDRESS},
      {"render", required_argument, nullptr, OPT_RENDER},
      {"repeat", required_argument, nullptr, OPT_REPEAT},
      {"every", required_argument, nullptr, OPT_EVERY},
      {"align", no_argument, nullptr, OPT_ALIGN},
      {"passes", required_argument, nullptr, OPT_PASSES},
      {"carrier", required_argument, nullptr, OPT_CARRIER},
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
        if (arg == "none") opts.audio = false;
        else if (arg == "default") opts.audio = true;
        else return fail("--audio: '" + arg + "' is not known (none or default)");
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
      case OPT_EVERY: {
        int64_t ms = 0;
        if (!parse_duration(arg, &ms) || ms < ScheduleOptions::MIN_EVERY_MS || ms > ScheduleOptions::MAX_EVERY_MS)
          return fail("--every: '" + arg + "' is not a duration from 1s to 24h (e.g. 10m, 90s, 1h30m)");
        opts.schedule.every_ms = ms;
        opts.schedule.given = true;
        break;
      }
      case OPT_ALIGN:
        opts.schedule.align = true;
        opts.schedule.given = true;
        break;
      case OPT_PASSES: {
        errno = 0;
        char* end = nullptr;
        long n = std::strtol(arg.c_str(), &end, 10);
        if (arg.empty() || *end || errno || n < 1 || n > ScheduleOptions::MAX_PASSES)
          return fail("--passes: '" + arg + "' is not a number from 1 to " +
                      std::to_string(ScheduleOptions::MAX_PASSES));
        opts.schedule.passes = n;
        opts.schedule.given = true;
        break;
      }
      case OPT_CARRIER: {
        int64_t ms = 0;
        bool plain = !arg.empty() && arg.find_first_not_of("0123456789.") == std::string::npos;
        if (!plain || !parse_duration(arg, &ms) || ms > ScheduleOptions::MAX_CARRIER_MS)
          return fail("--carrier: '" + arg + "' is not a number of seconds from 0 to 3600");
        opts.schedule.carrier_ms = ms;
        opts.schedule.given = true;
        break;
      }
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
  if (opts.schedule.given && opts.address.empty())
    return fail("--every, --align, --passes and --carrier key on a schedule: they need --address");
  if (opts.schedule.align && opts.schedule.every_ms == 0) return fail("--align needs --every");
  return Parsed::run;
}

}  // namespace beacon
