// SIMD device forms of the blending kernels, compiled once per instruction-set
// tier (kernels/simd/KernelTier.h picks one per CPU). Each block form works on
// exactly the block of its plain form; a block whose reads or writes reach past
// a plane edge is handed to the plain form, so the edge rules live in one place.
// The row schedules run a piece of a thread row at once: every row of the band
// is read once across all its blocks with full-width vectors, and the blocks the
// vector path cannot take exactly go to the block form.
//
// The blend runs in 16-bit lanes (a block row of 8 pixels, or a vector of a
// band row): with w = 1024 wh + wl (wl < 1024),
//   (d w + 512) >> 10 = d wh + ((32 d wl + 16384) >> 15),
// exact because d wh 1024 is a multiple of 1024; the second term is the
// rounding fixed-point multiply of d by 32 wl (below 2^15). Every partial sum
// stays below 2^15 in magnitude for d in -255 .. 255 and any 16-bit weight,
// and the low 8 bits of the sum are the stored byte, as in blendPixel.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/blending/BlendingSimd.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/blending/Blending.h"
#include "kernels/simd/KernelTier.h"

#include <algorithm>
#include <cstring>
#include <span>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

#if ZEL5_SIMD_TIER_TARGET

constexpr int B = BLEND_BLOCK;
constexpr int U = UPSCALE_BLOCK;

/// Rows of a block inside a plane as a plain pointer and pitch, so that stores
/// through them cannot alias the kernel's argument views.
struct Rows {
    uint8_t* base;
    size_t pitch;
    Rows(const Plane& p, int xb, int y) : base(p.data + static_cast<size_t>(y) * p.pitch + xb), pitch(p.pitch) {}
    uint8_t* at(int r) const { return base + static_cast<size_t>(r) * pitch; }
};

/// The plain form of a kernel, looked up once.
template <const char* NAME> void plain(const KernelArgs& args, int tx, int ty) {
    static const KernelFn fn = findPlainKernel(NAME);
    fn(args, tx, ty);
}

using D16 = hn::FixedTag<int16_t, 8>;
using DU16 = hn::FixedTag<uint16_t, 8>;
using D8 = hn::FixedTag<uint8_t, 8>;

/// blendPixel of the lanes of d16: current and reference bytes at c and r,
/// weights w; the bytes go to o1 and (unless null) o2. Both loads come before
/// the stores, so o1 or o2 may be c or r.
template <class D16>
inline void blendBytes(D16 d16, const uint8_t* c, const uint8_t* r, hn::Vec<hn::RebindToUnsigned<D16>> w, uint8_t* o1,
                       uint8_t* o2) {
    const hn::RebindToUnsigned<D16> du16;
    const hn::Rebind<uint8_t, D16> d8;
    const auto vc = hn::BitCast(d16, hn::PromoteTo(du16, hn::LoadU(d8, c)));
    const auto vr = hn::BitCast(d16, hn::PromoteTo(du16, hn::LoadU(d8, r)));
    const auto wh = hn::BitCast(d16, hn::ShiftRight<10>(w));
    const auto wl = hn::BitCast(d16, hn::ShiftLeft<5>(hn::And(w, hn::Set(du16, uint16_t{1023}))));
    const auto diff = hn::Sub(vr, vc);
    const auto sum = hn::Add(vc, hn::Add(hn::Mul(diff, wh), hn::MulFixedPoint15(diff, wl)));
    const auto bytes = hn::DemoteTo(d8, hn::And(sum, hn::Set(d16, int16_t{0xff})));
    hn::StoreU(bytes, d8, o1);
    if (o2)
        hn::StoreU(bytes, d8, o2);
}

/// blendPixel of 8 pixels (one block row).
inline void blend8(const uint8_t* c, const uint8_t* r, hn::Vec<DU16> w, uint8_t* o1, uint8_t* o2) {
    blendBytes(D16(), c, r, w, o1, o2);
}

/// Four 16-bit weights at p, each repeated for its two pixels.
inline hn::Vec<DU16> pairWeights(const uint8_t* p) {
    const DU16 du16;
    const hn::FixedTag<uint16_t, 4> d4;
    uint16_t w[4];
    std::memcpy(w, p, sizeof w);
    const auto v = hn::ZeroExtendVector(du16, hn::LoadU(d4, w));
    return hn::InterleaveLower(du16, v, v);
}

