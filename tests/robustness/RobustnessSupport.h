#pragma once

// Helpers of the robustness suites: page-aligned NV12 frames with moving
// content, the caller's records with working values, surfaces over frames and
// a capture of what the library logs.

#include "src/similarity/SimilarityLaunch.h"
#include "tests/common/TestRecords.h"
#include "zel5/zel5_params.h"
#include "zel5/zel5_tnr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace zel5::test {

/// Bytes of a packed width x height NV12 frame.
inline size_t nv12Bytes(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

/// Page-aligned caller memory, as createCmSurface2DUP needs; released with free.
class PageMemory {
public:
    PageMemory() = default;
    explicit PageMemory(size_t bytes) : size(bytes) {
        void* p = nullptr;
        const size_t page = static_cast<size_t>(getpagesize());
        if (posix_memalign(&p, page, std::max<size_t>(bytes, 1)) != 0) {
            std::abort();
        }
        mem = static_cast<unsigned char*>(p);
    }
    ~PageMemory() { std::free(mem); }
    PageMemory(PageMemory&& o) noexcept : mem(o.mem), size(o.size) {
        o.mem = nullptr;
        o.size = 0;
    }
    PageMemory& operator=(PageMemory&& o) noexcept {
        std::swap(mem, o.mem);
        std::swap(size, o.size);
        return *this;
    }
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;

    unsigned char* data() const { return mem; }
    size_t bytes() const { return size; }
    std::span<unsigned char> span() const { return {mem, size}; }
    std::vector<unsigned char> copy() const { return {mem, mem + size}; }

private:
    unsigned char* mem = nullptr;
    size_t size = 0;
};

/// Small deterministic generator (xorshift64*), so every run sees the same frames.
class Rng {
public:
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

private:
    uint64_t state;
};

/// Frame t of a sequence: a still gradient (which the filter blends), a
/// block that moves three pixels per frame (which it must not) and noise of
/// a few levels. rowStride >= width.
inline void fillFrame(unsigned char* frame, int width, int height, int rowStride, uint64_t seed, int t) {
    Rng rng(seed * 7919 + static_cast<uint64_t>(t));
    const int blockX = (t * 3) % std::max(1, width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int v = (x * 5 + y * 3) & 0xff;
            if (x >= blockX && x < blockX + width / 4 && y >= height / 4 && y < height / 2) {
                v = 230;
            }
            v += rng.below(9) - 4;
            frame[static_cast<size_t>(y) * rowStride + x] = static_cast<unsigned char>(std::clamp(v, 0, 255));
        }
    }
    unsigned char* chroma = frame + static_cast<size_t>(height) * rowStride;
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width; ++x) {
            const int base = (x & 1) ? 140 + ((y + t) & 15) : 110 - ((x / 2 + t) & 15);
            chroma[static_cast<size_t>(y) * rowStride + x] =
                static_cast<unsigned char>(std::clamp(base + rng.below(5) - 2, 0, 255));
        }
    }
}

/// The four caller records with the working values a camera service passes.
struct Records {
    tnr_scale_1_0_t scale{};
    zel5_ims_1_0_t ims{};
    zel5_bc_1_0_t bc{};
    zel5_blend_1_0_t blend{};

    Records() {
        ims.enable = 1;
        ims.update_limit = 4;
        ims.update_coeff = 16;
        applyImsDefaults(ims);
        bc.enable = 1;
        bc.is_first_frame = 0;
        bc.do_update = 1;
        setWorkingCoeffs(bc);
        setGlobalProtection(bc);
        blend.enable = 1;
        blend.max_recursive_similarity = 10;
    }
};

/// Runs fn with standard output sent to a file and returns what was written
/// (the logger writes every line to standard output).
inline std::string captureStdout(const std::function<void()>& fn) {
    std::fflush(stdout);
    char path[] = "/tmp/zel5-robust-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        fn();
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return text;
}

/// Resident set size of this process in KiB (/proc/self/statm).
inline long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (getpagesize() / 1024);
}

/// An integer from the environment, or fallback.
inline long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::strtol(text, nullptr, 10);
}

} // namespace zel5::test
