#pragma once

#include "StreamInfo.h"

#include <string>

namespace zel5::cli {

/// The YUV4MPEG2 stream header: "YUV4MPEG2" followed by blank-separated
/// tags (W, H, F, I, A, C, X), ended by a line break.
class Y4mHeader {
public:
    static constexpr const char* MAGIC = "YUV4MPEG2";
    static constexpr size_t MAX_LINE = 4096;

    /// Parses one header line (without '\n'); source names the stream in
    /// messages. Raises CliError(EXIT_BAD_INPUT) on a malformed or unsupported header.
    static StreamInfo parse(const std::string& line, const std::string& source);
    /// The header line for info, with its '\n'.
    static std::string format(const StreamInfo& info);
};

} // namespace zel5::cli
