#include "kernels/similarity/SimilarityRef.h"

#include "kernels/similarity/Similarity.h"

namespace zel5::kernels::similarity {

namespace {

/// Horizontal downscale step at output column outX of input row row, from sample(x, row).
template <class Sample> int horizontalAt(const Sample& sample, int outX, int row) {
    uint8_t s[8];
    for (int i = 0; i < 8; ++i)
        s[i] = sample(4 * outX - 2 + i, row);
    return downscaleHorizontal(s);
}

/// The eight horizontal results of output pixel (outX, outY): input rows 4 outY - 2 .. 4 outY + 5.
template <class Sample> std::array<int, 8> horizontalColumn(const Sample& sample, int outX, int outY) {
    std::array<int, 8> h{};
    for (int k = 0; k < 8; ++k)
        h[k] = horizontalAt(sample, outX, 4 * outY - 2 + k);
    return h;
}

uint16_t asUnsigned(int16_t v) { return static_cast<uint16_t>(v); }

} // namespace

/// \brief 4x downscale of the NV12 luma plane into out (its size fixes the output), pairs of vertical taps rounded.
void downscale4xNV12YRef(const RefNV12& frame, RefPlane<uint8_t>& out) {
    const auto sample = [&](int x, int y) { return frame.y.at(x, y); };
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const auto h = horizontalColumn(sample, x, y);
            out.set(x, y, downscaleLumaVertical(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]));
        }
}

/// \brief 4x downscale of the NV12 chroma into separate U and V planes, every vertical tap rounded.
/// Chroma sample x of channel c is byte 2x + c of the interleaved row; reads past the edge repeat the U,V pair.
void downscale4xNV12UVRef(const RefNV12& frame, RefPlane<uint8_t>& outU, RefPlane<uint8_t>& outV) {
    RefPlane<uint8_t>* outs[2] = {&outU, &outV};
    for (int c = 0; c < 2; ++c) {
        const auto sample = [&](int x, int y) { return frame.uv.at(2 * x + c, y); };
        RefPlane<uint8_t>& out = *outs[c];
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const auto h = horizontalColumn(sample, x, y);
                out.set(x, y, downscaleChromaVertical(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]));
            }
    }
}

/// \brief Halved 3 x 3 sum of the luma at every pixel of box.
void imsBoxfilterRef(const RefPlane<uint8_t>& luma, RefPlane<int16_t>& box) {
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += luma.at(x + dx, y + dy);
            box.set(x, y, boxValue(sum));
        }
}

/// \brief Sum of |8 Y - m| over the 3 x 3 neighbourhood, m the mean estimate from the box value at the pixel.
void imsPatchvarianceRef(const RefPlane<uint8_t>& luma, const RefPlane<int16_t>& box, RefPlane<int16_t>& dev) {
    for (int y = 0; y < dev.height; ++y)
        for (int x = 0; x < dev.width; ++x) {
            const int m = patchMean(box.at(x, y));
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += patchDeviationTerm(8 * luma.at(x + dx, y + dy), m);
            dev.set(x, y, patchDeviationValue(sum));
        }
}

/// \brief Colour difference between reference and current frame, chroma taken at (x/2, y/2).
void imsImagediffRef(const RefPlane<uint8_t>& curY, const RefPlane<uint8_t>& curU, const RefPlane<uint8_t>& curV,
                     const RefPlane<uint8_t>& refY, const RefPlane<uint8_t>& refU, const RefPlane<uint8_t>& refV,
                     RefPlane<int16_t>& diff) {
    for (int y = 0; y < diff.height; ++y)
        for (int x = 0; x < diff.width; ++x) {
            const int dY = wrap8(refY.at(x, y) - curY.at(x, y));
            const int dU = wrap8(refU.at(x / 2, y / 2) - curU.at(x / 2, y / 2));
            const int dV = wrap8(refV.at(x / 2, y / 2) - curV.at(x / 2, y / 2));
            diff.set(x, y, imageDiffValue(dY, dU, dV));
        }
}

/// \brief Similarity map from box, deviation and difference planes, and with a non-zero stats
/// flag the histogram-index map. Indices are decided per 16 x 8 block of the histogram plane:
/// a block where no 16 x 2 row pair is entirely valid gets -1 everywhere; pixels past the
/// plane's edge take part with their replicated values.
void imsLoglikelihoodRef(const RefPlane<int16_t>& box, const RefPlane<int16_t>& dev, const RefPlane<int16_t>& diff,
                         const LogLikelihoodArgs& a, RefPlane<uint16_t>& sim, RefPlane<int16_t>& histIdx) {
    const auto classAt = [&](int x, int y) { return brightnessClass(box.at(x, y), a.offset, a.shift); };
    for (int y = 0; y < sim.height; ++y)
        for (int x = 0; x < sim.width; ++x) {
            const int c = classAt(x, y);
            sim.set(x, y, similarityValue(a.dMl[c], a.dSlopes[c], a.dTop[c], asUnsigned(diff.at(x, y))));
        }
    if (a.stats == 0)
        return;

    const auto validAt = [&](int x, int y) {
        return histSampleValid(box.at(x, y), asUnsigned(dev.at(x, y)), asUnsigned(diff.at(x, y)));
    };
    const int blocksX = (histIdx.width + 15) / 16;
    const int blocksY = (histIdx.height + 7) / 8;
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx) {
            const int x0 = 16 * bx;
            const int y0 = 8 * by;
            bool anyPairValid = false;
            for (int pair = 0; pair < 4; ++pair) {
                bool all = true;
                for (int y = y0 + 2 * pair; y < y0 + 2 * pair + 2; ++y)
                    for (int x = x0; x < x0 + 16; ++x)
                        all = all && validAt(x, y);
                anyPairValid = anyPairValid || all;
            }
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 16; ++x) {
                    int16_t index = -1;
                    if (anyPairValid && validAt(x, y)) {
                        const int c = classAt(x, y);
                        index = histIndex(c, asUnsigned(diff.at(x, y)), a.binbias[c], a.binstepExp[c], a.binsExp);
                    }
                    histIdx.set(x, y, index);
                }
        }
}

} // namespace zel5::kernels::similarity
