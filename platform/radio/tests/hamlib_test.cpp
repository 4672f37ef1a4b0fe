// hamlib_test.cpp - PTT through Hamlib's dummy rig, in this process.
#include <gtest/gtest.h>
#include <hamlib/rig.h>

#include <atomic>
#include <memory>

#include "hamlib_line.h"
#include "rigctld_daemon.h"

namespace platform {
namespace {

TEST(HamlibPtt, DummyRigInProcess) {
  LineSpec s;
  std::string why;
  ASSERT_TRUE(parse_line_spec("hamlib:1:/dev/null", false, &s, &why)) << why;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  std::unique_ptr<TxLine> ptt = open_hamlib_ptt(s);
  ptt->set(true);
  ptt->check();
  ptt->set(false);
  ptt->check();
  ptt.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "Hamlib printed";
}

TEST(HamlibPtt, RigctldFollowsAndAFailingDaemonIsAnError) {
  radio_test::Rigctld daemon;
  if (!daemon.ok()) GTEST_SKIP() << "rigctld (Debian package libhamlib-utils) did not start";
  LineSpec s;
  std::string why;
  ASSERT_TRUE(parse_line_spec(daemon.spec(), false, &s, &why)) << why;
  testing::internal::CaptureStderr();
  std::unique_ptr<TxLine> ptt = open_hamlib_ptt(s);
  EXPECT_EQ(daemon.ptt(), 0);
  ptt->set(true);
  EXPECT_EQ(daemon.ptt(), 1);
  ptt->check();
  ptt->set(false);
  EXPECT_EQ(daemon.ptt(), 0);
  ptt->set(true);
  daemon.stop();
  // The daemon has gone: the next question finds out, and says so in one line.
  try {
    ptt->check();
    ptt->check();
    ADD_FAILURE() << "no error";
  } catch (const LineError& e) {
    EXPECT_NE(std::string(e.what()).find("PTT " + daemon.spec()), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
  }
  ptt.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "Hamlib printed";
}

// A call that hangs (a CAT radio that stops answering, which Hamlib waits
// for its timeout times its retries): it fails at its deadline, the next one
// at once while the first still hangs, and the line goes without waiting.
TEST(TimedLine, ACallThatHangsFailsAtItsDeadline) {
  struct Hanging : TxLine {
    std::atomic<bool>* hang;
    explicit Hanging(std::atomic<bool>* h) : hang(h) {}
    void set(bool) override {}
    void check() override {
      while (*hang) radio_test::sleep_ms(5);
    }
  };
  auto hang = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<TxLine> line = timed_line(std::make_unique<Hanging>(hang.get()), "PTT test");
  line->check();
  *hang = true;
  for (const char* said : {"PTT test: the radio gave no answer within 500 ms",
                           "PTT test: the radio has not answered for more than 500 ms"}) {
    try {
      line->check();
      ADD_FAILURE() << "no error";
    } catch (const LineError& e) {
      EXPECT_EQ(std::string(e.what()), said);
    }
  }
  *hang = false;  // the call comes back: the line answers again
  line->check();
  line.reset();
}

TEST(HamlibPtt, NoDaemonIsAnErrorAtOpen) {
  LineSpec s;
  std::string why;
  ASSERT_TRUE(
      parse_line_spec("rigctld:127.0.0.1:" + std::to_string(radio_test::free_port()), false, &s, &why));
  testing::internal::CaptureStderr();
  EXPECT_THROW(open_hamlib_ptt(s), LineError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace platform
