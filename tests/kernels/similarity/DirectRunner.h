/*
 * Surfaces are kept as packed byte copies, addressed by the index returned when one is added.
 * Running a kernel looks it up by name, converts the caller's arguments into the kernel's argument
 * block with surface pointers bound to those copies, and calls the function once per thread
 * coordinate on the calling thread. Outputs land in the stored bytes, so they are read back by
 * handle after the run.
 */
#pragma once

// Stand-in for test::DeviceRunner while the CPU device is not yet there: the
// same surface and run interface, but the kernel's device form is called
// directly for every thread of the thread space. With workers != 1 the
// threads run in reverse order, so that an order dependence shows.

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "tests/common/DeviceRunner.h"

#include <cm_rt.h>

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace zel5::test {

class DirectRunner {
public:
    explicit DirectRunner(unsigned workers = 0) : reverse(workers != 1) {}

    int addSurface(int width, int height, uint32_t format, std::span<const uint8_t> packed) {
        Item it;
        it.bytes.assign(packed.begin(), packed.end());
        it.view.format = format;
        it.view.width = width;
        it.view.height = height;
        const int elem = format == CM_SURFACE_FORMAT_R16_UINT ? 2 : 1;
        // The data pointers stay null here; run binds them to the stored bytes in its own copy of
        // the view.
        it.view.plane = kernels::Plane{nullptr, width * elem, height, width * elem, elem};
        // Chroma has half the rows, and its elements are two-byte U,V pairs, so a row takes as
        // many bytes as a luma row.
        if (format == CM_SURFACE_FORMAT_NV12)
            it.view.chroma = kernels::Plane{nullptr, width, height / 2, width, 2};
        items.push_back(std::move(it));
        return static_cast<int>(items.size()) - 1;
    }
    int addSurfaceUP(int width, int height, uint32_t format, std::span<const uint8_t> packed) {
        return addSurface(width, height, format, packed);
    }
    std::vector<uint8_t> read(int handle) const { return items[handle].bytes; }

    int run(const char* name, std::span<const RunArg> args, unsigned threadsW, unsigned threadsH) {
        const kernels::KernelFn fn = kernels::findDeviceKernel(name);
        if (!fn)
            return CM_FAILURE;
        kernels::KernelArgs ka;
        ka.count = static_cast<int>(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            kernels::ArgValue& av = ka.arg[i];
            if (auto* s = std::get_if<Surf>(&args[i])) {
                Item& it = items[s->handle];
                av.surf[0] = it.view;
                av.surf[0].plane.data = it.bytes.data();
                // Chroma follows the luma rows without padding: in a 4 x 2 frame it starts at byte
                // 8.
                if (it.view.format == CM_SURFACE_FORMAT_NV12)
                    av.surf[0].chroma.data = it.bytes.data() + static_cast<size_t>(it.view.width) * it.view.height;
            } else if (auto* v = std::get_if<I32>(&args[i])) {
                std::memcpy(av.bytes, &v->v, 4);
            } else if (auto* a = std::get_if<I32x16>(&args[i])) {
                std::memcpy(av.bytes, a->v, 64);
            } else {
                return CM_FAILURE;
            }
        }
        const int n = static_cast<int>(threadsW * threadsH);
        for (int k = 0; k < n; ++k) {
            // In a 3 x 2 thread space run in reverse, k = 0 gives t = 5, which is thread (2, 1).
            const int t = reverse ? n - 1 - k : k;
            fn(ka, t % static_cast<int>(threadsW), t / static_cast<int>(threadsW));
        }
        return CM_SUCCESS;
    }

private:
    struct Item {
        std::vector<uint8_t> bytes;
        kernels::SurfaceView view;
    };
    bool reverse;
    std::vector<Item> items;
};

} // namespace zel5::test