/// The weights of the lanes of du16 from w: each weight repeated for its two bytes
/// (PAIRS, luma pixel pairs and U,V pairs) or one weight per byte.
template <bool PAIRS, class DU> inline hn::Vec<DU> laneWeights(DU du16, const uint16_t* w) {
    if constexpr (PAIRS) {
        // Widened to 32 bits, w | w << 16 is the weight in both halves, in lane order at every width.
        const hn::Repartition<uint32_t, DU> du32;
        const hn::Rebind<uint16_t, decltype(du32)> dw;
        const auto v = hn::PromoteTo(du32, hn::LoadU(dw, w));
        return hn::BitCast(du16, hn::Or(v, hn::ShiftLeft<16>(v)));
    } else {
        return hn::LoadU(du16, w);
    }
}

/// blendPixel over n bytes of one row (n a multiple of 8): byte i with weight
/// w[i >> 1] (PAIRS) or w[i], to o and, when toRef, back into r.
/// Full-width vectors first, then 8 bytes at a time.
template <bool PAIRS>
void blendRowSpan(const uint8_t* c, uint8_t* r, const uint16_t* w, uint8_t* o, bool toRef, int n) {
    const hn::ScalableTag<int16_t> d16;
    const hn::RebindToUnsigned<decltype(d16)> du16;
    const int lanes = static_cast<int>(hn::Lanes(d16));
    constexpr int PER = PAIRS ? 2 : 1; // bytes per weight
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        blendBytes(d16, c + i, r + i, laneWeights<PAIRS>(du16, w + i / PER), o + i, toRef ? r + i : nullptr);
    for (; i < n; i += B)
        blendBytes(D16(), c + i, r + i, laneWeights<PAIRS>(DU16(), w + i / PER), o + i, toRef ? r + i : nullptr);
}

/// Geometry of a blend row form: which rows of a band of blocks are written
/// and which thread columns lie wholly inside every plane.
struct BlendBand {
    int rows = 0;  ///< rows of the band that land in a written plane (a prefix of the band)
    int txEnd = 0; ///< blocks tx0 .. txEnd - 1 take the vector path
};

/// The band of blocks (tx0 .. tx1 - 1, ty) of a blend with blocks of bw bytes
/// and B rows. Rows past every written plane are skipped (their writes would
/// all be dropped); every other row must be inside every plane, else the band
/// goes to the block form (rows = 0). weightRowShift maps a pixel row to its
/// weight row, weightBytes is the width of a block's weights in bytes.
BlendBand blendBand(const Plane& cur, const Plane& ref, const Plane& weights, const Plane& out, bool refWritten,
                    int tx0, int tx1, int ty, int bw, int weightRowShift, int weightBytes) {
    BlendBand band;
    if (!cur.valid() || !ref.valid() || !weights.valid() || !out.valid())
        return band;
    const int y0 = ty * B;
    const int written = refWritten ? std::max(out.height, ref.height) : out.height;
    const int rows = std::min(B, written - y0);
    if (rows <= 0)
        return band;
    const int last = y0 + rows - 1;
    if (last >= cur.height || last >= ref.height || last >= out.height || (last >> weightRowShift) >= weights.height)
        return band;
    const int inside =
        std::min({cur.widthBytes / bw, ref.widthBytes / bw, out.widthBytes / bw, weights.widthBytes / weightBytes});
    band.txEnd = std::clamp(inside, tx0, tx1);
    band.rows = band.txEnd > tx0 ? rows : 0;
    return band;
}

constexpr char BLEND_Y[] = "blend_channel_y";
constexpr char BLEND_UV[] = "blend_NV12UV";
constexpr char BLEND_PLANAR[] = "blend_channel_uv";
constexpr char UPSCALE[] = "upscaleRS_2x";
constexpr char WEIGHTS[] = "calc_blend_weights";

