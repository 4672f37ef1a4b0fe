// parallel.cpp - the filter on a pool of threads, piece by piece.
#include "parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "overlap.h"

namespace plindo {

bool cut_after(const uint8_t* p, size_t k) {
  const uint8_t b = p[k], before = p[k - 1];
  return b != before && kept_byte(b) && !((before == CR || before == LF) && p[k - 2] == '-');
}

namespace {

// AppendSink - output appended to a vector, the one set last.
class AppendSink : public ByteSink {
 public:
  AppendSink() : ByteSink(16384) {}
  void set_target(std::vector<uint8_t>& to) { m_to = &to; }

 protected:
  int drain(std::span<const uint8_t> bytes) override {
    m_to->insert(m_to->end(), bytes.begin(), bytes.end());
    return 0;
  }

 private:
  std::vector<uint8_t>* m_to = nullptr;
};

// Stretch - the input from a place where no cut came, up to the first cut in
// the first bytes of a later chunk (or the end): the part the calling thread
// converts itself. The bytes after that cut are put back into the input.
class Stretch : public ByteSource {
 public:
  Stretch(std::span<const uint8_t> first, ByteSource& in, size_t search)
      : m_first(first), m_in(in), m_search(search) {}
  bool cut() const { return m_cut; }  // it ended at a cut, not at the end of the input
  uint8_t last() const { return m_last; }

 protected:
  std::span<const uint8_t> next_chunk() override {
    if (m_done) return {};
    if (!m_first.empty()) return std::exchange(m_first, {});
    std::span<const uint8_t> c = m_in.fetch();
    if (c.empty()) {
      m_done = true;
      set_error(m_in.error());
      return {};
    }
    for (size_t k = 2; k < std::min(c.size(), m_search); ++k) {
      if (cut_after(c.data(), k)) {  // the rest of the chunk goes back to the pieces
        m_done = m_cut = true;
        m_last = c[k];
        m_in.put_back(c.subspan(k + 1));
        return c.first(k + 1);
      }
    }
    return c;
  }

 private:
  std::span<const uint8_t> m_first;  // the piece that had no cut
  ByteSource& m_in;
  size_t m_search;
  bool m_done = false, m_cut = false;
  uint8_t m_last = 0;
};

struct Piece {
  std::vector<uint8_t> in;   // its input bytes (sized once)
  size_t len = 0;            // how many of them
  Filter start, end;         // the filter's state before and after it
  std::vector<uint8_t> out;  // converted
  std::exception_ptr thrown;
  bool done = false;
};

// Pool - the converting threads and the ring of pieces they take in turn.
class Pool {
 public:
  Pool(size_t piece_size, unsigned threads) : m_ring(threads + 2) {
    for (Piece& p : m_ring) p.in.resize(piece_size);
    for (unsigned t = 0; t < threads; ++t) m_threads.push_back(quiet_thread([this] { work(); }));
  }
  ~Pool() {
    {
      std::lock_guard l(m_mutex);
      m_stop = true;
    }
    m_filled.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

  //  next - the piece to fill next, once the ones before it have gone out
  Piece& next(ByteSink& out) {
    while (m_count - m_emitted == m_ring.size()) emit_oldest(out);
    return m_ring[m_count % m_ring.size()];
  }
  //  convert - the piece next() gave is filled: to the threads
  void convert() {
    {
      std::lock_guard l(m_mutex);
      m_ring[m_count % m_ring.size()].done = false;
      ++m_count;
    }
    m_filled.notify_one();
  }
  //  emit_all - every piece converted and written out, in order; the state
  //  after the last one (or keep, when there is none)
  void emit_all(ByteSink& out, Filter& last) {
    while (m_emitted < m_count) last = emit_oldest(out).end;  // refilled only by this thread
  }

 private:
  const Piece& emit_oldest(ByteSink& out) {
    Piece& p = m_ring[m_emitted % m_ring.size()];
    {
      std::unique_lock l(m_mutex);
      m_converted.wait(l, [&] { return p.done; });
    }
    if (p.thrown) std::rethrow_exception(std::exchange(p.thrown, nullptr));
    out.write(p.out);
    ++m_emitted;  // only this thread fills and emits: free for the next fill
    return p;
  }

  void work() {
    AppendSink sink;  // one for all the pieces this thread converts
    std::unique_lock l(m_mutex);
    for (;;) {
      m_filled.wait(l, [&] { return m_stop || m_taken < m_count; });
      if (m_stop) return;
      Piece& p = m_ring[m_taken++ % m_ring.size()];
      l.unlock();
      try {
        p.out.clear();
        Filter f = p.start;
        MemorySource src({reinterpret_cast<const char*>(p.in.data()), p.len}, p.len);
        sink.set_target(p.out);
        f.run(src, sink);
        p.end = f;
      } catch (...) {
        p.thrown = std::current_exception();
      }
      l.lock();
      p.done = true;
      m_converted.notify_one();
    }
  }

  std::vector<Piece> m_ring;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_filled;     // a piece is to be converted, or stop
  std::condition_variable m_converted;  // a piece is converted
  size_t m_count = 0;                   // pieces handed over so far (guarded)
  size_t m_taken = 0;                   // pieces a thread has taken (guarded)
  size_t m_emitted = 0;                 // pieces written out (calling thread)
  bool m_stop = false;                  // the threads are to end (guarded)
};

}  // namespace

void filter_on_threads(Filter& f, ByteSource& in, ByteSink& out, const Pieces& pieces) {
  const size_t size = std::max<size_t>(pieces.size, 8);
  const size_t search = std::clamp<size_t>(pieces.search, 3, size);
  Pool pool(size, std::max(pieces.threads, 1u));
  Filter state = f;            // the filter's state where the next piece starts
  std::vector<uint8_t> carry;  // bytes after the last cut, for the next piece
  for (bool end = false; !end;) {
    Piece& p = pool.next(out);
    std::copy(carry.begin(), carry.end(), p.in.begin());
    p.len = carry.size();
    carry.clear();
    while (p.len < size) {  // a file is read straight into the piece
      const size_t n = in.fetch_into({p.in.data() + p.len, size - p.len});
      if (n == 0) {
        end = true;
        break;
      }
      p.len += n;
    }
    p.start = state;
    if (end) {  // the last piece ends with the input
      if (p.len) pool.convert();
      pool.emit_all(out, state);
      break;
    }
    // The last cut in the last bytes searched.
    const size_t lowest = std::max<size_t>(2, p.len - search);
    size_t k = p.len;
    bool found = false;
    while (k > lowest && !(found = cut_after(p.in.data(), --k))) {
    }
    if (found) {
      carry.assign(p.in.begin() + ptrdiff_t(k) + 1, p.in.begin() + ptrdiff_t(p.len));
      p.len = k + 1;
      state = Filter{};
      state.rem = p.in[k];
      pool.convert();
      continue;
    }
    // No cut: everything before goes out, and this thread converts on from
    // here up to the next cut.
    pool.emit_all(out, state);
    Filter g = p.start;
    Stretch stretch({p.in.data(), p.len}, in, search);
    g.run(stretch, out);
    if (!stretch.cut()) {
      state = g;
      break;
    }
    state = Filter{};
    state.rem = stretch.last();
  }
  out.flush();
  f = state;
}

}  // namespace plindo
