// parallel.cpp - the filter on a pool of threads, piece by piece.
#include "parallel.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "decode.h"
#include "overlap.h"

namespace plindo {

namespace {

bool line_end(uint8_t b) {
  return b == CR || b == LF;
}

// A ruler's end: five hyphens and a line-end pair. Of the five, the last four
// take their repeat tests one after the other (only the first can be a byte
// copied behind a broken word's line end), so the last one is dropped as a
// repeat: no hyphen is pending, and the line end is classified, its pair
// copied. rem is that line end; i is 0, as after every hyphen that counts.
bool ruler_end(const uint8_t* p, size_t k) {
  if (k < 6 || !line_end(p[k]) || !line_end(p[k - 1]) || p[k - 2] != '-') return false;
  for (size_t j = k - 6; j < k - 1; ++j)
    if (p[j] != '-') return false;
  return true;
}

}  // namespace

bool cut_after(const uint8_t* p, size_t k) {
  const uint8_t b = p[k], before = p[k - 1];
  if (line_end(b)) return ruler_end(p, k);  // no kept byte
  return b != before && kept_byte(b) && !(line_end(before) && p[k - 2] == '-');
}

uint8_t rem_after_cut(const uint8_t* p, size_t k) {
  return ruler_end(p, k) ? p[k - 1] : p[k];
}

namespace {

// A cut in a UTF-8 text is made between ASCII bytes only: they are the
// characters they decode to, one after the other, and no character is cut.
bool cut_in(const uint8_t* p, size_t k, Text text) {
  return cut_after(p, k) && (text == Text::BYTES || (p[k] < 0x80 && p[k - 1] < 0x80 && p[k - 2] < 0x80));
}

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
  Stretch(std::span<const uint8_t> first, ByteSource& in, size_t search, Text text)
      : m_first(first), m_in(in), m_search(search), m_text(text) {}
  bool cut() const { return m_cut; }       // it ended at a cut, not at the end of the input
  uint8_t last() const { return m_last; }  // rem after that cut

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
      if (cut_in(c.data(), k, m_text)) {  // the rest of the chunk goes back to the pieces
        m_done = m_cut = true;
        m_last = rem_after_cut(c.data(), k);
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
  Text m_text;
  bool m_done = false, m_cut = false;
  uint8_t m_last = 0;
};

struct Piece {
  std::vector<uint8_t> in;   // its input bytes (sized once)
  size_t len = 0;            // how many of them
  Filter start, end;         // the filter's state before and after it
  std::vector<uint8_t> out;  // converted
  std::exception_ptr thrown;
  bool at_start = false;  // the piece begins the text
  bool invalid = false;   // a UTF-8 piece proved not to be UTF-8
  bool done = false;
};

// Pool - the converting threads and the ring of pieces they take in turn.
class Pool {
 public:
  Pool(size_t piece_size, unsigned threads, Text text) : m_ring(threads + 2), m_text(text) {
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
  //  after the last one (or keep, when there is none). A UTF-8 piece that is
  //  none ends it, and the pool takes no more.
  void emit_all(ByteSink& out, Filter& last) {
    while (m_emitted < m_count && !m_invalid) last = emit_oldest(out).end;  // refilled only by this thread
  }
  //  invalid - a piece proved not to be UTF-8: nothing after it is written out
  bool invalid() const { return m_invalid; }

 private:
  const Piece& emit_oldest(ByteSink& out) {
    Piece& p = m_ring[m_emitted % m_ring.size()];
    {
      std::unique_lock l(m_mutex);
      m_converted.wait(l, [&] { return p.done; });
    }
    if (p.thrown) std::rethrow_exception(std::exchange(p.thrown, nullptr));
    if (p.invalid)
      m_invalid = true;
    else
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
        if (m_text == Text::UTF8) {
          Cp437FromUtf8 dec(src, Cp437FromUtf8::STRICT,
                            p.at_start ? Cp437FromUtf8::TEXT_START : Cp437FromUtf8::INSIDE);
          f.run(dec, sink);
          p.invalid = dec.invalid();
        } else {
          f.run(src, sink);
        }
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
  Text m_text;  // what the pieces hold
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_filled;     // a piece is to be converted, or stop
  std::condition_variable m_converted;  // a piece is converted
  size_t m_count = 0;                   // pieces handed over so far (guarded)
  size_t m_taken = 0;                   // pieces a thread has taken (guarded)
  size_t m_emitted = 0;                 // pieces written out (calling thread)
  bool m_invalid = false;               // a UTF-8 piece was none (calling thread)
  bool m_stop = false;                  // the threads are to end (guarded)
};

}  // namespace

bool filter_on_threads(Filter& f, ByteSource& in, ByteSink& out, const Pieces& pieces, Text text) {
  const size_t size = std::max<size_t>(pieces.size, 8);
  const size_t search = std::clamp<size_t>(pieces.search, 3, size);
  Pool pool(size, std::max(pieces.threads, 1u), text);
  Filter state = f;            // the filter's state where the next piece starts
  std::vector<uint8_t> carry;  // bytes after the last cut, for the next piece
  bool at_start = true;        // nothing of the text converted yet
  for (bool end = false; !end && !pool.invalid();) {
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
    p.at_start = std::exchange(at_start, false);
    if (end) {  // the last piece ends with the input
      if (p.len) pool.convert();
      pool.emit_all(out, state);
      break;
    }
    // The last cut in the last bytes searched.
    const size_t lowest = std::max<size_t>(2, p.len - search);
    size_t k = p.len;
    bool found = false;
    while (k > lowest && !(found = cut_in(p.in.data(), --k, text))) {
    }
    if (found) {
      carry.assign(p.in.begin() + ptrdiff_t(k) + 1, p.in.begin() + ptrdiff_t(p.len));
      p.len = k + 1;
      state = Filter{};
      state.rem = rem_after_cut(p.in.data(), k);
      pool.convert();
      continue;
    }
    // No cut: everything before goes out, and this thread converts on from
    // here up to the next cut.
    pool.emit_all(out, state);
    if (pool.invalid()) break;
    Filter g = p.start;
    Stretch stretch({p.in.data(), p.len}, in, search, text);
    if (text == Text::UTF8) {
      Cp437FromUtf8 dec(stretch, Cp437FromUtf8::STRICT,
                        p.at_start ? Cp437FromUtf8::TEXT_START : Cp437FromUtf8::INSIDE);
      g.run(dec, out);
      if (dec.invalid()) return false;
    } else {
      g.run(stretch, out);
    }
    if (!stretch.cut()) {
      state = g;
      break;
    }
    state = Filter{};
    state.rem = stretch.last();
  }
  if (pool.invalid()) return false;
  out.flush();
  f = state;
  return true;
}

}  // namespace plindo
