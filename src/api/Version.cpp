#include "zel5/zel5_tnr.h"

#include "src/diagnostics/Logger.h"

/// \return the constant version banner
const char* get_tnr_version() { return "=============OBX TNR Implementation================="; }

/// \brief Prints the performance report if the trace bits perf or kernel ask for it.
void print_perf_info() {
    if (zel5::traceOn(zel5::TRACE_PERF | zel5::TRACE_KERNEL))
        zel5::Logger::getLogger()->PrintPerf();
}
