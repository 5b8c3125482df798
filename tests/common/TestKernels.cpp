/*
 * Small kernels whose results can be worked out by hand, together with the argument specs that
 * describe them and the bindings that attach functions to their names. A function fetches each
 * argument by its index in the matching spec array, so reordering a spec means changing the
 * indices in the body too. The container is built from the spec table and the device gets the
 * bindings through its options; the kernel name is what ties the two together. The count of row
 * pieces is the one piece of state that changes from run to run.
 */
#include "tests/common/TestKernels.h"

#include "kernels/container/Container.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace zel5::cpu::test {

namespace {

using K = kernels::ArgKind;
using kernels::KernelArgs;

constexpr auto R = kernels::ArgAccess::Read;
constexpr auto RW = kernels::ArgAccess::ReadWrite;
constexpr kernels::ArgSpec ADD[] = {{K::Surface, "src", R, kernels::ArgPlanes::Luma},
                                    {K::Surface, "dst", RW, kernels::ArgPlanes::Luma},
                                    {K::Int, "addend"}};
constexpr kernels::ArgSpec ADD_UV[] = {{K::Surface, "src", R, kernels::ArgPlanes::Chroma},
                                       {K::Surface, "dst", RW, kernels::ArgPlanes::Chroma},
                                       {K::Int, "addend"}};
constexpr kernels::ArgSpec STAMP[] = {{K::Surface, "dst"}};
// t_smear with its roles and row reach: 4 output rows a thread row, from those and one on either side.
constexpr kernels::ArgSpec BLUR[] = {{K::Surface, "src", R, kernels::ArgPlanes::All, {4, 1, 1}},
                                     {K::Surface, "dst", RW, kernels::ArgPlanes::All, {4, 0, 0}}};
// The same two arguments as BLUR without roles or reach, so smearKernel can serve both names.
constexpr kernels::ArgSpec SMEAR[] = {{K::Surface, "src"}, {K::Surface, "dst"}};
constexpr kernels::ArgSpec PROBE[] = {
    {K::Surface, "src"}, {K::Surface, "dst"}, {K::Int, "plane"}, {K::Int, "mx"}, {K::Int, "my"}};
constexpr kernels::ArgSpec WRITE[] = {{K::Surface, "dst"}, {K::Int, "plane"}, {K::Int, "x"},
                                      {K::Int, "y"},       {K::Int, "w"},     {K::Int, "h"}};
// The int array and the surface array sit mid-list: their payload offsets
// come first in the container, the host still sets arguments by position.
constexpr kernels::ArgSpec ARGS[] = {{K::Surface, "out"},
                                     {K::Int, "i"},
                                     {K::Uint, "u"},
                                     {K::Float, "f"},
                                     {K::IntArray16, "arr"},
                                     {K::Sampler, "sampler"},
                                     {K::SurfaceArray3, "three"},
                                     {K::Surface, "view"}};
constexpr kernels::ArgSpec UNBOUND[] = {{K::Surface, "s"}};

// The T_ pointers below pick entries by position, so inserting or moving a row means changing
// their indices. t_noop and t_unbound are listed here but have no entry in BINDINGS.
constexpr kernels::KernelSpec TABLE[] = {
    {"t_add", ADD},          {"t_stamp", STAMP},   {"t_smear", SMEAR}, {"t_probe", PROBE},
    {"t_write", WRITE},      {"t_args", ARGS},     {"t_noop", {}},     {"t_unbound", UNBOUND},
    {"t_stamp_rows", STAMP}, {"t_add_uv", ADD_UV}, {"t_blur", BLUR},
};
// The kernels whose bindings declare their argument roles.
constexpr const kernels::KernelSpec* T_ADD = &TABLE[0];
constexpr const kernels::KernelSpec* T_STAMP_ROWS = &TABLE[8];
constexpr const kernels::KernelSpec* T_ADD_UV = &TABLE[9];
constexpr const kernels::KernelSpec* T_BLUR = &TABLE[10];

// Only 1 selects the chroma plane; any other value falls back to the main plane.
const kernels::Plane& pickPlane(const KernelArgs& a, int surface, int which) {
    return which == 1 ? a.chroma(surface) : a.plane(surface);
}

/// dst = src + addend over the 8 x 2 byte block at (8 tx, 2 ty) of the main (which 0) or chroma (1) planes.
void addBlock(const KernelArgs& a, int tx, int ty, int which) {
    uint8_t block[16];
    pickPlane(a, 0, which).readBytes(8 * tx, 2 * ty, 8, 2, block);
    // The sum is cut to 8 bits, so it wraps: 250 + 10 gives 4.
    for (uint8_t& b : block)
        b = static_cast<uint8_t>(b + a.i32(2));
    pickPlane(a, 1, which).writeBytes(8 * tx, 2 * ty, 8, 2, block);
}

void addKernel(const KernelArgs& a, int tx, int ty) { addBlock(a, tx, ty, 0); }
void addUVKernel(const KernelArgs& a, int tx, int ty) { addBlock(a, tx, ty, 1); }

// Adds to the element instead of overwriting it, so a thread that runs twice shows. On a zeroed
// surface thread (2, 1) leaves 1 + 65536 + 2 = 65539, and a second run would make it 131078.
void stampKernel(const KernelArgs& a, int tx, int ty) {
    const uint32_t v = a.plane(0).at<uint32_t>(tx, ty) + 1 + (static_cast<uint32_t>(ty) << 16 | tx);
    a.plane(0).write<uint32_t>(tx, ty, 1, 1, &v);
}

// Atomic because several workers may run pieces at once. It is never reset, so callers compare the
// count before and after a run.
std::atomic<int> rowPiecesRun{0};

/// Row schedule of t_stamp: counts its calls, then stamps the piece's threads.
void stampRowsKernel(const KernelArgs& a, int tx0, int tx1, int ty) {
    // Relaxed order is enough, as no other data is published through the counter.
    rowPiecesRun.fetch_add(1, std::memory_order_relaxed);
    for (int tx = tx0; tx < tx1; ++tx)
        stampKernel(a, tx, ty);
}

// Reads a 6 x 6 block that starts one byte left of and one row above the 4 x 4 output block.
// Thread (0, 0) therefore reads from (-1, -1) and depends on how readBytes treats positions
// outside the plane.
void smearKernel(const KernelArgs& a, int tx, int ty) {
    uint8_t in[6 * 6], out[16];
    a.plane(0).readBytes(4 * tx - 1, 4 * ty - 1, 6, 6, in);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            int s = 0;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    s += in[(y + dy) * 6 + x + dx];
            // The position term makes equal input give different blocks: where src is 1
            // throughout, thread (1, 2) writes 9 + 7 + 26 = 42. Larger sums wrap to a byte.
            out[y * 4 + x] = static_cast<uint8_t>(s + 7 * tx + 13 * ty);
        }
    a.plane(1).writeBytes(4 * tx, 4 * ty, 4, 4, out);
}

