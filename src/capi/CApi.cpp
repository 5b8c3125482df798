// The C interface of zel5.h over the shared front-end core: a handle holds
// the settings and, from its first frame on, a denoiser with a pipeline of
// its own, whose stages follow the settings (applied when the denoiser is
// made and again before the first frame after any change). No exception
// leaves these functions.
#include "zel5/zel5.h"

#include "integration/Denoiser.h"
#include "integration/Settings.h"
#include "src/diagnostics/Logger.h"
#include "zel5/zel5_version.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

struct zel5_denoiser {
    zel5::integration::Settings settings;
    std::unique_ptr<zel5::integration::Denoiser> denoiser;
    /// The settings' revision the denoiser's stages were last switched to; none before.
    std::optional<uint64_t> appliedRevision;
};

namespace {

using zel5::integration::FrameOutcome;
using zel5::integration::Nv12Planes;
using zel5::integration::SetResult;

/// The text with its control characters written as \xNN: a reason may quote a
/// caller's key or value, and a log line holds no line break.
std::string printable(const std::string& text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            out += {'\\', 'x', HEX[b >> 4], HEX[b & 15]};
        } else {
            out += c;
        }
    }
    return out;
}

void logRefusal(const char* call, const std::string& why) {
    zel5::Logger::getLogger()->LogMsg(1, std::string(call) + " refused: " + printable(why));
}

/// A failure of the library's own (the callback gets it as an error line).
void logFailure(const char* call, const std::string& why) {
    zel5::Logger::getLogger()->LogMsg(1, std::string(call) + " failed: " + printable(why));
}

/// Runs body, turning any exception into a status and a log line (when one can still be written).
template <typename Body> int guarded(const char* call, Body body) {
    int status = ZEL5_EINTERNAL;
    const char* what = "an unexpected failure inside the library";
    try {
        return static_cast<int>(body());
    } catch (const std::bad_alloc&) {
        status = ZEL5_ENOMEM;
        what = "out of memory";
    } catch (...) {
    }
    try {
        logFailure(call, what);
    } catch (...) {
    }
    return status;
}

/// The frame as the core takes it; why and false for a frame no call can take.
bool planesOf(const zel5_frame* f, const char* role, Nv12Planes& planes, std::string& why) {
    const std::string name(role);
    if (f == nullptr) {
        why = name + " frame is null";
        return false;
    }
    if (f->width < 2 || f->height < 2) {
        why = name + " frame size " + std::to_string(f->width) + "x" + std::to_string(f->height) + " is below 2x2";
        return false;
    }
    if (f->y == nullptr || f->uv == nullptr) {
        why = name + " frame has a null plane";
        return false;
    }
    const ptrdiff_t chromaBytes = (static_cast<ptrdiff_t>(f->width) + 1) / 2 * 2;
    if (f->y_stride < f->width || f->uv_stride < chromaBytes) {
        why = name + " frame's " + (f->y_stride < f->width ? "luma" : "chroma") + " stride " +
              std::to_string(f->y_stride < f->width ? f->y_stride : f->uv_stride) + " is shorter than its row of " +
              std::to_string(f->y_stride < f->width ? static_cast<ptrdiff_t>(f->width) : chromaBytes) + " bytes";
        return false;
    }
    planes.width = f->width;
    planes.height = f->height;
    planes.y = f->y;
    planes.yStride = static_cast<size_t>(f->y_stride);
    planes.uv = f->uv;
    planes.uvStride = static_cast<size_t>(f->uv_stride);
    return true;
}

int process(zel5_denoiser* d, const zel5_frame* in, const zel5_frame* out, const zel5_frame* scaled, const char* call) {
    Nv12Planes inPlanes;
    Nv12Planes outPlanes;
    Nv12Planes scaledPlanes;
    std::string why;
    if (d == nullptr) {
        why = "the denoiser is null";
    } else if (planesOf(in, "input", inPlanes, why) && planesOf(out, "output", outPlanes, why) &&
               (scaled == nullptr || planesOf(scaled, "scaled", scaledPlanes, why))) {
        if (in->width != out->width || in->height != out->height) {
            why = "input and output frames differ in size";
        }
    }
    if (!why.empty()) {
        logRefusal(call, why);
        return ZEL5_EINVAL;
    }
    if (!d->denoiser) {
        d->denoiser = zel5::integration::Denoiser::create({}, why);
        if (!d->denoiser) {
            logRefusal(call, why);
            return ZEL5_EDEVICE;
        }
    }
    if (d->appliedRevision != d->settings.revision()) {
        if (!d->denoiser->apply(d->settings, why)) {
            // Cannot happen on a pipeline of the denoiser's own; should it,
            // the next frame tries again and nothing of this one is written.
            logFailure(call, "the stages could not be switched to the settings: " + why);
            return ZEL5_EINTERNAL;
        }
        d->appliedRevision = d->settings.revision();
    }
    const FrameOutcome outcome = d->denoiser->process(inPlanes, outPlanes, d->settings.records(), why,
                                                      scaled != nullptr ? &scaledPlanes : nullptr);
    switch (outcome) {
    case FrameOutcome::Primed:
    case FrameOutcome::Blended: return ZEL5_OK;
    case FrameOutcome::Failed: return ZEL5_EDEVICE;
    case FrameOutcome::Refused: break;
    }
    // Checked above are the caller's faults; what the core refuses past them is
    // a size the library cannot take.
    logRefusal(call, why);
    return ZEL5_ESIZE;
}

} // namespace

