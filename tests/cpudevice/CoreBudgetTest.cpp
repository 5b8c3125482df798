// The default worker count follows the cores the process is given: its
// affinity mask and its cgroup's CPU quota (v1 and v2, the tightest of its
// group and the groups above it).

#include "cpudevice/CoreBudget.h"
#include "cpudevice/CpuDevice.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zel5::cpu {
namespace {

// The text holds quota and period, and the result is their quotient rounded up: 150000 / 100000
// gives 2 and 1000 / 100000 gives 1. "max", unreadable or empty text and a zero period give no
// value.
TEST(CoreBudget, QuotasRoundUpToWholeCores) {
    struct Case {
        const char* cpuMax;
        std::optional<unsigned> cores;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},   {"150000 100000", 2u}, {"50000 100000\n", 1u},
        {"1000 100000\n", 1u},          {"garbage", std::nullopt}, {"", std::nullopt},    {"100000 0\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(coresOfCpuMax(c.cpuMax), c.cores) << "'" << c.cpuMax << "'";
    EXPECT_EQ(coresOfQuota(-1, 100000), std::nullopt) << "v1 writes -1 for no quota";
    EXPECT_EQ(coresOfQuota(350000, 100000), 4u);
}

/// A cgroup tree in a temporary folder, standing for /sys/fs/cgroup.
struct CgroupTree {
    // The process id keeps test processes that run side by side apart. Two trees alive in one
    // process would share the folder, so the test below closes one scope before it opens the next.
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("zel5-cgroups-" + std::to_string(getpid()));
    CgroupTree() { std::filesystem::create_directories(root); }
    ~CgroupTree() { std::filesystem::remove_all(root); }
    // Replaces what the file held before. The temporary stream closes at the end of its statement,
    // so the text is on disk before the next lookup.
    void write(const std::string& file, const std::string& text) {
        const std::filesystem::path p = root / file;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

TEST(CoreBudget, CgroupQuotaIsTheTightestOfTheGroupAndItsParents) {
    {
        CgroupTree t;
        t.write("cpu.max", "max 100000\n");
        t.write("app/cpu.max", "400000 100000\n");
        t.write("app/worker/cpu.max", "max 100000\n");
        // The group itself has no limit, so the 400000 / 100000 of app decides.
        EXPECT_EQ(cgroupCores("0::/app/worker\n", t.root.string()), 4u) << "v2, a parent's quota";
        t.write("app/worker/cpu.max", "250000 100000\n");
        // 2.5 cores round up to 3, which is tighter than the 4 of the parent.
        EXPECT_EQ(cgroupCores("0::/app/worker\n", t.root.string()), 3u) << "v2, the group's own";
        EXPECT_EQ(cgroupCores("0::/\n", t.root.string()), std::nullopt) << "v2, no quota at the root";
    }
    {
        CgroupTree t;
        t.write("cpu,cpuacct/svc/cpu.cfs_quota_us", "200000\n");
        t.write("cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n");
        // Only the middle line names the cpu controller, and its controller list is also the name
        // of the mount folder.
        const char* groups = "12:memory:/svc\n4:cpu,cpuacct:/svc\n1:name=systemd:/svc\n";
        EXPECT_EQ(cgroupCores(groups, t.root.string()), 2u) << "v1, cpu mounted with cpuacct";
        t.write("cpu,cpuacct/svc/cpu.cfs_quota_us", "-1\n");
        EXPECT_EQ(cgroupCores(groups, t.root.string()), std::nullopt) << "v1, no quota";
        // In a container the mount's root is the group itself.
        t.write("cpu,cpuacct/cpu.cfs_quota_us", "100000\n");
        t.write("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
        // The group's own file still says -1, so the 1 can only come from the root's files.
        EXPECT_EQ(cgroupCores(groups, t.root.string()), 1u) << "v1, the quota at the mount's root";
    }
    EXPECT_EQ(cgroupCores("0::/nowhere\n", "/nonexistent-cgroup-root"), std::nullopt);
    EXPECT_EQ(cgroupCores("not a cgroup line", "/nonexistent-cgroup-root"), std::nullopt);
}

// Changes the affinity mask and the environment, so all results are collected first, both are
// restored, and only then are the results checked.
TEST(CoreBudget, DefaultWorkerCountFollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const char* env = std::getenv("ZEL5_DEVICE_THREADS");
    // Copied because the pointer from getenv may stop being valid once the variable is changed.
    const std::string keepEnv = env ? env : "";
    // The variable takes precedence over the core count and would hide the effect of the mask.
    unsetenv("ZEL5_DEVICE_THREADS");
    // The first two cores of the mask (one where there is only one).
    cpu_set_t two;
    CPU_ZERO(&two);
    int picked = 0;
    for (int c = 0; c < CPU_SETSIZE && picked < 2; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &two);
            ++picked;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned narrowed = availableCores();
    DeviceOptions none, five;
    five.workers = 5;
    const unsigned defaultWorkers = resolveWorkers(none);
    const unsigned explicitWorkers = resolveWorkers(five);
    setenv("ZEL5_DEVICE_THREADS", "6", 1);
    const unsigned fromEnvironment = resolveWorkers(none);
    sched_setaffinity(0, sizeof saved, &saved);
    if (env)
        setenv("ZEL5_DEVICE_THREADS", keepEnv.c_str(), 1);
    else
        unsetenv("ZEL5_DEVICE_THREADS");
    // An upper bound and not an equality, because a CPU quota on the test process can lower the
    // count further.
    EXPECT_LE(narrowed, static_cast<unsigned>(picked));
    EXPECT_GE(narrowed, 1u);
    EXPECT_EQ(defaultWorkers, narrowed);
    EXPECT_EQ(explicitWorkers, 5u) << "an explicit count still wins";
    EXPECT_EQ(fromEnvironment, 6u) << "so does ZEL5_DEVICE_THREADS";
}

} // namespace
} // namespace zel5::cpu
