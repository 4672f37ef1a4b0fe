// ausl_test.cpp - the beacon text file reader: file contents to text or messages,
// and where the file is looked for.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "fresh_dir.h"
#include "progpath.h"
#include "rig.h"

namespace beacon::testing {
namespace {

// The screen lines of each message, as the operator sees them.
const std::string M1 = "Datei \"TRABINEX.CFG\" nicht vorhanden!!!";
// M2 heads every refusal of a file that was found but gave no text. Below it stands M3 (no key),
// or M4 to M6 (no end mark), or M7 and M8 (too long). M1 stands alone.
const std::string M2 = "Fehler der Datei \"trabinex.cfg\" !!!";
const std::string M3 = "Morse-Text nicht vorhanden !";
const std::string M4 = "Fehler liegt beim Lesen der Datei !";
// The expected rows are compared byte for byte in the DOS code page, not in UTF-8: E1 is the sharp
// s here, 94 and 84 below are the umlauts o and a. A hex escape takes in all hex digits that
// follow, so a letter from a to f right after one would change the byte.
const std::string M5 = "Es wurde bis zum Schlu\xE1 gelesen und nichts gefunden !";
const std::string M6 = "Es fehlt eine Angabe, die ben\x94tigt wird.";
const std::string M7 = "Ein Text ist l\x84nger als 100 Zeichen !";
const std::string M8 = "Vielleicht das Sternchen vergessen !";

using Lines = std::vector<std::string>;

// A directory of its own for each test.
std::string fresh_dir() {
  // The tests append file names directly, so the path is expected to end in a slash.
  return beacon_test::fresh_dir("beacon_ausl_");
}

using beacon_test::write_file;

// The count includes the entries for the directory itself, its parent and the descriptor opendir
// holds. That surplus is the same on each call, so only the difference between two counts means
// anything.
int open_fds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The screen's non-blank rows, each with its leading column count kept.
Lines screen_lines(const Rig& r) {
  // Blank rows are dropped, so a comparison with this list proves the text, indent and order of
  // the messages but not their row numbers; those have tests of their own.
  Lines out;
  for (int row = 1; row <= platform::Screen::ROWS; ++row)
    if (!r.row(row).empty()) out.push_back(r.row(row));
  return out;
}

struct ReadResult {
  uint8_t result;
  std::string text;
  Lines screen;
  uint64_t waited_ms;
};

// Each call builds its own rig, so the screen starts blank and the clock reading at the end is the
// whole time ausl() waited. The results are copied out because the rig is gone when this returns.
ReadResult read_config(const std::string& path) {
  Rig r;
  r.t.config_override = path;
  ReadResult res;
  // Counted after the rig is built, so that descriptors the rig may hold do not pass for a leak in
  // ausl().
  int fds = open_fds();
  res.result = r.t.ausl();
  EXPECT_EQ(open_fds(), fds) << "the file was left open";
  res.text = reinterpret_cast<const char*>(r.t.text);
  res.screen = screen_lines(r);
  res.waited_ms = r.clock.now_us() / MS;
  return res;
}

Lines shown(std::initializer_list<std::string> ms) {
  // M1 stands on row 6 after 12 blanks; the others on rows 5 on after 7 blanks.
  Lines out;
  for (const std::string& m : ms) out.push_back((m == M1 ? std::string(12, ' ') : std::string(7, ' ')) + m);
  return out;
}

TEST(Ausl, ReadsTheTextBehindTheKeyOrShowsItsMessages) {
  // The two sides of the limit: 99 characters are keyed, and 100 already bring up M7 and M8.
  const std::string t99(99, 'e'), t100(100, 'e');
  // An empty messages list means the file must be read, which tells an empty beacon text from a
  // refusal. Two edges are easy to break: "abcTX=" counts as having no key while "TX=" has a key
  // but no end, and "TX=abc*" is refused because a byte must follow the end mark.
  struct Case {
    const char* name;
    // A std::string, so that content may hold NUL bytes. That case passes its length, 9, as the
    // constructor would otherwise stop at the first NUL and make an empty file.
    std::string content;
    std::string text;  // when read
    Lines messages;    // when refused
  } cases[] = {
      {"plain", "TX=cq de test*\r\n", "cq de test", {}},
      {"empty text", "TX=*\r\n", "", {}},
      {"key behind other lines", "Bake\r\nRufzeichen\r\nTX=vvv*\r\n", "vvv", {}},
      {"key after another T", "TTX=ab*\n", "ab", {}},
      {"key after an equals sign", "a=TX=ab*\n", "ab", {}},
      {"first key counts", "TX=TX=ab*\n", "TX=ab", {}},
      {"NUL bytes before the key", std::string("\0\0TX=ab*\n", 9), "ab", {}},
      {"text over two lines", "TX=ab\r\ncd*\r\n", "ab\r\ncd", {}},
      {"first end mark ends it", "TX=a*b*\r\n", "a", {}},
      {"upper case kept", "TX=CQ Test*\n", "CQ Test", {}},
      {"99 characters", "TX=" + t99 + "*\n", t99, {}},
      {"100 characters", "TX=" + t100 + "*\n", "", shown({M2, M7, M8})},
      {"lower-case key", "tx=abc*\n", "", shown({M2, M3})},
      {"key is the file's end", "abcTX=", "", shown({M2, M3})},
      {"key alone", "TX=", "", shown({M2, M4, M5, M6})},
      {"end mark is the last byte", "TX=abc*", "", shown({M2, M4, M5, M6})},
      {"no end mark", "TX=abc\r\n", "", shown({M2, M4, M5, M6})},
      {"empty file", "", "", shown({M2, M3})},
      {"two bytes", "TX", "", shown({M2, M3})},
      {"no key", "Bake ohne Schluessel\r\n", "", shown({M2, M3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = fresh_dir() + "trabinex.cfg";
    write_file(path, c.content);
    ReadResult got = read_config(path);
    if (c.messages.empty()) {
      EXPECT_EQ(got.result, 0);
      EXPECT_EQ(got.text, c.text);
      EXPECT_TRUE(got.screen.empty());
      // A good file leaves the screen untouched and costs no time on the rig's clock.
      EXPECT_EQ(got.waited_ms, 0u);
    } else {
      EXPECT_EQ(got.result, 1);
      EXPECT_EQ(got.screen, c.messages);
      EXPECT_EQ(got.waited_ms, 5000u);  // the messages stay five seconds
    }
  }
}

TEST(Ausl, MessagesStandOnTheirRows) {
  std::string path = fresh_dir() + "trabinex.cfg";
  // Without an end mark the four messages M2, M4, M5 and M6 fill rows 5 to 8 in that order.
  write_file(path, "TX=abc");
  Rig r;
  r.t.config_override = path;
  r.t.ausl();
  EXPECT_EQ(r.row(5), "       " + M2);
  EXPECT_EQ(r.row(6), "       " + M4);
  EXPECT_EQ(r.row(8), "       " + M6);
}

TEST(Ausl, AMissingFileShowsM1OnRowSix) {
  Rig r;
  // The directory exists and is empty, so the file alone is missing.
  r.t.config_override = fresh_dir() + "nothing.cfg";
  EXPECT_EQ(r.t.ausl(), 1);
  EXPECT_EQ(screen_lines(r), shown({M1}));
  EXPECT_EQ(r.row(6), "            " + M1);
  EXPECT_EQ(r.clock.now_us(), 5000 * MS);
}

// A path given outright that is a directory or a FIFO gets the messages of a file without a key,
// M2 and M3, not the missing-file message M1.
TEST(Ausl, ADirectoryOrAFifoReadsAsAnEmptyFile) {
  std::string dir = fresh_dir();
  mkdir((dir + "trabinex.cfg").c_str(), 0755);
  EXPECT_EQ(read_config(dir + "trabinex.cfg").screen, shown({M2, M3}));
  // Opening a FIFO for reading normally blocks until a writer comes. A regression here would stall
  // the test program instead of failing an expectation.
  ASSERT_EQ(mkfifo((dir + "fifo.cfg").c_str(), 0644), 0);
  EXPECT_EQ(read_config(dir + "fifo.cfg").screen, shown({M2, M3}));  // no writer: must not hang
}

TEST(Ausl, ADeviceIsRefusedAsNoFile) {
  // /dev/zero would never end, /dev/null would read as empty: neither is a
  // beacon text file. Both are refused before they are read.
  for (const char* dev : {"/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(dev);
    ReadResult got = read_config(dev);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.screen, shown({M1}));
  }
}

TEST(Ausl, TheKeyIsLookedForInTheFirstMebibyteOnly) {
  const size_t MIB = size_t(1) << 20;
  struct Case {
    const char* name;
    // Only the key has to lie within the limit; the text may run past it. With key_end = 1048576
    // the "=" is at offset 1048575, the last byte of the MiB, and "ab*" behind it is still read.
    // One byte later the "=" is outside and the file counts as having no key.
    size_t key_end;    // bytes up to and including the key's "=": where it ends
    std::string text;  // "" = refused as without a key
  } cases[] = {
      {"key ending on the last byte of the MiB", MIB, "ab"},
      {"key ending one byte later", MIB + 1, ""},
      {"key far behind", 64 * MIB, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = fresh_dir() + "trabinex.cfg";
    {
      // A sparse file: only the key and its text take room on the disk.
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const std::string tail = "TX=ab*\r\n";
      // The key is three bytes long, so writing at key_end - 3 puts its "=" on byte number
      // key_end. The hole before it reads as NUL bytes, which the search has to pass over.
      ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(c.key_end - 3)), ssize_t(tail.size()));
      close(fd);
    }
    ReadResult got = read_config(path);
    if (c.text.empty()) {
      EXPECT_EQ(got.result, 1);
      EXPECT_EQ(got.screen, shown({M2, M3}));
    } else {
      EXPECT_EQ(got.result, 0);
      EXPECT_EQ(got.text, c.text);
    }
  }
}

TEST(Ausl, AHugeFileIsNotReadToItsEnd) {
  std::string path = fresh_dir() + "trabinex.cfg";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The cast comes before the shift because 2 << 30 does not fit a 32-bit int.
  const off_t size = off_t(2) << 30;  // 2 GiB, sparse: no key in the first MiB
  const std::string tail = "TX=late*\r\n";
  // The tail is placed so that the file ends exactly at 2 GiB. A file system or size limit may
  // refuse that, which says nothing about the reader, so the test is skipped then.
  if (pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())) != ssize_t(tail.size())) {
    // GTEST_SKIP returns from the test, so the descriptor is closed first.
    close(fd);
    GTEST_SKIP() << "no room for a sparse 2 GiB file here";
  }
  close(fd);
  ReadResult got = read_config(path);
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.screen, shown({M2, M3}));
}

// The order of preference: a file beats a directory even when only the directory has the exact
// spelling, and among files the exact spelling wins. A directory alone is still returned, so that
// a caller can say what stands there.
TEST(MatchInDir, FindsTheFileWithoutRegardToCaseAndPrefersFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> files, dirs;
    std::string want;  // "" = none
  } cases[] = {
      {"lower", {"trabinex.cfg"}, {}, "trabinex.cfg"},
      {"upper", {"TRABINEX.CFG"}, {}, "TRABINEX.CFG"},
      {"mixed", {"Trabinex.Cfg"}, {}, "Trabinex.Cfg"},
      {"both spellings", {"TRABINEX.CFG", "trabinex.cfg"}, {}, "trabinex.cfg"},
      {"file over directory", {"TRABINEX.CFG"}, {"trabinex.cfg"}, "TRABINEX.CFG"},
      {"directory alone", {}, {"trabinex.cfg"}, "trabinex.cfg"},
      {"other names", {"trabinex.cfg.bak", "trabinex", "xtrabinex.cfg"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = fresh_dir();
    for (const auto& f : c.files) write_file(dir + f, "TX=a*\n");
    for (const auto& d : c.dirs) mkdir((dir + d).c_str(), 0755);
    // The result carries the name as spelled on the disk, not as asked for; no match gives an
    // empty string rather than the bare directory.
    EXPECT_EQ(match_in_dir(dir, "trabinex.cfg"), c.want.empty() ? "" : dir + c.want);
  }
}

// The current directory is searched although it is not in the path list. Its program is written
// last, since it would win over the other two from the start.
TEST(SearchProgram, LooksInTheCurrentDirectoryThenAlongThePath) {
  std::string cwd = fresh_dir(), a = fresh_dir(), b = fresh_dir();
  write_file(b + "trabinex", "#!/bin/sh\n");
  chmod((b + "trabinex").c_str(), 0755);
  write_file(a + "trabinex", "not a program");  // not executable: passed over
  chmod((a + "trabinex").c_str(), 0644);
  // Directory a comes first in the list, but its file lacks the execute bit, so the search must go
  // on to b instead of stopping at the name.
  EXPECT_EQ(search_program("trabinex", cwd, a + ":" + b), b + "trabinex");
  EXPECT_EQ(search_program("trabinex", cwd, a), "");
  write_file(cwd + "trabinex", "#!/bin/sh\n");
  chmod((cwd + "trabinex").c_str(), 0755);
  EXPECT_EQ(search_program("trabinex", cwd, a + ":" + b), cwd + "trabinex");
}

TEST(SelfExe, IsThisTestProgram) {
  std::string p = self_exe();
  ASSERT_FALSE(p.empty());
  // This ties the test to the name of the built program. Were there no slash, rfind gives npos,
  // and npos + 1 is 0, so the whole string would be compared.
  EXPECT_EQ(p.substr(p.rfind('/') + 1), "beacon_tests");
}

}  // namespace
}  // namespace beacon::testing

