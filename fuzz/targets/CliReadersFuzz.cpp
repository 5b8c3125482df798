// Fuzz targets of the command-line denoiser's readers: the bytes are a Y4M
// file (read for denoising and for luma scores), or a JSON parameter file. A reader may refuse its input only with a
// CliError (the program's message and exit status); anything else that
// escapes, a crash or a sanitizer report is a fault. Frames a reader hands
// out must have the size its header announced.

#include "FuzzTargets.h"

#include "tools/zel5-tnr/CliError.h"
#include "integration/Error.h"
#include "tools/zel5-tnr/Frame.h"
#include "tools/zel5-tnr/InputStream.h"
#include "integration/ParamFile.h"
#include "tools/zel5-tnr/Y4mReader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace zel5::fuzz {
namespace {

/// The bytes as a file the reader opens by name (an anonymous memory file).
class MemoryFile {
public:
    explicit MemoryFile(std::span<const uint8_t> bytes) : fd(memfd_create("zel5-fuzz", 0)) {
        if (fd < 0) {
            std::abort();
        }
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                std::abort();
            }
            done += static_cast<size_t>(n);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() { close(fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& name() const { return path; }

private:
    int fd;
    std::string path;
};

} // namespace

int y4mReader(std::span<const uint8_t> bytes) {
    MemoryFile file(bytes);
    // As the denoiser reads it (4:2:0 only), and as the scores read it (luma of any layout).
    for (const bool lumaOnly : {false, true}) {
        try {
            cli::Y4mReader reader(std::make_unique<cli::InputStream>(file.name()), lumaOnly);
            const cli::StreamInfo info = reader.info();
            cli::Frame frame;
            // A stream of a few bytes can announce any number of frames: read a bounded number.
            for (int i = 0; i < 64 && reader.read(frame); ++i) {
                const size_t chroma = 2 * static_cast<size_t>((info.width + 1) / 2) * ((info.height + 1) / 2);
                if (frame.width() != info.width || frame.height() != info.height ||
                    frame.bytes().size() != static_cast<size_t>(info.width) * info.height + chroma) {
                    std::abort(); // a frame of another size than the header's
                }
            }
        } catch (const cli::CliError&) {
            // A refused file: the program reports it and ends.
        }
    }
    return 0;
}

int paramReader(std::span<const uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    integration::Records params;
    try {
        params = integration::ParamFile::parse(text, "fuzz input");
    } catch (const integration::Error&) {
        return 0; // a refused file: the program reports it and ends
    }
    // What was accepted must come back unchanged through its own JSON.
    const integration::Records again =
        integration::ParamFile::parse(integration::ParamFile::toJson(params).dump(), "round trip");
    const auto same = [](const auto& a, const auto& b) {
        return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(*a)) == 0);
    };
    if (!same(params.ims, again.ims) || !same(params.bc, again.bc) || !same(params.blend, again.blend) ||
        params.description != again.description) {
        std::abort();
    }
    return 0;
}

} // namespace zel5::fuzz
