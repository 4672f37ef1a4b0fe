// dos_keys.h - the key codes a DOS program reads from the keyboard.
#pragma once

namespace platform {

// Key codes as DOS delivers them. A cursor or function key arrives as two
// codes: KEY_EXTENDED (0), then its PC scan code.
constexpr int KEY_ESC = 27;
constexpr int KEY_ENTER = 13;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_EXTENDED = 0;
constexpr int SCAN_UP = 72, SCAN_DOWN = 80, SCAN_LEFT = 75, SCAN_RIGHT = 77;
constexpr int SCAN_HOME = 71, SCAN_END = 79, SCAN_PGUP = 73, SCAN_PGDN = 81;
constexpr int SCAN_INS = 82, SCAN_DEL = 83, SCAN_F1 = 59;  // F1..F10 = 59..68

}  // namespace platform
