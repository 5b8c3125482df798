// SIMD row schedules of the blend-control kernels, compiled once per
// instruction-set tier, and the family's binding table (each kernel's block
// form with its row schedule).

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/blendcontrol/BlendControlSimdRows.cpp"
#include "kernels/simd/SimdTargets.h"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/blendcontrol/BlendControlSimd-inl.h"

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "kernels/blendcontrol/BlendControl.h"
#include "kernels/blendcontrol/RecSimPlanes.h"

#include <algorithm>
#include <cstring>
#include <span>

HWY_BEFORE_NAMESPACE();
namespace zel5::kernels::HWY_NAMESPACE {

namespace {

#if ZEL5_SIMD_TIER_TARGET

using namespace blendcontrol;

// ---- row schedules -------------------------------------------------------
//
// A row form computes the blocks of a piece of a thread row whose columns,
// with the halo the filter reads, lie inside every plane: it streams along the
// band of rows with full-width vectors of the tier (8 lanes for what is left
// over), each input row of the band read once for all those blocks. Rows are
// replicated by clamping the row pointers, exactly as the block read does,
// and output rows past a plane's end are dropped, so the bands at the top and
// bottom take this path too. Blocks at the left and right plane edges go to
// the block form.

using DW = hn::ScalableTag<uint16_t>;

/// The number of blocks of bw elements (of elemBytes each), counted from
/// column 0, that lie inside the plane's columns with halo elements either side.
int blocksInside(const Plane& p, int elemBytes, int bw, int halo) {
    const int last = p.widthBytes / elemBytes - halo - bw; // last start column that fits
    return last < 0 ? 0 : last / bw + 1;
}

/// The first block whose left halo lies inside the plane.
constexpr int firstInside(int bw, int halo) { return (halo + bw - 1) / bw; }

/// Rows y .. y + H - 1 of an input plane, clamped to its rows as the block
/// read replicates them. No rows for a plane that is not bound.
template <int H> struct BandIn {
    const uint8_t* row[H] = {};
    BandIn(const Plane& p, int y) {
        if (p.valid())
            for (int r = 0; r < H; ++r)
                row[r] = p.row(p.clampRow(y + r));
    }
    template <class D> hn::Vec<D> load(D d, int r, int x) const {
        return hn::LoadU(d, reinterpret_cast<const hn::TFromD<D>*>(row[r]) + x);
    }
};

/// Rows y .. y + H - 1 of an output plane; rows past its end are dropped (count).
template <int H> struct BandOut {
    uint8_t* row[H] = {};
    int count = 0;
    BandOut(const Plane& p, int y) {
        if (!p.valid())
            return;
        count = std::clamp(p.height - y, 0, H);
        for (int r = 0; r < count; ++r)
            row[r] = p.data + static_cast<size_t>(y + r) * p.pitch;
    }
    template <class D> void store(D d, int r, int x, hn::Vec<D> v) const {
        hn::StoreU(v, d, reinterpret_cast<hn::TFromD<D>*>(row[r]) + x);
    }
};

/// Calls f(d, x) over the element columns [x0, x1) (a multiple of 8 wide):
/// full vectors of lanes of T, then 16-byte vectors for the rest.
template <class T, class F> void eachVector(int x0, int x1, const F& f) {
    const hn::ScalableTag<T> dw;
    const int n = static_cast<int>(hn::Lanes(dw));
    constexpr int n16 = static_cast<int>(16 / sizeof(T));
    int x = x0;
    for (; x + n <= x1; x += n)
        f(dw, x);
    for (; x < x1; x += n16)
        f(hn::FixedTag<T, n16>(), x);
}

/// Calls step(d, x) over the element columns [x0, x1), as eachVector.
///
/// A step whose rows are independent of each other (one that has
/// row(d, x, y) for y < rows()) goes across the piece a row at a time
/// instead: a few streams of memory at once rather than one per plane and
/// band row, which the hardware prefetchers keep up with once the planes no
/// longer fit in the core's cache. Each element is computed the same either way.
template <class T, class Step> void stepColumns(const Step& step, int x0, int x1) {
    if constexpr (requires { step.row(hn::ScalableTag<T>(), 0, 0); }) {
        for (int y = 0; y < step.rows(); ++y)
            eachVector<T>(x0, x1, [&](auto d, int x) { step.row(d, x, y); });
    } else {
        eachVector<T>(x0, x1, step);
    }
}

/// Calls step(d, c) with vectors of d that together cover the element columns
/// [c0, c0 + width) (width >= lanes), the last one moved back to end at the
/// span's end. For passes into local buffers, where a column computed twice
/// is written twice with the same value.
template <class D, class Step> void coverWith(D d, const Step& step, int c0, int width) {
    const int last = width - static_cast<int>(hn::Lanes(d));
    if (last < 0)
        return;
    for (int c = 0; c < last; c += static_cast<int>(hn::Lanes(d)))
        step(d, c0 + c);
    step(d, c0 + last);
}

/// coverWith over lanes of T: full vectors of the tier when the span holds
/// one, else 16-byte vectors (width >= 16 bytes).
template <class T, class Step> void coverColumns(const Step& step, int c0, int width) {
    const hn::ScalableTag<T> dw;
    if (width >= static_cast<int>(hn::Lanes(dw)))
        coverWith(dw, step, c0, width);
    else
        coverWith(hn::FixedTag<T, 16 / sizeof(T)>(), step, c0, width);
}

/// Threads [tx0, tx1) of row ty: the wide step over the columns of blocks
/// [lo, hi) (its span pass where it has one), the block form for the others.
template <BlockSize B, class T, class Step>
void runPiece(KernelFn block, const KernelArgs& args, int tx0, int tx1, int ty, int lo, int hi, const Step& step) {
    lo = std::max(lo, tx0);
    hi = std::min(hi, tx1);
    if (lo >= hi)
        lo = hi = tx1;
    for (int tx = tx0; tx < lo; ++tx)
        block(args, tx, ty);
    if (lo < hi) {
        if constexpr (requires { step.span(0, 0); })
            step.span(lo * B.w, hi * B.w);
        else
            stepColumns<T>(step, lo * B.w, hi * B.w);
    }
    for (int tx = hi; tx < tx1; ++tx)
        block(args, tx, ty);
}

/// Box sums of radius R (modulo 65536) over a band of BH output rows, rows
/// first (sums): each input row summed along the row once, then running sums
/// down the columns; or columns first (span).
template <int R, int BH> struct BoxBand {
    static constexpr int N = 2 * R + 1;
    BandIn<BH + 2 * R> src;
    BoxBand(const Plane& p, int y0) : src(p, y0 - R) {}
    template <class D> void sums(D d, int x, hn::Vec<D>* out) const {
        hn::Vec<D> rows[BH + 2 * R];
        for (int r = 0; r < BH + 2 * R; ++r) {
            auto s = src.load(d, r, x - R);
            for (int k = 1; k < N; ++k)
                s = hn::Add(s, src.load(d, r, x - R + k));
            rows[r] = s;
        }
        auto s = rows[0];
        for (int k = 1; k < N; ++k)
            s = hn::Add(s, rows[k]);
        out[0] = s;
        for (int y = 1; y < BH; ++y) {
            s = hn::Add(hn::Sub(s, rows[y - 1]), rows[y + 2 * R]);
            out[y] = s;
        }
    }

    // Columns first, for the larger radii: the running column sums of the band
    // into a stack buffer (BH rows, input columns from base), then each output
    // row summed along the row from it. The sum is the same modulo 65536 in
    // either order, and the band reads each input row once with fewer loads.
    static constexpr int CHUNK = 256; ///< output columns per pass
    using Cols = uint16_t[CHUNK + 2 * R];
    struct ColumnPass {
        const BoxBand& band;
        Cols* cols;
        int base;
        template <class D> void operator()(D d, int c) const {
            hn::Vec<D> v[BH + 2 * R];
            for (int r = 0; r < BH + 2 * R; ++r)
                v[r] = band.src.load(d, r, c);
            auto s = v[0];
            for (int k = 1; k < N; ++k)
                s = hn::Add(s, v[k]);
            hn::StoreU(s, d, cols[0] + (c - base));
            for (int y = 1; y < BH; ++y) {
                s = hn::Add(hn::Sub(s, v[y - 1]), v[y + 2 * R]);
                hn::StoreU(s, d, cols[y] + (c - base));
            }
        }
    };
    template <class Emit> struct RowPass {
        const Emit& emit;
        const Cols* cols;
        int base;
        template <class D> void operator()(D d, int x) const {
            hn::Vec<D> s[BH];
            for (int y = 0; y < BH; ++y) {
                const uint16_t* p = cols[y] + (x - R - base);
                auto acc = hn::LoadU(d, p);
                for (int k = 1; k < N; ++k)
                    acc = hn::Add(acc, hn::LoadU(d, p + k));
                s[y] = acc;
            }
            emit(d, x, s);
        }
    };
    /// Box sums of the output columns [x0, x1), handed to emit(d, x, sums).
    template <class Emit> void span(const Emit& emit, int x0, int x1) const {
        alignas(HWY_MAX_BYTES) Cols cols[BH];
        for (int xa = x0; xa < x1; xa += CHUNK) {
            const int xb = std::min(x1, xa + CHUNK);
            coverColumns<uint16_t>(ColumnPass{*this, cols, xa - R}, xa - R, xb - xa + 2 * R);
            stepColumns<uint16_t>(RowPass<Emit>{emit, cols, xa - R}, xa, xb);
        }
    }
};

/// Wide step of the box filters (source, output, bits, shift; fused: clamp output, coefficient).
template <int R, BlockSize B, bool FUSED> struct BoxStep {
    BoxBand<R, B.h> band;
    BandOut<B.h> out, clamp;
    RoundShift rs;
    uint32_t limit, coeff;
    BoxStep(const KernelArgs& args, int y0)
        : band(args.plane(0), y0), out(args.plane(1), y0), clamp(FUSED ? args.plane(4) : Plane{}, y0),
          rs(roundShiftFor(args.i32(3))), limit(bitsLimit(args.i32(2))),
          coeff(FUSED ? multClampCoeff(args.i32(5)) : 0) {}
    template <class D> void operator()(D d, int x) const {
        hn::Vec<D> s[B.h];
        band.sums(d, x, s);
        (*this)(d, x, s);
    }
    /// Columns first from radius 2 on; the 3 x 3 box needs fewer loads rows first.
    void span(int x0, int x1) const requires(R >= 2) { band.span(*this, x0, x1); }
    /// Writes the outputs of the box sums s at column x.
    template <class D> void operator()(D d, int x, const hn::Vec<D>* s) const {
        for (int y = 0; y < B.h; ++y) {
            const auto v = boxOutputLanes(d, s[y], rs, limit);
            if (y < out.count)
                out.store(d, y, x, v);
            if (FUSED && y < clamp.count)
                clamp.store(d, y, x, multClampLanes(d, v, coeff));
        }
    }
};

template <int R, BlockSize B, bool FUSED>
void boxFilterRow(KernelFn block, const KernelArgs& args, int tx0, int tx1, int ty) {
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid() || (FUSED && !args.plane(4).valid()))
        return;
    int hi = std::min(blocksInside(src, 2, B.w, R), blocksInside(dst, 2, B.w, 0));
    if (FUSED)
        hi = std::min(hi, blocksInside(args.plane(4), 2, B.w, 0));
    runPiece<B, uint16_t>(block, args, tx0, tx1, ty, firstInside(B.w, R), hi, BoxStep<R, B, FUSED>(args, ty * B.h));
}

void bcBoxFilter3x3Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<1, BOX3_BLOCK, false>(bcBoxFilter3x3, args, tx0, tx1, ty);
}
void bcBoxFilter5x5Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<2, BOX5_BLOCK, false>(bcBoxFilter5x5, args, tx0, tx1, ty);
}
void bcBoxFilter9x9Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<4, BOX9_BLOCK, false>(bcBoxFilter9x9, args, tx0, tx1, ty);
}
void bcBoxFilter3x3MultClamp1Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<1, BOX3_BLOCK, true>(bcBoxFilter3x3MultClamp1, args, tx0, tx1, ty);
}
void bcBoxFilter9x9MultClamp2Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    boxFilterRow<4, BOX9_BLOCK, true>(bcBoxFilter9x9MultClamp2, args, tx0, tx1, ty);
}

