#include "src/diagnostics/TraceMask.h"

#include "src/diagnostics/Logger.h"

#include <array>

namespace zel5 {

namespace {

struct TraceKeyword {
    std::string_view keyword;
    int32_t bits;
};

// Every bit a keyword can set except txt and 0x40000000.
constexpr int32_t TRACE_ALL = static_cast<int32_t>(0xBFFFFDFFu);

constexpr std::array TRACE_KEYWORDS{
    TraceKeyword{"kernel", TRACE_KERNEL},   TraceKeyword{"perf", TRACE_PERF},       TraceKeyword{"tnr", TRACE_TNR},
    TraceKeyword{"ds", TRACE_DS},           TraceKeyword{"ims", TRACE_IMS},         TraceKeyword{"bc", TRACE_BC},
    TraceKeyword{"blend", TRACE_BLEND},     TraceKeyword{"convert", TRACE_CONVERT}, TraceKeyword{"txt", TRACE_TXT},
    TraceKeyword{"verbose", TRACE_VERBOSE}, TraceKeyword{"turbo", TRACE_TURBO},     TraceKeyword{"debug", TRACE_DEBUG},
    TraceKeyword{"param", TRACE_DEBUG},     TraceKeyword{"jit", TRACE_JIT},         TraceKeyword{"in", TRACE_IN},
    TraceKeyword{"out", TRACE_OUT},         TraceKeyword{"motion", TRACE_MOTION},
};

} // namespace

/// \brief Turns a TNR_TRACE value into the trace mask.
///
/// Keywords are matched as case-sensitive substrings without any parsing of
/// separators, so they also fire inside longer words ("timing" sets in).
/// \param value the variable's text
/// \return the mask
int32_t traceMaskFromString(std::string_view value) {
    int32_t mask = value.find("all") != std::string_view::npos ? TRACE_ALL : 0;
    for (const TraceKeyword& k : TRACE_KEYWORDS) {
        if (value.find(k.keyword) != std::string_view::npos)
            mask |= k.bits;
    }
    return mask;
}

} // namespace zel5
