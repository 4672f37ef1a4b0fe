// cpus.cpp - the CPUs this process may use, from the affinity mask and the cgroup.
#include "cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace plindo {

namespace {

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream f(path);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The CPUs of the calling thread's affinity mask; 0 when it cannot be read.
unsigned affinity_cpus() {
  // The mask is as wide as the kernel's CPU count, which can exceed CPU_SETSIZE.
  for (size_t cpus = 1024; cpus <= (size_t(1) << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const unsigned n = rc == 0 ? unsigned(CPU_COUNT_S(size, set)) : 0;
    CPU_FREE(set);
    if (rc == 0) return n;
    if (errno != EINVAL) return 0;
  }
  return 0;
}

// Where the cgroup2 file system is mounted and this process's cgroup in it.
std::optional<std::pair<std::string, std::string>> own_cgroup2() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, root;
  while (std::getline(mounts, line)) {
    // "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS ... - FSTYPE SOURCE ..."
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, dev, mroot, point;
    if (fields >> id >> parent >> dev >> mroot >> point && mroot == "/") {
      root = point;
      break;
    }
  }
  if (root.empty()) return std::nullopt;
  std::ifstream groups("/proc/self/cgroup");
  while (std::getline(groups, line))
    if (line.rfind("0::", 0) == 0) return std::pair{root, line.substr(3)};
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> parse_cpu_max(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t gap = text.find(' ');
  const std::string_view quota = text.substr(0, gap);
  const std::string_view period = gap == std::string_view::npos ? "100000" : text.substr(gap + 1);
  auto number = [](std::string_view s, uint64_t& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && v > 0;
  };
  uint64_t q = 0, p = 0;
  if (quota == "max" || !number(quota, q) || !number(period, p)) return std::nullopt;
  return unsigned(std::clamp<uint64_t>((q + p - 1) / p, 1, 1u << 20));
}

std::optional<unsigned> cgroup_cpu_limit(const std::string& root, const std::string& path) {
  std::optional<unsigned> limit;
  std::string p = path;
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (auto text = read_text(root + (p == "/" ? "" : p) + "/cpu.max"))
      if (auto cpus = parse_cpu_max(*text)) limit = std::min(limit.value_or(*cpus), *cpus);
    if (p.empty() || p == "/") break;
    const size_t slash = p.rfind('/');
    p = slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
  }
  return limit;
}

unsigned usable_cpus() {
  unsigned cpus = affinity_cpus();
  if (cpus == 0) cpus = std::max(1u, std::thread::hardware_concurrency());
  if (auto cg = own_cgroup2())
    if (auto limit = cgroup_cpu_limit(cg->first, cg->second)) cpus = std::min(cpus, *limit);
  return std::max(cpus, 1u);
}

}  // namespace plindo
