#pragma once

// References of the blend-control kernels: plain per-pixel functions over
// whole planes, written from the kernels' definitions. Reads replicate the
// planes' edges, writes outside a plane are dropped. Each covers the block
// grid a stage launches for its first output plane (every block computed in
// full), so per-block rules apply to blocks sticking out past the edge too.

#include "kernels/RefPlane.h"

#include <array>
#include <cstdint>

namespace zel5::kernels::blendcontrol {

using Plane16 = RefPlane<uint16_t>;
using Plane8 = RefPlane<uint8_t>;
using BinPlane = RefPlane<int8_t>;

void imsNormalizeMultClamp0Ref(const Plane16& sim, Plane16& norm, Plane16& flag, int32_t sensitivity, Plane16& clamp0,
                               int32_t coeff0);
void imsNormalizeRef(const Plane16& sim, Plane16& norm, Plane16& flag, int32_t sensitivity);

void boxFilter3x3Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift);
void boxFilter5x5Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift);
void boxFilter9x9Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift);
void boxFilter3x3MultClamp1Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift, Plane16& clamp1,
                               int32_t coeff1);
void boxFilter9x9MultClamp2Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift, Plane16& clamp2,
                               int32_t coeff2);

void multClampRef(const Plane16& src, Plane16& dst, int32_t coeff);

/// The 5 x 5 box of src stays internal: the kernel's box argument is never written.
void boxFilter5x5RemoveHolesRef(const Plane16& src, int32_t bits, int32_t shift,
                                const std::array<const Plane16*, 3>& clamped, Plane16& out);
void removeHolesRef(const std::array<const Plane16*, 3>& clamped, const Plane16& box, Plane16& out);

void minFilter7x7Ref(const Plane16& src, Plane16& dst, int32_t bits);
void maxFilter3x3Ref(const Plane16& src, Plane16& dst);
void maxFilter3x3RecSimRef(const Plane16& src, Plane16& dst, const Plane8& recIn, int32_t complement, Plane8& recOut,
                           int32_t firstFrame);
void recSimRef(const Plane8& recIn, const Plane16& motion, Plane8& recOut, int32_t firstFrame);

/// Nothing is written when update is 0.
void statCollectRef(const Plane16& flag, const Plane16& boxedFlag, const std::array<const Plane16*, 3>& agg,
                    const std::array<BinPlane*, 3>& bins, int32_t update);

} // namespace zel5::kernels::blendcontrol
