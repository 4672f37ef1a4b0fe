// stream_test.cpp - the input source and the output sink that read and write
// from threads of their own: every byte arrives, in order; a failure is
// reported, not lost.
#include "stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "temp_dir.h"

namespace plindo {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Bytes written one at a time and in pieces through buffer() and commit(),
// with buffers of several sizes: the file holds them all, in order.
TEST(ThreadedFdSink, WritesEveryByteInOrder) {
  platform::testing::TempDir dir;
  std::mt19937 rng(3);
  std::string all(3 << 20, '\0');
  for (char& c : all) c = char(rng());
  for (size_t cap : {1, 7, 4096, 131072}) {
    // Every buffer is one hand-over between the threads: tiny ones get less.
    const std::string want = all.substr(0, cap < 4096 ? 5000 : all.size());
    std::string path = (dir.path() / ("out" + std::to_string(cap))).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
      ThreadedFdSink sink(fd, cap);
      size_t k = 0;
      while (k < want.size()) {
        if (rng() % 2) {
          sink.write(uint8_t(want[k++]));
          continue;
        }
        auto room = sink.buffer();
        size_t n = std::min({room.size(), want.size() - k, size_t(rng() % 5000)});
        std::copy_n(want.data() + k, n, room.data());
        sink.commit(n);
        k += n;
      }
      sink.flush();
      EXPECT_EQ(sink.error(), 0);
      // All delivered at flush(), before the sink is gone.
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t(want.size())) << "cap " << cap;
    }
    ::close(fd);
    EXPECT_EQ(read_all(path), want) << "cap " << cap;
  }
}

// A full disk: the failure shows at the next hand-over or at flush().
TEST(ThreadedFdSink, FullDiskIsReported) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  {
    ThreadedFdSink sink(fd, 4096);
    for (int k = 0; k < 100000; ++k) sink.write('x');
    sink.flush();
    EXPECT_EQ(sink.error(), ENOSPC);
  }
  {
    ThreadedFdSink sink(fd, 4096);
    for (int k = 0; k < 10; ++k) sink.write('x');  // within one buffer: only flush() delivers
    EXPECT_EQ(sink.error(), 0);
    sink.flush();
    EXPECT_EQ(sink.error(), ENOSPC);
  }
  ::close(fd);
}

// A descriptor that takes no writes: reported the same way.
TEST(ThreadedFdSink, WriteToAReadOnlyDescriptorIsReported) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ThreadedFdSink sink(fds[0], 16);
    for (int k = 0; k < 100; ++k) sink.write('x');
    sink.flush();
    EXPECT_EQ(sink.error(), EBADF);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// Dropped without flush() while a write is under way (the unwinding after a
// break): the destructor waits for it and returns.
TEST(ThreadedFdSink, DestroyedWhileWritingWaitsForTheWrite) {
  platform::testing::TempDir dir;
  std::string path = (dir.path() / "out").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    ThreadedFdSink sink(fd, 1 << 20);
    for (int k = 0; k < (1 << 20) + 1; ++k) sink.write('y');  // one full buffer handed over
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t(1 << 20));
  ::close(fd);
}

std::string fetch_all(ByteSource& src) {
  std::string got;
  for (auto s = src.fetch(); !s.empty(); s = src.fetch()) got.append(s.begin(), s.end());
  return got;
}

// A file read a block ahead, with blocks of several sizes: every byte, in
// order; then the end, again on every later fetch.
TEST(ThreadedFdSource, ReadsEveryByteInOrder) {
  platform::testing::TempDir dir;
  std::mt19937 rng(4);
  std::string want(1 << 20, '\0');
  for (char& c : want) c = char(rng());
  std::string path = (dir.path() / "in").string();
  std::ofstream(path, std::ios::binary) << want;
  for (size_t block : {1000, 4096, 131072, 4 << 20}) {
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
      ThreadedFdSource src(fd, block);
      EXPECT_EQ(fetch_all(src), want) << "block " << block;
      EXPECT_TRUE(src.fetch().empty());
      EXPECT_EQ(src.error(), 0);
    }
    ::close(fd);
  }
}

// A read that fails (a directory) ends the input with its errno.
TEST(ThreadedFdSource, ReadFailureEndsTheInputAndIsKept) {
  platform::testing::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  {
    ThreadedFdSource src(fd, 4096);
    EXPECT_TRUE(src.fetch().empty());
    EXPECT_EQ(src.error(), EISDIR);
  }
  ::close(fd);
}

// Dropped after one block, with the next being read: the destructor waits.
TEST(ThreadedFdSource, DroppedEarlyWaitsForItsRead) {
  platform::testing::TempDir dir;
  std::string path = (dir.path() / "in").string();
  std::ofstream(path, std::ios::binary) << std::string(100000, 'z');
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    ThreadedFdSource src(fd, 1000);
    EXPECT_EQ(src.fetch().size(), 1000u);
  }
  ::close(fd);
}

}  // namespace
}  // namespace plindo
