#pragma once

// A scripted sequence of frames for one slot of run_zel5us_frame: size
// changes, sequence restarts, forced and keyed adaptive updates. Running a
// script records every output frame, so two runs can be compared bit for bit.

#include "RobustnessSupport.h"

#include <cstdint>
#include <vector>

namespace zel5::test {

struct SlotScript {
    int slot = 0;
    uint64_t seed = 1;
    int frames = 24;
    /// Frame sizes in turn; the size changes every framesPerSize frames.
    std::vector<std::pair<int, int>> sizes = {{64, 48}, {40, 32}};
    int framesPerSize = 12;
    /// A frame with is_first_frame 1 every restartEvery frames (0: never).
    int restartEvery = 9;
    /// zel5usParamUpdate with a new key every keyEvery frames (0: never).
    int keyEvery = 5;
    Records records;
};

/// Outputs of one run of a script, frame by frame.
using Outputs = std::vector<std::vector<unsigned char>>;

/// Runs the script on its slot through createCmSurface2DUP, run_zel5us_frame,
/// zel5usParamUpdate and destroyCMSurface2DUP. Failures are reported as
/// non-fatal gtest failures, so that this can run on any thread.
inline Outputs runSlotScript(const SlotScript& script) {
    Outputs outputs;
    Records rec = script.records;
    PageMemory in;
    PageMemory out;
    CmSurface2DUP* inSurface = nullptr;
    CmSurface2DUP* outSurface = nullptr;
    int width = 0;
    int height = 0;
    auto releaseSurfaces = [&] {
        if (inSurface != nullptr) {
            EXPECT_EQ(destroyCMSurface2DUP(inSurface), 0);
        }
        if (outSurface != nullptr) {
            EXPECT_EQ(destroyCMSurface2DUP(outSurface), 0);
        }
    };
    for (int t = 0; t < script.frames; ++t) {
        const auto [w, h] = script.sizes[static_cast<size_t>(t / script.framesPerSize) % script.sizes.size()];
        if (w != width || h != height) {
            releaseSurfaces();
            width = w;
            height = h;
            in = PageMemory(nv12Bytes(w, h));
            out = PageMemory(nv12Bytes(w, h));
            EXPECT_EQ(createCmSurface2DUP(w, h, VA_CM_FMT_NV12, in.data(), inSurface), 0);
            EXPECT_EQ(createCmSurface2DUP(w, h, VA_CM_FMT_NV12, out.data(), outSurface), 0);
        }
        fillFrame(in.data(), w, h, w, script.seed, t);
        std::fill_n(out.data(), out.bytes(), static_cast<unsigned char>(0x5a));
        rec.bc.is_first_frame = (script.restartEvery > 0 && t > 0 && t % script.restartEvery == 0) ? 1 : 0;
        const bool force = (t % 4) == 3;
        EXPECT_EQ(run_zel5us_frame(w, h, w, inSurface, outSurface, &rec.scale, &rec.ims, &rec.bc, &rec.blend, force,
                                   script.slot),
                  0);
        outputs.push_back(out.copy());
        if (script.keyEvery > 0 && t % script.keyEvery == 0) {
            EXPECT_EQ(zel5usParamUpdate(t / script.keyEvery, false, script.slot), 0);
        }
    }
    releaseSurfaces();
    return outputs;
}

} // namespace zel5::test
