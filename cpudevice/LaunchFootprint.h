#pragma once

#include "kernels/ExecModel.h"
#include "kernels/KernelInterface.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zel5::cpu {

/// The memory one kernel launch touches: byte ranges of the surfaces its
/// arguments name, each marked written or only read, taken from the kernel's
/// declared argument roles. Two launches of a task whose footprints do not
/// conflict compute the same results whether they run one after the other or
/// at the same time, so the queue may hand them to the workers as one run.
/// Ranges are compared by address, so two surfaces over the same memory count
/// as the same memory.
class LaunchFootprint {
public:
    /// Nothing known: conflicts with every launch (the state after construction).
    void setUnknown() {
        known = false;
        count = 0;
    }
    /// Known and empty, ready for add().
    void start() {
        known = true;
        count = 0;
    }

    /// Adds the part of a bound surface the argument role names: the luma or
    /// the chroma plane of an NV12 view, else the whole storage [storage, storage + bytes).
    void add(const kernels::SurfaceView& view, const uint8_t* storage, size_t bytes, kernels::ArgAccess access,
             kernels::ArgPlanes planes);

    /// Whether one of the two writes memory the other reads or writes (always when either is unknown).
    bool conflicts(const LaunchFootprint& other) const;

private:
    struct Range {
        uintptr_t begin;
        uintptr_t end;
        bool write;
    };
    void addRange(const uint8_t* begin, const uint8_t* end, bool write);

    /// Three surfaces for each argument at most.
    static constexpr int MAX_RANGES = 3 * kernels::KernelArgs::MAX_ARGS;
    std::array<Range, MAX_RANGES> ranges{};
    int count = 0;
    bool known = false;
};

} // namespace zel5::cpu
