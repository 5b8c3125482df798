/*
 * Runs kernels by direct function calls over surfaces held in ordinary memory. Adding a surface
 * copies packed rows into padded storage and returns a handle. run() turns the handles into views
 * of that storage, calls the kernel once per block, and read() packs the rows again after checking
 * their padding. Surfaces therefore have to be added before the run that names them, and their
 * contents carry over from one run to the next.
 */
#pragma once

// Stand-in for test::DeviceRunner while the CPU device is not built: the same
// interface, but it calls the device forms of the kernel registry directly
// over the thread space (one worker in order, or several threads taking the
// blocks in a shuffled order). Rows carry guard bytes behind the plane that
// read() checks, so stray writes past a row show up.

#include "kernels/ExecModel.h"
#include "kernels/KernelRegistry.h"
#include "tests/common/DeviceRunner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zel5::test {

// Handles are indices into items, and nothing is ever removed, so a handle stays valid as long as
// the runner does.
class DirectRunner {
public:
    explicit DirectRunner(unsigned workers = 0) : workerCount(workers == 0 ? 4 : workers) {}

    // The packed data must hold all rows without gaps. For NV12 that is height luma rows followed
    // by height / 2 chroma rows, each width bytes long.
    int addSurface(int width, int height, uint32_t format, std::span<const uint8_t> packed) {
        auto s = std::make_unique<Storage>();
        s->view.format = format;
        s->view.width = width;
        s->view.height = height;
        const int e = elementBytes(format);
        const int rowBytes = width * e;
        const int chromaRows = format == CM_SURFACE_FORMAT_NV12 ? height / 2 : 0;
        // The padding makes the pitch differ from the row width: a 13 pixel wide 8-bit plane has a
        // pitch of 29. A kernel that confuses the two reads or writes the wrong bytes.
        s->pitch = rowBytes + GUARD;
        s->rowBytes = rowBytes;
        s->rows = height + chromaRows;
        s->bytes.assign(size_t(s->pitch) * s->rows, GUARD_BYTE);
        for (int r = 0; r < s->rows; ++r)
            std::memcpy(s->bytes.data() + size_t(r) * s->pitch, packed.data() + size_t(r) * rowBytes, rowBytes);
        s->view.plane = {s->bytes.data(), rowBytes, height, s->pitch, std::min(e, 4)};
        if (chromaRows > 0)
            s->view.chroma = {s->bytes.data() + size_t(height) * s->pitch, rowBytes, chromaRows, s->pitch, 2};
        items.push_back(std::move(s));
        return int(items.size()) - 1;
    }
    int addSurfaceUP(int width, int height, uint32_t format, std::span<const uint8_t> packed) {
        return addSurface(width, height, format, packed);
    }
    // A buffer is stored as one row with the same padding, so read() can check its end like that
    // of a surface.
    int addBuffer(std::span<const uint8_t> bytes) {
        auto s = std::make_unique<Storage>();
        s->rowBytes = int(bytes.size());
        s->pitch = s->rowBytes + GUARD;
        s->rows = 1;
        s->bytes.assign(size_t(s->pitch), GUARD_BYTE);
        std::memcpy(s->bytes.data(), bytes.data(), bytes.size());
        s->view.width = s->rowBytes;
        s->view.height = 1;
        s->view.plane = {s->bytes.data(), s->rowBytes, 1, s->pitch, 1};
        items.push_back(std::move(s));
        return int(items.size()) - 1;
    }
    // The returned value is not used as an index: run() gives every sampler argument the same
    // fixed settings.
    int addSampler() { return -1; }
    int addSamplerSurface(int surfaceHandle) { return surfaceHandle; }

