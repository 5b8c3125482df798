// Trace output of the legacy stages; runs with TNR_TRACE=convert,ims,param
// (the mask is read once per process). Dumps go to /tmp under names that carry
// the stages' counters and the plane sizes.

#include "NV12Frame.h"
#include "StageDevice.h"
#include "src/pipelines/legacy/Convert.h"
#include "src/diagnostics/Logger.h"
#include "src/pipelines/legacy/IMS.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zel5::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Lines of text that start with prefix.
int linesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class TraceTest : public StageTest {
protected:
    void SetUp() override {
        StageTest::SetUp();
        ASSERT_TRUE(traceOn(TRACE_CONVERT));
        ASSERT_TRUE(traceOn(TRACE_IMS));
        ASSERT_TRUE(traceOn(TRACE_DEBUG));
        ASSERT_FALSE(traceOn(TRACE_TXT));
    }
    /// Removes the dump files named, now and at the end of the test.
    void ownFiles(std::vector<std::string> paths) {
        files = std::move(paths);
        for (const std::string& f : files)
            fs::remove(f);
    }
    void TearDown() override {
        for (const std::string& f : files)
            fs::remove(f);
    }
    std::vector<std::string> files;
};

Buffer<unsigned char> randomPlane(int w, int h, std::mt19937& rng) {
    Buffer<unsigned char> b(w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.row(y)[x] = static_cast<unsigned char>(rng());
    return b;
}

TEST_F(TraceTest, IMSPrintsTheRecordOneValuePerLine) {
    IMS ims;
    zel5_ims_1_0_t record = ims.getParams();
    record.enable = 1;
    record.gpu_mode = 2;
    record.outofbounds[15] = 1;
    ims.setParams(142, 62, &record);
    const std::string log = captureStdout([&] { ims.printParams(); });
    EXPECT_EQ(linesStartingWith(log, "--------------zel5_ims_1_0_t--------------"), 1);
    for (const char* array : {" d_ml[", " d_slopes[", " d_top[", " outofbounds["}) {
        SCOPED_TRACE(array);
        EXPECT_EQ(linesStartingWith(log, array), 16);
    }
    EXPECT_EQ(linesStartingWith(log, " enable = 1"), 1);
    EXPECT_EQ(linesStartingWith(log, " update_limit = 0"), 1);
    EXPECT_EQ(linesStartingWith(log, " gpu_mode = 2"), 1);
    EXPECT_EQ(linesStartingWith(log, " d_ml[15] = 58"), 1);
    EXPECT_EQ(linesStartingWith(log, " d_slopes[0] = 4095"), 1);
    EXPECT_EQ(linesStartingWith(log, " outofbounds[15] = 1"), 1);
}

TEST_F(TraceTest, IMSLogsAndDumpsTheHistogramOnlyWhenAdapting) {
    // 142 x 62 frames: quarter planes 36 x 16.
    std::vector<std::string> names;
    for (const char* n : {"0", "1"}) {
        const std::string prefix = std::string("/tmp/") + n + "_IMS_";
        for (const char* plane : {"inY_36x16", "refY_36x16", "inU_18x8", "inV_18x8", "refU_18x8", "refV_18x8"})
            names.push_back(prefix + plane + "_1byte.bin");
        names.push_back(prefix + "outIMS_36x16_2byte.bin");
        names.push_back(prefix + "palParam.bin");
        names.push_back(prefix + "APU_hist.bin");
    }
    ownFiles(names);
    std::mt19937 rng(5);
    Buffer<unsigned char> y = randomPlane(36, 16, rng), u = randomPlane(18, 8, rng), v = randomPlane(18, 8, rng);
    Buffer<unsigned short> out(36, 16, true);
    IMS ims;
    zel5_ims_1_0_t record = ims.getParams();
    record.update_limit = 32;
    record.update_coeff = 16;
    ims.setParams(142, 62, &record);

    const std::string plain = captureStdout([&] { ims.realize(y, u, v, y, u, v, out, 0, true); });
    EXPECT_EQ(countOf(plain, "-------APU->hist_memory-"), 0);
    EXPECT_FALSE(fs::exists("/tmp/0_IMS_APU_hist.bin"));
    EXPECT_EQ(readFile("/tmp/0_IMS_palParam.bin").size(), sizeof(zel5_ims_1_0_t));
    EXPECT_EQ(readFile("/tmp/0_IMS_inY_36x16_1byte.bin").size(), 36u * 16);
    EXPECT_EQ(readFile("/tmp/0_IMS_refV_18x8_1byte.bin").size(), 18u * 8);
    EXPECT_EQ(readFile("/tmp/0_IMS_outIMS_36x16_2byte.bin").size(), 36u * 16 * 2);

    const std::string adapting = captureStdout([&] { ims.realize(y, u, v, y, u, v, out, 1, true); });
    EXPECT_EQ(linesStartingWith(adapting, "-------APU->hist_memory-1"), 1);
    EXPECT_EQ(readFile("/tmp/1_IMS_APU_hist.bin").size(), 8 * sizeof(int32_t));
}

TEST_F(TraceTest, ConvertNumbersItsDumpsPerDirection) {
    std::vector<std::string> names;
    char path[64];
    for (int n = 0; n < 4; ++n)
        for (const char* kind : {"Input", "Output"})
            for (char plane : {'Y', 'U', 'V'}) {
                const bool chroma = plane != 'Y';
                std::snprintf(path, sizeof path, "/tmp/%d_%s%c_%s_1byte.bin", n, kind, plane,
                              chroma ? "23x7" : "46x14");
                names.push_back(path);
            }
    ownFiles(names);

    Convert convert;
    convert.setParams(46, 14);
    NV12Frame frame(46, 14);
    Buffer<unsigned char> y(46, 14, true), u(23, 7, true), v(23, 7, true);
    std::string secondY;
    for (int n = 0; n < 3; ++n) {
        frame.fillRandom(static_cast<uint32_t>(n));
        if (n == 1)
            secondY.assign(reinterpret_cast<const char*>(frame.memory), 46 * 14);
        ASSERT_EQ(convert.realize(frame.surface, y, u, v, true), 0);
    }
    for (int n = 0; n < 2; ++n)
        ASSERT_EQ(convert.realize(y, u, v, frame.surface, true), 0);

    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        for (const char* name : {"_InputY_46x14", "_InputU_23x7", "_InputV_23x7"})
            EXPECT_EQ(fs::exists("/tmp/" + std::to_string(n) + name + "_1byte.bin"), n < 3) << name;
        for (const char* name : {"_OutputY_46x14", "_OutputU_23x7", "_OutputV_23x7"})
            EXPECT_EQ(fs::exists("/tmp/" + std::to_string(n) + name + "_1byte.bin"), n < 2) << name;
    }
    EXPECT_EQ(readFile("/tmp/1_InputY_46x14_1byte.bin"), secondY);
}

} // namespace
} // namespace zel5::test
