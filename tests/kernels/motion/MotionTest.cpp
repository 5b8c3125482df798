// Camera-motion kernels: the filter's definition on the references, and every
// device form against its reference on random planes of awkward sizes with
// random and extreme displacements, at every tier, with one and many workers.

#include "kernels/motion/Motion.h"
#include "kernels/motion/MotionRef.h"
#include "tests/kernels/blending/KernelRun.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zel5::test {
namespace {

using kernels::RefNV12;
using kernels::RefPlane;
namespace motion = kernels::motion;

std::vector<std::pair<int, int>> frameSizes() {
    std::vector<std::pair<int, int>> out;
    for (auto [w, h] : awkwardSizes())
        out.emplace_back((w + 1) & ~1, (h + 1) & ~1);
    for (auto [w, h] : wideSizes())
        out.emplace_back((w + 1) & ~1, (h + 1) & ~1);
    return out;
}

// ---------------------------------------------------------------- the filter

TEST(WarpWeights, EveryPhaseSumsToOneAndPhaseZeroIsTheIdentity) {
    for (int f = 0; f < motion::PHASES; ++f) {
        int sum = 0, magnitude = 0;
        for (int i = 0; i < motion::TAPS; ++i) {
            sum += motion::WARP_WEIGHTS[f][i];
            magnitude += std::abs(motion::WARP_WEIGHTS[f][i]);
        }
        EXPECT_EQ(sum, 64) << "phase " << f;
        EXPECT_LE(magnitude * 255, 32767) << "phase " << f << ": the horizontal pass must fit 16 bits";
        // The filter is symmetric: phase 64 - f is phase f reversed.
        if (f > 0)
            for (int i = 0; i < motion::TAPS; ++i)
                EXPECT_EQ(motion::WARP_WEIGHTS[64 - f][i], motion::WARP_WEIGHTS[f][motion::TAPS - 1 - i])
                    << "phase " << f << ", tap " << i;
    }
    const int8_t identity[motion::TAPS] = {0, 0, 64, 0, 0, 0};
    for (int i = 0; i < motion::TAPS; ++i)
        EXPECT_EQ(motion::WARP_WEIGHTS[0][i], identity[i]);
}

TEST(WarpRef, WholePixelShiftsAreExactAndUncoveredPixelsTakeTheFill) {
    // A shift by (3, -2) whole pixels copies the source; pixels whose source lies
    // outside take the fill.
    const int w = 24, h = 16;
    auto rng = rngFor("warp whole pixels");
    const RefNV12 src = randomFrame(w, h, rng), fill = randomFrame(w, h, rng);
    motion::ShiftTable table(2 * 3, 2);
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 3; ++tx) {
            table(2 * tx, ty) = 3 * 64;
            table(2 * tx + 1, ty) = -2 * 64;
        }
    RefNV12 out(w, h);
    motion::warpNV12Ref(src, fill, table, out, w, h, 3, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x + 3 < w && y - 2 >= 0;
            ASSERT_EQ(out.y(x, y), inside ? src.y(x + 3, y - 2) : fill.y(x, y)) << x << ", " << y;
        }
    // Chroma moves by half: (3 64 + 1) >> 1 = 96 (1.5 samples), (-128 + 1) >> 1 = -64 (-1 sample).
    EXPECT_EQ(motion::chromaShift(3 * 64), 96);
    EXPECT_EQ(motion::chromaShift(-2 * 64), -64);
    // The last two pairs sample past the last one (its neighbour at a phase of one half needs it and
    // the next): uncovered.
    for (int b = w - 4; b < w; ++b)
        EXPECT_EQ(out.uv(b, 3), fill.uv(b, 3)) << "byte " << b;
}

TEST(WarpRef, HalfPixelShiftOfARampIsTheMidpoint) {
    // A horizontal ramp moved by half a pixel: the symmetric filter gives the
    // midpoint of two neighbours away from the edges.
    const int w = 32, h = 8;
    RefNV12 src(w, h), fill(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.y(x, y) = uint8_t(4 * x + 10);
    motion::ShiftTable table(2 * 4, 1, 0);
    for (int tx = 0; tx < 4; ++tx)
        table(2 * tx, 0) = 32;
    RefNV12 out(w, h);
    motion::warpNV12Ref(src, fill, table, out, w, h, 4, 1);
    for (int x = 3; x < w - 4; ++x)
        EXPECT_EQ(out.y(x, 3), 4 * x + 12) << x;
}

TEST(WarpGridRef, MovesCellsAndRestartsWhatComesFromOutside) {
    RefPlane<uint8_t> src(20, 10);
    std::iota(src.px.begin(), src.px.end(), uint8_t(1));
    motion::ShiftTable table(2 * 10, 5, 0);
    for (int ty = 0; ty < 5; ++ty)
        for (int tx = 0; tx < 10; ++tx) {
            table(2 * tx, ty) = tx < 5 ? -1 : 2;
            table(2 * tx + 1, ty) = 1;
        }
    RefPlane<uint8_t> out(20, 10, 0x99);
    motion::warpGridRef(src, table, out, 20, 10, 2, 2);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const int sx = x + (x < 10 ? -1 : 2), sy = y + 1;
            const bool inside = sx >= 0 && sx < 20 && sy < 10;
            ASSERT_EQ(out(x, y), inside ? src(sx, sy) : 0) << x << ", " << y;
        }
}

