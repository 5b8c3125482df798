/*
 * Converts between the text header of a Y4M stream and a StreamInfo, and works out how many bytes
 * follow the luma plane in each chroma layout. parse() splits the line at white space, dispatches
 * on each tag's first letter and throws at the first problem. Width and height are required; other
 * absent tags leave the StreamInfo defaults. The chroma tag is stored both as text and as a
 * decoded layout, so format() can write it back as it was read.
 */
#include "Y4mHeader.h"

#include "CliError.h"

#include <charconv>
#include <optional>
#include <sstream>

namespace zel5::cli {

namespace {

// Frames larger than this are refused rather than allocated from a damaged header.
constexpr int MAX_SIDE = 16384;

// Succeeds only if the whole text is a number that fits an int: "" and "30a" fail. Negative
// numbers pass, so callers check the sign.
bool parseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// "30000:1001" gives 30000 and 1001. A second colon stays in the right-hand part and makes
// parseInt() fail.
bool parseRatio(const std::string& text, int& num, int& den) {
    const size_t colon = text.find(':');
    return colon != std::string::npos && parseInt(text.substr(0, colon), num) && parseInt(text.substr(colon + 1), den);
}

/// The layout of an 8-bit chroma tag; empty with why for another one.
std::optional<ChromaLayout> layoutOf(const std::string& tag, std::string& problem) {
    // These exact names must be tested before the "420p" prefix below, which would otherwise
    // reject "420paldv" as high bit depth.
    if (tag == "420jpeg" || tag == "420paldv" || tag == "420mpeg2" || tag == "420")
        return ChromaLayout::Yuv420;
    if (tag == "422")
        return ChromaLayout::Yuv422;
    if (tag == "411")
        return ChromaLayout::Yuv411;
    if (tag == "444")
        return ChromaLayout::Yuv444;
    if (tag == "444alpha")
        return ChromaLayout::Yuv444A;
    if (tag == "mono")
        return ChromaLayout::Monochrome;
    // The prefix catches tags such as "420p10", and "p1" catches "422p10" or "444p12".
    if (tag.rfind("420p", 0) == 0 || tag.find("p1") != std::string::npos || tag == "mono16")
        problem = "C" + tag + " has more than 8 bits per sample; only 8-bit video is supported";
    else
        problem = "chroma layout C" + tag + " is unknown";
    return std::nullopt;
}

} // namespace

// Subsampled sides round up so that odd sizes keep their last column or row: 5x3 in 4:2:0 needs 2
// * 3 * 2 = 12 bytes, and in 4:1:1 2 * 2 * 3 = 12. For Yuv444A the third plane is the alpha plane.
size_t chromaBytes(ChromaLayout layout, int width, int height) {
    const auto w = size_t(width), h = size_t(height);
    switch (layout) {
    case ChromaLayout::Yuv420: return 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case ChromaLayout::Yuv422: return 2 * ((w + 1) / 2) * h;
    case ChromaLayout::Yuv411: return 2 * ((w + 3) / 4) * h;
    case ChromaLayout::Yuv444: return 2 * w * h;
    case ChromaLayout::Yuv444A: return 3 * w * h;
    case ChromaLayout::Monochrome: return 0;
    }
    return 0;
}

/// \brief Reads the tags of a header line; the first problem found is reported.
StreamInfo Y4mHeader::parse(const std::string& line, const std::string& source) {
    // Only builds the exception; each caller throws it.
    auto bad = [&](const std::string& why) { return CliError(EXIT_BAD_INPUT, source + ": bad Y4M header: " + why); };
    std::istringstream tags(line);
    std::string word;
    if (!(tags >> word) || word != MAGIC)
        throw bad("it does not start with YUV4MPEG2");
    StreamInfo info;
    bool haveW = false, haveH = false;
    while (tags >> word) {
        // Extraction never yields an empty word, so the first character exists. A lone letter
        // gives an empty value, which the number checks reject.
        const char key = word[0];
        const std::string value = word.substr(1);
        switch (key) {
        case 'W':
            if (!parseInt(value, info.width) || info.width <= 0)
                throw bad("width '" + value + "' is not a positive integer");
            haveW = true;
            break;
        case 'H':
            if (!parseInt(value, info.height) || info.height <= 0)
                throw bad("height '" + value + "' is not a positive integer");
            haveH = true;
            break;
        case 'F':
            // Zero is accepted on either side, so 0:0 passes and users of the rate must allow for
            // it.
            if (!parseRatio(value, info.rateNum, info.rateDen) || info.rateNum < 0 || info.rateDen < 0)
                throw bad("frame rate '" + value + "' is not N:D");
            break;
        case 'I':
            if (value == "p" || value == "?") {
                info.interlace = value;
            } else if (value == "t" || value == "b" || value == "m") {
                throw CliError(EXIT_BAD_INPUT,
                               source + ": interlaced video (I" + value + ") is not supported; deinterlace it first");
            } else {
                throw bad("interlace tag 'I" + value + "' is not one of p, t, b, m, ?");
            }
            break;
        // The aspect is kept as unchecked text and written back by format().
        case 'A': info.aspect = value; break;
        case 'C': {
            std::string problem;
            // problem is filled only when no layout is returned.
            const std::optional<ChromaLayout> layout = layoutOf(value, problem);
            if (!layout)
                throw CliError(EXIT_BAD_INPUT, source + ": " + problem);
            info.chroma = value;
            info.layout = *layout;
            break;
        }
        // Repeated X tags accumulate in order, whereas a repeated W, H, F, I, A or C replaces the
        // earlier value.
        case 'X': info.extensions.push_back(value); break;
        default: throw bad("unknown tag '" + word + "'");
        }
    }
    // When both are missing, the message names W.
    if (!haveW || !haveH)
        throw bad(std::string("no ") + (haveW ? "H (height)" : "W (width)") + " tag");
    if (info.width > MAX_SIDE || info.height > MAX_SIDE)
        throw CliError(EXIT_BAD_INPUT, source + ": frame size " + std::to_string(info.width) + "x" +
                                           std::to_string(info.height) + " is larger than " + std::to_string(MAX_SIDE) +
                                           " on a side");
    return info;
}

/// \brief Writes the tags in the usual order; the chroma siting and extensions are kept.
std::string Y4mHeader::format(const StreamInfo& info) {
    std::string line = std::string(MAGIC) + " W" + std::to_string(info.width) + " H" + std::to_string(info.height) +
                       " F" + std::to_string(info.rateNum) + ":" + std::to_string(info.rateDen) + " I" +
                       info.interlace + " A" + info.aspect + " C" + info.chroma;
    // Extensions are stored without their letter, so the X is put back here.
    for (const std::string& x : info.extensions)
        line += " X" + x;
    return line + "\n";
}

} // namespace zel5::cli
