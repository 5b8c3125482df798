/*
 * Turns a noise measurement into filter records. recordsForNoise is the core: for each class it
 * converts grid variances into an expected colour difference and derives the similarity fields
 * from that, then averages sigma over the picture for the blend settings. autoRecords reaches the
 * same mapping from a noise curve by first building a synthetic estimate. calibrationMoved tells
 * the denoiser when a fit is stale, and nothing here keeps state between calls.
 */
#include "integration/Calibration.h"

#include "src/pipelines/default/NoiseEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zel5::integration {

namespace {

constexpr int CLASSES = NoiseEstimate::CLASSES;

// NaN and both infinities give hi, so a failed division ends at the upper bound.
int clampRound(double v, int lo, int hi) {
    if (!std::isfinite(v))
        return hi;
    return static_cast<int>(std::clamp<double>(std::lround(v), lo, hi));
}

} // namespace

double staticDifference(double vy, double vc) {
    // d = (19 |dY + a| + 38 |dY + b| + 7 |dY + c| + 1) >> 1 with a = 22/16 dV,
    // b = -(6 dU + 11 dV) / 16, c = 28/16 dU; E|X| = sqrt(2 / pi) sigma.
    const double sy2 = std::max(vy, 0.0), sc2 = std::max(vc, 0.0);
    // Each row holds a weight, then the dU and dV factors of its offset. Variances of independent
    // terms add, so the factors enter squared.
    const double terms[3][3] = {{19, 0.0, 22.0 / 16}, {38, -6.0 / 16, -11.0 / 16}, {7, 28.0 / 16, 0.0}};
    double total = 0.0;
    for (const auto& t : terms)
        total += t[0] * std::sqrt(sy2 + (t[1] * t[1] + t[2] * t[2]) * sc2);
    // The 0.5 stands for the kernel's shift, the other factor is sqrt(2 / pi). With vy = 4 and vc
    // = 0 the total is 64 * 2 = 128 and the result about 51.1.
    return 0.5 * 0.7978845608 * total;
}

Records recordsForNoise(const NoiseEstimate& noise, const CalibrationConstants& k) {
    Records r = Records::stageDefaults();
    zel5_ims_1_0_t& ims = *r.ims;
    zel5_bc_1_0_t& bc = *r.bc;
    zel5_blend_1_0_t& blend = *r.blend;
    ims.update_limit = 0;
    ims.update_coeff = 0;
    double weight = 0.0, sigmaSum = 0.0, maxRecSum = 0.0;
    for (int c = 0; c < CLASSES; ++c) {
        const double vy = noise.gridVarLuma[size_t(c)], vc = noise.gridVarChroma[size_t(c)];
        // The floor keeps the division below finite for a noiseless class, whose slope then clamps
        // to 65535. A difference of 51.1 gives slope 842 and d_ml 41.
        const double dc = std::max(staticDifference(vy, vc), 1e-3);
        ims.d_slopes[c] = clampRound(k.slopeScale / dc, 1, 65535);
        ims.d_top[c] = k.top;
        ims.d_ml[c] = clampRound(k.mlScale * dc, 0, 2047);
        const double sigma = NoiseEstimator::sigmaOfGridVariance(vy, false);
        double w = noise.share[size_t(c)];
        weight += w;
        sigmaSum += w * sigma;
        // Clamped before averaging, so one very noisy class cannot pull the mean past its share.
        maxRecSum += w * std::clamp(k.maxRecGain * sigma, double(k.maxRecMin), double(k.maxRecMax));
    }
    if (weight <= 0.0) {
        // No picture share known: every class alike.
        for (int c = 0; c < CLASSES; ++c) {
            const double sigma = NoiseEstimator::sigmaOfGridVariance(noise.gridVarLuma[size_t(c)], false);
            weight += 1.0;
            sigmaSum += sigma;
            maxRecSum += std::clamp(k.maxRecGain * sigma, double(k.maxRecMin), double(k.maxRecMax));
        }
    }
    const double sRef = sigmaSum / weight;
    // Sigma 9 gives t = 0.5 and a sensitivity of 30; outside 3 to 15 the end values hold.
    const double t = std::clamp((sRef - k.sensLowSigma) / (k.sensHighSigma - k.sensLowSigma), 0.0, 1.0);
    bc.tune_sensitivity = clampRound(k.sensLow + t * (k.sensHigh - k.sensLow), 0, 65535);
    bc.do_update = 0;
    bc.global_protection = 0;
    int maxRec = clampRound(maxRecSum / weight, k.maxRecMin, k.maxRecMax);
    // The blend's dead zone is exactly +-n/2 for n = 4, 8 and 16 and rounds asymmetrically there.
    if (maxRec == 4 || maxRec == 8 || maxRec == 16)
        ++maxRec;
    // Sigma 2.5 in every class gives 8, raised to 9 above; the cap keeps a raised value within the
    // maximum.
    blend.max_recursive_similarity = std::min(maxRec, k.maxRecMax);
    char text[96];
    std::snprintf(text, sizeof(text), "auto (noise sigma %.1f)", sRef);
    r.description = text;
    return r;
}

