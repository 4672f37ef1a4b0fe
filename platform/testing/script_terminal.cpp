// script_terminal.cpp - scripted keys and recorded output, for tests.
#include "script_terminal.h"

namespace platform {

ScriptTerminal::ScriptTerminal(std::string_view keys, bool error_is_console)
    : m_error_is_console(error_is_console) {
  push(keys);
}

void ScriptTerminal::push(std::string_view keys) {
  for (char c : keys) m_keys.push_back(uint8_t(c));
}

int ScriptTerminal::read_key(int timeout_ms) {
  (void)timeout_ms;  // a script never waits
  ++m_reads;
  bool open = false;
  if (m_keys.empty() && m_on_empty) open = m_on_empty(*this);
  if (m_keys.empty()) return open ? NO_KEY : END_OF_INPUT;
  int k = m_keys.front();
  m_keys.pop_front();
  return k;
}

void ScriptTerminal::show(const Screen& screen) {
  (void)screen;
  ++m_shows;
}

}  // namespace platform
