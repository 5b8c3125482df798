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
};

/// "y4m", "nv12", "i420" (also "yuv" for i420).
std::optional<VideoFormat> parseFormatName(const std::string& name);
/// The format a file name's extension implies (.y4m, .nv12, .yuv, .i420).
std::optional<VideoFormat> formatFromExtension(const std::string& path);
/// "WxH" with even positive sides; CliError(EXIT_USAGE) otherwise.
void parseSize(const std::string& text, int& width, int& height);

/// Opens path ("-" is standard input). Y4M is recognised by its first bytes;
/// anything else is raw and needs a size.
std::unique_ptr<FrameReader> openReader(const std::string& path, const InputSpec& spec);
/// Opens path ("-" is the video output stdoutFd) for frames described by info.
std::unique_ptr<FrameWriter> openWriter(const std::string& path, VideoFormat format, const StreamInfo& info,
                                        int stdoutFd);

} // namespace zel5::cli
