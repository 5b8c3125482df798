#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zel5::cli {

/// How a Y4M stream samples its chroma (8-bit planes after the luma plane).
enum class ChromaLayout {
    Yuv420,    ///< two planes of ceil(W / 2) x ceil(H / 2)
    Yuv422,    ///< two planes of ceil(W / 2) x H
    Yuv411,    ///< two planes of ceil(W / 4) x H
    Yuv444,    ///< two planes of W x H
    Yuv444A,   ///< three planes of W x H (the third is alpha)
    Monochrome ///< no chroma
};

/// Bytes of one frame's chroma (and alpha) planes in that layout.
size_t chromaBytes(ChromaLayout layout, int width, int height);

/// What a video stream carries besides its frames: size, rate and the Y4M
/// tags that an output keeps from its input.
struct StreamInfo {
    int width = 0;
    int height = 0;
    int rateNum = 30;
    int rateDen = 1;
    std::string interlace = "p";    ///< Y4M I tag: p or ? (both progressive here)
    std::string aspect = "1:1";     ///< Y4M A tag
    std::string chroma = "420jpeg"; ///< Y4M C tag
    ChromaLayout layout = ChromaLayout::Yuv420;
    std::vector<std::string> extensions; ///< Y4M X tags, without the X
    std::optional<int> frameCount;       ///< known for regular files
};

} // namespace zel5::cli
