#include "Denoiser.h"

#include "CliError.h"

#include "src/pipelines/default/BcBlend2.h"
#include "src/pipelines/default/TNR2.h"
#include "src/runtime/CmInstance.h"
#include "zel5/zel5_tnr.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zel5::cli {

namespace {

// A plane of the library's buffers, from its host memory or read back from its surface.
template <typename T>
bool readPlane(const Buffer<T>& buffer, std::vector<T>& out) {
    const int w = buffer.width(), h = buffer.height();
    if (w <= 0 || h <= 0)
        return false;
    out.resize(size_t(w) * size_t(h));
    if (buffer.data()) {
        for (int y = 0; y < h; ++y)
            std::memcpy(&out[size_t(y) * size_t(w)], buffer.row(y), size_t(w) * sizeof(T));
        return true;
    }
    const auto& storage = buffer.storage();
    if (!storage || !storage->surface2D)
        return false;
    unsigned pitch = 0, size = 0;
    if (CmInstance::getInstance()->getSurface2DInfo(unsigned(w), unsigned(h), buffer.format(), pitch, size) != 0 ||
        pitch < w * sizeof(T))
        return false;
    std::vector<uint8_t> raw(size);
    if (storage->surface2D->ReadSurface(raw.data(), nullptr, size) != 0)
        return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[size_t(y) * size_t(w)], &raw[size_t(y) * pitch], size_t(w) * sizeof(T));
    return true;
}

} // namespace

/// \brief Sets OLD before the first frame call when the legacy pipeline is asked for.
Denoiser::Denoiser(const DenoiserOptions& options, const TnrParams& params) : mOptions(options), mParams(params) {
    if (options.legacy && options.style == CallStyle::Surfaces)
        throw CliError(EXIT_USAGE, "--legacy works with host memory only (run_tnr_frame); drop --surfaces");
    if (options.slot < 0 || options.slot > 1)
        throw CliError(EXIT_USAGE, "--slot must be 0 or 1");
    if (options.legacy)
        setenv("OLD", "1", 1);
}

Denoiser::~Denoiser() { releaseSurfaces(); }

void Denoiser::releaseSurfaces() {
    if (mInSurface)
        destroyCMSurface2DUP(mInSurface);
    if (mOutSurface)
        destroyCMSurface2DUP(mOutSurface);
    std::free(mInMem);
    std::free(mOutMem);
    mInMem = mOutMem = nullptr;
    mSurfaceWidth = mSurfaceHeight = 0;
}

void Denoiser::ensureSurfaces(int width, int height) {
    if (width == mSurfaceWidth && height == mSurfaceHeight)
        return;
    releaseSurfaces();
    const size_t bytes = Frame::byteSize(width, height);
    void* in = nullptr;
    void* out = nullptr;
    const size_t page = size_t(getpagesize());
    const size_t rounded = (bytes + page - 1) / page * page;
    if (posix_memalign(&in, page, rounded) != 0 || posix_memalign(&out, page, rounded) != 0) {
        std::free(in);
        throw CliError(EXIT_IO, "out of memory for two " + std::to_string(width) + "x" + std::to_string(height) +
                                    " frames");
    }
    mInMem = static_cast<uint8_t*>(in);
    mOutMem = static_cast<uint8_t*>(out);
    mSurfaceWidth = width;
    mSurfaceHeight = height;
    const int a = createCmSurface2DUP(unsigned(width), unsigned(height), VA_CM_FMT_NV12, mInMem, mInSurface);
    const int b = createCmSurface2DUP(unsigned(width), unsigned(height), VA_CM_FMT_NV12, mOutMem, mOutSurface);
    if (a != 0 || b != 0)
        throw CliError(EXIT_IO, "createCmSurface2DUP failed with status " + std::to_string(a != 0 ? a : b));
}

/// \brief With a parameter file every frame gets the records; without one the
/// first frame of a sequence gets the stages' construction defaults (the
/// state of a fresh process, so that a sequence can restart within one
/// process) and every later frame null records.
void Denoiser::process(const Frame& in, Frame& out) {
    const int w = in.width(), h = in.height();
    if (out.width() != w || out.height() != h)
        out = Frame(w, h);
    const bool first = mFramesInSequence == 0;
    zel5_ims_1_0_t* ims = nullptr;
    zel5_bc_1_0_t* bc = nullptr;
    zel5_blend_1_0_t* blend = nullptr;
    if (mParams.ims || first) {
        mIms = mParams.ims.value_or(ParamFile::defaultIms());
        ims = &mIms;
    }
    if (mParams.bc || first) {
        mBc = mParams.bc.value_or(ParamFile::defaultBc());
        mBc.is_first_frame = first ? 1 : 0;
        if (!mParams.bc)
            mBc.is_first_frame = 1;
        bc = &mBc;
    }
    if (mParams.blend || first) {
        mBlend = mParams.blend.value_or(ParamFile::defaultBlend());
        blend = &mBlend;
    }
    const auto start = std::chrono::steady_clock::now();
    if (mOptions.style == CallStyle::HostMemory) {
        run_tnr_frame(w, h, w, const_cast<unsigned char*>(in.bytes().data()), out.bytes().data(), nullptr, ims, bc,
                      blend);
    } else {
        ensureSurfaces(w, h);
        std::memcpy(mInMem, in.bytes().data(), in.bytes().size());
        if (run_zel5us_frame(w, h, w, mInSurface, mOutSurface, nullptr, ims, bc, blend, true, mOptions.slot) != 0)
            throw CliError(EXIT_USAGE, "run_zel5us_frame refused slot " + std::to_string(mOptions.slot));
        std::memcpy(out.bytes().data(), mOutMem, out.bytes().size());
    }
    mLibrarySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    mLastWasFirst = first;
    ++mFramesInSequence;
}

SnapshotMaps Denoiser::maps() const {
    SnapshotMaps maps;
    if (mOptions.legacy) {
        maps.unavailable = "LEGACY PIPELINE";
        return maps;
    }
    if (mFramesInSequence == 0 || mLastWasFirst) {
        maps.unavailable = "FIRST FRAME, NOTHING BLENDED YET";
        return maps;
    }
    TNR2* tnr = mOptions.style == CallStyle::HostMemory ? TNR2::getInstance(nullptr) : getTnrInstance(mOptions.slot);
    if (!tnr) {
        maps.unavailable = "NO PIPELINE INSTANCE";
        return maps;
    }
    // The pipeline toggles its index after each frame: the plane it just wrote is the other one.
    const Buffer<unsigned char>& rec = tnr->recursiveSimilarity(1 - tnr->recursiveIndex());
    const Buffer<unsigned short>& conf = tnr->blendStage().alignmentConfidence();
    if (!readPlane(conf, maps.confidence) || !readPlane(rec, maps.recursive) || conf.width() != rec.width() ||
        conf.height() != rec.height()) {
        maps = SnapshotMaps{};
        maps.unavailable = "CANNOT READ THE MAPS";
        return maps;
    }
    maps.width = conf.width();
    maps.height = conf.height();
    maps.maxRecursive = tnr->blendStage().blendRecord().max_recursive_similarity;
    return maps;
}

std::string Denoiser::describe() const {
    std::string text = mOptions.style == CallStyle::HostMemory ? "host memory (run_tnr_frame)"
                                                               : "surfaces (run_zel5us_frame, slot " +
                                                                     std::to_string(mOptions.slot) + ")";
    text += mOptions.legacy ? ", legacy pipeline" : ", default pipeline";
    return text;
}

} // namespace zel5::cli