/// Hole removal of the lanes at column x of rows y < out.count from the box
/// values of each row and the clamp planes.
template <int BH, class D>
void removeHolesLanes(D d, int x, const hn::Vec<D>* box, const BandIn<BH>& m0, const BandIn<BH>& m1,
                      const BandIn<BH>& m2, const BandOut<BH>& out) {
    for (int y = 0; y < out.count; ++y)
        out.store(d, y, x, removeHoleLanes(d, box[y], m0.load(d, y, x), m1.load(d, y, x), m2.load(d, y, x)));
}

/// Wide step of the 5 x 5 box fused with hole removal.
struct BoxRemoveHolesStep {
    static constexpr BlockSize B = BOX5_BLOCK;
    BoxBand<2, B.h> band;
    BandIn<B.h> m0, m1, m2;
    BandOut<B.h> out;
    RoundShift rs;
    uint32_t limit;
    BoxRemoveHolesStep(const KernelArgs& args, int y0)
        : band(args.plane(0), y0), m0(args.plane(4, 0), y0), m1(args.plane(4, 1), y0), m2(args.plane(4, 2), y0),
          out(args.plane(5), y0), rs(roundShiftFor(args.i32(3))), limit(bitsLimit(args.i32(2))) {}
    void span(int x0, int x1) const { band.span(*this, x0, x1); }
    /// Writes the hole removal of the box sums s at column x.
    template <class D> void operator()(D d, int x, const hn::Vec<D>* sums) const {
        hn::Vec<D> s[B.h];
        for (int y = 0; y < B.h; ++y)
            s[y] = boxOutputLanes(d, sums[y], rs, limit);
        removeHolesLanes<B.h>(d, x, s, m0, m1, m2, out);
    }
};

