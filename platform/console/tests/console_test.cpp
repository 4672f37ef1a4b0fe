// console_test.cpp - the conio and stdio calls on a scripted terminal.
#include "console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "script_terminal.h"

namespace platform {
namespace {

// Drives Console through fake terminals and checks what its calls return, what they store and what
// ends up on the screen. Scripted loads a ScriptTerminal with keys and hands it to a Console; the
// calls under test take their keys from there, and row() and the cursor position show the echo.
// The Console owns the terminal, so term is taken before the move and is good only while con
// lives. Tests about waiting use small terminals of their own that note the timeout of each read.
struct Scripted {
  explicit Scripted(std::string_view keys) {
    auto t = std::make_unique<ScriptTerminal>(keys);
    term = t.get();
    con = std::make_unique<Console>(std::move(t));
  }
  std::string row(int r) const { return con->screen().row_text(r); }
  ScriptTerminal* term;
  std::unique_ptr<Console> con;
};

TEST(Console, CscanfReadsOneNumber) {
  struct Case {
    const char* name;
    std::string keys;
    int ret;           // cscanf's result
    float value;       // stored (the old value 7 stays when nothing was stored)
    int pending;       // the key getch returns next
    std::string echo;  // row 1 afterwards: every key read, the one that ended the number too
    int col;           // cursor column afterwards, where the ending key's echo left it
  };
  // In the blanks case the Enter sends the cursor back to column 1, so "12 " overwrites the two
  // blanks and ends in column 4. In the Backspace case the cursor stands in column 3 after 12, and
  // the echo steps back to 2 without wiping the digit. The extended key's zero byte fills a cell
  // of its own, which makes 3 the next column. The ESC made up after 42 has no echo, so the column
  // is 3 there too.
  const Case cases[] = {
      {"digits and Enter", "388\r", 1, 388.f, '\r', "388", 1},
      {"decimal", "4.7\r", 1, 4.7f, '\r', "4.7", 1},
      {"negative with exponent", "-1.5e3\r", 1, -1500.f, '\r', "-1.5e3", 1},
      {"exponent sign", "2E-2\r", 1, 0.02f, '\r', "2E-2", 1},
      {"blanks and Enter skipped, echoed", "  \r12 ", 1, 12.f, ' ', "12 ", 4},
      {"letter first stores nothing", "x12\r", 0, 7.f, 'x', "x", 2},
      {"letter ends the number", "12x", 1, 12.f, 'x', "12x", 4},
      {"Backspace ends the number", "12\b3", 1, 12.f, '\b', "12", 2},
      {"second point ends it", "1.2.3", 1, 1.2f, '.', "1.2.", 5},
      {"sign inside ends it", "5-3", 1, 5.f, '-', "5-", 3},
      {"a dangling exponent still stores", "1e\r", 1, 1.f, '\r', "1e", 1},
      {"sign alone stores nothing", "+\r", 0, 7.f, '\r', "+", 1},
      {"point alone stores nothing", ".x", 0, 7.f, 'x', ".x", 3},
      {"extended key ends it", std::string{'9', '\0', char(SCAN_UP)}, 1, 9.f, 0, std::string("9\0", 2), 3},
      {"end of input after digits", "42", 1, 42.f, KEY_ESC, "42", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s(c.keys);
    float v = 7.f;
    EXPECT_EQ(s.con->cscanf("%f", &v), c.ret);
    EXPECT_FLOAT_EQ(v, c.value);
    EXPECT_EQ(s.row(1).substr(0, c.echo.size() + 1), c.echo + " ");
    EXPECT_EQ(s.con->screen().cursor_col(), c.col);
    EXPECT_EQ(s.con->getch(), c.pending);
    EXPECT_EQ(s.con->screen().cursor_col(), c.col) << "getch does not echo the pending key again";
  }
}

TEST(Console, CscanfAtEndOfInputIsEof) {
  // Blank and Enter are skipped, so the keys run out before a number starts: that gives EOF, not
  // the 0 of a key that cannot start one.
  Scripted s(" \r");
  float v = 3.f;
  EXPECT_EQ(s.con->cscanf("%f", &v), EOF);
  EXPECT_EQ(v, 3.f);
}

TEST(Console, CscanfEchoesEnterAsCarriageReturn) {
  // The first Enter is skipped as a blank, but its echo has already moved the cursor from behind
  // the prompt to column 1, where the 5 replaces the W.
  Scripted s("\r5\r");
  s.con->cprintf("Wert: ");
  float v = 0;
  s.con->cscanf("%f", &v);
  EXPECT_EQ(s.row(1).substr(0, 6), "5ert: ") << "Enter's echo went back to column 1";
}

TEST(Console, GetcheEchoesAKeyKbhitSawButNotOneHandedBack) {
  Scripted s(std::string("a\r\0H", 4));
  s.con->cprintf("Eingabe: ");
  EXPECT_EQ(s.con->getche(), 'a');
  EXPECT_EQ(s.con->getche(), KEY_ENTER);
  EXPECT_EQ(s.con->screen().cursor_col(), 1) << "Enter's echo is a CR";
  EXPECT_EQ(s.con->getche(), KEY_EXTENDED);
  EXPECT_EQ(s.con->screen().at(1, 1).ch, 0) << "the zero code echoes as a blank cell";
  EXPECT_TRUE(s.con->kbhit());
  EXPECT_EQ(s.con->getche(), SCAN_UP) << "the key kbhit saw waiting is read and echoed";
  // The prompt fills columns 1 to 9 and the a column 10. After the CR, the zero and the H
  // overwrite the E and the i, which leaves the cursor in column 3.
  EXPECT_EQ(s.row(1).substr(0, 11), std::string("\0Hngabe: a ", 11));
  s.con->ungetch('x');
  EXPECT_EQ(s.con->getche(), 'x');
  EXPECT_EQ(s.con->screen().cursor_col(), 3) << "a key handed back is not echoed again";
}

TEST(Console, EndOfInputReadsAsEscAndKbhitStaysQuiet) {
  Scripted s("q");
  EXPECT_TRUE(s.con->kbhit());
  EXPECT_TRUE(s.con->kbhit()) << "the key stays";
  EXPECT_EQ(s.con->getch(), 'q');
  EXPECT_FALSE(s.con->kbhit());
  EXPECT_TRUE(s.con->input_ended());
  EXPECT_EQ(s.con->getch(), KEY_ESC);
  EXPECT_EQ(s.con->getche(), KEY_ESC);
  EXPECT_EQ(s.term->output(), "") << "the ESC made up at the end is not echoed";
}

TEST(Console, KbhitSeesKeysPushedLater) {
  Scripted s("");
  int polls = 0;
  // The hook supplies the 7 on its third run, so the third kbhit finds it; a kbhit that asked the
  // terminal twice would find it too early.
  s.term->on_empty([&](ScriptTerminal& t) {
    if (++polls == 3) t.push("7");
    return true;
  });
  EXPECT_FALSE(s.con->kbhit());
  EXPECT_FALSE(s.con->kbhit());
  EXPECT_TRUE(s.con->kbhit());
  EXPECT_EQ(s.con->getch(), '7');
}

// A clock the test moves by hand, and a terminal that notes how long each
// key read may wait.
struct HandClock : WallClock {
  int64_t now = 1'000'000;
  int64_t now_us() const override { return now; }
};
struct NoKeys : Terminal {
  std::vector<int> timeouts;
  int read_key(int timeout_ms) override {
    timeouts.push_back(timeout_ms);
    return NO_KEY;
  }
  void show(const Screen&) override {}
};

TEST(Console, KbhitWaitsALittleOnlyWhenPolledAgainAtOnce) {
  HandClock clock;
  auto t = std::make_unique<NoKeys>();
  NoKeys* term = t.get();
  Console con(std::move(t), clock);
  EXPECT_FALSE(con.kbhit());  // a first poll never waits
  clock.now += 500;           // polled again at once: a loop spinning on kbhit
  EXPECT_FALSE(con.kbhit());
  clock.now += 20'000;  // the program did something else in between
  EXPECT_FALSE(con.kbhit());
  // In milliseconds: no wait on the first poll, 10 after a gap of 500 us, none after 20,000 us, so
  // a program that works between its polls is not slowed down.
  EXPECT_EQ(term->timeouts, (std::vector<int>{0, 10, 0}));
}

TEST(Console, KeyWaitsCallTheIdleHook) {
  Scripted s("");
  int idles = 0;
  // idles is 0 when the script is first found empty, and the key comes once the idle hook has run
  // five times. A final count of 5 shows that getch did not idle again with the key there.
  s.term->on_empty([&](ScriptTerminal& t) {
    if (idles == 5) t.push("k");
    return true;
  });
  s.con->set_idle_hook([&] { ++idles; });
  EXPECT_EQ(s.con->getch(), 'k');
  EXPECT_EQ(idles, 5);
}

TEST(Console, IdleWaitSetsTheSliceOfAKeyWait) {
  // A terminal that notes how long each read may wait, and gives a key on the fourth.
  struct Slices : Terminal {
    std::vector<int> asked;
    int read_key(int timeout_ms) override {
      asked.push_back(timeout_ms);
      // The read in progress is already counted, so three reads come back empty and the fourth
      // gives the key: four slices asked, but only three idles.
      return asked.size() == 4 ? 'k' : NO_KEY;
    }
    void show(const Screen&) override {}
  };
  struct Case {
    const char* what;
    int asks;
    int slice;
  };
  // A wait asked for is held between 1 and 100 ms; the 1 keeps a wait of nothing from becoming a
  // busy loop.
  for (const Case& c : {Case{"none set", -1, 10}, Case{"a quiet machine", 50, 50}, Case{"too long", 500, 100},
                        Case{"nothing", 0, 1}}) {
    SCOPED_TRACE(c.what);
    auto t = std::make_unique<Slices>();
    Slices* term = t.get();
    Console con(std::move(t));
    int idles = 0;
    con.set_idle_hook([&] { ++idles; });
    if (c.asks >= 0) con.set_idle_wait([&] { return c.asks; });
    EXPECT_EQ(con.getch(), 'k');
    EXPECT_EQ(term->asked, std::vector<int>(4, c.slice));
    EXPECT_EQ(idles, 3);
  }
}

TEST(Console, PrintfWritesLineFeedsAsCrLf) {
  Scripted s("");
  s.con->cprintf("ab");
  s.con->printf("          \n   TEXT");
  EXPECT_EQ(s.row(1).substr(0, 12), "ab          ");
  EXPECT_EQ(s.row(2).substr(0, 8), "   TEXT ");
  EXPECT_EQ(s.term->output(), "ab          \r\n   TEXT");
  // TEXT ends in column 7, so the bare LF moves down from column 8: seven blanks, then the mark.
  s.con->cprintf("\n!");
  EXPECT_EQ(s.row(3).substr(0, 8), "       !") << "cprintf's LF keeps the column";
}

TEST(Console, ScanfReadsWordsFromAnEditedLine) {
  Scripted s("ab\bc  de.txt\rnext\r");
  std::string w;
  EXPECT_EQ(s.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "ac");
  EXPECT_EQ(s.row(1).substr(0, 11), "ac  de.txt ") << "Backspace erased the b";
  EXPECT_EQ(s.con->screen().cursor_row(), 2) << "Enter echoed as CR LF";
  EXPECT_EQ(s.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "de.txt") << "the rest of the line stays for the next call";
  EXPECT_EQ(s.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "next");
  EXPECT_EQ(s.con->scanf("%s", &w), EOF);
}

TEST(Console, ScanfDropsALineTooLongToKeepRatherThanCuttingAWord) {
  // A long run of blanks pushes the word across the limit: it must not come
  // back shortened (a cut file name could name another file).
  Scripted s(std::string((1 << 20) - 3, ' ') + "abcdef\rnext\r");
  std::string w;
  EXPECT_EQ(s.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "next");
}

TEST(Console, ScanfSkipsBlankLinesAndEndsAtEndOfInput) {
  // No Enter follows "last": the end of input completes a line that has text in it, and only then
  // does EOF come, on repeated calls too.
  Scripted s("\r  \rlast");
  std::string w;
  EXPECT_EQ(s.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "last");
  EXPECT_EQ(s.con->scanf("%s", &w), EOF);
  EXPECT_EQ(s.con->scanf("%s", &w), EOF);
}

TEST(Console, ScanfIgnoresCursorKeysAndEscClearsTheLine) {
  std::string keys = "x";
  keys += extended(SCAN_LEFT);
  keys += "y\x1Bok\r";
  Scripted s(keys);
  std::string w;
  EXPECT_EQ(s.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "ok");
  EXPECT_EQ(s.row(1).substr(0, 3), "ok ");
}

TEST(Console, PerrorGoesOnTheScreenWhenTheErrorStreamIsTheConsole) {
  Scripted s("");
  s.con->cprintf("\r\n");
  errno = ENOENT;
  s.con->perror("Error");
  EXPECT_EQ(s.row(2).substr(0, 35), "Error: No such file or directory   ");
  EXPECT_EQ(s.con->screen().cursor_row(), 3);
  EXPECT_EQ(s.con->screen().cursor_col(), 1) << "its line break is CR LF on the console";
  s.con->error_text("sqrt: DOMAIN error\n");
  EXPECT_EQ(s.row(3).substr(0, 19), "sqrt: DOMAIN error ");
}

}  // namespace
}  // namespace platform
