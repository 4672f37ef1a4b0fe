// audio_queue.h - keeps a playback queue near its target depth while the
// program's clock and the sound card's clock drift apart.
//
// The program produces samples on the system clock (the emulated time that
// follows it); the sound card consumes them on its own crystal. The two differ
// by some parts in 10^4, which over an hour would be seconds of delay or a
// starving queue. QueueGovernor looks at the queue's depth before each write
// and drops or repeats single samples to hold it near the target: freely
// inside silent stretches (Morse has many), and only when the queue is far off
// inside a tone, one sample in 128 at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio.h"

namespace platform {

// QueueDevice - the playback queue of a sound device: how many samples wait
// in it, and appending to it. The SDL sink and the tests' simulated device.
class QueueDevice {
 public:
  virtual ~QueueDevice() = default;
  virtual size_t queued() = 0;  // samples not yet taken by the device
  virtual void queue(const int16_t* samples, size_t count) = 0;
};

constexpr size_t samples_for_ms(unsigned ms) {
  return size_t(uint64_t(ms) * OPL_RATE_HZ / 1000);
}

// The block the device takes at a time (about 20 ms), which is also how much
// the sound server buffers: less lets a busy machine starve the server between
// two blocks, more only adds delay.
constexpr size_t DEVICE_BLOCK = 1024;

class QueueGovernor {
 public:
  static constexpr size_t TARGET = samples_for_ms(40);   // depth aimed at (and prefilled)
  static constexpr size_t DEADBAND = samples_for_ms(4);  // off by less: leave it
  static constexpr size_t FAR = samples_for_ms(15);      // off by more: correct inside tones too
  static constexpr size_t LOW = samples_for_ms(5);       // below this the queue is about to starve
  // The depth read before each write saw-tooths by a device block below its
  // mean, so a steady tone's drift must be mended before the low point of
  // that saw-tooth reaches LOW: a refill there would break the tone.
  static_assert(TARGET - FAR - DEVICE_BLOCK / 2 > LOW + samples_for_ms(4));
  static constexpr size_t CEILING =
      samples_for_ms(75);                     // never queue deeper than this (plus a block: < 100 ms)
  static constexpr int QUIET_LEVEL = 16;      // |sample| at or below counts as silence
  static constexpr unsigned QUIET_RUN = 32;   // silent samples in a row before a silent stretch
  static constexpr unsigned TONE_STEP = 128;  // at most one correction per this many tone samples

  //  process - the next samples of the program, adjusted for a queue that holds
  //  `queued` samples now; the result to be queued is left in out
  void process(const int16_t* in, size_t count, size_t queued, std::vector<int16_t>& out);

  int64_t dropped() const { return m_dropped; }        // samples left out so far
  int64_t repeated() const { return m_repeated; }      // samples added so far (repeats and silence)
  int64_t tone_fixes() const { return m_tone_fixes; }  // of those, drops and repeats inside a tone
  int64_t refills() const { return m_refills; }        // times the queue ran (nearly) dry and got silence

 private:
  double m_depth = 0;        // smoothed queue depth, in samples, corrections included
  bool m_started = false;    // the first write prefills
  unsigned m_quiet = 0;      // silent samples in a row so far
  unsigned m_since_fix = 0;  // samples since the last correction inside a tone
  int64_t m_dropped = 0;
  int64_t m_repeated = 0;
  int64_t m_tone_fixes = 0;
  int64_t m_refills = 0;
};

// GovernedQueue - an AudioSink in front of a QueueDevice, with the governor.
class GovernedQueue : public AudioSink {
 public:
  explicit GovernedQueue(QueueDevice& device) : m_device(device) {}
  void write(const int16_t* samples, size_t count) override;
  //  sounding - the device has not yet taken the last sample that was not silence
  bool sounding() override;
  const QueueGovernor& governor() const { return m_gov; }

 private:
  QueueDevice& m_device;
  QueueGovernor m_gov;
  std::vector<int16_t> m_out;
  uint64_t m_queued_total = 0;  // samples handed to the device so far
  uint64_t m_loud_end = 0;      // m_queued_total just after the last sample that was not silence
};

}  // namespace platform
