// Denoises a Y4M file (8-bit 4:2:0, any size) through libzel5_cm's C API
// from C++, and writes the denoised video resized to WxH beside it.
// Usage: denoise-cpp IN.y4m OUT.y4m [SCALED.y4m WxH] [KEY=VALUE...]
// (settings of zel5.h, e.g. spatial=off; by default every stage runs)
#include <zel5/zel5.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

/// A denoiser handle released with its scope; failures become exceptions.
class Denoiser {
public:
    // The default initializer has already set handle to null when this body runs, even though the
    // member is declared last. If creation fails, check throws out of the constructor, so the
    // destructor does not run for that object.
    Denoiser() { check(zel5_denoiser_create(&handle)); }
    ~Denoiser() { zel5_denoiser_destroy(handle); }
    // A copy would hold the same handle, and both destructors would destroy it.
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    void set(const std::string& key, const std::string& value) {
        check(zel5_denoiser_set(handle, key.c_str(), value.c_str()));
    }
    // The frame is passed as both input and output, so the denoised picture replaces the source in
    // its own buffers. A null scaled selects the call without a resized output.
    void process(const zel5_frame& frame, const zel5_frame* scaled) {
        check(scaled ? zel5_denoiser_process_scaled(handle, &frame, &frame, scaled)
                     : zel5_denoiser_process(handle, &frame, &frame));
    }

private:
    static void check(int status) {
        if (status != ZEL5_OK)
            throw std::runtime_error(zel5_strerror(status));
    }
    zel5_denoiser* handle = nullptr;
};

/// One frame as Y4M stores it (planar) and as the library takes it (NV12).
struct Picture {
    // The sizes must stay declared before the vectors: members are initialized in declaration
    // order, and the vector lengths are computed from chromaWidth and chromaHeight. A 5x3 picture
    // has 3x2 chroma, so planar holds 15 + 12 = 27 bytes and uv 12.
    int width, height, chromaWidth, chromaHeight;
    std::vector<uint8_t> planar, uv;
    Picture(int w, int h)
        : width(w), height(h), chromaWidth((w + 1) / 2), chromaHeight((h + 1) / 2),
          planar(size_t(w) * h + 2 * size_t(chromaWidth) * chromaHeight), uv(2 * size_t(chromaWidth) * chromaHeight) {}
    // Interleaves the chroma into uv, while the luma is used where it lies in planar. The returned
    // frame points into both vectors, so it is valid only while this Picture lives and neither
    // vector is resized.
    zel5_frame nv12() {
        const size_t plane = size_t(chromaWidth) * chromaHeight;
        const uint8_t* u = planar.data() + size_t(width) * height;
        for (size_t i = 0; i < plane; ++i) {
            uv[2 * i] = u[i];
            uv[2 * i + 1] = u[plane + i];
        }
        return {width, height, planar.data(), width, uv.data(), 2 * chromaWidth};
    }
    // Splits uv back into the U and V planes behind the luma, which needs no copy. For 4x2, plane
    // is 2: U goes to bytes 8 and 9 of planar, V to 10 and 11.
    void toPlanar() {
        const size_t plane = size_t(chromaWidth) * chromaHeight;
        uint8_t* u = planar.data() + size_t(width) * height;
        for (size_t i = 0; i < plane; ++i) {
            u[i] = uv[2 * i];
            u[plane + i] = uv[2 * i + 1];
        }
    }
};

int tag(const std::string& header, char name) {
    const size_t at = header.find(std::string(" ") + name);
    // Skips the space and the letter; stoi then stops at the first character that is not a digit,
    // so " W176 H144" gives 176 for 'W'.
    return at == std::string::npos ? -1 : std::stoi(header.substr(at + 2));
}

std::string withSize(const std::string& header, int w, int h) {
    std::string out = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h);
    size_t at = 10;
    while ((at = header.find(' ', at)) != std::string::npos) {
        // Stepping past the space also keeps the next find from stopping at the same one.
        const char t = header[++at];
        if (t != 'W' && t != 'H')
            out += " " + header.substr(at, header.find(' ', at) - at);
    }
    return out;
}

} // namespace

// The function try block catches whatever the body throws, and the locals, including the denoiser,
// are destroyed before the handler runs.
int main(int argc, char** argv) try {
    // The library's errors and warnings to standard error; its other lines nowhere.
    zel5_set_log_callback(
        [](void*, int level, const char* line) {
            if (level <= ZEL5_LOG_WARNING)
                std::cerr << "libzel5_cm: " << line << '\n';
        },
        nullptr);
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> settings;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        // Only the first '=' splits, so a value may contain more of them. Settings may stand
        // anywhere among the file names.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            files.push_back(arg);
        else
            settings.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    if (files.size() != 2 && files.size() != 4) {
        std::cerr << "usage: " << argv[0] << " IN.y4m OUT.y4m [SCALED.y4m WxH] [KEY=VALUE...]\n";
        return 2;
    }
    std::ifstream in(files[0], std::ios::binary);
    std::ofstream out(files[1], std::ios::binary);
    std::string header;
    if (!std::getline(in, header) || header.rfind("YUV4MPEG2 ", 0) != 0)
        throw std::runtime_error(files[0] + " is not a Y4M file");
    Picture picture(tag(header, 'W'), tag(header, 'H'));
    out << header << '\n';

    std::unique_ptr<Picture> scaled;
    std::ofstream scaledOut;
    if (files.size() == 4) {
        const std::string& size = files[3];
        // For "640x360" the first stoi stops at the 'x' and gives 640; the second starts after it
        // and gives 360.
        scaled = std::make_unique<Picture>(std::stoi(size), std::stoi(size.substr(size.find('x') + 1)));
        scaledOut.open(files[2], std::ios::binary);
        scaledOut << withSize(header, scaled->width, scaled->height) << '\n';
    }
    // Created after the log callback is set, so its messages reach standard error too.
    Denoiser denoiser;
    for (const auto& [key, value] : settings)
        denoiser.set(key, value);
    std::string marker;
    int frames = 0;
    // A last frame cut short makes the read fail, which ends the loop without processing or
    // writing it.
    while (std::getline(in, marker) && in.read(reinterpret_cast<char*>(picture.planar.data()),
                                               static_cast<std::streamsize>(picture.planar.size()))) {
        const zel5_frame frame = picture.nv12();
        zel5_frame scaledFrame{};
        if (scaled)
            scaledFrame = scaled->nv12();
        denoiser.process(frame, scaled ? &scaledFrame : nullptr);
        picture.toPlanar();
        out << marker << '\n';
        out.write(reinterpret_cast<const char*>(picture.planar.data()), std::streamsize(picture.planar.size()));
        if (scaled) {
            scaled->toPlanar();
            scaledOut << "FRAME\n";
            scaledOut.write(reinterpret_cast<const char*>(scaled->planar.data()),
                            std::streamsize(scaled->planar.size()));
        }
        ++frames;
    }
    // Flushing here brings out errors that the stream's destructor would swallow; an earlier
    // failed write also shows, because the error state persists.
    if (!out.flush())
        throw std::runtime_error("cannot write " + files[1]);
    std::cerr << frames << " frames denoised with libzel5_cm " << zel5_version() << '\n';
    return 0;
} catch (const std::exception& e) {
    std::cerr << "denoise-cpp: " << e.what() << '\n';
    return 1;
}
