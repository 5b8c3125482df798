#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zel5::cli {

/// What a video stream carries besides its frames: size, rate and the Y4M
/// tags that an output keeps from its input.
struct StreamInfo {
    int width = 0;
    int height = 0;
    int rateNum = 30;
    int rateDen = 1;
    std::string interlace = "p";         ///< Y4M I tag: p or ? (both progressive here)
    std::string aspect = "1:1";          ///< Y4M A tag
    std::string chroma = "420jpeg";      ///< Y4M C tag, one of the 8-bit 4:2:0 variants
    std::vector<std::string> extensions; ///< Y4M X tags, without the X
    std::optional<int> frameCount;       ///< known for regular files
};

} // namespace zel5::cli
