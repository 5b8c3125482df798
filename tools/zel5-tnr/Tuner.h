#pragma once

#include "Denoiser.h"
#include "Frame.h"
#include "integration/ParamFile.h"

#include <functional>
#include <string>
#include <vector>

namespace zel5::cli {

/// Fits the records to a sensor: a coordinate search over the fields that
/// matter (adaptation limit and gain, sensitivity, the three coefficients,
/// their adaptation, global protection and its table, maximum recursive
/// similarity) for the best mean luma PSNR of the denoised noisy sequence
/// against the clean one. Every candidate runs the whole sequence from its
/// first frame.
class Tuner {
public:
    /// One search step, for progress reports.
    struct Step {
        int evaluation;
        std::string change; ///< "field=value" tried
        double psnr;
        double best;
    };
    using Report = std::function<void(const Step&)>;

    Tuner(std::vector<Frame> noisy, std::vector<Frame> clean, const DenoiserOptions& options);

    /// Mean luma PSNR of the sequence denoised with params.
    double evaluate(const Records& params);
    /// Searches from start, at most budget evaluations; returns the best records.
    Records search(const Records& start, int budget, const Report& report);
    int evaluations() const { return mEvaluations; }
    double bestPsnr() const { return mBest; }
    /// Mean luma PSNR of the noisy input itself.
    double noisyPsnr() const;

private:
    std::vector<Frame> mNoisy;
    std::vector<Frame> mClean;
    Denoiser mDenoiser;
    int mEvaluations = 0;
    double mBest = 0;
};

} // namespace zel5::cli
