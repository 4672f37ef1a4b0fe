// lines.cpp - the --ptt and --key values, and the lines they open.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "gpio_line.h"
#include "hamlib_line.h"
#include "serial_port.h"
#include "tx_line.h"

namespace platform {

namespace {

// Turns the text of an option into a LineSpec, and a pair of specs into opened lines. The text is
// cut at its colons, the first piece picks the kind, and each kind checks its own pieces before
// the spec is handed out. Opening compares serial devices by identity rather than by spelling, so
// that two lines on one port get a single open with both idle levels known. A LineError from an
// opener is passed on with the option and its text in front.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = s.find(':', start);
    // Empty pieces are kept, so "rigctld::4533" gives "rigctld", "" and "4533", and even an empty
    // text gives one piece, which makes p[0] below valid.
    parts.push_back(s.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

// Takes plain decimal digits only; *out is written only on success, so a default already there
// survives a refusal.
bool number(const std::string& s, long lo, long hi, int* out) {
  // Nine digits stay below the limit of a 32-bit int, so neither strtol nor the cast can overflow.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

class PaperLine final : public TxLine {
 public:
  void set(bool) override {}
};

}  // namespace

// The result is built in a local spec and copied out at the very end: on failure *spec is
// unchanged and only *why is written.
bool parse_line_spec(const std::string& text, bool key_only, LineSpec* spec, std::string* why) {
  const std::vector<std::string> p = split(text);
  LineSpec s;
  s.text = text;
  auto fail = [&](const std::string& w) {
    *why = w;
    return false;
  };
  const std::string& kind = p[0];
  if (kind == "serial") {
    // serial:DEVICE:RTS|DTR[:inverted]
    if (p.size() < 3 || p.size() > 4 || p[1].empty())
      return fail("'" + text + "' is not serial:DEVICE:RTS or serial:DEVICE:DTR, optionally with :inverted");
    s.kind = LineSpec::Kind::serial;
    s.device = p[1];
    if (p[2] == "RTS" || p[2] == "rts")
      s.line = ModemLine::rts;
    else if (p[2] == "DTR" || p[2] == "dtr")
      s.line = ModemLine::dtr;
    else
      return fail("'" + text + "': the line is RTS or DTR, not '" + p[2] + "'");
    if (p.size() == 4) {
      if (p[3] != "inverted") return fail("'" + text + "': after the line only :inverted may follow");
      s.inverted = true;
    }
  } else if (kind == "gpio") {
    // gpio:CHIP:LINE[:active-low]
    if (p.size() < 3 || p.size() > 4 || p[1].empty() || p[2].empty())
      return fail("'" + text +
                  "' is not gpio:CHIP:LINE, optionally with :active-low (e.g. gpio:gpiochip0:17)");
    if (p.size() == 4) {
      if (p[3] != "active-low") return fail("'" + text + "': after the line only :active-low may follow");
      s.inverted = true;
    }
    s.kind = LineSpec::Kind::gpio;
    s.device = p[1];
    s.gpio_line = p[2];
  } else if (key_only) {
    // This test stands after serial and gpio and before the other kinds, so with key_only it
    // catches all the rest, unknown words included.
    return fail("'" + text +
                "' is not serial:DEVICE:RTS|DTR[:inverted] or gpio:CHIP:LINE[:active-low] (the key line is "
                "a serial line or a GPIO line)");
  } else if (kind == "hamlib") {
    // hamlib:MODEL:DEVICE[:BAUD]
    if (p.size() < 3 || p.size() > 4 || p[2].empty())
      return fail("'" + text + "' is not hamlib:MODEL:DEVICE or hamlib:MODEL:DEVICE:BAUD");
    s.kind = LineSpec::Kind::hamlib;
    if (!number(p[1], 1, 99'999'999, &s.model))
      return fail("'" + text + "': the model is a number, as rigctl -l lists it, not '" + p[1] + "'");
    s.device = p[2];
    // Without a fourth piece baud stays 0; a trailing colon gives an empty piece, which number
    // refuses.
    if (p.size() == 4 && !number(p[3], 50, 10'000'000, &s.baud))
      return fail("'" + text + "': the serial speed is a number of baud, not '" + p[3] + "'");
  } else if (kind == "rigctld") {
    // rigctld[:HOST[:PORT]]
    if (p.size() > 3) return fail("'" + text + "' is not rigctld:HOST:PORT");
    s.kind = LineSpec::Kind::rigctld;
    // An empty host counts as left out: "rigctld::4533" means localhost, port 4533.
    s.device = p.size() >= 2 && !p[1].empty() ? p[1] : "localhost";
    s.port = RIGCTLD_PORT;
    if (p.size() == 3 && !number(p[2], 1, 65535, &s.port))
      return fail("'" + text + "': the port is a number from 1 to 65535, not '" + p[2] + "'");
  } else if (kind == "cm108") {
    if (p.size() != 2 || p[1].empty())
      return fail("'" + text + "' is not cm108:DEVICE (e.g. cm108:/dev/hidraw0)");
    s.kind = LineSpec::Kind::cm108;
    s.device = p[1];
  } else {
    return fail("'" + text +
                "' is none of serial:DEVICE:RTS|DTR, gpio:CHIP:LINE, hamlib:MODEL:DEVICE[:BAUD], "
                "rigctld:HOST:PORT, cm108:DEVICE");
  }
  *spec = s;
  return true;
}

bool same_device(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  // A path that cannot be examined matches only its own exact spelling.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Two nodes of one character device (a copy made with mknod) are one device too.
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  // stat follows symlinks, so a link and its target give the same pair here.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Polarity is not compared: one RTS line given plain and inverted is still the same line.
bool same_line(const LineSpec& a, const LineSpec& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == LineSpec::Kind::serial) return a.line == b.line && same_device(a.device, b.device);
  if (a.kind == LineSpec::Kind::gpio)
    return same_device(gpio_chip_path(a.device), gpio_chip_path(b.device)) && a.gpio_line == b.gpio_line;
  return false;
}

TxLines open_lines(const LineSpec* ptt, const LineSpec* key) {
  TxLines lines;
  // Each serial line holds a reference, so the port closes only when the last of them is
  // destroyed.
  std::shared_ptr<SerialPort> shared;
  // Both lines on one serial device (PTT on RTS, key on DTR, say) share its
  // one open, so that neither open disturbs the other's line.
  // One device under two spellings (/dev/ttyUSB0, /dev/./ttyUSB0, a
  // symlink from /dev/serial/by-id) is one device: a second open would
  // disturb the first one's line.
  const bool share = ptt && key && ptt->kind == LineSpec::Kind::serial &&
                     key->kind == LineSpec::Kind::serial && same_device(ptt->device, key->device);
  auto open_serial = [&](const LineSpec& s, const char* option) {
    // Idle levels come from both specs, not just s. With PTT on RTS and an inverted key on DTR of
    // one port, the result is rts_high false and dtr_high true; looking at the PTT alone would
    // clear DTR and so key the inverted line.
    bool rts_high = false, dtr_high = false;
    for (const LineSpec* o : {ptt, key}) {
      if (!o || o->kind != LineSpec::Kind::serial || !same_device(o->device, s.device) || !o->inverted)
        continue;
      (o->line == ModemLine::rts ? rts_high : dtr_high) = true;
    }
    try {
      return open_serial_port(s.device, rts_high, dtr_high);
    } catch (const LineError& e) {
      throw LineError(std::string(option) + " " + s.text + ": " + e.what());
    }
  };
  auto open_other = [&](const LineSpec& s, const char* option) {
    try {
      if (s.kind == LineSpec::Kind::gpio) return open_gpio_line(s);
      return open_hamlib_ptt(s);  // rigctld too
    } catch (const LineError& e) {
      throw LineError(std::string(option) + " " + s.text + ": " + e.what());
    }
  };
  if (ptt) {
    if (ptt->kind == LineSpec::Kind::serial) {
      // PTT is opened before the key, and sharing requires a serial PTT, so shared is filled
      // whenever the key line takes it.
      shared = open_serial(*ptt, "--ptt");
      lines.ptt = serial_line(shared, ptt->line, ptt->inverted);
    } else {
      lines.ptt = open_other(*ptt, "--ptt");
    }
  }
  if (key) {
    if (key->kind == LineSpec::Kind::serial) {
      std::shared_ptr<SerialPort> port = share ? shared : open_serial(*key, "--key");
      lines.key = serial_line(port, key->line, key->inverted);
    } else {
      // If the key fails to open, the exception destroys lines and with it the PTT line already
      // opened.
      lines.key = open_other(*key, "--key");
    }
  }
  return lines;
}

std::unique_ptr<TxLine> paper_line() {
  return std::make_unique<PaperLine>();
}

}  // namespace platform
