// plindo.cpp - the converter's main flow, its screens and its file handling.
#include "plindo.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>

#include "breaks.h"
#include "cp437.h"
#include "cpus.h"
#include "decode.h"
#include "files.h"
#include "overlap.h"
#include "parallel.h"
#include "program.h"
#include "stdout_text.h"
#include "version.h"

namespace plindo {

namespace {

// The explanation screen in front of the prompt.
constexpr const char* EXPLANATION[] = {
    "\r\n\n\nLaufwerk, Path und Datei, des zu bearbeitenden Files wie üblich eingeben!",
    "\r\nBackslash nicht vergessen!      (Beispiel: C:\\text\\read.txt )",
    "\r\noder",
    "\r\nDas zu bearbeitende File befindet sich in dem aktuellen Verzeichnis.",
    "\r\nDann brauchen sie nur den Namen des Files angeben und nicht",
    "\r\ndas Verzeichnis und Laufwerk.",
    "\r\n(Beispiel: C:\\DOS\\read.txt nur read.txt eingeben.)\r\n",
    "\r\nACHTUNG: Nutzen Sie auch die Argumenteneingabe, mit \"plindo ?\" usw. .",
    "\r\n         Dies geht leichter!",
};

// The help screen.
constexpr const char* HELP_SCREEN[] = {
    "\r\n\r\nWANDLUNG VON TEXTDATEIEN MIT ARGUMENT!",
    "\r\n==========================================",
    "\r\nDie Eingabe ist die Gleiche, wie bei dem \"plindo.exe\" File. Es müssen",
    "\r\nnur die Eingaben durch Leerzeichen (Space) getrennt sein.",
    "\r\n-------------------------------------------------------------------------------",
    "\r\nEingabe: plindo [dir\\][oder filename]\r\n",
    "\r\n[dir\\] [oder filename] Befinden Sie sich im aktuellen Verzeichnis, wo auch",
    "\r\n                       \"plindo.exe\" steht, brauchen Sie nur den Namen der",
    "\r\n                       Textdatei eingeben. Befindet sich die zu bearbeitende",
    "\r\n                       Datei nicht im aktuellen Verzeichnis müssen Sie den",
    "\r\n                       ganzen Path angeben.\r\n",
    "\r\nHier sind einige Beispiele:",
    "\r\nplindo ?                   ==> Diesen Text darstellen.",
    "\r\nplindo readme.txt          ==> Den Text der Datei \"readme.txt\" bearbeiten.",
    "\r\n                               Diese Textdatei steht im aktuellen Verzeichnis.",
    "\r\nplindo C:\\TEXT\\readme.txt  ==> Die Datei \"readme.txt\" bearbeiten.",
    "\r\n                               Diese Textdatei steht unter dem Path:",
    "\r\n                               C:\\TEXT\\readme.txt .",
    "\r\nEs ensteht in beiden Fällen die geplindote Textdatei ==> readme.kvo",
};

// Row 13 of the help screen as plindo -h and --help show it: a bare "?" is a
// pattern to the shell, which puts a one-letter file name in its place.
constexpr const char* HELP_BY_OPTION = "\r\nplindo -h                  ==> Diesen Text darstellen.";
constexpr size_t HELP_ROW_OF_QUESTION_MARK = 12;
static_assert(std::string_view(HELP_SCREEN[HELP_ROW_OF_QUESTION_MARK]).starts_with("\r\nplindo ?  ") &&
              std::string_view(HELP_SCREEN[HELP_ROW_OF_QUESTION_MARK]).size() ==
                  std::string_view(HELP_BY_OPTION).size());

constexpr const char* TOO_MANY = "\r\n\n\n Zu viele Argumente!!!";
constexpr const char* PROMPT = "\r\n\n==> ";
constexpr const char* RETRY = "\r\n\nNeue Eingabe oder Abbruch mit CTRL-C !!!";
constexpr const char* WORKING = "\r\n\n\n\n Es wird bearbeitet!";
constexpr const char* ALREADY_KVO =
    "\r\n\n\n Die Datei ist schon geplindot (.kvo) und wird nicht bearbeitet!!!";
constexpr const char* SAME_FILE =
    "\r\n\n\n Die Ausgabedatei w\u00e4re die Eingabedatei selbst, es wird nichts geschrieben!!!";
constexpr const char* CREDIT =
    "\r\n\n\n\nplindo " CW_VERSION " - Textdateien als Morsetext, f\u00fcr die Bake. 73!\r\n\n\n";
constexpr const char* NOT_REGULAR = "Not a regular file";

constexpr const char* OUTPUT_EXT = ".kvo";

// plindo --beacon FILE: the converted text also as a beacon text for trabinex,
// NAME.cfg beside the .kvo: the key, the text, the end mark and a line end
// (the beacon wants a byte behind the end mark).
constexpr const char* BEACON_OPTION = "--beacon";
constexpr const char* BEACON_EXT = ".cfg";
constexpr const char* BEACON_KEY = "TX=";
constexpr const char* BEACON_END = "*\r\n";
constexpr size_t BEACON_TEXT_MAX = 99;  // the longest text the beacon reads
constexpr const char* BEACON_SAME_FILE =
    "\r\n\n\n Die Bakendatei w\u00e4re die Eingabedatei selbst, es wird nichts geschrieben!!!";
constexpr const char* BEACON_TOO_LONG =
    "\r\n\n\n Der Text ist zu lang f\u00fcr die Bake (h\u00f6chstens 99 Zeichen),";
constexpr const char* BEACON_END_MARK = "\r\n\n\n Der Text enth\u00e4lt das Endezeichen \"*\" der Bake,";
constexpr const char* BEACON_NOT_WRITTEN = "\r\n es wird keine Bakendatei geschrieben!!!";
constexpr const char* BEACON_WRITTEN = "\r\n\n Bakentext: ";

// A file that is not UTF-8 but Latin-1 (ISO 8859-1) is converted as code page
// 437 all the same, as every file that is not UTF-8: the warning says so, once.
constexpr size_t LATIN1_SAMPLE = 64 * 1024;
constexpr const char* LATIN1_WARNING =
    ": not UTF-8 and looks like Latin-1 (ISO 8859-1), converted as DOS code page 437:"
    " its umlauts become blanks; iconv -f latin1 -t utf-8 makes it UTF-8\n";

// Read sizes: a decoded input has one buffer more, and the three together
// should stay in a core's cache.
constexpr size_t RAW_BLOCK = 128 * 1024;
constexpr size_t DECODED_BLOCK = 64 * 1024;
// Writing behind: buffers of this size, this many of them queued at the most.
constexpr size_t WRITE_BUFFER = 128 * 1024;
constexpr size_t WRITE_BUFFERS = 4;
// Writing on the converting thread: larger writes, which the file system
// takes into its cache in fewer, larger pieces (ext4 in large folios); the
// buffer still fits a core's cache beside the read buffers.
constexpr size_t DIRECT_WRITE_BUFFER = 512 * 1024;

// Room for the output of an input of this size, set aside before writing: a
// German text grows by its umlauts spelled out, a few in a hundred bytes.
uint64_t output_room(off_t input) {
  return uint64_t(input) + uint64_t(input) / 8;
}

// A file name in a message. A name may hold anything but "/" and NUL: control
// bytes are shown as "?", so that the message stays one line and cannot steer
// the terminal.
std::string shown_name(std::string name) {
  for (char& ch : name)
    if (uint8_t(ch) < 0x20 || ch == 0x7F) ch = '?';
  return name;
}

// A name typed at the prompt, from the console's code page 437 into the file
// system's UTF-8.
std::string typed_name(const std::string& word) {
  std::string out;
  for (char ch : word) {
    auto b = uint8_t(ch);
    if (b < 0x80)
      out += ch;
    else
      platform::append_utf8(out, platform::cp437_to_unicode(b));
  }
  return out;
}

}  // namespace

Plindo::~Plindo() {
  close_input();
}

void Plindo::say(std::string_view text) {
  con.cputs(platform::utf8_to_cp437(text));
}

void Plindo::credit() {
  say(CREDIT);
}

void Plindo::close_input() {
  if (handle >= 0) ::close(handle);
  handle = -1;
}

void Plindo::error_line(const std::string& name, const char* why) {
  const std::string prefix = "Error: " + shown_name(name);
  if (why)
    con.error_text(prefix + ": " + why + "\n");
  else
    con.perror(prefix.c_str());
}

bool Plindo::write_beacon_text() {
  // The converted text, read back from the .kvo just written: one byte more
  // than the beacon takes tells that it is too long.
  std::string text;
  {
    const int fd = ::open(dirb.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_line(dirb);
      return false;
    }
    char buf[BEACON_TEXT_MAX + 1];
    ssize_t n = 0;
    while (text.size() < sizeof buf && (n = ::read(fd, buf, sizeof buf - text.size())) > 0)
      text.append(buf, size_t(n));
    const int err = errno;
    ::close(fd);
    if (n < 0) {
      errno = err;
      error_line(dirb);
      return false;
    }
  }
  // Only the byte copied behind a broken word's line end can be the end mark.
  const char* refused = text.size() > BEACON_TEXT_MAX         ? BEACON_TOO_LONG
                        : text.find('*') != std::string::npos ? BEACON_END_MARK
                                                              : nullptr;
  if (refused) {
    say(refused);
    say(BEACON_NOT_WRITTEN);
    return false;
  }
  const std::string cfg = BEACON_KEY + text + BEACON_END;
  OutputFile out;
  int err = out.open(dirc);
  if (err == 0) {
    for (size_t done = 0; err == 0 && done < cfg.size();) {
      const ssize_t n = ::write(out.fd(), cfg.data() + done, cfg.size() - done);
      if (n < 0 && errno != EINTR) err = errno;
      if (n > 0) done += size_t(n);
    }
    if (err == 0) err = out.commit();
  }
  if (err != 0) {
    if (err == OutputFile::NOT_REGULAR) {
      error_line(dirc, NOT_REGULAR);
    } else {
      errno = err;
      error_line(dirc);
    }
    return false;
  }
  say(BEACON_WRITTEN);
  say(shown_name(dirc));
  return true;
}

void Plindo::warn_if_latin1() {
  // The start of the file tells: a text of some length has its umlauts there.
  std::vector<uint8_t> sample(LATIN1_SAMPLE);
  size_t got = 0;
  while (got < sample.size()) {
    const ssize_t n = pread(handle, sample.data() + got, sample.size() - got, off_t(got));
    if (n <= 0) break;
    got += size_t(n);
  }
  if (!looks_latin1({sample.data(), got})) return;
  con.error_text("Warning: " + shown_name(dira) + LATIN1_WARNING);
}

void Plindo::textt() {
  help_screen(false);
}

void Plindo::help_screen(bool by_option) {
  con.clrscr();
  for (size_t k = 0; k < std::size(HELP_SCREEN); ++k)
    say(by_option && k == HELP_ROW_OF_QUESTION_MARK ? HELP_BY_OPTION : HELP_SCREEN[k]);
}

int Plindo::run(const std::vector<std::string>& all_args) {
  std::vector<std::string> args = all_args;
  if (args.size() == 2 && args[0] == BEACON_OPTION) {
    beacon = true;
    args.erase(args.begin());
  }
  a = 0;
  filter = Filter{};
  if (args.empty()) {
    a = 1;
  } else if (args.size() >= 2) {
    con.clrscr();
    say(TOO_MANY);
    credit();
    return EXIT_FAILED;
  } else {
    text2 = args[0];
    ff = int16_t(strcasecmp(text2.c_str(), "?"));
    if (ff == 0 || text2 == "-h" || text2 == "--help") {
      helped = true;
      if (ff == 0)
        textt();
      else
        help_screen(true);
      return EXIT_DONE;
    }
    pp = text2;
  }

  if (a == 1) {
    con.clrscr();
    for (const char* t : EXPLANATION) say(t);
  }
  for (;;) {
    if (a == 1) {
      say(PROMPT);
      std::string word;
      if (con.scanf("%s", &word) == EOF) {  // the input has ended: nobody is left to ask
        credit();
        return EXIT_FAILED;
      }
      pp = typed_name(word);
    }
    if (take_input()) break;
    if (a == 0) {
      credit();
      return EXIT_FAILED;
    }
    say(RETRY);
  }

  OutputFile out;
  if (int err = out.open(dirb); err != 0) {
    if (err == OutputFile::NOT_REGULAR) {
      error_line(dirb, NOT_REGULAR);
    } else {
      errno = err;
      error_line(dirb);
    }
    close_input();
    credit();
    return EXIT_FAILED;
  }
  hand = out.fd();

  say(WORKING);
  bool on_output = false;
  int err = convert(on_output);
  if (err == 0) {
    on_output = true;
    err = out.commit();
  } else {
    out.discard();
  }
  hand = -1;
  close_input();
  if (err != 0) {
    errno = err;
    error_line(on_output ? dirb : dira);
    credit();
    return EXIT_FAILED;
  }
  const bool written = !beacon || write_beacon_text();
  credit();
  return written ? EXIT_DONE : EXIT_FAILED;
}

bool Plindo::take_input() {
  help = searchpath(pp, path_env);
  int err = errno;  // why nothing was found; writing to the terminal may change errno
  dira = help;
  say("\r\n");
  if (help.empty()) {
    errno = err;
    error_line(pp);
    return false;
  }
  // Only regular files: a directory cannot be read, a device or FIFO may never
  // end. Looked at before the open (opening a device can have effects) and after.
  struct stat st {};
  if (stat(dira.c_str(), &st) != 0) {
    error_line(dira);
    return false;
  }
  auto refuse_kind = [&](const struct stat& s) {
    if (S_ISREG(s.st_mode)) return false;
    if (S_ISDIR(s.st_mode)) {
      errno = EISDIR;
      error_line(dira);
    } else {
      error_line(dira, NOT_REGULAR);
    }
    return true;
  };
  if (refuse_kind(st)) return false;
  handle = ::open(dira.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (handle < 0) {
    error_line(dira);
    return false;
  }
  if (fstat(handle, &st) != 0 || refuse_kind(st)) {
    close_input();
    return false;
  }
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);

  PathParts parts = fnsplit(dira);
  dire = parts.dir;
  file = parts.file;
  ext = parts.ext;
  if (strcasecmp(ext.c_str(), OUTPUT_EXT) == 0) {  // converting it again would overwrite it
    close_input();
    say(ALREADY_KVO);
    return false;
  }
  ext = OUTPUT_EXT;
  dirb = drive + fnmerge({dire, file, ext});
  struct stat ost {};
  if (stat(dirb.c_str(), &ost) == 0 && ost.st_dev == st.st_dev && ost.st_ino == st.st_ino) {
    close_input();  // a link of the input under the output's name
    say(SAME_FILE);
    return false;
  }
  if (beacon) {
    dirc = drive + fnmerge({dire, file, BEACON_EXT});
    if (dirc == dira ||
        (stat(dirc.c_str(), &ost) == 0 && ost.st_dev == st.st_dev && ost.st_ino == st.st_ino)) {
      close_input();
      say(BEACON_SAME_FILE);
      return false;
    }
  }
  return true;
}

unsigned pool_threads(unsigned cpus) {
  // Beside the converting threads the calling thread reads the file into the
  // pieces and a writing thread writes behind; on two CPUs two converting
  // threads still win, as the reading and writing wait on the kernel mostly.
  if (cpus <= 1) return 0;
  return cpus >= 6 ? 3 : 2;
}

int Plindo::convert(bool& on_output) {
  // A large input is converted on a pool of threads and written behind on a
  // thread of its own, as many converting threads as pool_threads() gives
  // for the CPUs this process may use; on one CPU, and for a small input, this
  // thread does it all. The file is read straight into the pool's pieces.
  struct stat st {};
  const bool stated = fstat(handle, &st) == 0;
  const unsigned pool = pool_threads(cpus ? cpus : usable_cpus());
  const bool threads = pool > 0 && stated && st.st_size >= 0 && uint64_t(st.st_size) >= threads_from;
  // Room for the output, set aside before each pass that writes it.
  auto reserve = [&] {
    if (stated && S_ISREG(st.st_mode) && st.st_size > 0) reserve_room(hand, output_room(st.st_size));
  };
  reserve();
  const Pieces pieces{.threads = std::max(pool, 1u)};
  auto source = [&](size_t block) {
    return make_source ? make_source(handle) : std::make_unique<FdSource>(handle, block);
  };
  auto sink = [&]() -> std::unique_ptr<ByteSink> {
    if (make_sink) return make_sink(hand);
    if (threads) return std::make_unique<WriteBehind>(hand, WRITE_BUFFER, WRITE_BUFFERS);
    return std::make_unique<FdSink>(hand, DIRECT_WRITE_BUFFER);
  };
  // A UTF-8 text is read as code page 437, but whether the input is one is
  // known only at its end. So the conversion starts out decoding, and an input
  // that proves not to be UTF-8 (a code page 437 text, as a rule at its first
  // umlaut) is converted again from its start, byte for byte. Plain ASCII
  // gives the same bytes either way.
  {
    auto raw = source(DECODED_BLOCK);
    auto out = sink();
    if (threads) {  // decoded on the pool too, straight from the file's bytes
      const bool utf8 = filter_on_threads(filter, *raw, *out, pieces, Text::UTF8);
      if (raw->error()) return raw->error();
      on_output = true;
      if (utf8) return out->finish();
      on_output = false;
      // No UTF-8: made anew below; what the writing thread has not written yet goes with it.
    } else {
      Cp437FromUtf8 dec(*raw, Cp437FromUtf8::STRICT);
      out->drop_if([&] { return dec.invalid(); });  // as a rule nothing has reached the file then
      filter.run(dec, *out);
      if (dec.error()) return dec.error();
      if (int err = out->finish()) return on_output = true, err;
      if (!dec.invalid()) return 0;
    }
  }
  if (lseek(handle, 0, SEEK_SET) != 0) return errno;
  warn_if_latin1();
  on_output = true;
  off_t written = lseek(hand, 0, SEEK_CUR);
  if (written < 0) return errno;
  if (written > 0) {
    if (ftruncate(hand, 0) != 0 || lseek(hand, 0, SEEK_SET) != 0) return errno;
    reserve();  // the truncation gave the room back
  }
  on_output = false;
  filter = Filter{};
  auto raw = source(RAW_BLOCK);
  auto out = sink();
  if (threads)
    filter_on_threads(filter, *raw, *out, pieces);
  else
    filter.run(*raw, *out);
  if (raw->error()) return raw->error();
  on_output = true;
  return out->finish();
}

int main_entry(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && args[0] == "--version")
    return platform::print_stdout("plindo", std::string("plindo ") + CW_VERSION + "\n") ? EXIT_DONE
                                                                                        : EXIT_FAILED;
  platform::Program prog("plindo");
  if (!prog.open_console()) return EXIT_FAILED;
  int status = EXIT_FAILED;
  {
    Plindo p(prog.console());
    if (const char* path = std::getenv("PATH")) p.path_env = path;
    // A break leaves 128 + signal number; the temporary output is gone with the unwinding.
    status = prog.guard([&] { return p.run(args); });
    // The help screen is all a help run makes: one that could not be
    // written (a full disk) is a failure to report.
    if (const int err = prog.console().terminal().output_error(); status == EXIT_DONE && p.helped && err) {
      prog.fail(std::string("write error: ") + std::strerror(err));
      status = EXIT_FAILED;
    }
  }
  return prog.close(status);
}

}  // namespace plindo
