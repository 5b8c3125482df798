#pragma once

#include <cstdio>

namespace zel5::cli {

/// Where the program's own text and video go. The library prints trace and
/// status lines on standard output (and into its log file); the program
/// moves them to standard error when TNR_TRACE is set and drops them
/// otherwise, so that a video or a table on standard output stays clean.
struct Console {
    int stdoutFd = 1;        ///< the process's real standard output
    std::FILE* out = stdout; ///< tables and reports (the real standard output)

    /// Takes the real standard output for the program and redirects the library's.
    static Console takeOver();
};

} // namespace zel5::cli
