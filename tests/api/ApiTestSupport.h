#pragma once

// Helpers of the API tests: caller records, one-call frame runners for both
// calling styles, and a reset of the library's process-wide state.

#include "tests/common/TestRecords.h"
#include "SyntheticFrames.h"
#include "UserSurface.h"
#include "zel5/zel5_tnr.h"

#include <gtest/gtest.h>

namespace zel5::test {

/// Records a camera service would pass: blend control with coefficient
/// adaptation and no global protection, a running average over up to 10 frames.
struct Records {
    zel5_bc_1_0_t bc{};
    zel5_blend_1_0_t blend{};
    Records() {
        bc.enable = 1;
        bc.do_update = 1;
        setWorkingCoeffs(bc);
        blend.max_recursive_similarity = 10;
    }
};

/// One host-memory frame with the caller clearing is_first_frame before every call.
inline Nv12Frame runHost(const Nv12Frame& in, Records& r, int stride = 0) {
    Nv12Frame copy = in;
    Nv12Frame out(in.width, in.height);
    r.bc.is_first_frame = 0;
    EXPECT_EQ(run_tnr_frame(in.width, in.height, stride == 0 ? in.width : stride, copy.data(), out.data(), nullptr,
                            nullptr, &r.bc, &r.blend),
              0);
    return out;
}

/// Surfaces made and released through the exported wrapper.
struct ExportedSurfaceMaker {
    static int create(unsigned w, unsigned h, _VA_CM_FORMAT format, void* mem, CmSurface2DUP*& surface) {
        return createCmSurface2DUP(w, h, format, mem, surface);
    }
    static void destroy(CmSurface2DUP*& surface) { destroyCMSurface2DUP(surface); }
};

/// A user-memory NV12 surface made through the exported wrapper.
using SurfaceFrame = UserSurface<ExportedSurfaceMaker>;

/// Input and output surfaces of one slot.
struct SlotFrames {
    SurfaceFrame in;
    SurfaceFrame out;
    SlotFrames(int w, int h) : in(w, h), out(w, h) {}
    Nv12Frame run(const Nv12Frame& f, Records& r, int index, bool forceUpdate = true) {
        in.load(f);
        r.bc.is_first_frame = 0;
        EXPECT_EQ(run_zel5us_frame(f.width, f.height, f.width, in.surface, out.surface, nullptr, nullptr, &r.bc,
                                   &r.blend, forceUpdate, index),
                  0);
        return out.frame();
    }
};

/// Back to a process without pipelines: destroying the default pipeline also
/// takes the slot instances, so one is made first when there is none.
inline void resetLibrary() {
    Nv12Frame tiny(16, 16, 100);
    Nv12Frame out(16, 16);
    run_tnr_frame(16, 16, 16, tiny.data(), out.data(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(destroy_tnr_inst(), 0);
    frameCount = 0;
}

} // namespace zel5::test
