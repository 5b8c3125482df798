#pragma once

// Running one kernel through the device on reference planes and comparing
// whole outputs with the reference, shared by the blending and utility suites.

#include "kernels/RefPlane.h"
#include "tests/kernels/common/KernelCheck.h"
#include "tests/kernels/common/TierRuns.h"

#include "tests/common/DeviceRunner.h"

#include <gtest/gtest.h>

#include <cm_rt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zel5::test {

/// Every run goes through the real CPU device.
using Runner = DeviceRunner;

/// Surface formats the stages create: 8-bit and 16-bit planes, NV12 frames.
inline constexpr uint32_t FMT_8 = CM_SURFACE_FORMAT_A8;
inline constexpr uint32_t FMT_16 = CM_SURFACE_FORMAT_R16_UINT;
inline constexpr uint32_t FMT_NV12 = CM_SURFACE_FORMAT_NV12;
/// Fill of output planes before a run: whatever the kernel does not write keeps it.
inline constexpr uint8_t GUARD = 0x99;

inline int ceilDiv(int a, int b) { return (a + b - 1) / b; }

template <class T> std::vector<uint8_t> pack(const kernels::RefPlane<T>& p) {
    std::vector<uint8_t> out(p.px.size() * sizeof(T));
    if (!out.empty())
        std::memcpy(out.data(), p.px.data(), out.size());
    return out;
}
inline std::vector<uint8_t> pack(const kernels::RefNV12& f) {
    std::vector<uint8_t> out = pack(f.y);
    const std::vector<uint8_t> uv = pack(f.uv);
    out.insert(out.end(), uv.begin(), uv.end());
    return out;
}

/// A plane filled with guard bytes.
template <class T> kernels::RefPlane<T> guardPlane(int w, int h, int unit = 1) {
    kernels::RefPlane<T> p(w, h, T{}, unit);
    if (!p.px.empty())
        std::memset(p.px.data(), GUARD, p.px.size() * sizeof(T));
    return p;
}
inline kernels::RefNV12 guardFrame(int w, int h) {
    kernels::RefNV12 f(w, h);
    std::memset(f.y.px.data(), GUARD, f.y.px.size());
    std::memset(f.uv.px.data(), GUARD, f.uv.px.size());
    return f;
}
template <class Rng> kernels::RefNV12 randomFrame(int w, int h, Rng& rng) {
    kernels::RefNV12 f(w, h);
    fillRandom(f.y, rng, 0, 255);
    fillRandom(f.uv, rng, 0, 255);
    return f;
}

/// Empty when equal, else the first differing byte as column and row of rowBytes-wide rows.
inline std::string firstByteDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                                       int rowBytes) {
    if (want.size() != got.size())
        return "size differs: want " + std::to_string(want.size()) + " bytes, got " + std::to_string(got.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            return "at byte (" + std::to_string(i % size_t(rowBytes)) + ", " + std::to_string(i / size_t(rowBytes)) +
                   "): want " + std::to_string(want[i]) + ", got " + std::to_string(got[i]);
    return {};
}

/// The packed outputs of one kernel run.
using Outputs = std::vector<std::vector<uint8_t>>;

/// One packed output of a kernel run and the row width its report uses.
struct Expected {
    const char* name;
    std::vector<uint8_t> bytes;
    int rowBytes;
};

/// Runs device(runner) (which sets up the surfaces, runs the kernel and returns
/// the packed outputs in the order of want) at every instruction-set tier with
/// one worker and with all workers, and demands every output equal to the reference's.
template <class Fn> void expectOutputs(Fn device, const std::vector<Expected>& want, const std::string& label) {
    for (const DeviceRun& run : deviceRuns()) {
        const TierScope tier(run.tier);
        ASSERT_TRUE(tier.active()) << run.label();
        Runner runner(run.workers);
        const Outputs got = device(runner);
        ASSERT_EQ(got.size(), want.size()) << label;
        for (size_t k = 0; k < want.size(); ++k) {
            const std::string diff = firstByteDifference(want[k].bytes, got[k], std::max(want[k].rowBytes, 1));
            EXPECT_EQ(diff, "") << label << ", " << want[k].name << ", " << run.label();
        }
    }
}

} // namespace zel5::test