namespace beacon::testing {
namespace {

// Sets an environment variable for one scope (null: unset), and puts it back.
struct EnvVar {
  EnvVar(const char* name, const char* value) : m_name(name) {
    // The old value is copied before the change, as setenv may invalidate the pointer getenv
    // returned. m_had tells a variable that was unset from one that was set but empty, so each is
    // put back as it was.
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }
  std::string m_name, m_old;
  bool m_had = false;
};

TEST(ConfigSearch, BesideTheProgramThenTheUsersThenTheSystems) {
  // Where files lie: p = beside the program, x = $XDG_CONFIG_HOME/trabinex,
  // h = $HOME/.config/trabinex, e = the system directory; and which one is read.
  struct Case {
    // One letter for each file that is created. With XDG_CONFIG_HOME set the place under HOME is
    // not consulted at all: "he" reads e, not h. Unset, x is ignored in the same way.
    const char* files;
    bool xdg_set;
    char want;  // 0: none found, the DOS message
  } cases[] = {
      {"pxhe", true, 'p'}, {"xhe", true, 'x'}, {"he", true, 'e'}, {"e", true, 'e'}, {"", true, 0},
      {"xhe", false, 'h'}, {"he", false, 'h'}, {"e", false, 'e'}, {"x", false, 0},  {"p", false, 'p'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.files) + (c.xdg_set ? " with XDG_CONFIG_HOME" : " without"));
    const std::string root = fresh_dir();  // a fake root for all the places
    // All directories exist in each case, so the cases differ only in which files are present.
    for (const char* d : {"bin", "xdg/trabinex", "home/.config/trabinex", "etc/trabinex"})
      std::filesystem::create_directories(root + d);
    const std::map<char, std::string> place = {{'p', "bin/trabinex.cfg"},
                                               {'x', "xdg/trabinex/trabinex.cfg"},
                                               {'h', "home/.config/trabinex/trabinex.cfg"},
                                               {'e', "etc/trabinex/trabinex.cfg"}};
    // Each file's text names its own place, so the text read shows which file was chosen: x yields
    // "from x".
    for (const char* f = c.files; *f; ++f)
      write_file(root + place.at(*f), std::string("TX=from ") + *f + "*\n");
    // The temporary string lives to the end of this declaration, and setenv has copied the value
    // by then.
    EnvVar xdg("XDG_CONFIG_HOME", c.xdg_set ? (root + "xdg").c_str() : nullptr);
    EnvVar home("HOME", (root + "home").c_str());
    EnvVar sys("TRABINEX_SYSCONFDIR", (root + "etc/trabinex").c_str());
    Rig r;
    // Only the directory of this path matters; no program is created there.
    r.t.program_file = root + "bin/trabinex";
    uint8_t res = r.t.ausl();
    if (c.want) {
      EXPECT_EQ(res, 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.t.text)), std::string("from ") + c.want);
    } else {
      EXPECT_EQ(res, 1);
      EXPECT_EQ(screen_lines(r), shown({M1}));
    }
  }
}

