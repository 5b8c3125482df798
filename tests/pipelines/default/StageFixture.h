#pragma once

// Helpers of the blend-control stage tests: NV12 frames over page-aligned user
// memory, host-visible planes, random fills, and a look into the task the stage
// built (through the CPU device behind the runtime instance).

#include "src/pipelines/default/BcBlend2.h"
#include "src/buffers/Buffer.h"
#include "cpudevice/CpuKernel.h"
#include "cpudevice/CpuTask.h"
#include "cpudevice/CpuThreadSpace.h"
#include "kernels/RefPlane.h"
#include "src/runtime/CmInstance.h"
#include "tests/common/PageBlock.h"
#include "tests/common/TestRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zel5::test {

/// An NV12 frame in page-aligned memory wrapped as a user-memory surface (packed rows).
class Nv12Frame {
public:
    Nv12Frame(int w, int h)
        : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3 / 2), block(bytes), mem(block.data()) {
        EXPECT_EQ(CmInstance::getInstance()->createSurface2DUP(w, h, VA_CM_FMT_NV12, mem, surface), CM_SUCCESS);
    }
    ~Nv12Frame() {
        if (surface != nullptr)
            CmInstance::getInstance()->destroySurface2DUP(surface);
    }
    Nv12Frame(const Nv12Frame&) = delete;
    Nv12Frame& operator=(const Nv12Frame&) = delete;

    kernels::RefNV12 toRef() const {
        kernels::RefNV12 f(width, height);
        std::memcpy(f.y.px.data(), mem, f.y.px.size());
        std::memcpy(f.uv.px.data(), mem + f.y.px.size(), f.uv.px.size());
        return f;
    }
    void fromRef(const kernels::RefNV12& f) {
        std::memcpy(mem, f.y.px.data(), f.y.px.size());
        std::memcpy(mem + f.y.px.size(), f.uv.px.data(), f.uv.px.size());
    }
    void randomize(std::mt19937& rng) {
        for (size_t i = 0; i < bytes; ++i)
            mem[i] = static_cast<uint8_t>(rng() & 0xff);
    }

    int width;
    int height;
    size_t bytes;
    PageBlock block;
    uint8_t* mem = nullptr;
    CmSurface2DUP* surface = nullptr;
};

/// Host contents of a buffer as a reference plane (the buffer must have host memory).
template <typename T> kernels::RefPlane<T> toRef(const Buffer<T>& b) {
    kernels::RefPlane<T> p(b.width(), b.height());
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            p(x, y) = b.row(y)[x];
    return p;
}

template <typename T> void fromRef(const kernels::RefPlane<T>& p, const Buffer<T>& b) {
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            b.row(y)[x] = p(x, y);
}

/// Index of the first differing element, or -1; sizes must match.
template <typename T> long firstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

/// One kernel of a task as the device holds it.
struct TaskEntry {
    std::string name;
    unsigned threadsW = 0;
    unsigned threadsH = 0;
    bool syncAfter = false;
    const cpu::CpuKernel* kernel = nullptr;

    /// Scalar argument i of the kernel as last set (int32).
    int32_t intArg(int i) const {
        int32_t v = 0;
        std::memcpy(&v, kernel->slot(i).bytes, sizeof(v));
        return v;
    }
};

inline std::vector<TaskEntry> taskEntries(CmTask* task) {
    std::vector<TaskEntry> out;
    const auto* t = dynamic_cast<const cpu::CpuTask*>(task);
    if (t == nullptr) {
        ADD_FAILURE() << "not a task of the CPU device";
        return out;
    }
    for (const cpu::CpuTask::Entry& e : t->entries()) {
        TaskEntry entry;
        entry.kernel = dynamic_cast<const cpu::CpuKernel*>(e.kernel);
        entry.syncAfter = e.syncAfter;
        if (entry.kernel != nullptr) {
            entry.name = entry.kernel->name();
            if (const auto* ts = dynamic_cast<const cpu::CpuThreadSpace*>(entry.kernel->threadSpace())) {
                entry.threadsW = ts->width();
                entry.threadsH = ts->height();
            }
        }
        out.push_back(entry);
    }
    return out;
}

inline std::vector<std::string> taskKernelNames(CmTask* task) {
    std::vector<std::string> names;
    for (const TaskEntry& e : taskEntries(task))
        names.push_back(e.name);
    return names;
}

/// The kernels of every frame's task, in order, without the optional resize.
inline const std::vector<std::string> FRAME_KERNELS = {"bc_imsNormalize_multclamp0",
                                                       "bc_boxfilter3x3_multclamp1",
                                                       "bc_boxfilter9x9_multclamp2",
                                                       "bc_boxfilter5x5_removeHoles",
                                                       "bc_minfilter7x7",
                                                       "bc_maxfilter3x3_recsim",
                                                       "channel_average_col",
                                                       "channel_average_row",
                                                       "bc_boxfilter3x3",
                                                       "bc_statcollect",
                                                       "upscaleRS_2x",
                                                       "calc_blend_weights",
                                                       "blend_channel_y",
                                                       "blend_NV12UV"};

inline std::vector<std::string> framesKernelsWithResize() {
    std::vector<std::string> names = FRAME_KERNELS;
    names.push_back("resize");
    return names;
}

/// Blend-control record with global protection: breakpoints 64, 128, 192 and slopes 512, 512.
inline zel5_bc_1_0_t bcRecord(int isFirstFrame) {
    zel5_bc_1_0_t bc{};
    bc.enable = 1;
    bc.is_first_frame = isFirstFrame;
    bc.do_update = 1;
    setWorkingCoeffs(bc);
    setGlobalProtection(bc);
    return bc;
}

inline zel5_blend_1_0_t blendRecord() {
    zel5_blend_1_0_t blend{};
    blend.enable = 1;
    blend.max_recursive_similarity = 10;
    return blend;
}

/// A frame's inputs and outputs for one stage: the pipeline's planes (with host
/// memory) and four NV12 frames.
struct FrameSet {
    FrameSet(int w, int h, int scaledW, int scaledH)
        : width(w), height(h), gridW(BcBlend2::geometry(w, h).w), gridH(BcBlend2::geometry(w, h).h),
          ims(gridW, gridH, true), recSim{Buffer<unsigned char>(gridW, gridH, true),
                                          Buffer<unsigned char>(gridW, gridH, true)},
          current(w, h), reference(w, h), output(w, h), scaled(scaledW, scaledH) {}

    scale_factor_t factor() const { return {{0, 0, width, height}, width, height, scaled.width, scaled.height}; }

    int width;
    int height;
    int gridW;
    int gridH;
    Buffer<unsigned short> ims;
    Buffer<unsigned char> recSim[2];
    Nv12Frame current;
    Nv12Frame reference;
    Nv12Frame output;
    Nv12Frame scaled;
};

/// Runs one frame of the stage on the set (recSim[0] in, recSim[1] out).
inline void realizeFrame(BcBlend2& stage, FrameSet& f, bool withScaled, bool collectStats) {
    scale_factor_t factor = f.factor();
    stage.realize(f.ims, f.recSim[0], f.recSim[1], f.current.surface, f.reference.surface, f.output.surface, true,
                  withScaled ? f.scaled.surface : nullptr, withScaled ? &factor : nullptr, collectStats);
}

} // namespace zel5::test