/// blend_channel_y: 8 x 8 luma pixels, one weight per 2 x 2, to the output and the reference.
void blendChannelY(const KernelArgs& args, int tx, int ty) {
    const Plane& cur = args.plane(0);
    const Plane& ref = args.plane(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.plane(3);
    const int x0 = tx * B, y0 = ty * B;
    if (!cur.inside(x0, y0, B, B) || !ref.inside(x0, y0, B, B) || !out.inside(x0, y0, B, B) ||
        !weights.inside(2 * (tx * B / 2), ty * B / 2, B, B / 2))
        return plain<BLEND_Y>(args, tx, ty);
    // Plain pointers and pitches: the stores below cannot then alias the views.
    const Rows c(cur, x0, y0), r(ref, x0, y0), o(out, x0, y0), wr(weights, 2 * (tx * B / 2), ty * B / 2);
    for (int y = 0; y < B; y += 2) {
        const auto w = pairWeights(wr.at(y / 2));
        for (int k = 0; k < 2; ++k)
            blend8(c.at(y + k), r.at(y + k), w, o.at(y + k), r.at(y + k));
    }
}

/// blend_NV12UV: 8 U,V pairs x 8 chroma rows, one weight per pair, to the output and the reference.
void blendNV12UV(const KernelArgs& args, int tx, int ty) {
    const Plane& cur = args.chroma(0);
    const Plane& ref = args.chroma(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.chroma(3);
    constexpr int BYTES = 2 * B;
    const int xb = tx * BYTES, y0 = ty * B;
    if (!cur.inside(xb, y0, BYTES, B) || !ref.inside(xb, y0, BYTES, B) || !out.inside(xb, y0, BYTES, B) ||
        !weights.inside(2 * tx * B, y0, 2 * B, B))
        return plain<BLEND_UV>(args, tx, ty);
    const DU16 du16;
    const Rows c(cur, xb, y0), r(ref, xb, y0), o(out, xb, y0), wr(weights, 2 * tx * B, y0);
    for (int y = 0; y < B; ++y) {
        const auto wp = hn::LoadU(du16, reinterpret_cast<const uint16_t*>(wr.at(y)));
        blend8(c.at(y), r.at(y), hn::InterleaveLower(du16, wp, wp), o.at(y), r.at(y));
        blend8(c.at(y) + B, r.at(y) + B, hn::InterleaveUpper(du16, wp, wp), o.at(y) + B, r.at(y) + B);
    }
}

/// blend_channel_uv: one planar chroma channel, 8 x 8 with a weight per pixel; the reference is only read.
void blendChannelUV(const KernelArgs& args, int tx, int ty) {
    const Plane& cur = args.plane(0);
    const Plane& ref = args.plane(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.plane(3);
    const int x0 = tx * B, y0 = ty * B;
    if (!cur.inside(x0, y0, B, B) || !ref.inside(x0, y0, B, B) || !out.inside(x0, y0, B, B) ||
        !weights.inside(2 * x0, y0, 2 * B, B))
        return plain<BLEND_PLANAR>(args, tx, ty);
    const DU16 du16;
    const Rows c(cur, x0, y0), r(ref, x0, y0), o(out, x0, y0), wr(weights, 2 * x0, y0);
    for (int y = 0; y < B; ++y)
        blend8(c.at(y), r.at(y), hn::LoadU(du16, reinterpret_cast<const uint16_t*>(wr.at(y))), o.at(y), nullptr);
}

/// blend_channel_y over blocks (tx0 .. tx1 - 1, ty): each band row once across
/// all blocks inside the planes, the rest by the block form.
void blendChannelYRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& cur = args.plane(0);
    const Plane& ref = args.plane(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.plane(3);
    const BlendBand band = blendBand(cur, ref, weights, out, true, tx0, tx1, ty, B, 1, B);
    if (band.rows > 0) {
        const int x0 = tx0 * B, n = (band.txEnd - tx0) * B;
        for (int k = 0; k < band.rows; ++k) {
            const int y = ty * B + k;
            const Rows c(cur, x0, y), r(ref, x0, y), o(out, x0, y), w(weights, x0, y >> 1);
            blendRowSpan<true>(c.at(0), r.at(0), reinterpret_cast<const uint16_t*>(w.at(0)), o.at(0), true, n);
        }
        tx0 = band.txEnd;
    }
    for (int tx = tx0; tx < tx1; ++tx)
        blendChannelY(args, tx, ty);
}

/// blend_NV12UV over blocks (tx0 .. tx1 - 1, ty), as blendChannelYRow.
void blendNV12UVRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& cur = args.chroma(0);
    const Plane& ref = args.chroma(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.chroma(3);
    constexpr int BYTES = 2 * B;
    const BlendBand band = blendBand(cur, ref, weights, out, true, tx0, tx1, ty, BYTES, 0, 2 * B);
    if (band.rows > 0) {
        const int xb = tx0 * BYTES, n = (band.txEnd - tx0) * BYTES;
        for (int k = 0; k < band.rows; ++k) {
            const int y = ty * B + k;
            const Rows c(cur, xb, y), r(ref, xb, y), o(out, xb, y), w(weights, xb, y);
            blendRowSpan<true>(c.at(0), r.at(0), reinterpret_cast<const uint16_t*>(w.at(0)), o.at(0), true, n);
        }
        tx0 = band.txEnd;
    }
    for (int tx = tx0; tx < tx1; ++tx)
        blendNV12UV(args, tx, ty);
}

/// blend_channel_uv over blocks (tx0 .. tx1 - 1, ty), as blendChannelYRow.
void blendChannelUVRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& cur = args.plane(0);
    const Plane& ref = args.plane(1);
    const Plane& weights = args.plane(2);
    const Plane& out = args.plane(3);
    const BlendBand band = blendBand(cur, ref, weights, out, false, tx0, tx1, ty, B, 0, 2 * B);
    if (band.rows > 0) {
        const int x0 = tx0 * B, n = (band.txEnd - tx0) * B;
        for (int k = 0; k < band.rows; ++k) {
            const int y = ty * B + k;
            const Rows c(cur, x0, y), r(ref, x0, y), o(out, x0, y), w(weights, 2 * x0, y);
            blendRowSpan<false>(c.at(0), r.at(0), reinterpret_cast<const uint16_t*>(w.at(0)), o.at(0), false, n);
        }
        tx0 = band.txEnd;
    }
    for (int tx = tx0; tx < tx1; ++tx)
        blendChannelUV(args, tx, ty);
}

/// upscaleRS_2x: 16 x 16 output pixels from the 10 x 10 input block around their 8 x 8 sources.
void upscaleRS2x(const KernelArgs& args, int tx, int ty) {
    const Plane& in = args.plane(0);
    const Plane& out = args.plane(1);
    constexpr int IN = U / 2 + 2;
    const int ix = tx * (U / 2) - 1, iy = ty * (U / 2) - 1;
    if (!in.inside(ix, iy, IN, IN) || !out.inside(tx * U, ty * U, U, U))
        return plain<UPSCALE>(args, tx, ty);
    // Horizontal pass at twice the input scale: even outputs lean left, odd ones right.
    alignas(64) int16_t h[IN][U];
    const Rows src(in, ix, iy), dst(out, tx * U, ty * U);
    for (int r = 0; r < IN; ++r) {
        const uint8_t* s = src.at(r);
        for (int X = 0; X < U; ++X) {
            const int c = (X >> 1) + 1;
            h[r][X] = static_cast<int16_t>(upscaleHorizontal(s[c], s[(X & 1) ? c + 1 : c - 1]));
        }
    }
    for (int Y = 0; Y < U; ++Y) {
        const int r = (Y >> 1) + 1;
        const int other = (Y & 1) ? r + 1 : r - 1;
        uint8_t row[U];
        for (int X = 0; X < U; ++X)
            row[X] = upscaleVertical(h[r][X], h[other][X]);
        std::memcpy(dst.at(Y), row, U);
    }
}

/// Blocks of upscaleRS_2x per step of its row form (256 input columns, a
/// multiple of every tier's vector length).
constexpr int UPSCALE_STEP = 32;

// The horizontal values (at most 510) and the vertical sums stay within 16-bit lanes.
static_assert(4 * upscaleHorizontal(255, 255) + 4 <= 0xffff);

/// upscaleHorizontal of the lanes of du16 for the input bytes at s + 1 with
/// their left (s) and right (s + 2) neighbours: the even outputs to e, the odd ones to o.
template <class DU> inline void upscaleHorizontalLanes(DU du16, const uint8_t* s, uint16_t* e, uint16_t* o) {
    const hn::Rebind<uint8_t, DU> d8;
    const auto left = hn::PromoteTo(du16, hn::LoadU(d8, s));
    const auto mid = hn::PromoteTo(du16, hn::LoadU(d8, s + 1));
    const auto right = hn::PromoteTo(du16, hn::LoadU(d8, s + 2));
    const auto base = hn::Add(hn::Add(mid, hn::Add(mid, mid)), hn::Set(du16, uint16_t{1}));
    hn::StoreU(hn::ShiftRight<1>(hn::Add(base, left)), du16, e);
    hn::StoreU(hn::ShiftRight<1>(hn::Add(base, right)), du16, o);
}

/// upscaleVertical of the lanes of du16 on the horizontal values of the nearest
/// and the other row (ne, me for the even outputs, no, mo for the odd ones), as
/// 16-bit lanes holding an even output byte and the odd one after it.
template <class DU>
inline hn::Vec<DU> upscaleVerticalPairs(DU du16, const uint16_t* ne, const uint16_t* me, const uint16_t* no,
                                        const uint16_t* mo) {
    const auto bias = hn::Set(du16, uint16_t{4});
    const auto load = [&](const uint16_t* p) { return hn::LoadU(du16, p); };
    const auto vertical = [&](const uint16_t* n, const uint16_t* m) {
        const auto near = load(n);
        return hn::ShiftRight<3>(hn::Add(hn::Add(near, hn::Add(near, near)), hn::Add(load(m), bias)));
    };
    const auto even = vertical(ne, me);
    const auto odd = vertical(no, mo);
    return hn::Or(even, hn::ShiftLeft<8>(odd)); // little-endian: the even byte first
}

/// upscaleRS_2x over blocks (tx0 .. tx1 - 1, ty). The band's ten input rows
/// are built once per step with the plane's edge replication, so every block
/// (the plane's first and last ones too) takes the vector path; output rows
/// and columns past the plane are dropped as the block write drops them.
void upscaleRS2xRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& in = args.plane(0);
    const Plane& out = args.plane(1);
    if (!in.valid() || !out.valid()) {
        for (int tx = tx0; tx < tx1; ++tx)
            upscaleRS2x(args, tx, ty);
        return;
    }
    constexpr int IN = U / 2 + 2;
    constexpr int COLS = UPSCALE_STEP * (U / 2);
    const hn::ScalableTag<uint16_t> du16;
    const int lanes = static_cast<int>(hn::Lanes(du16));
    const int rows = std::min(U, out.height - ty * U);
    // Blocks from txEnd on have no output byte inside the plane.
    const int txEnd = std::clamp((out.widthBytes + U - 1) / U, tx0, tx1);
    alignas(64) uint8_t src[IN][COLS + 2];
    alignas(64) uint16_t even[IN][COLS], odd[IN][COLS];
    alignas(64) uint16_t tail[HWY_MAX_BYTES / 2]; // one vector
    for (int a = tx0; rows > 0 && a < txEnd; a += UPSCALE_STEP) {
        const int blocks = std::min(UPSCALE_STEP, txEnd - a);
        const int cols = (blocks * (U / 2) + lanes - 1) / lanes * lanes; // whole vectors, at most COLS
        const int g0 = a * (U / 2) - 1;                                  // input column of src[.][0]
        // Columns g0 .. g0 + cols + 1, read directly where inside, replicated elsewhere.
        const int d0 = std::clamp(-g0, 0, cols + 2);
        const int d1 = std::clamp(in.widthBytes - g0, d0, cols + 2);
        for (int r = 0; r < IN; ++r) {
            const uint8_t* row = in.row(in.clampRow(ty * (U / 2) - 1 + r));
            for (int p = 0; p < d0; ++p)
                src[r][p] = row[in.clampByte(g0 + p)];
            std::memcpy(&src[r][d0], row + g0 + d0, static_cast<size_t>(d1 - d0));
            for (int p = d1; p < cols + 2; ++p)
                src[r][p] = row[in.clampByte(g0 + p)];
            for (int i = 0; i < cols; i += lanes)
                upscaleHorizontalLanes(du16, &src[r][i], &even[r][i], &odd[r][i]);
        }
        const int xb = a * U;
        const int bytes = std::min(blocks * U, out.widthBytes - xb); // written bytes of each output row
        for (int Y = 0; Y < rows; ++Y) {
            const int n = (Y >> 1) + 1;
            const int m = (Y & 1) ? n + 1 : n - 1;
            uint8_t* dst = out.data + static_cast<size_t>(ty * U + Y) * out.pitch + xb;
            for (int i = 0; i < cols; i += lanes) {
                const auto v = upscaleVerticalPairs(du16, &even[n][i], &even[m][i], &odd[n][i], &odd[m][i]);
                if (2 * (i + lanes) <= bytes) {
                    hn::StoreU(v, du16, reinterpret_cast<uint16_t*>(dst + 2 * i));
                } else if (2 * i < bytes) {
                    hn::StoreU(v, du16, tail);
                    std::memcpy(dst + 2 * i, tail, static_cast<size_t>(bytes - 2 * i));
                }
            }
        }
    }
}

/// The cap of the weight table index: blendWeightIndex(u, maxRecSim) for u in
/// 0 .. 255 is min(u, cap) mod 256. A limit (8 x maximum) of 256 or more leaves u
/// as it is; a negative one becomes the negative number with the same low 8 bits.
inline int weightCap(int maxRecSim) {
    const int64_t limit = int64_t(8) * maxRecSim;
    return limit >= 256 ? 256 : limit >= 0 ? static_cast<int>(limit) : static_cast<int>(limit & 255) - 256;
}

/// The table index of a recursive similarity u in 0 .. 255 under weightCap's cap.
inline int weightIndex(int u, int cap) { return (u < cap ? u : cap) & (WEIGHT_TABLE_SIZE - 1); }

/// calc_blend_weights: 16 x 16 table lookups; a table of 256 entries is read in place.
void calcBlendWeights(const KernelArgs& args, int tx, int ty) {
    const Plane& up = args.plane(0);
    const Plane& lut = args.plane(1);
    const Plane& weights = args.plane(2);
    if (!up.inside(tx * U, ty * U, U, U) || !weights.inside(2 * tx * U, ty * U, 2 * U, U) || !lut.valid() ||
        lut.widthBytes < 2 * WEIGHT_TABLE_SIZE || (reinterpret_cast<uintptr_t>(lut.data) & 1) != 0)
        return plain<WEIGHTS>(args, tx, ty);
    const auto* table = reinterpret_cast<const uint16_t*>(lut.data);
    const int cap = weightCap(args.i32(3));
    const Rows u(up, tx * U, ty * U), w(weights, 2 * tx * U, ty * U);
    for (int y = 0; y < U; ++y) {
        const uint8_t* in = u.at(y);
        uint16_t row[U];
        for (int x = 0; x < U; ++x)
            row[x] = table[weightIndex(in[x], cap)];
        std::memcpy(w.at(y), row, sizeof row);
    }
}

/// calc_blend_weights over one row of n pixels (a multiple of 16): w[x] = table[weightIndex(u[x], cap)].
void lookupRow(const uint16_t* table, int cap, const uint8_t* u, uint8_t* w, int n) {
    int x = 0;
#if HWY_TARGET == HWY_AVX3
    // The table as eight vectors of 32 entries; a two-source permute picks
    // from 64 entries by the index's low 6 bits, bits 6 and 7 pick the quarter.
    __m512i t[8];
    for (int k = 0; k < 8; ++k)
        t[k] = _mm512_loadu_si512(table + 32 * k);
    const __m512i capv = _mm512_set1_epi16(static_cast<int16_t>(cap));
    const __m512i low8 = _mm512_set1_epi16(WEIGHT_TABLE_SIZE - 1);
    for (; x + 32 <= n; x += 32) {
        const __m512i in = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x)));
        const __m512i idx = _mm512_and_si512(_mm512_min_epi16(in, capv), low8);
        const __mmask32 q1 = _mm512_test_epi16_mask(idx, _mm512_set1_epi16(64));
        const __mmask32 half = _mm512_test_epi16_mask(idx, _mm512_set1_epi16(128));
        const __m512i r0 = _mm512_mask_blend_epi16(q1, _mm512_permutex2var_epi16(t[0], idx, t[1]),
                                                   _mm512_permutex2var_epi16(t[2], idx, t[3]));
        const __m512i r1 = _mm512_mask_blend_epi16(q1, _mm512_permutex2var_epi16(t[4], idx, t[5]),
                                                   _mm512_permutex2var_epi16(t[6], idx, t[7]));
        _mm512_storeu_si512(w + 2 * x, _mm512_mask_blend_epi16(half, r0, r1));
    }
