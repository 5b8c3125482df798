/*
 * Gives a test one NV12 picture that the host fills and reads through a pointer while the runtime
 * uses the same memory as a surface. The constructor allocates and wraps the pages, fillRandom
 * overwrites the picture bytes, and ref copies them out for comparison with reference kernels.
 */
#pragma once

// A packed NV12 frame in page-aligned memory wrapped as a user-memory surface.

#include "kernels/RefPlane.h"
#include "src/runtime/CmInstance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

namespace zel5::test {

class NV12Frame {
public:
    NV12Frame(int width, int height) : w(width), h(height), bytes(static_cast<size_t>(width) * height * 3 / 2) {
        // aligned_alloc takes a size that is a multiple of the alignment, so the byte count is
        // rounded up to whole pages: 64 x 32 needs 3072 bytes and gets 4096.
        const size_t room = (bytes + 4095) / 4096 * 4096;
        memory = static_cast<uint8_t*>(std::aligned_alloc(4096, room));
        std::memset(memory, 0, room);
        EXPECT_EQ(CmInstance::getInstance()->createSurface2DUP(static_cast<unsigned>(w), static_cast<unsigned>(h),
                                                               VA_CM_FMT_NV12, memory, surface),
                  CM_SUCCESS);
    }
    ~NV12Frame() {
        // The surface wraps memory, so it has to go before the pages are freed.
        if (surface != nullptr)
            CmInstance::getInstance()->destroySurface2DUP(surface);
        std::free(memory);
    }
    // Copying is barred because two owners would destroy the surface and free the pages twice.
    NV12Frame(const NV12Frame&) = delete;
    NV12Frame& operator=(const NV12Frame&) = delete;

    void fillRandom(uint32_t seed) {
        std::mt19937 rng(seed);
        for (size_t i = 0; i < bytes; ++i)
            memory[i] = static_cast<uint8_t>(rng());
    }
    /// The frame as reference planes (chroma replicated per U,V pair).
    kernels::RefNV12 ref() const {
        kernels::RefNV12 f(w, h);
        std::memcpy(f.y.px.data(), memory, static_cast<size_t>(w) * h);
        std::memcpy(f.uv.px.data(), memory + static_cast<size_t>(w) * h, static_cast<size_t>(w) * (h / 2));
        return f;
    }

    int w, h;
    size_t bytes;
    uint8_t* memory = nullptr;
    CmSurface2DUP* surface = nullptr;
};

} // namespace zel5::test
