// libFuzzer entry of the command-line options target.

#include "fuzz/targets/FuzzTargets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return zel5::fuzz::cliOptions({data, size}); }
