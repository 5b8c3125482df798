#pragma once

// Kernels of the device's own tests: a container table of their own and the
// device forms bound to it through DeviceOptions::extraKernels. t_add, t_add_uv,
// t_stamp_rows and t_blur declare their argument roles (src read-only; one
// plane of an NV12 surface for the two adds; for t_blur the rows a thread row
// reaches too); the others declare none.
//
//   t_add    (src, dst, int addend)       8 x 2 byte block at (8 tx, 2 ty): dst = src + addend (plane only)
//   t_add_uv (src, dst, int addend)       t_add on the chroma planes
//   t_stamp  (dst)                        u32 element (tx, ty) += 1 + (ty << 16 | tx)
//   t_smear  (src, dst)                   4 x 4 byte block: 3 x 3 byte sums of src plus a term of (tx, ty)
//   t_blur   (src, dst)                   t_smear; src rows 4 ty - 1 .. 4 ty + 4 read, dst rows 4 ty .. 4 ty + 3
//   t_probe  (src, dst, int plane, int mx, int my)
//                                         one thread: reads plane (0 main, 1 chroma) from (-mx, -my) with
//                                         mx bytes / my rows of margin on every side into the buffer dst
//   t_stamp_rows (dst)                    t_stamp, with a row schedule that counts its calls
//   t_write  (dst, int plane, int x, int y, int w, int h)
//                                         one thread: writes a w x h block of 0xAB at byte (x, y)
//   t_args   (out, int, uint, float, int[16], sampler, surface[3], view)
//                                         one thread: writes what it was given into the buffer out (ArgsSeen)
//   t_noop   ()                           no device form
//   t_unbound(surface)                    no device form

#include "cpudevice/CpuDevice.h"
#include "kernels/KernelInterface.h"

#include <cstdint>
#include <span>
#include <vector>

namespace zel5::cpu::test {

/// What t_args writes: the values and views its arguments arrived as.
struct ArgsSeen {
    int32_t i;
    uint32_t u;
    float f;
    int32_t arr[16];
    int32_t sampler[5];
    int32_t three[3][3]; ///< width, height, format of each surface of the array
    int32_t viewWidth, viewHeight, viewFormat;
    uint8_t viewFirstByte;
    int32_t count;
};

std::span<const kernels::KernelSpec> testKernelTable();
/// Row pieces t_stamp_rows (t_stamp with a row schedule) has run so far.
int rowPieces();
std::span<const kernels::KernelBinding> testKernelBindings();
/// The container built from testKernelTable() (built once).
const std::vector<uint8_t>& testContainer();
/// Device options binding the test kernels, with workers threads.
DeviceOptions testOptions(unsigned workers, bool bandFlow = true);

} // namespace zel5::cpu::test
