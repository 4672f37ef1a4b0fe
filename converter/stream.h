// stream.h - buffered byte input and output for the filter: byte-at-a-time calls
// that reach the system only once per buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace plindo {

// ByteSource - the input, handed over in chunks by a subclass. Readers keep
// their own cursor in the chunk and fetch the next one when it is used up.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  //  fetch - the next bytes of the input; empty at its end or after a failure,
  //  and empty again on every later call
  std::span<const uint8_t> fetch() { return m_back.empty() ? next_chunk() : std::exchange(m_back, {}); }
  //  fetch_into - the next bytes put into room, as many as fit and are there
  //  (a file is read straight into it); how many, 0 at the end or after a failure
  size_t fetch_into(std::span<uint8_t> room);
  //  put_back - the last bytes of the chunk fetched last are not used after
  //  all: the next fetch starts with them
  void put_back(std::span<const uint8_t> tail) { m_back = tail; }
  //  error - the errno of a failed read, 0 when the input simply ended
  int error() const { return m_error; }

 protected:
  //  next_chunk - the next bytes; an empty span at the end of the input or
  //  after a failure (then set_error first), and from then on
  virtual std::span<const uint8_t> next_chunk() = 0;
  //  read_into - for a source that can put its next bytes into the caller's
  //  room itself: how many, as fetch_into; -1 for one that cannot
  virtual ptrdiff_t read_into(std::span<uint8_t>) { return -1; }
  void set_error(int err) {
    if (!m_error) m_error = err;
  }

 private:
  int m_error = 0;                  // errno of the first failed read
  std::span<const uint8_t> m_back;  // bytes put back or left over, handed over first
};

// ByteSink - the output, written into a buffer that is handed to drain()
// whenever it is full and at flush(). Writers may fill buffer() directly and
// then report how far with commit().
class ByteSink {
 public:
  explicit ByteSink(size_t capacity) : m_buf(capacity ? capacity : 1) {}
  virtual ~ByteSink() = default;

  void write(uint8_t c) {
    if (m_len == m_buf.size()) flush();
    m_buf[m_len++] = c;
  }
  //  write - these bytes, one after the other
  void write(std::span<const uint8_t> bytes);
  //  buffer - the free part of the buffer (flushed first when it is full)
  std::span<uint8_t> buffer() {
    if (m_len == m_buf.size()) flush();
    return {m_buf.data() + m_len, m_buf.size() - m_len};
  }
  //  commit - the first k bytes of buffer() have been written
  void commit(size_t k) { m_len += k; }
  //  flush - everything written so far goes to drain()
  void flush();
  //  drop_if - from now on flush() throws the bytes away instead whenever
  //  pred() holds (for output that is going to be made anew)
  void drop_if(std::function<bool()> pred) { m_drop_if = std::move(pred); }
  //  error - the errno of the first failed write, 0 when all went well
  int error() const { return m_error; }
  //  finish - flushes, and waits until every byte has reached its place (a
  //  sink that writes on another thread); 0 or the errno of the first failure
  virtual int finish() {
    flush();
    return m_error;
  }

 protected:
  //  drain - deliver these bytes; return 0, or the errno of a failure. After a
  //  failure nothing more is delivered.
  virtual int drain(std::span<const uint8_t> bytes) = 0;
  //  swap_buffer - inside drain(): the buffer (holding the bytes drained) is
  //  exchanged for other, which must be as large; a sink that writes on another
  //  thread hands the full one over so, without a copy
  void swap_buffer(std::vector<uint8_t>& other) { m_buf.swap(other); }

 private:
  std::vector<uint8_t> m_buf;       // bytes written and not yet drained
  size_t m_len = 0;                 // how many of m_buf are in use
  int m_error = 0;                  // errno of the first failed drain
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
  ptrdiff_t read_into(std::span<uint8_t> room) override;

 private:
  int m_fd;                    // descriptor read from; not closed here
  std::vector<uint8_t> m_buf;  // one block
  bool m_done = false;         // end or failure seen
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

//  write_all - the whole span to fd, retrying short and interrupted writes;
//  0, or the errno of the failure
int write_all(int fd, std::span<const uint8_t> bytes);

}  // namespace plindo
