// stream.cpp - buffered byte input and output for the filter.
#include "stream.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "breaks.h"

namespace plindo {

void ByteSink::spill() {
  if (m_len && !m_error && !(m_drop_if && m_drop_if())) m_error = drain({m_buf.data(), m_len});
  m_len = 0;
}

void ByteSink::flush() {
  spill();
  if (int err = settle(); err && !m_error) m_error = err;
}

std::span<const uint8_t> MemorySource::next_chunk() {
  size_t k = std::min(m_chunk, m_bytes.size());
  auto chunk = std::span(reinterpret_cast<const uint8_t*>(m_bytes.data()), k);
  m_bytes.remove_prefix(k);
  return chunk;
}

int StringSink::drain(std::span<const uint8_t> bytes) {
  text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return 0;
}

std::span<const uint8_t> FdSource::next_chunk() {
  platform::check_break();  // a long conversion ends at Ctrl-C too, not only a waiting read
  while (!m_done) {
    ssize_t k = ::read(m_fd, m_buf.data(), m_buf.size());
    if (k > 0) return {m_buf.data(), size_t(k)};
    if (k < 0 && errno == EINTR) {
      platform::check_break();  // Ctrl-C ends the program; other signals: read on
      continue;
    }
    if (k < 0) set_error(errno);
    m_done = true;
  }
  return {};
}

ThreadedFdSource::ThreadedFdSource(int fd, size_t block)
    : m_fd(fd), m_front(block ? block : 1), m_back(block ? block : 1) {}

ThreadedFdSource::~ThreadedFdSource() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

std::span<const uint8_t> ThreadedFdSource::next_chunk() {
  platform::check_break();  // a long conversion ends at Ctrl-C too
  if (m_done) return {};
  std::unique_lock lock(m_mutex);
  if (!m_thread.joinable()) {
    m_reading = true;
    // The thread starts with every signal blocked, so that a break reaches
    // the program's own thread and its handling there.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    m_thread = std::thread([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  m_cv.wait(lock, [&] { return !m_reading; });
  if (m_failed || m_got == 0) {
    if (m_failed) set_error(m_failed);
    m_done = true;
    return {};
  }
  m_front.swap(m_back);
  size_t got = m_got;
  m_reading = true;  // the next block, into the one handed out before
  lock.unlock();
  m_cv.notify_all();
  return {m_front.data(), got};
}

void ThreadedFdSource::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [&] { return m_reading || m_stop; });
    if (m_stop) return;
    lock.unlock();
    ssize_t k;
    do k = ::read(m_fd, m_back.data(), m_back.size());
    while (k < 0 && errno == EINTR);
    int err = k < 0 ? errno : 0;
    lock.lock();
    m_got = k > 0 ? size_t(k) : 0;
    m_failed = err;
    m_reading = false;
    m_cv.notify_all();
    if (k <= 0) return;  // the end, or a failure: nothing more is read
  }
}

int write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t k = ::write(fd, bytes.data(), bytes.size());
    if (k < 0) {
      if (errno != EINTR) return errno;
      platform::check_break();
      continue;
    }
    if (k == 0) return EIO;  // a regular file that takes nothing: treat as an I/O error
    bytes = bytes.subspan(size_t(k));
  }
  return 0;
}

int FdSink::drain(std::span<const uint8_t> bytes) { return write_all(m_fd, bytes); }

ThreadedFdSink::ThreadedFdSink(int fd, size_t capacity) : ByteSink(capacity), m_fd(fd) {}

ThreadedFdSink::~ThreadedFdSink() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

int ThreadedFdSink::drain(std::span<const uint8_t> bytes) {
  if (!m_thread.joinable()) {
    m_spare.resize(storage().size());
    // The thread starts with every signal blocked, so that a break reaches
    // the program's own thread and its handling there.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    m_thread = std::thread([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_job == 0; });
  if (m_failed) return m_failed;
  storage().swap(m_spare);  // the bytes handed over are now in m_spare
  m_job = bytes.size();
  lock.unlock();
  m_cv.notify_all();
  return 0;
}

int ThreadedFdSink::settle() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_job == 0; });
  return m_failed;
}

void ThreadedFdSink::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [&] { return m_job != 0 || m_stop; });
    if (m_job == 0) return;
    std::span<const uint8_t> bytes(m_spare.data(), m_job);
    lock.unlock();
    int err = 0;
    while (!bytes.empty()) {
      ssize_t k = ::write(m_fd, bytes.data(), bytes.size());
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        err = k < 0 ? errno : EIO;  // a regular file that takes nothing: an I/O error
        break;
      }
      bytes = bytes.subspan(size_t(k));
    }
    lock.lock();
    m_failed = err;
    m_job = 0;
    m_cv.notify_all();
  }
}

}  // namespace plindo
