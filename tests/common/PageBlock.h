#pragma once

// Page-aligned, zeroed memory in whole pages, as user-memory surfaces need
// for the frames tests hand to the library.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace zel5::test {

class PageBlock {
public:
    /// bytes rounded up to whole pages; data() is null when the allocation fails.
    explicit PageBlock(size_t bytes) {
        const size_t page = static_cast<size_t>(getpagesize());
        rounded = (bytes + page - 1) / page * page;
        void* p = nullptr;
        if (posix_memalign(&p, page, rounded) == 0) {
            mem.reset(static_cast<uint8_t*>(p));
            std::memset(p, 0, rounded);
        }
    }
    uint8_t* data() const { return mem.get(); }
    /// The allocated size: whole pages.
    size_t size() const { return rounded; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> mem;
    size_t rounded = 0;
};

} // namespace zel5::test
