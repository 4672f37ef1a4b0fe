// stream.cpp - buffered byte input and output for the filter.
#include "stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "breaks.h"

namespace plindo {

void ByteSink::flush() {
  if (m_len && !m_error && !(m_drop_if && m_drop_if())) m_error = drain({m_buf.data(), m_len});
  m_len = 0;
}

void ByteSink::write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    std::span<uint8_t> room = buffer();
    const size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    commit(n);
    bytes = bytes.subspan(n);
  }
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

int FdSink::drain(std::span<const uint8_t> bytes) {
  return write_all(m_fd, bytes);
}

}  // namespace plindo
