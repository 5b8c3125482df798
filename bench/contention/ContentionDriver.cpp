// Driver of the contention benchmark (contention.py beside it runs it): the
// library over a synthetic noisy scene in one configuration, and the busy
// processes that share the machine with it. Every run prints one line of JSON.
//
//   zel5-contention run W H host|surface [--seconds S] [--pace FPS]
//   zel5-contention busy SECONDS
//
// run repeats frames until S seconds (default 2) have passed and reports the
// frame rate, the process's CPU time per frame and a checksum of the first
// CHECKED_FRAMES outputs (the same at every thread count when the outputs are
// byte-identical). With --pace the frames are submitted at FPS a second, as a
// camera would, and the CPU time per frame is what matters. The device's
// thread count comes from ZEL5_DEVICE_THREADS, as for any caller.
// busy spins on one core for SECONDS (the script ends it sooner; it also
// ends when the process that started it is gone).

#include "zel5/zel5_tnr.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// Outputs that go into the checksum: enough for the recursion to have built up.
constexpr int CHECKED_FRAMES = 12;
/// Distinct noisy inputs the run cycles through.
constexpr int INPUTS = 3;

/// Page-aligned frame memory (user-memory surfaces need a page-aligned start).
struct PageBuffer {
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> mem;
    explicit PageBuffer(size_t bytes) {
        const size_t page = static_cast<size_t>(getpagesize());
        void* p = nullptr;
        if (posix_memalign(&p, page, (bytes + page - 1) / page * page) != 0)
            std::abort();
        std::memset(p, 0, bytes);
        mem.reset(static_cast<uint8_t*>(p));
    }
    uint8_t* data() const { return mem.get(); }
};

/// A textured static scene with soft chroma and Gaussian noise (sigma 6, half
/// on chroma), as NV12. The patterns and the noise come from tables, so that
/// even 4K frames are made in a fraction of a second.
void noisyScene(int w, int h, uint64_t seed, uint8_t* f) {
    const size_t luma = size_t(w) * h;
    std::vector<double> sx(static_cast<size_t>(w)), cy(static_cast<size_t>(h));
    std::vector<double> diag(static_cast<size_t>(w) + 2 * static_cast<size_t>(h));
    for (int x = 0; x < w; ++x)
        sx[size_t(x)] = std::sin(x * 0.21);
    for (int r = 0; r < h; ++r)
        cy[size_t(r)] = std::cos(r * 0.17);
    for (size_t d = 0; d < diag.size(); ++d)
        diag[d] = std::sin(double(d) * 0.05);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const double v = 70 + 60.0 * x / w + 40.0 * r / h + 25 * sx[size_t(x)] * cy[size_t(r)] +
                             15 * diag[size_t(x) + 2 * size_t(r)];
            f[size_t(r) * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    for (int r = 0; r < h / 2; ++r)
        for (int b = 0; b < w; b += 2) {
            f[luma + size_t(r) * w + b] = static_cast<uint8_t>(110 + 30.0 * b / w);
            f[luma + size_t(r) * w + b + 1] = static_cast<uint8_t>(140 - 25.0 * r / (h / 2));
        }
    // Unit Gaussian samples (Box-Muller over a 64-bit LCG), drawn from a table.
    constexpr size_t TABLE = 1 << 16;
    uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    std::vector<double> gauss(TABLE);
    for (double& g : gauss)
        g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    for (size_t i = 0; i < luma * 3 / 2; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double s = i < luma ? 6.0 : 3.0;
        f[i] = static_cast<uint8_t>(std::clamp(std::lround(f[i] + s * gauss[state >> 48]), 0L, 255L));
    }
}

/// FNV-1a over 64-bit words (the frame sizes here are multiples of 8 bytes).
uint64_t checksum(uint64_t h, const uint8_t* p, size_t bytes) {
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 1099511628211ULL;
    }
    return h;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

int availableCores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
}

