/*
 * Collects per-frame PSNR and SSIM together with running squared-error sums, and reports them as
 * JSON. Each add() appends one PSNR value, which is also what frames() counts, and feeds the
 * pooled sums; toJson() can be called at any point.
 */
#include "SeriesScores.h"

#include <cmath>

namespace zel5::cli {

namespace {

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? std::nan("") : s / double(v.size());
}

nlohmann::ordered_json number(double v) { return std::isnan(v) ? nlohmann::ordered_json() : nlohmann::ordered_json(v); }

} // namespace

void SeriesScores::add(std::span<const uint8_t> test, std::span<const uint8_t> reference, std::span<const uint8_t> mask,
                       int width, int height) {
    if (mask.empty()) {
        const SquaredError all = squaredError(test, reference);
        mPsnr.push_back(all.psnr());
        mPooled.add(all);
    } else {
        // The frame's total is summed from its regions, so no second pass over the pixels is
        // needed.
        const auto regions = regionSquaredError(test, reference, mask);
        SquaredError all;
        for (size_t r = 0; r < REGION_COUNT; ++r) {
            mRegions[r].add(regions[r]);
            all.add(regions[r]);
        }
        mPsnr.push_back(all.psnr());
        mPooled.add(all);
        // Stays set once a frame had a mask; frames without one add to the pooled error but to no
        // region.
        mHasRegions = true;
    }
    // The full qualification is needed because the member ssim() hides the free function.
    if (mWithSsim)
        mSsim.push_back(zel5::cli::ssim(test, reference, width, height));
}

double SeriesScores::meanPsnr() const { return mean(mPsnr); }
double SeriesScores::meanSsim() const { return mean(mSsim); }

nlohmann::ordered_json SeriesScores::toJson() const {
    nlohmann::ordered_json j;
    j["name"] = mName;
    j["frames"] = frames();
    // Means of the per-frame values, then the pooled PSNRs (one over every
    // pixel of every frame), which the region ones are too.
    j["mean_psnr"] = number(meanPsnr());
    if (mWithSsim)
        j["mean_ssim"] = number(meanSsim());
    // Pooling weighs bad frames more than averaging does. Two equal-sized frames with mean squared
    // errors 1 and 100 average 38.1 dB, but pool to 50.5, or 31.1 dB (peak 255).
    j["pooled_psnr"] = number(pooledPsnr());
    if (mHasRegions) {
        j["psnr_object"] = number(regionPsnr(REGION_OBJECT));
        j["psnr_trail"] = number(regionPsnr(REGION_TRAIL));
        j["psnr_rest"] = number(regionPsnr(REGION_REST));
    }
    j["psnr"] = mPsnr;
    if (mWithSsim)
        j["ssim"] = mSsim;
    return j;
}

} // namespace zel5::cli
