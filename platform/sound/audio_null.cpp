// audio_null.cpp - the sinks that need no device: nowhere, and both at once.
#include <utility>

#include "audio.h"

namespace platform {

namespace {

// NullSink - no sound; the time the samples stand for still passes on the clock.
class NullSink final : public AudioSink {
 public:
  void write(const int16_t*, size_t) override {}
};

// TeeSink - every sample to both sinks, in order.
class TeeSink final : public AudioSink {
 public:
  TeeSink(std::unique_ptr<AudioSink> a, std::unique_ptr<AudioSink> b)
      : m_a(std::move(a)), m_b(std::move(b)) {}
  void write(const int16_t* samples, size_t count) override {
    if (m_a) m_a->write(samples, count);
    if (m_b) m_b->write(samples, count);
  }
  void close() override {
    if (m_a) m_a->close();
    if (m_b) m_b->close();
  }
  bool sounding() override { return (m_a && m_a->sounding()) || (m_b && m_b->sounding()); }
  bool lost(std::string* why) override { return (m_a && m_a->lost(why)) || (m_b && m_b->lost(why)); }
  bool standby(bool on, std::string* why) override {
    bool ok = !m_a || m_a->standby(on, why);
    return (!m_b || m_b->standby(on, why)) && ok;
  }

 private:
  std::unique_ptr<AudioSink> m_a;
  std::unique_ptr<AudioSink> m_b;
};

}  // namespace

std::unique_ptr<AudioSink> make_null_sink() {
  return std::make_unique<NullSink>();
}

std::unique_ptr<AudioSink> make_tee_sink(std::unique_ptr<AudioSink> a, std::unique_ptr<AudioSink> b) {
  return std::make_unique<TeeSink>(std::move(a), std::move(b));
}

}  // namespace platform
