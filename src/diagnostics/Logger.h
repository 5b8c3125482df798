#pragma once

#include "zel5/zel5_export.h"

#include <cstdint>
#include <string>

namespace zel5 {

/// Trace categories of TNR_TRACE.
enum TraceBit : int32_t {
    TRACE_KERNEL = 0x1,
    TRACE_PERF = 0x2,
    TRACE_TNR = 0x8,
    TRACE_DS = 0x10,
    TRACE_IMS = 0x20,
    TRACE_BC = 0x40,
    TRACE_BLEND = 0x80,
    TRACE_CONVERT = 0x100,
    TRACE_TXT = 0x200,
    TRACE_VERBOSE = 0x400,
    TRACE_TURBO = 0x800,
    TRACE_MOTION = 0x4000, ///< "motion": the camera-motion estimate of every frame
    TRACE_DEBUG = 0x8000,  ///< "debug" and "param"
    TRACE_JIT = 0x8000000,
    TRACE_IN = 0x10000000,
    TRACE_OUT = 0x20000000,
};

/// Process-wide diagnostics: trace mask, trace lines, array dumps, timing table
/// and performance report. (Declaration of the public interface; the
/// implementation owns the private part.)
class ZEL5_EXPORT Logger {
public:
    static Logger* getLogger();

    int32_t Loglevel() const;
    void LogMsg(int enable, const std::string& text);
    void LogTimer(std::string name, uint64_t us);
    void LogArray(int enable, char* data, int count, std::string name, bool append);
    void LogArray(int enable, int* data, int count, std::string name, bool append);
    void PrintPerf();

    /// Receives the library's lines in place of standard output and the log file.
    using Callback = void (*)(void* user, int level, const char* line);
    static void setCallback(Callback callback, void* user);
    /// Text the library writes to standard output outside the trace lines (dump
    /// notices, the bounded copy's messages): to the callback when one is
    /// installed, else to standard output as it is.
    static void writeOutput(const std::string& text, int level);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger();
    ~Logger();
    struct Impl;
    Impl* impl;
};

/// True when the trace mask has any of the bits.
inline bool traceOn(int32_t bits) { return (Logger::getLogger()->Loglevel() & bits) != 0; }

} // namespace zel5
