// screen.cpp - the DOS text screen as data: what conio does to video memory.
#include "screen.h"

namespace platform {

void Screen::clrscr() {
  for (int r = m_win_top; r <= m_win_bottom; ++r)
    for (int c = m_win_left; c <= m_win_right; ++c) cell(c, r) = {' ', m_attr};
  m_x = m_y = 0;
  m_cleared_once = true;
  ++m_changes;
}

void Screen::window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > COLS || bottom > ROWS || left > right || top > bottom) return;
  m_win_left = left;
  m_win_top = top;
  m_win_right = right;
  m_win_bottom = bottom;
  m_x = m_y = 0;  // a new window puts the cursor in its top-left cell
  ++m_changes;
}

void Screen::scroll_up() {
  for (int r = m_win_top; r < m_win_bottom; ++r)
    for (int c = m_win_left; c <= m_win_right; ++c) cell(c, r) = cell(c, r + 1);
  for (int c = m_win_left; c <= m_win_right; ++c) cell(c, m_win_bottom) = {' ', m_attr};
}

void Screen::put(uint8_t byte) {
  const int width = m_win_right - m_win_left + 1;
  const int height = m_win_bottom - m_win_top + 1;
  switch (byte) {
    case '\r':
      m_x = 0;
      break;
    case '\n':
      ++m_y;
      break;
    case '\b':
      if (m_x > 0) --m_x;
      break;
    case '\a':
      break;  // the bell shows nothing
    default:
      cell(cursor_col(), cursor_row()) = {byte, m_attr};
      if (++m_x >= width) {  // past the right edge: on to the next row's first column
        m_x = 0;
        ++m_y;
      }
  }
  if (m_y >= height) {  // past the bottom row: only the window scrolls
    scroll_up();
    m_y = height - 1;
  }
  ++m_changes;
}

std::string Screen::row_text(int row) const {
  std::string s(COLS, ' ');
  for (int c = 1; c <= COLS; ++c) s[size_t(c - 1)] = char(at(c, row).ch);
  return s;
}

}  // namespace platform
