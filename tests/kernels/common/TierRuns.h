#pragma once

// The device configurations every kernel harness demands identical output
// from: each instruction-set tier this CPU runs (tier "plain" included), with
// one device worker and with all of them.

#include "kernels/simd/KernelTier.h"

#include <string>
#include <vector>

namespace zel5::test {

struct DeviceRun {
    std::string tier;
    unsigned workers; ///< 1, or 0 for all cores
    std::string label() const { return "tier " + tier + (workers == 1 ? ", 1 worker" : ", all workers"); }
};

inline std::vector<DeviceRun> deviceRuns() {
    std::vector<DeviceRun> runs;
    for (const std::string& tier : kernels::availableTiers())
        for (unsigned workers : {1u, 0u})
            runs.push_back({tier, workers});
    return runs;
}

/// Kernels created while it lives get the tier's device forms; the default tier comes back after.
class TierScope {
public:
    explicit TierScope(const std::string& tier) { ok = kernels::setKernelTier(tier); }
    ~TierScope() { kernels::setKernelTier(""); }
    TierScope(const TierScope&) = delete;
    TierScope& operator=(const TierScope&) = delete;
    bool active() const { return ok; }

private:
    bool ok = false;
};

} // namespace zel5::test
