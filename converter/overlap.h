// overlap.h - writing behind on a thread of its own, so that the converting
// threads only convert: while they work on the next pieces of a large file,
// the last ones are written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "stream.h"

namespace plindo {

// WriteBehind - an output to a file descriptor whose full buffers are written
// by a thread of its own while the next one fills; a ring of buffers, so that
// the filter waits only when the writes fall behind by all of them. A failed
// write is reported by the next drain and by finish(); the buffers after it
// are not written. Break signals are blocked on the thread.
class WriteBehind : public ByteSink {
 public:
  WriteBehind(int fd, size_t capacity, size_t buffers);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  //  what is not written yet is dropped (the output is being given up, or
  //  finish() has already waited); the thread is stopped and waited for
  ~WriteBehind() override;

  //  finish - flushes and waits until every byte is written; 0 or the errno
  //  of the first failure
  int finish() override;

 protected:
  int drain(std::span<const uint8_t> bytes) override;

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    size_t len = 0;
  };
  void write_out();  // the thread: writes the queued buffers in turn
  size_t wake_at() const { return (m_queue.size() + 1) / 2; }  // queued buffers that wake the thread

  int m_fd;                     // descriptor written to; not closed here
  std::vector<Buffer> m_queue;  // a ring: queued buffers from m_head on
  std::mutex m_mutex;
  std::condition_variable m_queued;   // a buffer has been queued, or stop
  std::condition_variable m_written;  // a buffer has been written (or dropped)
  size_t m_head = 0;                  // the oldest queued buffer (guarded)
  size_t m_count = 0;                 // how many are queued, the one being written among them (guarded)
  int m_write_error = 0;              // errno of the first failed write (guarded)
  bool m_stop = false;                // the thread is to end (guarded)
  bool m_finishing = false;           // finish() waits for the last buffers (guarded)
  std::thread m_thread;
};

//  quiet_thread - a thread running f with every signal blocked, so that
//  signals are taken by the threads that look for them
std::thread quiet_thread(std::function<void()> f);

}  // namespace plindo
