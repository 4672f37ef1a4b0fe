// machine_bench.cpp - what the simulated machine costs and how well its clock
// keeps time.
//
//   Render60s/<core>   CPU time to render 60 s of the beacon's keyed tone, in
//                      1 ms clock steps as the beacon makes them (x_realtime,
//                      shown as "/s": how many times faster than real time);
//                      the classic core computes only what sounds
//   RenderFull60s      the same with the classic core emulating every sample,
//                      silences included (the same samples, for comparison)
//   ClockDrift10s      10 s of 1 ms steps against the wall clock, the clock's
//                      absolute deadlines and relative 1 ms sleeps side by side
//                      in every repetition (abs_/rel_drift_ms: wall time minus
//                      10 s; median over the repetitions)
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "machine.h"
#include "sim_bus.h"
#include "test_audio.h"
#include "wall_clock.h"

namespace platform {
namespace {

// The beacon's rhythm: a dot (116 ms) and the gap after it, over and over.
constexpr unsigned DOT_MS = 116;

// Nowhere - a sink that keeps the samples from being optimised away.
struct Nowhere : AudioSink {
  int64_t sum = 0;
  void write(const int16_t* s, size_t n) override {
    if (n) sum += s[0] + s[n - 1];
  }
};

void key(SimBus& bus, Clock& clock, uint8_t value) {
  testing::fm_write(bus, clock, OPL_INDEX, testing::KEY_REG, value);
}

// Keys dots on a clock until it reads ms.
void key_dots_until(SimBus& bus, Clock& clock, uint64_t ms) {
  while (clock.now_us() < ms * 1000) {
    key(bus, clock, testing::KEY_ON);
    for (unsigned i = 0; i < DOT_MS; ++i) clock.delay(1);
    key(bus, clock, testing::KEY_OFF);
    for (unsigned i = 0; i < DOT_MS; ++i) clock.delay(1);
  }
}

void render_60s(benchmark::State& state, Opl2::Core core, bool full) {
  for (auto _ : state) {
    Clock clock{Pacing::none};
    Nowhere sink;
    SimBus bus{clock, &sink, {OPL_INDEX}, core};
    bus.chip(OPL_INDEX)->set_full_emulation(full);
    for (const auto& rv : testing::TONE_VOICE) testing::fm_write(bus, clock, OPL_INDEX, rv.reg, rv.value);
    key_dots_until(bus, clock, 60'000);
    benchmark::DoNotOptimize(sink.sum);
  }
  state.SetLabel(core == Opl2::Core::classic ? (full ? "classic fmopl, every sample" : "classic fmopl")
                                             : "Nuked");
  state.counters["x_realtime"] =
      benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void Render60s(benchmark::State& state) {
  render_60s(state, static_cast<Opl2::Core>(state.range(0)), false);
}

void RenderFull60s(benchmark::State& state) {
  render_60s(state, Opl2::Core::classic, true);
}
BENCHMARK(RenderFull60s)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(Render60s)
    ->ArgName("core")
    ->Arg(int(Opl2::Core::classic))
    ->Arg(int(Opl2::Core::nuked))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

constexpr unsigned STEPS = 10'000;  // 10 s of 1 ms steps

void ClockDrift10s(benchmark::State& state) {
  double abs_drift = 0, lead_drift = 0, rel_drift = 0;
  uint64_t abs_sleeps = 0, lead_sleeps = 0;
  for (auto _ : state) {
    {
      // The machine's clock: each delay(1) renders the chip, then sleeps to
      // its running absolute deadline.
      const int64_t t0 = monotonic_us();
      Clock clock{Pacing::real};
      Nowhere sink;
      SimBus bus{clock, &sink, {OPL_INDEX}};
      for (unsigned i = 0; i < STEPS; ++i) clock.delay(1);
      abs_drift = double(monotonic_us() - t0) / 1000.0 - STEPS;
      abs_sleeps = clock.sleeps();
    }
    {
      // As the beacon runs it: the same deadlines, slept on only once
      // emulated time is more than the lead ahead.
      const int64_t t0 = monotonic_us();
      Clock clock{Pacing::real};
      clock.set_lead(SIM_LEAD_MS);
      Nowhere sink;
      SimBus bus{clock, &sink, {OPL_INDEX}};
      for (unsigned i = 0; i < STEPS; ++i) clock.delay(1);
      lead_drift = double(monotonic_us() - t0) / 1000.0 - STEPS;
      lead_sleeps = clock.sleeps();
    }
    {
      // The same work with a relative 1 ms sleep per step.
      const int64_t t0 = monotonic_us();
      Clock clock{Pacing::none};
      Nowhere sink;
      SimBus bus{clock, &sink, {OPL_INDEX}};
      const timespec one_ms{0, 1'000'000};
      for (unsigned i = 0; i < STEPS; ++i) {
        clock.delay(1);
        clock_nanosleep(CLOCK_MONOTONIC, 0, &one_ms, nullptr);
      }
      rel_drift = double(monotonic_us() - t0) / 1000.0 - STEPS;
    }
  }
  state.counters["abs_drift_ms"] = abs_drift;
  state.counters["abs_sleeps"] = double(abs_sleeps);
  state.counters["lead_drift_ms"] = lead_drift;
  state.counters["lead_drift_pct"] = lead_drift / STEPS * 100.0;
  state.counters["lead_sleeps"] = double(lead_sleeps);
  state.counters["rel_drift_ms"] = rel_drift;
  state.counters["abs_drift_pct"] = abs_drift / STEPS * 100.0;
  state.counters["rel_drift_pct"] = rel_drift / STEPS * 100.0;
}
BENCHMARK(ClockDrift10s)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace platform

BENCHMARK_MAIN();
