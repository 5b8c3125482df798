#pragma once

#include <cstdint>

namespace zel5::bench {

/// Heap allocations (operator new of any form) made by this process so far,
/// the library's included: the benchmark replaces the global allocation
/// functions, and the shared library binds to them.
uint64_t allocationCount();

/// Writes a stack trace of every later allocation to stderr while on.
void traceAllocations(bool on);

} // namespace zel5::bench
