// console_e2e_test.cpp - the console on a real (pseudo-)terminal: a small console
// program run in 80x25 and its screen read back through a terminal emulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pty_session.h"
#include "terminal_checks.h"

namespace platform {
namespace {

const std::string DEMO = CONSOLE_DEMO_PATH;

struct Demo : PtySession {
  explicit Demo(const std::string& mode, Options o = {}) : PtySession({DEMO, mode}, std::move(o)) {}
};

using platform::testing::expect_restored;  // line mode, own colours, cursor shown

TEST(ConsoleE2e, WindowColoursCharactersAndCursor) {
  Demo s("window");
  ASSERT_TRUE(s.wait_for_text("keys:")) << s.screen_text();
  // Row 0: a smiley, and the program's ESC byte drawn as its glyph, not obeyed.
  EXPECT_EQ(s.row_text(0).substr(0, 20), "Demo \u263A\u2190[31m!    ");
  EXPECT_EQ(s.fg(0, 0), 7);
  EXPECT_EQ(s.bg(0, 0), 0);
  // The window (10,5)-(40,10): white on blue, edge to edge, and nothing outside it.
  EXPECT_EQ(s.row_text(4).substr(9, 13), "Hello, window");
  for (auto [row, col] : {std::pair{4, 9}, {4, 39}, {9, 9}, {9, 39}}) {
    SCOPED_TRACE("cell " + std::to_string(row) + "," + std::to_string(col));
    EXPECT_EQ(s.fg(row, col), 15);
    EXPECT_EQ(s.bg(row, col), 1);
  }
  for (auto [row, col] : {std::pair{4, 8}, {4, 40}, {3, 9}, {10, 39}}) {
    SCOPED_TRACE("cell " + std::to_string(row) + "," + std::to_string(col));
    EXPECT_EQ(s.bg(row, col), 0);
  }
  EXPECT_EQ(s.cursor().row, 19);
  EXPECT_EQ(s.cursor().col, 5);
  EXPECT_TRUE(s.cursor().visible);
  EXPECT_EQ(s.output().find("\x1b[31m"), std::string::npos) << "a program byte drove the terminal";
}

TEST(ConsoleE2e, KeysArriveAsDosCodes) {
  Demo s("window");
  ASSERT_TRUE(s.wait_for_text("keys:")) << s.screen_text();
  struct Case {
    std::string_view sent;
    std::string shown;  // what the program prints for it
  };
  const Case cases[] = {
      {PtySession::UP, " 0 72"},  {PtySession::ESC, " 27"},  // alone: after its timeout
      {"\x1b\x1b[A", " 27 0 72"},                            // in one read: ESC, then Up
      {PtySession::F1, " 0 59"},  {PtySession::DEL, " 0 83"},
      {"a\r\x7f", " 97 13 8"},    {"\xc3\xa4", " 132"},  // a typed UTF-8 character in code page 437
  };
  std::string want = "keys:";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.sent)));
    s.send(c.sent);
    want += c.shown;
    ASSERT_TRUE(s.wait_for_text(want + " ")) << s.screen_text();
  }
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
  // The last screen stays, the cursor where the program left it.
  EXPECT_TRUE(s.contains(want + " bye")) << s.screen_text();
  EXPECT_EQ(s.cursor().row, 19);
  EXPECT_EQ(s.cursor().col, int(want.size() + 4));
  expect_restored(s);
}

TEST(ConsoleE2e, OutputFollowsThePromptUntilTheFirstClear) {
  PtySession s({"/bin/sh", "-c", "printf 'prompt$ '; exec \"$0\" stream", DEMO});
  ASSERT_TRUE(s.wait_for_text("no clear")) << s.screen_text();
  EXPECT_EQ(s.row_text(0).substr(0, 18), "prompt$ plain line");
  EXPECT_EQ(s.row_text(1).substr(0, 15), "no clear \u2190[2J");
  s.send("x");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.output().find("\x1b[2J"), std::string::npos);
  expect_restored(s);
}

TEST(ConsoleE2e, ErrorStreamShownAtTheCursor) {
  Demo s("stderr");
  ASSERT_TRUE(s.wait_for_text("after late")) << s.screen_text();
  EXPECT_EQ(s.row_text(0).substr(0, 17), "before lib: oops ");
  EXPECT_EQ(s.row_text(1).substr(0, 32), "demo: No such file or directory ");
  EXPECT_EQ(s.row_text(2).substr(0, 11), "after late ");
  EXPECT_EQ(s.cursor().row, 3);
  EXPECT_EQ(s.cursor().col, 0);
  s.send("x");
  EXPECT_EQ(s.wait_exit(), 0);
  expect_restored(s);
}

TEST(ConsoleE2e, KbhitSeesAKeyWhilePolled) {
  Demo s("spin");
  ASSERT_TRUE(s.wait_for_text("spinning")) << s.screen_text();
  s.send("k");
  ASSERT_TRUE(s.wait_for_text("key 107 ")) << s.screen_text();
  s.send("x");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(ConsoleE2e, TerminalRestoredOnEveryWayOut) {
  struct Case {
    const char* mode;
    std::string_view send;  // typed once the program runs
    int status;
  };
  const Case cases[] = {
      {"exit", "", 3},
      {"throw", "", 128 + SIGABRT},
      {"term", "", 128 + SIGTERM},
      {"break", PtySession::CTRL_C, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Demo s(c.mode);
    ASSERT_TRUE(s.wait_for_text(std::string("mode ") + c.mode)) << s.screen_text();
    s.send(c.send);
    EXPECT_EQ(s.wait_exit(), c.status);
    expect_restored(s);
  }
}

// The pid of a child of parent with the given command name, or -1.
pid_t child_named(pid_t parent, const std::string& comm) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    if (line.substr(open + 1, close - open - 1) == comm && (rest >> state >> ppid) && ppid == parent)
      return pid_t(std::stoi(name));
  }
  return -1;
}

