// Two frames of the stage on small synthetic inputs against the kernel
// references chained by hand: recursive similarity, AC mean, bin planes,
// output, reference and scaled output bit for bit, with the motion level and
// the adapted coefficients carried from the first frame into the second.

#include "StageFixture.h"

#include "src/blendcontrol/BcTables.h"
#include "src/diagnostics/Logger.h"
#include "kernels/blendcontrol/BlendControlRef.h"
#include "kernels/blending/BlendingRef.h"
#include "kernels/utility/UtilityRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>

namespace zel5::test {
namespace {

namespace bc = kernels::blendcontrol;
using kernels::RefNV12;
using kernels::RefPlane;

constexpr int ceilDiv(int a, int b) { return (a + b - 1) / b; }

/// What the stage computes for one frame, from the kernel references.
struct ChainModel {
    ChainModel(int w, int h)
        : width(w), height(h), gw(BcBlend2::geometry(w, h).w), gh(BcBlend2::geometry(w, h).h), colMean(gw, gh),
          acMean(gw, gh), bins{bc::BinPlane(gw, gh, -1), bc::BinPlane(gw, gh, -1), bc::BinPlane(gw, gh, -1)} {}

    struct Frame {
        const bc::Plane16* sim;
        const bc::Plane8* recIn;
        const RefNV12* current;
        std::array<int32_t, 3> coeffs;
        int32_t complement;
        int32_t firstFrame;
        int32_t collect;
    };

    void run(const Frame& f, const zel5_bc_1_0_t& rec, int maxRecSim, const scale_factor_t& factor) {
        const int gp = rec.global_protection;
        bc::Plane16 norm(gw, gh), flag(gw, gh), clamp0(gw, gh), agg1(gw, gh), clamp1(gw, gh), agg2(gw, gh),
            clamp2(gw, gh), minConf(gw, gh), flagBoxed(gw, gh);
        align = bc::Plane16(gw, gh);
        recOut = bc::Plane8(gw, gh);
        bc::imsNormalizeMultClamp0Ref(*f.sim, norm, flag, rec.tune_sensitivity, clamp0, f.coeffs[0]);
        bc::boxFilter3x3MultClamp1Ref(norm, agg1, 9, 3, clamp1, f.coeffs[1]);
        bc::boxFilter9x9MultClamp2Ref(norm, agg2, 9, 6, clamp2, f.coeffs[2]);
        bc::boxFilter5x5RemoveHolesRef(clamp0, 14, 0, {&clamp0, &clamp1, &clamp2}, align);
        bc::minFilter7x7Ref(align, minConf, 9);
        bc::maxFilter3x3RecSimRef(minConf, align, *f.recIn, f.complement, recOut, f.firstFrame);
        kernels::channelAverageColRef(gp, align, colMean, (gw / 8) * 8, 8, gw % 8, ceilDiv(gh, 8));
        kernels::channelAverageRowRef(gp, colMean, acMean, (gh / 8) * 8, gh % 8);
        bc::boxFilter3x3Ref(flag, flagBoxed, 3, 0);
        bc::statCollectRef(flag, flagBoxed, {&norm, &agg1, &agg2}, {&bins[0], &bins[1], &bins[2]}, f.collect);

        const int w2 = 2 * gw;
        const int h2 = 2 * gh;
        RefPlane<uint8_t> up(w2, h2);
        RefPlane<uint16_t> weights(w2, h2);
        kernels::upscaleRS2xRef(recOut, up, ceilDiv(w2, 16), ceilDiv(h2, 16));
        kernels::calcBlendWeightsRef(up, BLEND_WEIGHT_LUT, weights, maxRecSim, ceilDiv(w2, 16), ceilDiv(h2, 16));
        output = RefNV12(width, height);
        kernels::blendChannelYRef(f.current->y, reference.y, weights, output.y, ceilDiv(width, 8), ceilDiv(height, 8));
        kernels::blendNV12UVRef(f.current->uv, reference.uv, weights, output.uv, ceilDiv(width / 2, 8),
                                ceilDiv(height / 2, 8));

        kernels::SurfaceView src;
        src.plane = kernels::planeView(output.y);
        src.chroma = kernels::planeView(output.uv);
        src.format = VA_CM_FMT_NV12;
        src.width = width;
        src.height = height;
        kernels::ResizeParams p;
        for (int i = 0; i < 4; ++i)
            p.param[i] = static_cast<uint32_t>(factor.resize_param[i]);
        p.invInWidth = 1.0f / static_cast<float>(factor.in_width);
        p.invInHeight = 1.0f / static_cast<float>(factor.in_height);
        p.invOutWidth = 1.0f / static_cast<float>(factor.out_width);
        p.invOutHeight = 1.0f / static_cast<float>(factor.out_height);
        scaled.plane = RefPlane<uint8_t>(factor.out_width, factor.out_height);
        scaled.chroma = RefPlane<uint8_t>(factor.out_width, factor.out_height / 2, 0, 2);
        kernels::resizeRef(src, scaled, p, ceilDiv(factor.out_width, 8), ceilDiv(factor.out_height, 2));
    }

