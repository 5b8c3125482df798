// libFuzzer entry of the y4m reader target.

#include "fuzz/targets/FuzzTargets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return zel5::fuzz::y4mReader({data, size}); }
