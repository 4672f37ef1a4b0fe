// filter_bench.cpp - the conversion in memory, without the files: how fast the
// filter is on each class of text (MB/s of input), the UTF-8 text decoded on
// the way as plindo reads it, through the widest path the processor has, AVX2
// beside it where that is AVX-512, and the SSE2 one; and the UTF-8 decoding alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "decode.h"
#include "filter.h"
#include "parallel.h"
#include "text_classes.h"

namespace {

using plindo::testing::TextClass;

constexpr size_t TEXT_SIZE = 8 << 20;
// A large file's worth for the threads, whose start and end are then a small
// part of the time, as in a conversion that is worth them.
constexpr size_t LARGE_TEXT_SIZE = 64 << 20;

const std::string& text(TextClass cls, size_t size = TEXT_SIZE) {
  static std::map<std::pair<TextClass, size_t>, std::string> made;
  auto it = made.find({cls, size});
  if (it == made.end()) it = made.emplace(std::pair{cls, size}, plindo::testing::make_text(cls, size)).first;
  return it->second;
}

// An output that only counts: the filter's cost without the copy into a string.
class CountingSink : public plindo::ByteSink {
 public:
  CountingSink() : ByteSink(131072) {}
  size_t bytes = 0;

 protected:
  int drain(std::span<const uint8_t> b) override {
    bytes += b.size();
    benchmark::DoNotOptimize(b.data());
    return 0;
  }
};

// The filter as plindo runs it: a UTF-8 text through the strict decoder,
// any other straight from its bytes (64 KB and 128 KB reads, 128 KB writes).
// path: the widest the processor has (the goals are for it), the SSE2 one
// every x86-64 has, or, where AVX-512 is the widest, AVX2 beside it.
void BM_Filter(benchmark::State& state, TextClass cls, const plindo::Kernels* path) {
  const plindo::Kernels& k = *path;
  const std::string& in = text(cls);
  for (auto _ : state) {
    CountingSink out;
    plindo::Filter f;
    if (cls == TextClass::UTF8) {
      plindo::MemorySource src(in, 65536);
      plindo::Cp437FromUtf8 dec(src, plindo::Cp437FromUtf8::STRICT, plindo::Cp437FromUtf8::TEXT_START, k);
      f.run(dec, out);
    } else {
      plindo::MemorySource src(in, 131072);
      f.run(src, out, k);
    }
    benchmark::DoNotOptimize(out.bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The filter as plindo runs it on a large input: the conversion on its pool of
// threads (a UTF-8 text decoded there too), over 64 MB; the widest path the
// processor has.
void BM_FilterOnThreads(benchmark::State& state, TextClass cls) {
  const std::string& in = text(cls, LARGE_TEXT_SIZE);
  for (auto _ : state) {
    CountingSink out;
    plindo::Filter f;
    plindo::MemorySource src(in, cls == TextClass::UTF8 ? 65536 : 131072);
    plindo::filter_on_threads(f, src, out, {},
                              cls == TextClass::UTF8 ? plindo::Text::UTF8 : plindo::Text::BYTES);
    benchmark::DoNotOptimize(out.bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Utf8Decode(benchmark::State& state) {
  const std::string& in = text(TextClass::UTF8);
  for (auto _ : state) {
    plindo::MemorySource src(in, 65536);
    plindo::Cp437FromUtf8 dec(src, plindo::Cp437FromUtf8::STRICT);
    size_t k = 0;
    for (auto s = dec.fetch(); !s.empty(); s = dec.fetch()) k += s.size();
    benchmark::DoNotOptimize(k);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The filter's share of BM_Filter/utf8: the same text decoded beforehand,
// filtered in the decoder's chunks.
void BM_FilterDecoded(benchmark::State& state) {
  static const std::string decoded = plindo::decode_utf8(text(TextClass::UTF8));
  for (auto _ : state) {
    CountingSink out;
    plindo::Filter f;
    plindo::MemorySource src(decoded, 65536);
    f.run(src, out);
    benchmark::DoNotOptimize(out.bytes);
  }
  // Per byte of the UTF-8 text, to set beside BM_Filter/utf8.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text(TextClass::UTF8).size()));
}

// German UTF-8 prose with typographic quotes (three bytes each) in place of
// the plain ones, which the wide path leaves to the decoder: the same text as
// BM_Filter/utf8 otherwise, decoded and filtered on one thread.
void BM_FilterUtf8Quotes(benchmark::State& state) {
  static const std::string quoted = [] {
    std::string s;
    bool open = true;
    for (char ch : text(TextClass::UTF8)) {
      if (ch == '"') {
        s += open ? "\u201e" : "\u201c";
        open = !open;
      } else {
        s += ch;
      }
    }
    return s;
  }();
  for (auto _ : state) {
    CountingSink out;
    plindo::Filter f;
    plindo::MemorySource src(quoted, 65536);
    plindo::Cp437FromUtf8 dec(src, plindo::Cp437FromUtf8::STRICT);
    f.run(dec, out);
    benchmark::DoNotOptimize(out.bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(quoted.size()));
}

const bool registered = [] {
  for (const auto& c : plindo::testing::TEXT_CLASSES)
    benchmark::RegisterBenchmark((std::string("BM_Filter/") + c.name).c_str(), BM_Filter, c.cls,
                                 &plindo::kernels())
        ->Unit(benchmark::kMillisecond);
  if (plindo::kernels().path == plindo::FastPath::AVX512)
    for (const auto& c : plindo::testing::TEXT_CLASSES)
      benchmark::RegisterBenchmark((std::string("BM_FilterAvx2/") + c.name).c_str(), BM_Filter, c.cls,
                                   plindo::kernels_for(plindo::FastPath::AVX2))
          ->Unit(benchmark::kMillisecond);
  for (const auto& c : plindo::testing::TEXT_CLASSES)
    benchmark::RegisterBenchmark((std::string("BM_FilterBase/") + c.name).c_str(), BM_Filter, c.cls,
                                 plindo::kernels_for(plindo::FastPath::BASE))
        ->Unit(benchmark::kMillisecond);
  for (const auto& c : plindo::testing::TEXT_CLASSES)
    benchmark::RegisterBenchmark((std::string("BM_FilterOnThreads/") + c.name).c_str(), BM_FilterOnThreads,
                                 c.cls)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::RegisterBenchmark("BM_Utf8Decode", BM_Utf8Decode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_FilterDecoded", BM_FilterDecoded)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_FilterUtf8Quotes", BM_FilterUtf8Quotes)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

// The console's table, and at the end each class's median against the goal.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  explicit GoalReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      auto it = r.counters.find("bytes_per_second");
      const std::pair<std::string, std::map<std::string, double>*> tables[] = {
          {"BM_Filter/", &one_thread}, {"BM_FilterOnThreads/", &on_threads}};
      for (const auto& [prefix, table] : tables) {
        if (name.rfind(prefix, 0) != 0 || it == r.counters.end()) continue;
        const std::string cls = name.substr(prefix.size());
        if (r.aggregate_name == "median" || (r.aggregate_name.empty() && !table->count(cls)))
          (*table)[cls] = it->second.value;
      }
    }
  }
  std::map<std::string, double> one_thread, on_threads;  // median bytes per second by class
};

int main(int argc, char** argv) {
  // Five repetitions and their medians, unless told otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5", only = "--benchmark_report_aggregates_only=true";
  bool told = false, other_format = false;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    told |= a.rfind("--benchmark_repetitions", 0) == 0;
    other_format |= a.rfind("--benchmark_format=", 0) == 0 && a != "--benchmark_format=console";
  }
  if (!told) {
    args.push_back(reps.data());
    args.push_back(only.data());
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  if (other_format) {  // the format asked for, without the goals
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  GoalReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                              : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The goal is for the conversion of a large input as plindo makes it, on its
  // pool of threads; one thread (what a small input gets) is shown beside it.
  constexpr double GOAL = 1.5e9;  // bytes of input per second, every class
  bool ok = true;
  for (const auto& [cls, rate] : reporter.on_threads) {
    const auto one = reporter.one_thread.find(cls);
    const double single = one == reporter.one_thread.end() ? 0.0 : one->second;
    const std::string beside = single > 0 ? std::to_string(single / 1e9).substr(0, 4) + " GB/s" : "(not run)";
    std::printf("%-10s on threads %6.2f GB/s, one thread %s | goal %.1f GB/s: %s\n", cls.c_str(), rate / 1e9,
                beside.c_str(), GOAL / 1e9, rate >= GOAL ? "met" : "MISSED");
    ok = ok && rate >= GOAL;
  }
  return ok ? 0 : 1;
}