void bcBoxFilter5x5RemoveHolesRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = BOX5_BLOCK;
    const Plane& out = args.plane(5);
    if (!args.plane(0).valid() || !out.valid() || !args.plane(4, 0).valid() || !args.plane(4, 1).valid() ||
        !args.plane(4, 2).valid())
        return;
    int hi = std::min(blocksInside(args.plane(0), 2, B.w, 2), blocksInside(out, 2, B.w, 0));
    for (int k = 0; k < 3; ++k)
        hi = std::min(hi, blocksInside(args.plane(4, k), 2, B.w, 0));
    runPiece<B, uint16_t>(bcBoxFilter5x5RemoveHoles, args, tx0, tx1, ty, firstInside(B.w, 2), hi,
                          BoxRemoveHolesStep(args, ty * B.h));
}

/// Wide step of the hole removal.
struct RemoveHolesStep {
    static constexpr BlockSize B = REMOVEHOLES_BLOCK;
    BandIn<B.h> m0, m1, m2, box;
    BandOut<B.h> out;
    RemoveHolesStep(const KernelArgs& args, int y0)
        : m0(args.plane(0, 0), y0), m1(args.plane(0, 1), y0), m2(args.plane(0, 2), y0), box(args.plane(1), y0),
          out(args.plane(2), y0) {}
    int rows() const { return out.count; }
    template <class D> void row(D d, int x, int y) const {
        out.store(d, y, x, removeHoleLanes(d, box.load(d, y, x), m0.load(d, y, x), m1.load(d, y, x), m2.load(d, y, x)));
    }
};

void bcRemoveHolesRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = REMOVEHOLES_BLOCK;
    const Plane& box = args.plane(1);
    const Plane& out = args.plane(2);
    if (!box.valid() || !out.valid() || !args.plane(0, 0).valid() || !args.plane(0, 1).valid() ||
        !args.plane(0, 2).valid())
        return;
    int hi = std::min(blocksInside(box, 2, B.w, 0), blocksInside(out, 2, B.w, 0));
    for (int k = 0; k < 3; ++k)
        hi = std::min(hi, blocksInside(args.plane(0, k), 2, B.w, 0));
    runPiece<B, uint16_t>(bcRemoveHoles, args, tx0, tx1, ty, 0, hi, RemoveHolesStep(args, ty * B.h));
}

/// Wide path of the 7 x 7 minimum, columns first: per output row the minimum
/// down its 7 input rows (the six middle rows both output rows share, each
/// with its own outer row, seeded by the bits limit) into a stack buffer, then
/// the minimum of 7 neighbours along the row from it. The minimum is the same
/// in either order, and columns first needs a fraction of the loads.
struct MinStep {
    static constexpr BlockSize B = MIN7_BLOCK;
    static constexpr int R = 3;
    static constexpr int CHUNK = 512; ///< output columns per pass
    using Cols = uint16_t[CHUNK + 2 * R];
    BandIn<B.h + 2 * R> src;
    BandOut<B.h> out;
    uint16_t limit;
    MinStep(const KernelArgs& args, int y0)
        : src(args.plane(0), y0 - R), out(args.plane(1), y0), limit(static_cast<uint16_t>(bitsLimit(args.i32(2)))) {}