// The wait status of a process that has ended but is not yet reaped (a
// zombie), or -1 while it runs, is stopped or is gone.
int zombie_status(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  // fields[0] is the state (field 3 of the line); the exit code is field 52
  if (fields.size() < 50 || fields[0] != "Z") return -1;
  return std::stoi(fields[49]);
}

TEST(ConsoleE2e, KilledWhileStoppedEnds) {
  // Ctrl-Z, then "kill %1" at the shell: the shell sends SIGTERM and SIGCONT to
  // a program that is now in the background. It must give the terminal back
  // and end, not stop again for touching the terminal from the background.
  struct Case {
    const char* mode;
    const char* report;  // the shell's word for how the job ended
    int wstatus;         // the same as the wait status the shell is given
  };
  const Case cases[] = {
      {"window", "Terminated", SIGTERM},  // SIGTERM at its default action
      {"break", "Exit 143", 143 << 8},    // the break handlers: unwound, 128 + SIGTERM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    PtySession sh({"bash", "--norc", "--noprofile", "-i"}, {.env = {{"PS1", "$ "}, {"LC_ALL", "C"}}});
    sh.send("set -b\r");  // job reports at once, not at the next prompt
    sh.send(DEMO + " " + c.mode + "\r");
    ASSERT_TRUE(sh.wait_for_text(c.mode == std::string("window") ? "keys:" : "mode break"))
        << sh.screen_text();
    sh.send("\x1a");
    ASSERT_TRUE(sh.wait_for_text("Stopped")) << sh.screen_text();
    const pid_t demo = child_named(sh.pid(), "console_demo");
    ASSERT_GT(demo, 0) << "the stopped program is not the shell's child";
    sh.send("kill %1\r");
    // The shell's report is the usual proof. On a loaded machine bash now and
    // then misses the end of a job it has just continued (the program is a
    // zombie, bash still lists it as stopped): then the program's own wait
    // status, read from /proc, stands for the report. A program stopped again
    // for touching the terminal is neither.
    bool shell_missed = false;
    EXPECT_TRUE(sh.wait_for([&] {
      if (sh.contains(c.report)) return true;
      shell_missed = zombie_status(demo) == c.wstatus;
      return shell_missed;
    })) << sh.screen_text();
    EXPECT_FALSE(sh.contains("Stopped (tty")) << sh.screen_text();
    sh.send("exit\r");
    // A shell that still counts a stopped job asks for a second exit.
    if (shell_missed && !sh.wait_exit(PtySession::ms(2000)).has_value()) sh.send("exit\r");
    EXPECT_TRUE(sh.wait_exit().has_value());
  }
}

TEST(ConsoleE2e, HangUpEndsTheProgram) {
  {  // SIGHUP at its default action
    Demo s("window");
    ASSERT_TRUE(s.wait_for_text("keys:")) << s.screen_text();
    s.hang_up();
    EXPECT_EQ(s.wait_exit(), 128 + SIGHUP);
  }
  {  // with the break handlers: a Break, or the key read sees the end of input
     // first and gives ESC (the demo then returns 2); either way it ends
    Demo s("break");
    ASSERT_TRUE(s.wait_for_text("mode break")) << s.screen_text();
    s.hang_up();
    auto status = s.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(*status == 128 + SIGHUP || *status == 2) << *status;
  }
}

TEST(ConsoleE2e, DumbTerminalGetsAPlainStream) {
  Demo s("window", {.env = {{"TERM", "dumb"}}});
  ASSERT_TRUE(s.wait_for_text("keys:")) << s.screen_text();
  s.send("q\r");  // the terminal stays in line mode: keys come with Enter
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.output().find("\x1b"), std::string::npos) << "no escape codes on a dumb terminal";
}

TEST(ConsoleE2e, KeysStayRawWhenOnlyTheOutputGoesElsewhere) {
  // "ZELKA | tee log", "ZELKA > log": the keyboard is still the terminal, so
  // keys come one by one as typed, unechoed, ESC alone too; the output is
  // the plain text a stream gets.
  char tmpl[] = "/tmp/cw-demo-out-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string out = tmpl;
  auto written = [&] {
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  {
    PtySession s({"/bin/sh", "-c", "exec '" + DEMO + "' window > '" + out + "'"});
    ASSERT_TRUE(s.wait_for([&] { return written().find("keys:") != std::string::npos; })) << written();
    s.send("a");  // no Enter
    EXPECT_TRUE(s.wait_for([&] { return written().find("keys: 97") != std::string::npos; }))
        << "the key waited for a line end: " << written();
    s.send(PtySession::ESC);
    EXPECT_TRUE(s.wait_for([&] { return written().find("keys: 97 27") != std::string::npos; })) << written();
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.output(), "") << "the terminal echoed the keys, or the program wrote to it";
    expect_restored(s);
  }
  const std::string text = written();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "escape codes in the output: " << text;
  EXPECT_NE(text.find("Demo \u263A\u2190[31m!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("keys: 97 27 bye"), std::string::npos) << text;
  std::remove(out.c_str());
}

TEST(ConsoleE2e, SmallTerminalRefused) {
  Demo s("window", {.rows = 20, .cols = 70});
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_TRUE(s.contains("console_demo: the terminal is 70x20, at least 80x25 is needed")) << s.screen_text();
  EXPECT_TRUE(s.line_mode());
}

}  // namespace
}  // namespace platform