TEST(ConfigSearch, ConfigOptionGoesFirstAndTheDefaultsAreTheUsualPlaces) {
  const std::string root = fresh_dir();
  write_file(root + "given.cfg", "TX=given*\n");
  write_file(root + "trabinex.cfg", "TX=beside*\n");
  Rig r;
  r.t.program_file = root + "trabinex";
  r.t.config_override = root + "given.cfg";
  EXPECT_EQ(r.t.ausl(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.t.text)), "given");

  // The arguments stand for XDG_CONFIG_HOME, HOME and the system directory, null meaning unset.
  // The first two get subdirectories appended, while the third holds trabinex.cfg directly:
  // /srv/etc gives /srv/etc/trabinex.cfg.
  EXPECT_EQ(config_fallbacks("/x", "/h", nullptr),
            (std::vector<std::string>{"/x/trabinex/trabinex.cfg", "/etc/trabinex/trabinex.cfg"}));
  EXPECT_EQ(
      config_fallbacks(nullptr, "/home/op", nullptr),
      (std::vector<std::string>{"/home/op/.config/trabinex/trabinex.cfg", "/etc/trabinex/trabinex.cfg"}));
  // A relative or empty XDG_CONFIG_HOME does not count; no HOME, no user's file.
  EXPECT_EQ(config_fallbacks("rel", "/home/op", "/srv/etc"),
            (std::vector<std::string>{"/home/op/.config/trabinex/trabinex.cfg", "/srv/etc/trabinex.cfg"}));
  EXPECT_EQ(config_fallbacks("", nullptr, ""), (std::vector<std::string>{"/etc/trabinex/trabinex.cfg"}));
}

