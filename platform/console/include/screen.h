// screen.h - the DOS text screen as data: 80x25 cells, cursor, window, colours.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// One cell: a code page 437 byte and its colour attribute (background << 4 | foreground).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Screen - conio's text screen. Coordinates are 1-based, screen-absolute.
class Screen {
 public:
  static constexpr int COLS = 80;
  static constexpr int ROWS = 25;

  void clrscr();                                          // window blanked in the background, cursor top-left
  void window(int left, int top, int right, int bottom);  // ignored when out of range, as conio does
  void textcolor(int color) { m_attr = uint8_t((m_attr & 0xF0) | (color & 0x0F)); }
  void textbackground(int color) { m_attr = uint8_t((m_attr & 0x0F) | ((color & 0x07) << 4)); }

  //  put - one byte as the DOS console writes it: CR to the window's first column,
  //  LF one row down in the same column, BS one column left, BEL nothing shown;
  //  every other byte is drawn as its glyph. Past the right edge it wraps, past the
  //  bottom row the window alone scrolls up.
  void put(uint8_t byte);

  const Cell& at(int col, int row) const { return m_cells[size_t((row - 1) * COLS + (col - 1))]; }
  std::string row_text(int row) const;                 // the row's 80 bytes
  int cursor_col() const { return m_win_left + m_x; }  // 1-based screen column
  int cursor_row() const { return m_win_top + m_y; }   // 1-based screen row
  uint8_t attr() const { return m_attr; }
  uint64_t changes() const { return m_changes; }        // bumped on every change
  bool cleared_once() const { return m_cleared_once; }  // clrscr has run

 private:
  void scroll_up();
  Cell& cell(int col, int row) { return m_cells[size_t((row - 1) * COLS + (col - 1))]; }

  std::array<Cell, COLS * ROWS> m_cells{};
  int m_win_left = 1, m_win_top = 1, m_win_right = COLS, m_win_bottom = ROWS;  // current window
  int m_x = 0, m_y = 0;    // cursor, 0-based within the window
  uint8_t m_attr = 0x07;   // current attribute: light grey on black
  uint64_t m_changes = 0;  // change counter, for the painter
  bool m_cleared_once = false;
};

}  // namespace platform
