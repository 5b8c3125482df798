// Frame time and peak memory of the default pipeline for 1080p and 2160p
// sequences, in both calling styles, and of the legacy pipeline (host memory,
// selected with OLD), with one device thread and with all cores. Every configuration runs in a child process of its own (the device
// reads ZEL5_DEVICE_THREADS when the runtime starts, and peak memory is per
// process); the parent prints one table.

#include "tests/common/AllocationCounter.h"
#include "tests/api/SyntheticFrames.h"
#include "zel5/zel5_tnr.h"

#include <CLI/CLI.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using zel5::test::Nv12Frame;

struct Config {
    int width;
    int height;
    std::string style; // "host", "surface" or "legacy" (host memory with OLD set)
    unsigned threads;
};

struct Result {
    double msPerFrame = -1;
    long peakRssKb = -1;
    double allocsPerFrame = -1; ///< heap allocations per frame from the STEADY_FROM-th on
};

zel5_bc_1_0_t benchBc() {
    zel5_bc_1_0_t bc{};
    bc.enable = 1;
    bc.do_update = 1;
    bc.coeffs[0] = 770;
    bc.coeffs[1] = 451;
    bc.coeffs[2] = 374;
    bc.tune_sensitivity = 67;
    return bc;
}

/// The pipeline's first frame only primes it and its second sets up the stages'
/// tasks; allocations are counted from the third on.
constexpr int STEADY_FROM = 2;

/// Runs frames + 1 frames (the first only primes the pipeline) and reports the
/// mean time of the blended ones.
Result runChild(const Config& c, int frames, bool traceAllocs) {
    const Nv12Frame clean = zel5::test::makeScene(c.width, c.height);
    std::vector<Nv12Frame> inputs;
    for (int k = 0; k < 3; ++k)
        inputs.push_back(zel5::test::addNoise(clean, 6, 1 + k));
    zel5_bc_1_0_t bc = benchBc();
    zel5_blend_1_0_t blend{};
    blend.max_recursive_similarity = 10;
    const size_t bytes = inputs[0].bytes();

    Result r;
    std::vector<double> frameMs; // blended frames only
    frameMs.reserve(size_t(frames));
    uint64_t allocsAtStart = 0;
    if (c.style == "host" || c.style == "legacy") {
        Nv12Frame out(c.width, c.height);
        for (int k = 0; k <= frames; ++k) {
            bc.is_first_frame = 0;
            if (k == STEADY_FROM) {
                allocsAtStart = zel5::bench::allocationCount();
                zel5::bench::traceAllocations(traceAllocs);
            }
            if (k == STEADY_FROM + 1)
                zel5::bench::traceAllocations(false);
            const auto start = std::chrono::steady_clock::now();
            run_tnr_frame(c.width, c.height, c.width, inputs[k % 3].data(), out.data(), nullptr, nullptr, &bc, &blend);
            if (k > 0)
                frameMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        r.allocsPerFrame = double(zel5::bench::allocationCount() - allocsAtStart) / (frames + 1 - STEADY_FROM);
        destroy_tnr_inst();
    } else {
        std::vector<zel5::test::PageMemory> in;
        std::vector<CmSurface2DUP*> inSurface(3, nullptr);
        zel5::test::PageMemory outMem(bytes);
        CmSurface2DUP* outSurface = nullptr;
        createCmSurface2DUP(c.width, c.height, VA_CM_FMT_NV12, outMem.data(), outSurface);
        for (int k = 0; k < 3; ++k) {
            in.emplace_back(bytes);
            in[k].load(inputs[k]);
            createCmSurface2DUP(c.width, c.height, VA_CM_FMT_NV12, in[k].data(), inSurface[k]);
        }
        for (int k = 0; k <= frames; ++k) {
            bc.is_first_frame = 0;
            if (k == STEADY_FROM) {
                allocsAtStart = zel5::bench::allocationCount();
                zel5::bench::traceAllocations(traceAllocs);
            }
            if (k == STEADY_FROM + 1)
                zel5::bench::traceAllocations(false);
            const auto start = std::chrono::steady_clock::now();
            run_zel5us_frame(c.width, c.height, c.width, inSurface[k % 3], outSurface, nullptr, nullptr, &bc, &blend,
                             true, 0);
            if (k > 0)
                frameMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        r.allocsPerFrame = double(zel5::bench::allocationCount() - allocsAtStart) / (frames + 1 - STEADY_FROM);
        for (auto*& s : inSurface)
            destroyCMSurface2DUP(s);
        destroyCMSurface2DUP(outSurface);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The median: on a shared machine a few frames lose their cores for a while.
    std::sort(frameMs.begin(), frameMs.end());
    r.msPerFrame = frameMs[frameMs.size() / 2];
    r.peakRssKb = usage.ru_maxrss;
    return r;
}

std::string selfPath() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), size_t(n)) : std::string("zel5-pipeline-bench");
}