Records autoRecords(const NoiseCurve& curve, const CalibrationConstants& k) {
    NoiseEstimate noise;
    for (int c = 0; c < CLASSES; ++c) {
        // Class c is centred at box 94 + 64 c, luma (94 + 64 c) / 4.5.
        const int y = std::clamp(static_cast<int>(std::lround((94.0 + 64.0 * c) / 4.5)), 0, 255);
        const double sy = NoiseCurve::sigmaAtLevel(curve.luma, y) / 8.0;
        const double sc = NoiseCurve::sigmaAtLevel(curve.chroma, y) / 8.0;
        noise.gridVarLuma[size_t(c)] = static_cast<float>(NoiseEstimator::gridVarianceOfSigma(sy, false));
        noise.gridVarChroma[size_t(c)] = static_cast<float>(NoiseEstimator::gridVarianceOfSigma(sc, true));
        // Equal shares make the picture averages plain means over the classes.
        noise.share[size_t(c)] = 1;
    }
    noise.curve = curve;
    noise.frames = 1;
    return recordsForNoise(noise, k);
}

// The comparison is with the estimate last fitted, not the previous frame's, so slow drift adds up
// until it triggers a new fit.
bool calibrationMoved(const NoiseEstimate& applied, const NoiseEstimate& now) {
    constexpr double LIMIT = 0.05;
    for (int c = 0; c < CLASSES; ++c) {
        if (now.share[size_t(c)] == 0)
            continue;
        const auto moved = [&](float a, float b) {
            // No ratio exists without two positive variances, so here any difference counts as
            // movement.
            if (a <= 0.0f || b <= 0.0f)
                return a != b;
            // The root turns a variance ratio into a sigma ratio: variance must rise by over 10.25
            // % or fall by over 9.75 %.
            return std::fabs(std::sqrt(double(b) / double(a)) - 1.0) > LIMIT;
        };
        if (moved(applied.gridVarLuma[size_t(c)], now.gridVarLuma[size_t(c)]) ||
            moved(applied.gridVarChroma[size_t(c)], now.gridVarChroma[size_t(c)]))
            return true;
    }
    return false;
}

std::string describeNoise(const NoiseCurve& curve) {
    if (!curve.valid)
        return "not measured";
    char text[160];
    const int levels[3] = {32, 128, 224};
    double y[3], c[3];
    for (int i = 0; i < 3; ++i) {
        y[i] = NoiseCurve::sigmaAtLevel(curve.luma, levels[i]) / 8.0;
        c[i] = NoiseCurve::sigmaAtLevel(curve.chroma, levels[i]) / 8.0;
    }
    std::snprintf(text, sizeof(text), "sigma %.1f @ 32, %.1f @ 128, %.1f @ 224 (chroma %.1f, %.1f, %.1f)", y[0], y[1],
                  y[2], c[0], c[1], c[2]);
    return text;
}

} // namespace zel5::integration
