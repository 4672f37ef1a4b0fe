// child_process_test.cpp - the test kit's child process: what the other tests
// rely on when they run a program.
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "temp_dir.h"

namespace platform::testing {
namespace {

// Runs real shell and cat children and checks what comes back from them: exit status, captured
// streams, environment, directory and limits. One-shot cases go through run(), which gives the
// results in a Ran. Cases that signal, time or feed a child hold a ChildProcess and call wait()
// before they look at its state or output.
TEST(ChildProcess, StreamsEnvironmentAndDirectoryReachTheChild) {
  TempDir dir;
  ChildSpec spec;
  spec.args = {"/bin/sh", "-c", "read line; echo \"$line $CW_X $(pwd)\"; echo oops >&2; exit 3"};
  spec.env = {"CW_X=set"};
  spec.cwd = dir.dir();
  spec.in = Stream::text("typed\n");
  Ran r = run(spec);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "typed set " + dir.dir() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(ChildProcess, TheEnvironmentIsOnlyWhatIsGivenUnlessInherited) {
  ASSERT_EQ(setenv("CW_KIT_PROBE", "inherited", 1), 0);
  ChildSpec spec;
  spec.args = {"/bin/sh", "-c", "echo \"[$CW_KIT_PROBE]\""};
  // The shell expands an unset variable to nothing, so bare brackets show that the parent's value
  // did not leak in.
  EXPECT_EQ(run(spec).out, "[]\n");
  spec.env = {"CW_KIT_PROBE=given"};
  EXPECT_EQ(run(spec).out, "[given]\n");
  spec.inherit_env = true;
  EXPECT_EQ(run(spec).out, "[given]\n") << "a given variable wins over an inherited one";
  spec.env = {};
  EXPECT_EQ(run(spec).out, "[inherited]\n");
  unsetenv("CW_KIT_PROBE");
}

TEST(ChildProcess, ASignalGivesItsStatusAndAHungChildIsStoppedAtTheDeadline) {
  ChildSpec spec;
  // exec puts sleep in the shell's place, so the signal reaches the sleeper itself.
  spec.args = {"/bin/sh", "-c", "exec sleep 60"};
  ChildProcess c(spec);
  c.signal(SIGTERM);
  // Death by signal is reported as 128 plus its number: SIGTERM is 15, giving 143.
  EXPECT_EQ(c.wait(), 128 + SIGTERM);
  EXPECT_FALSE(c.running());

  ChildProcess hung(spec);
  EXPECT_EQ(hung.wait(ChildProcess::ms(50)), 128 + SIGKILL) << "a hung child is killed, not asked to end";
  EXPECT_FALSE(hung.running());
}

TEST(ChildProcess, AFileSizeLimitMakesALargerWriteFail) {
  TempDir dir;
  ChildSpec spec;
  spec.args = {"/bin/sh", "-c", "head -c 10000 /dev/zero > big; echo $?"};
  spec.cwd = dir.dir();
  spec.file_size_limit = 4096;
  Ran r = run(spec);
  // 10000 bytes exceed the 4096 limit, so head fails; the shell survives to echo its nonzero
  // status.
  EXPECT_NE(r.out, "0\n");
  EXPECT_NE(r.err, "");
}

TEST(ChildProcess, APipedInputEndsWhenClosed) {
  ChildSpec spec;
  spec.args = {"/bin/cat"};
  spec.in = Stream::pipe();
  ChildProcess c(spec);
  ASSERT_TRUE(c.write_input("one\ntwo\n"));
  // cat reads until end of file, so it would not exit while this pipe stayed open.
  c.close_input();
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(c.out(), "one\ntwo\n");
}

}  // namespace
}  // namespace platform::testing