    struct ColumnPass {
        const MinStep& m;
        Cols* cols;
        int base;
        template <class D> void operator()(D d, int c) const {
            auto shared = hn::Set(d, m.limit);
            for (int k = 1; k < 2 * R + 1; ++k)
                shared = hn::Min(shared, m.src.load(d, k, c));
            hn::StoreU(hn::Min(shared, m.src.load(d, 0, c)), d, cols[0] + (c - base));
            hn::StoreU(hn::Min(shared, m.src.load(d, 2 * R + 1, c)), d, cols[1] + (c - base));
        }
    };
    struct RowPass {
        const MinStep& m;
        const Cols* cols;
        int base;
        template <class D> void operator()(D d, int x) const {
            for (int y = 0; y < m.out.count; ++y) {
                const uint16_t* p = cols[y] + (x - R - base);
                auto v = hn::LoadU(d, p);
                for (int k = 1; k <= 2 * R; ++k)
                    v = hn::Min(v, hn::LoadU(d, p + k));
                m.out.store(d, y, x, v);
            }
        }
    };
    void span(int x0, int x1) const {
        static_assert(B.h == 2, "the column pass pairs two output rows");
        alignas(HWY_MAX_BYTES) Cols cols[B.h];
        for (int xa = x0; xa < x1; xa += CHUNK) {
            const int xb = std::min(x1, xa + CHUNK);
            coverColumns<uint16_t>(ColumnPass{*this, cols, xa - R}, xa - R, xb - xa + 2 * R);
            stepColumns<uint16_t>(RowPass{*this, cols, xa - R}, xa, xb);
        }
    }
};

void bcMinFilter7x7Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = MIN7_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int hi = std::min(blocksInside(src, 2, B.w, 3), blocksInside(dst, 2, B.w, 0));
    runPiece<B, uint16_t>(bcMinFilter7x7, args, tx0, tx1, ty, firstInside(B.w, 3), hi, MinStep(args, ty * B.h));
}

/// 3 x 3 maxima of a band of BH output rows: row maxima, then column maxima.
template <int BH> struct MaxBand {
    BandIn<BH + 2> src;
    MaxBand(const Plane& p, int y0) : src(p, y0 - 1) {}
    template <class D> void maxima(D d, int x, hn::Vec<D>* out) const {
        hn::Vec<D> rows[BH + 2];
        for (int r = 0; r < BH + 2; ++r)
            rows[r] = hn::Max(hn::Max(src.load(d, r, x - 1), src.load(d, r, x)), src.load(d, r, x + 1));
        for (int y = 0; y < BH; ++y)
            out[y] = hn::Max(hn::Max(rows[y], rows[y + 1]), rows[y + 2]);
    }
};

/// The recursive similarity of 16-bit lanes at column x from motion confidences
/// c (mod 65536): recIn there, or FIRST_FRAME_REC_SIM on a first frame.
template <int BH, class D>
void recSimLanes(D d, int x, const hn::Vec<D>* c, bool firstFrame, const BandIn<BH>& recIn, const BandOut<BH>& recOut) {
    const hn::Rebind<uint8_t, D> d8;
    for (int y = 0; y < recOut.count; ++y) {
        const auto r = firstFrame ? hn::Set(d, static_cast<uint16_t>(FIRST_FRAME_REC_SIM))
                                  : hn::PromoteTo(d, recIn.load(d8, y, x));
        const auto v = recursiveSimilarityLanes(d, c[y], r); // at most 255: the narrowing is exact
        recOut.store(d8, y, x, hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D>(), v)));
    }
}

/// Wide step of the 3 x 3 maximum, fused or not with the recursive-similarity update.
template <bool FUSED> struct MaxStep {
    static constexpr BlockSize B = MAX3_BLOCK;
    MaxBand<B.h> band;
    BandOut<B.h> out;
    BandIn<B.h> recIn;
    BandOut<B.h> recOut;
    int32_t complement;
    bool firstFrame;
    MaxStep(const KernelArgs& args, int y0)
        : band(args.plane(0), y0), out(args.plane(1), y0),
          recIn(FUSED && args.i32(6) == 0 ? args.plane(3) : Plane{}, y0), recOut(FUSED ? args.plane(5) : Plane{}, y0),
          complement(FUSED ? args.i32(4) : 0), firstFrame(FUSED && args.i32(6) != 0) {}
    template <class D> void operator()(D d, int x) const {
        hn::Vec<D> m[B.h];
        band.maxima(d, x, m);
        for (int y = 0; y < out.count; ++y)
            out.store(d, y, x, m[y]);
        if constexpr (FUSED) {
            for (int y = 0; y < B.h; ++y)
                m[y] = scaleMotionLanes(d, m[y], complement);
            recSimLanes<B.h>(d, x, m, firstFrame, recIn, recOut);
        }
    }
};

