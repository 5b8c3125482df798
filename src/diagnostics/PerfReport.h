#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel5 {

/// Accumulated time of one name in the timing table.
struct TimingEntry {
    uint64_t totalUs = 0;
    int32_t calls = 0;
};

using TimingTable = std::unordered_map<std::string, TimingEntry>;

/// Header line and one row per table entry, largest total first, formatted
/// as the performance report prints them.
std::vector<std::string> perfReportLines(const TimingTable& table, uint64_t e2eUs);

} // namespace zel5
