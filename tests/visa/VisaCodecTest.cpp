// The emitter's byte code reads back into the kernel it was written from.

#include "kernels/KernelInterface.h"
#include "kernels/KernelLibrary.h"
#include "visa/VisaCodec.h"

#include <gtest/gtest.h>

namespace zel5::visa {
namespace {

TEST(VisaCodec, EveryKernelReadsBack) {
    for (size_t i = 0; i < kernels::kernelTable().size(); ++i) {
        const Kernel k = buildKernel(i);
        const KernelObject o = encodeKernel(k);
        Kernel back;
        std::string error;
        ASSERT_TRUE(decodeKernel(o.bytes, back, &error)) << k.name << ": " << error;
        EXPECT_TRUE(back == k) << k.name;
        EXPECT_EQ(kernelText(back), kernelText(k));
    }
}

} // namespace
} // namespace zel5::visa
