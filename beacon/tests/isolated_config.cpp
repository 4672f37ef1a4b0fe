// isolated_config.cpp - the beacon's tests read no beacon text of the machine
// they run on: the user's and the system's places of the search point at
// nothing (a test that wants them sets them itself). Without this, a
// trabinex.cfg in ~/.config/trabinex or /etc/trabinex would stand in for a
// file a test means to be missing. The programs the tests start inherit it.
#include <cstdlib>

namespace {
const bool isolated = [] {
  setenv("XDG_CONFIG_HOME", "/nonexistent/beacon-tests/config", 1);
  setenv("TRABINEX_SYSCONFDIR", "/nonexistent/beacon-tests/etc", 1);
  return true;
}();
}  // namespace
