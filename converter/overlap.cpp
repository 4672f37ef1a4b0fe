// overlap.cpp - the reading and writing threads of the converter.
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

ReadAhead::ReadAhead(ByteSource& inner, size_t piece, size_t pieces)
    : m_inner(inner), m_ring(std::max<size_t>(pieces, 2)) {
  for (Piece& p : m_ring) p.bytes.resize(std::max<size_t>(piece, 1));
  m_thread = quiet_thread([this] { fill(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard l(m_mutex);
    m_stop = true;
  }
  m_freed.notify_one();
  m_thread.join();
}

void ReadAhead::fill() {
  std::span<const uint8_t> rest;  // fetched and not yet copied
  for (size_t k = 0;; k = (k + 1) % m_ring.size()) {
    {
      std::unique_lock l(m_mutex);
      // With the ring full, the thread sleeps until half of it is free again:
      // one wake-up per half ring, not one per piece.
      if (m_ready == m_ring.size()) m_freed.wait(l, [&] { return m_stop || m_ready <= m_ring.size() / 2; });
      if (m_stop) return;
    }
    // Piece k is free: the reader has given it back (or never had it).
    Piece& piece = m_ring[k];
    piece.len = 0;
    bool last = false;
    int err = 0;
    std::exception_ptr thrown;
    try {
      while (piece.len < piece.bytes.size()) {
        if (rest.empty()) {
          rest = m_inner.fetch();
          if (rest.empty()) {
            last = true;
            err = m_inner.error();
            break;
          }
        }
        const size_t n = std::min(rest.size(), piece.bytes.size() - piece.len);
        std::memcpy(piece.bytes.data() + piece.len, rest.data(), n);
        piece.len += n;
        rest = rest.subspan(n);
      }
    } catch (...) {  // handed over after the bytes before it
      thrown = std::current_exception();
      last = true;
    }
    {
      std::lock_guard l(m_mutex);
      ++m_ready;
      if (last) {
        m_last = true;
        m_inner_error = err;
        m_thrown = thrown;
      }
    }
    m_filled.notify_one();
    if (last) return;
  }
}

std::span<const uint8_t> ReadAhead::next_chunk() {
  platform::check_break();  // a long conversion ends at Ctrl-C, as with a plain read
  std::unique_lock l(m_mutex);
  for (;;) {
    if (m_holding) {  // the piece handed over last time is used up
      m_holding = false;
      --m_ready;
      m_next = (m_next + 1) % m_ring.size();
      if (m_ready == m_ring.size() / 2) m_freed.notify_one();
    }
    if (m_ended) return {};
    m_filled.wait(l, [&] { return m_ready > 0 || m_last; });
    if (m_ready == 0) {  // everything handed over, and then the end
      m_ended = true;
      if (m_thrown) std::rethrow_exception(std::exchange(m_thrown, nullptr));
      set_error(m_inner_error);
      return {};
    }
    m_holding = true;
    const Piece& piece = m_ring[m_next];
    if (piece.len) return {piece.bytes.data(), piece.len};
  }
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
