// stream.h - buffered byte input and output for the filter: byte-at-a-time calls
// that reach the system only once per buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace plindo {

// ByteSource - the input, handed over in chunks by a subclass. Readers keep
// their own cursor in the chunk and fetch the next one when it is used up.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  //  fetch - the next bytes of the input; empty at its end or after a failure,
  //  and empty again on every later call
  std::span<const uint8_t> fetch() { return next_chunk(); }
  //  error - the errno of a failed read, 0 when the input simply ended
  int error() const { return m_error; }

 protected:
  //  next_chunk - the next bytes; an empty span at the end of the input or
  //  after a failure (then set_error first), and from then on
  virtual std::span<const uint8_t> next_chunk() = 0;
  void set_error(int err) { if (!m_error) m_error = err; }

 private:
  int m_error = 0;  // errno of the first failed read
};

// ByteSink - the output, written into a buffer that is handed to drain()
// whenever it is full and at flush(). Writers may fill buffer() directly and
// then report how far with commit(). A sink may deliver in the background:
// flush() then also waits until everything has been delivered.
class ByteSink {
 public:
  explicit ByteSink(size_t capacity) : m_buf(capacity ? capacity : 1) {}
  virtual ~ByteSink() = default;

  void write(uint8_t c) {
    if (m_len == m_buf.size()) spill();
    m_buf[m_len++] = c;
  }
  //  buffer - the free part of the buffer (handed on first when it is full)
  std::span<uint8_t> buffer() {
    if (m_len == m_buf.size()) spill();
    return {m_buf.data() + m_len, m_buf.size() - m_len};
  }
  //  commit - the first k bytes of buffer() have been written
  void commit(size_t k) { m_len += k; }
  //  flush - everything written so far goes to drain(), and is delivered
  void flush();
  //  drop_if - from now on flush() throws the bytes away instead whenever
  //  pred() holds (for output that is going to be made anew)
  void drop_if(std::function<bool()> pred) { m_drop_if = std::move(pred); }
  //  error - the errno of the first failed write, 0 when all went well
  int error() const { return m_error; }

 protected:
  //  drain - deliver these bytes; return 0, or the errno of a failure. After a
  //  failure nothing more is delivered.
  virtual int drain(std::span<const uint8_t> bytes) = 0;
  //  settle - wait until all bytes drained so far are delivered; 0, or the
  //  errno of a failure (for sinks that deliver in the background)
  virtual int settle() { return 0; }
  //  storage - the buffer itself, for a sink that swaps it for another of the
  //  same size in drain(), while the bytes handed over are being delivered
  std::vector<uint8_t>& storage() { return m_buf; }

 private:
  void spill();  // the full buffer to drain()

  std::vector<uint8_t> m_buf;  // bytes written and not yet drained
  size_t m_len = 0;            // how many of m_buf are in use
  int m_error = 0;             // errno of the first failed drain
  std::function<bool()> m_drop_if;  // when it holds, flush() drains nothing
};

// MemorySource - bytes from memory, handed over in chunks of a chosen size
// (tests use small chunks to put buffer boundaries everywhere).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, size_t chunk = 65536)
      : m_bytes(bytes), m_chunk(chunk ? chunk : 1) {}

 protected:
  std::span<const uint8_t> next_chunk() override;

 private:
  std::string_view m_bytes;  // what remains to be handed over
  size_t m_chunk;            // bytes per chunk
};

// StringSink - collects the output in a string.
class StringSink : public ByteSink {
 public:
  explicit StringSink(size_t capacity = 65536) : ByteSink(capacity) {}
  std::string text;  // everything drained so far

 protected:
  int drain(std::span<const uint8_t> bytes) override;
};

// FdSource - reads a file descriptor in blocks. A break signal (arrived before
// a block, or interrupting its read) ends the program through the platform's
// break handling.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd, size_t block = 131072) : m_fd(fd), m_buf(block ? block : 1) {}

 protected:
  std::span<const uint8_t> next_chunk() override;

 private:
  int m_fd;                    // descriptor read from; not closed here
  std::vector<uint8_t> m_buf;  // one block
  bool m_done = false;         // end or failure seen
};

// ThreadedFdSource - reads a regular file from a thread of its own, one block
// ahead: while a block is converted, the next one is read. A break signal
// (arrived before a block) ends the program through the platform's break
// handling; the thread takes no signals. The file position runs ahead of what
// was fetched by up to two blocks.
class ThreadedFdSource : public ByteSource {
 public:
  explicit ThreadedFdSource(int fd, size_t block = 131072);
  ~ThreadedFdSource() override;
  ThreadedFdSource(const ThreadedFdSource&) = delete;
  ThreadedFdSource& operator=(const ThreadedFdSource&) = delete;

 protected:
  std::span<const uint8_t> next_chunk() override;

 private:
  void work();

  int m_fd;                      // descriptor read from; not closed here
  std::vector<uint8_t> m_front;  // the block handed out last
  std::vector<uint8_t> m_back;   // the block being read
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_reading = false;        // a read into m_back is asked for or under way
  size_t m_got = 0;              // bytes the last read put into m_back
  int m_failed = 0;              // its errno
  bool m_done = false;           // end or failure handed out
  bool m_stop = false;           // the thread is to end
  std::thread m_thread;          // started with the first fetch
};

// FdSink - writes to a file descriptor, retrying short and interrupted writes.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd, size_t capacity = 131072) : ByteSink(capacity), m_fd(fd) {}

 protected:
  int drain(std::span<const uint8_t> bytes) override;

 private:
  int m_fd;  // descriptor written to; not closed here
};

// ThreadedFdSink - writes to a file descriptor from a thread of its own, one
// buffer at a time, while the next one is filled: the conversion does not
// wait for the system to take its output. A failure is reported by the next
// drain or by flush(); the destructor waits for a write in progress. The
// thread takes no signals (they stay with the program's own thread) and
// retries short and interrupted writes.
class ThreadedFdSink : public ByteSink {
 public:
  explicit ThreadedFdSink(int fd, size_t capacity = 131072);
  ~ThreadedFdSink() override;
  ThreadedFdSink(const ThreadedFdSink&) = delete;
  ThreadedFdSink& operator=(const ThreadedFdSink&) = delete;

 protected:
  int drain(std::span<const uint8_t> bytes) override;
  int settle() override;

 private:
  void work();

  int m_fd;                      // descriptor written to; not closed here
  std::vector<uint8_t> m_spare;  // the buffer being written, or free
  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_job = 0;              // bytes of m_spare to write; 0 when idle
  int m_failed = 0;              // errno of a failed write
  bool m_stop = false;           // the thread is to end
  std::thread m_thread;          // started with the first drain
};

//  write_all - the whole span to fd, retrying short and interrupted writes;
//  0, or the errno of the failure
int write_all(int fd, std::span<const uint8_t> bytes);

}  // namespace plindo
