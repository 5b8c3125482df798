#pragma once

// Pieces the kernel descriptions share: the thread's block origin and
// the common per-block arithmetic.

#include "visa/VisaBuilder.h"

namespace zel5::visa {

inline const Var THREAD_X{VAR_THREAD_X, Type::UW, 1};
inline const Var THREAD_Y{VAR_THREAD_Y, Type::UW, 1};

/// A scalar d variable holding thread * scale + offset (thread_x or thread_y).
inline Var threadCoord(KernelBuilder& k, const Var& thread, int scale, int offset = 0) {
    const Var c = k.decl(Type::D, 1, Align::Dword);
    k.mul(1, d(c), s(thread), id(scale));
    if (offset != 0)
        k.add(1, d(c), s(c), id(offset));
    return c;
}

/// Block origin in bytes (x) and rows (y) of the thread's block.
struct Origin {
    Var x;
    Var y;
};
inline Origin blockOrigin(KernelBuilder& k, int bytesX, int rowsY, int offsetX = 0, int offsetY = 0) {
    return {threadCoord(k, THREAD_X, bytesX, offsetX), threadCoord(k, THREAD_Y, rowsY, offsetY)};
}

/// A scalar copy of argument i clamped to lo .. hi (type t).
inline Var clampedScalar(KernelBuilder& k, int i, int32_t lo, int32_t hi, Type t = Type::D) {
    const Var c = k.decl(t, 1, Align::Dword);
    k.max(1, d(c), s(k.arg(i)), id(lo));
    k.min(1, d(c), s(c), imm(static_cast<uint32_t>(hi), t));
    return c;
}

/// 4x downscale of a 20 x 20 block of 8-bit samples (rows 32 bytes apart) into
/// a 4 x 4 block: luma rounding (vertical taps in pairs) or chroma rounding.
void downscaleBlock(KernelBuilder& k, Var in, Var out, bool chroma);

} // namespace zel5::visa
