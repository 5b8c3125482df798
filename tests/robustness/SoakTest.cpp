// Soak: tens of thousands of small frames through both calling styles, with
// size changes, sequence restarts, keyed and forced adaptive updates, and the
// library torn down and made again in between. Every frame must be the input
// (first frame of a sequence) or a blend of the input and the previous
// output, and the resident memory must stay flat once the working set of all
// sizes exists. The curve is printed ("soak: frame,KiB") for the report.
//
// ZEL5_SOAK_FRAMES sets the length (default 50000); the memcheck stage of
// scripts/test runs a few hundred frames under valgrind.

#include "RobustnessSupport.h"

#include "src/api/GlobalCounters.h"
#include "src/pipelines/default/TNR2.h"

#include <gtest/gtest.h>

#include <array>

namespace zel5::test {
namespace {

constexpr std::array<std::pair<int, int>, 4> SIZES{{{16, 16}, {34, 18}, {64, 48}, {48, 32}}};
constexpr int FRAMES_PER_SIZE = 150;
constexpr int RESTART_EVERY = 40;
constexpr int KEY_EVERY = 25;
constexpr int TEARDOWN_EVERY = 2000;

bool legacy() { return std::getenv("OLD") != nullptr; }

/// One caller stream: its memory, its surfaces (slot streams) and its last output.
struct Stream {
    int slot = -1; ///< -1: run_tnr_frame
    int width = 0;
    int height = 0;
    PageMemory in;
    PageMemory out;
    CmSurface2DUP* inSurface = nullptr;
    CmSurface2DUP* outSurface = nullptr;
    std::vector<unsigned char> previous;
    Records rec;

    void resize(int w, int h) {
        releaseSurfaces();
        width = w;
        height = h;
        in = PageMemory(nv12Bytes(w, h));
        out = PageMemory(nv12Bytes(w, h));
        if (slot >= 0) {
            EXPECT_EQ(createCmSurface2DUP(w, h, VA_CM_FMT_NV12, in.data(), inSurface), 0);
            EXPECT_EQ(createCmSurface2DUP(w, h, VA_CM_FMT_NV12, out.data(), outSurface), 0);
        }
        previous.clear();
    }
    void releaseSurfaces() {
        if (inSurface != nullptr) {
            EXPECT_EQ(destroyCMSurface2DUP(inSurface), 0);
        }
        if (outSurface != nullptr) {
            EXPECT_EQ(destroyCMSurface2DUP(outSurface), 0);
        }
    }
    /// The runtime went with the library: its surfaces are gone, and so is the sequence.
    void forgetRuntime() {
        inSurface = nullptr;
        outSurface = nullptr;
        width = 0;
        height = 0;
    }

    /// Runs frame t; returns false (after a gtest failure) when the output is no blend.
    bool frame(int t, uint64_t seed) {
        const auto [w, h] = SIZES[static_cast<size_t>(t / FRAMES_PER_SIZE + (slot + 1)) % SIZES.size()];
        if (w != width || h != height) {
            resize(w, h);
        }
        fillFrame(in.data(), w, h, w, seed, t);
        const bool restart = t % RESTART_EVERY == 0;
        rec.bc.is_first_frame = restart ? 1 : 0;
        const bool first = previous.empty() || restart;
        if (slot < 0) {
            run_tnr_frame(w, h, w, in.data(), out.data(), &rec.scale, &rec.ims, &rec.bc, &rec.blend);
        } else {
            run_zel5us_frame(w, h, w, inSurface, outSurface, &rec.scale, &rec.ims, &rec.bc, &rec.blend, t % 7 == 0,
                             slot);
            if (t % KEY_EVERY == 0) {
                zel5usParamUpdate(t / KEY_EVERY, false, slot);
            }
        }
        const std::vector<unsigned char> current = in.copy();
        std::vector<unsigned char> result = out.copy();
        bool ok = true;
        if (first) {
            ok = result == current;
        } else {
            for (size_t i = 0; i < result.size() && ok; ++i) {
                ok = result[i] >= std::min(current[i], previous[i]) && result[i] <= std::max(current[i], previous[i]);
            }
        }
        EXPECT_TRUE(ok) << "stream " << slot << " frame " << t << " (" << w << "x" << h
                        << (first ? ", first of its sequence" : "") << ")";
        previous = std::move(result);
        return ok;
    }
};

TEST(Soak, ManySmallFramesKeepMemoryFlatAndEveryFrameABlend) {
    const long frames = envNumber("ZEL5_SOAK_FRAMES", 50000);
    ASSERT_GT(frames, 0);
    const long checkpoints = 20;
    const long step = std::max<long>(1, frames / checkpoints);
    std::array<Stream, 3> streams;
    streams[0].slot = -1;
    streams[1].slot = 0;
    streams[2].slot = 1;
    std::vector<std::pair<long, long>> curve;
    long failures = 0;
    long teardowns = 0;
    {
        for (long t = 0; t < frames && failures < 5; ++t) {
            Stream& s = streams[static_cast<size_t>(t % 3)];
            if (!s.frame(static_cast<int>(t / 3), 1000 + static_cast<uint64_t>(s.slot))) {
                ++failures;
            }
            // With OLD set there is no default pipeline to tear down: the
            // legacy one lives for the process.
            if (t > 0 && t % TEARDOWN_EVERY == 0 && !legacy()) {
                // Surfaces first: after the teardown the runtime is gone.
                for (Stream& each : streams) {
                    each.releaseSurfaces();
                    each.forgetRuntime();
                }
                EXPECT_EQ(destroy_tnr_inst(), 0);
                ++teardowns;
            }
            if (t % step == 0 || t == frames - 1) {
                curve.emplace_back(t, residentKiB());
            }
        }
        for (Stream& each : streams) {
            each.releaseSurfaces();
        }
    }
    std::printf("soak: %ld frames, %ld teardowns (%s)\n", frames, teardowns, legacy() ? "legacy" : "default");
    for (const auto& [t, kib] : curve) {
        std::printf("soak: %ld,%ld\n", t, kib);
    }
    EXPECT_EQ(failures, 0);
    // Once every size has been seen by every stream (a quarter of the run) the
    // memory must not grow: a leak of a few hundred bytes a frame shows here.
    if (frames >= 4 * FRAMES_PER_SIZE * 3 * static_cast<long>(SIZES.size()) / 2) {
        long settled = 0;
        long peak = 0;
        for (const auto& [t, kib] : curve) {
            if (t >= frames / 4 && settled == 0) {
                settled = kib;
            }
            if (settled != 0) {
                peak = std::max(peak, kib);
            }
        }
        EXPECT_LE(peak - settled, 4096) << "resident memory grew from " << settled << " KiB to " << peak << " KiB";
    }
}

} // namespace
} // namespace zel5::test
