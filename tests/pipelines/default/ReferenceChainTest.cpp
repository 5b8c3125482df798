// One blended frame of the pipeline against the kernel references chained by
// hand: proves that every stage hands the right planes, scalars and thread
// spaces to its kernels.

#include "PipelineTestSupport.h"
#include "src/blendcontrol/BcTables.h"
#include "kernels/blendcontrol/BlendControlRef.h"
#include "kernels/blending/BlendingRef.h"
#include "kernels/similarity/SimilarityRef.h"
#include "src/pipelines/default/TNR2.h"
#include "src/similarity/LlhFit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zel5::test {
namespace {

using kernels::RefNV12;
using kernels::RefPlane;

// The packed frame holds width * height luma bytes first and the chroma bytes after them, so one
// offset splits it. The copies check no sizes: the planes of RefNV12 must hold exactly what the
// frame does.
RefNV12 toRef(const Nv12Frame& f) {
    RefNV12 r(f.width, f.height);
    const size_t luma = size_t(f.width) * f.height;
    std::copy(f.px.begin(), f.px.begin() + luma, r.y.px.begin());
    std::copy(f.px.begin() + luma, f.px.end(), r.uv.px.begin());
    return r;
}

// Inverse of toRef: chroma goes directly behind the last luma byte, with no padding between the
// planes.
Nv12Frame fromRef(const RefNV12& r) {
    Nv12Frame f(r.y.width, r.y.height);
    std::copy(r.y.px.begin(), r.y.px.end(), f.px.begin());
    std::copy(r.uv.px.begin(), r.uv.px.end(), f.px.begin() + r.y.px.size());
    return f;
}

// Rounds up for a >= 0 and b > 0: ceilDiv(138, 8) = 145 / 8 = 18.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }

/// Output of the second frame of a sequence (recursion starting, full motion
/// complement, stage coefficients from the record) computed from the references.
Nv12Frame expectedSecondFrame(const Nv12Frame& first, const Nv12Frame& second, const zel5_bc_1_0_t& bc, int maxRecSim) {
    namespace sim = kernels::similarity;
    namespace bcr = kernels::blendcontrol;
    const RefNV12 cur = toRef(second);
    // A primed frame has nothing to be blended with, so the second frame's reference is the first
    // input unchanged.
    RefNV12 ref = toRef(first);
    const int w = first.width, h = first.height;
    // Rounding to whole blocks of 8 before doubling keeps the grid even, so the chroma planes at
    // w4 / 2 and h4 / 2 lose nothing. A 138 x 78 frame gives 36 x 20, with 18 x 10 chroma.
    const int w4 = 2 * ceilDiv(w, 8), h4 = 2 * ceilDiv(h, 8);

    RefPlane<uint8_t> inY(w4, h4), inU(w4 / 2, h4 / 2), inV(w4 / 2, h4 / 2);
    RefPlane<uint8_t> refY(w4, h4), refU(w4 / 2, h4 / 2), refV(w4 / 2, h4 / 2);
    sim::downscale4xNV12YRef(cur, inY);
    sim::downscale4xNV12UVRef(cur, inU, inV);
    sim::downscale4xNV12YRef(ref, refY);
    sim::downscale4xNV12UVRef(ref, refU, refV);
    RefPlane<int16_t> box(w4, h4), dev(w4, h4), diff(w4, h4), histIdx(w4, h4, -1);
    sim::imsBoxfilterRef(inY, box);
    sim::imsPatchvarianceRef(inY, box, dev);
    sim::imsImagediffRef(inY, inU, inV, refY, refU, refV, diff);
    sim::LogLikelihoodArgs llh;
    // The test hands the pipeline no ims record, so both sides agree only while its fallback is
    // these default tables.
    std::copy(IMS_DEFAULT_D_ML.begin(), IMS_DEFAULT_D_ML.end(), llh.dMl.begin());
    std::copy(IMS_DEFAULT_D_SLOPES.begin(), IMS_DEFAULT_D_SLOPES.end(), llh.dSlopes.begin());
    std::copy(IMS_DEFAULT_D_TOP.begin(), IMS_DEFAULT_D_TOP.end(), llh.dTop.begin());
    RefPlane<uint16_t> simMap(w4, h4);
    sim::imsLoglikelihoodRef(box, dev, diff, llh, simMap, histIdx);

    bcr::Plane16 norm(w4, h4), flag(w4, h4), clamp0(w4, h4), agg1(w4, h4), clamp1(w4, h4), agg2(w4, h4), clamp2(w4, h4),
        align(w4, h4), minConf(w4, h4), maxConf(w4, h4);
    // The first call makes norm, which both box filters read, so it has to come first. Each of the
    // three calls also yields a clamped map with its own coefficient, and the hole removal takes
    // all three.
    bcr::imsNormalizeMultClamp0Ref(simMap, norm, flag, bc.tune_sensitivity, clamp0, bc.coeffs[0]);
    bcr::boxFilter3x3MultClamp1Ref(norm, agg1, 9, 3, clamp1, bc.coeffs[1]);
    bcr::boxFilter9x9MultClamp2Ref(norm, agg2, 9, 6, clamp2, bc.coeffs[2]);
    bcr::boxFilter5x5RemoveHolesRef(clamp0, 14, 0, {&clamp0, &clamp1, &clamp2}, align);
    bcr::minFilter7x7Ref(align, minConf, 9);
    // No earlier frame has left a recursive similarity, so the input is a newly made plane.
    const bcr::Plane8 recIn(w4, h4);
    bcr::Plane8 recOut(w4, h4);
    bcr::maxFilter3x3RecSimRef(minConf, maxConf, recIn, 256, recOut, 1);

    // Weights lie on a grid of twice the similarity size, one for 2 x 2 luma pixels: 72 x 40 for
    // 138 x 78. In steps of 16 that takes 5 x 3 threads, the last ones reaching past the plane.
    const int w2 = 2 * w4, h2 = 2 * h4;
    RefPlane<uint8_t> up(w2, h2);
    RefPlane<uint16_t> weights(w2, h2);
    kernels::upscaleRS2xRef(recOut, up, ceilDiv(w2, 16), ceilDiv(h2, 16));
    kernels::calcBlendWeightsRef(up, BLEND_WEIGHT_LUT, weights, maxRecSim, ceilDiv(w2, 16), ceilDiv(h2, 16));
    RefNV12 out(w, h);
    // Luma and chroma share the weights but not the thread space: 138 x 78 luma takes 18 x 10
    // threads, 69 x 39 chroma pairs take 9 x 5.
    kernels::blendChannelYRef(cur.y, ref.y, weights, out.y, ceilDiv(w, 8), ceilDiv(h, 8));
    kernels::blendNV12UVRef(cur.uv, ref.uv, weights, out.uv, ceilDiv(w / 2, 8), ceilDiv(h / 2, 8));
    return fromRef(out);
}

TEST(ReferenceChain, SecondFrameMatchesTheChainedKernelReferences) {
    // An awkward size: odd chroma planes on the similarity grid, blocks past every edge.
    constexpr int W = 138, H = 78;
    const Nv12Frame clean = makeScene(W, H);
    Nv12Frame moved = clean;
    paintSquare(moved, 30, 20, 24, 240); // a region that must not be blended
    const Nv12Frame first = addNoise(clean, 8, 1);
    const Nv12Frame second = addNoise(moved, 8, 2);

    zel5_bc_1_0_t bc{};
    bc.coeffs[0] = 770;
    bc.coeffs[1] = 451;
    bc.coeffs[2] = 374;
    bc.tune_sensitivity = 67;
    zel5_blend_1_0_t blend{};
    blend.max_recursive_similarity = 10;

    TNR2 tnr(nullptr, 11);
    TestSurface in(W, H), out(W, H);
    in.load(first);
    // The record's is_first_frame stays 0 on the primed frame and becomes 1 on the first blended
    // one. Priming goes with the tenth argument of run, true here and false in the second call.
    // Both calls need the same tnr, which carries the reference over.
    bc.is_first_frame = 0;
    ASSERT_EQ(tnr.run(W, H, W, in.surface, out.surface, nullptr, nullptr, &bc, &blend, true, nullptr, nullptr, true),
              TNR2::FrameResult::Primed);
    in.load(second);
    bc.is_first_frame = 1;
    ASSERT_EQ(tnr.run(W, H, W, in.surface, out.surface, nullptr, nullptr, &bc, &blend, false, nullptr, nullptr, true),
              TNR2::FrameResult::Blended);

    // Of bc only the coefficients and tune_sensitivity are read here, so the changed
    // is_first_frame does not affect the expectation.
    const Nv12Frame expected = expectedSecondFrame(first, second, bc, blend.max_recursive_similarity);
    const Nv12Frame got = out.frame();
    ASSERT_NE(expected, second) << "the chain must blend somewhere for the comparison to mean something";
    for (size_t i = 0; i < got.px.size(); ++i)
        ASSERT_EQ(int(got.px[i]), int(expected.px[i])) << "first difference at byte " << i;

    // The blend also wrote the reference for the next frame.
    EXPECT_EQ(readNv12(tnr.referenceFrame()), expected);
}

} // namespace
} // namespace zel5::test