/// One configuration in a child process; its result line starts with "RESULT".
Result runInChild(const Config& c, int frames) {
    const std::string cmd = std::string(c.style == "legacy" ? "OLD=1 " : "") +
                            "ZEL5_DEVICE_THREADS=" + std::to_string(c.threads) + " '" + selfPath() +
                            "' --child --width " + std::to_string(c.width) + " --height " + std::to_string(c.height) +
                            " --style " + c.style + " --frames " + std::to_string(frames) + " 2>/dev/null";
    Result r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return r;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        double ms = 0, allocs = 0;
        long kb = 0;
        if (std::sscanf(line, "RESULT %lf %ld %lf", &ms, &kb, &allocs) == 3) {
            r.msPerFrame = ms;
            r.peakRssKb = kb;
            r.allocsPerFrame = allocs;
        }
    }
    pclose(pipe);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Frame time and peak memory of the default and legacy pipelines"};
    bool child = false;
    int frames = 20;
    int width = 0, height = 0;
    std::string style = "host";
    bool quick = false;
    bool traceAllocs = false;
    std::vector<unsigned> threadCounts;
    std::vector<std::string> styles{"host", "surface", "legacy"};
    app.add_flag("--child", child, "run one configuration and print its RESULT line");
    app.add_option("--frames", frames, "blended frames per configuration")->check(CLI::PositiveNumber);
    app.add_option("--width", width, "frame width (child)");
    app.add_option("--height", height, "frame height (child)");
    app.add_option("--style", style, "host, surface or legacy (child)")
        ->check(CLI::IsMember({"host", "surface", "legacy"}));
    app.add_flag("--quick", quick, "1080p only");
    app.add_flag("--trace-allocations", traceAllocs,
                 "child: write a stack trace of each allocation of the first steady frame to stderr");
    app.add_option("--threads", threadCounts, "device thread counts to run (default: 1 and all cores)");
    app.add_option("--styles", styles, "styles to run (default: host surface legacy)")
        ->check(CLI::IsMember({"host", "surface", "legacy"}));
    CLI11_PARSE(app, argc, argv);

    if (child) {
        const Result r = runChild({width, height, style, 0}, frames, traceAllocs);
        std::printf("RESULT %.3f %ld %.2f\n", r.msPerFrame, r.peakRssKb, r.allocsPerFrame);
        return 0;
    }

    unsetenv("TNR_TRACE");
    unsetenv("OLD");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (threadCounts.empty())
        threadCounts = {1u, cores};
    std::vector<std::pair<int, int>> sizes{{1920, 1080}};
    if (!quick)
        sizes.emplace_back(3840, 2160);
    std::printf("%-11s %-8s %8s %12s %14s %13s %18s\n", "size", "style", "threads", "median ms", "peak RSS MiB",
                "allocs/frame", "speed-up / threads");
    for (const auto& [w, h] : sizes)
        for (const std::string& s : styles) {
            double oneThreadMs = -1; // thread scaling against the one-thread run of this size and style
            for (unsigned t : threadCounts) {
                const Result r = runInChild({w, h, s, t}, frames);
                if (t == 1)
                    oneThreadMs = r.msPerFrame;
                std::printf("%4dx%-6d %-8s %8u %12.2f %14.1f %13.2f", w, h, s.c_str(), t, r.msPerFrame,
                            r.peakRssKb / 1024.0, r.allocsPerFrame);
                if (oneThreadMs > 0 && r.msPerFrame > 0)
                    std::printf(" %18.2f", oneThreadMs / r.msPerFrame / t);
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    return 0;
}
