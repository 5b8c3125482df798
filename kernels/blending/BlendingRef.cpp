#include "kernels/blending/BlendingRef.h"

#include "kernels/blending/Blending.h"

#include <algorithm>

namespace zel5::kernels {

/// \brief Mean of every row into column 0, k rows per thread row, enable 0 writes nothing.
/// \param n8 multiple-of-8 part of the column count, \param nRem the rest
void channelAverageColRef(int enable, const RefPlane<uint16_t>& src, RefPlane<uint16_t>& dst, uint32_t n8, int k,
                          int nRem, int threadsH) {
    if (enable == 0 || k <= 0)
        return;
    const int64_t n = averageCount(n8, nRem);
    for (int ty = 0; ty < threadsH; ++ty) {
        const int64_t first = int64_t(k) * ty;
        const int64_t last = std::min<int64_t>(first + k, dst.height); // rows past dst are dropped
        for (int64_t y = first; y < last; ++y) {
            float sum = 0.0f;
            for (int64_t x = 0; x < n; ++x)
                sum += static_cast<float>(src.at(static_cast<int>(std::min<int64_t>(x, src.width)), int(y)));
            dst.set(0, int(y), averageToInt(sum, n));
        }
    }
}

/// \brief Mean of column 0 over rows 0 ... n - 1, written as an 8 x 8 block at
/// the origin with that mean in column 0 and 0 elsewhere; enable 0 writes nothing.
void channelAverageRowRef(int enable, const RefPlane<uint16_t>& src, RefPlane<uint16_t>& dst, uint32_t n8, int nRem) {
    if (enable == 0)
        return;
    const int64_t n = averageCount(n8, nRem);
    float sum = 0.0f;
    for (int64_t y = 0; y < n; ++y)
        sum += static_cast<float>(src.at(0, static_cast<int>(std::min<int64_t>(y, src.height))));
    const uint16_t m = averageToInt(sum, n);
    for (int y = 0; y < ROW_AVERAGE_BLOCK; ++y)
        for (int x = 0; x < ROW_AVERAGE_BLOCK; ++x)
            dst.set(x, y, x == 0 ? m : 0);
}

/// \brief 2x bilinear upscale (3/4, 1/4 weights), 16 x 16 output pixels per thread.
void upscaleRS2xRef(const RefPlane<uint8_t>& in, RefPlane<uint8_t>& out, int threadsW, int threadsH) {
    auto horizontal = [&](int X, int r) {
        const int c = X >> 1;
        const int other = (X & 1) ? c + 1 : c - 1;
        return upscaleHorizontal(in.at(c, r), in.at(other, r));
    };
    for (int Y = 0; Y < threadsH * UPSCALE_BLOCK; ++Y)
        for (int X = 0; X < threadsW * UPSCALE_BLOCK; ++X) {
            const int r = Y >> 1;
            const int other = (Y & 1) ? r + 1 : r - 1;
            out.set(X, Y, upscaleVertical(horizontal(X, r), horizontal(X, other)));
        }
}

/// \brief Blend weight of every upscaled recursive similarity through the table
/// (entries missing from a short table read as 0).
void calcBlendWeightsRef(const RefPlane<uint8_t>& upRecSim, std::span<const uint16_t> table,
                         RefPlane<uint16_t>& weights, int maxRecSim, int threadsW, int threadsH) {
    for (int y = 0; y < threadsH * UPSCALE_BLOCK; ++y)
        for (int x = 0; x < threadsW * UPSCALE_BLOCK; ++x) {
            const size_t i = static_cast<size_t>(blendWeightIndex(upRecSim.at(x, y), maxRecSim));
            weights.set(x, y, i < table.size() ? table[i] : 0);
        }
}

/// \brief Luma blend, one weight per 2 x 2 pixels; the result goes to out and back into ref.
void blendChannelYRef(const RefPlane<uint8_t>& cur, RefPlane<uint8_t>& ref, const RefPlane<uint16_t>& weights,
                      RefPlane<uint8_t>& out, int threadsW, int threadsH) {
    const RefPlane<uint8_t> refIn = ref; // every block reads before it writes
    for (int y = 0; y < threadsH * BLEND_BLOCK; ++y)
        for (int x = 0; x < threadsW * BLEND_BLOCK; ++x) {
            const uint8_t v = blendPixel(cur.at(x, y), refIn.at(x, y), weights.at(x >> 1, y >> 1));
            out.set(x, y, v);
            ref.set(x, y, v);
        }
}

/// \brief Blend of interleaved U,V bytes, one weight per pair; written to out and ref.
void blendNV12UVRef(const RefPlane<uint8_t>& curUV, RefPlane<uint8_t>& refUV, const RefPlane<uint16_t>& weights,
                    RefPlane<uint8_t>& outUV, int threadsW, int threadsH) {
    const RefPlane<uint8_t> refIn = refUV;
    for (int y = 0; y < threadsH * BLEND_BLOCK; ++y)
        for (int b = 0; b < threadsW * BLEND_BLOCK * 2; ++b) {
            const uint8_t v = blendPixel(curUV.at(b, y), refIn.at(b, y), weights.at(b >> 1, y));
            outUV.set(b, y, v);
            refUV.set(b, y, v);
        }
}

/// \brief Blend of one planar chroma plane with the weight at the same place;
/// only out is written.
void blendChannelUVRef(const RefPlane<uint8_t>& cur, const RefPlane<uint8_t>& ref, const RefPlane<uint16_t>& weights,
                       RefPlane<uint8_t>& out, int threadsW, int threadsH) {
    for (int y = 0; y < threadsH * BLEND_BLOCK; ++y)
        for (int x = 0; x < threadsW * BLEND_BLOCK; ++x)
            out.set(x, y, blendPixel(cur.at(x, y), ref.at(x, y), weights.at(x, y)));
}

} // namespace zel5::kernels
