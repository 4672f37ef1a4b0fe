// zelka_test.cpp - ZELKA's dialogue on the console's screen model: layout,
// colours, the menu and repeat loops, reads, results and failures.
#include "zelka.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "script_terminal.h"

namespace zelka {
namespace {

using platform::Screen;
using platform::ScriptTerminal;

constexpr uint8_t TITLE_ATTR = 0x1F;    // white on blue
constexpr uint8_t WORK_ATTR = 0x70;     // black on light grey
constexpr uint8_t CLOSING_ATTR = 0x07;  // light grey on black

// Session - ZELKA run on scripted keys. The screen is caught the first time the
// program waits for a key the script does not have; then the input ends, which
// the console turns into ESC, so the program closes.
struct Session {
  explicit Session(std::string_view keys) : con(std::make_unique<ScriptTerminal>(keys)), z(con) {
    term().on_empty([this](ScriptTerminal&) {
      if (!waiting) waiting = con.screen();
      return false;
    });
    z.run();
  }
  ScriptTerminal& term() { return static_cast<ScriptTerminal&>(con.terminal()); }
  const std::string& output() { return term().output(); }
  //  row - screen row r of the waiting screen, right-trimmed
  std::string row(int r) const {
    std::string s = waiting->row_text(r);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  platform::Console con;
  Zelka z;
  std::optional<Screen> waiting;  // the screen as the program waited for more keys
};

const char* const START_ROWS[] = {
    "   *************************************************************************",
    "   *                  BERECHNUNGEN F\x9AR DEN IC ZELKA                        *",
    "   *************************************************************************",
    "    BERECHNUNG DES SELEKTIV-SCHWINGKREISES MIT R und C",
    "    Soll der Widerstand   (1) oder",
    "             Kapazit\x84t    (2) oder",
    "             Frequenz     (3) berechnet werden? (ESC-Abbruch!)",
    "",
    "    BERECHNUNG DER VORGESEHENEN BANDBREITE MIT C1 UND C2",
    "    Soll die Bandbreite   (4) oder",
    "             C1 und C2    (5) berechnet werden? (ESC-Abbruch!)",
    "",
    "    Eingabe:",
};

void expect_colours(const Screen& s) {
  for (int r = 1; r <= Screen::ROWS; ++r)
    for (int col = 1; col <= Screen::COLS; ++col)
      ASSERT_EQ(s.at(col, r).attr, r <= 3 ? TITLE_ATTR : WORK_ATTR) << "column " << col << ", row " << r;
}

void expect_same_screen(const Screen& a, const Screen& b) {
  for (int r = 1; r <= Screen::ROWS; ++r)
    for (int col = 1; col <= Screen::COLS; ++col)
      ASSERT_EQ(a.at(col, r), b.at(col, r)) << "column " << col << ", row " << r;
  EXPECT_EQ(a.cursor_col(), b.cursor_col());
  EXPECT_EQ(a.cursor_row(), b.cursor_row());
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(ZelkaScreen, StartsWithTitleBoxAndMenuInTheirColours) {
  Session s("");
  ASSERT_TRUE(s.waiting);
  for (int r = 1; r <= 13; ++r) EXPECT_EQ(s.row(r), START_ROWS[r - 1]) << "row " << r;
  for (int r = 14; r <= 25; ++r) EXPECT_EQ(s.row(r), "") << "row " << r;
  expect_colours(*s.waiting);
  EXPECT_EQ(s.waiting->cursor_col(), 14);  // right after "Eingabe: "
  EXPECT_EQ(s.waiting->cursor_row(), 13);
}

TEST(ZelkaScreen, WrongMenuKeyIsEchoedAndItsMessageCoveredByTheMenu) {
  struct {
    const char* key;
    const char* echo_row;
  } cases[] = {
      {"6", "    Eingabe: 6"}, {"x", "    Eingabe: x"}, {" ", "    Eingabe:"}, {"\r", "    Eingabe:"}};
  for (auto k : cases) {
    SCOPED_TRACE(k.key);
    Session s(k.key);
    EXPECT_EQ(s.row(13), k.echo_row);
    for (int r = 14; r <= 23; ++r) EXPECT_EQ(s.row(r), START_ROWS[r - 11]) << "row " << r;
    EXPECT_EQ(s.waiting->cursor_row(), 23);
    EXPECT_EQ(s.waiting->cursor_col(), 14);
    EXPECT_NE(s.output().find("\r\n    Falsche Eingabe!\r    BERECHNUNG DES"), std::string::npos);
    expect_colours(*s.waiting);
  }
}

TEST(ZelkaScreen, TwoByteKeyIsAWrongKeyThenItsSecondByte) {
  // Alt+N arrives as 0, 49: the zero is a wrong key, echoed as a blank cell,
  // and 49 is the key "1" at the menu printed again.
  Session s(
      std::string("\0"
                  "1"
                  "2\r",
                  3));
  uint8_t zero_echo = s.waiting->at(14, 13).ch;
  EXPECT_TRUE(zero_echo == 0 || zero_echo == ' ');
  EXPECT_EQ(s.row(14), START_ROWS[3]);
  EXPECT_EQ(s.row(23), "    Eingabe: 1");
  // A cursor key (0, 72 = "H") is two wrong keys.
  Session t(platform::extended(platform::SCAN_UP));
  EXPECT_EQ(count(t.output(), "Falsche Eingabe!"), 2u);
  EXPECT_EQ(t.output().find("Geben Sie"), std::string::npos);
}

TEST(ZelkaScreen, ChoiceFiveFillsTheWorkAreaExactly) {
  Session s("5200\r1\r100\r");
  EXPECT_EQ(s.row(4), START_ROWS[3]);  // nothing has scrolled
  EXPECT_EQ(s.row(13), "    Eingabe: 5");
  EXPECT_EQ(s.row(15), "    Geben Sie die Eingangsspannung am ZELKA (in mV) ein: 200");
  EXPECT_EQ(s.row(17), "    Geben Sie die Frequenz ein (in KHz): 1");
  EXPECT_EQ(s.row(19), "    Geben Sie die Bandbreite ein (in Hz): 100");
  EXPECT_EQ(s.row(21), "    Die Kapazit\x84t C1 ist  2.28980myf und");
  EXPECT_EQ(s.row(22),
            "    die Kapazit\x84t C2 sollte wenig gr\x94\xE1"
            "er als 4.57960myf sein.");
  EXPECT_EQ(s.row(24), "    Beenden  (ESC) oder alles nochmal (Space)");
  EXPECT_EQ(s.row(25), "    Eingabe:");
  EXPECT_EQ(s.waiting->cursor_row(), 25);
  EXPECT_EQ(s.waiting->cursor_col(), 14);
  expect_colours(*s.waiting);
}

TEST(ZelkaScreen, ChoicesOneToFourEndOneRowHigher) {
  for (const char* keys : {"11\r100\r", "210\r10\r", "310\r10\r", "4200\r1\r1\r"}) {
    SCOPED_TRACE(keys);
    Session s(keys);
    EXPECT_EQ(s.row(4), START_ROWS[3]);
    EXPECT_EQ(s.row(24), "    Eingabe:");
    EXPECT_EQ(s.row(25), "");
    EXPECT_EQ(s.waiting->cursor_row(), 24);
  }
}

TEST(ZelkaScreen, FurtherOutputScrollsTheWorkAreaAlone) {
  // A wrong key at the repeat question of a full work area: not echoed, the
  // message and the question again push the work area up by four rows.
  Session s("5200\r1\r100\rx");
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(s.row(r), START_ROWS[r - 1]);
  EXPECT_EQ(s.row(4), "");
  EXPECT_EQ(s.row(5), START_ROWS[8]);
  EXPECT_EQ(s.row(17), "    Die Kapazit\x84t C1 ist  2.28980myf und");
  EXPECT_EQ(s.row(20), "    Beenden  (ESC) oder alles nochmal (Space)");
  EXPECT_EQ(s.row(21), "    Eingabe:");  // the wrong key left no echo
  EXPECT_EQ(s.row(22), "    Falsche Eingabe!");
  EXPECT_EQ(s.row(23), "");
  EXPECT_EQ(s.row(24), "    Beenden  (ESC) oder alles nochmal (Space)");
  EXPECT_EQ(s.row(25), "    Eingabe:");
  EXPECT_EQ(s.waiting->cursor_row(), 25);
  expect_colours(*s.waiting);
}

TEST(ZelkaScreen, EnterLeftPendingReachesTheRepeatQuestionAsAWrongKey) {
  // Space ends each number at once; the Enter typed after the last one waits.
  Session s("11 100 \r");
  EXPECT_NE(s.output().find("einer Frequenz von 1.000KHz"), std::string::npos);
  EXPECT_EQ(count(s.output(), "Falsche Eingabe!"), 1u);
  EXPECT_EQ(count(s.output(), "Beenden  (ESC)"), 2u);
  EXPECT_EQ(s.row(22), "    Falsche Eingabe!");
  EXPECT_EQ(s.row(25), "    Eingabe:");
}

TEST(ZelkaScreen, SpaceBringsBackTheStartScreenAndKeepsTheValues) {
  Session fresh("");
  Session s("4200\r1\r1\r ");
  expect_same_screen(*s.waiting, *fresh.waiting);
  EXPECT_EQ(s.z.fr, 1000.0f);  // Hz, as choice 4 left it
  EXPECT_EQ(s.z.u, 0.2f);
  EXPECT_EQ(s.z.c1, 1.0f);
}

TEST(ZelkaScreen, EscapeClosesToAPlainScreenWithTheCredit) {
  for (const char* keys : {"\x1B", "11\r100\r\x1B", "11\r100\rx\x1B"}) {
    SCOPED_TRACE(keys);
    Session s(keys);
    EXPECT_FALSE(s.waiting);  // ended without waiting for more keys
    const Screen& sc = s.con.screen();
    for (int r = 1; r <= Screen::ROWS; ++r) {
      std::string text = sc.row_text(r);
      EXPECT_EQ(text,
                r == 11 ? std::string(8, ' ') + CREDIT_TEXT + std::string(72 - std::strlen(CREDIT_TEXT), ' ')
                        : std::string(80, ' '))
          << "row " << r;
      for (int col = 1; col <= Screen::COLS; ++col) ASSERT_EQ(sc.at(col, r).attr, CLOSING_ATTR);
    }
    EXPECT_EQ(sc.cursor_row(), 14);
    EXPECT_EQ(sc.cursor_col(), 1);
  }
}

// The dialogue around the formulas: what is typed, and the text that follows
// the last entry up to the repeat question.
struct Dialogue {
  const char* name;
  const char* keys;
  const char* printed;
};

const Dialogue DIALOGUES[] = {
    {"backspace ends a number: 12 kHz, then 5 nF; each ending key echoed", "112\b5\r",
     "ein: 12\b\r\n\r\n    Geben Sie die Kapazit\x84t ein (in nf): 5\r"
     "\r\n\r\n    Die Kapazit\x84t ist  5.000nf und\r\n    der Widerstand ist 18.333KOhm bei"
     "\r\n    einer Frequenz von 12.000KHz"},
    {"failed first entry: the voltage stays zero", "4x1\r1\r", "\r\n\r\n    Die Bandbreite ist 0.000Hz"},
    {"failed first entry: the frequency stays zero", "1x100\r",
     "\r\n\r\n    Die Frequenz darf nicht Null sein!"},
    {"after choice 4 a failed frequency entry takes its Hz as kHz", "4200\r1\r1\r 1x100\r",
     "\r\n\r\n    Die Kapazit\x84t ist  100.000nf und\r\n    der Widerstand ist 0.011KOhm bei"
     "\r\n    einer Frequenz von 1000.000KHz"},
    {"after choice 5 a failed frequency entry takes its Hz as kHz", "5100\r10\r1070\r 2x10\r",
     "\r\n\r\n    Die Kapazit\x84t ist  0.011nf und\r\n    der Widerstand ist 10.000KOhm bei"
     "\r\n    einer Frequenz von 10000.000KHz"},
    {"after choice 5 choice 4 takes the frequency's Hz as kHz", "5100\r10\r1070\r 4100\rx0.1\r",
     "\r\n\r\n    Die Bandbreite ist 33836.371Hz"},
    {"negative root: domain report at the cursor, +NAN", "4-200\r1\r1\r",
     "(in myf): 1\rsqrt: DOMAIN error\r\n\r\n\r\n    Die Bandbreite ist  +NANHz"},
    {"zero resistance", "210\r0\r", "\r\n\r\n    Der Widerstand darf nicht Null sein!"},
    {"zero C1", "4200\r1\r0\r", "\r\n\r\n    Die Kapazit\x84t von C1 darf nicht Null sein!"},
    {"zero bandwidth", "5200\r1\r0\r", "\r\n\r\n    Die Bandbreite darf nicht Null sein!"},
    {"result beyond single precision", "11e-20\r1e-20\r",
     "\r\n\r\n    Die Werte liegen au\xE1"
     "erhalb des Zahlenbereichs!"},
};

TEST(ZelkaDialogue, PrintsWhatFollowsTheEntries) {
  for (const Dialogue& d : DIALOGUES) {
    SCOPED_TRACE(d.name);
    Session s(d.keys);
    const std::string& out = s.output();
    // The printed text sits between the last entry's echo and the repeat question.
    size_t end = out.rfind(REPEAT_TEXT);
    ASSERT_NE(end, std::string::npos);
    std::string want = d.printed;
    ASSERT_GE(end, want.size());
    EXPECT_EQ(out.substr(end - want.size(), want.size()), want);
  }
}

}  // namespace
}  // namespace zelka
