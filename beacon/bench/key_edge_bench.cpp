// key_edge_bench.cpp - how late the key line follows the tone's key writes
// on the wall clock: the beacon keys its sample text on the real-paced clock,
// a line double stamps every change with the monotonic clock, and each stamp
// is set against the wall-clock moment its write was due (the clock's origin
// plus the write's emulated time). Prints median, 99th percentile and worst.
// Google Benchmark's options are accepted and ignored.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "console.h"
#include "on_air.h"
#include "ports.h"
#include "trabinex.h"
#include "wall_clock.h"

namespace {

constexpr double SECONDS = 20.0;  // of keying

// NullBus - no chip; keeps the wall-clock time of the last write.
struct NullBus : platform::PortBus {
  void outportb(platform::port_t, uint8_t) override { last_write_us = platform::monotonic_us(); }
  int64_t last_write_us = 0;
  uint8_t inportb(platform::port_t) override { return 0xFF; }
};

struct QuietTerminal : platform::Terminal {
  int read_key(int) override { return END_OF_INPUT; }
  void show(const platform::Screen&) override {}
};

// StampLine - keeps each change's lateness against its write's due time,
// and against the moment the write itself was made.
struct StampLine : platform::TxLine {
  StampLine(const platform::Clock& c, const NullBus& b, int64_t origin, std::vector<int64_t>& late,
            std::vector<int64_t>& after)
      : clock(c), bus(b), origin_us(origin), late_us(late), after_us(after) {}
  void set(bool) override {
    const int64_t now = platform::monotonic_us();
    late_us.push_back(now - (origin_us + int64_t(clock.now_us())));
    after_us.push_back(now - bus.last_write_us);
  }
  const platform::Clock& clock;
  const NullBus& bus;
  int64_t origin_us;
  std::vector<int64_t>& late_us;
  std::vector<int64_t>& after_us;
};

//  quantile - of a sorted list, in ms
double quantile(const std::vector<int64_t>& v, double q) {
  return double(v[size_t(q * double(v.size() - 1))]) / 1000.0;
}

}  // namespace

int main() {
  std::vector<int64_t> late, after;
  const int64_t origin = platform::monotonic_us();
  platform::Clock clock(platform::Pacing::real);
  NullBus chip;
  platform::TxLines lines;
  lines.key = std::make_unique<StampLine>(clock, chip, origin, late, after);
  beacon::OnAir air(clock, chip, std::move(lines), {}, nullptr);
  platform::Console con(std::make_unique<QuietTerminal>());
  beacon::Trabinex t(con, air.bus(), clock);
  t.startup();
  const char text[] = "vvv de trabinex test = pse qsl ar ";
  std::copy(text, text + sizeof text, t.text);
  t.aadr = 0x388;
  air.transmission_start(t.aadr);
  t.init();
  for (size_t n = 0; clock.now_us() < uint64_t(SECONDS * 1e6); n = (n + 1) % (sizeof text - 1))
    t.txmorse(t.text[n]);
  t.outfm(t.reg[beacon::KEY_REG], t.off);
  air.finish();
  std::sort(late.begin(), late.end());
  std::sort(after.begin(), after.end());
  if (late.empty()) return 1;
  std::printf(
      "key line vs its write's due time (wall clock), %zu edges in %.0f s of keying: median %.3f ms, "
      "p99 %.3f ms, worst %.3f ms\n",
      late.size(), SECONDS, quantile(late, 0.5), quantile(late, 0.99), quantile(late, 1.0));
  std::printf("key line vs the write itself: median %.4f ms, worst %.4f ms\n", quantile(after, 0.5),
              quantile(after, 1.0));
  return 0;
}
