// e2e_test.cpp - plindo on a real (pseudo-)terminal, 80x25, its screen read
// back through a terminal emulator: the explanation screen and the prompt, the
// help screen, a break at the prompt, and the terminal given back each time.
#include <gtest/gtest.h>

#include <string>

#include "pty_session.h"
#include "scratch.h"
#include "terminal_checks.h"

namespace plindo {
namespace {

using platform::PtySession;
using testing::Scratch;
using testing::slurp;

// Runs the built program on a pseudo-terminal and compares the emulated screen, the cursor, the
// exit status and the files left behind with what a user should find. Each test makes its scratch
// directory first and starts the session inside it, so relative names resolve there. Keys are sent
// only once the prompt is on the screen, and the final checks follow wait_exit().
const std::string PLINDO = PLINDO_EXE;

PtySession::Options in_dir(const Scratch& s) {
  PtySession::Options o;
  o.cwd = s.dir();
  return o;
}

using platform::testing::expect_restored;  // line mode, own colours, cursor shown

// A blank row finds no such character: npos + 1 wraps to 0, and erase(0) leaves "". Trailing
// blanks are lost, so "==> " compares as "==>" and the cursor column has to be checked separately.
std::string trimmed(const PtySession& s, int row) {
  std::string r = s.row_text(row);
  return r.erase(r.find_last_not_of(' ') + 1);
}

TEST(PlindoE2e, PromptAsksAgainThenConverts) {
  Scratch s;
  s.put("da.txt",
        "Gr\x81\xE1"
        "e aus K\x94ln!\r\n");
  PtySession p({PLINDO}, in_dir(s));
  ASSERT_TRUE(p.wait_for_text("==> ")) << p.screen_text();
  EXPECT_EQ(trimmed(p, 3), "Laufwerk, Path und Datei, des zu bearbeitenden Files wie \u00fcblich eingeben!");
  EXPECT_EQ(trimmed(p, 4), "Backslash nicht vergessen!      (Beispiel: C:\\text\\read.txt )");
  EXPECT_EQ(trimmed(p, 9), "(Beispiel: C:\\DOS\\read.txt nur read.txt eingeben.)");
  EXPECT_EQ(trimmed(p, 11), "ACHTUNG: Nutzen Sie auch die Argumenteneingabe, mit \"plindo ?\" usw. .");
  EXPECT_EQ(trimmed(p, 12), "         Dies geht leichter!");
  EXPECT_EQ(trimmed(p, 14), "==>");
  EXPECT_EQ(p.cursor().row, 14);
  EXPECT_EQ(p.cursor().col, 4);

  p.send("fehlt.txt\r");
  ASSERT_TRUE(p.wait_for_text("Neue Eingabe oder Abbruch mit CTRL-C !!!")) << p.screen_text();
  // The first "==> " is still in row 14, so waiting for that text would succeed at once; the
  // cursor's place shows that the second prompt is ready.
  ASSERT_TRUE(p.wait_for([&] { return p.cursor().row == 21 && p.cursor().col == 4; }))
      << p.screen_text() << "cursor " << p.cursor().row << "," << p.cursor().col;
  EXPECT_EQ(trimmed(p, 14), "==> fehlt.txt");
  EXPECT_EQ(trimmed(p, 16), "Error: fehlt.txt: No such file or directory");
  EXPECT_EQ(trimmed(p, 19), "Neue Eingabe oder Abbruch mit CTRL-C !!!");
  EXPECT_EQ(trimmed(p, 21), "==>");

  p.send("da.txt\r");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_TRUE(p.contains(" Es wird bearbeitet!")) << p.screen_text();
  EXPECT_TRUE(p.contains("plindo 1.0.0")) << p.screen_text();
  expect_restored(p);
  // The code page 437 bytes 0x81, 0xE1 and 0x94 become "ue", "ss" and "oe", and "!" becomes ". ",
  // which leaves a blank before the line end.
  EXPECT_EQ(slurp(s.path("da.kvo")), "gruesse aus koeln. \r\n");
}

TEST(PlindoE2e, CommandLineRunLeavesItsLinesBelow) {
  Scratch s;
  s.put("text.txt", "Hallo Welt!\r\n");
  PtySession p({PLINDO, "text.txt"}, in_dir(s));
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(trimmed(p, 5), " Es wird bearbeitet!") << p.screen_text();
  EXPECT_EQ(trimmed(p, 9).rfind("plindo 1.0.0", 0), 0u) << p.screen_text();
  EXPECT_EQ(p.cursor().row, 12);
  EXPECT_EQ(p.cursor().col, 0);
  expect_restored(p);
  EXPECT_EQ(slurp(s.path("text.kvo")), "hallo welt. \r\n");
}

TEST(PlindoE2e, HelpScreen) {
  Scratch s;
  PtySession p({PLINDO, "?"}, in_dir(s));
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(trimmed(p, 2), "WANDLUNG VON TEXTDATEIEN MIT ARGUMENT!");
  EXPECT_EQ(trimmed(p, 16), "plindo ?                   ==> Diesen Text darstellen.");
  EXPECT_EQ(trimmed(p, 22), "Es ensteht in beiden F\u00e4llen die geplindote Textdatei ==> readme.kvo");
  EXPECT_FALSE(p.contains("plindo 1.0.0")) << "no credit line";
  expect_restored(p);
}

TEST(PlindoE2e, BreakAtThePromptEndsWithoutCreditLine) {
  Scratch s;
  PtySession p({PLINDO}, in_dir(s));
  ASSERT_TRUE(p.wait_for_text("==> ")) << p.screen_text();
  p.send("hal");
  // Waiting for the echo makes sure the break meets a half-typed name, not an empty prompt.
  ASSERT_TRUE(p.wait_for_text("==> hal")) << p.screen_text();
  p.send(PtySession::CTRL_C);
  // 130 is 128 + 2, the shell's status for a program ended by SIGINT.
  EXPECT_EQ(p.wait_exit(), 130);
  EXPECT_FALSE(p.contains("plindo 1.0.0")) << p.screen_text();
  expect_restored(p);
  // Neither an output nor a temporary file may remain.
  EXPECT_EQ(s.entries(), "");
}

}  // namespace
}  // namespace plindo
