// What the noise estimator costs: two default pipelines of their own on the
// same noisy 1080p sequence, one with the estimator switched on, their frames
// interleaved (one, then the other) so that both see the same machine load.
// Prints the median frame time of each and the estimator's share.
//
//     ZEL5_DEVICE_THREADS=1 zel5-noise-cost-bench [frames] [width height]

#include "src/pipelines/default/TNR2.h"
#include "tests/api/SyntheticFrames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int w = argc > 3 ? std::atoi(argv[2]) : 1920, h = argc > 3 ? std::atoi(argv[3]) : 1080;
    const zel5::test::Nv12Frame clean = zel5::test::makeScene(w, h);
    std::vector<zel5::test::Nv12Frame> inputs;
    for (int k = 0; k < 4; ++k)
        inputs.push_back(zel5::test::addNoise(clean, 6, 1 + k));
    zel5::TNR2 plain(nullptr, 40), measured(nullptr, 41);
    zel5::PipelineOptions on;
    on.noiseEstimate = true;
    measured.setOptions(on);
    zel5::test::Nv12Frame out(w, h);
    std::vector<double> ms[2];
    for (int k = 0; k <= frames; ++k)
        for (int j = 0; j < 2; ++j) {
            // Which pipeline goes first alternates, so that neither gains from the other's cache.
            const int p = (j + k) & 1;
            zel5::TNR2& pipe = p == 0 ? plain : measured;
            zel5_bc_1_0_t bc{};
            bc.enable = 1;
            bc.coeffs[0] = 770;
            bc.coeffs[1] = 451;
            bc.coeffs[2] = 374;
            bc.tune_sensitivity = 32;
            bc.is_first_frame = k < 2 ? 1 : 0;
            zel5_blend_1_0_t blend{};
            blend.max_recursive_similarity = 10;
            const auto start = std::chrono::steady_clock::now();
            pipe.run(w, h, w, inputs[k % 4].data(), out.data(), nullptr, nullptr, &bc, &blend, k == 0, nullptr, nullptr,
                     true);
            if (k > 2)
                ms[p].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    // The median of the frame-by-frame differences: both frames of a pair saw the same load.
    std::vector<double> diff(ms[0].size());
    for (size_t i = 0; i < diff.size(); ++i)
        diff[i] = ms[1][i] - ms[0][i];
    for (auto& v : ms)
        std::sort(v.begin(), v.end());
    std::sort(diff.begin(), diff.end());
    // The median, and the mean of the middle half (a steadier figure on a shared machine).
    const double a = ms[0][ms[0].size() / 2], b = ms[1][ms[1].size() / 2], d = diff[diff.size() / 2];
    double mid = 0.0;
    for (size_t i = diff.size() / 4; i < diff.size() * 3 / 4; ++i)
        mid += diff[i];
    mid /= double(diff.size() * 3 / 4 - diff.size() / 4);
    std::printf("%dx%d, %d frames each, interleaved: pipeline %.3f ms, with the noise estimator %.3f ms (medians); "
                "estimator: median of the pairs' differences %.3f ms = %.1f %%, mean of their middle half %.3f ms = "
                "%.1f %% of the frame\n",
                w, h, frames, a, b, d, 100.0 * d / a, mid, 100.0 * mid / a);
    return 0;
}
