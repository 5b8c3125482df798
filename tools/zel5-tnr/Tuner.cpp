/*
 * Fits denoiser parameters by coordinate search: fields are changed one at a time, and a value is
 * kept when the mean luma PSNR rises by more than a small margin. search() fills in absent
 * records, scores the start, scans one field coarsely, then cycles through the knobs() list with a
 * shrinking spread. Each trial goes through evaluate(), which also advances mEvaluations, the
 * counter the budget is checked against. Noisy and clean frames are paired by index, so the clean
 * sequence needs at least as many frames as the noisy one.
 */
#include "Tuner.h"

#include "Metrics.h"

#include <algorithm>
#include <cmath>

namespace zel5::cli {

namespace {

/// A searched field: where it lives and the values worth trying around the current one.
struct Knob {
    std::string name;
    std::function<int32_t&(Records&)> ref;
    std::function<std::vector<int32_t>(int32_t current, double spread)> candidates;
    std::function<bool(const Records&)> active = [](const Records&) { return true; };
};

// Proposes up to four values, two below and two above current: 100 with spread 0.5 gives 50, 200,
// 75 and 133. The spread must stay below 1, since 1 - spread is a divisor. The result can be
// empty: 4 with spread 0.0625 rounds back to 4 each time.
std::vector<int32_t> scaledAround(int32_t current, double spread, int32_t lo, int32_t hi) {
    std::vector<int32_t> out;
    for (double f : {1 - spread, 1 / (1 - spread), 1 - spread / 2, 1 / (1 - spread / 2)}) {
        // Scaling starts from at least 1, because a zero field would otherwise stay at zero: 0
        // with spread 0.5 yields 1 and 2 when the limits allow them.
        const int32_t v = std::clamp(int32_t(std::lround(std::max(1, current) * f)), lo, hi);
        // Rounding and clamping can make factors collide; each repeat dropped here saves a run
        // over the whole sequence.
        if (v != current && std::find(out.begin(), out.end(), v) == out.end())
            out.push_back(v);
    }
    return out;
}

std::vector<int32_t> listed(int32_t current, std::vector<int32_t> values) {
    values.erase(std::remove(values.begin(), values.end(), current), values.end());
    return values;
}

// The order matters: update_limit and global_protection come before the fields they activate, so a
// pass that switches one on can tune its dependents in the same pass. The ref functions
// dereference the records, which must therefore be present.
std::vector<Knob> knobs() {
    std::vector<Knob> k;
    k.push_back({"blend.max_recursive_similarity",
                 [](Records& p) -> int32_t& { return p.blend->max_recursive_similarity; },
                 [](int32_t c, double s) {
                     std::vector<int32_t> v = scaledAround(c, s, 1, 31);
                     return v;
                 }});
    k.push_back({"bc.tune_sensitivity", [](Records& p) -> int32_t& { return p.bc->tune_sensitivity; },
                 [](int32_t c, double s) { return scaledAround(c, s, 1, 1 << 12); }});
    // The index is captured by value because the lambdas outlive the loop.
    for (int i = 0; i < 3; ++i)
        k.push_back({"bc.coeffs[" + std::to_string(i) + "]", [i](Records& p) -> int32_t& { return p.bc->coeffs[i]; },
                     [](int32_t c, double s) { return scaledAround(c, s, 16, 16384); }});
    k.push_back({"bc.do_update", [](Records& p) -> int32_t& { return p.bc->do_update; },
                 [](int32_t c, double) {
                     return listed(c, {0, 1});
                 }});
    k.push_back({"ims.update_limit", [](Records& p) -> int32_t& { return p.ims->update_limit; },
                 [](int32_t c, double s) {
                     // Zero gives no scale to work from, so three magnitudes are tried instead.
                     // From a non-zero limit, zero is offered as well, which makes update_coeff
                     // inactive.
                     std::vector<int32_t> v = c == 0 ? std::vector<int32_t>{16, 64, 256} : scaledAround(c, s, 1, 256);
                     if (c != 0)
                         v.push_back(0);
                     return v;
                 }});
    k.push_back({"ims.update_coeff", [](Records& p) -> int32_t& { return p.ims->update_coeff; },
                 [](int32_t c, double s) {
                     return c == 0 ? std::vector<int32_t>{4, 16, 64} : scaledAround(c, s, 1, 1024);
                 },
                 [](const Records& p) { return p.ims->update_limit != 0; }});
    k.push_back({"bc.global_protection", [](Records& p) -> int32_t& { return p.bc->global_protection; },
                 [](int32_t c, double) {
                     // Any non-zero value counts as 1, so only the opposite state is proposed.
                     return listed(c ? 1 : 0, {0, 1});
                 }});
    for (int i = 0; i < 3; ++i)
        k.push_back({"bc.global_protection_lut[" + std::to_string(i) + "]",
                     [i](Records& p) -> int32_t& { return p.bc->global_protection_lut[i]; },
                     [](int32_t c, double s) { return scaledAround(c, s, 0, 256); },
                     [](const Records& p) { return p.bc->global_protection != 0; }});
    for (int i = 0; i < 2; ++i)
        k.push_back({"bc.global_protection_slopes[" + std::to_string(i) + "]",
                     [i](Records& p) -> int32_t& { return p.bc->global_protection_slopes[i]; },
                     [](int32_t c, double s) { return scaledAround(c, s, 1, 4096); },
                     [](const Records& p) { return p.bc->global_protection != 0; }});
    return k;
}

} // namespace

Tuner::Tuner(std::vector<Frame> noisy, std::vector<Frame> clean, const DenoiserOptions& options)
    : mNoisy(std::move(noisy)), mClean(std::move(clean)), mDenoiser(options, {}) {}

double Tuner::evaluate(const Records& params) {
    ++mEvaluations;
    mDenoiser.setParams(params);
    // Parameters are set before the restart, so the run begins with the new records and without
    // history from the previous trial.
    mDenoiser.restart();
    Frame out;
    double sum = 0;
    for (size_t i = 0; i < mNoisy.size(); ++i) {
        mDenoiser.process(mNoisy[i], out);
        sum += psnr(out.luma(), mClean[i].luma());
    }
    // The mean needs at least one noisy frame.
    return sum / double(mNoisy.size());
}

double Tuner::noisyPsnr() const {
    double sum = 0;
    for (size_t i = 0; i < mNoisy.size(); ++i)
        sum += psnr(mNoisy[i].luma(), mClean[i].luma());
    return sum / double(mNoisy.size());
}

/// \brief Tries each field's candidates in turn and keeps any improvement; the
/// spread of the tried values halves after a pass that found nothing.
Records Tuner::search(const Records& start, int budget, const Report& report) {
    Records best = start;
    if (!best.ims)
        best.ims = Records::defaultIms();
    if (!best.bc)
        best.bc = Records::defaultBc();
    if (!best.blend)
        best.blend = Records::defaultBlend();
    // A global-protection table to start from when the search switches it on: full
    // blending up to a mean confidence of 0.5, none below 0.25.
    if (best.bc->global_protection_lut[0] == 0 && best.bc->global_protection_lut[1] == 0 &&
        best.bc->global_protection_lut[2] == 0) {
        // Only an all-zero table is replaced, and its slopes with it; a single non-zero entry
        // keeps the caller's table and slopes.
        best.bc->global_protection_lut[0] = 128;
        best.bc->global_protection_lut[1] = 160;
        best.bc->global_protection_lut[2] = 192;
        best.bc->global_protection_slopes[0] = 1024;
        best.bc->global_protection_slopes[1] = 1024;
    }
    // mEvaluations lasts as long as the object, so evaluations made before this search also count
    // against the budget.
    mBest = evaluate(best);
    report({mEvaluations, "start", mBest, mBest});
    // The sensitivity sets how much difference still counts as the same content, so
    // it follows the noise level over a wide range: a coarse scan first.
    for (int32_t s : {8, 12, 16, 20, 24, 28, 32, 40, 48, 67, 96, 128}) {
        // The value already in best has been scored; best may move during the scan, so the
        // comparison uses its present value.
        if (mEvaluations >= budget || s == best.bc->tune_sensitivity)
            continue;
        Records trial = best;
        trial.bc->tune_sensitivity = s;
        const double score = evaluate(trial);
        if (score > mBest + 1e-4) {
            mBest = score;
            best = trial;
        }
        report({mEvaluations, "bc.tune_sensitivity=" + std::to_string(s), score, mBest});
    }
    const std::vector<Knob> all = knobs();
    double spread = 0.5;
    // Passes without a gain take the spread through 0.5, 0.25, 0.125 and 0.0625; the next halving,
    // 0.03125, ends the search.
    while (mEvaluations < budget && spread > 0.05) {
        bool improved = false;
        for (const Knob& knob : all) {
            if (!knob.active(best))
                continue;
            Records trial = best;
            // This is a copy, and the candidates are computed from it once. If 100 is replaced by
            // 50, the remaining candidates still come from 100.
            const int32_t current = knob.ref(trial);
            for (int32_t value : knob.candidates(current, spread)) {
                if (mEvaluations >= budget)
                    break;
                knob.ref(trial) = value;
                const double score = evaluate(trial);
                // The margin keeps ties and tiny gains from counting as progress, which would hold
                // the spread at its present width.
                const bool better = score > mBest + 1e-4;
                if (better) {
                    mBest = score;
                    best = trial;
                    improved = true;
                }
                report({mEvaluations, knob.name + "=" + std::to_string(value), score, mBest});
                // Puts the field back so that trial equals best again; after a win the two already
                // match.
                if (!better)
                    knob.ref(trial) = knob.ref(best);
            }
        }
        if (!improved)
            spread /= 2;
    }
    return best;
}

} // namespace zel5::cli
