/*
 * Connects the command line's denoiser choice to the shared integration denoiser. The create
 * function either takes the entry points with the caller's records or turns the choice into
 * key/value settings, whose records and stages drive a pipeline of its own. Each later process
 * call wraps the frames' memory as plane pointers and passes the stored records along. Rejected
 * options and failed frames leave as CliError, so callers check no return codes here.
 */
#include "Denoiser.h"

#include "CliError.h"
#include "Commands.h"

#include "integration/ParamFile.h"
#include "integration/Settings.h"

#include <algorithm>
#include <cmath>

namespace zel5::cli {

namespace {

// The planes only point into the frame's memory, so the frame must outlive them and keep its size.
// The const_cast lets one struct serve both input and output frames.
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

/// The curve of a noise model at the curve's points (luma 16 c + 8), in 1/8 levels.
NoiseCurve curveOf(const NoiseModelOption& model) {
    NoiseCurve curve;
    for (int c = 0; c < NoiseCurve::POINTS; ++c) {
        // The inner max keeps luma at or below 16 on the base noise alone, and the outer one keeps
        // a negative variance out of the root. With base 1 and gain 0.375, c = 1 gives 1 + 0.375 *
        // 8 = 4, sigma 2, stored as 16.
        const double sigma = std::sqrt(std::max(model.base + model.gain * std::max(16.0 * c + 8 - 16, 0.0), 0.0));
        // The cap is applied before the narrowing cast, so a huge model saturates at 4095 instead
        // of wrapping.
        curve.luma[size_t(c)] = static_cast<uint16_t>(std::min(std::lround(8 * sigma), 4095L));
        curve.chroma[size_t(c)] = static_cast<uint16_t>(std::min(std::lround(8 * model.chroma * sigma), 4095L));
    }
    curve.valid = true;
    return curve;
}

std::string stagesText(const PipelineOptions& stages, const DenoiserChoice& choice) {
    std::string text;
    if (stages.spatial)
        text += ", spatial stage (strength " + std::to_string(choice.spatialStrength) + " %, noise " +
                (choice.noiseModel ? choice.noiseModel->text : std::string("estimated")) + ")";
    if (stages.motion)
        text += ", camera motion";
    return text.empty() ? ", temporal filter alone" : text;
}

void setKey(integration::Settings& settings, const char* key, const std::string& value) {
    std::string why;
    // Any result but Ok ends the command as a usage error with the settings' own explanation.
    if (settings.set(key, value, why) != integration::SetResult::Ok)
        throw CliError(EXIT_USAGE, why);
}

} // namespace

Records loadParams(const std::string& path, bool recommended, std::string& label) {
    if (!path.empty() && recommended)
        throw CliError(EXIT_USAGE, "--params and --recommended exclude each other");
    if (recommended) {
        label = "recommended (built in)";
        return integration::ParamFile::parse(shippedParamsJson(), "built-in recommended parameters");
    }
    if (!path.empty()) {
        label = path;
        return integration::ParamFile::load(path);
    }
    // Empty records are a valid result, not a failure.
    label = "none (null records, stage defaults)";
    return {};
}

std::unique_ptr<Denoiser> Denoiser::create(const DenoiserChoice& choice, const Records& records,
                                           const std::string& recordsLabel) {
    std::string label = recordsLabel;
    // The plain path returns before any settings exist, so its stages label stays empty.
    if (choice.plain) {
        auto denoiser = std::make_unique<Denoiser>(
            DenoiserOptions{choice.surfaces ? CallPath::SurfaceEntryPoint : CallPath::HostEntryPoint, choice.legacy,
                            choice.slot},
            records);
        denoiser->mRecordsLabel = label;
        return denoiser;
    }
    integration::Settings settings;
    // The records argument counts here only when a parameter file was named; otherwise the preset
    // supplies them, and auto wins over recommended.
    if (!choice.paramsPath.empty()) {
        settings.setBase(records, label);
    } else {
        setKey(settings, "preset", choice.autoRecords ? "auto" : choice.recommended ? "recommended" : "stage-defaults");
        label = choice.autoRecords   ? "auto (fitted to the measured noise)"
                : choice.recommended ? "recommended (built in)"
                                     : "stage defaults";
    }
    setKey(settings, "spatial", choice.spatial ? "on" : "off");
    setKey(settings, "spatial_strength", std::to_string(choice.spatialStrength));
    setKey(settings, "motion", choice.motion ? "on" : "off");
    auto denoiser = std::make_unique<Denoiser>(DenoiserOptions{CallPath::OwnPipeline, false, 0}, settings.records());
    std::string why;
    // The constructor received only the records; the stages take effect through this call.
    if (!denoiser->mDenoiser->apply(settings, why))
        throw CliError(EXIT_USAGE, why);
    PipelineOptions stages = settings.stages();
    // Must follow apply, since it starts from the stages the settings gave and changes only the
    // noise curve. With the spatial stage off, the model is ignored.
    if (choice.noiseModel && stages.spatial) {
        // The stage follows the user's curve in place of the estimated one.
        stages.spatialNoise = curveOf(*choice.noiseModel);
        if (!denoiser->setStages(stages, why))
            throw CliError(EXIT_USAGE, why);
    }
    denoiser->mRecordsLabel = label;
    denoiser->mStagesLabel = stagesText(stages, choice);
    return denoiser;
}

Denoiser::Denoiser(const DenoiserOptions& options, const Records& records) : mRecords(records) {
    // Checked before the shared denoiser is created, so a bad combination is reported in terms of
    // the command's own flags.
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
    // A matching frame keeps its buffer, so a caller reusing out allocates once per size. The
    // scaled frame is never resized: its size is the request.
    if (out.width() != in.width() || out.height() != in.height())
        out = Frame(in.width(), in.height());
    std::string refusal;
    // Kept in a named local because the call below takes its address.
    const integration::Nv12Planes scaledPlanes = scaled != nullptr ? planesOf(*scaled) : integration::Nv12Planes{};
    const integration::FrameOutcome outcome =
        mDenoiser->process(planesOf(in), planesOf(out), mRecords, refusal, scaled != nullptr ? &scaledPlanes : nullptr);
    if (outcome == integration::FrameOutcome::Refused || outcome == integration::FrameOutcome::Failed)
        throw CliError(EXIT_BAD_INPUT, refusal);
}

} // namespace zel5::cli
