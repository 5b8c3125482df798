#pragma once

#include "integration/Denoiser.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

namespace zel5::integration {

/// The Python Denoiser: NV12 frames as numpy.uint8 arrays in, denoised
/// frames out, the three records as dictionaries of their field names.
class PyDenoiser {
public:
    PyDenoiser(const pybind11::object& ims, const pybind11::object& bc, const pybind11::object& blend,
               const std::string& params, bool legacy);

    /// One NV12 frame of height * 3 / 2 rows; returns the denoised frame in a new array of its shape.
    pybind11::array processFrame(const pybind11::object& frame);
    /// Separate luma and chroma planes; returns the denoised planes in new arrays of their shapes.
    pybind11::tuple processPlanes(const pybind11::object& y, const pybind11::object& uv);

    /// Replaces the given fields of the records from the next frame on.
    void setParams(const pybind11::object& ims, const pybind11::object& bc, const pybind11::object& blend);
    /// Every field of the three records (without is_first_frame, which the denoiser sets).
    pybind11::dict params() const;

    void restart() { denoiser->restart(); }
    uint64_t framesInSequence() const { return denoiser->sequenceFrames(); }
    bool legacy() const { return denoiser->legacy(); }
    /// "primed", "blended", "failed" or None before the first frame.
    pybind11::object lastResult() const;

    /// The maps of the last frame as arrays, None when it blended nothing.
    pybind11::object similarity() const;
    pybind11::object alignmentConfidence() const;
    pybind11::object recursiveSimilarity() const;

private:
    enum class MapKind { Similarity, Confidence, Recursive };

    pybind11::object map(MapKind kind) const;
    void run(const Nv12Planes& in, const Nv12Planes& out);

    std::unique_ptr<Denoiser> denoiser;
    Records records = Records::stageDefaults();
};

} // namespace zel5::integration
