#pragma once

// Which recursive-similarity planes a blend-control kernel needs, shared by the
// plain and the SIMD forms of the kernels that update the recursion.

#include "kernels/ExecModel.h"

#include <cstdint>

namespace zel5::kernels::blendcontrol {

/// True when the update can run: the output plane always, the input plane
/// unless this is a first frame (which starts the recursion without reading it).
inline bool recSimPlanesUsable(const Plane& recIn, const Plane& recOut, int32_t firstFrame) {
    return recOut.valid() && (firstFrame != 0 || recIn.valid());
}

} // namespace zel5::kernels::blendcontrol
