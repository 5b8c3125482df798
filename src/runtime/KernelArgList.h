#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace zel5 {

/// Kernel arguments by position: entry i is (size in bytes, pointer to the
/// value) of argument i. A fixed-capacity list on the stack, so that the
/// stages' per-frame argument updates allocate nothing; no kernel takes more
/// than CAPACITY arguments. Entries past the capacity are not kept and mark
/// the list overflowed (the runtime then refuses it).
class KernelArgList {
public:
    using Entry = std::pair<uint64_t, const void*>;
    static constexpr size_t CAPACITY = 16;

    KernelArgList() = default;
    KernelArgList(std::initializer_list<Entry> entries) {
        for (const Entry& e : entries)
            push_back(e);
    }

    void push_back(const Entry& e) {
        if (count == CAPACITY) {
            assert(!"more kernel arguments than a kernel takes");
            overflow = true;
            return;
        }
        items[count++] = e;
    }
    void emplace_back(uint64_t size, const void* value) { push_back(Entry{size, value}); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    /// True when more than CAPACITY entries were added.
    bool overflowed() const { return overflow; }
    const Entry& operator[](size_t i) const { return items[i]; }
    const Entry* begin() const { return items; }
    const Entry* end() const { return items + count; }

private:
    Entry items[CAPACITY] = {};
    size_t count = 0;
    bool overflow = false;
};

} // namespace zel5
