#pragma once

// Pieces every kernel benchmark uses: test planes and frames as device
// surfaces, and one device launch per benchmark iteration.

#include "kernels/RefPlane.h"
#include "tests/common/DeviceRunner.h"

#include <benchmark/benchmark.h>

#include <cm_rt.h>

#include <cstdint>
#include <span>
#include <vector>

namespace zel5::bench {

/// An 8-bit or 16-bit plane as a device surface of its size.
template <class T> int addPlane(test::DeviceRunner& r, const kernels::RefPlane<T>& p) {
    return r.addSurface(p.width, p.height, sizeof(T) == 1 ? CM_SURFACE_FORMAT_A8 : CM_SURFACE_FORMAT_R16_UINT,
                        {reinterpret_cast<const uint8_t*>(p.px.data()), p.px.size() * sizeof(T)});
}

/// An NV12 frame (luma rows, then chroma rows) as a user-memory surface.
inline int addFrame(test::DeviceRunner& r, const kernels::RefNV12& f) {
    std::vector<uint8_t> packed(f.y.px.begin(), f.y.px.end());
    packed.insert(packed.end(), f.uv.px.begin(), f.uv.px.end());
    return r.addSurfaceUP(f.y.width, f.y.height, CM_SURFACE_FORMAT_NV12, packed);
}

inline void pixels(benchmark::State& st, int n) { st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * n); }

/// Runs one kernel launch per iteration.
inline void runDevice(benchmark::State& st, test::DeviceRunner& r, const char* name, std::span<const test::RunArg> args,
                      unsigned tw, unsigned th, int outPixels) {
    r.setRoleChecks(false);
    for (auto _ : st)
        if (r.run(name, args, tw, th) != CM_SUCCESS) {
            st.SkipWithError("kernel run failed");
            break;
        }
    pixels(st, outPixels);
}

} // namespace zel5::bench
