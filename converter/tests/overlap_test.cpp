// overlap_test.cpp - reading ahead and writing behind: every byte once and in
// order at any piece size, failures and throws handed over where they happened,
// no signal taken by the helper threads, and no hang when given up early.
#include "overlap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "breaks.h"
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

std::string drain_all(ByteSource& src) {
  std::string out;
  for (auto s = src.fetch(); !s.empty(); s = src.fetch())
    out.append(reinterpret_cast<const char*>(s.data()), s.size());
  return out;
}

struct Sizes {
  size_t text, chunk, piece, pieces;
};

TEST(ReadAhead, HandsOverEveryByteInOrder) {
  const Sizes cases[] = {
      {0, 64, 16, 2},         {1, 1, 1, 2},          {1000, 1, 7, 2},
      {1000, 333, 64, 3},     {100000, 4096, 1, 4},  {100000, 65536, 4096, 8},
      {100000, 7, 100000, 2}, {4096, 4096, 4096, 2},
  };
  for (const Sizes& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " bytes in chunks of " << c.chunk << ", " << c.pieces
                                      << " pieces of " << c.piece);
    const std::string text = numbered(c.text);
    MemorySource inner(text, c.chunk);
    ReadAhead ahead(inner, c.piece, c.pieces);
    EXPECT_EQ(drain_all(ahead), text);
    EXPECT_TRUE(ahead.fetch().empty()) << "and empty again";
    EXPECT_EQ(ahead.error(), 0);
  }
}

// Gives its bytes, then fails or throws, as a bad sector or a break would.
class Failing : public ByteSource {
 public:
  Failing(std::string bytes, bool throws) : m_bytes(std::move(bytes)), m_throws(throws) {}
  std::atomic<int> fetches{0};
  std::atomic<bool> sigint_blocked{false};

 protected:
  std::span<const uint8_t> next_chunk() override {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigint_blocked = sigismember(&mask, SIGINT) == 1;
    if (fetches++ == 0) return {reinterpret_cast<const uint8_t*>(m_bytes.data()), m_bytes.size()};
    if (m_throws) throw platform::Break(SIGINT);
    set_error(EIO);
    return {};
  }

 private:
  std::string m_bytes;
  bool m_throws;
};

TEST(ReadAhead, TakesOverTheInnerErrorOnlyAtTheEnd) {
  Failing inner(numbered(5000), false);
  ReadAhead ahead(inner, 1024, 2);
  std::string got;
  for (auto s = ahead.fetch(); !s.empty(); s = ahead.fetch()) {
    EXPECT_EQ(ahead.error(), 0) << "not while bytes before the failure come";
    got.append(reinterpret_cast<const char*>(s.data()), s.size());
  }
  EXPECT_EQ(got, numbered(5000));
  EXPECT_EQ(ahead.error(), EIO);
}

TEST(ReadAhead, AThrowComesOutAfterTheBytesBeforeIt) {
  Failing inner(numbered(3000), true);
  ReadAhead ahead(inner, 1000, 4);
  std::string got;
  try {
    for (auto s = ahead.fetch(); !s.empty(); s = ahead.fetch())
      got.append(reinterpret_cast<const char*>(s.data()), s.size());
    ADD_FAILURE() << "no throw";
  } catch (const platform::Break& b) {
    EXPECT_EQ(b.signo, SIGINT);
  }
  EXPECT_EQ(got, numbered(3000));
  EXPECT_TRUE(inner.sigint_blocked) << "signals are left to the filter's thread";
}

// An input without end, given up after its first bytes: the thread stops.
TEST(ReadAhead, GivenUpEarlyStopsItsThread) {
  class Endless : public ByteSource {
   protected:
    std::span<const uint8_t> next_chunk() override { return {m_buf, sizeof m_buf}; }

   private:
    uint8_t m_buf[4096] = {};
  };
  for (size_t taken : {0, 1, 50}) {
    Endless inner;
    ReadAhead ahead(inner, 8192, 3);
    for (size_t k = 0; k < taken; ++k) ASSERT_FALSE(ahead.fetch().empty());
  }  // each destructor returns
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
