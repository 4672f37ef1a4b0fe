// zelka_e2e_test.cpp - ZELKA run as a user runs it: in an 80x25 pseudo-terminal,
// keys typed, the screen read back with its colours and cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "pty_session.h"

namespace {

using platform::PtySession;

// Rows and columns count from 0 here, as the terminal emulator counts them.
constexpr int LAST_ROW = 24;
constexpr int INPUT_COL = 13;  // the column right after "Eingabe: "

std::string trimmed(const std::string& s) {
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

const std::vector<std::string> START_ROWS = {
    "   *************************************************************************",
    "   *                  BERECHNUNGEN FÜR DEN IC ZELKA                        *",
    "   *************************************************************************",
    "    BERECHNUNG DES SELEKTIV-SCHWINGKREISES MIT R und C",
    "    Soll der Widerstand   (1) oder",
    "             Kapazität    (2) oder",
    "             Frequenz     (3) berechnet werden? (ESC-Abbruch!)",
    "",
    "    BERECHNUNG DER VORGESEHENEN BANDBREITE MIT C1 UND C2",
    "    Soll die Bandbreite   (4) oder",
    "             C1 und C2    (5) berechnet werden? (ESC-Abbruch!)",
    "",
    "    Eingabe:",
};

struct Zelka : PtySession {
  Zelka() : PtySession({ZELKA_PATH}) {}

  std::string row(int r) const { return trimmed(row_text(r)); }
  //  waits_at_input - the program shows "Eingabe: " on row r and waits right after it
  bool waits_at_input(int r) {
    return wait_for([&] {
      Cursor c = cursor();
      return c.row == r && c.col == INPUT_COL && row(r) == "    Eingabe:";
    });
  }
  //  waits_at_start - the start screen, cursor after the menu's "Eingabe: "
  bool waits_at_start() {
    return wait_for([&] {
      Cursor c = cursor();
      return c.row == 12 && c.col == INPUT_COL && row(0) == START_ROWS[0] && row(3) == START_ROWS[3] &&
             row(12) == START_ROWS[12] && row(13).empty() && row(LAST_ROW).empty();
    });
  }
  void expect_rows(int first, const std::vector<std::string>& rows) const {
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(row(first + int(i)), rows[i]) << "row " << first + int(i);
  }
  // Title box white on blue, work area black on light grey; the work area's
  // blank cells carry its background, its text the black.
  void expect_colours() const {
    for (int r = 0; r <= LAST_ROW; ++r)
      for (int col = 0; col < 80; ++col) {
        ASSERT_EQ(bg(r, col), r < 3 ? 1 : 7) << "row " << r << ", column " << col;
        if (cell(r, col) != " ") {
          ASSERT_EQ(fg(r, col), r < 3 ? 15 : 0) << "row " << r << ", column " << col;
        }
      }
  }
};

TEST(ZelkaE2e, StartScreenTitleBoxWorkAreaAndMenu) {
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  s.expect_rows(0, START_ROWS);
  for (int r = 13; r <= LAST_ROW; ++r) EXPECT_EQ(s.row(r), "") << "row " << r;
  s.expect_colours();
}

// Every worked example, typed at the program one after the other, with Space
// between them; and a few cases a plain float build would print differently.
struct Example {
  const char* keys;
  int first_row;
  std::vector<std::string> rows;
};

const Example EXAMPLES[] = {
    {"11\r100\r",
     18,
     {"    Die Kapazität ist  100.000nf und", "    der Widerstand ist 11.000KOhm bei",
      "    einer Frequenz von 1.000KHz"}},
    {"210\r10\r",
     18,
     {"    Die Kapazität ist  11.000nf und", "    der Widerstand ist 10.000KOhm bei",
      "    einer Frequenz von 10.000KHz"}},
    {"21.5\r33\r",
     18,
     {"    Die Kapazität ist  22.222nf und", "    der Widerstand ist 33.000KOhm bei",
      "    einer Frequenz von 1.500KHz"}},
    {"310\r10\r",
     18,
     {"    Die Kapazität ist  10.000nf und", "    der Widerstand ist 10.000KOhm bei",
      "    einer Frequenz von 11.000KHz"}},
    {"34.7\r47\r",
     18,
     {"    Die Kapazität ist  47.000nf und", "    der Widerstand ist 4.700KOhm bei",
      "    einer Frequenz von 4.980KHz"}},
    {"4200\r1\r1\r", 20, {"    Die Bandbreite ist 151.321Hz"}},
    {"4100\r10\r0.1\r", 20, {"    Die Bandbreite ist 1070.000Hz"}},
    {"5200\r1\r100\r",
     20,
     {"    Die Kapazität C1 ist  2.28980myf und",
      "    die Kapazität C2 sollte wenig größer als 4.57960myf sein."}},
    {"5100\r10\r1070\r",
     20,
     {"    Die Kapazität C1 ist  0.10000myf und",
      "    die Kapazität C2 sollte wenig größer als 0.20000myf sein."}},
    // plain float: 11000.001, 501.874, 183.18399
    {"10.1\r1\r",
     18,
     {"    Die Kapazität ist  1.000nf und", "    der Widerstand ist 11000.000KOhm bei",
      "    einer Frequenz von 0.100KHz"}},
    {"4100\r2.2\r0.1\r", 20, {"    Die Bandbreite ist 501.875Hz"}},
    {"5100\r0.2\r5\r",
     20,
     {"    Die Kapazität C1 ist  91.59200myf und",
      "    die Kapazität C2 sollte wenig größer als 183.18401myf sein."}},
};

TEST(ZelkaE2e, WorkedExamplesPrintAsListed) {
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  for (const Example& e : EXAMPLES) {
    SCOPED_TRACE(e.keys);
    s.send(e.keys);
    const bool choice5 = e.keys[0] == '5';
    ASSERT_TRUE(s.waits_at_input(choice5 ? LAST_ROW : LAST_ROW - 1)) << s.screen_text();
    s.expect_rows(e.first_row, e.rows);
    s.send(" ");
    ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  }
  s.send(PtySession::ESC);
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(ZelkaE2e, WrongMenuKeyIsCoveredByTheReprintedHeading) {
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  s.send("6");
  ASSERT_TRUE(s.waits_at_input(22)) << s.screen_text();
  EXPECT_EQ(s.row(12), "    Eingabe: 6");
  for (int r = 13; r <= 22; ++r) EXPECT_EQ(s.row(r), START_ROWS[size_t(r - 10)]) << "row " << r;
  EXPECT_FALSE(s.contains("Falsche"));
  s.expect_colours();
}

TEST(ZelkaE2e, TwoByteKeyIsAWrongKeyThenItsSecondByte) {
  // Alt+N comes from DOS as 0 and 49: the zero is a wrong key with a blank
  // echo, then 49 is "1" at the reprinted menu and starts choice 1.
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  s.send("\x1bn");
  ASSERT_TRUE(s.wait_for_text("Resonanzfrequenz")) << s.screen_text();
  EXPECT_EQ(s.row(12), "    Eingabe:");
  EXPECT_EQ(s.row(13), START_ROWS[3]);
  EXPECT_EQ(s.row(22), "    Eingabe: 1");
  EXPECT_EQ(s.row(24), "    Geben Sie die Resonanzfrequenz (in KHz) ein:");
}

TEST(ZelkaE2e, ChoiceFiveFillsTheWorkAreaThenItScrolls) {
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  s.send("5200\r1\r100\r");
  ASSERT_TRUE(s.waits_at_input(LAST_ROW)) << s.screen_text();
  // Nothing has scrolled yet.
  s.expect_rows(0, std::vector<std::string>(START_ROWS.begin(), START_ROWS.end() - 1));
  EXPECT_EQ(s.row(12), "    Eingabe: 5");
  s.expect_rows(20, {"    Die Kapazität C1 ist  2.28980myf und",
                     "    die Kapazität C2 sollte wenig größer als 4.57960myf sein.", "",
                     "    Beenden  (ESC) oder alles nochmal (Space)", "    Eingabe:"});
  s.expect_colours();

  // A wrong key at the repeat question: no echo, the message stays, the
  // question comes again below it; the work area scrolls, the title stays.
  s.send("x");
  ASSERT_TRUE(s.wait_for([&] { return s.row(21) == "    Falsche Eingabe!" && s.cursor().row == LAST_ROW; }))
      << s.screen_text();
  ASSERT_TRUE(s.waits_at_input(LAST_ROW)) << s.screen_text();
  s.expect_rows(0, {START_ROWS[0], START_ROWS[1], START_ROWS[2], "", START_ROWS[8]});
  s.expect_rows(16, {"    Die Kapazität C1 ist  2.28980myf und",
                     "    die Kapazität C2 sollte wenig größer als 4.57960myf sein.", "",
                     "    Beenden  (ESC) oder alles nochmal (Space)", "    Eingabe:", "    Falsche Eingabe!",
                     "", "    Beenden  (ESC) oder alles nochmal (Space)", "    Eingabe:"});
  s.expect_colours();
}

TEST(ZelkaE2e, PendingEnterMeetsTheRepeatQuestionOnce) {
  // Space ends each number; the Enter typed after the last one stays pending
  // and is a wrong key at the repeat question.
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  s.send("11 100 \r");
  ASSERT_TRUE(s.wait_for([&] { return s.row(21) == "    Falsche Eingabe!" && s.cursor().row == LAST_ROW; }))
      << s.screen_text();
  ASSERT_TRUE(s.waits_at_input(LAST_ROW)) << s.screen_text();
  s.expect_rows(15, {"    Die Kapazität ist  100.000nf und", "    der Widerstand ist 11.000KOhm bei",
                     "    einer Frequenz von 1.000KHz", "", "    Beenden  (ESC) oder alles nochmal (Space)",
                     "    Eingabe:", "    Falsche Eingabe!", "",
                     "    Beenden  (ESC) oder alles nochmal (Space)", "    Eingabe:"});
}

TEST(ZelkaE2e, SpaceBringsBackTheStartScreenWithTheValuesKept) {
  Zelka fresh;
  ASSERT_TRUE(fresh.waits_at_start()) << fresh.screen_text();
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  s.send("4200\r1\r1\r");
  ASSERT_TRUE(s.waits_at_input(LAST_ROW - 1)) << s.screen_text();
  s.send(" ");
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  for (int r = 0; r <= LAST_ROW; ++r) {
    EXPECT_EQ(s.row_text(r), fresh.row_text(r)) << "row " << r;
    for (int col = 0; col < 80; ++col) {
      ASSERT_EQ(s.bg(r, col), fresh.bg(r, col)) << "row " << r << ", column " << col;
      ASSERT_EQ(s.fg(r, col), fresh.fg(r, col)) << "row " << r << ", column " << col;
    }
  }
  // Choice 4 left the frequency in Hz: a failed frequency entry now takes
  // those 1000 Hz as 1000 kHz.
  s.send("1x100\r");
  ASSERT_TRUE(s.waits_at_input(LAST_ROW - 1)) << s.screen_text();
  s.expect_rows(18, {"    Die Kapazität ist  100.000nf und", "    der Widerstand ist 0.011KOhm bei",
                     "    einer Frequenz von 1000.000KHz"});
}

TEST(ZelkaE2e, NegativeRootReportsTheDomainErrorAndPrintsPlusNan) {
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  s.send("4-200\r1\r1\r");
  ASSERT_TRUE(s.waits_at_input(LAST_ROW)) << s.screen_text();
  // The Enter that ended C1 was echoed as a CR: the report starts at the
  // row's first column, over the start of the prompt.
  s.expect_rows(
      18, {"sqrt: DOMAIN errorKapazität von C1 ein (in myf): 1", "", "", "    Die Bandbreite ist  +NANHz"});
}

TEST(ZelkaE2e, ZeroDivisorGetsAMessageInPlaceOfTheResults) {
  Zelka s;
  ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
  s.send("210\r0\r");
  ASSERT_TRUE(s.waits_at_input(LAST_ROW - 3)) << s.screen_text();
  s.expect_rows(18, {"    Der Widerstand darf nicht Null sein!", "",
                     "    Beenden  (ESC) oder alles nochmal (Space)", "    Eingabe:"});
}

TEST(ZelkaE2e, EscapeEndsOnAPlainScreenWithTheCredit) {
  const std::string credit = "ZELKA - Berechnungen für den Tondecoder-IC. Auf Wiedersehen und 73!";
  for (bool at_menu : {true, false}) {
    SCOPED_TRACE(at_menu ? "ESC at the menu" : "ESC at the repeat question");
    Zelka s;
    ASSERT_TRUE(s.waits_at_start()) << s.screen_text();
    if (!at_menu) {
      s.send("310\r10\r");
      ASSERT_TRUE(s.waits_at_input(LAST_ROW - 1)) << s.screen_text();
    }
    s.send(PtySession::ESC);
    ASSERT_EQ(s.wait_exit(), 0) << s.screen_text();
    for (int r = 0; r <= LAST_ROW; ++r) {
      EXPECT_EQ(s.row(r), r == 10 ? "        " + credit : "") << "row " << r;
      for (int col = 0; col < 80; ++col) ASSERT_EQ(s.bg(r, col), 0) << "row " << r << ", column " << col;
    }
    EXPECT_EQ(s.fg(10, 8), 7);
    EXPECT_EQ(s.cursor().row, 13);
    EXPECT_EQ(s.cursor().col, 0);
    EXPECT_TRUE(s.line_mode());
  }
}

struct Ran {
  int status = -1;  // exit status, or 128 + signal
  std::string err;  // standard error
};

//  run_zelka - ZELKA with args, standard output to out (a file such as
//  /dev/full), standard input empty; to its end
Ran run_zelka(const std::vector<std::string>& args, const char* out) {
  platform::testing::ChildSpec spec;
  spec.args = {ZELKA_PATH};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.inherit_env = true;
  spec.out = platform::testing::Stream::file(out);
  platform::testing::Ran ran = platform::testing::run(spec);
  return {ran.status, ran.err};
}

TEST(ZelkaE2e, CommandLineMistakesAndUnwritableHelpHaveTheirStatuses) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  struct Case {
    std::vector<std::string> args;
    const char* out;
    int status;
    std::string says;
  } cases[] = {
      {{"--help"}, "/dev/null", 0, ""},
      {{"--version"}, "/dev/null", 0, ""},
      {{"--help"}, "/dev/full", 1, "ZELKA: write error: No space left on device\n"},
      {{"--version"}, "/dev/full", 1, "ZELKA: write error: No space left on device\n"},
      {{"--help", "extra"}, "/dev/null", 2, "ZELKA: unexpected argument 'extra'\n"},
      {{"--version", "1"}, "/dev/null", 2, "ZELKA: unexpected argument '1'\n"},
      {{"-x"}, "/dev/null", 2, "ZELKA: unknown argument '-x'\n"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined + "> " + c.out);
    Ran r = run_zelka(c.args, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.says.size()), c.says);
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'ZELKA --help'"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
