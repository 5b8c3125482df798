// A task run band by band: every band of a launch waits only for the bands of
// earlier launches whose rows it reaches (t_blur declares its reach; t_add
// declares none, so it meets every band). Chains of both over a few surfaces,
// with thread spaces that fall short of their plane or stick out past it,
// must leave every surface as the same task run launch by launch on one
// worker does, at every worker count, in one run of the pool. Also built
// under ThreadSanitizer, where a band that did not wait long enough would
// show as a race.

#include "tests/cpudevice/TestDevice.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zel5::cpu::test {
namespace {

struct Step {
    bool blur;     ///< t_blur, else t_add
    int src, dst;  ///< surfaces by number
    int extraRows; ///< thread rows beyond (or short of, when negative) the plane's cover
    int addend;
};

struct Shape {
    unsigned w, h;
};

/// With inPlace, some adds write their own source (dst += addend): a band
/// run twice or lost then shows in the result.
std::vector<Step> randomChain(std::mt19937& rng, int surfaces, int steps, bool inPlace = false) {
    std::vector<Step> chain;
    std::uniform_int_distribution<int> pick(0, surfaces - 1), extra(-2, 2), coin(0, 3), addend(1, 9);
    for (int i = 0; i < steps; ++i) {
        Step s{coin(rng) != 0, pick(rng), pick(rng), extra(rng), addend(rng)};
        if (s.dst == s.src && (s.blur || !inPlace))
            s.dst = (s.src + 1) % surfaces;
        chain.push_back(s);
    }
    return chain;
}

/// Runs the chain as one task over freshly filled surfaces; returns their bytes
/// one after the other and, through runs, the pool runs the task took (and,
/// through steals, the launches of bands run by another band's thread).
std::vector<uint8_t> runChain(unsigned workers, bool bandFlow, Shape shape, const std::vector<Step>& chain,
                              int surfaces, uint64_t& runs, uint64_t* steals = nullptr, int repeat = 1) {
    TestDevice d(workers, bandFlow);
    std::vector<CmSurface2D*> s;
    for (int i = 0; i < surfaces; ++i) {
        s.push_back(d.surface(shape.w, shape.h, CM_SURFACE_FORMAT_A8));
        std::vector<uint8_t> fill(static_cast<size_t>(shape.w) * shape.h);
        for (size_t b = 0; b < fill.size(); ++b)
            fill[b] = static_cast<uint8_t>(b * 31 + i * 97 + (b >> 7));
        EXPECT_EQ(s.back()->WriteSurface(fill.data(), nullptr, fill.size()), CM_SUCCESS);
    }
    std::vector<CmKernel*> kernels;
    for (const Step& st : chain) {
        CmKernel* k = d.kernel(st.blur ? "t_blur" : "t_add");
        TestDevice::arg(k, 0, TestDevice::index(s[st.src]));
        TestDevice::arg(k, 1, TestDevice::index(s[st.dst]));
        const unsigned bw = st.blur ? 4 : 8, bh = st.blur ? 4 : 2;
        if (!st.blur)
            TestDevice::arg(k, 2, int32_t{st.addend});
        const int rows = std::max(1, static_cast<int>((shape.h + bh - 1) / bh) + st.extraRows);
        CmThreadSpace* ts = d.space((shape.w + bw - 1) / bw, static_cast<unsigned>(rows));
        EXPECT_EQ(k->AssociateThreadSpace(ts), CM_SUCCESS);
        kernels.push_back(k);
    }
    const uint64_t before = poolRuns(d.dev);
    CmTask* task = d.task(kernels);
    for (int r = 0; r < repeat; ++r) {
        CmEvent* ev = CM_NO_EVENT;
        EXPECT_EQ(d.queue->Enqueue(task, ev), CM_SUCCESS);
    }
    runs = poolRuns(d.dev) - before;
    if (steals)
        *steals = bandSteals(d.dev);
    std::vector<uint8_t> all;
    for (CmSurface2D* surface : s) {
        std::vector<uint8_t> got(static_cast<size_t>(shape.w) * shape.h);
        EXPECT_EQ(surface->ReadSurface(got.data(), nullptr, got.size()), CM_SUCCESS);
        all.insert(all.end(), got.begin(), got.end());
    }
    return all;
}

TEST(BandFlow, ChainsGiveTheResultsOfLaunchesRunOneByOneInOneRun) {
    const Shape shapes[] = {{256, 64}, {61, 37}, {9, 203}, {130, 5}, {1, 1}};
    std::mt19937 rng(7);
    constexpr int SURFACES = 4;
    for (const Shape& shape : shapes)
        for (int round = 0; round < 4; ++round) {
            const std::vector<Step> chain = randomChain(rng, SURFACES, 14);
            uint64_t runs = 0;
            const std::vector<uint8_t> want = runChain(1, false, shape, chain, SURFACES, runs);
            for (unsigned workers : {2u, 3u, 7u, 16u}) {
                SCOPED_TRACE(testing::Message()
                             << shape.w << " x " << shape.h << ", round " << round << ", " << workers << " workers");
                const std::vector<uint8_t> got = runChain(workers, true, shape, chain, SURFACES, runs);
                EXPECT_EQ(runs, 1u) << "the task runs band by band in one run of the pool";
                ASSERT_EQ(got.size(), want.size());
                for (size_t b = 0; b < got.size(); ++b)
                    ASSERT_EQ(got[b], want[b]) << "surface " << b / (size_t(shape.w) * shape.h) << ", byte "
                                               << b % (size_t(shape.w) * shape.h);
            }
        }
}

/// Confines the calling thread, and the threads it starts meanwhile, to its first core.
class OneCore {
public:
    OneCore() {
        sched_getaffinity(0, sizeof saved, &saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &saved)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof saved, &saved); }

private:
    cpu_set_t saved;
};