extern "C" {

int zel5_denoiser_create(zel5_denoiser** out) {
    return guarded("zel5_denoiser_create", [&]() -> int {
        if (out == nullptr) {
            logRefusal("zel5_denoiser_create", "the place for the handle is null");
            return ZEL5_EINVAL;
        }
        *out = nullptr;
        *out = new zel5_denoiser();
        return ZEL5_OK;
    });
}

int zel5_denoiser_set(zel5_denoiser* d, const char* key, const char* value) {
    return guarded("zel5_denoiser_set", [&]() -> int {
        if (d == nullptr || key == nullptr || value == nullptr) {
            logRefusal("zel5_denoiser_set", d == nullptr ? "the denoiser is null" : "a null key or value");
            return ZEL5_EINVAL;
        }
        std::string why;
        const SetResult result = d->settings.set(key, value, why);
        if (result != SetResult::Ok)
            logRefusal("zel5_denoiser_set", why);
        switch (result) {
        case SetResult::Ok: return ZEL5_OK;
        case SetResult::UnknownKey: return ZEL5_EKEY;
        case SetResult::BadValue: return ZEL5_EVALUE;
        case SetResult::Busy: return ZEL5_EBUSY;
        }
        return ZEL5_EINTERNAL;
    });
}

int zel5_denoiser_process(zel5_denoiser* d, const zel5_frame* in, const zel5_frame* out) {
    return guarded("zel5_denoiser_process",
                   [&]() -> int { return process(d, in, out, nullptr, "zel5_denoiser_process"); });
}

int zel5_denoiser_process_scaled(zel5_denoiser* d, const zel5_frame* in, const zel5_frame* out,
                                 const zel5_frame* scaled) {
    return guarded("zel5_denoiser_process_scaled", [&]() -> int {
        if (scaled == nullptr) {
            logRefusal("zel5_denoiser_process_scaled", "the scaled frame is null");
            return ZEL5_EINVAL;
        }
        return process(d, in, out, scaled, "zel5_denoiser_process_scaled");
    });
}

int zel5_denoiser_restart(zel5_denoiser* d) {
    return guarded("zel5_denoiser_restart", [&]() -> int {
        if (d == nullptr) {
            logRefusal("zel5_denoiser_restart", "the denoiser is null");
            return ZEL5_EINVAL;
        }
        if (d->denoiser)
            d->denoiser->restart();
        return ZEL5_OK;
    });
}

void zel5_denoiser_destroy(zel5_denoiser* d) {
    guarded("zel5_denoiser_destroy", [&]() -> int {
        delete d;
        return ZEL5_OK;
    });
}

const char* zel5_strerror(int status) {
    switch (status) {
    case ZEL5_OK: return "ZEL5_OK: success";
    case ZEL5_EINVAL: return "ZEL5_EINVAL: invalid argument";
    case ZEL5_ENOMEM: return "ZEL5_ENOMEM: out of memory";
    case ZEL5_EDEVICE: return "ZEL5_EDEVICE: a device call failed on the frame";
    case ZEL5_EKEY: return "ZEL5_EKEY: unknown key";
    case ZEL5_EVALUE: return "ZEL5_EVALUE: invalid value for the key";
    case ZEL5_EBUSY: return "ZEL5_EBUSY: the setting can no longer change";
    case ZEL5_ESIZE: return "ZEL5_ESIZE: a frame size the library cannot take";
    case ZEL5_EINTERNAL: return "ZEL5_EINTERNAL: internal failure";
    default: return "unknown status";
    }
}

const char* zel5_version(void) { return ZEL5_VERSION_STRING; }

void zel5_set_log_callback(void (*cb)(void* user, int level, const char* line), void* user) {
    try {
        zel5::Logger::setCallback(cb, user);
    } catch (...) {
    }
}

} // extern "C"
