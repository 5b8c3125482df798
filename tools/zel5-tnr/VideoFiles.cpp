/*
 * Turns format names, sizes and paths into frame readers and writers. openReader() peeks at the
 * first bytes to choose between Y4M and raw, and the chosen reader then takes ownership of the
 * same stream. The writer side makes the same split by format alone. Command-line mistakes and
 * unusable input raise CliError with different exit codes.
 */
#include "VideoFiles.h"

#include "CliError.h"
#include "InputStream.h"
#include "OutputStream.h"
#include "RawReader.h"
#include "RawWriter.h"
#include "Y4mHeader.h"
#include "Y4mReader.h"
#include "Y4mWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zel5::cli {

// Matching is exact and lower case; formatFromExtension() lowers its text before calling this.
std::optional<VideoFormat> parseFormatName(const std::string& name) {
    if (name == "y4m")
        return VideoFormat::Y4m;
    if (name == "nv12")
        return VideoFormat::Nv12;
    if (name == "i420" || name == "yuv")
        return VideoFormat::I420;
    return std::nullopt;
}

std::optional<VideoFormat> formatFromExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory, as in "clips.v2/in", so
    // there is no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return std::nullopt;
    std::string ext = path.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return parseFormatName(ext);
}

void parseSize(const std::string& text, int& width, int& height, bool allowOdd) {
    const size_t x = text.find_first_of("xX");
    // The whole text must be consumed, so "1920x1080x2" fails at the second x. from_chars accepts
    // a minus sign, hence the test for v > 0, and reports overflow through ec.
    auto number = [](const std::string& s, int& v) {
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size() && v > 0;
    };
    if (x == std::string::npos || !number(text.substr(0, x), width) || !number(text.substr(x + 1), height))
        throw CliError(EXIT_USAGE, "--size '" + text + "' is not WIDTHxHEIGHT");
    if (!allowOdd && (width % 2 != 0 || height % 2 != 0))
        throw CliError(EXIT_USAGE, "--size " + text + " is odd; generated scenes have even sides");
    if (width > 16384 || height > 16384)
        throw CliError(EXIT_USAGE, "--size " + text + " is larger than 16384 on a side");
}

/// \brief Sniffs the Y4M magic; a raw input's layout comes from the input options or the extension.
std::unique_ptr<FrameReader> openReader(const std::string& path, const InputSpec& spec) {
    auto input = std::make_unique<InputStream>(path);
    uint8_t head[9] = {};
    const size_t got = input->peek(head);
    if (got == 0)
        throw CliError(EXIT_BAD_INPUT, input->name() + ": empty input, no frames");
    // An input shorter than the magic cannot be Y4M; the length test keeps the unfilled part of
    // head out of the decision.
    const bool looksY4m = got == 9 && std::memcmp(head, Y4mHeader::MAGIC, 9) == 0;
    // An explicit format wins over the magic, and the magic wins over the extension: a Y4M stream
    // named "a.nv12" is read as Y4M unless the caller asks for nv12.
    std::optional<VideoFormat> format = spec.format;
    if (!format)
        format = looksY4m ? std::optional(VideoFormat::Y4m) : formatFromExtension(path);
    if (!format)
        throw CliError(EXIT_BAD_INPUT, input->name() + ": not a Y4M stream; for raw frames give --input-format "
                                                       "nv12|i420 and --size WIDTHxHEIGHT");
    if (*format == VideoFormat::Y4m) {
        auto reader = std::make_unique<Y4mReader>(std::move(input), spec.lumaOnly);
        const StreamInfo& info = reader->info();
        // For Y4M the header decides the size; a given size is only a cross-check, and a width of
        // 0 skips it.
        if (spec.width > 0 && (spec.width != info.width || spec.height != info.height)) {
            const std::string given = std::to_string(spec.width) + "x" + std::to_string(spec.height);
            const std::string header = std::to_string(info.width) + "x" + std::to_string(info.height);
            if (spec.sizeFrom.empty())
                throw CliError(EXIT_BAD_INPUT,
                               path + ": --size " + given + " does not match the Y4M header's " + header);
            throw CliError(EXIT_BAD_INPUT, path + ": frames of " + header + ", but " + spec.sizeFrom + " has " + given +
                                               "; both need one frame size");
        }
        return reader;
    }
    if (spec.width <= 0)
        throw CliError(EXIT_USAGE, input->name() + ": raw " + formatName(*format) + " input needs --size WIDTHxHEIGHT");
    // Raw frames have no header, so size and rate come from the spec.
    StreamInfo info;
    info.width = spec.width;
    info.height = spec.height;
    info.rateNum = spec.rateNum;
    info.rateDen = spec.rateDen;
    return std::make_unique<RawReader>(std::move(input), *format, info);
}

std::unique_ptr<FrameWriter> openWriter(const std::string& path, VideoFormat format, const StreamInfo& info,
                                        int stdoutFd) {
    auto output = std::make_unique<OutputStream>(path, stdoutFd);
    if (format == VideoFormat::Y4m)
        return std::make_unique<Y4mWriter>(std::move(output), info);
    return std::make_unique<RawWriter>(std::move(output), format);
}

} // namespace zel5::cli
