// program_test.cpp - the plindo executable run as a user runs it, on pipes:
// options, exit statuses, the PATH and failures that only a real process shows
// (a file size limit, a user without write permission).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "reference.h"
#include "scratch.h"

namespace plindo {
namespace {

using testing::Scratch;
using testing::slurp;

// The usual number of user nobody on Linux, used below as the group number as well.
constexpr uid_t NOBODY = 65534;

// What one run of the program needs. The defaults describe an ordinary run, so a test sets just
// the fields in which it differs.
struct Child {
  std::vector<std::string> args;
  std::string cwd;
  std::string stdin_text;
  // LC_ALL=C keeps the system's error texts in English, as the tests compare them word for word.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  rlim_t file_size_limit = RLIM_INFINITY;  // bytes one file may grow to
  bool as_nobody = false;
  bool output_full = false;    // standard output is /dev/full: every write fails with ENOSPC
  bool output_closed = false;  // standard output is a pipe nobody reads any more ("| head -c 1")
};

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  // Needed beside status, where a program that exits with 128 + signal looks the same as one
  // killed by that signal.
  int killed_by = 0;  // the signal that ended it, 0 when it exited by itself
};

Child in(std::string cwd, std::vector<std::string> args = {}) {
  Child c;
  c.cwd = std::move(cwd);
  c.args = std::move(args);
  return c;
}

// Puts the executable before the test's arguments and passes on only the limits and redirections
// that were asked for. If both output flags were set, the closed pipe would win, as it is assigned
// last.
Result spawn(const Child& c, const Scratch&) {
  platform::testing::ChildSpec spec;
  spec.args = {PLINDO_EXE};
  spec.args.insert(spec.args.end(), c.args.begin(), c.args.end());
  spec.env = c.env;
  spec.cwd = c.cwd;
  spec.in = platform::testing::Stream::text(c.stdin_text);
  if (c.file_size_limit != RLIM_INFINITY) spec.file_size_limit = c.file_size_limit;
  if (c.as_nobody) spec.uid = NOBODY;
  if (c.output_full) spec.out = platform::testing::Stream::file("/dev/full");
  if (c.output_closed) spec.out = platform::testing::Stream::closed();
  platform::testing::Ran ran = platform::testing::run(spec);
  return {ran.status, ran.out, ran.err, ran.killed_by};
}

// Can a process of user nobody start the program and work in dir? (Not when
// the build lies below a directory only root may enter.)
bool nobody_can_work_in(const std::string& dir) {
  // The check runs in a child because dropping root cannot be undone. The group goes first, since
  // after setuid() the process may no longer change it. _exit() keeps the child from running the
  // test program's exit handlers. A failed fork counts as "no".
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = setgid(NOBODY) == 0 && setuid(NOBODY) == 0 && access(PLINDO_EXE, X_OK) == 0 &&
              access(dir.c_str(), W_OK | X_OK) == 0;
    _exit(ok ? 0 : 1);
  }
  int ws = 0;
  if (pid > 0) waitpid(pid, &ws, 0);
  return pid > 0 && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// On a pipe the line ends are bare line feeds, so this is the console's credit start without its
// CR.
const std::string CREDIT_START = "\n\n\n\nplindo ";
bool ends_with_credit(const std::string& out) {
  size_t at = out.rfind(CREDIT_START);
  // The first line feed behind the name must be the first of the final three, so the credit is one
  // line and nothing follows it. The && keeps substr() from running on an output too short for it.
  return at != std::string::npos && out.find('\n', at + CREDIT_START.size()) == out.size() - 3 &&
         out.substr(out.size() - 3) == "\n\n\n";
}

TEST(Program, VersionHelpAndExitStatuses) {
  Scratch s;
  s.put("text.txt", "Hallo\n");
  Result v = spawn(in(s.dir(), {"--version"}), s);
  EXPECT_EQ(v.status, 0);
  // The whole output is compared, so the version comes without a credit line.
  EXPECT_EQ(v.out, "plindo 1.0.0\n");

  Result h = spawn(in(s.dir(), {"--help"}), s);
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("WANDLUNG VON TEXTDATEIEN MIT ARGUMENT!"), std::string::npos);
  EXPECT_NE(h.out.find("Es ensteht in beiden F\u00e4llen"), std::string::npos) << "UTF-8 on a pipe";

