#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace zel5::cli {

/// Cores this process may run on (its affinity mask, which taskset narrows).
inline int availableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

/// Runs fn(begin, end) over [0, n) split into one contiguous band per core;
/// fn must not depend on how the range is split.
template <typename Fn> void parallelFor(int n, Fn fn) {
    const int jobs = std::clamp(availableCores(), 1, std::max(1, n / 8));
    std::vector<std::thread> workers;
    for (int j = 0; j + 1 < jobs; ++j)
        workers.emplace_back([&, j] { fn(n * j / jobs, n * (j + 1) / jobs); });
    fn(n * (jobs - 1) / jobs, n);
    for (std::thread& t : workers)
        t.join();
}

} // namespace zel5::cli
