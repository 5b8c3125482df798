// Replaces the global allocation functions with counting forms over malloc, so
// that the pipeline benchmark can report heap allocations per steady frame.

#include "AllocationCounter.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<bool> tracing{false};
thread_local bool inTrace = false;

/// With tracing on, writes the caller's stack to stderr (unresolved frames;
/// addr2line or the symbol names beside them place the allocation).
void traceAllocation(std::size_t size) {
    if (!tracing.load(std::memory_order_relaxed) || inTrace)
        return;
    inTrace = true;
    void* frames[24];
    const int n = backtrace(frames, 24);
    char head[64];
    const int len = snprintf(head, sizeof head, "allocation of %zu bytes:\n", size);
    if (write(2, head, size_t(len)) < 0) {
    }
    backtrace_symbols_fd(frames, n, 2);
    inTrace = false;
}

void* countedAlloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    traceAllocation(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a + (size ? 0 : a)))
        return p;
    throw std::bad_alloc();
}

} // namespace

uint64_t zel5::bench::allocationCount() { return allocations.load(std::memory_order_relaxed); }
void zel5::bench::traceAllocations(bool on) { tracing.store(on, std::memory_order_relaxed); }

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
