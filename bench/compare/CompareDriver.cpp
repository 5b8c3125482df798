// Driver of the comparison benchmark: writes the test frames as y4m, runs the
// library over them in one configuration and measures the memory floor. The
// script beside it (compare.py) calls it once per configuration and prints
// the table. Every run prints one line of JSON.
//
//   zel5-compare gen W H FRAMES OUT.y4m [SIGMA [PAN]]
//   zel5-compare run IN.y4m host|surface|own|spatial|stages [--repeat R] [--out OUT.nv12] [--sigma S]
//   zel5-compare run IN.y4m settings [--set KEY=VALUE]... [--repeat R] [--out OUT.nv12]
//   zel5-compare floor IN.y4m THREADS [--repeat R]
//
// own, spatial and stages run a pipeline of the driver's own (host memory, as
// the front ends do): own with no stage beyond the temporal filter (the same
// call path, for the stages' cost), spatial with the spatial stage on,
// following flat noise of sigma S (default 6) in luma and S / 2 in chroma, the
// generator's, stages with the camera-motion stage too. settings runs the
// same pipeline as the front ends make it from their settings table: the keys
// given (preset, spatial, motion, ...) over the table's defaults, so that
// `--set preset=auto --set spatial=on --set motion=on` is the stack a user of
// zel5-tnr gets, noise estimator and auto records included. The device's
// thread count comes from ZEL5_DEVICE_THREADS and the legacy pipeline from
// OLD, as for any caller of the library.

#include "integration/Denoiser.h"
#include "integration/Settings.h"
#include "zel5/zel5_tnr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// ---- allocation count ------------------------------------------------------
// Every operator new of the process (the library's included: the executable's
// definition takes precedence over the standard library's) is counted, so
// that a run can tell how many allocations a steady-state frame makes.

namespace {
std::atomic<uint64_t> gAllocations{0};
}

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

/// Page-aligned bytes (user-memory surfaces need a page-aligned start).
struct PageBuffer {
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> mem;
    size_t size = 0;
    explicit PageBuffer(size_t bytes) : size(bytes) {
        const size_t page = static_cast<size_t>(getpagesize());
        void* p = nullptr;
        if (posix_memalign(&p, page, (bytes + page - 1) / page * page) != 0)
            throw std::bad_alloc();
        std::memset(p, 0, bytes);
        mem.reset(static_cast<uint8_t*>(p));
    }
    uint8_t* data() const { return mem.get(); }
};

/// Resident-set figures of this process in KiB: current and peak.
void residentKiB(long& rss, long& hwm) {
    rss = hwm = 0;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:")
            status >> rss;
        else if (key == "VmHWM:")
            status >> hwm;
    }
}

/// Resets the peak resident figure to the current one (Linux 4.0 and later).
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// ---- frames ------------------------------------------------------------------

