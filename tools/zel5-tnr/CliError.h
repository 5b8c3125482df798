#pragma once

#include <stdexcept>
#include <string>

namespace zel5::cli {

/// Exit statuses of zel5-tnr.
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_BAD_INPUT = 1, ///< malformed, unsupported, mismatched or truncated video data
    EXIT_USAGE = 2,     ///< bad command line or parameter file
    EXIT_IO = 3,        ///< a file that cannot be opened, read or written
};

/// A failure that ends the program with a message and an exit status.
class CliError : public std::runtime_error {
public:
    CliError(ExitCode code, const std::string& message) : std::runtime_error(message), mCode(code) {}
    ExitCode code() const { return mCode; }

private:
    ExitCode mCode;
};

} // namespace zel5::cli
