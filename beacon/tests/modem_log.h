// modem_log.h - reading the modem shim's log (MODEM_SHIM_LOG) while the
// program under test is still writing it.
#pragma once

#include <string>
#include <vector>

#include "temp_dir.h"

namespace beacon_test {

//  modem_events - the log's lines for one device, without the device's name.
//  Only whole lines count: a line still being written is left for the next look.
inline std::vector<std::string> modem_events(const std::string& log, const std::string& dev) {
  const std::string text = platform::testing::read_text(log);
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    if (text.compare(at, dev.size() + 1, dev + " ") == 0)
      out.push_back(text.substr(at + dev.size() + 1, end - at - dev.size() - 1));
  return out;
}

//  raised_since_open - whether a change after the open and its clearing of
//  both lines (the first two events) left `line` ("rts=1", "dtr=1") high.
//  Once true it stays true. The last event alone would not do: it shows the
//  open's own "rts=1 dtr=1" before the lines are cleared, and once keying runs
//  it is a sample of a key that goes up and down many times a second on the
//  virtual clock; a test that shares a busy core with the program mostly runs
//  while the program waits for a key between characters, the key up, and can
//  miss every key-down for as long as it looks.
inline bool raised_since_open(const std::vector<std::string>& events, const std::string& line) {
  for (size_t i = 2; i < events.size(); ++i)
    if (events[i].find(line) != std::string::npos) return true;
  return false;
}

}  // namespace beacon_test