// ---------------------------------------------------------------- device forms

/// Displacements of a table: one for every tile (a translation) or runs of equal
/// ones (a zoom), so that the row schedules' vector paths run; near-zero phases,
/// large whole moves past the frame and the int16 extremes.
template <class Rng> motion::ShiftTable randomShifts(int tw, int th, int w, int h, Rng& rng) {
    motion::ShiftTable t(2 * tw, th);
    const int kind = int(rng() % 6);
    if (kind >= 4) {
        const int run = kind == 4 ? tw : 1 + int(rng() % 5);
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx) {
                if (tx % run == 0) {
                    t(2 * tx, ty) = int16_t(int(rng() % 769) - 384);
                    t(2 * tx + 1, ty) = int16_t(int(rng() % 769) - 384);
                } else {
                    t(2 * tx, ty) = t(2 * tx - 2, ty);
                    t(2 * tx + 1, ty) = t(2 * tx - 1, ty);
                }
            }
        return t;
    }
    for (int16_t& v : t.px) {
        switch (kind) {
        case 0: v = int16_t(int(rng() % 257) - 128); break;                          // within +-2 pixels
        case 1: v = int16_t(int(rng() % (128 * (w + h) + 1)) - 64 * (w + h)); break; // anywhere near the frame
        case 2: v = int16_t(rng() % 2 == 0 ? 32767 : -32768); break;                 // the extremes
        default: v = int16_t(rng()); break;
        }
    }
    return t;
}

TEST(MotionDevice, WarpNV12) {
    auto rng = rngFor("align_warp_nv12");
    for (const auto& [w, h] : frameSizes())
        for (int repeat = 0; repeat < 6; ++repeat) {
            const int tw = ceilDiv(w, motion::WARP_TILE), th = ceilDiv(h, motion::WARP_TILE);
            const RefNV12 src = randomFrame(w, h, rng), fill = randomFrame(w, h, rng);
            const motion::ShiftTable table = randomShifts(tw, th, w, h, rng);
            RefNV12 want = guardFrame(w, h);
            motion::warpNV12Ref(src, fill, table, want, w, h, tw, th);
            auto device = [&, w = w, h = h](Runner& r) {
                const int s = r.addSurfaceUP(w, h, FMT_NV12, pack(src));
                const int f = r.addSurfaceUP(w, h, FMT_NV12, pack(fill));
                const int t = r.addSurface(2 * tw, th, FMT_16, pack(table)); // (dx, dy) per tile
                const int o = r.addSurfaceUP(w, h, FMT_NV12, pack(guardFrame(w, h)));
                const RunArg args[] = {Surf{s}, Surf{f}, Surf{t}, Surf{o}, I32{w}, I32{h}};
                EXPECT_EQ(r.run("align_warp_nv12", args, unsigned(tw), unsigned(th)), CM_SUCCESS);
                return Outputs{r.read(o)};
            };
            expectOutputs(device, {{"output", pack(want), w}}, std::to_string(w) + "x" + std::to_string(h));
        }
}

TEST(MotionDevice, WarpGrid) {
    auto rng = rngFor("align_warp_grid");
    for (const auto& [w, h] : awkwardSizes()) {
        const int tw = ceilDiv(w, motion::GRID_TABLE_CELLS), th = ceilDiv(h, motion::GRID_TABLE_CELLS);
        RefPlane<uint8_t> src(w, h);
        fillRandom(src, rng, 0, 255);
        motion::ShiftTable table(2 * tw, th);
        fillRandom(table, rng, -4, 4);
        if (rng() % 3 == 0)
            fillRandom(table, rng, -32768, 32767);
        const int gw = ceilDiv(w, motion::GRID_BLOCK_W), gh = ceilDiv(h, motion::GRID_BLOCK_H);
        RefPlane<uint8_t> want = guardPlane<uint8_t>(w, h);
        motion::warpGridRef(src, table, want, w, h, gw, gh);
        auto device = [&, w = w, h = h](Runner& r) {
            const int s = r.addSurface(w, h, FMT_8, pack(src));
            const int t = r.addSurface(2 * tw, th, FMT_16, pack(table));
            const int o = r.addSurface(w, h, FMT_8, pack(guardPlane<uint8_t>(w, h)));
            const RunArg args[] = {Surf{s}, Surf{t}, Surf{o}, I32{w}, I32{h}};
            EXPECT_EQ(r.run("align_warp_grid", args, unsigned(gw), unsigned(gh)), CM_SUCCESS);
            return Outputs{r.read(o)};
        };
        expectOutputs(device, {{"output", pack(want), w}}, std::to_string(w) + "x" + std::to_string(h));
    }
}

} // namespace
} // namespace zel5::test
