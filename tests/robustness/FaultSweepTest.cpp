// A device failure injected at every runtime call a short scenario makes: the
// CPU device fails its n-th call, for every n the scenario reaches. Each
// failure must be logged as a "CM-ERROR" line; each frame of the scenario must
// either complete (a first frame equal to its input, a later one a blend of
// its input and the reference) or leave the caller's output untouched; and a
// sequence started after the failure must give exactly the frames a library
// that never failed gives.
//
// To find the cause of a problem: ZEL5_FAULT_REPORT_ALL=1 lists every problem
// with the check that logged the failing call, and ZEL5_FAULT_ONLY=n runs only
// the n-th failure and prints the library's lines around it.

#include "RobustnessSupport.h"

#include "src/api/GlobalCounters.h"
#include "cpudevice/CpuDevice.h"
#include "src/pipelines/default/TNR2.h"
#include "src/runtime/CmInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>

namespace zel5::test {
namespace {

constexpr int W = 32;
constexpr int H = 16;
constexpr unsigned char GUARD = 0x5a;
/// Frames of the scenario; the recovery sequence after it has as many.
constexpr int FRAMES = 4;

enum class Style { Host, Surface };

/// A caller of one style with its frame memory and surfaces.
class Caller {
public:
    explicit Caller(Style style) : style(style), in(nv12Bytes(W, H)), out(nv12Bytes(W, H)) {
        // Adaptation off: a new sequence then owes nothing to the frames before it,
        // so the frames after a failure can be compared with a run without one.
        rec.ims.update_limit = 0;
        rec.bc.do_update = 0;
        if (style == Style::Surface) {
            createCmSurface2DUP(W, H, VA_CM_FMT_NV12, in.data(), inSurface);
            createCmSurface2DUP(W, H, VA_CM_FMT_NV12, out.data(), outSurface);
        }
    }
    ~Caller() {
        if (inSurface != nullptr) {
            destroyCMSurface2DUP(inSurface);
        }
        if (outSurface != nullptr) {
            destroyCMSurface2DUP(outSurface);
        }
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool ready() const { return style == Style::Host || (inSurface != nullptr && outSurface != nullptr); }

    /// Frame t of a sequence seeded seed; restart marks it as a sequence's first.
    std::vector<unsigned char> frame(uint64_t seed, int t, bool restart) {
        fillFrame(in.data(), W, H, W, seed, t);
        std::fill_n(out.data(), out.bytes(), GUARD);
        rec.bc.is_first_frame = restart ? 1 : 0;
        if (style == Style::Host) {
            run_tnr_frame(W, H, W, in.data(), out.data(), &rec.scale, &rec.ims, &rec.bc, &rec.blend);
        } else {
            run_zel5us_frame(W, H, W, inSurface, outSurface, &rec.scale, &rec.ims, &rec.bc, &rec.blend, t == 2, 0);
            zel5usParamUpdate(t, false, 0);
        }
        return out.copy();
    }
    std::vector<unsigned char> input() const { return in.copy(); }

    /// A sequence of FRAMES frames; returns its outputs.
    std::vector<std::vector<unsigned char>> sequence(uint64_t seed) {
        std::vector<std::vector<unsigned char>> outputs;
        for (int t = 0; t < FRAMES; ++t) {
            outputs.push_back(frame(seed, t, t == 0));
        }
        return outputs;
    }

private:
    Style style;
    Records rec;
    PageMemory in;
    PageMemory out;
    CmSurface2DUP* inSurface = nullptr;
    CmSurface2DUP* outSurface = nullptr;
};

bool legacy() { return std::getenv("OLD") != nullptr; }

/// A library without pipelines, its runtime made (so that the device exists to be told to fail).
/// With OLD set the legacy pipeline keeps the runtime for the process: it is left standing.
CmDevice* freshLibrary() {
    if (!legacy()) {
        TNR2::getInstance(nullptr);
        destroy_tnr_inst();
    }
    frameCount = 0;
    frameSequence[0] = frameSequence[1] = 0;
    return CmInstance::getInstance()->getDevice();
}

/// What a frame of the scenario may look like: untouched, the input itself, or a blend.
bool plausible(const std::vector<unsigned char>& out, const std::vector<unsigned char>& in,
               const std::vector<unsigned char>& ref, bool first) {
    if (std::all_of(out.begin(), out.end(), [](unsigned char c) { return c == GUARD; })) {
        return true;
    }
    if (out == in) {
        return true;
    }
    if (first || ref.empty()) {
        return false;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] < std::min(in[i], ref[i]) || out[i] > std::max(in[i], ref[i])) {
            return false;
        }
    }
    return true;
}

struct SweepResult {
    uint64_t calls = 0;
    uint64_t faultsFired = 0;
    std::vector<std::string> problems;
};

/// Runs the scenario once per call it makes, failing that call.
SweepResult sweep(Style style) {
    SweepResult result;
    constexpr uint64_t SCENARIO_SEED = 41;
    constexpr uint64_t RECOVERY_SEED = 42;

    // Without faults: how many calls the scenario makes, and the recovery frames.
    std::vector<std::vector<unsigned char>> expected;
    {
        CmDevice* device = freshLibrary();
        Caller caller(style);
        if (legacy()) {
            // The legacy pipeline is made once per process: its construction is
            // behind us, and the runs below make only the calls of frames.
            captureStdout([&] { caller.sequence(SCENARIO_SEED); });
        }
        const uint64_t start = cpu::callCount(device);
        captureStdout([&] { caller.sequence(SCENARIO_SEED); });
        result.calls = cpu::callCount(device) - start;
        captureStdout([&] { expected = caller.sequence(RECOVERY_SEED); });
    }
    const long only = envNumber("ZEL5_FAULT_ONLY", 0);
    for (uint64_t n = 1; n <= result.calls; ++n) {
        if (only > 0 && n != static_cast<uint64_t>(only)) {
            continue;
        }
        CmDevice* device = freshLibrary();
        const uint64_t start = cpu::callCount(device);
        cpu::setFaultPlan(device, {start + n, CM_FAILURE});
        std::ostringstream where;
        where << "call " << n << " of " << result.calls;
        std::string log;
        {
            std::unique_ptr<Caller> made;
            log = captureStdout([&] {
                made = std::make_unique<Caller>(style);
                Caller& caller = *made;
                std::vector<unsigned char> previous;
                for (int t = 0; t < FRAMES; ++t) {
                    const std::vector<unsigned char> out = caller.frame(SCENARIO_SEED, t, t == 0);
                    if (!plausible(out, caller.input(), previous, t == 0)) {
                        result.problems.push_back(where.str() + ": frame " + std::to_string(t) + " is corrupted");
                    }
                    previous = out;
                }
            });
            const bool fired = cpu::callCount(device) >= start + n;
            cpu::setFaultPlan(device, {0, CM_FAILURE});
            // Name the failing call by the check that logged it.
            const size_t logged = log.find("CM-ERROR: code -1, CM_FAILURE ");
            if (logged != std::string::npos) {
                const size_t from = logged + std::string("CM-ERROR: code -1, CM_FAILURE ").size();
                where << " (" << log.substr(from, log.find('\n', from) - from) << ")";
            }
            if (fired) {
                ++result.faultsFired;
                if (log.find("CM-ERROR: code -1, CM_FAILURE") == std::string::npos) {
                    result.problems.push_back(where.str() + ": the failure was not logged");
                }
            }
            Caller& caller = *made;
            if (!caller.ready()) {
                continue; // the caller's own surface creation failed: it would try again
            }
            std::vector<std::vector<unsigned char>> after;
            const std::string recoveryLog = captureStdout([&] { after = caller.sequence(RECOVERY_SEED); });
            if (only > 0) {
                std::printf("---- scenario\n%s---- recovery\n%s", log.c_str(), recoveryLog.c_str());
            }
            for (int t = 0; t < FRAMES; ++t) {
                if (after[t] != expected[t]) {
                    result.problems.push_back(where.str() + ": frame " + std::to_string(t) +
                                              " of the next sequence differs from a run without the failure");
                    break;
                }
            }
        }
    }
    return result;
}

/// The counts and the problems (the first 40, or all with ZEL5_FAULT_REPORT_ALL set).
std::string summary(const SweepResult& r) {
    std::string text = std::to_string(r.calls) + " calls, " + std::to_string(r.faultsFired) + " failures injected, " +
                       std::to_string(r.problems.size()) + " problems";
    const size_t shown = std::getenv("ZEL5_FAULT_REPORT_ALL") != nullptr ? r.problems.size() : 40;
    for (size_t i = 0; i < r.problems.size() && i < shown; ++i) {
        text += "\n  " + r.problems[i];
    }
    return text;
}

/// Retry intervals of the runtime for one test: none, or longer than any test.
class RetryInterval {
public:
    explicit RetryInterval(std::chrono::milliseconds wait) { CmInstance::setRetryInterval(wait, wait); }
    ~RetryInterval() { CmInstance::setRetryInterval(std::chrono::seconds(1), std::chrono::seconds(60)); }
    static constexpr std::chrono::hours NEVER{24};
};

/// The runtime's own construction (program load, default task, queue) on a
/// device the test makes, so that the device can be told to fail before the
/// runtime exists; then a sequence of slot frames, while the runtime waits
/// longer than the test before it tries again. Once an attempt is due, the
/// next frame makes what failed, and a new sequence on the same runtime must
/// give the frames of a run without the failure. (The legacy pipeline is made
/// once per process, so this runs without OLD only.)
TEST(FaultSweep, RuntimeConstructionSurvivesAFailureAtEveryCall) {
    if (legacy()) {
        GTEST_SKIP() << "the legacy pipeline cannot be made again in this process";
    }
    constexpr uint64_t SEED = 43;
    std::vector<std::vector<unsigned char>> expected;
    {
        freshLibrary();
        Caller caller(Style::Surface);
        captureStdout([&] { expected = caller.sequence(SEED); });
    }
    uint64_t calls = 0;
    {
        TNR2::getInstance(nullptr);
        destroy_tnr_inst();
        CmDevice* device = nullptr;
        ASSERT_EQ(cpu::createCpuDevice(device), CM_SUCCESS);
        const uint64_t start = cpu::callCount(device);
        captureStdout([&] { CmInstance::getInstance(device); });
        calls = cpu::callCount(device) - start;
        CmInstance::destroyInstance();
        cpu::destroyCpuDevice(device);
    }
    ASSERT_GT(calls, 0u);
    std::vector<std::string> problems;
    for (uint64_t n = 1; n <= calls; ++n) {
        // No pipeline may outlive the runtime it was built on.
        captureStdout([] {
            TNR2::getInstance(nullptr);
            destroy_tnr_inst();
        });
        CmDevice* device = nullptr;
        ASSERT_EQ(cpu::createCpuDevice(device), CM_SUCCESS);
        cpu::setFaultPlan(device, {cpu::callCount(device) + n, CM_FAILURE});
        const std::string where = "runtime construction call " + std::to_string(n) + " of " + std::to_string(calls);
        {
            RetryInterval noRetry(RetryInterval::NEVER);
            const std::string log = captureStdout([&] {
                CmInstance::getInstance(device);
                Caller caller(Style::Surface);
                std::vector<unsigned char> previous;
                for (int t = 0; t < FRAMES; ++t) {
                    const std::vector<unsigned char> out = caller.frame(SEED, t, t == 0);
                    if (!plausible(out, caller.input(), previous, t == 0)) {
                        problems.push_back(where + ": frame " + std::to_string(t) + " is corrupted");
                    }
                    previous = out;
                }
            });
            if (log.find("CM-ERROR: code -1, CM_FAILURE") == std::string::npos) {
                problems.push_back(where + ": the failure was not logged");
            }
        }
        {
            // The attempt is due: the next frame completes the runtime, without a teardown.
            RetryInterval retryNow(std::chrono::milliseconds(0));
            Caller caller(Style::Surface);
            std::vector<std::vector<unsigned char>> after;
            captureStdout([&] { after = caller.sequence(SEED); });
            if (after != expected) {
                problems.push_back(where + ": the sequence after the retry differs from a run without the failure");
            }
        }
        // The runtime on the caller's device goes (the device stays the caller's).
        captureStdout([&] {
            TNR2::getInstance(nullptr);
            destroy_tnr_inst();
        });
        cpu::destroyCpuDevice(device);
    }
    std::printf("fault sweep (runtime construction): %llu calls, %zu problems\n",
                static_cast<unsigned long long>(calls), problems.size());
    for (const std::string& p : problems) {
        ADD_FAILURE() << p;
    }
    freshLibrary();
}

/// A program load that failed is tried again by a later frame, not at every
/// frame: until the retry interval has passed, frames of a slot (a service that
/// never calls destroy_tnr_inst) are skipped without a line in the log and the
/// program is not loaded again; the first frame after it loads the program,
/// and the sequence from there on is that of a runtime that never failed.
TEST(FaultSweep, AFailedProgramLoadIsRetriedOncePerIntervalByALaterFrame) {
    if (legacy()) {
        GTEST_SKIP() << "the legacy pipeline cannot be made again in this process";
    }
    constexpr uint64_t SEED = 44;
    std::vector<std::vector<unsigned char>> expected;
    {
        freshLibrary();
        Caller caller(Style::Surface);
        captureStdout([&] { expected = caller.sequence(SEED); });
    }
    captureStdout([] {
        TNR2::getInstance(nullptr);
        destroy_tnr_inst();
    });
    CmDevice* device = nullptr;
    ASSERT_EQ(cpu::createCpuDevice(device), CM_SUCCESS);
    cpu::setFaultPlan(device, {cpu::callCount(device) + 1, CM_INVALID_COMMON_ISA}); // LoadProgram
    {
        RetryInterval noRetry(RetryInterval::NEVER);
        std::string log = captureStdout([&] { CmInstance::getInstance(device); });
        EXPECT_NE(log.find("CM-ERROR: code -16, CM_INVALID_COMMON_ISA"), std::string::npos) << log;
        EXPECT_NE(log.find("CmInstance: the kernel program could not be loaded; frames are skipped, the next "
                           "attempt in 86400000 ms"),
                  std::string::npos)
            << log;
        Caller caller(Style::Surface); // surfaces need only the device
        ASSERT_TRUE(caller.ready());
        log = captureStdout([&] {
            for (int t = 0; t < 3 * FRAMES; ++t) {
                const std::vector<unsigned char> out = caller.frame(SEED, t % FRAMES, t % FRAMES == 0);
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char c) { return c == GUARD; }))
                    << "frame " << t << " was written";
            }
        });
        EXPECT_EQ(log.find("LoadProgram"), std::string::npos) << log;
        EXPECT_EQ(log.find("CM-ERROR"), std::string::npos) << log;
        EXPECT_EQ(log.find("frame skipped"), std::string::npos) << log;
    }
    {
        RetryInterval retryNow(std::chrono::milliseconds(0));
        Caller caller(Style::Surface);
        std::vector<std::vector<unsigned char>> after;
        const std::string log = captureStdout([&] { after = caller.sequence(SEED); });
        EXPECT_NE(log.find("CmInstance: the runtime is complete after 2 attempts"), std::string::npos) << log;
        EXPECT_EQ(after, expected);
    }
    captureStdout([&] {
        TNR2::getInstance(nullptr);
        destroy_tnr_inst();
    });
    cpu::destroyCpuDevice(device);
    freshLibrary();
}

TEST(FaultSweep, HostMemoryFramesSurviveAFailureAtEveryCall) {
    const SweepResult r = sweep(Style::Host);
    std::printf("fault sweep (%s, host memory): %s\n", legacy() ? "legacy" : "default", summary(r).c_str());
    EXPECT_GT(r.calls, 0u);
    EXPECT_EQ(r.faultsFired, r.calls);
    EXPECT_TRUE(r.problems.empty()) << summary(r);
}

TEST(FaultSweep, SurfaceFramesSurviveAFailureAtEveryCall) {
    const SweepResult r = sweep(Style::Surface);
    std::printf("fault sweep (surfaces): %s\n", summary(r).c_str());
    EXPECT_GT(r.calls, 0u);
    EXPECT_EQ(r.faultsFired, r.calls);
    EXPECT_TRUE(r.problems.empty()) << summary(r);
}

} // namespace
} // namespace zel5::test
