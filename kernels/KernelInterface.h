#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zel5::kernels {

/// Kind of one kernel argument, as the kernel container lists it.
enum class ArgKind : uint8_t {
    Surface,       ///< one surface index
    SurfaceArray3, ///< three surface indices passed as one argument
    Sampler,       ///< a sampler index
    Int,           ///< 32-bit signed scalar
    Uint,          ///< 32-bit unsigned scalar
    Float,         ///< 32-bit float scalar
    IntArray16,    ///< sixteen 32-bit signed values
};

/// What a kernel does with a surface argument. The CPU device lets launches
/// of one task share a run when neither writes what the other touches, so an
/// argument is declared read-only only where no device form ever writes it.
enum class ArgAccess : uint8_t {
    ReadWrite, ///< may be read and written (what is assumed when nothing is declared)
    Read,      ///< only read
};

/// The planes of a surface argument a kernel reads or writes. Only NV12
/// surfaces have two; for any other surface both values mean the whole surface.
enum class ArgPlanes : uint8_t {
    All,
    Luma,   ///< only the luma plane of an NV12 surface
    Chroma, ///< only the interleaved U,V plane of an NV12 surface
};

/// The rows of an argument's plane (the luma or chroma plane where the
/// argument names one, else the surface's) that thread rows [t0, t1) of a
/// launch read or write: [step t0 - before, step t1 + after), taken as
/// clamped to the plane the way block reads replicate its edge rows. step 0
/// (what is assumed when nothing is declared): any row of the plane. With
/// stepArg set, step is the value of that Int argument of the launch (any row
/// where it is not positive). The CPU device lets a band of a launch start
/// once the bands of earlier launches that touch these rows are done, so a
/// reach is declared only where no device form ever touches a row outside it.
struct RowReach {
    int16_t step = 0;
    int16_t before = 0;
    int16_t after = 0;
    int8_t stepArg = -1;
    bool known() const { return step > 0; }
    /// The rows [y0, y1) of a plane of planeRows rows that thread rows [t0, t1)
    /// (t0 < t1) touch with a known reach: rows past an edge read the edge row,
    /// rows past the plane are never written.
    void rowsFor(int t0, int t1, int planeRows, int& y0, int& y1) const {
        const int64_t first = int64_t(step) * t0 - before;
        const int64_t last = int64_t(step) * t1 + after; // one past
        y0 = static_cast<int>(first < 0 ? 0 : first > planeRows - 1 ? planeRows - 1 : first);
        y1 = static_cast<int>(last < 1 ? 1 : last > planeRows ? planeRows : last);
    }
    /// This reach for a launch whose Int argument stepArg holds value.
    RowReach withStep(int32_t value) const {
        RowReach r = *this;
        r.step = value > 0 && value <= INT16_MAX ? static_cast<int16_t>(value) : int16_t{0};
        r.stepArg = -1;
        return r;
    }
};

struct ArgSpec {
    ArgKind kind;
    const char* name;
    ArgAccess access = ArgAccess::ReadWrite;
    ArgPlanes planes = ArgPlanes::All;
    RowReach rows = {};
};

struct KernelSpec {
    const char* name;
    std::span<const ArgSpec> args;
};

/// Bytes the host hands to SetKernelArg for an argument of this kind
/// (a SurfaceIndex or SamplerIndex object is 16 bytes).
uint32_t hostArgSize(ArgKind kind);
/// Bytes the argument occupies in the thread's constant payload.
uint32_t payloadArgSize(ArgKind kind);
/// Input-record kind of the container: 0 general variable, 1 sampler, 2 surface.
uint8_t inputKind(ArgKind kind);
/// Arrays (int[16] and surface[3]) are laid out first, at register-aligned offsets.
bool isArray(ArgKind kind);

/// The kernels in container order: the 35 of the temporal filter, then those
/// of the stages beyond it. This table is the one source of the
/// kernel interface: the container tool builds the container from it and the
/// CPU device binds implementations to its names.
std::span<const KernelSpec> kernelTable();

/// The entry of a kernel name (case-sensitive), or null.
const KernelSpec* findKernelSpec(std::string_view name);

/// Payload offset of every argument of a kernel: arrays first at 32-byte
/// aligned positions behind the 32-byte thread header, then the others in
/// argument order.
void payloadOffsets(const KernelSpec& spec, std::span<uint16_t> out);

} // namespace zel5::kernels
