// resampler.h - the chip's samples at another rate, through libsamplerate.
#pragma once

#include <samplerate.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Resampler - converts a mono 16-bit stream from one rate to another, block
// by block; the output of all blocks together is one continuous conversion.
//
// Morse is mostly silence, and converting silence costs as much as a tone:
// once a silence has lasted longer than the filter reaches (its input has
// been zeros for SETTLE_S), the converter is flushed and the rest of the
// silence is written as zeros directly, until sound comes again and the
// converter starts afresh. The output keeps its length in step with the
// input (round(input samples x ratio) in all), so the timing stays exact to
// within one output sample.
class Resampler {
 public:
  //  Resampler - from in_hz to out_hz; throws std::runtime_error when
  //  libsamplerate cannot make the converter
  Resampler(int in_hz, int out_hz);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  //  convert - the output for the next count input samples (may be empty:
  //  the converter holds some input back until it has seen what follows)
  const std::vector<int16_t>& convert(const int16_t* in, size_t count);
  //  finish - the output still held back at the end of the stream
  const std::vector<int16_t>& finish();

 private:
  void run(const float* in, size_t count, bool end);  // through the converter, into m_out
  void flush();                                       // the converter emptied, the output in step again
  void zeros(uint64_t input_samples);                 // a silence, written directly
  uint64_t due(uint64_t input_samples) const;         // output owed for that much input in all

  static constexpr double SETTLE_S = 0.01;  // far longer than the filter's reach

  SRC_STATE* m_src = nullptr;
  double m_ratio;
  uint64_t m_in = 0;         // input samples taken so far
  uint64_t m_out_total = 0;  // output samples given so far
  uint64_t m_zero_run = 0;   // input zeros in a row at the end of what was taken
  uint64_t m_settle;         // zeros after which the converter has nothing left to say
  bool m_flushed = true;     // the converter is empty (start, or after a flushed silence)
  std::vector<float> m_fin, m_fout;
  std::vector<int16_t> m_out;
};

}  // namespace platform
