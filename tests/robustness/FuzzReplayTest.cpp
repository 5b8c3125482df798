// Every committed fuzz input, seeds and regressions, run through the fuzz
// target bodies in the ordinary build (and so under the sanitizer builds of
// scripts/test): an input that once crashed a target stays a test.

#include "fuzz/targets/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace zel5::test {
namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*body)(std::span<const uint8_t>);
};

const Target TARGETS[] = {
    {"container_loader", fuzz::containerLoader}, {"frame_api", fuzz::frameApi},     {"y4m_reader", fuzz::y4mReader},
    {"param_reader", fuzz::paramReader},         {"cli_options", fuzz::cliOptions}, {"c_api", fuzz::cApi},
};

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryCommittedInputRunsCleanly) {
    const Target& t = GetParam();
    size_t inputs = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(ZEL5_FUZZ_DIR) / kind / t.name;
        if (!fs::is_directory(dir)) {
            continue;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            const std::vector<uint8_t> bytes = readAll(entry.path());
            EXPECT_EQ(t.body(bytes), 0);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0u) << "no committed inputs for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(TARGETS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel5::test