  Result two = spawn(in(s.dir(), {"text.txt", "x"}), s);
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.out.find(" Zu viele Argumente!!!"), std::string::npos);
  EXPECT_TRUE(ends_with_credit(two.out)) << two.out;

  Result ok = spawn(in(s.dir(), {"text.txt"}), s);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out.rfind("\n\n\n\n\n Es wird bearbeitet!\n\n\n\nplindo ", 0), 0u) << ok.out;
  EXPECT_TRUE(ends_with_credit(ok.out));
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(slurp(s.path("text.kvo")), "hallo \n");

  Result missing = spawn(in(s.dir(), {"fehlt.txt"}), s);
  EXPECT_EQ(missing.status, 1);
  // Errors go to standard error while the credit line stays on standard output; the in-process
  // tests see both in one stream.
  EXPECT_EQ(missing.err, "Error: fehlt.txt: No such file or directory\n");
  EXPECT_TRUE(ends_with_credit(missing.out));
}

// A Latin-1 text is converted as code page 437 like any text that is not
// UTF-8, byte for byte as before, with one warning line; a code page 437 text
// and a UTF-8 one get none.
TEST(Program, Latin1InputGetsOneWarningLineAndTheSameConversion) {
  Scratch s;
  const std::string latin1 =
      "Gr\xFC\xDF"
      "e aus K\xF6ln, \xC4rger\r\n";
  s.put("latin.txt", latin1);
  s.put("dos.txt",
        "Gr\x81\xE1"
        "e aus K\x94ln\r\n");
  s.put("utf8.txt", "Gr\u00fc\u00dfe\r\n");
  Result r = spawn(in(s.dir(), {"latin.txt"}), s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "Warning: latin.txt: not UTF-8 and looks like Latin-1 (ISO 8859-1), converted as DOS code page 437:"
      " its umlauts become blanks; iconv -f latin1 -t utf-8 makes it UTF-8\n");
  EXPECT_EQ(slurp(s.path("latin.kvo")), testing::reference_convert(latin1));
  // The pair FC DF becomes one blank, as does F6. C4 follows a blank already there and adds no
  // second one, so ", \xC4rger" ends as ", rger". This literal guards against the program and the
  // reference being wrong in the same way.
  EXPECT_EQ(slurp(s.path("latin.kvo")), "gr e aus k ln, rger \r\n");
  for (const char* quiet : {"dos.txt", "utf8.txt"}) {
    Result q = spawn(in(s.dir(), {quiet}), s);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "") << quiet;
  }
}

// The beacon text plindo --beacon writes is one the beacon reads: trabinex
// renders it; the .kvo beside it is no beacon text (no "TX=").
TEST(Program, BeaconTextIsReadByTheBeacon) {
  Scratch s;
  s.put("cq.txt", "CQ CQ de DL0ABC - Test!\r\n");
  Result r = spawn(in(s.dir(), {"--beacon", "cq.txt"}), s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(s.path("cq.cfg")), "TX=cq cq de dl0abc = test. \r\n*\r\n");
  // Runs the beacon program on a config file and returns its exit status. HOME points into the
  // scratch directory, so whatever is looked up there stays inside the test.
  auto render = [&](const std::string& config) {
    platform::testing::ChildSpec spec;
    spec.args = {TRABINEX_EXE, "--config", config, "--render", s.path("cq.flac"), "--address", "388"};
    spec.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + s.dir()};
    spec.cwd = s.dir();
    spec.in = platform::testing::Stream::text("");
    return platform::testing::run(spec).status;
  };
  EXPECT_EQ(render(s.path("cq.cfg")), 0);
  // An exit status of 0 alone would not show that sound was written; the size rules out an empty
  // or header-only file.
  EXPECT_GT(std::filesystem::file_size(s.path("cq.flac")), 1000u);
  EXPECT_NE(render(s.path("cq.kvo")), 0);
}

