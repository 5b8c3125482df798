// Creates the process-wide logger under the caller's TNR_TRACE, prints the
// mask and records one timing, then exits normally so that the logger's exit
// work (the report when perf or kernel is set) shows on standard output.
#include "src/diagnostics/Logger.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    zel5::Logger* logger = zel5::Logger::getLogger();
    std::printf("mask=%x\n", static_cast<unsigned>(logger->Loglevel()));
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "timer") == 0)
        logger->LogTimer("ProbeTimer", 5);
    return 0;
}