TEST(ConfigSearch, WhatStandsAtTheUsersPlaceEndsTheSearchAndIsNamedWithItsReason) {
  // Something at the user's place that is no readable file: the search stops
  // there (the system's text is not keyed instead), the screen says the file
  // is missing, and the place is named with what is wrong with it.
  struct Case {
    const char* what;
    // Returns void because gtest's ASSERT macros can only be used in a function that does.
    std::function<void(const std::string& path)> make;
    std::string why;
    bool needs_no_root;  // root reads a file whatever its mode
  } cases[] = {
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       "a directory, not a file", false},
      {"device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
       "a device, not a file", false},
      {"unreadable",
       [](const std::string& p) {
         write_file(p, "TX=secret*\n");
         chmod(p.c_str(), 0);
       },
       "Permission denied", true},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(symlink("/nonexistent/x.cfg", p.c_str()), 0); },
       "not there", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_no_root && geteuid() == 0) continue;
    const std::string root = fresh_dir();
    std::filesystem::create_directories(root + "bin");
    std::filesystem::create_directories(root + "xdg/trabinex");
    std::filesystem::create_directories(root + "etc");
    write_file(root + "etc/trabinex.cfg", "TX=system*\n");
    const std::string user = root + "xdg/trabinex/trabinex.cfg";
    c.make(user);
    EnvVar xdg("XDG_CONFIG_HOME", (root + "xdg").c_str());
    EnvVar sys("TRABINEX_SYSCONFDIR", (root + "etc").c_str());
    Rig r;
    r.t.program_file = root + "bin/trabinex";
    // A link to nothing counts as an empty place, so the search goes on. This is the one case that
    // reads the system's text; in the others that text must stay unread.
    if (c.why == "not there") {  // nothing there after all: on to the system's text
      EXPECT_EQ(r.t.ausl(), 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.t.text)), "system");
      continue;
    }
    EXPECT_EQ(r.t.ausl(), 1);
    EXPECT_EQ(screen_lines(r), shown({M1}));
    std::vector<std::string> report = search_report(r.t.search, "");
    // An ASSERT, since the lines below index up to report[3].
    ASSERT_GE(report.size(), 4u);
    // The place beside the program is matched without regard to case, hence the added words; the
    // user's place is looked up by its exact name only.
    EXPECT_EQ(report[1], "  " + root + "bin/trabinex.cfg: not there (in any case)");
    EXPECT_EQ(report[2], "  " + user + ": " + c.why);
    EXPECT_EQ(report[3].rfind("to begin", 0), 0u) << report[3];  // the system's place is not looked at
  }
}