TEST(Program, HelpOrVersionIntoAFullOutputReportsTheWriteError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  Scratch s;
  for (const char* arg : {"--version", "--help", "?", "-h"}) {
    SCOPED_TRACE(arg);
    // The lambda is called on the spot, which lets a Child be changed from its defaults inside the
    // argument list. The tests below do the same.
    Result r = spawn(
        [&] {
          Child c = in(s.dir(), {arg});
          c.output_full = true;
          return c;
        }(),
        s);
    // A text as short as the version line may fail only when a buffer is flushed, so the program
    // has to check its output up to the very end to return 1 here.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "plindo: write error: No space left on device\n");
  }
}

TEST(Program, AClosedOutputPipeEndsTheRunAsABreakAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string typed;  // at the prompt
    bool old_output;    // an earlier text.kvo is there
  } cases[] = {
      {"from the command line", {"text.txt"}, "", false},
      {"from the command line, over an earlier output", {"text.txt"}, "", true},
      {"at the prompt", {}, "text.txt\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so each case has a fresh directory and no output from the one before.
    Scratch s;
    std::string text;
    for (int k = 0; k < 2000; ++k) text += "Zeile " + std::to_string(k) + "\n";
    s.put("text.txt", text);
    if (c.old_output) s.put("text.kvo", "alte Ausgabe\n");
    Result r = spawn(
        [&] {
          Child ch = in(s.dir(), c.args);
          ch.stdin_text = c.typed;
          ch.output_closed = true;
          return ch;
        }(),
        s);
    // The status is the one a shell reports for a death by SIGPIPE, 128 + 13 = 141 on Linux, but
    // the next check asks that the program exits by itself, since a killed process could not
    // remove its temporary file.
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(r.killed_by, 0) << "killed by the signal instead of ending as a break does";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.entries(), c.old_output ? "text.kvo\ntext.txt\n" : "text.txt\n") << "no temporary file left";
    if (c.old_output) {
      EXPECT_EQ(slurp(s.path("text.kvo")), "alte Ausgabe\n");
    }
    EXPECT_EQ(slurp(s.path("text.txt")), text);
  }
}

TEST(Program, PromptOnPipes) {
  Scratch s;
  s.put("da.txt", "Da\n");
  Result r = spawn(
      [&] {
        Child c = in(s.dir());
        // On a pipe a line feed ends the typed name, where the scripted console uses CR. The names
        // are not echoed, so the prompt directly follows the retry line in the output.
        c.stdin_text = "fehlt.txt\nda.txt\n";
        return c;
      }(),
      s);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("wie \u00fcblich eingeben!"), std::string::npos);
  EXPECT_NE(r.out.find("Neue Eingabe oder Abbruch mit CTRL-C !!!\n\n==> "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "Error: fehlt.txt: No such file or directory\n");
  EXPECT_EQ(slurp(s.path("da.kvo")), "da \n");

  Result eof = spawn(
      [&] {
        Child c = in(s.dir());
        c.stdin_text = "fehlt.txt\n";
        return c;
      }(),
      s);
  // After the failed name the input ends, and the program must stop with status 1 instead of
  // asking forever.
  EXPECT_EQ(eof.status, 1);
  EXPECT_TRUE(ends_with_credit(eof.out)) << eof.out;
}

TEST(Program, PathSearch) {
  Scratch s;
  s.put("bin/texte.txt", "Im Pfad\n");
  s.put("cwd/hier.txt", "Hier\n");
  s.put("bin/sub/tief.txt", "x");
  // The closing colon leaves an empty last entry in the PATH. The file is found in bin, and its
  // output belongs there, not in the current directory.
  std::vector<std::string> env = {"PATH=" + s.path("bin") + ":"};
  Result r = spawn(
      [&] {
        Child c = in(s.path("cwd"), {"texte.txt"});
        c.env = env;
        return c;
      }(),
      s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(s.path("bin/texte.kvo")), "im pfad \n");
  EXPECT_EQ(s.entries("cwd"), "hier.txt\n");

  Result nested = spawn(
      [&] {
        Child c = in(s.path("cwd"), {"sub/tief.txt"});
        c.env = env;
        return c;
      }(),
      s);
  EXPECT_EQ(nested.status, 1);
  EXPECT_EQ(nested.err, "Error: sub/tief.txt: No such file or directory\n");

  Result no_path = spawn(
      [&] {
        Child c = in(s.path("cwd"), {"texte.txt"});
        // With no PATH variable at all the search has nowhere to look. Status 1 shows an ordinary
        // failure, where a crash would give 128 + signal.
        c.env = {};
        return c;
      }(),
      s);
  EXPECT_EQ(no_path.status, 1);
}

