#include "kernels/blendcontrol/BlendControlRef.h"

#include "kernels/blendcontrol/BlendControl.h"

#include <algorithm>

namespace zel5::kernels::blendcontrol {

namespace {

// The products below are the exact ones, in 64 bits, for any int32 scalar;
// the device forms use the narrowed 32-bit forms of BlendControl.h.

uint16_t normalizeExact(uint32_t s, int32_t sensitivity) {
    const int64_t l = s & ~1u;
    const int64_t v = 256 - ((l * sensitivity + 256) >> 9);
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 256));
}

/// mc(v, c); a negative product clamps at 0.
uint16_t multClampExact(uint32_t v, int32_t coeff) {
    const int64_t p = (static_cast<int64_t>(coeff) * v + 128) >> 8;
    return static_cast<uint16_t>(std::clamp<int64_t>(p, 0, 256));
}

/// rs(v, b) mod 65536 for v in 0..65535. Beyond 32 either way no bit of a
/// 16-bit value can remain, which also keeps the shifts defined.
uint16_t roundShiftExact(uint32_t v, int32_t b) {
    int64_t r;
    if (b == 0)
        r = v;
    else if (b > 0)
        r = b >= 32 ? 0 : (static_cast<int64_t>(v) + (int64_t{1} << (b - 1))) >> b;
    else
        r = b <= -32 ? 0 : static_cast<int64_t>(v) << -b;
    return static_cast<uint16_t>(r & 0xFFFF);
}

/// Hole removal with the 5 x 5 mean, then the product of the three levels, at most 65535.
uint16_t removeHoleExact(uint32_t box, uint32_t m0, uint32_t m1, uint32_t m2) {
    const uint64_t mean = (164 * uint64_t{box} + 2048) >> 12;
    const uint64_t f = (box > HOLE_BOX_THRESHOLD && m0 < 256) ? mean : m0;
    const uint64_t p = ((((f * m1 + 128) >> 8) * m2) + 128) >> 8;
    return static_cast<uint16_t>(std::min<uint64_t>(p, 65535));
}

uint16_t boxExact(uint32_t sum, int32_t bits, int32_t shift) {
    return static_cast<uint16_t>(std::min<uint32_t>(roundShiftExact(sum % 65536, shift), bitsLimit(bits)));
}

/// Sum of the (2r + 1)^2 source values around (x, y).
uint32_t boxSum(const Plane16& src, int x, int y, int r) {
    uint32_t sum = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            sum += src.at(x + dx, y + dy);
    return sum;
}

/// Calls f(x, y) for every pixel of the block grid that covers out.
template <class Out, class F> void forBlocks(BlockSize b, const RefPlane<Out>& out, F&& f) {
    const ThreadGrid g = gridFor(b, out.width, out.height);
    for (int y = 0; y < g.h * b.h; ++y)
        for (int x = 0; x < g.w * b.w; ++x)
            f(x, y);
}

void boxFilterRef(BlockSize block, int r, const Plane16& src, Plane16& dst, int32_t bits, int32_t shift, Plane16* clamp,
                  int32_t coeff) {
    forBlocks(block, dst, [&](int x, int y) {
        const uint16_t v = boxExact(boxSum(src, x, y, r), bits, shift);
        dst.set(x, y, v);
        if (clamp)
            clamp->set(x, y, multClampExact(v, coeff));
    });
}

/// The recursive-similarity update from the motion confidence c (exact value).
uint8_t recSimExact(int64_t c, uint8_t recIn, int32_t firstFrame) {
    const uint32_t r = firstFrame != 0 ? FIRST_FRAME_REC_SIM : recIn;
    // The conversion keeps c modulo 2^32; the product is taken in 16 bits.
    return recursiveSimilarity(static_cast<uint32_t>(c), r);
}

} // namespace

/// \brief Normalisation fused with the level-0 multiply-and-clamp.
void imsNormalizeMultClamp0Ref(const Plane16& sim, Plane16& norm, Plane16& flag, int32_t sensitivity, Plane16& clamp0,
                               int32_t coeff0) {
    forBlocks(NORMALIZE_BLOCK, norm, [&](int x, int y) {
        const uint16_t s = sim.at(x, y);
        const uint16_t n = normalizeExact(s, sensitivity);
        norm.set(x, y, n);
        flag.set(x, y, similarityFlag(s));
        clamp0.set(x, y, multClampExact(n, coeff0));
    });
}

/// \brief Normalised confidence and flag of a similarity map.
void imsNormalizeRef(const Plane16& sim, Plane16& norm, Plane16& flag, int32_t sensitivity) {
    forBlocks(NORMALIZE_BLOCK, norm, [&](int x, int y) {
        const uint16_t s = sim.at(x, y);
        norm.set(x, y, normalizeExact(s, sensitivity));
        flag.set(x, y, similarityFlag(s));
    });
}

/// \brief 3 x 3 box: the sum mod 65536, rounded shift, held to bits.
void boxFilter3x3Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift) {
    boxFilterRef(BOX3_BLOCK, 1, src, dst, bits, shift, nullptr, 0);
}

/// \brief 5 x 5 box.
void boxFilter5x5Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift) {
    boxFilterRef(BOX5_BLOCK, 2, src, dst, bits, shift, nullptr, 0);
}

/// \brief 9 x 9 box.
void boxFilter9x9Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift) {
    boxFilterRef(BOX9_BLOCK, 4, src, dst, bits, shift, nullptr, 0);
}

