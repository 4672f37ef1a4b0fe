// completion_e2e_test.cpp - trabinex's bash completion in an interactive bash
// in a pseudo-terminal: the TAB key, readline and bash-completion as a user
// has them. (tests/completion_test.sh covers every option and value.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pty_session.h"
#include "temp_dir.h"

namespace beacon::testing {
namespace {

using platform::PtySession;

TEST(CompletionE2e, TabCompletesAPttLinePartByPartInAnInteractiveBash) {
  platform::testing::TempDir dir;
  dir.put("dev/ttyUSB0", "");
  const std::string dev = dir / "dev";
  const std::string bin = std::filesystem::path(TRABINEX_PATH).parent_path().string();
  std::string rc = ". /usr/share/bash-completion/bash_completion\n";
  rc += "_trabinex_dev=" + dev + "\n";
  rc += ". " TRABINEX_COMPLETION "\n";
  rc += "PATH=" + bin + ":$PATH\n";
  rc += "PS1='ready> '\n";
  // A wide terminal: the line stays on one row whatever the temporary directory.
  PtySession bash({"bash", "--noprofile", "--rcfile", dir.put("rc", rc), "-i"},
                  {.cwd = dir.dir(), .env = {{"HOME", dir.dir()}, {"INPUTRC", "/dev/null"}}, .cols = 200});
  ASSERT_TRUE(bash.wait_for_text("ready> ")) << bash.screen_text();

  // One device: "seri" becomes the whole of serial:DEVICE:, with no space after.
  bash.send("trabinex --ptt seri\t");
  ASSERT_TRUE(bash.wait_for_text("trabinex --ptt serial:")) << bash.screen_text();
  bash.send("\t");
  ASSERT_TRUE(bash.wait_for_text("trabinex --ptt serial:" + dev + "/ttyUSB0:")) << bash.screen_text();
  // Then the two lines, listed by a second TAB.
  bash.send("\t\t");
  ASSERT_TRUE(bash.wait_for([&] { return bash.contains("DTR") && bash.contains("RTS"); }))
      << bash.screen_text();
  bash.send("R\t");
  ASSERT_TRUE(bash.wait_for_text("serial:" + dev + "/ttyUSB0:RTS ")) << bash.screen_text();

  // --audio offers none and required, not the undocumented default.
  bash.send(
      "\x15"
      "trabinex --audio \t\t");
  ASSERT_TRUE(bash.wait_for([&] { return bash.contains("none") && bash.contains("required"); }))
      << bash.screen_text();
  EXPECT_FALSE(bash.contains("default")) << bash.screen_text();
  bash.send(
      "\x15"
      "exit\r");
  EXPECT_EQ(bash.wait_exit(), 0) << bash.screen_text();
}

}  // namespace
}  // namespace beacon::testing
