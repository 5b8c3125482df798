// The first-frame copier: one kernel writes both destinations; every object
// submits its own task, so two pipelines' copies never mix.

#include "PipelineTestSupport.h"
#include "src/pipelines/default/SurfaceCopy.h"

#include <gtest/gtest.h>

#include <memory>

namespace zel5::test {
namespace {

constexpr int W = 200; // not a multiple of the 128-column block
constexpr int H = 42;

struct CopyTargets {
    TestSurface src{W, H};
    TestSurface dst1{W, H};
    TestSurface dst2{W, H};
    Nv12Frame content;
    explicit CopyTargets(uint64_t seed) : content(addNoise(makeScene(W, H), 20, seed)) { src.load(content); }
    bool copied() const { return dst1.frame() == content && dst2.frame() == content; }
};

TEST(SurfaceCopy, CopiesTheSourceIntoBothDestinations) {
    SurfaceCopy copy;
    copy.setParams(W, H);
    CopyTargets t(1);
    copy.realize(t.src.surface, t.dst1.surface, t.dst2.surface, false);
    copy.join();
    EXPECT_TRUE(t.copied());

    // A second realization reuses the kernel in the task with new surfaces.
    CopyTargets u(2);
    copy.realize(u.src.surface, u.dst1.surface, u.dst2.surface, true);
    copy.join();
    EXPECT_TRUE(u.copied());
    EXPECT_TRUE(copy.kernelQueued());
}

TEST(SurfaceCopy, NothingToJoinAndMissingSurfacesAreNoOps) {
    SurfaceCopy copy;
    copy.setParams(W, H);
    copy.join(); // no submission yet: returns at once
    CopyTargets t(3);
    copy.realize(t.src.surface, nullptr, t.dst2.surface, false);
    copy.join();
    EXPECT_FALSE(copy.kernelQueued());
    EXPECT_EQ(t.dst2.frame(), Nv12Frame(W, H));
}

TEST(SurfaceCopy, LiveCopiersHaveTasksOfTheirOwn) {
    auto first = std::make_unique<SurfaceCopy>();
    auto second = std::make_unique<SurfaceCopy>();
    EXPECT_EQ(first->taskName(), "SurfaceCopy_TASK");
    EXPECT_NE(second->taskName(), first->taskName());
    first->setParams(W, H);
    second->setParams(W, H);

    // Each copier's first submission must copy its own surfaces: with one shared
    // task and flag the second would run the first one's kernel and arguments.
    CopyTargets a(4), b(5);
    first->realize(a.src.surface, a.dst1.surface, a.dst2.surface, false);
    first->join();
    second->realize(b.src.surface, b.dst1.surface, b.dst2.surface, false);
    second->join();
    EXPECT_TRUE(a.copied());
    EXPECT_TRUE(b.copied());

    // Interleaved again, after both kernels are in their tasks.
    CopyTargets c(6), d(7);
    second->realize(d.src.surface, d.dst1.surface, d.dst2.surface, false);
    second->join();
    first->realize(c.src.surface, c.dst1.surface, c.dst2.surface, false);
    first->join();
    EXPECT_TRUE(c.copied());
    EXPECT_TRUE(d.copied());

    // A copier made after the first one is gone takes its task over and fills it anew.
    first.reset();
    SurfaceCopy third;
    EXPECT_EQ(third.taskName(), "SurfaceCopy_TASK");
    third.setParams(W, H);
    CopyTargets e(8);
    third.realize(e.src.surface, e.dst1.surface, e.dst2.surface, false);
    third.join();
    EXPECT_TRUE(e.copied());
}

} // namespace
} // namespace zel5::test
