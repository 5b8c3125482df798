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

/// \brief An odd-sized frame is padded to even sides by edge replication,
/// filtered, and cropped back: the output has the input's size.
void Denoiser::process(const Frame& in, Frame& out) {
    const bool odd = (in.width() & 1) != 0 || (in.height() & 1) != 0;
    if (odd)
        padToEven(in, mPaddedIn);
    const Frame& source = odd ? mPaddedIn : in;
    Frame& target = odd ? mPaddedOut : out;
    if (target.width() != source.width() || target.height() != source.height())
        target = Frame(source.width(), source.height());
    std::string refusal;
    const integration::FrameOutcome outcome = mDenoiser->process(planesOf(source), planesOf(target), mRecords, refusal);
    if (outcome == integration::FrameOutcome::Refused || outcome == integration::FrameOutcome::Failed)
        throw CliError(EXIT_BAD_INPUT, refusal);
    if (odd)
        cropTo(mPaddedOut, in.width(), in.height(), out);
}

} // namespace zel5::cli