int run(int w, int h, bool surfaceStyle, double seconds, double pace) {
    const size_t bytes = size_t(w) * h * 3 / 2;
    std::vector<PageBuffer> inputs;
    for (int k = 0; k < INPUTS; ++k) {
        inputs.emplace_back(bytes);
        noisyScene(w, h, 1 + k, inputs.back().data());
    }
    PageBuffer out(bytes);
    std::vector<CmSurface2DUP*> inSurfaces(INPUTS, nullptr);
    CmSurface2DUP* outSurface = nullptr;
    if (surfaceStyle) {
        for (int k = 0; k < INPUTS; ++k)
            if (createCmSurface2DUP(unsigned(w), unsigned(h), VA_CM_FMT_NV12, inputs[k].data(), inSurfaces[k]) != 0)
                return 1;
        if (createCmSurface2DUP(unsigned(w), unsigned(h), VA_CM_FMT_NV12, out.data(), outSurface) != 0)
            return 1;
    }
    // Records a camera service would pass: coefficient adaptation on, a
    // running average over up to 10 frames.
    zel5_bc_1_0_t bc{};
    bc.enable = 1;
    bc.do_update = 1;
    bc.coeffs[0] = 770;
    bc.coeffs[1] = 451;
    bc.coeffs[2] = 374;
    bc.tune_sensitivity = 67;
    zel5_blend_1_0_t blend{};
    blend.max_recursive_similarity = 10;

    // The first WARMUP frames (the first frame of the sequence and the stages'
    // set-up) are not timed; the checksum is taken outside the timed span.
    constexpr int WARMUP = 2;
    uint64_t sum = 1469598103934665603ULL;
    const Clock::duration period =
        pace > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / pace))
                 : Clock::duration::zero();
    Clock::time_point t0 = Clock::now(), next = t0;
    Clock::duration paused = Clock::duration::zero();
    double cpu0 = cpuSeconds();
    int timed = 0;
    for (int i = 0;; ++i) {
        if (i == WARMUP) {
            t0 = next = Clock::now();
            paused = Clock::duration::zero();
            cpu0 = cpuSeconds();
        }
        if (i >= WARMUP) {
            const Clock::time_point now = Clock::now();
            if (now - t0 - paused >= std::chrono::duration<double>(seconds) && i >= CHECKED_FRAMES)
                break;
            if (pace > 0) {
                std::this_thread::sleep_until(next);
                next += period;
            }
            ++timed;
        }
        bc.is_first_frame = i == 0 ? 1 : 0;
        const int k = i % INPUTS;
        if (surfaceStyle)
            run_zel5us_frame(w, h, w, inSurfaces[k], outSurface, nullptr, nullptr, &bc, &blend, false, 0);
        else
            run_tnr_frame(w, h, w, inputs[k].data(), out.data(), nullptr, nullptr, &bc, &blend);
        if (i < CHECKED_FRAMES) {
            const Clock::time_point p = Clock::now();
            sum = checksum(sum, out.data(), bytes);
            paused += Clock::now() - p;
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0 - paused).count();
    const double cpu = cpuSeconds() - cpu0;
    for (CmSurface2DUP*& s : inSurfaces)
        if (s)
            destroyCMSurface2DUP(s);
    if (outSurface)
        destroyCMSurface2DUP(outSurface);
    const char* env = std::getenv("ZEL5_DEVICE_THREADS");
    std::printf("{\"width\": %d, \"height\": %d, \"style\": \"%s\", \"threads\": \"%s\", \"cores\": %d, "
                "\"frames\": %d, \"seconds\": %.6f, \"fps\": %.3f, \"cpu_ms_per_frame\": %.4f, \"pace\": %.1f, "
                "\"checksum\": \"%016llx\"}\n",
                w, h, surfaceStyle ? "surface" : "host", env ? env : "default", availableCores(), timed, wall,
                timed / wall, 1000.0 * cpu / std::max(timed, 1), pace, static_cast<unsigned long long>(sum));
    return 0;
}

/// Spins for seconds, or until the process that started it is gone.
int busy(double seconds) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const pid_t parent = getppid();
    volatile uint64_t x = 0;
    while (Clock::now() < end && getppid() == parent)
        for (int i = 0; i < 1000000; ++i)
            x = x + 1;
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: zel5-contention run W H host|surface [--seconds S] [--pace FPS]\n"
                         "       zel5-contention busy SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "busy") == 0)
        return busy(std::atof(argv[2]));
    if (argc < 5 || std::strcmp(argv[1], "run") != 0)
        return usage();
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    const std::string style = argv[4];
    if (w <= 0 || h <= 0 || (w | h) & 1 || (style != "host" && style != "surface"))
        return usage();
    double seconds = 2.0, pace = 0;
    for (int i = 5; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--pace") == 0)
            pace = std::atof(argv[i + 1]);
        else
            return usage();
    }
    return run(w, h, style == "surface", seconds, pace);
}
