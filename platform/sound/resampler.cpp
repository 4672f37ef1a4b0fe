// resampler.cpp - libsamplerate between the chip's rate and a file's.
#include "resampler.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace platform {

namespace {
// Band-limited sinc interpolation, libsamplerate's middle grade: clean for a
// tone of 800 Hz at any rate down to 8 kHz, and cheap since silence is not
// converted at all.
constexpr int CONVERTER = SRC_SINC_FASTEST;
}  // namespace

Resampler::Resampler(int in_hz, int out_hz)
    : m_ratio(double(out_hz) / double(in_hz)), m_settle(uint64_t(std::ceil(SETTLE_S * in_hz))) {
  int error = 0;
  m_src = src_new(CONVERTER, 1, &error);
  if (!m_src) throw std::runtime_error(std::string("cannot resample: ") + src_strerror(error));
}

Resampler::~Resampler() {
  src_delete(m_src);
}

uint64_t Resampler::due(uint64_t input_samples) const {
  return uint64_t(std::llround(double(input_samples) * m_ratio));
}

void Resampler::zeros(uint64_t input_samples) {
  m_in += input_samples;
  const uint64_t owed = due(m_in);
  if (owed > m_out_total) {
    m_out.insert(m_out.end(), size_t(owed - m_out_total), int16_t(0));
    m_out_total = owed;
  }
}

void Resampler::run(const float* in, size_t count, bool end) {
  SRC_DATA d{};
  static const float NOTHING = 0.0f;  // libsamplerate wants a pointer even with no input
  d.data_in = in ? in : &NOTHING;
  d.input_frames = long(count);
  d.src_ratio = m_ratio;
  d.end_of_input = end ? 1 : 0;
  m_fout.resize(size_t(double(count) * m_ratio) + 256);
  for (;;) {
    d.data_out = m_fout.data();
    d.output_frames = long(m_fout.size());
    if (const int error = src_process(m_src, &d); error != 0)
      throw std::runtime_error(std::string("resampling failed: ") + src_strerror(error));
    const size_t n = size_t(d.output_frames_gen);
    const size_t at = m_out.size();
    m_out.resize(at + n);
    src_float_to_short_array(m_fout.data(), m_out.data() + at, int(n));
    m_out_total += n;
    d.data_in += d.input_frames_used;
    d.input_frames -= d.input_frames_used;
    if (d.input_frames > 0) continue;  // the output buffer was full
    if (!end || n == 0) break;         // all taken; at the end, until nothing more comes
  }
}

const std::vector<int16_t>& Resampler::convert(const int16_t* in, size_t count) {
  m_out.clear();
  size_t i = 0;
  while (i < count) {
    if (m_flushed) {
      size_t j = i;
      while (j < count && in[j] == 0) ++j;
      if (j > i) {  // still silent: zeros, without the converter
        zeros(j - i);
        i = j;
        continue;
      }
      src_reset(m_src);  // sound again: the converter starts afresh
      m_flushed = false;
      m_zero_run = 0;
    }
    // Through the converter up to where a silence has settled, or to the end.
    size_t j = i;
    bool settled = false;
    while (j < count && !settled) {
      m_zero_run = in[j] == 0 ? m_zero_run + 1 : 0;
      settled = m_zero_run >= m_settle;
      ++j;
    }
    m_fin.resize(j - i);
    src_short_to_float_array(in + i, m_fin.data(), int(j - i));
    run(m_fin.data(), j - i, false);
    m_in += j - i;
    if (settled) flush();
    i = j;
  }
  return m_out;
}

void Resampler::flush() {
  run(nullptr, 0, true);
  m_flushed = true;
  // In step with the input again: the converter's own count at its end may
  // differ from it by a sample.
  const uint64_t owed = due(m_in);
  while (m_out_total > owed && !m_out.empty()) {
    m_out.pop_back();
    --m_out_total;
  }
  zeros(0);
}

const std::vector<int16_t>& Resampler::finish() {
  m_out.clear();
  if (!m_flushed) flush();
  return m_out;
}

}  // namespace platform
