// cpus.cpp - the CPUs this process may use, from the affinity mask and the cgroup.
#include "cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <thread>
#include <vector>

namespace plindo {

namespace {

// A small file's text (a file of /proc or of the cgroup file system); plain
// reads, as a stream would bring in the locale machinery for two lines.
std::optional<std::string> read_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// The lines of a text.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The space-separated fields of a line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const size_t gap = line.find(' ');
    if (gap != 0) fields.push_back(line.substr(0, gap));
    line.remove_prefix(gap == std::string_view::npos ? line.size() : gap + 1);
  }
  return fields;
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
  const auto mounts = read_text("/proc/self/mountinfo");
  if (!mounts) return std::nullopt;
  std::string root;
  for (std::string_view line : lines_of(*mounts)) {
    // "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS ... - FSTYPE SOURCE ..."
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos || line.substr(dash + 3).substr(0, 8) != "cgroup2 ") continue;
    const auto f = fields_of(line.substr(0, dash));
    if (f.size() >= 5 && f[3] == "/") {
      root = std::string(f[4]);
      break;
    }
  }
  if (root.empty()) return std::nullopt;
  const auto groups = read_text("/proc/self/cgroup");
  if (!groups) return std::nullopt;
  for (std::string_view line : lines_of(*groups))
    if (line.substr(0, 3) == "0::") return std::pair{root, std::string(line.substr(3))};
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
