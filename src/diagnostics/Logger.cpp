#include "src/diagnostics/Logger.h"

#include "src/api/GlobalCounters.h"
#include "src/diagnostics/PerfReport.h"
#include "src/diagnostics/RoundedMicros.h"
#include "src/diagnostics/SafeFile.h"
#include "src/diagnostics/TraceMask.h"
#include "zel5/zel5.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <system_error>
#include <unistd.h>

namespace zel5 {

namespace {

constexpr const char* LOG_PATH = "/tmp/tnr.log";

std::span<const std::byte> bytesOf(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

void writeStdout(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

/// The installed callback and its argument; read for every line, so a copy is
/// taken under the lock and called outside it (a callback may take locks of
/// its own, an interpreter's, say, that another thread holds while it waits
/// for the library).
struct CallbackSlot {
    std::mutex lock;
    Logger::Callback callback = nullptr;
    void* user = nullptr;
};

CallbackSlot& callbackSlot() {
    // Never destroyed: lines may be logged during static destruction.
    static CallbackSlot* const slot = new CallbackSlot;
    return *slot;
}

/// \return whether a callback took the line
bool toCallback(int level, const std::string& line) {
    CallbackSlot& slot = callbackSlot();
    Logger::Callback callback = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(slot.lock);
        callback = slot.callback;
        user = slot.user;
    }
    if (callback == nullptr)
        return false;
    callback(user, level, line.c_str());
    return true;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

/// \brief The level a line is handed to the callback with, from its text: the
/// library's lines carry no level of their own. Failures and errors first,
/// then what was refused or skipped; the rest are status lines, or trace lines
/// when tracing was asked for.
int levelOf(const std::string& text, int32_t mask) {
    if (startsWith(text, "ERROR") || startsWith(text, "CM-ERROR") || text.find("failed") != std::string::npos ||
        text.find("Failed") != std::string::npos)
        return ZEL5_LOG_ERROR;
    if (text.find("refused") != std::string::npos || text.find("skipped") != std::string::npos ||
        text.find("rejected") != std::string::npos)
        return ZEL5_LOG_WARNING;
    return mask != 0 ? ZEL5_LOG_DEBUG : ZEL5_LOG_INFO;
}

/// Text without its trailing line breaks.
std::string withoutLineBreak(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

/// Closes a descriptor when the dump is done, also when the int dump throws.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd(fd) {}
    ~FdCloser() { ::close(fd); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd;
};

} // namespace

struct Logger::Impl {
    int logFd = -1;
    int32_t mask = 0;
    std::chrono::steady_clock::time_point start;
    TimingTable table;
    // Pipelines driven from different threads log at once: one lock keeps
    // each line whole in both outputs, one guards the timing table, one keeps
    // a dump's file to a single writer. A dump logs its text lines, so the
    // dump lock is taken before the stream lock, never after it.
    std::mutex streamLock;
    std::mutex tableLock;
    std::mutex dumpLock;

    /// Dumps count elements as "[i] = value" trace lines or as raw bytes.
    template <typename T, typename Value> void dump(Logger& logger, int fd, const T* data, int count, Value asValue) {
        if (count <= 0 || data == nullptr)
            return;
        if (mask & TRACE_TXT) {
            for (int i = 0; i < count; ++i)
                logger.LogMsg(1, "[" + std::to_string(i) + "] = " + std::to_string(asValue(data[i])));
        } else {
            writeAll(fd, std::as_bytes(std::span(data, static_cast<size_t>(count))));
        }
    }

    std::string dumpPath(const std::string& name) const {
        return "/tmp/" + name + ((mask & TRACE_TXT) ? ".txt" : ".bin");
    }
};

/// \brief The process-wide logger, created on first use.
///
/// The instance is never destroyed: code running during static destruction
/// may still log. Its exit work (the report and closing the log file) runs
/// from an exit handler registered once the instance exists.
/// \return the instance
Logger* Logger::getLogger() {
    static Logger* const instance = [] {
        Logger* logger = new Logger();
        std::atexit([] {
            Logger* l = getLogger();
            if (l->impl->mask & (TRACE_PERF | TRACE_KERNEL))
                l->PrintPerf();
            if (l->impl->logFd >= 0) {
                ::close(l->impl->logFd);
                l->impl->logFd = -1;
            }
        });
        return logger;
    }();
    return instance;
}

/// \brief Opens "/tmp/tnr.log" for appending and reads TNR_TRACE once.
Logger::Logger() : impl(new Impl) {
    // A log file that cannot be opened (or a link planted at its name) leaves
    // the trace lines on standard output only.
    impl->logFd = openDiagnosticsFile(LOG_PATH, true);
    if (const char* trace = std::getenv("TNR_TRACE")) {
        impl->mask = traceMaskFromString(trace);
    } else if (!toCallback(ZEL5_LOG_INFO, "no log setting")) {
        writeStdout("no log setting\r\n");
    }
    // Origin of the end-to-end time; taken also without TNR_TRACE so that a
    // report asked for directly measures from the logger's creation.
    impl->start = std::chrono::steady_clock::now();
}

/// \brief Releases the log file; the process-wide instance is never destroyed.
Logger::~Logger() {
    if (impl->logFd >= 0)
        ::close(impl->logFd);
    delete impl;
}

/// \return the trace mask (fixed after construction)
int32_t Logger::Loglevel() const { return impl->mask; }

/// \brief Writes text and a line break to the log file and to standard output,
/// flushed; with a callback installed, hands it the line instead.
/// \param enable 0 drops the line
/// \param text the line, without prefix
void Logger::LogMsg(int enable, const std::string& text) {
    if (enable == 0)
        return;
    // Some texts end in a line break of their own (the runtime's CM-ERROR
    // lines): the callback takes the line without it.
    if (toCallback(levelOf(text, impl->mask), withoutLineBreak(text)))
        return;
    const std::string line = text + "\n";
    std::lock_guard<std::mutex> lock(impl->streamLock);
    if (impl->logFd >= 0)
        writeAll(impl->logFd, bytesOf(line));
    writeStdout(line);
}

/// \brief Installs the callback that takes every line (null: standard output
/// and the log file again).
void Logger::setCallback(Callback callback, void* user) {
    CallbackSlot& slot = callbackSlot();
    std::lock_guard<std::mutex> lock(slot.lock);
    slot.callback = callback;
    slot.user = user;
}

void Logger::writeOutput(const std::string& text, int level) {
    if (toCallback(level, withoutLineBreak(text)))
        return;
    writeStdout(text);
}

/// \brief Adds a time to the timing table under name.
/// \param us elapsed µs
void Logger::LogTimer(std::string name, uint64_t us) {
    std::lock_guard<std::mutex> lock(impl->tableLock);
    auto [it, inserted] = impl->table.try_emplace(std::move(name), TimingEntry{us, 1});
    if (!inserted) {
        it->second.totalUs += us;
        it->second.calls += 1;
    }
}

/// \brief Dumps count bytes to "/tmp/<name>.bin", or as signed trace lines with txt.
///
/// A file that cannot be opened is reported with a trace line.
void Logger::LogArray(int enable, char* data, int count, std::string name, bool append) {
    if (enable == 0)
        return;
    const std::string path = impl->dumpPath(name);
    std::lock_guard<std::mutex> lock(impl->dumpLock);
    const int fd = openDiagnosticsFile(path, append);
    if (fd < 0) {
        LogMsg(1, "Failed to open " + path);
        return;
    }
    FdCloser closer(fd);
    impl->dump(*this, fd, data, count, [](char c) { return static_cast<int>(static_cast<signed char>(c)); });
}

/// \brief Dumps count ints (host byte order) to "/tmp/<name>.bin", or as trace lines with txt.
/// \throw std::system_error when the file cannot be opened
void Logger::LogArray(int enable, int* data, int count, std::string name, bool append) {
    if (enable == 0)
        return;
    const std::string path = impl->dumpPath(name);
    std::lock_guard<std::mutex> lock(impl->dumpLock);
    const int fd = openDiagnosticsFile(path, append);
    if (fd < 0)
        throw std::system_error(errno, std::system_category(), "failed to open " + path);
    FdCloser closer(fd);
    impl->dump(*this, fd, data, count, [](int v) { return v; });
}

/// \brief Logs the performance report: kernel average, end-to-end time and
/// every timing entry, largest total first. The table keeps its entries.
void Logger::PrintPerf() {
    LogMsg(1, "--------------Performance information---------------------");
    if ((impl->mask & TRACE_KERNEL) && frameCount > 0)
        LogTimer("Kernel_Average",
                 std::atomic_ref<uint64_t>(totalKernelUs).load(std::memory_order_relaxed) / frameCount);
    const uint64_t e2e = roundedMicros(std::chrono::steady_clock::now() - impl->start);
    LogTimer("E2ETotal", e2e);
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(impl->tableLock);
        lines = perfReportLines(impl->table, e2e);
    }
    for (const std::string& line : lines)
        LogMsg(1, line);
}

} // namespace zel5
