// script_terminal.h - a Terminal for tests: keys come from a script, output is recorded.
//
//   platform::Console con(std::make_unique<ScriptTerminal>("388\r"));
//   ... run the code under test ...
//   EXPECT_EQ(con.screen().row_text(1).substr(0, 3), "388");
//
// Keys are DOS key codes, one byte each: "\r" is Enter, "\x1B" ESC, "\b"
// Backspace; a cursor key is extended(SCAN_UP), i.e. "\0" then "H". When the
// script runs dry, the on_empty callback (if set) may push more keys, or return
// true to say "no key yet, more will come" (read_key then gives NO_KEY, so kbhit
// reports none). Otherwise read_key returns END_OF_INPUT, which the Console
// turns into ESC for getch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "console.h"

namespace platform {

//  extended - the two codes of a cursor or function key: 0, then the scan code
inline std::string extended(int scan) {
  return std::string{'\0', char(scan)};
}

class ScriptTerminal : public Terminal {
 public:
  explicit ScriptTerminal(std::string_view keys = {}, bool error_is_console = true);

  void push(std::string_view keys);  // more keys behind the script
  //  on_empty - called when a key is wanted and none is left; it may push keys,
  //  and returns true to keep the input open when it pushed none
  void on_empty(std::function<bool(ScriptTerminal&)> fn) { m_on_empty = std::move(fn); }

  int read_key(int timeout_ms) override;
  void show(const Screen& screen) override;
  void text(std::string_view bytes) override { m_output.append(bytes); }
  bool error_is_console() const override { return m_error_is_console; }

  const std::string& output() const { return m_output; }  // every byte written, as written
  void clear_output() { m_output.clear(); }
  size_t keys_left() const { return m_keys.size(); }
  uint64_t reads() const { return m_reads; }  // read_key calls
  uint64_t shows() const { return m_shows; }  // show calls

 private:
  std::deque<uint8_t> m_keys;                       // keys not yet read
  std::function<bool(ScriptTerminal&)> m_on_empty;  // refills the script, or keeps it open
  std::string m_output;                             // text() as received
  bool m_error_is_console;                          // error reports go on the screen
  uint64_t m_reads = 0;
  uint64_t m_shows = 0;
};

}  // namespace platform