void bcMaxFilter3x3Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = MAX3_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int hi = std::min(blocksInside(src, 2, B.w, 1), blocksInside(dst, 2, B.w, 0));
    runPiece<B, uint16_t>(bcMaxFilter3x3, args, tx0, tx1, ty, firstInside(B.w, 1), hi, MaxStep<false>(args, ty * B.h));
}

void bcMaxFilter3x3RecSimRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = MAX3_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    const Plane& recIn = args.plane(3);
    const Plane& recOut = args.plane(5);
    const int32_t firstFrame = args.i32(6);
    if (!src.valid() || !dst.valid() || !recSimPlanesUsable(recIn, recOut, firstFrame))
        return;
    int hi = std::min({blocksInside(src, 2, B.w, 1), blocksInside(dst, 2, B.w, 0), blocksInside(recOut, 1, B.w, 0)});
    if (firstFrame == 0)
        hi = std::min(hi, blocksInside(recIn, 1, B.w, 0));
    runPiece<B, uint16_t>(bcMaxFilter3x3RecSim, args, tx0, tx1, ty, firstInside(B.w, 1), hi,
                          MaxStep<true>(args, ty * B.h));
}

/// Wide step of the recursive-similarity update.
struct RecSimStep {
    static constexpr BlockSize B = RECSIM_BLOCK;
    BandIn<B.h> recIn, motion;
    BandOut<B.h> recOut;
    bool firstFrame;
    RecSimStep(const KernelArgs& args, int y0)
        : recIn(args.i32(3) == 0 ? args.plane(0) : Plane{}, y0), motion(args.plane(1), y0), recOut(args.plane(2), y0),
          firstFrame(args.i32(3) != 0) {}
    template <class D> void operator()(D d, int x) const {
        hn::Vec<D> c[B.h];
        for (int y = 0; y < recOut.count; ++y)
            c[y] = motion.load(d, y, x);
        recSimLanes<B.h>(d, x, c, firstFrame, recIn, recOut);
    }
};

void bcRecSimRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = RECSIM_BLOCK;
    const Plane& recIn = args.plane(0);
    const Plane& motion = args.plane(1);
    const Plane& recOut = args.plane(2);
    const int32_t firstFrame = args.i32(3);
    if (!motion.valid() || !recSimPlanesUsable(recIn, recOut, firstFrame))
        return;
    int hi = std::min(blocksInside(motion, 2, B.w, 0), blocksInside(recOut, 1, B.w, 0));
    if (firstFrame == 0)
        hi = std::min(hi, blocksInside(recIn, 1, B.w, 0));
    runPiece<B, uint16_t>(bcRecSim, args, tx0, tx1, ty, 0, hi, RecSimStep(args, ty * B.h));
}

/// Wide step of the normalisation (fused: with the level-0 multiply-and-clamp).
template <bool FUSED> struct NormalizeStep {
    static constexpr BlockSize B = NORMALIZE_BLOCK;
    BandIn<B.h> sim;
    BandOut<B.h> norm, flag, clamp;
    uint32_t sens, coeff;
    NormalizeStep(const KernelArgs& args, int y0)
        : sim(args.plane(0), y0), norm(args.plane(1), y0), flag(args.plane(2), y0),
          clamp(FUSED ? args.plane(4) : Plane{}, y0), sens(normalizeSensitivity(args.i32(3))),
          coeff(FUSED ? multClampCoeff(args.i32(5)) : 0) {}
    int rows() const { return B.h; }
    template <class D> void row(D d, int x, int y) const {
        const auto s = sim.load(d, y, x);
        const auto n = normalizeLanes(d, s, sens);
        if (y < norm.count)
            norm.store(d, y, x, n);
        if (y < flag.count)
            flag.store(d, y, x, hn::And(s, hn::Set(d, 1)));
        if (FUSED && y < clamp.count)
            clamp.store(d, y, x, multClampLanes(d, n, coeff));
    }
};

