// screen_test.cpp - the text screen model: cursor moves, wrapping, window scrolling, clearing.
#include "screen.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Feeds bytes to a text screen model and checks the cells and the cursor that result. A table
// drives the cursor, wrap and scroll cases; separate tests cover colours, clearing and rejected
// windows. Tests start from a fresh Screen, choose a window and usually colours before clrscr,
// then write through put and read back with row_text, at and the cursor getters. Coordinates are
// 1-based and screen-absolute, even inside a window.
struct Win {
  int l, t, r, b;
};

struct Case {
  const char* name;
  Win win;
  std::string out;   // bytes put, after the window has been set and cleared
  int row;           // a screen row to look at (1-based)
  std::string text;  // expected start of that row
  int col, cur_row;  // expected cursor afterwards (1-based, screen-absolute)
};

// In the last case 'a' is on row 24 and 80 z's fill row 25; the wrap scrolls them up to row 24,
// and the 81st z lands on row 25, leaving the cursor at column 2. The NUL case passes a length of
// 3 because a plain literal would end at the NUL.
const Case CASES[] = {
    {"plain text", {1, 1, 80, 25}, "abc", 1, "abc ", 4, 1},
    {"LF keeps the column", {1, 1, 80, 25}, "ab\ncd", 2, "  cd", 5, 2},
    {"CR to the first column", {1, 1, 80, 25}, "abc\rX", 1, "Xbc", 2, 1},
    {"CR LF starts a line", {1, 1, 80, 25}, "ab\r\ncd", 2, "cd ", 3, 2},
    {"BS moves left", {1, 1, 80, 25}, "abc\b\bX", 1, "aXc", 3, 1},
    {"BS stops at the window edge", {11, 1, 20, 25}, "\b\bX", 1, std::string(10, ' ') + "X", 12, 1},
    {"BEL shows nothing", {1, 1, 80, 25}, "a\ab", 1, "ab ", 3, 1},
    {"NUL is a blank glyph cell", {1, 1, 80, 25}, std::string("a\0b", 3), 1, std::string("a\0b", 3), 4, 1},
    {"ESC is a glyph, not a command", {1, 1, 80, 25}, "\x1B[2J", 1, "\x1B[2J", 5, 1},
    {"wrap at the right edge", {1, 1, 80, 25}, std::string(80, 'x') + "y", 2, "y ", 2, 2},
    {"80th column puts the cursor on the next row", {1, 1, 80, 25}, std::string(80, 'x'), 2, " ", 1, 2},
    {"wrap inside a window", {11, 5, 20, 10}, "0123456789AB", 6, std::string(10, ' ') + "AB ", 13, 6},
    {"LF in a window's column", {11, 5, 20, 10}, "ab\ncd", 6, std::string(12, ' ') + "cd", 15, 6},
    {"the bottom row scrolls the window", {1, 4, 80, 6}, "a\r\nb\r\nc\r\nd", 4, "b ", 2, 6},
    {"scrolled window keeps the row below", {1, 4, 80, 6}, "a\r\nb\r\nc\r\nd", 6, "d ", 2, 6},
    {"wrap on the bottom row scrolls",
     {1, 24, 80, 25},
     "a\r\n" + std::string(81, 'z'),
     24,
     std::string(80, 'z'),
     2,
     25},
};

TEST(Screen, WritesAsTheDosConsoleDoes) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.window(c.win.l, c.win.t, c.win.r, c.win.b);
    s.clrscr();
    for (char ch : c.out) s.put(uint8_t(ch));
    // Only the start of the row is compared, so a trailing blank in the expected text proves that
    // nothing follows the last glyph.
    EXPECT_EQ(s.row_text(c.row).substr(0, c.text.size()), c.text);
    EXPECT_EQ(s.cursor_col(), c.col);
    EXPECT_EQ(s.cursor_row(), c.cur_row);
  }
}

TEST(Screen, OnlyTheWindowScrolls) {
  Screen s;
  for (char ch : std::string("title")) s.put(uint8_t(ch));  // row 1, outside the window below
  s.window(1, 4, 80, 6);
  s.textbackground(7);
  s.textcolor(0);
  s.clrscr();
  // Three rows hold four lines, so the third line feed pushes "one" out at the top.
  for (char ch : std::string("one\r\ntwo\r\nthree\r\nfour")) s.put(uint8_t(ch));
  EXPECT_EQ(s.row_text(1).substr(0, 6), "title ");
  EXPECT_EQ(s.row_text(4).substr(0, 4), "two ");
  EXPECT_EQ(s.row_text(5).substr(0, 6), "three ");
  EXPECT_EQ(s.row_text(6).substr(0, 5), "four ");
  EXPECT_EQ(s.row_text(7), std::string(80, ' '));
  EXPECT_EQ(s.at(80, 6).attr, 0x70) << "the new row is blanked in the current background";
  EXPECT_EQ(s.at(1, 7).attr, 0x07) << "below the window nothing changed";
}

TEST(Screen, ClearsTheWindowInItsColours) {
  Screen s;
  s.window(1, 1, 80, 3);
  s.textbackground(1);
  s.textcolor(15);
  s.clrscr();
  s.put('*');
  // Background 1 in the high four bits and foreground 15 in the low four give 0x1F.
  EXPECT_EQ(s.at(1, 1), (Cell{'*', 0x1F}));
  EXPECT_EQ(s.at(80, 3), (Cell{' ', 0x1F}));
  EXPECT_EQ(s.at(1, 4), (Cell{' ', 0x07}));
  s.window(1, 4, 80, 25);
  EXPECT_EQ(s.cursor_col(), 1);
  EXPECT_EQ(s.cursor_row(), 4);
  EXPECT_TRUE(s.cleared_once());
}

TEST(Screen, IgnoresAWindowOffTheScreen) {
  Screen s;
  s.window(1, 4, 80, 25);
  // Rejected in turn for left 0, right 81, left beyond right and bottom 26. The four x's must
  // therefore run on along row 4, columns 1 to 4, which leaves the cursor at 5.
  for (Win w : {Win{0, 1, 80, 25}, Win{1, 1, 81, 25}, Win{10, 1, 5, 25}, Win{1, 20, 80, 26}}) {
    s.window(w.l, w.t, w.r, w.b);
    s.put('x');
  }
  EXPECT_EQ(s.at(1, 4).ch, 'x');
  EXPECT_EQ(s.cursor_col(), 5);
}

TEST(Screen, BackgroundTakesThreeBitsForegroundFour) {
  Screen s;
  s.textcolor(14);
  s.textbackground(9);  // only the low three bits: blue
  // 9 & 7 is 1, so the attribute is 1 * 16 + 14 = 0x1E.
  EXPECT_EQ(s.attr(), 0x1E);
}

}  // namespace
}  // namespace platform
