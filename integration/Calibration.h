#pragma once

// Records from a noise estimate: the "auto" preset. The fields that depend on
// the noise follow it; every other field keeps the stages' construction
// defaults. The table of what each field gets, and how it was learnt, is in
// docs/parameters.md; the fitting script is bench/eval/fit_mapping.py.

#include "integration/Records.h"
#include "src/pipelines/default/NoiseCurve.h"
#include "src/pipelines/default/NoiseEstimate.h"

namespace zel5::integration {

/// The constants of the mapping (fitted offline with tune on a grid of noise
/// levels and shapes, see bench/eval/fit_mapping.py).
struct CalibrationConstants {
    double slopeScale = 43000.0; ///< d_slopes[c] = slopeScale / D_c
    int top = 16;                ///< d_top[c]
    double mlScale = 0.8;        ///< d_ml[c] = mlScale D_c (only the flag bit)
    double sensLowSigma = 3.0, sensLow = 32.0;
    double sensHighSigma = 15.0, sensHigh = 28.0;
    double maxRecGain = 3.2; ///< max_recursive_similarity per class = maxRecGain sigma_c
    int maxRecMin = 7, maxRecMax = 31;
};

/// Mean colour difference ims_imagediff gives a static pixel against a clean
/// reference under noise of grid variances vy (luma) and vc (chroma).
double staticDifference(double vy, double vc);

/// Records that fit a noise estimate: per class d_slopes = 43000 / D_c,
/// d_top = 16, d_ml = 0.8 D_c, the adaptive unit off; tune_sensitivity 32 at
/// sigma 3 falling to 28 at sigma 15 (the picture's mean sigma), coeffs at the
/// stage defaults with their adaptation off; max_recursive_similarity
/// = 3.2 sigma per class (7 ... 31, never 8 or 16) averaged over the picture.
Records recordsForNoise(const NoiseEstimate& noise, const CalibrationConstants& k = {});

/// The same for a noise curve (a caller's model, or the estimator's curve):
/// white noise of the curve's sigma, every class weighed alike.
Records autoRecords(const NoiseCurve& curve, const CalibrationConstants& k = {});

/// Whether records made for the estimate `applied` should be made again for
/// `now`: some class of the picture moved by more than 5 % in grid sigma.
bool calibrationMoved(const NoiseEstimate& applied, const NoiseEstimate& now);

/// "sigma 2.9 @ 32, 3.1 @ 128, 3.0 @ 224 (chroma 1.8, 1.9, 1.8)": luma sigma at a
/// few brightness levels, white-noise equivalent, for summaries and logs.
std::string describeNoise(const NoiseCurve& curve);

} // namespace zel5::integration
