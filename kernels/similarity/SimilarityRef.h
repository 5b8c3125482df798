#pragma once

// References of the similarity kernels: plain per-pixel functions over whole
// planes, written from the kernels' definitions. Reads replicate the planes'
// edges, writes outside a plane are dropped, and per-block rules are applied
// on the kernel's block grid.

#include "kernels/RefPlane.h"

#include <array>
#include <cstdint>

namespace zel5::kernels::similarity {

/// Tables and scalars of the log-likelihood kernel, in argument order.
struct LogLikelihoodArgs {
    std::array<int32_t, 16> dMl{};
    std::array<int32_t, 16> dSlopes{};
    std::array<int32_t, 16> dTop{};
    std::array<int32_t, 16> binbias{};
    std::array<int32_t, 16> binstepExp{};
    int32_t offset = 94;
    int32_t shift = 6;
    int32_t countBits = 20; ///< accepted, not used
    int32_t binsExp = 5;
    int32_t stats = 0; ///< non-zero: write the histogram-index plane
};

void downscale4xNV12YRef(const RefNV12& frame, RefPlane<uint8_t>& out);
void downscale4xNV12UVRef(const RefNV12& frame, RefPlane<uint8_t>& outU, RefPlane<uint8_t>& outV);
void imsBoxfilterRef(const RefPlane<uint8_t>& luma, RefPlane<int16_t>& box);
void imsPatchvarianceRef(const RefPlane<uint8_t>& luma, const RefPlane<int16_t>& box, RefPlane<int16_t>& dev);
void imsImagediffRef(const RefPlane<uint8_t>& curY, const RefPlane<uint8_t>& curU, const RefPlane<uint8_t>& curV,
                     const RefPlane<uint8_t>& refY, const RefPlane<uint8_t>& refU, const RefPlane<uint8_t>& refV,
                     RefPlane<int16_t>& diff);
void imsLoglikelihoodRef(const RefPlane<int16_t>& box, const RefPlane<int16_t>& dev, const RefPlane<int16_t>& diff,
                         const LogLikelihoodArgs& a, RefPlane<uint16_t>& sim, RefPlane<int16_t>& histIdx);

} // namespace zel5::kernels::similarity
