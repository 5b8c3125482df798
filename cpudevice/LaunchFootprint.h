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
/// as the same memory. Where an argument's row reach is declared, a range also
/// knows the rows a band of the launch's thread rows touches, so that a band
/// of a later launch need only wait for the bands it meets.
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
    /// With a known reach, the rows of that plane (or of the surface's one
    /// plane) that a band of thread rows touches are kept as well.
    void add(const kernels::SurfaceView& view, const uint8_t* storage, size_t bytes, kernels::ArgAccess access,
             kernels::ArgPlanes planes, kernels::RowReach reach = {});

    /// Whether one of the two writes memory the other reads or writes (always when either is unknown).
    bool conflicts(const LaunchFootprint& other) const;
    bool isKnown() const { return known; }
    int rangeCount() const { return count; }
    /// Whether range i of this footprint and range j of other overlap with one of them written.
    bool rangesConflict(int i, const LaunchFootprint& other, int j) const;
    /// Bytes [begin, end) that thread rows [t0, t1) touch through range i: the
    /// declared rows, clamped to the plane as block reads replicate its edge
    /// rows; the whole range without a declared reach; empty for t0 >= t1.
    struct Bytes {
        uintptr_t begin = 0;
        uintptr_t end = 0;
        bool empty() const { return begin >= end; }
    };
    Bytes bandBytes(int i, int t0, int t1) const;

private:
    struct Range {
        uintptr_t begin;
        uintptr_t end;
        bool write;
        // The plane a declared reach counts rows of (rows 0 when none is declared).
        uintptr_t base;
        size_t pitch;
        int rows;
        kernels::RowReach reach;
    };
    void addRange(const uint8_t* begin, const uint8_t* end, bool write, const kernels::Plane* plane = nullptr,
                  kernels::RowReach reach = {});

    /// Three surfaces for each argument at most.
    static constexpr int MAX_RANGES = 3 * kernels::KernelArgs::MAX_ARGS;
    std::array<Range, MAX_RANGES> ranges{};
    int count = 0;
    bool known = false;
};

} // namespace zel5::cpu
