#pragma once

// The block of ims_loglikelihood shared by its plain and SIMD device forms:
// 16 x 8 pixels, and the histogram-index step over four 16 x 2 row pairs.

#include "kernels/ExecModel.h"
#include "kernels/similarity/Similarity.h"

#include <cstdint>

namespace zel5::kernels::similarity {

constexpr int LL_W = 16;
constexpr int LL_H = 8;
constexpr int LL_N = LL_W * LL_H;
constexpr int LL_PAIR = 2 * LL_W;

/// Writes the block's histogram indices: -1 everywhere unless some row pair has
/// all its pixels valid, else each valid pixel's class-and-bin index.
/// \param valid 1 for a pixel whose sample counts, else 0 (LL_N entries)
/// \param cls brightness class per pixel; \param diff difference per pixel
template <class V>
inline void writeHistogramIndexBlock(const KernelArgs& args, int x0, int y0, const V* valid, const int32_t* cls,
                                     const uint16_t* diff) {
    bool anyPairValid = false;
    for (int p = 0; p < LL_N && !anyPairValid; p += LL_PAIR) {
        int count = 0;
        for (int i = 0; i < LL_PAIR; ++i)
            count += valid[p + i] != 0 ? 1 : 0;
        anyPairValid = count == LL_PAIR;
    }
    alignas(32) int16_t index[LL_N];
    if (!anyPairValid) {
        for (int i = 0; i < LL_N; ++i)
            index[i] = -1;
    } else {
        const int32_t* binbias = args.i32x16(8);
        const int32_t* binstepExp = args.i32x16(9);
        const int32_t binsExp = args.i32(13);
        for (int i = 0; i < LL_N; ++i) {
            const int c = cls[i];
            index[i] = valid[i] != 0 ? histIndex(c, diff[i], binbias[c], binstepExp[c], binsExp) : int16_t{-1};
        }
    }
    args.plane(4).write<int16_t>(x0, y0, LL_W, LL_H, index);
}

} // namespace zel5::kernels::similarity