    // Throws when the padding of any row has changed, and items.at throws for an unknown handle. A
    // write just before a row also shows, since it lands in the padding of the row above.
    std::vector<uint8_t> read(int handle) const {
        const Storage& s = *items.at(size_t(handle));
        std::vector<uint8_t> out(size_t(s.rowBytes) * s.rows);
        for (int r = 0; r < s.rows; ++r) {
            const uint8_t* row = s.bytes.data() + size_t(r) * s.pitch;
            std::memcpy(out.data() + size_t(r) * s.rowBytes, row, s.rowBytes);
            for (int g = 0; g < GUARD; ++g)
                if (row[s.rowBytes + g] != GUARD_BYTE)
                    throw std::runtime_error("write past the end of a row");
        }
        return out;
    }

    int run(const char* name, std::span<const RunArg> args, unsigned threadsW, unsigned threadsH) {
        const kernels::KernelFn fn = kernels::findDeviceKernel(name);
        if (!fn)
            return CM_FAILURE;
        auto ka = std::make_unique<kernels::KernelArgs>();
        ka->count = int(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            kernels::ArgValue& a = ka->arg[i];
            // Surface arguments receive a copy of the view, whose pointers still lead to the
            // runner's storage, so kernel writes are visible to read(). Scalars are copied byte
            // for byte.
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, Surf> || std::is_same_v<T, SamplerSurf>)
                        a.surf[0] = items.at(size_t(v.handle))->view;
                    else if constexpr (std::is_same_v<T, Surf3>) {
                        a.surf[0] = items.at(size_t(v.h0))->view;
                        a.surf[1] = items.at(size_t(v.h1))->view;
                        a.surf[2] = items.at(size_t(v.h2))->view;
                    } else if constexpr (std::is_same_v<T, SamplerArg>)
                        a.sampler = {2, 2, 3, 3, 3};
                    else
                        std::memcpy(a.bytes, &v.v, sizeof(v.v));
                },
                args[i]);
        }
        std::vector<std::pair<int, int>> blocks;
        for (unsigned ty = 0; ty < threadsH; ++ty)
            for (unsigned tx = 0; tx < threadsW; ++tx)
                blocks.emplace_back(int(tx), int(ty));
        if (workerCount == 1) {
            for (auto [tx, ty] : blocks)
                fn(*ka, tx, ty);
            return CM_SUCCESS;
        }
        // The seed is the number of blocks, so the same thread space gives the same shuffled order
        // each time. Only the timing between threads varies.
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(unsigned(blocks.size())));
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workerCount; ++w)
            pool.emplace_back([&] {
                // Each fetch of next hands out an index once, so no block runs twice. A thread
                // stops when its index is past the end.
                for (size_t i = next++; i < blocks.size(); i = next++)
                    fn(*ka, blocks[i].first, blocks[i].second);
            });
        // The threads use locals of this function by reference, so all must finish before it
        // returns.
        for (std::thread& t : pool)
            t.join();
        return CM_SUCCESS;
    }

private:
    static constexpr int GUARD = 16;
    static constexpr uint8_t GUARD_BYTE = 0x5a;
    // The view points into bytes, which must not be resized once the view is set. Holding each
    // Storage by pointer keeps it in place while items grows.
    struct Storage {
        std::vector<uint8_t> bytes;
        int pitch = 0, rowBytes = 0, rows = 0;
        kernels::SurfaceView view;
    };
    static int elementBytes(uint32_t format) {
        switch (format) {
        case CM_SURFACE_FORMAT_R16_UINT:
        case CM_SURFACE_FORMAT_L16:
        case CM_SURFACE_FORMAT_R16_UNORM: return 2;
        case CM_SURFACE_FORMAT_A8R8G8B8:
        case CM_SURFACE_FORMAT_X8R8G8B8:
        case CM_SURFACE_FORMAT_A8B8G8R8:
        case CM_SURFACE_FORMAT_R32F: return 4;
        // NV12 falls here too: its luma has one byte per pixel, and width / 2 chroma pairs also
        // fill width bytes.
        default: return 1;
        }
    }
    unsigned workerCount;
    std::vector<std::unique_ptr<Storage>> items;
};

} // namespace zel5::test
