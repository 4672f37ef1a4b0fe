// terminal_checks.h - what a terminal must look like after a program has ended.
#pragma once

#include <gtest/gtest.h>

#include "pty_session.h"

namespace platform::testing {

//  expect_restored - the shell's line mode, the terminal's own colours, the cursor shown
inline void expect_restored(const PtySession& s) {
  EXPECT_TRUE(s.line_mode());
  EXPECT_EQ(s.pen_fg(), -1);
  EXPECT_EQ(s.pen_bg(), -1);
  EXPECT_TRUE(s.cursor().visible);
}

}  // namespace platform::testing
