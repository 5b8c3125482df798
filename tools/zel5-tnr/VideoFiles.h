#pragma once

#include "FrameReader.h"
#include "FrameWriter.h"
#include "RawFormat.h"

#include <memory>
#include <optional>
#include <string>

namespace zel5::cli {

/// How to read an input: the format when the caller names it, and the frame
/// size (required for raw input, checked against a Y4M header).
struct InputSpec {
    std::optional<VideoFormat> format;
    int width = 0;
    int height = 0;
    int rateNum = 30;
    int rateDen = 1;
    /// Where width x height came from, for the message when a Y4M header
    /// differs: empty for --size, else a name such as "the input in.y4m".
    std::string sizeFrom;
    /// The stream is read for its luma only (scores): Y4M of any 8-bit chroma layout is taken.
    bool lumaOnly = false;
};

/// "y4m", "nv12", "i420" (also "yuv" for i420).
std::optional<VideoFormat> parseFormatName(const std::string& name);
/// The format a file name's extension implies (.y4m, .nv12, .yuv, .i420).
std::optional<VideoFormat> formatFromExtension(const std::string& path);
/// "WxH" with positive sides of at most 16384 (even ones unless allowOdd); CliError(EXIT_USAGE) otherwise.
void parseSize(const std::string& text, int& width, int& height, bool allowOdd = false);

/// Opens path ("-" is standard input). Y4M is recognised by its first bytes;
/// anything else is raw and needs a size. An empty input is refused here
/// (CliError(EXIT_BAD_INPUT)), before any output is opened.
std::unique_ptr<FrameReader> openReader(const std::string& path, const InputSpec& spec);
/// Opens path ("-" is the video output stdoutFd) for frames described by info.
std::unique_ptr<FrameWriter> openWriter(const std::string& path, VideoFormat format, const StreamInfo& info,
                                        int stdoutFd);

} // namespace zel5::cli
