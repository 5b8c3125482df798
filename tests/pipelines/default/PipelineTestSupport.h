#pragma once

// Helpers of the pipeline tests: NV12 surfaces over page-aligned memory made
// through the runtime instance, and captured standard output.

#include "tests/api/SyntheticFrames.h"
#include "tests/api/UserSurface.h"
#include "src/buffers/Buffer.h"
#include "src/runtime/CmInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zel5::test {

/// Surfaces made and released through the runtime instance.
struct RuntimeSurfaceMaker {
    static int create(unsigned w, unsigned h, _VA_CM_FORMAT format, void* mem, CmSurface2DUP*& surface) {
        return CmInstance::getInstance()->createSurface2DUP(w, h, format, mem, surface);
    }
    static void destroy(CmSurface2DUP*& surface) { CmInstance::getInstance()->destroySurface2DUP(surface); }
};

/// A width x height NV12 user-memory surface made through the runtime instance.
using TestSurface = UserSurface<RuntimeSurfaceMaker>;

/// Input and output surfaces of one frame.
struct SurfaceFrameSet {
    TestSurface in;
    TestSurface out;
    SurfaceFrameSet(int w, int h) : in(w, h), out(w, h) {}
};

/// Standard output of fn.
template <class Fn> std::string captureStdout(Fn&& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

/// The NV12 frame held by a host-visible NV12 buffer (luma rows, then chroma rows, at its stride).
inline Nv12Frame readNv12(const Buffer<unsigned char>& b) {
    Nv12Frame f(b.width(), b.height());
    for (int r = 0; r < b.height() * 3 / 2; ++r)
        std::memcpy(f.data() + size_t(r) * b.width(), b.row(r), size_t(b.width()));
    return f;
}

/// The frame with delta added to every luma value (clamped).
inline Nv12Frame brighter(const Nv12Frame& f, int delta) {
    Nv12Frame g = f;
    for (size_t i = 0; i < size_t(f.width) * f.height; ++i)
        g.px[i] = static_cast<uint8_t>(std::clamp(int(f.px[i]) + delta, 0, 255));
    return g;
}

inline bool contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

} // namespace zel5::test