    int width, height, gw, gh;
    // Kept from frame to frame, as the stage keeps its planes.
    bc::Plane16 colMean;
    bc::Plane16 acMean;
    bc::BinPlane bins[3];
    RefNV12 reference;
    // Results of the last frame.
    bc::Plane16 align;
    bc::Plane8 recOut;
    RefNV12 output;
    kernels::ResizeTarget scaled;
};

/// A similarity map whose left part agrees (small values, flag bit mostly set)
/// and whose right part does not (anything up to 4095, random flags):
/// confidences, holes, whole valid statistics blocks beside invalid ones, and
/// an AC mean between the motion table's breakpoints.
bc::Plane16 similarityMap(int w, int h, std::mt19937& rng) {
    bc::Plane16 sim(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The boundary differs between the upper and lower half, so that the row means differ.
            const bool agrees = x < (w * (y < h / 2 ? 2 : 4)) / 5 || (rng() % 16) == 0;
            const unsigned flag = agrees ? (rng() % 16 != 0 ? 1u : 0u) : rng() % 2;
            sim(x, y) = static_cast<uint16_t>(((agrees ? rng() % 700 : rng() % 4096) & ~1u) | flag);
        }
    return sim;
}

bc::Plane8 randomPlane8(int w, int h, std::mt19937& rng) {
    bc::Plane8 p(w, h);
    for (uint8_t& v : p.px)
        v = static_cast<uint8_t>(rng() % 120);
    return p;
}

std::vector<uint8_t> frameBytes(const RefNV12& f) {
    std::vector<uint8_t> bytes(f.y.px);
    bytes.insert(bytes.end(), f.uv.px.begin(), f.uv.px.end());
    return bytes;
}

std::vector<uint8_t> frameBytes(const Nv12Frame& f) { return {f.mem, f.mem + f.bytes}; }

template <typename T> void expectPlane(const Buffer<T>& got, const RefPlane<T>& want, const std::string& what) {
    const long at = firstDifference(toRef(got).px, want.px);
    EXPECT_EQ(at, -1) << what << " differs at (" << at % std::max(want.width, 1) << ", " << at / std::max(want.width, 1)
                      << ")";
}

void expectFrame(const Nv12Frame& got, const std::vector<uint8_t>& want, const std::string& what) {
    const long at = firstDifference(frameBytes(got), want);
    EXPECT_EQ(at, -1) << what << " differs at byte " << at;
}

struct ChainCase {
    int width, height;
    scale_factor_t factor;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class BcBlend2Chain : public testing::TestWithParam<ChainCase> {};

TEST_P(BcBlend2Chain, TwoFramesMatchTheReferencesBitForBit) {
    const ChainCase c = GetParam();
    std::mt19937 rng(0x5eedu + static_cast<unsigned>(c.width));
    FrameSet f(c.width, c.height, c.factor.out_width, c.factor.out_height);
    ChainModel model(c.width, c.height);
    scale_factor_t factor = c.factor;
    zel5_bc_1_0_t rec = bcRecord(1);
    const zel5_blend_1_0_t blend = blendRecord();
    const zel5_bc_1_0_t sequenceRecord = rec;

    BcBlend2 stage(11);
    stage.setParams(c.width, c.height, &rec, &blend, &factor);
    const int gw = f.gridW;
    const int gh = f.gridH;

    // The reference frame holds the last output; the incoming recursive similarity is ignored on a first frame.
    f.reference.randomize(rng);
    model.reference = f.reference.toRef();
    int32_t complement = 256;
    std::array<int32_t, 3> coeffs = {rec.coeffs[0], rec.coeffs[1], rec.coeffs[2]};
    Buffer<unsigned char>* recIn = &f.recSim[0];
    Buffer<unsigned char>* recOut = &f.recSim[1];

    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const bc::Plane16 sim = similarityMap(gw, gh, rng);
        fromRef(sim, f.ims);
        if (frame == 0)
            fromRef(randomPlane8(gw, gh, rng), *recIn);
        const bc::Plane8 recInPlane = toRef(*recIn);
        f.current.randomize(rng);
        const RefNV12 current = f.current.toRef();
        std::memset(f.output.mem, 0x99, f.output.bytes);

        model.run({&sim, &recInPlane, &current, coeffs, complement, frame == 0 ? 1 : 0, 1}, rec,
                  blend.max_recursive_similarity, factor);
        stage.realize(f.ims, *recIn, *recOut, f.current.surface, f.reference.surface, f.output.surface, true,
                      f.scaled.surface, &factor, true);

        expectPlane(*recOut, model.recOut, "recursive similarity");
        expectPlane(stage.acMeanPlane(), model.acMean, "AC mean plane");
        for (int level = 0; level < 3; ++level)
            expectPlane(stage.binPlane(level), model.bins[level], "bin plane " + std::to_string(level));
        // The intermediate planes get host memory only under the bc trace bit.
        if (traceOn(TRACE_BC)) {
            ASSERT_NE(stage.alignmentConfidence().data(), nullptr);
            expectPlane(stage.alignmentConfidence(), model.align, "alignment confidence");
        } else {
            EXPECT_EQ(stage.alignmentConfidence().data(), nullptr);
        }
        const std::vector<uint8_t> output = frameBytes(model.output);
        expectFrame(f.output, output, "output");
        expectFrame(f.reference, output, "reference");
        std::vector<uint8_t> scaled(model.scaled.plane.px);
        scaled.insert(scaled.end(), model.scaled.chroma.px.begin(), model.scaled.chroma.px.end());
        expectFrame(f.scaled, scaled, "scaled output");
        model.reference = model.output;

        // The frame's AC mean sets the next frame's motion-level complement.
        std::array<uint16_t, MOTION_LEVEL_ENTRIES> lut{};
        buildMotionLevelLut(sequenceRecord, lut);
        const int acMean = model.acMean(0, 0);
        ASSERT_LE(acMean, 256);
        complement = 256 - lut[acMean];
        EXPECT_EQ(stage.motionLevelComplementValue(), complement) << "AC mean " << acMean;
        if (frame == 0) {
            // The synthetic map puts the AC mean on the falling part of the table.
            EXPECT_GT(complement, 0);
            EXPECT_LT(complement, 256);
        }

        // Adapt the coefficients from this frame's bins; the next frame's kernels get them.
        stage.updateCoeffs(1);
        BcHistogram hist[3] = {};
        int32_t total = 0;
        for (int level = 0; level < 3; ++level)
            foldBcBins(std::span<const int8_t>(model.bins[level].px), hist[level], level == 0 ? &total : nullptr);
        ASSERT_GT(total, 0);
        bcUpdateCoeffs(coeffs, hist, total, rec.do_update);
        EXPECT_EQ(std::vector<int32_t>(stage.stageCoeffs(), stage.stageCoeffs() + 3),
                  std::vector<int32_t>(coeffs.begin(), coeffs.end()));

        rec.is_first_frame = 0;
        stage.setParams(c.width, c.height, &rec, &blend, &factor);
        std::swap(recIn, recOut);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BcBlend2Chain,
                         testing::Values(
                             // Grid 18 x 10: partial blocks on every side, odd chroma block count.
                             ChainCase{70, 38, {{0, 0, 70, 38}, 70, 38, 36, 20}},
                             // Grid 34 x 8: one row of statistics blocks, a scaled crop of the frame.
                             ChainCase{136, 30, {{8, 4, 96, 20}, 136, 30, 40, 14}}),
                         [](const testing::TestParamInfo<ChainCase>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

} // namespace
} // namespace zel5::test
