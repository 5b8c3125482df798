#include "kernels/simd/KernelTier.h"

#include <array>
#include <atomic>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zel5::kernels {

namespace {

/// Tiers in order of preference, worst first; "plain" has no SIMD forms.
constexpr std::array<std::string_view, 5> TIERS = {"plain", "emu128", "sse4", "avx2", "avx3"};
constexpr int PLAIN = 0;
constexpr int EMU128 = 1;

#if defined(__x86_64__) || defined(__i386__)
/// F16C from CPUID leaf 1 (not every compiler's __builtin_cpu_supports knows "f16c").
bool hasF16c() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}
#endif

/// Instruction sets each x86 tier is compiled for (the compiler's target
/// attributes of that tier); the CPU must have all of them.
bool cpuRuns(int tier) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool sse4 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                      __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                      __builtin_cpu_supports("aes");
    const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("fma") && hasF16c();
    const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    switch (tier) {
    case 2: return sse4;
    case 3: return avx2;
    case 4: return avx3;
    default: return tier == PLAIN || tier == EMU128;
    }
#else
    return tier == PLAIN || tier == EMU128;
#endif
}

/// True when the SIMD forms were compiled for the tier (a family without forms
/// at a tier simply leaves its kernels plain there).
bool compiled(int tier) {
    if (tier == PLAIN)
        return true;
    for (const TierForms& t : simdTiers())
        if (TIERS[tier] == t.tier && t.families)
            return true;
    return false;
}

bool usable(int tier) { return compiled(tier) && cpuRuns(tier); }

int indexOf(std::string_view name) {
    for (size_t i = 0; i < TIERS.size(); ++i)
        if (TIERS[i] == name)
            return static_cast<int>(i);
    return -1;
}

/// The environment's tier when it names a usable one, else the best usable
/// tier other than the portable emulation.
int defaultTier() {
    if (const char* env = std::getenv("ZEL5_KERNEL_TIER")) {
        const int t = indexOf(env);
        if (t >= 0 && usable(t))
            return t;
    }
    for (int t = static_cast<int>(TIERS.size()) - 1; t > EMU128; --t)
        if (usable(t))
            return t;
    return PLAIN;
}

std::atomic<int>& activeIndex() {
    static std::atomic<int> index{defaultTier()};
    return index;
}

} // namespace

/// \brief Usable tiers, "plain" first and the best last.
std::vector<std::string> availableTiers() {
    std::vector<std::string> out;
    for (size_t t = 0; t < TIERS.size(); ++t)
        if (usable(static_cast<int>(t)))
            out.emplace_back(TIERS[t]);
    return out;
}

std::string activeTier() { return std::string(TIERS[activeIndex().load()]); }

/// \brief Switches the tier of kernels created from now on. \return false for an unknown or unusable tier
bool setKernelTier(std::string_view tier) {
    const int t = tier.empty() ? defaultTier() : indexOf(tier);
    if (t < 0 || !usable(t))
        return false;
    activeIndex().store(t);
    return true;
}

/// \brief The SIMD binding of name at the active tier, null when the plain form applies.
const KernelBinding* findTierBinding(std::string_view name) {
    const int t = activeIndex().load();
    if (t == PLAIN)
        return nullptr;
    for (const TierForms& forms : simdTiers())
        if (TIERS[t] == forms.tier && forms.families)
            for (SimdFamilyFn family : forms.families())
                for (const KernelBinding& b : family())
                    if (name == b.name)
                        return &b;
    return nullptr;
}

/// \brief The portable device form of name (what every tier falls back to at plane edges).
KernelFn findPlainKernel(std::string_view name) {
    for (auto family : {similarityKernels, blendControlKernels, blendingKernels, utilityKernels, noiseKernels, motionKernels,
                        spatialKernels})
        for (const KernelBinding& b : family())
            if (name == b.name)
                return b.fn;
    return nullptr;
}

} // namespace zel5::kernels
