#pragma once

// A user-memory surface over page-aligned frame memory, for tests that hand
// frames to the library as surfaces. Maker says how the surface is made and
// released (the exported wrapper, or the runtime instance directly):
// static int create(unsigned w, unsigned h, _VA_CM_FORMAT f, void* mem, CmSurface2DUP*& s)
// returning 0 on success, and static void destroy(CmSurface2DUP*& s).

#include "SyntheticFrames.h"

#include <cm_rt.h>
#include <gtest/gtest.h>

namespace zel5::test {

template <typename Maker> class UserSurface {
public:
    UserSurface(int w, int h, _VA_CM_FORMAT format = VA_CM_FMT_NV12) : width(w), height(h), mem(size_t(w) * h * 3 / 2) {
        EXPECT_EQ(Maker::create(unsigned(w), unsigned(h), format, mem.data(), surface), 0);
    }
    ~UserSurface() {
        if (surface != nullptr)
            Maker::destroy(surface);
    }
    UserSurface(const UserSurface&) = delete;
    UserSurface& operator=(const UserSurface&) = delete;

    void load(const Nv12Frame& f) { mem.load(f); }
    Nv12Frame frame() const { return mem.frame(width, height); }

    int width;
    int height;
    PageMemory mem;
    CmSurface2DUP* surface = nullptr;
};

} // namespace zel5::test
