#pragma once

#include "zel5/zel5_export.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zel5 {

/// Scoped wall-clock timer recorded in the logger's timing table when the
/// trace bit perf is set (or when forced).
class ZEL5_EXPORT Timer {
public:
    explicit Timer(std::string name, bool force = false);
    /// As above for a name given as a C string: copied only when the timer records,
    /// so that the stages' per-frame timers allocate nothing while timing is off.
    explicit Timer(const char* name, bool force = false);
    ~Timer();
    void stop();
    uint64_t execTime();
    void print();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
    std::string name;
    bool stopped = false;
    bool enabled = false;
};

} // namespace zel5
