#pragma once

#include "Metrics.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

namespace zel5::cli {

/// Luma quality of one sequence against its clean original: PSNR and SSIM
/// per frame (and their means), and the squared error pooled over all frames,
/// in all and per mask region.
class SeriesScores {
public:
    explicit SeriesScores(std::string name, bool withSsim = true) : mName(std::move(name)), mWithSsim(withSsim) {}

    /// Scores one frame's luma; mask (may be empty) labels the regions.
    void add(std::span<const uint8_t> test, std::span<const uint8_t> reference, std::span<const uint8_t> mask,
             int width, int height);

    const std::string& name() const { return mName; }
    int frames() const { return int(mPsnr.size()); }
    const std::vector<double>& psnr() const { return mPsnr; }
    const std::vector<double>& ssim() const { return mSsim; }
    /// Means of the per-frame values.
    double meanPsnr() const;
    double meanSsim() const;
    /// PSNR of the squared error pooled over every pixel of every frame, as the region PSNRs are.
    double pooledPsnr() const { return mPooled.psnr(); }
    bool hasRegions() const { return mHasRegions; }
    /// PSNR over every pixel of the region in all frames (NaN for an empty region).
    double regionPsnr(Region region) const { return mRegions[size_t(region)].psnr(); }
    nlohmann::ordered_json toJson() const;

private:
    std::string mName;
    bool mWithSsim;
    bool mHasRegions = false;
    std::vector<double> mPsnr, mSsim;
    std::array<SquaredError, REGION_COUNT> mRegions{};
    SquaredError mPooled;
};

} // namespace zel5::cli