/// A textured static scene with soft chroma, as NV12.
std::vector<uint8_t> scene(int w, int h) {
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const double v = 70 + 60.0 * x / w + 40.0 * r / h + 25 * std::sin(x * 0.21) * std::cos(r * 0.17) +
                             15 * std::sin((x + 2 * r) * 0.05);
            f[size_t(r) * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    uint8_t* uv = f.data() + size_t(w) * h;
    for (int r = 0; r < h / 2; ++r)
        for (int b = 0; b < w; b += 2) {
            uv[size_t(r) * w + b] = static_cast<uint8_t>(110 + 30.0 * b / w);
            uv[size_t(r) * w + b + 1] = static_cast<uint8_t>(140 - 25.0 * r / (h / 2));
        }
    return f;
}

/// Gaussian noise (Box-Muller over a 64-bit LCG) on every byte, half sigma on chroma.
void addNoise(std::vector<uint8_t>& f, size_t luma, double sigma, uint64_t& state) {
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    for (size_t i = 0; i < f.size(); ++i) {
        const double g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
        const double s = i < luma ? sigma : sigma / 2;
        f[i] = static_cast<uint8_t>(std::clamp(std::lround(f[i] + s * g), 0L, 255L));
    }
}

/// NV12 to planar 4:2:0 and back (y4m carries planar frames).
void nv12ToI420(const uint8_t* nv12, int w, int h, uint8_t* out) {
    const size_t luma = size_t(w) * h, q = luma / 4;
    std::memcpy(out, nv12, luma);
    const uint8_t* uv = nv12 + luma;
    for (size_t i = 0; i < q; ++i) {
        out[luma + i] = uv[2 * i];
        out[luma + q + i] = uv[2 * i + 1];
    }
}
void i420ToNv12(const uint8_t* i420, int w, int h, uint8_t* out) {
    const size_t luma = size_t(w) * h, q = luma / 4;
    std::memcpy(out, i420, luma);
    uint8_t* uv = out + luma;
    for (size_t i = 0; i < q; ++i) {
        uv[2 * i] = i420[luma + i];
        uv[2 * i + 1] = i420[luma + q + i];
    }
}

/// The scene moved left by shift pixels (its right edge repeated), the chroma by shift / 2 pairs.
std::vector<uint8_t> shifted(const std::vector<uint8_t>& f, int w, int h, int shift) {
    std::vector<uint8_t> out(f.size());
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            out[size_t(r) * w + x] = f[size_t(r) * w + std::min(x + shift, w - 1)];
    const size_t luma = size_t(w) * h;
    for (int r = 0; r < h / 2; ++r)
        for (int b = 0; b < w; ++b)
            out[luma + size_t(r) * w + b] = f[luma + size_t(r) * w + std::min(b + 2 * (shift / 2), w - 2 + (b & 1))];
    return out;
}

int generate(int w, int h, int frames, const char* path, double sigma, int pan) {
    if (w <= 0 || h <= 0 || (w | h) & 1 || frames <= 0) {
        std::fprintf(stderr, "gen: width and height must be even and positive\n");
        return 2;
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::fprintf(f, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n", w, h);
    // A panning scene is drawn wider and shown through a moving window.
    const int wide = w + pan * frames;
    const std::vector<uint8_t> clean = scene(wide, h);
    std::vector<uint8_t> planar(size_t(w) * h * 3 / 2);
    uint64_t state = 2026;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> noisy(planar.size());
        const std::vector<uint8_t> view = pan > 0 ? shifted(clean, wide, h, pan * i) : clean;
        for (int r = 0; r < h; ++r)
            std::memcpy(&noisy[size_t(r) * w], &view[size_t(r) * wide], size_t(w));
        for (int r = 0; r < h / 2; ++r)
            std::memcpy(&noisy[size_t(w) * h + size_t(r) * w], &view[size_t(wide) * h + size_t(r) * wide], size_t(w));
        addNoise(noisy, size_t(w) * h, sigma, state);
        nv12ToI420(noisy.data(), w, h, planar.data());
        std::fputs("FRAME\n", f);
        std::fwrite(planar.data(), 1, planar.size(), f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

/// All frames of a y4m file (4:2:0, no frame parameters) as page-aligned NV12.
struct Sequence {
    int width = 0, height = 0;
    size_t bytes = 0;
    std::vector<PageBuffer> frames;
};

bool load(const char* path, Sequence& s) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        return false;
    }
    char header[256];
    if (!std::fgets(header, sizeof header, f) || std::sscanf(header, "YUV4MPEG2 W%d H%d", &s.width, &s.height) != 2) {
        std::fprintf(stderr, "%s: not a y4m file\n", path);
        std::fclose(f);
        return false;
    }
    s.bytes = size_t(s.width) * s.height * 3 / 2;
    std::vector<uint8_t> planar(s.bytes);
    char tag[64];
    while (std::fgets(tag, sizeof tag, f) && std::strncmp(tag, "FRAME", 5) == 0 &&
           std::fread(planar.data(), 1, s.bytes, f) == s.bytes) {
        s.frames.emplace_back(s.bytes);
        i420ToNv12(planar.data(), s.width, s.height, s.frames.back().data());
    }
    std::fclose(f);
    return !s.frames.empty();
}

// ---- library runs ----------------------------------------------------------

/// Records a camera service would pass: coefficient adaptation on, no global
/// protection, a running average over up to 10 frames.
struct Records {
    zel5_bc_1_0_t bc{};
    zel5_blend_1_0_t blend{};
    Records() {
        bc.enable = 1;
        bc.do_update = 1;
        bc.coeffs[0] = 770;
        bc.coeffs[1] = 451;
        bc.coeffs[2] = 374;
        bc.tune_sensitivity = 67;
        blend.max_recursive_similarity = 10;
    }
};

/// A pipeline of the driver's own through the front ends' denoiser, with the spatial stage or without.
struct OwnPipeline {
    std::unique_ptr<zel5::integration::Denoiser> denoiser;
    zel5::integration::Records records;
    OwnPipeline(const Records& rec, bool spatial, bool motion, double sigma) {
        std::string error;
        denoiser = zel5::integration::Denoiser::create({zel5::integration::CallPath::OwnPipeline, false, 0}, error);
        records.bc = rec.bc;
        records.blend = rec.blend;
        zel5::PipelineOptions stages;
        stages.spatial = spatial;
        stages.motion = motion;
        for (int c = 0; c < zel5::NoiseCurve::POINTS; ++c) {
            stages.spatialNoise.luma[size_t(c)] = static_cast<uint16_t>(std::lround(8 * sigma));
            stages.spatialNoise.chroma[size_t(c)] = static_cast<uint16_t>(std::lround(4 * sigma));
        }
        stages.spatialNoise.valid = true;
        if (denoiser)
            denoiser->setStages(stages, error);
    }
    /// The pipeline the front ends make from settings (stages and auto records as they say).
    explicit OwnPipeline(const zel5::integration::Settings& settings) {
        std::string error;
        denoiser = zel5::integration::Denoiser::create({zel5::integration::CallPath::OwnPipeline, false, 0}, error);
        records = settings.records();
        if (denoiser && !denoiser->apply(settings, error)) {
            std::fprintf(stderr, "settings: %s\n", error.c_str());
            denoiser.reset();
        }
    }
    void frame(const PageBuffer& in, PageBuffer& out, int w, int h) {
        const zel5::integration::Nv12Planes a{w, h, in.data(), size_t(w), in.data() + size_t(w) * h, size_t(w)};
        const zel5::integration::Nv12Planes b{w, h, out.data(), size_t(w), out.data() + size_t(w) * h, size_t(w)};
        std::string refusal;
        denoiser->process(a, b, records, refusal);
    }
};

int runLibrary(const Sequence& s, const std::string& style, int repeat, const char* outPath, double sigma,
               const zel5::integration::Settings& settings) {
    const bool surfaceStyle = style == "surface";
    Records rec;
    std::unique_ptr<OwnPipeline> own;
    if (style == "settings")
        own = std::make_unique<OwnPipeline>(settings);
    else if (style == "own" || style == "spatial" || style == "stages")
        own = std::make_unique<OwnPipeline>(rec, style != "own", style == "stages", sigma);
    if (own && !own->denoiser)
        return 1;
    PageBuffer out(s.bytes);
    std::vector<CmSurface2DUP*> inSurfaces;
    CmSurface2DUP* outSurface = nullptr;
    if (surfaceStyle) {
        for (const PageBuffer& f : s.frames) {
            CmSurface2DUP* surface = nullptr;
            if (createCmSurface2DUP(unsigned(s.width), unsigned(s.height), VA_CM_FMT_NV12, f.data(), surface) != 0)
                return 1;
            inSurfaces.push_back(surface);
        }
        if (createCmSurface2DUP(unsigned(s.width), unsigned(s.height), VA_CM_FMT_NV12, out.data(), outSurface) != 0)
            return 1;
    }
    std::FILE* dump = outPath ? std::fopen(outPath, "wb") : nullptr;
    if (outPath && !dump) {
        std::perror(outPath);
        return 1;
    }
    long rss0 = 0, hwm0 = 0;
    residentKiB(rss0, hwm0);
    resetPeak();

    const int n = static_cast<int>(s.frames.size());
    const int total = n * std::max(repeat, 1);
    // The first two frames (first frame of the sequence, first blended frame
    // and its allocations) are warm-up; allocations are counted after them.
    constexpr int WARMUP = 2;
    double seconds = 0;
    uint64_t allocations = 0;
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < total; ++i) {
        if (i == WARMUP) {
            allocations = gAllocations.load();
            t0 = Clock::now();
        }
        rec.bc.is_first_frame = i == 0 ? 1 : 0;
        const int k = i % n;
        if (own)
            own->frame(s.frames[k], out, s.width, s.height);
        else if (surfaceStyle)
            run_zel5us_frame(s.width, s.height, s.width, inSurfaces[k], outSurface, nullptr, nullptr, &rec.bc,
                             &rec.blend, false, 0);
        else
            run_tnr_frame(s.width, s.height, s.width, s.frames[k].data(), out.data(), nullptr, nullptr, &rec.bc,
                          &rec.blend);
        if (dump) {
            const double pause = secondsSince(t0);
            std::fwrite(out.data(), 1, s.bytes, dump);
            t0 = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
        }
    }
    seconds = secondsSince(t0);
    allocations = gAllocations.load() - allocations;
    long rss1 = 0, hwm1 = 0;
    residentKiB(rss1, hwm1);
    if (dump)
        std::fclose(dump);
    for (CmSurface2DUP*& surface : inSurfaces)
        destroyCMSurface2DUP(surface);
    if (outSurface)
        destroyCMSurface2DUP(outSurface);
    const int timed = std::max(total - WARMUP, 1);
    std::printf("{\"width\": %d, \"height\": %d, \"frames\": %d, \"seconds\": %.6f, \"fps\": %.3f, "
                "\"allocations_per_frame\": %.3f, \"rss_start_kib\": %ld, \"peak_growth_kib\": %ld, "
                "\"frame_kib\": %.1f}\n",
                s.width, s.height, timed, seconds, timed / seconds, double(allocations) / timed, rss0, hwm1 - rss0,
                s.bytes / 1024.0);
    return 0;
}

// ---- memory floor --------------------------------------------------------------

/// Threads meet here after every frame. They spin, as the device's workers do
/// between launches: a sleeping barrier would add a wake-up per frame that the
/// library does not pay, and so lower the floor.
class SpinBarrier {
public:
    explicit SpinBarrier(int n) : count(n) {}
    void arriveAndWait() {
        const unsigned seen = round.load(std::memory_order_acquire);
        if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            arrived.store(0, std::memory_order_relaxed);
            round.store(seen + 1, std::memory_order_release);
            return;
        }
        for (int spins = 0; round.load(std::memory_order_acquire) == seen; ++spins)
            if (spins % 1024 == 1023)
                std::this_thread::yield();
    }

private:
    const int count;
    alignas(64) std::atomic<int> arrived{0};
    alignas(64) std::atomic<unsigned> round{0};
};

/// The bytes a blended frame must touch, streamed with plain copies: the
/// current frame read into the output and the reference read into its new
/// copy, split into one band per thread as the device splits its work.
int memoryFloor(const Sequence& s, int threads, int repeat) {
    threads = std::max(threads, 1);
    PageBuffer out(s.bytes), refA(s.bytes), refB(s.bytes);
    std::memcpy(refA.data(), s.frames[0].data(), s.bytes);
    const int n = static_cast<int>(s.frames.size());
    const int total = n * std::max(repeat, 1);
    SpinBarrier sync(threads);
    auto band = [&](int t, size_t& begin, size_t& end) {
        begin = s.bytes * t / threads / 64 * 64;
        end = t + 1 == threads ? s.bytes : s.bytes * (t + 1) / threads / 64 * 64;
    };
    auto work = [&](int t) {
        size_t b = 0, e = 0;
        band(t, b, e);
        for (int i = 0; i < total; ++i) {
            const uint8_t* ref = (i & 1 ? refB : refA).data();
            uint8_t* newRef = (i & 1 ? refA : refB).data();
            std::memcpy(out.data() + b, s.frames[i % n].data() + b, e - b);
            std::memcpy(newRef + b, ref + b, e - b);
            sync.arriveAndWait();
        }
    };
    const Clock::time_point t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work, t);
    work(0);
    for (std::thread& t : pool)
        t.join();
    const double seconds = secondsSince(t0);
    std::printf("{\"width\": %d, \"height\": %d, \"frames\": %d, \"threads\": %d, \"seconds\": %.6f, "
                "\"fps\": %.3f, \"bytes_per_frame\": %zu}\n",
                s.width, s.height, total, threads, seconds, total / seconds, 4 * s.bytes);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: zel5-compare gen W H FRAMES OUT.y4m [SIGMA [PAN]]\n"
                         "       zel5-compare run IN.y4m host|surface|own|spatial|stages [--repeat R] [--out OUT.nv12] "
                         "[--sigma S]\n"
                         "       zel5-compare run IN.y4m settings [--set KEY=VALUE]... [--repeat R] [--out OUT.nv12]\n"
                         "       zel5-compare floor IN.y4m THREADS [--repeat R]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    if (mode == "gen" && argc >= 6 && argc <= 8)
        return generate(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5],
                        argc >= 7 ? std::atof(argv[6]) : 6.0, argc == 8 ? std::atoi(argv[7]) : 0);
    if ((mode != "run" && mode != "floor") || argc < 4)
        return usage();
    int repeat = 1;
    const char* outPath = nullptr;
    double sigma = 6.0;
    zel5::integration::Settings settings;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--set") == 0) {
            const std::string kv = argv[i + 1];
            const size_t eq = kv.find('=');
            std::string why;
            if (eq == std::string::npos ||
                settings.set(kv.substr(0, eq), kv.substr(eq + 1), why) != zel5::integration::SetResult::Ok) {
                std::fprintf(stderr, "--set %s: %s\n", kv.c_str(), why.empty() ? "not KEY=VALUE" : why.c_str());
                return 2;
            }
        } else if (std::strcmp(argv[i], "--repeat") == 0)
            repeat = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--out") == 0)
            outPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--sigma") == 0)
            sigma = std::atof(argv[i + 1]);
        else
            return usage();
    }
    Sequence s;
    if (!load(argv[2], s))
        return 1;
    if (mode == "floor")
        return memoryFloor(s, std::atoi(argv[3]), repeat);
    const std::string style = argv[3];
    if (style != "host" && style != "surface" && style != "own" && style != "spatial" &&
        style != "stages" && style != "settings")
        return usage();
    const int status = runLibrary(s, style, repeat, outPath, sigma, settings);
    destroy_tnr_inst();
    return status;
}
