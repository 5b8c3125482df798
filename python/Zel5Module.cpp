// The Python module zel5: the Denoiser over libzel5_cm's default (or legacy) pipeline.

#include "PyDenoiser.h"

#include "zel5/zel5_tnr.h"

namespace py = pybind11;
using zel5::integration::PyDenoiser;

// Builds the Python module when it is imported: one free function for the version banner and the
// class Denoiser bound to PyDenoiser. Python calls go straight to PyDenoiser's methods, so the
// binding holds no state of its own and the sequence, records and maps stay with each object.
// Frames go in through process, record changes through set_params, and results of the last frame
// are read back through properties.
PYBIND11_MODULE(zel5, m) {
    m.doc() = "Temporal noise reduction of NV12 video with libzel5_cm.";
    // The lambda turns the library's constant C string into a std::string, which pybind11 hands
    // over as a Python str; no Denoiser has to exist.
    m.def(
        "version", [] { return std::string(get_tnr_version()); }, "The library's version banner.");

    // Both process overloads take plain objects, so the number and names of the arguments choose
    // between them, not array types: process(frame) reaches processFrame, process(y, uv)
    // processPlanes. The py::arg entries must keep the order of the C++ parameters, since kw_only
    // makes callers pass them by name. The properties have no setter, and each read calls the C++
    // getter again.
    py::class_<PyDenoiser>(m, "Denoiser", R"(Denoises NV12 frames, one sequence per object.

Every Denoiser has a pipeline of its own, so several can run side by side;
legacy=True runs the legacy pipeline instead, which exists once per process.
The records are given as dicts of their field names (as in a parameter file
of zel5-tnr); fields left out keep the stage defaults, or the values of the
parameter file named by params. The first frame of a sequence comes back
unchanged.)")
        .def(py::init<const py::object&, const py::object&, const py::object&, const std::string&, bool>(),
             py::kw_only(), py::arg("ims") = py::none(), py::arg("bc") = py::none(), py::arg("blend") = py::none(),
             py::arg("params") = std::string(), py::arg("legacy") = false)
        .def("process", &PyDenoiser::processFrame, py::arg("frame"),
             "Denoises one NV12 frame, a uint8 array of height * 3 / 2 rows by width columns; returns a new array.")
        .def("process", &PyDenoiser::processPlanes, py::arg("y"), py::arg("uv"),
             "Denoises a frame given as a luma plane (height, width) and a chroma plane (height / 2, width) or "
             "(height / 2, width / 2, 2), both uint8; returns new (y, uv) arrays of the same shapes.")
        .def("set_params", &PyDenoiser::setParams, py::kw_only(), py::arg("ims") = py::none(),
             py::arg("bc") = py::none(), py::arg("blend") = py::none(),
             "Changes the given record fields from the next frame on.")
        .def("restart", &PyDenoiser::restart, "The next frame starts a new sequence.")
        .def_property_readonly("params", &PyDenoiser::params, "Every field of the three records.")
        .def_property_readonly("frames_in_sequence", &PyDenoiser::framesInSequence,
                               "Frames processed since the sequence started.")
        .def_property_readonly("legacy", &PyDenoiser::legacy)
        .def_property_readonly("last_result", &PyDenoiser::lastResult,
                               "'primed' (first frame of a sequence), 'blended', 'failed' or None.")
        .def_property_readonly("similarity", &PyDenoiser::similarity,
                               "Similarity map of the last frame (uint16, 0 .. 4095), None when it blended nothing.")
        .def_property_readonly("alignment_confidence", &PyDenoiser::alignmentConfidence,
                               "Alignment confidence of the last frame (uint16, 256 = full agreement), or None.")
        .def_property_readonly("recursive_similarity", &PyDenoiser::recursiveSimilarity,
                               "Recursive similarity after the last frame (uint8), or None.");
}
