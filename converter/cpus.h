// cpus.h - how many CPUs this process may run on: its affinity mask (taskset,
// a cpuset) and the CPU quota of its cgroup (cpu.max), whichever is smaller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plindo {

//  parse_cpu_max - the CPUs a cgroup's cpu.max grants ("QUOTA PERIOD" in
//  microseconds: QUOTA / PERIOD, rounded up); none for "max" (no quota) or
//  text that is no quota
std::optional<unsigned> parse_cpu_max(std::string_view text);

//  cgroup_cpu_limit - the smallest quota of the cgroup at path (as in
//  /proc/self/cgroup, "/a/b") and of every cgroup above it, under the cgroup2
//  file system mounted at root; none where no quota is set or none is readable
std::optional<unsigned> cgroup_cpu_limit(const std::string& root, const std::string& path);

//  usable_cpus - the CPUs the calling thread may use: the CPUs of its
//  affinity mask, at most the cgroup's quota where one is set; at least 1
unsigned usable_cpus();

}  // namespace plindo
