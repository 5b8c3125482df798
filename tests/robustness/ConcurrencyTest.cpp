// Two callers at once: the two slots of run_zel5us_frame driven from two
// threads give exactly the frames they give one after the other, and the
// shared state below them (runtime instance, logger, device) stays consistent.
// These run under ThreadSanitizer (label "concurrency"), once without and once
// with trace bits.

#include "RobustnessSupport.h"
#include "SlotSequence.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/pipelines/default/TNR2.h"
#include "src/runtime/CmInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace zel5::test {
namespace {

/// Tears down every pipeline and the runtime, so that the next frame starts from a fresh library.
void freshLibrary() {
    TNR2::getInstance(nullptr);
    ASSERT_EQ(destroy_tnr_inst(), 0);
}

/// Two scripts that differ in everything a slot keeps: sizes, content,
/// restarts, update keys and the global-protection curve.
std::pair<SlotScript, SlotScript> twoScripts() {
    SlotScript a;
    a.slot = 0;
    a.seed = 11;
    a.frames = 30;
    SlotScript b;
    b.slot = 1;
    b.seed = 23;
    b.frames = 30;
    b.sizes = {{32, 32}, {66, 34}, {48, 64}};
    b.framesPerSize = 10;
    b.restartEvery = 7;
    b.keyEvery = 3;
    b.records.bc.global_protection_lut[0] = 16;
    b.records.bc.global_protection_lut[1] = 48;
    b.records.bc.global_protection_lut[2] = 96;
    b.records.bc.global_protection_slopes[0] = 1024;
    b.records.bc.global_protection_slopes[1] = 256;
    b.records.bc.coeffs[0] = 900;
    b.records.blend.max_recursive_similarity = 6;
    return {a, b};
}

void expectSameFrames(const Outputs& expected, const Outputs& actual, const char* slot) {
    ASSERT_EQ(expected.size(), actual.size()) << slot;
    for (size_t f = 0; f < expected.size(); ++f) {
        ASSERT_EQ(expected[f].size(), actual[f].size()) << slot << " frame " << f;
        const auto diff = std::mismatch(expected[f].begin(), expected[f].end(), actual[f].begin());
        ASSERT_TRUE(diff.first == expected[f].end())
            << slot << " frame " << f << ": first difference at byte " << (diff.first - expected[f].begin());
    }
}

TEST(SlotConcurrency, TwoSlotsOnTwoThreadsMatchTheirSequentialRuns) {
    const std::pair<SlotScript, SlotScript> scripts = twoScripts();
    const SlotScript& a = scripts.first;
    const SlotScript& b = scripts.second;

    freshLibrary();
    const Outputs aAlone = runSlotScript(a);
    const Outputs bAlone = runSlotScript(b);
    ASSERT_FALSE(HasFailure());

    for (int round = 0; round < 2; ++round) {
        freshLibrary();
        Outputs aTogether;
        Outputs bTogether;
        std::atomic<int> ready{0};
        auto start = [&ready] {
            // Both threads start their first frame (and so the slots' construction) together.
            ready.fetch_add(1);
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
        };
        std::thread ta([&] {
            start();
            aTogether = runSlotScript(a);
        });
        std::thread tb([&] {
            start();
            bTogether = runSlotScript(b);
        });
        ta.join();
        tb.join();
        expectSameFrames(aAlone, aTogether, "slot 0");
        expectSameFrames(bAlone, bTogether, "slot 1");
    }
    // The sequences really blended: later frames differ from their inputs.
    PageMemory frame(nv12Bytes(64, 48));
    fillFrame(frame.data(), 64, 48, 64, a.seed, 5);
    EXPECT_NE(aAlone[5], frame.copy());
}

/// Timer rows recorded from many threads at once: every time and call is counted.
TEST(SharedStateConcurrency, TimingTableCountsEveryRecordFromEveryThread) {
    constexpr int THREADS = 4;
    constexpr int RECORDS = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < RECORDS; ++i) {
                Logger::getLogger()->LogTimer("robust_shared_row", 3);
                Logger::getLogger()->LogTimer("robust_row_" + std::to_string(t), 1);
                Logger::getLogger()->LogMsg(traceOn(TRACE_DEBUG), "robust line " + std::to_string(i));
                Timer timer("robust_timer_row");
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::string report = captureStdout([] { Logger::getLogger()->PrintPerf(); });
    // Row layout: name (30), percent (16), total (15), per call (18), calls (15).
    std::istringstream lines(report);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string percent;
        uint64_t total = 0;
        uint64_t perCall = 0;
        uint64_t calls = 0;
        fields >> name >> percent >> total >> perCall >> calls;
        if (name == "robust_shared_row") {
            found = true;
            EXPECT_EQ(total, 3u * THREADS * RECORDS);
            EXPECT_EQ(calls, static_cast<uint64_t>(THREADS) * RECORDS);
        }
    }
    EXPECT_TRUE(found) << report;
}

/// Named tasks and kernels made and looked up from several threads: each name keeps one task.
TEST(SharedStateConcurrency, RuntimeInstanceMapsServeSeveralThreads) {
    freshLibrary();
    CmInstance* rt = CmInstance::getInstance();
    ASSERT_TRUE(rt->isUsable());
    constexpr int THREADS = 4;
    std::vector<CmTask*> shared(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([rt, t, &shared] {
            for (int i = 0; i < 20; ++i) {
                CmTask* own = nullptr;
                rt->createTask("robust_task_" + std::to_string(t) + "_" + std::to_string(i % 3), own);
                CmTask* common = nullptr;
                rt->createTask("robust_common", common);
                shared[t] = common;
                EXPECT_NE(rt->findNameByTask(own), "unknown");
                CmKernel* kernel = rt->createKernel("SurfaceCopy_NV12");
                EXPECT_EQ(rt->kernelName(kernel), "SurfaceCopy_NV12");
                rt->destroyKernel(kernel);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (CmTask* task : shared) {
        EXPECT_EQ(task, shared[0]);
    }
    EXPECT_EQ(rt->findTaskByName("robust_common"), shared[0]);
    freshLibrary();
}

} // namespace
} // namespace zel5::test