template <bool FUSED> void imsNormalizeRow(KernelFn block, const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = NORMALIZE_BLOCK;
    const Plane& sim = args.plane(0);
    const Plane& norm = args.plane(1);
    const Plane& flag = args.plane(2);
    if (!sim.valid() || !norm.valid() || !flag.valid() || (FUSED && !args.plane(4).valid()))
        return;
    int hi = std::min({blocksInside(sim, 2, B.w, 0), blocksInside(norm, 2, B.w, 0), blocksInside(flag, 2, B.w, 0)});
    if (FUSED)
        hi = std::min(hi, blocksInside(args.plane(4), 2, B.w, 0));
    runPiece<B, uint16_t>(block, args, tx0, tx1, ty, 0, hi, NormalizeStep<FUSED>(args, ty * B.h));
}

void bcImsNormalizeMultClamp0Row(const KernelArgs& args, int tx0, int tx1, int ty) {
    imsNormalizeRow<true>(bcImsNormalizeMultClamp0, args, tx0, tx1, ty);
}
void bcImsNormalizeRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    imsNormalizeRow<false>(bcImsNormalize, args, tx0, tx1, ty);
}

/// Wide step of the multiply-and-clamp.
struct MultClampStep {
    static constexpr BlockSize B = MULTCLAMP_BLOCK;
    BandIn<B.h> src;
    BandOut<B.h> dst;
    uint32_t coeff;
    MultClampStep(const KernelArgs& args, int y0)
        : src(args.plane(0), y0), dst(args.plane(1), y0), coeff(multClampCoeff(args.i32(2))) {}
    int rows() const { return dst.count; }
    template <class D> void row(D d, int x, int y) const {
        dst.store(d, y, x, multClampLanes(d, src.load(d, y, x), coeff));
    }
};

void bcMultClampRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = MULTCLAMP_BLOCK;
    const Plane& src = args.plane(0);
    const Plane& dst = args.plane(1);
    if (!src.valid() || !dst.valid())
        return;
    const int hi = std::min(blocksInside(src, 2, B.w, 0), blocksInside(dst, 2, B.w, 0));
    runPiece<B, uint16_t>(bcMultClamp, args, tx0, tx1, ty, 0, hi, MultClampStep(args, ty * B.h));
}

/// All ones in every lane of each 128-bit block (8 lanes of 16 bits) whose
/// lanes are all ones, else zero: both 64-bit words of the block all ones.
template <class D> hn::Vec<D> wholeBlocks(D d, hn::Vec<D> v) {
    const hn::Repartition<uint64_t, D> d64;
    const auto w = hn::BitCast(d64, v);
    return hn::BitCast(d, hn::VecFromMask(d64, hn::Eq(hn::And(w, hn::Shuffle01(w)), hn::Set(d64, ~uint64_t{0}))));
}

