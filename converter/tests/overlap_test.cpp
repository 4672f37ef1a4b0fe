// overlap_test.cpp - writing behind: every byte once and in order at any buffer
// size, a failure reported and nothing written after it, no signal taken by the
// helper threads, and no hang when given up early.
#include "overlap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "scratch.h"

namespace plindo {
namespace {

using testing::Scratch;
using testing::slurp;

// A text in which every position differs from its neighbours, so that a byte
// lost, doubled or moved shows.
std::string numbered(size_t n) {
  std::string s;
  for (size_t k = 0; s.size() < n; ++k) s += std::to_string(k) + ",";
  s.resize(n);
  return s;
}

// A helper thread takes no signal: the break handling sees them on the
// threads that look for them. The caller's own mask stays as it was.
TEST(QuietThread, BlocksEverySignalOnItsThreadOnly) {
  bool int_blocked = false, term_blocked = false;
  quiet_thread([&] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    int_blocked = sigismember(&mask, SIGINT) == 1;
    term_blocked = sigismember(&mask, SIGTERM) == 1;
  }).join();
  EXPECT_TRUE(int_blocked);
  EXPECT_TRUE(term_blocked);
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}

// Writes through a sink in pieces of many sizes, as the filter does.
void write_in_pieces(ByteSink& sink, const std::string& text) {
  size_t at = 0, step = 1;
  while (at < text.size()) {
    const size_t n = std::min(step, text.size() - at);
    for (size_t k = 0; k < n; ++k) sink.write(uint8_t(text[at + k]));
    at += n;
    step = step * 3 % 1001 + 1;
  }
}

TEST(WriteBehind, WritesEveryByteInOrder) {
  Scratch s;
  const struct {
    size_t text, capacity, buffers;
  } cases[] = {{0, 16, 2}, {1, 1, 1}, {10000, 1, 2}, {10000, 7, 3}, {300000, 4096, 8}, {300000, 65536, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " bytes, " << c.buffers << " buffers of " << c.capacity);
    const std::string path = s.path("out");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text = numbered(c.text);
    {
      WriteBehind sink(fd, c.capacity, c.buffers);
      write_in_pieces(sink, text);
      EXPECT_EQ(sink.finish(), 0);
      EXPECT_EQ(slurp(path), text) << "all there when finish() returns";
    }
    ::close(fd);
  }
}

TEST(WriteBehind, AFailedWriteIsReportedAndNothingAfterIt) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  WriteBehind sink(fd, 512, 4);
  write_in_pieces(sink, numbered(100000));
  EXPECT_EQ(sink.finish(), ENOSPC);
  EXPECT_EQ(sink.error(), ENOSPC) << "the drains after it see it too";
  ::close(fd);
}

TEST(WriteBehind, GivenUpWithoutFinishStopsItsThread) {
  Scratch s;
  const std::string path = s.path("out");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    WriteBehind sink(fd, 1024, 4);
    write_in_pieces(sink, numbered(50000));
  }  // returns: what was not written is dropped with the output
  ::close(fd);
}

}  // namespace
}  // namespace plindo
