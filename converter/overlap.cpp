// overlap.cpp - the writing thread of the converter.
#include "overlap.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "breaks.h"

namespace plindo {

std::thread quiet_thread(std::function<void()> f) {
  // The new thread starts with the mask of the one that makes it: every signal
  // blocked from its first instruction on, the caller's mask back afterwards.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  struct Restore {
    sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&old};
  return std::thread(std::move(f));
}

WriteBehind::WriteBehind(int fd, size_t capacity, size_t buffers)
    : ByteSink(capacity), m_fd(fd), m_queue(std::max<size_t>(buffers, 1)) {
  for (Buffer& b : m_queue) b.bytes.resize(capacity ? capacity : 1);
  m_thread = quiet_thread([this] { write_out(); });
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard l(m_mutex);
    m_stop = true;
  }
  m_queued.notify_one();
  m_thread.join();
}

int WriteBehind::drain(std::span<const uint8_t> bytes) {
  std::unique_lock l(m_mutex);
  m_written.wait(l, [&] { return m_write_error || m_count < m_queue.size(); });
  if (m_write_error) return m_write_error;
  Buffer& b = m_queue[(m_head + m_count) % m_queue.size()];
  swap_buffer(b.bytes);  // b now holds the bytes, and the sink goes on in b's old buffer
  b.len = bytes.size();
  const bool wake = ++m_count == wake_at();
  l.unlock();
  if (wake) m_queued.notify_one();
  return 0;
}

int WriteBehind::finish() {
  flush();
  std::unique_lock l(m_mutex);
  m_finishing = true;
  m_queued.notify_one();
  m_written.wait(l, [&] { return m_count == 0; });
  return error() ? error() : m_write_error;
}

void WriteBehind::write_out() {
  std::unique_lock l(m_mutex);
  for (;;) {
    // Asleep until half the ring is queued (or the last buffers): one wake-up
    // per half ring, not one per buffer; then it writes until none is left.
    if (m_count == 0)
      m_queued.wait(l, [&] { return m_stop || m_count >= wake_at() || (m_finishing && m_count > 0); });
    if (m_stop) return;
    Buffer& b = m_queue[m_head];
    l.unlock();
    int err = 0;
    try {
      err = write_all(m_fd, {b.bytes.data(), b.len});
    } catch (const platform::Break&) {  // no signal reaches this thread, so none interrupts the write
      err = EINTR;
    }
    l.lock();
    m_head = (m_head + 1) % m_queue.size();
    --m_count;
    if (err && !m_write_error) {
      m_write_error = err;
      m_count = 0;  // nothing after a failure is written
    }
    m_written.notify_one();
  }
}

}  // namespace plindo