/// Wide step of the statistics bins. A block counts when one of its 8 x 4
/// halves is valid throughout: the validity lanes of each half are ANDed down
/// its rows, then across the block's lanes.
struct StatStep {
    static constexpr BlockSize B = STAT_BLOCK;
    BandIn<B.h> flag, boxed, agg0, agg1, agg2;
    BandOut<B.h> bins0, bins1, bins2;
    StatStep(const KernelArgs& args, int y0)
        : flag(args.plane(0), y0), boxed(args.plane(1), y0), agg0(args.plane(2, 0), y0), agg1(args.plane(2, 1), y0),
          agg2(args.plane(2, 2), y0), bins0(args.plane(3, 0), y0), bins1(args.plane(3, 1), y0),
          bins2(args.plane(3, 2), y0) {}
    template <class D> void operator()(D d, int x) const {
        static_assert(B.w == 8 && B.h == 8, "a block is 8 lanes of 8 rows, in two halves of 4 rows");
        hn::Vec<D> valid[B.h];
        hn::Vec<D> half[2] = {hn::Set(d, 0xFFFF), hn::Set(d, 0xFFFF)};
        for (int y = 0; y < B.h; ++y) {
            const auto b = boxed.load(d, y, x);
            const auto ok = hn::And(hn::Or(hn::Ne(flag.load(d, y, x), hn::Zero(d)), hn::Gt(b, hn::Set(d, 6))),
                                    hn::Gt(b, hn::Set(d, 2)));
            valid[y] = hn::VecFromMask(d, ok);
            half[y / (B.h / 2)] = hn::And(half[y / (B.h / 2)], valid[y]);
        }
        const auto count = hn::Or(wholeBlocks(d, half[0]), wholeBlocks(d, half[1]));
        const hn::Rebind<int8_t, D> d8;
        const hn::RebindToSigned<D> di16;
        const auto noBin = hn::Set(d, static_cast<uint16_t>(NO_BIN));
        const BandIn<B.h>* agg[3] = {&agg0, &agg1, &agg2};
        const BandOut<B.h>* bins[3] = {&bins0, &bins1, &bins2};
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < bins[k]->count; ++y) {
                // statBin: (max(agg - 32, 0) + 2) >> 2, at most 62 (saturating adds reach it as well).
                const auto above = hn::SaturatedSub(agg[k]->load(d, y, x), hn::Set(d, 32));
                const auto bin = hn::Min(hn::ShiftRight<2>(hn::SaturatedAdd(above, hn::Set(d, 2))),
                                         hn::Set(d, static_cast<uint16_t>(MAX_BIN)));
                const auto v = hn::IfThenElse(hn::MaskFromVec(hn::And(valid[y], count)), bin, noBin);
                bins[k]->store(d8, y, x, hn::DemoteTo(d8, hn::BitCast(di16, v)));
            }
    }
};

void bcStatCollectRow(const KernelArgs& args, int tx0, int tx1, int ty) {
    static constexpr BlockSize B = STAT_BLOCK;
    if (args.i32(4) == 0)
        return;
    for (int i : {2, 3})
        for (int k = 0; k < 3; ++k)
            if (!args.plane(i, k).valid())
                return;
    if (!args.plane(0).valid() || !args.plane(1).valid())
        return;
    int hi = std::min(blocksInside(args.plane(0), 2, B.w, 0), blocksInside(args.plane(1), 2, B.w, 0));
    for (int k = 0; k < 3; ++k)
        hi = std::min({hi, blocksInside(args.plane(2, k), 2, B.w, 0), blocksInside(args.plane(3, k), 1, B.w, 0)});
    runPiece<B, uint16_t>(bcStatCollect, args, tx0, tx1, ty, 0, hi, StatStep(args, ty * B.h));
}

constexpr KernelBinding BLEND_CONTROL_SIMD[] = {
    {"bc_imsNormalize_multclamp0", bcImsNormalizeMultClamp0, bcImsNormalizeMultClamp0Row},
    {"bc_imsNormalize", bcImsNormalize, bcImsNormalizeRow},
    {"bc_multClamp", bcMultClamp, bcMultClampRow},
    {"bc_statcollect", bcStatCollect, bcStatCollectRow},
    {"bc_maxfilter3x3", bcMaxFilter3x3, bcMaxFilter3x3Row},
    {"bc_maxfilter3x3_recsim", bcMaxFilter3x3RecSim, bcMaxFilter3x3RecSimRow},
    {"bc_recsim", bcRecSim, bcRecSimRow},
    {"bc_boxfilter3x3", bcBoxFilter3x3, bcBoxFilter3x3Row},
    {"bc_boxfilter5x5", bcBoxFilter5x5, bcBoxFilter5x5Row},
    {"bc_boxfilter9x9", bcBoxFilter9x9, bcBoxFilter9x9Row},
    {"bc_boxfilter3x3_multclamp1", bcBoxFilter3x3MultClamp1, bcBoxFilter3x3MultClamp1Row},
    {"bc_boxfilter9x9_multclamp2", bcBoxFilter9x9MultClamp2, bcBoxFilter9x9MultClamp2Row},
    {"bc_boxfilter5x5_removeHoles", bcBoxFilter5x5RemoveHoles, bcBoxFilter5x5RemoveHolesRow},
    {"bc_removeholes", bcRemoveHoles, bcRemoveHolesRow},
    {"bc_minfilter7x7", bcMinFilter7x7, bcMinFilter7x7Row},
};

#endif

} // namespace

std::span<const KernelBinding> blendControlSimdKernels() {
#if ZEL5_SIMD_TIER_TARGET
    return BLEND_CONTROL_SIMD;
#else
    return {};
#endif
}

} // namespace zel5::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
