// With OLD set, run_tnr_frame says once that the legacy pipeline is not
// available and runs the default pipeline. OLD is read once per process,
// so this is a program of its own.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace zel5::test {
namespace {

int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(LegacyRequest, IsReportedOnceAndTheDefaultPipelineRuns) {
    ASSERT_NE(std::getenv("OLD"), nullptr) << "run with OLD set";
    constexpr int W = 64, H = 48;
    const Nv12Frame clean = makeScene(W, H);
    Records rec;
    std::vector<Nv12Frame> in, out;
    testing::internal::CaptureStdout();
    for (int k = 0; k < 3; ++k) {
        in.push_back(addNoise(clean, 6, 1 + k));
        out.push_back(runHost(in.back(), rec));
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(log, "OLD is set but the legacy pipeline is not available; running the default pipeline"), 1);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_GT(lumaPsnr(out[2], clean), lumaPsnr(in[2], clean) + 1.0);
}

} // namespace
} // namespace zel5::test
