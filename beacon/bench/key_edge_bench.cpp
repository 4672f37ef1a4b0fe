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

struct NullBus : platform::PortBus {
  void outportb(platform::port_t, uint8_t) override {}
  uint8_t inportb(platform::port_t) override { return 0xFF; }
};

struct QuietTerminal : platform::Terminal {
  int read_key(int) override { return END_OF_INPUT; }
  void show(const platform::Screen&) override {}
};

// StampLine - keeps each change's lateness against its write's due time.
struct StampLine : platform::TxLine {
  StampLine(const platform::Clock& c, int64_t origin, std::vector<int64_t>& late)
      : clock(c), origin_us(origin), late_us(late) {}
  void set(bool) override { late_us.push_back(platform::monotonic_us() - (origin_us + int64_t(clock.now_us()))); }
  const platform::Clock& clock;
  int64_t origin_us;
  std::vector<int64_t>& late_us;
};

}  // namespace

int main() {
  std::vector<int64_t> late;
  const int64_t origin = platform::monotonic_us();
  platform::Clock clock(platform::Pacing::real);
  NullBus chip;
  platform::TxLines lines;
  lines.key = std::make_unique<StampLine>(clock, origin, late);
  beacon::OnAir air(clock, chip, std::move(lines), {}, nullptr);
  platform::Console con(std::make_unique<QuietTerminal>());
  beacon::Trabinex t(con, air.bus(), clock);
  t.startup();
  const char text[] = "vvv de trabinex test = pse qsl ar ";
  std::copy(text, text + sizeof text, t.text);
  t.aadr = 0x388;
  air.transmission_start(t.aadr);
  t.init();
  for (size_t n = 0; clock.now_us() < uint64_t(SECONDS * 1e6); n = (n + 1) % (sizeof text - 1)) t.txmorse(t.text[n]);
  t.outfm(t.reg[beacon::KEY_REG], t.off);
  air.finish();
  std::sort(late.begin(), late.end());
  if (late.empty()) return 1;
  auto at = [&](double q) { return double(late[size_t(q * double(late.size() - 1))]) / 1000.0; };
  std::printf("key line vs its write, wall clock, %zu edges in %.0f s of keying: median %.3f ms, p99 %.3f ms, "
              "worst %.3f ms\n",
              late.size(), SECONDS, at(0.5), at(0.99), at(1.0));
  return 0;
}
