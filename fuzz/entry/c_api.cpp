// libFuzzer entry of the C interface target.

#include "fuzz/targets/FuzzTargets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

/// Two device workers are plenty for frames of a few dozen pixels.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("ZEL5_DEVICE_THREADS", "2", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return zel5::fuzz::cApi({data, size}); }
