// The container embedded in the library: every kernel's byte code as the
// emitter writes it from its description, followed by its native binary.

#include "kernels/KernelInterface.h"
#include "kernels/container/Container.h"
#include "kernels/container/IsaCode.h"
#include "kernels/KernelLibrary.h"
#include "visa/VisaCodec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zel5::container {
namespace {

TEST(IsaCode, EmbedsTheEmittedKernelsWithTheirRealSize) {
    ContainerInfo info;
    std::string error;
    ASSERT_TRUE(parseContainer({isa_code, zel5::ISA_CODE_SIZE}, info, &error)) << error;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(isa_code) % 16, 0u);
    const auto table = kernels::kernelTable();
    ASSERT_EQ(info.kernels.size(), table.size());
    // Behind the table: the temporal filter's 35 entries end at 1512, the
    // entries of the stages beyond follow (27 fixed bytes and the name each),
    // then the file-scope counts.
    uint64_t end = 1512 + 4;
    for (size_t k = 35; k < table.size(); ++k)
        end += 27 + std::strlen(table[k].name);
    EXPECT_EQ(info.kernels[0].objectOffset, end);
    for (size_t k = 0; k < table.size(); ++k) {
        const KernelInfo& kernel = info.kernels[k];
        SCOPED_TRACE(kernel.name);
        EXPECT_EQ(kernel.name, table[k].name);
        const visa::KernelObject want = visa::encodeKernel(visa::buildKernel(k));
        ASSERT_EQ(kernel.objectSize, want.bytes.size());
        EXPECT_EQ(std::memcmp(isa_code + kernel.objectOffset, want.bytes.data(), want.bytes.size()), 0);
        EXPECT_EQ(kernel.inputOffset, kernel.objectOffset + want.inputPos);
        // One binary record; its code follows the object, and the next object follows it.
        ASSERT_EQ(kernel.binaries.size(), 1u);
        EXPECT_EQ(kernel.binaries[0].platform, 10);
        EXPECT_EQ(kernel.objectOffset, end);
        EXPECT_EQ(kernel.binaries[0].offset, kernel.objectOffset + kernel.objectSize);
        if (zel5::ISA_CODE_FINALIZED)
            EXPECT_GT(kernel.binaries[0].size, 0u);
        end = kernel.binaries[0].offset + uint64_t{kernel.binaries[0].size};
    }
    EXPECT_EQ(end, zel5::ISA_CODE_SIZE);
}

} // namespace
} // namespace zel5::container