TEST(ConfigSearch, AFirstRunSaysEachPlaceInOrderAndHowToBegin) {
  const std::string root = fresh_dir();
  std::filesystem::create_directories(root + "usr/bin");
  std::filesystem::create_directories(root + "usr/share/doc/trabinex/examples");
  write_file(root + "usr/share/doc/trabinex/examples/trabinex.cfg", "TX=sample*\n");
  // Unset, so that the place under HOME is the one searched and reported.
  EnvVar xdg("XDG_CONFIG_HOME", nullptr);
  EnvVar home("HOME", (root + "home").c_str());
  EnvVar sys("TRABINEX_SYSCONFDIR", (root + "etc").c_str());
  Rig r;
  r.t.program_file = root + "usr/bin/trabinex";
  EXPECT_EQ(r.t.ausl(), 1);
  EXPECT_EQ(screen_lines(r), shown({M1}));  // the DOS message stays
  // The sample is found relative to the program: from usr/bin it is under usr/share/doc.
  const std::string example = example_text(r.t.program_file);
  EXPECT_EQ(example, root + "usr/share/doc/trabinex/examples/trabinex.cfg");
  EXPECT_EQ(
      search_report(r.t.search, example),
      (Lines{"no beacon text could be read; looked for it in this order:",
             "  " + root + "usr/bin/trabinex.cfg: not there (in any case)",
             "  " + root + "home/.config/trabinex/trabinex.cfg: not there",
             "  " + root + "etc/trabinex.cfg: not there",
             "to begin, copy the sample text and put your own between TX= and *: mkdir -p "
             "~/.config/trabinex && cp " +
                 example + " ~/.config/trabinex/",
             "a service trabinex@NAME reads /etc/trabinex/NAME.cfg instead; trabinex --show-config shows "
             "what would be read"}));
  EXPECT_EQ(example_text(root + "bin/trabinex"), "");  // none installed there
}

