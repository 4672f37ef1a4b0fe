// test_audio.h - helpers for the chip and sound tests: a sink that keeps what
// it gets, the FM register write as the beacon makes it, and tone measurement.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio.h"
#include "ports.h"
#include "temp_dir.h"

namespace platform::testing {

// ScopedEnv - an environment variable set for one test, the old value put back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// CaptureSink - keeps every sample written.
struct CaptureSink : AudioSink {
  std::vector<int16_t> samples;
  bool closed = false;
  void write(const int16_t* s, size_t n) override { samples.insert(samples.end(), s, s + n); }
  void close() override { closed = true; }
};

//  fm_write - one register write: index port, 1 ms, data port, 1 ms
inline void fm_write(PortBus& bus, Clock& clock, port_t index, uint8_t reg, uint8_t value) {
  bus.outportb(index, reg);
  clock.delay(1);
  bus.outportb(port_t(index + 1), value);
  clock.delay(1);
}

//  probe - the timer probe of an FM chip at index: both status bytes, masked with 0xE0
inline std::pair<uint8_t, uint8_t> probe(PortBus& bus, Clock& clock, port_t index) {
  fm_write(bus, clock, index, 4, 0x60);
  fm_write(bus, clock, index, 4, 0x80);
  const uint8_t a = bus.inportb(index);
  fm_write(bus, clock, index, 2, 0xFF);
  fm_write(bus, clock, index, 4, 0x21);
  const uint8_t b = bus.inportb(index);
  fm_write(bus, clock, index, 4, 0x60);
  fm_write(bus, clock, index, 4, 0x80);
  return {uint8_t(a & 0xE0), uint8_t(b & 0xE0)};
}

// The channel-0 voice of the beacon: about 800 Hz, keyed on by the last write.
struct RegValue {
  uint8_t reg, value;
};
inline const std::vector<RegValue> TONE_VOICE = {
    {0x20, 0x01}, {0x40, 0xFF}, {0x60, 0xB0}, {0x80, 0x7B}, {0xA0, 0x0F},
    {0x23, 0x01}, {0x43, 0x00}, {0x63, 0xB0}, {0x83, 0x7B}, {0xB0, 0x36},
};
constexpr uint8_t KEY_REG = 0xB0, KEY_ON = 0x36, KEY_OFF = 0x16;
constexpr double TONE_HZ = 527.0 * OPL_RATE_HZ / 32768.0;  // F-number 527, block 5: 799.6 Hz

//  frequency - from upward zero crossings, interpolated between samples; 0 if none
inline double frequency(const int16_t* s, size_t n, double rate = OPL_RATE_HZ) {
  double first = -1, last = -1;
  size_t crossings = 0;
  for (size_t i = 1; i < n; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * rate / (last - first);
}

inline int peak(const int16_t* s, size_t n) {
  int p = 0;
  for (size_t i = 0; i < n; ++i) p = std::max(p, std::abs(int(s[i])));
  return p;
}

}  // namespace platform::testing