TEST(BandFlow, BandsWhoseThreadsStandStillAreRunByOthersOnceEach) {
    // All of a device's threads on one core: most of the time a band's own
    // thread does not run, and the others take its launches over. Chains with
    // in-place adds, each task run a few times, against one worker: a launch
    // of a band lost or run twice changes the result.
    const Shape shapes[] = {{128, 48}, {61, 37}, {9, 103}};
    std::mt19937 rng(11);
    constexpr int SURFACES = 3;
    constexpr int REPEAT = 4;
    uint64_t steals = 0;
    for (const Shape& shape : shapes)
        for (int round = 0; round < 3; ++round) {
            const std::vector<Step> chain = randomChain(rng, SURFACES, 10, true);
            uint64_t runs = 0;
            const std::vector<uint8_t> want = runChain(1, false, shape, chain, SURFACES, runs, nullptr, REPEAT);
            for (unsigned workers : {2u, 5u, 8u}) {
                SCOPED_TRACE(testing::Message() << shape.w << " x " << shape.h << ", round " << round << ", " << workers
                                                << " workers on one core");
                std::vector<uint8_t> got;
                uint64_t stolen = 0;
                {
                    OneCore pinned;
                    got = runChain(workers, true, shape, chain, SURFACES, runs, &stolen, REPEAT);
                }
                steals += stolen;
                EXPECT_EQ(runs, uint64_t{REPEAT});
                ASSERT_EQ(got, want);
            }
        }
    EXPECT_GT(steals, 0u) << "bands whose threads were off the core were taken over";
}

TEST(BandFlow, OffTheLaunchesRunOneRunAfterAnother) {
    // A chain of blurs each reading the last one's output: launch by launch, one run each.
    const std::vector<Step> chain = {{true, 0, 1, 0, 0}, {true, 1, 2, 0, 0}, {true, 2, 3, 0, 0}};
    uint64_t runs = 0;
    const std::vector<uint8_t> flowed = runChain(4, true, {64, 64}, chain, 4, runs);
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(runChain(4, false, {64, 64}, chain, 4, runs), flowed);
    EXPECT_EQ(runs, 3u);
}

} // namespace
} // namespace zel5::cpu::test
