// paint.cpp - screen model to terminal bytes: glyphs, cursor moves, colour codes.
#include "paint.h"

#include "cp437.h"

namespace platform {

namespace {

constexpr char HIDE_CURSOR[] = "\x1b[?25l";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";
constexpr char RESET_PEN[] = "\x1b[0m";

}  // namespace

std::string Painter::sgr(uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  // Bright foregrounds (8..15) use 90..97, not bold, so that the terminal
  // shows the exact colour and no heavier font.
  int f = (fg < 8 ? 30 : 90) + ansi_color(fg);
  int b = 40 + ansi_color(bg);
  return "\x1b[" + std::to_string(f) + ';' + std::to_string(b) + 'm';
}

void Painter::move_to(std::string& out, int col, int row) {
  if (col == m_col && row == m_row) return;
  out += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
  m_col = col;
  m_row = row;
}

void Painter::pen(std::string& out, uint8_t attr) {
  if (m_pen == attr) return;
  out += sgr(attr);
  m_pen = attr;
}

std::string Painter::text(std::string_view bytes, uint8_t attr) {
  std::string out;
  if (m_owned) {
    // The frame shows the cells; only the bell still has to be rung.
    for (char c : bytes)
      if (c == '\a') out += c;
    return out;
  }
  // Plain light grey on black is left in the terminal's own colours.
  for (char c : bytes) {
    switch (c) {
      case '\r':
      case '\n':
      case '\b':
      case '\a':
        out += c;
        break;
      default:
        if (attr == 0x07 && m_pen >= 0) {
          out += RESET_PEN;
          m_pen = -1;
        } else if (attr != 0x07) {
          pen(out, attr);
        }
        append_utf8(out, cp437_to_unicode(uint8_t(c)));
    }
  }
  return out;
}

std::string Painter::clear_terminal() {
  m_front.fill(UNKNOWN);
  m_col = m_row = 1;
  m_pen = -1;
  m_seen = ~uint64_t(0);
  return std::string(RESET_PEN) + "\x1b[H\x1b[2J";
}

std::string Painter::frame(const Screen& s) {
  std::string out;
  if (!m_owned) {
    if (!s.cleared_once()) return out;
    // The first clrscr: from here on the top-left 80x25 cells are the screen.
    m_owned = true;
    out += clear_terminal();
  }
  if (s.changes() == m_seen && s.cursor_col() == m_want_col && s.cursor_row() == m_want_row) return out;
  m_seen = s.changes();
  m_want_col = s.cursor_col();
  m_want_row = s.cursor_row();

  std::string cells;
  for (int r = 1; r <= Screen::ROWS; ++r) {
    for (int c = 1; c <= Screen::COLS; ++c) {
      const Cell& want = s.at(c, r);
      Cell& shown = m_front[size_t((r - 1) * Screen::COLS + (c - 1))];
      if (shown == want) continue;
      move_to(cells, c, r);
      pen(cells, want.attr);
      append_utf8(cells, cp437_to_unicode(want.ch));
      shown = want;
      // After the last column the terminal's cursor waits to wrap: its place
      // is not known, so the next cell gets an explicit move.
      if (++m_col > Screen::COLS) m_col = m_row = 0;
    }
  }
  if (!cells.empty()) {
    out += HIDE_CURSOR;
    out += cells;
  }
  move_to(out, m_want_col, m_want_row);
  if (!cells.empty()) out += SHOW_CURSOR;
  return out;
}

std::string Painter::redraw(const Screen& s) {
  if (!m_owned) return {};
  std::string out = clear_terminal();
  out += frame(s);
  return out;
}

std::string Painter::finish() {
  std::string out;
  if (m_pen >= 0) out += RESET_PEN;
  m_pen = -1;
  out += SHOW_CURSOR;
  return out;
}

}  // namespace platform
