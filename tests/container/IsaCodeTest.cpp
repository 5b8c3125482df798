// The container embedded in the library is the one the table builds.

#include "kernels/container/Container.h"
#include "kernels/container/IsaCode.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zel5::container {
namespace {

TEST(IsaCode, EmbedsTheBuiltContainerWithItsRealSize) {
    const std::vector<uint8_t> built = buildContainer();
    ASSERT_EQ(zel5::ISA_CODE_SIZE, built.size());
    EXPECT_EQ(std::memcmp(isa_code, built.data(), built.size()), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(isa_code) % 16, 0u);
    ContainerInfo info;
    std::string error;
    EXPECT_TRUE(parseContainer({isa_code, zel5::ISA_CODE_SIZE}, info, &error)) << error;
    EXPECT_EQ(info.kernels.size(), 35u);
}

} // namespace
} // namespace zel5::container
