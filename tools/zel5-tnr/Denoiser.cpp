#include "Denoiser.h"

#include "CliError.h"

namespace zel5::cli {

namespace {

integration::Nv12Planes planesOf(const Frame& frame) {
    auto* bytes = const_cast<uint8_t*>(frame.bytes().data());
    const auto w = static_cast<size_t>(frame.width());
    return {frame.width(), frame.height(), bytes, w, bytes + w * static_cast<size_t>(frame.height()), w};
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

void Denoiser::setStages(const PipelineOptions& stages) {
    std::string why;
    if (!mDenoiser->setStages(stages, why))
        throw CliError(EXIT_USAGE, why);
}

void Denoiser::process(const Frame& in, Frame& out) {
    if (out.width() != in.width() || out.height() != in.height())
        out = Frame(in.width(), in.height());
    std::string refusal;
    const integration::FrameOutcome outcome = mDenoiser->process(planesOf(in), planesOf(out), mRecords, refusal);
    if (outcome == integration::FrameOutcome::Refused || outcome == integration::FrameOutcome::Failed)
        throw CliError(EXIT_BAD_INPUT, refusal);
}

} // namespace zel5::cli