TEST(Program, WriteFailureFromAFileSizeLimit) {
  Scratch s;
  std::string text;
  for (int k = 0; k < 5000; ++k) text += "Zeile " + std::to_string(k) + "\n";
  s.put("gross.txt", text);
  s.put("gross.kvo", "alte Ausgabe\n");
  Result r = spawn(
      [&] {
        Child c = in(s.dir(), {"gross.txt"});
        // The output would be about 50 KB, so the limit strikes midway. Going over it also raises
        // SIGXFSZ, which kills a process by default; the error line and status 1 show that the
        // program outlives the signal and handles the failed write.
        c.file_size_limit = 4096;
        return c;
      }(),
      s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: gross.kvo: File too large\n");
  EXPECT_TRUE(ends_with_credit(r.out));
  EXPECT_EQ(slurp(s.path("gross.kvo")), "alte Ausgabe\n");
  EXPECT_EQ(slurp(s.path("gross.txt")), text);
  EXPECT_EQ(s.entries(), "gross.kvo\ngross.txt\n") << "no temporary file left";
}

TEST(Program, ReadOnlyOutputAndDirectory) {
  // Root ignores permission bits, so under root the program is run as nobody; any other user runs
  // it as himself.
  bool root = geteuid() == 0;
  Scratch s;
  // Opened to everyone, so that nobody can create files here and a refusal must come from the
  // file's own mode.
  ASSERT_EQ(chmod(s.dir().c_str(), 0777), 0);
  if (root && !nobody_can_work_in(s.dir()))
    GTEST_SKIP() << "user nobody cannot reach the program or " << s.dir();
  s.put("text.txt", "Neu\n");
  s.put("text.kvo", "schreibgesch\u00fctzt\n");
  // The directory is writable, so a new file could be renamed over this one in spite of its mode.
  // The expected error shows that the program respects the write protection of the old output all
  // the same.
  ASSERT_EQ(chmod(s.path("text.kvo").c_str(), 0444), 0);
  Result r = spawn(
      [&] {
        Child c = in(s.dir(), {"text.txt"});
        c.as_nobody = root;
        return c;
      }(),
      s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: text.kvo: Permission denied\n");
  EXPECT_TRUE(ends_with_credit(r.out));
  EXPECT_EQ(slurp(s.path("text.kvo")), "schreibgesch\u00fctzt\n");

  // An input that may not be read.
  // An input that may not be read, by its owner either: so it holds for any
  // user running the test, root's nobody or an ordinary user.
  s.put("geheim.txt", "x");
  ASSERT_EQ(chmod(s.path("geheim.txt").c_str(), 0000), 0);
  Result u = spawn(
      [&] {
        Child c = in(s.dir(), {"geheim.txt"});
        c.as_nobody = root;
        return c;
      }(),
      s);
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.err, "Error: geheim.txt: Permission denied\n");
  EXPECT_EQ(slurp(s.path("geheim.kvo")), "<missing>");

  // A directory that takes no new file.
  s.put("ro/text.txt", "Neu\n");
  // The input can still be read, but no new file can be made beside it. The error must name the
  // output the user expects, not a temporary file.
  ASSERT_EQ(chmod(s.path("ro").c_str(), 0555), 0);
  Result d = spawn(
      [&] {
        Child c = in(s.dir(), {"ro/text.txt"});
        c.as_nobody = root;
        return c;
      }(),
      s);
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "Error: ro/text.kvo: Permission denied\n");
  EXPECT_EQ(s.entries("ro"), "text.txt\n");
}

}  // namespace
}  // namespace plindo
