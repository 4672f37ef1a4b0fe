// paint_test.cpp - the painter's bytes, played into a terminal emulator, give the model's screen.
#include "paint.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <functional>
#include <string>

#include "cp437.h"
#include "screen.h"

namespace platform {
namespace {

// A terminal emulator to play the painter's output into.
class Emulator {
 public:
  Emulator() : m_vt(vterm_new(Screen::ROWS, Screen::COLS)) {
    vterm_set_utf8(m_vt, 1);
    m_screen = vterm_obtain_screen(m_vt);
    vterm_screen_reset(m_screen, 1);
  }
  ~Emulator() { vterm_free(m_vt); }
  void play(const std::string& bytes) { vterm_input_write(m_vt, bytes.data(), bytes.size()); }
  VTermScreenCell cell(int col, int row) const {  // 1-based, as the model counts
    VTermScreenCell c{};
    vterm_screen_get_cell(m_screen, VTermPos{row - 1, col - 1}, &c);
    return c;
  }
  VTermPos cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &p);
    return p;
  }

 private:
  VTerm* m_vt;
  VTermScreen* m_screen;
};

// Every cell of the emulator as the model has it: glyph, and both colours as terminal indices.
void expect_same(const Emulator& e, const Screen& s) {
  int bad = 0;
  for (int r = 1; r <= Screen::ROWS && bad < 5; ++r) {
    for (int c = 1; c <= Screen::COLS && bad < 5; ++c) {
      VTermScreenCell got = e.cell(c, r);
      const Cell& want = s.at(c, r);
      uint32_t ch = got.chars[0] ? got.chars[0] : ' ';
      int fg = want.attr & 0x0F, bg = want.attr >> 4;
      int want_fg = (fg & 8) | Painter::ansi_color(fg), want_bg = Painter::ansi_color(bg);
      bool same = ch == cp437_to_unicode(want.ch) && VTERM_COLOR_IS_INDEXED(&got.fg) &&
                  got.fg.indexed.idx == want_fg && VTERM_COLOR_IS_INDEXED(&got.bg) &&
                  got.bg.indexed.idx == want_bg;
      if (!same) {
        ++bad;
        ADD_FAILURE() << "cell " << c << "," << r << ": got U+" << std::hex << ch << " fg " << std::dec
                      << int(got.fg.indexed.idx) << " bg " << int(got.bg.indexed.idx) << ", want byte "
                      << int(want.ch) << " attr " << std::hex << int(want.attr);
      }
    }
  }
  EXPECT_EQ(e.cursor().row, s.cursor_row() - 1);
  EXPECT_EQ(e.cursor().col, s.cursor_col() - 1);
}

void put(Screen& s, std::string_view bytes) {
  for (char c : bytes) s.put(uint8_t(c));
}

TEST(Painter, SgrCodesForDosColours) {
  struct Case {
    uint8_t attr;
    const char* want;
  };
  const Case cases[] = {
      {0x07, "\x1b[37;40m"},  // light grey on black
      {0x1F, "\x1b[97;44m"},  // white on blue: DOS 1 is the terminal's 4
      {0x04, "\x1b[31;40m"},  // DOS 4 red is the terminal's 1
      {0x4E, "\x1b[93;41m"},  // yellow on red
      {0x70, "\x1b[30;47m"},  // black on light grey
      {0x09, "\x1b[94;40m"},  // light blue: bright, not bold
      {0x63, "\x1b[36;43m"},  // cyan on brown
  };
  for (const Case& c : cases) EXPECT_EQ(Painter::sgr(c.attr), c.want) << std::hex << int(c.attr);
}

TEST(Painter, FramesReproduceTheModel) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> draw;
  };
  const Case cases[] = {
      {"clear in colour",
       [](Screen& s) {
         s.textbackground(1);
         s.clrscr();
       }},
      {"every glyph",
       [](Screen& s) {
         s.clrscr();
         for (int b = 0; b < 256; ++b)
           if (b != '\r' && b != '\n' && b != '\b' && b != '\a') s.put(uint8_t(b));
       }},
      {"window over a full screen",
       [](Screen& s) {
         s.clrscr();
         put(s, "title\r\n");
         s.window(10, 5, 40, 10);
         s.textcolor(15);
         s.textbackground(1);
         s.clrscr();
         put(s, "inside the window, long enough to wrap past its right edge\r\n");
       }},
      {"the bottom-right cell and scrolling",
       [](Screen& s) {
         s.clrscr();
         for (int i = 0; i < 30; ++i) put(s, "line with some text on it\r\n");
         s.window(1, 1, 80, 25);
         for (int i = 0; i < 26; ++i) put(s, std::string(80, char('A' + i % 26)));
       }},
      {"all 16 on 8 colours",
       [](Screen& s) {
         s.clrscr();
         for (int bg = 0; bg < 8; ++bg)
           for (int fg = 0; fg < 16; ++fg) {
             s.textcolor(fg);
             s.textbackground(bg);
             put(s, "x");
           }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    Painter p;
    Emulator e;
    e.play("shell junk\r\n\x1b[31mmore");  // what the terminal had before
    // Painted after every step, as the console does, and once at the end.
    c.draw(s);
    e.play(p.frame(s));
    expect_same(e, s);
  }
}

TEST(Painter, OnlyChangedCellsAreRedrawn) {
  Screen s;
  Painter p;
  Emulator e;
  s.clrscr();
  put(s, "hello");
  e.play(p.frame(s));
  EXPECT_EQ(p.frame(s), "") << "nothing changed";
  put(s, "!");
  std::string one = p.frame(s);
  EXPECT_EQ(one, "\x1b[?25l!\x1b[?25h");  // the cursor is already there, the pen already right
  s.put('\r');
  EXPECT_EQ(p.frame(s), "\x1b[1;1H");  // only the cursor moved
  e.play(one + "\x1b[1;1H");
  expect_same(e, s);
}

TEST(Painter, StreamModeUntilTheFirstClear) {
  Screen s;
  Painter p;
  put(s, "ab\r\n\x1b[2J");
  EXPECT_EQ(p.text("ab\r\n\x1b[2J\a\b", 0x07), "ab\r\n\u2190[2J\a\b");  // ESC is a glyph, never a code
  EXPECT_EQ(p.frame(s), "");
  EXPECT_EQ(p.text("x", 0x1F), "\x1b[97;44mx");
  EXPECT_EQ(p.text("y", 0x07), "\x1b[0my");
  EXPECT_FALSE(p.owns_screen());
  s.clrscr();
  EXPECT_NE(p.frame(s).find("\x1b[H\x1b[2J"), std::string::npos);
  EXPECT_TRUE(p.owns_screen());
  EXPECT_EQ(p.text("z\a", 0x07), "\a");  // the frame draws, the bell still rings
  EXPECT_EQ(p.finish(), "\x1b[0m\x1b[?25h");
}

TEST(Painter, RedrawAfterASuspendPaintsEverything) {
  Screen s;
  Painter p;
  EXPECT_EQ(p.redraw(s), "") << "a stream is not redrawn";
  s.textbackground(1);
  s.clrscr();
  put(s, "back again");
  p.frame(s);
  Emulator e;
  e.play("the shell's text while the program was stopped\r\n$ fg");
  e.play(p.redraw(s));
  expect_same(e, s);
}

}  // namespace
}  // namespace platform