#elif HWY_TARGET == HWY_AVX2
    // 32-bit gathers from a widened copy of the table.
    alignas(32) int32_t wide[WEIGHT_TABLE_SIZE];
    for (int k = 0; k < WEIGHT_TABLE_SIZE; ++k)
        wide[k] = table[k];
    const hn::Full256<int32_t> d32;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const hn::Rebind<uint16_t, decltype(d32)> dw;
    const auto capv = hn::Set(d32, cap);
    const auto low8 = hn::Set(d32, WEIGHT_TABLE_SIZE - 1);
    for (; x + 8 <= n; x += 8) {
        const auto idx = hn::And(
            hn::Min(hn::BitCast(d32, hn::PromoteTo(hn::RebindToUnsigned<decltype(d32)>(), hn::LoadU(d8, u + x))), capv),
            low8);
        hn::StoreU(hn::DemoteTo(dw, hn::GatherIndex(d32, wide, idx)), dw, reinterpret_cast<uint16_t*>(w + 2 * x));
    }
#endif
    for (; x < n; ++x) {
        const uint16_t v = table[weightIndex(u[x], cap)];
        std::memcpy(w + 2 * x, &v, sizeof v);
    }
}

/// calc_blend_weights over blocks (tx0 .. tx1 - 1, ty): each of the band's rows
/// once across the blocks whose columns lie inside both planes. Rows past the
/// recursive similarity plane read its last row (edge replication), rows past
/// the weights plane are dropped; the blocks at the right edge go to the block form.
void calcBlendWeightsRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& up = args.plane(0);
    const Plane& lut = args.plane(1);
    const Plane& weights = args.plane(2);
    if (up.valid() && weights.valid() && lut.valid() && lut.widthBytes >= 2 * WEIGHT_TABLE_SIZE &&
        (reinterpret_cast<uintptr_t>(lut.data) & 1) == 0) {
        const int txEnd = std::clamp(std::min(up.widthBytes / U, weights.widthBytes / (2 * U)), tx0, tx1);
        const int rows = std::min(U, weights.height - ty * U);
        const auto* table = reinterpret_cast<const uint16_t*>(lut.data);
        const int cap = weightCap(args.i32(3));
        for (int Y = 0; Y < rows && txEnd > tx0; ++Y) {
            const int y = ty * U + Y;
            const uint8_t* in = up.row(up.clampRow(y)) + tx0 * U;
            uint8_t* out = weights.data + static_cast<size_t>(y) * weights.pitch + 2 * U * tx0;
            lookupRow(table, cap, in, out, (txEnd - tx0) * U);
        }
        tx0 = txEnd; // with no row inside the weights plane these blocks write nothing
    }
    for (int tx = tx0; tx < tx1; ++tx)
        calcBlendWeights(args, tx, ty);
}

constexpr KernelBinding BLENDING_SIMD[] = {
    {"upscaleRS_2x", upscaleRS2x, upscaleRS2xRow},
    {"calc_blend_weights", calcBlendWeights, calcBlendWeightsRow},
    {"blend_channel_y", blendChannelY, blendChannelYRow},
    {"blend_NV12UV", blendNV12UV, blendNV12UVRow},
    {"blend_channel_uv", blendChannelUV, blendChannelUVRow},
};

#endif

} // namespace

std::span<const KernelBinding> blendingSimdKernels() {
#if ZEL5_SIMD_TIER_TARGET
    return BLENDING_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