/// \brief 3 x 3 box fused with the level-1 multiply-and-clamp of its output.
void boxFilter3x3MultClamp1Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift, Plane16& clamp1,
                               int32_t coeff1) {
    boxFilterRef(BOX3_BLOCK, 1, src, dst, bits, shift, &clamp1, coeff1);
}

/// \brief 9 x 9 box fused with the level-2 multiply-and-clamp of its output.
void boxFilter9x9MultClamp2Ref(const Plane16& src, Plane16& dst, int32_t bits, int32_t shift, Plane16& clamp2,
                               int32_t coeff2) {
    boxFilterRef(BOX9_BLOCK, 4, src, dst, bits, shift, &clamp2, coeff2);
}

/// \brief Multiply-and-clamp of a plane.
void multClampRef(const Plane16& src, Plane16& dst, int32_t coeff) {
    forBlocks(MULTCLAMP_BLOCK, dst, [&](int x, int y) { dst.set(x, y, multClampExact(src.at(x, y), coeff)); });
}

/// \brief Hole removal on the 5 x 5 box of src (computed, not stored), then the product of the three levels.
void boxFilter5x5RemoveHolesRef(const Plane16& src, int32_t bits, int32_t shift,
                                const std::array<const Plane16*, 3>& clamped, Plane16& out) {
    forBlocks(BOX5_BLOCK, out, [&](int x, int y) {
        const uint16_t box = boxExact(boxSum(src, x, y, 2), bits, shift);
        out.set(x, y, removeHoleExact(box, clamped[0]->at(x, y), clamped[1]->at(x, y), clamped[2]->at(x, y)));
    });
}

/// \brief Hole removal with the 5 x 5 box read from a plane, then the product of the three levels.
void removeHolesRef(const std::array<const Plane16*, 3>& clamped, const Plane16& box, Plane16& out) {
    forBlocks(REMOVEHOLES_BLOCK, out, [&](int x, int y) {
        out.set(x, y, removeHoleExact(box.at(x, y), clamped[0]->at(x, y), clamped[1]->at(x, y), clamped[2]->at(x, y)));
    });
}

/// \brief 7 x 7 minimum, held to bits.
void minFilter7x7Ref(const Plane16& src, Plane16& dst, int32_t bits) {
    forBlocks(MIN7_BLOCK, dst, [&](int x, int y) {
        uint32_t m = bitsLimit(bits);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                m = std::min<uint32_t>(m, src.at(x + dx, y + dy));
        dst.set(x, y, static_cast<uint16_t>(m));
    });
}

namespace {
uint16_t max3x3(const Plane16& src, int x, int y) {
    uint16_t m = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            m = std::max(m, src.at(x + dx, y + dy));
    return m;
}
} // namespace

/// \brief 3 x 3 maximum.
void maxFilter3x3Ref(const Plane16& src, Plane16& dst) {
    forBlocks(MAX3_BLOCK, dst, [&](int x, int y) { dst.set(x, y, max3x3(src, x, y)); });
}

/// \brief 3 x 3 maximum M fused with the recursive-similarity update from c = complement x M / 256.
void maxFilter3x3RecSimRef(const Plane16& src, Plane16& dst, const Plane8& recIn, int32_t complement, Plane8& recOut,
                           int32_t firstFrame) {
    forBlocks(MAX3_BLOCK, dst, [&](int x, int y) {
        const uint16_t m = max3x3(src, x, y);
        dst.set(x, y, m);
        const int64_t c = (static_cast<int64_t>(complement) * m + 128) >> 8;
        recOut.set(x, y, recSimExact(c, recIn.at(x, y), firstFrame));
    });
}

/// \brief Recursive-similarity update with the motion confidence read from a plane.
void recSimRef(const Plane8& recIn, const Plane16& motion, Plane8& recOut, int32_t firstFrame) {
    forBlocks(RECSIM_BLOCK, recOut,
              [&](int x, int y) { recOut.set(x, y, recSimExact(motion.at(x, y), recIn.at(x, y), firstFrame)); });
}

/// \brief Per-pixel histogram bins of the three aggregated planes, per 8 x 8 block.
///
/// A block counts when its upper or its lower 8 x 4 half is valid throughout
/// (pixels outside the plane take part with their edge-replicated values);
/// then valid pixels get their bin and the others NO_BIN. Otherwise the whole
/// block is NO_BIN in all three bin planes.
void statCollectRef(const Plane16& flag, const Plane16& boxedFlag, const std::array<const Plane16*, 3>& agg,
                    const std::array<BinPlane*, 3>& bins, int32_t update) {
    if (update == 0)
        return;
    const BlockSize b = STAT_BLOCK;
    const ThreadGrid g = gridFor(b, bins[0]->width, bins[0]->height);
    auto valid = [&](int x, int y) { return statValid(flag.at(x, y), boxedFlag.at(x, y)); };
    for (int ty = 0; ty < g.h; ++ty)
        for (int tx = 0; tx < g.w; ++tx) {
            const int x0 = tx * b.w;
            const int y0 = ty * b.h;
            bool halfValid[2] = {true, true};
            for (int y = 0; y < b.h; ++y)
                for (int x = 0; x < b.w; ++x)
                    if (!valid(x0 + x, y0 + y))
                        halfValid[y / (b.h / 2)] = false;
            const bool counts = halfValid[0] || halfValid[1];
            for (int k = 0; k < 3; ++k)
                for (int y = y0; y < y0 + b.h; ++y)
                    for (int x = x0; x < x0 + b.w; ++x)
                        bins[k]->set(x, y, counts && valid(x, y) ? statBin(agg[k]->at(x, y)) : NO_BIN);
        }
}

} // namespace zel5::kernels::blendcontrol
