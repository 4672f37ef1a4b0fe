// paint.h - the screen model onto a terminal: cursor moves and colour codes.
//
// The painter is pure: it turns what the program wrote, and the screen model,
// into the bytes a VT100/xterm-style terminal needs, and never touches a file
// descriptor. It is the only place that writes escape sequences; a program's
// own bytes always reach the terminal as their code page 437 glyphs, except CR,
// LF, BS and BEL, which the DOS console obeys.
//
// Two modes:
//   stream  until the program first clears the screen: its output follows on
//           from the shell prompt, as a text stream (glyphs, CR, LF, BS, BEL)
//   owned   from the first clrscr on: the top-left 80x25 cells show the model;
//           each frame redraws only the cells that changed since the last one
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen.h"

namespace platform {

class Painter {
 public:
  //  text - bytes the program wrote while still in stream mode, in colour attr;
  //  returns what the terminal gets (nothing once the screen is owned, but BEL)
  std::string text(std::string_view bytes, uint8_t attr);
  //  frame - brings the terminal up to the model; takes the screen over at its
  //  first clrscr. Returns the bytes to write (empty when nothing changed).
  std::string frame(const Screen& screen);
  //  finish - colours back to the terminal's own, cursor visible; the last
  //  screen stays and the cursor stands where the program left it
  std::string finish();
  //  redraw - the terminal's contents are unknown (back from a suspend): once
  //  the screen is owned, clears it and draws every cell again
  std::string redraw(const Screen& screen);

  bool owns_screen() const { return m_owned; }

  //  ansi_color - the terminal colour (0..7) of a DOS colour's low three bits:
  //  DOS counts blue, green, red (1 blue, 4 red), the terminal red, green, blue
  static int ansi_color(int dos) { return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2); }
  //  sgr - the colour code for a DOS attribute: 30..37 / 90..97 on 40..47
  static std::string sgr(uint8_t attr);

 private:
  static constexpr Cell UNKNOWN{0, 0xFF};  // a cell whose terminal contents are not known

  //  clear_terminal - the bytes that blank the terminal in its own colours,
  //  cursor top-left; every cell is then unknown, to be drawn by the next frame
  std::string clear_terminal();
  void move_to(std::string& out, int col, int row);
  void pen(std::string& out, uint8_t attr);

  std::array<Cell, Screen::COLS * Screen::ROWS> m_front{};  // what the terminal shows
  bool m_owned = false;                                     // the screen was taken over
  int m_col = 0, m_row = 0;                                 // terminal cursor, 1-based; 0 = not known
  int m_pen = -1;                      // attribute the terminal writes in; -1 = its own colours
  uint64_t m_seen = ~uint64_t(0);      // the model's change count at the last frame
  int m_want_col = 0, m_want_row = 0;  // model cursor at the last frame
};

}  // namespace platform
