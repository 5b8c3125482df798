// The exported surface wrappers over caller memory.

#include "RuntimeFixture.h"

#include "zel5/zel5_tnr.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zel5 {
namespace {

using test::captureStdout;
using test::countOf;

// An NV12 image of 64 x 16 takes 64 * 16 * 3 / 2 = 1536 bytes, so it still fits the two pages of
// PageMemory when its start is shifted by 16 bytes.
constexpr unsigned WIDTH = 64;
constexpr unsigned HEIGHT = 16;

// Page-aligned memory that stays the test's own: the surface only wraps it, so the surface has to
// be destroyed before this object frees the pages.
struct PageMemory {
    void* p = nullptr;
    PageMemory() { EXPECT_EQ(posix_memalign(&p, 4096, 2 * 4096), 0); }
    ~PageMemory() { std::free(p); }
};

TEST(SurfaceApiTest, WrapsAndReleasesCallerMemory) {
    PageMemory memory;
    CmSurface2DUP* surface = nullptr;
    EXPECT_EQ(createCmSurface2DUP(WIDTH, HEIGHT, VA_CM_FMT_NV12, memory.p, surface), CM_SUCCESS);
    ASSERT_NE(surface, nullptr);
    EXPECT_NE(CmInstance::getInstance(), nullptr); // created on first use
    EXPECT_EQ(destroyCMSurface2DUP(surface), CM_SUCCESS);
    EXPECT_EQ(surface, nullptr);
    CmInstance::destroyInstance();
}

TEST(SurfaceApiTest, UnalignedMemoryIsRefusedAndLoggedTwice) {
    PageMemory memory;
    CmSurface2DUP* surface = nullptr;
    int status = 0;
    // The checks wait until the capture has ended, because a failure message printed inside it
    // would land in the searched text.
    const std::string out = captureStdout([&] {
        status = createCmSurface2DUP(WIDTH, HEIGHT, VA_CM_FMT_NV12, static_cast<char*>(memory.p) + 16, surface);
    });
    EXPECT_EQ(status, CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED);
    EXPECT_EQ(surface, nullptr);
    // Once by the runtime layer, once by the wrapper, each with its own place.
    EXPECT_EQ(countOf(out, "CM-ERROR: code -85, CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED "), 2) << out;
    EXPECT_NE(out.find("src/runtime/CmInstance.cpp"), std::string::npos) << out;
    EXPECT_NE(out.find("src/api/SurfaceApi.cpp"), std::string::npos) << out;
    // Ends the instance that the refused call had started, so the next test begins without one.
    CmInstance::destroyInstance();
}

} // namespace
} // namespace zel5
