#pragma once

#include "integration/Denoiser.h"
#include "integration/Settings.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel5::integration {

/// The Python Denoiser: frames as numpy.uint8 arrays in (NV12, I420 planes
/// or a BGR/RGB image), denoised frames out in new arrays of the same form,
/// the settings by keyword (the key table's keys, and the three records as
/// dictionaries of their field names).
class PyDenoiser {
public:
    explicit PyDenoiser(const pybind11::kwargs& kwargs);
    ~PyDenoiser();

    /// One NV12 frame of height + (height + 1) / 2 rows (an even width).
    pybind11::object processFrame(const pybind11::object& frame, const pybind11::object& scaled);
    /// NV12 planes: luma (height, width), chroma ((height + 1) / 2, width) or (.., (width + 1) / 2, 2).
    pybind11::object processPlanes(const pybind11::object& y, const pybind11::object& uv,
                                   const pybind11::object& scaled);
    /// I420 planes: luma (height, width), U and V ((height + 1) / 2, (width + 1) / 2).
    pybind11::object processI420(const pybind11::object& y, const pybind11::object& u, const pybind11::object& v,
                                 const pybind11::object& scaled);
    /// A (height, width, 3) image, bgr true for B,G,R byte order (OpenCV's).
    pybind11::object processImage(const pybind11::object& image, const pybind11::object& scaled, bool bgr);

    /// Changes the given settings from the next frame on (all or none).
    void setParams(const pybind11::kwargs& kwargs);
    /// Every field of the three records the next frame gets (without
    /// is_first_frame, which the denoiser sets): under auto records the fitted
    /// ones, the fields given written over them.
    pybind11::dict params() const;
    std::string preset() const { return settings.preset(); }
    /// The value of a key row as the table gives it ("on", "100").
    std::string setting(const char* key) const { return settings.get(key); }

    void restart();
    uint64_t framesInSequence() const;
    bool legacy() const { return legacyPipeline; }
    /// "primed", "blended", "failed" or None before the first frame.
    pybind11::object lastResult() const;
    /// Releases the pipeline; the Denoiser takes no frames afterwards.
    /// RuntimeError while another thread runs a frame on it.
    void close();

    /// The maps of the last frame as arrays, None when it blended nothing.
    pybind11::object similarity() const;
    pybind11::object alignmentConfidence() const;
    pybind11::object recursiveSimilarity() const;

private:
    enum class MapKind { Similarity, Confidence, Recursive };

    /// Marks the denoiser in use by a call that runs without the GIL; made
    /// and dropped with the GIL held.
    struct InUse {
        explicit InUse(const PyDenoiser& p) : owner(p) { ++owner.users; }
        ~InUse() { --owner.users; }
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;
        const PyDenoiser& owner;
    };
    friend void closeAtExit();

    pybind11::object map(MapKind kind) const;
    void apply(Settings& target, const pybind11::kwargs& kwargs, bool creating);
    Denoiser& open() const;
    /// Hands the settings to the denoiser when they changed since it last got them.
    void sync(Denoiser& d);
    void run(const Nv12Planes& in, const Nv12Planes& out, const Nv12Planes* scaled);

    std::unique_ptr<Denoiser> denoiser;
    Settings settings;
    /// The settings' revision the denoiser last took; none before it took any.
    std::optional<uint64_t> appliedRevision;
    /// The records auto calibration last fitted to the measured noise, if any.
    std::optional<Records> fitted;
    bool legacyPipeline = false;
    /// Calls using the denoiser without the GIL (guarded by the GIL).
    mutable int users = 0;
};

/// Closes the Denoisers left open that no thread is using (at exit).
void closeAtExit();

/// Sends the library's lines to logging.getLogger("zel5") from now on.
void installLogging(pybind11::module_& module);

} // namespace zel5::integration
