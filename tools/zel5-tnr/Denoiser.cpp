#include "Denoiser.h"

#include "CliError.h"

namespace zel5::cli {

namespace {

integration::Nv12Planes planesOf(const Frame& frame) {
    auto* bytes = const_cast<uint8_t*>(frame.bytes().data());
    integration::Nv12Planes planes;
    planes.width = frame.width();
    planes.height = frame.height();
    planes.y = bytes;
    planes.yStride = static_cast<size_t>(frame.width());
    planes.uv = bytes + frame.luma().size();
    planes.uvStride = frame.chromaStride();
    return planes;
}

} // namespace

Denoiser::Denoiser(const DenoiserOptions& options, const Records& records) : mRecords(records) {
    if (options.legacy && options.path == CallPath::SurfaceEntryPoint)
        throw CliError(EXIT_USAGE, "--legacy works with host memory only (run_tnr_frame); drop --surfaces");
    if (options.slot < 0 || options.slot > 1)
        throw CliError(EXIT_USAGE, "--slot must be 0 or 1");
    std::string error;
    mDenoiser = integration::Denoiser::create(options, error);
    if (!mDenoiser)
        throw CliError(EXIT_USAGE, error);
}

/// \brief Frames of odd sizes go to the shared denoiser as they are: it pads
/// them to even sides by edge replication for the library and crops back.
void Denoiser::process(const Frame& in, Frame& out, Frame* scaled) {
    if (out.width() != in.width() || out.height() != in.height())
        out = Frame(in.width(), in.height());
    std::string refusal;
    const integration::Nv12Planes scaledPlanes = scaled != nullptr ? planesOf(*scaled) : integration::Nv12Planes{};
    const integration::FrameOutcome outcome =
        mDenoiser->process(planesOf(in), planesOf(out), mRecords, refusal, scaled != nullptr ? &scaledPlanes : nullptr);
    if (outcome == integration::FrameOutcome::Refused || outcome == integration::FrameOutcome::Failed)
        throw CliError(EXIT_BAD_INPUT, refusal);
}

} // namespace zel5::cli
