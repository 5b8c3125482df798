/*
 * Finds how many CPUs the process may keep busy: the affinity mask gives a starting count, and CPU
 * quotas of its control groups can only lower it. availableCores reads the process's group list
 * and passes the text to cgroupCores, which walks from a named group up to the root and folds the
 * quotas it finds into one running limit through tighten. A file that cannot be opened or a number
 * that does not parse becomes an empty optional, which leaves the limit as it was. Nothing is
 * cached, so a later call sees changed quotas.
 */
#include "cpudevice/CoreBudget.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <thread>

namespace zel5::cpu {

namespace {

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Strips spaces and newlines at both ends, then requires the whole rest to be one decimal number,
// so "max", "12x", an empty text and an overflowing value all give none.
std::optional<long long> parseNumber(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n'))
        s.remove_suffix(1);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

void tighten(std::optional<unsigned>& limit, std::optional<unsigned> more) {
    if (more && (!limit || *more < *limit))
        limit = more;
}

/// The group's path and its parents' up to the root ("/a/b": "/a/b", "/a", "").
template <class Fn> void forGroupAndParents(std::string path, Fn fn) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    for (;;) {
        fn(path);
        const size_t slash = path.rfind('/');
        // The root is visited as the empty string, so "/" gives one visit, and a path without a
        // slash ends after its first.
        if (path.empty() || slash == std::string::npos)
            return;
        path.resize(slash);
    }
}

} // namespace

std::optional<unsigned> coresOfQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0)
        return std::nullopt; // -1: no quota
    // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2 cores.
    return static_cast<unsigned>(std::max<long long>(1, (quota + period - 1) / period));
}

std::optional<unsigned> coresOfCpuMax(std::string_view text) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::optional<long long> quota = parseNumber(text.substr(0, space));
    const std::optional<long long> period = parseNumber(text.substr(space + 1));
    if (!quota || !period)
        return std::nullopt; // "max": no quota
    return coresOfQuota(*quota, *period);
}

std::optional<unsigned> cgroupCores(std::string_view procSelfCgroup, const std::string& cgroupRoot) {
    std::optional<unsigned> limit;
    // Lines "hierarchy-ID:controllers:path"; the v2 hierarchy is "0::path".
    while (!procSelfCgroup.empty()) {
        const size_t eol = procSelfCgroup.find('\n');
        const std::string_view line = procSelfCgroup.substr(0, eol);
        // Consuming the line before any check lets the continues below skip it without looping
        // forever.
        procSelfCgroup.remove_prefix(eol == std::string_view::npos ? procSelfCgroup.size() : eol + 1);
        const size_t c1 = line.find(':');
        // Only the first two colons separate fields, so a path may itself contain colons.
        const size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos)
            continue;
        const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string path(line.substr(c2 + 1));
        if (line.substr(0, c1) == "0" && controllers.empty()) {
            forGroupAndParents(path, [&](const std::string& group) {
                if (const std::optional<std::string> max = readFile(cgroupRoot + group + "/cpu.max"))
                    tighten(limit, coresOfCpuMax(*max));
            });
            continue;
        }
        // v1: the cpu controller, alone or mounted with others ("cpu,cpuacct").
        bool cpu = false;
        // Compares whole names, so "cpuacct" or "cpuset" does not pass for "cpu". With
        // "cpu,cpuacct", at goes 0, 4, 12 and the loop ends.
        for (size_t at = 0; at <= controllers.size();) {
            const size_t comma = std::min(controllers.find(',', at), controllers.size());
            cpu = cpu || controllers.substr(at, comma - at) == "cpu";
            at = comma + 1;
        }
        if (!cpu)
            continue;
        // Mount names that do not exist just fail to open, and meeting one group under two names
        // cannot change the minimum.
        for (const char* mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"}) {
            // Inside a container the group's own path may not exist under the
            // mount, which then shows the group itself at its root.
            forGroupAndParents(path, [&](const std::string& group) {
                const std::string dir = cgroupRoot + mount + group;
                const std::optional<std::string> quota = readFile(dir + "/cpu.cfs_quota_us");
                const std::optional<std::string> period = readFile(dir + "/cpu.cfs_period_us");
                if (!quota || !period)
                    return;
                const std::optional<long long> q = parseNumber(*quota), p = parseNumber(*period);
                if (q && p)
                    tighten(limit, coresOfQuota(*q, *p));
            });
        }
    }
    return limit;
}

unsigned availableCores() {
    unsigned cores = 0;
    cpu_set_t set;
    // On failure cores stays 0 and the hardware count steps in, which may itself be 0, hence the
    // final floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    if (const std::optional<std::string> groups = readFile("/proc/self/cgroup"))
        if (const std::optional<unsigned> quota = cgroupCores(*groups, "/sys/fs/cgroup"))
            cores = cores == 0 ? *quota : std::min(cores, *quota);
    return std::max(cores, 1u);
}

} // namespace zel5::cpu
