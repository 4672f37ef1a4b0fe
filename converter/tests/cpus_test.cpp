// cpus_test.cpp - the CPUs plindo plans its threads for: the affinity mask of
// the thread that asks, and the cgroup's CPU quota along the cgroup's path.
#include "cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <thread>

#include "plindo.h"
#include "scratch.h"

namespace plindo {
namespace {

TEST(Cpus, CpuMaxGivesTheQuotaRoundedUp) {
  struct Case {
    const char* text;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt},  // no quota
      {"100000 100000\n", 1u},         // one CPU
      {"150000 100000\n", 2u},         // one and a half: the pool may still use two
      {"50000 100000\n", 1u},          // half a CPU: at least one
      {"400000 100000", 4u},           // without the line end
      {"200000\n", 2u},                // the period left out: its default, 100 ms
      {"", std::nullopt},              // not a quota
      {"abc 100000\n", std::nullopt},  //
      {"100000 0\n", std::nullopt},    // a period of 0 is none
      {"-100000 100000\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cpu_max(c.text), c.cpus) << "\"" << c.text << "\"";
}

// The quota of the process's cgroup and of every cgroup above it counts: the
// smallest one, wherever it is set.
TEST(Cpus, CgroupQuotaIsTheSmallestAlongThePath) {
  testing::Scratch s;
  std::filesystem::create_directories(s.path("a/b/c"));
  s.put("cpu.max", "max 100000\n");  // the root's
  s.put("a/cpu.max", "300000 100000\n");
  s.put("a/b/cpu.max", "max 100000\n");
  s.put("a/b/c/cpu.max", "600000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(s.dir(), "/a/b/c"), 3u);
  EXPECT_EQ(cgroup_cpu_limit(s.dir(), "/a/b/c/"), 3u);
  EXPECT_EQ(cgroup_cpu_limit(s.dir(), "/a/b"), 3u);
  s.put("a/b/c/cpu.max", "100000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(s.dir(), "/a/b/c"), 1u);
  EXPECT_EQ(cgroup_cpu_limit(s.dir(), "/"), std::nullopt);
  EXPECT_EQ(cgroup_cpu_limit(s.dir(), "/elsewhere"), std::nullopt) << "no file: no quota";
}

// Under an affinity mask of one CPU (taskset -c 0, a cpuset of one) the
// threads see one CPU, whatever the machine has; on two CPUs the pool runs.
TEST(Cpus, AffinityOfOneCpuMeansOneThread) {
  unsigned seen = 0, seen_two = 0;
  int rc = -1, rc_two = -1;
  std::thread t([&] {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0) return;
    int first = -1, second = -1;
    for (int c = 0; c < CPU_SETSIZE && second < 0; ++c)
      if (CPU_ISSET(c, &all)) (first < 0 ? first : second) = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    rc = sched_setaffinity(0, sizeof one, &one);
    seen = usable_cpus();
    if (second >= 0) {
      CPU_SET(second, &one);
      rc_two = sched_setaffinity(0, sizeof one, &one);
      seen_two = usable_cpus();
    }
  });
  t.join();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(pool_threads(seen), 0u) << "one CPU: the calling thread converts alone";
  if (rc_two == 0) {
    EXPECT_EQ(seen_two, 2u);
    EXPECT_GT(pool_threads(seen_two), 0u) << "two CPUs: the pool is faster there";
  }
  EXPECT_GE(usable_cpus(), 1u);
}

}  // namespace
}  // namespace plindo