// The widened block goes out as one row, so dst needs (widthBytes + 2 mx) * (height + 2 my) bytes;
// a plane of 4 x 2 bytes with margins of 1 needs 6 * 4 = 24.
void probeKernel(const KernelArgs& a, int, int) {
    const kernels::Plane& p = pickPlane(a, 0, a.i32(2));
    const int mx = a.i32(3), my = a.i32(4);
    const int w = p.widthBytes + 2 * mx, h = p.height + 2 * my;
    std::vector<uint8_t> block(static_cast<size_t>(w) * h);
    p.readBytes(-mx, -my, w, h, block.data());
    a.plane(1).writeBytes(0, 0, static_cast<int>(block.size()), 1, block.data());
}

// The position is handed on unchecked by this function, so a test can place the block partly or
// wholly outside the plane.
void writeKernel(const KernelArgs& a, int, int) {
    const int w = a.i32(4), h = a.i32(5);
    std::vector<uint8_t> block(static_cast<size_t>(w) * h, 0xAB);
    pickPlane(a, 0, a.i32(1)).writeBytes(a.i32(2), a.i32(3), w, h, block.data());
}

void argsKernel(const KernelArgs& a, int, int) {
    ArgsSeen seen{};
    seen.i = a.i32(1);
    seen.u = a.u32(2);
    seen.f = a.f32(3);
    std::memcpy(seen.arr, a.i32x16(4), sizeof seen.arr);
    const kernels::SamplerState& s = a.sampler(5);
    // Tests compare these five values by index, so the order min, mag, U, V, W has to stay.
    const int32_t st[5] = {s.minFilter, s.magFilter, s.addressU, s.addressV, s.addressW};
    std::memcpy(seen.sampler, st, sizeof st);
    for (int k = 0; k < 3; ++k) {
        const kernels::SurfaceView& v = a.surface(6, k);
        seen.three[k][0] = v.width;
        seen.three[k][1] = v.height;
        seen.three[k][2] = static_cast<int32_t>(v.format);
    }
    const kernels::SurfaceView& view = a.surface(7);
    seen.viewWidth = view.width;
    seen.viewHeight = view.height;
    seen.viewFormat = static_cast<int32_t>(view.format);
    seen.viewFirstByte = view.plane.data[0];
    seen.count = a.count;
    a.plane(0).writeBytes(0, 0, sizeof seen, 1, reinterpret_cast<const uint8_t*>(&seen));
}

// The third field is the row schedule and the fourth the spec with the roles; entries that leave
// them out have neither.
constexpr kernels::KernelBinding BINDINGS[] = {
    {"t_add", addKernel, nullptr, T_ADD},
    {"t_stamp", stampKernel},
    {"t_smear", smearKernel},
    {"t_probe", probeKernel},
    {"t_write", writeKernel},
    {"t_args", argsKernel},
    {"t_stamp_rows", stampKernel, stampRowsKernel, T_STAMP_ROWS},
    {"t_add_uv", addUVKernel, nullptr, T_ADD_UV},
    {"t_blur", smearKernel, nullptr, T_BLUR},
};

} // namespace

std::span<const kernels::KernelSpec> testKernelTable() { return TABLE; }
int rowPieces() { return rowPiecesRun.load(); }
std::span<const kernels::KernelBinding> testKernelBindings() { return BINDINGS; }

// Built on the first call; the static local makes that safe from several threads and keeps the
// returned reference valid until the program exits.
const std::vector<uint8_t>& testContainer() {
    static const std::vector<uint8_t> bytes = container::buildContainer(TABLE);
    return bytes;
}

DeviceOptions testOptions(unsigned workers, bool bandFlow) {
    DeviceOptions o;
    o.workers = workers;
    o.bandFlow = bandFlow;
    o.extraKernels = BINDINGS;
    return o;
}

} // namespace zel5::cpu::test
