// Prints the library's version banner, times a few frame-sized copies through
// the library and leaves the performance report to the library, which prints
// it at exit when TNR_TRACE has perf or kernel.
#include "diagnostics/Logger.h"
#include "diagnostics/Timer.h"
#include "zel5/zel5_tnr.h"

#include <cstdio>
#include <vector>

int main() {
    std::printf("%s\n", get_tnr_version());

    constexpr int WIDTH = 1920;
    constexpr int HEIGHT = 1080;
    constexpr size_t FRAME_BYTES = size_t{WIDTH} * HEIGHT * 3 / 2; // NV12
    constexpr int FRAMES = 60;
    std::vector<unsigned char> in(FRAME_BYTES, 0x80);
    std::vector<unsigned char> out(FRAME_BYTES);

    int failures = 0;
    {
        zel5::Timer all("demo_all_copies");
        for (int i = 0; i < FRAMES; ++i) {
            zel5::Timer one("demo_frame_copy");
            failures += memcpy_s(out.data(), out.size(), in.data(), in.size()) != 0;
        }
    }
    std::printf("Copied %d NV12 frames of %dx%d with memcpy_s, %d failed\n", FRAMES, WIDTH, HEIGHT, failures);

    if (!zel5::traceOn(zel5::TRACE_PERF | zel5::TRACE_KERNEL))
        std::printf("TNR_TRACE has neither perf nor kernel: no performance report\n");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