TEST(ConfigSearch, AGivenFileIsNamedWithWhatIsWrongWithIt) {
  const std::string root = fresh_dir();
  write_file(root + "nokey.cfg", "no key here\n");
  write_file(root + "noend.cfg", "TX=no end mark\n");
  write_file(root + "long.cfg", "TX=" + std::string(120, 'e') + "*\n");
  std::filesystem::create_directory(root + "dir.cfg");
  // The reasons differ by where reading stops. noend.cfg has 12 bytes behind the key and ends
  // before the limit, so the mark is missing; long.cfg has 120 characters and passes 99 before any
  // mark is seen.
  struct Case {
    std::string file, line;
  } cases[] = {
      {"missing.cfg", "missing.cfg: No such file or directory"},
      {"nokey.cfg", "nokey.cfg: no TX= in it (the beacon text is TX=, the text and *)"},
      {"noend.cfg", "noend.cfg: no * after the text behind TX="},
      {"long.cfg", "long.cfg: the text behind TX= is longer than 99 characters (or its * is missing)"},
      {"dir.cfg", "dir.cfg: a directory, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Rig r;
    r.t.config_override = root + c.file;
    EXPECT_EQ(r.t.ausl(), 1);
    // For a file given outright the report is a single line. An example path is passed to show
    // that the advice on how to begin is left out even when a sample is known.
    EXPECT_EQ(search_report(r.t.search, "/some/example.cfg"), (Lines{root + c.line}));
  }
  Rig ok;
  write_file(root + "ok.cfg", "TX=fine*\n");
  ok.t.config_override = root + "ok.cfg";
  EXPECT_EQ(ok.t.ausl(), 0);
  // After a successful read there is nothing to report, not even the headline.
  EXPECT_EQ(search_report(ok.t.search, ""), Lines{});
}

}  // namespace
}  // namespace beacon::testing
