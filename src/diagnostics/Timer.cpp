#include "src/diagnostics/Timer.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/RoundedMicros.h"

namespace zel5 {

/// \brief Starts the measurement.
/// \param name key in the timing table
/// \param force record even when the trace bit perf is not set
Timer::Timer(std::string name, bool force)
    : start(std::chrono::steady_clock::now()), end(start), name(std::move(name)),
      enabled(force || traceOn(TRACE_PERF)) {}

/// \brief Starts the measurement; the name is kept only when the time is recorded.
Timer::Timer(const char* name, bool force)
    : start(std::chrono::steady_clock::now()), end(start), enabled(force || traceOn(TRACE_PERF)) {
    if (enabled)
        this->name = name;
}

/// \brief Records the time unless it has been recorded already.
Timer::~Timer() {
    if (enabled)
        print();
}

/// \brief Takes the end time once; a disabled timer never reads the clock.
void Timer::stop() {
    if (enabled && !stopped) {
        end = std::chrono::steady_clock::now();
        stopped = true;
    }
}

/// \brief Stops the timer and returns the elapsed time.
/// \return whole µs, halves rounded away from zero; 0 for a disabled timer
uint64_t Timer::execTime() {
    stop();
    return roundedMicros(end - start);
}

/// \brief Records the elapsed time in the logger's timing table, at most once.
void Timer::print() {
    const uint64_t us = execTime();
    if (enabled)
        Logger::getLogger()->LogTimer(name, us);
    enabled = false;
}

} // namespace zel5
