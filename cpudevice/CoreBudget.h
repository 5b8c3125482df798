#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel5::cpu {

/// Cores this process may use: those of its CPU affinity mask (which taskset
/// and container runtimes narrow), no more than its cgroup's CPU quota
/// allows (rounded up), at least 1.
unsigned availableCores();

/// Cores a CPU quota gives: ceil(quota / period), at least 1; none for no quota.
std::optional<unsigned> coresOfQuota(long long quota, long long period);
/// The quota of a cgroup v2 "cpu.max" file ("max 100000" or "150000 100000").
std::optional<unsigned> coresOfCpuMax(std::string_view text);

/// Reads the CPU quota of this process's cgroups below cgroupRoot (normally
/// /sys/fs/cgroup) as /proc/self/cgroup (its text given) names them: the
/// v2 cpu.max or the v1 cpu controller's cfs quota and period, of its own
/// group and every group above it (the tightest wins). None for no quota.
std::optional<unsigned> cgroupCores(std::string_view procSelfCgroup, const std::string& cgroupRoot);

} // namespace zel5::cpu
