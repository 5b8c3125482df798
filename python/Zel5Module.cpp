// The Python module zel5: the Denoiser over libzel5_cm, one pipeline each.

#include "PyDenoiser.h"

#include "zel5/zel5.h"
#include "zel5/zel5_tnr.h"

namespace py = pybind11;
using zel5::integration::PyDenoiser;

// Runs once, when Python imports the module, and fills m with the docstring, the version, the log
// routing and the one class. The name zel5 in the macro becomes part of the init function Python
// looks up, so it must match the built extension's file name. No binding here has a call guard
// that releases the GIL, so each PyDenoiser method is entered with it held. That matters because
// its count of running calls is guarded by the GIL alone, and because the methods handle Python
// objects; a blanket release added here would break both.
PYBIND11_MODULE(zel5, m) {
    m.doc() = "Temporal noise reduction of video with libzel5_cm.";
    // Evaluated once at import, so __version__ is a fixed attribute, while version() below asks
    // the library again on each call.
    m.attr("__version__") = zel5_version();
    // The std::string owns its characters and pybind11 decodes it as UTF-8 into a new Python str,
    // so the caller holds nothing that belongs to the library.
    m.def(
        "version", [] { return std::string(get_tnr_version()); }, "The library's version banner.");
    // The library's lines go to logging.getLogger("zel5"), never to standard output.
    zel5::integration::installLogging(m);

    // The three process overloads take plain objects, so pybind11 picks one by the number of
    // positional arguments: one is an NV12 frame, two are y and uv, three are y, u and v. This
    // relies on scaled being keyword-only: process(frame, (640, 360)) binds the tuple as uv rather
    // than as a size. The constructor takes keywords only, so a positional argument raises
    // TypeError. __enter__ hands back the same Python object, and __exit__ closes it and returns
    // None, so an exception raised in the with block still propagates. spatial_strength is read as
    // the table's text and parsed, "100" giving 100.
    py::class_<PyDenoiser>(m, "Denoiser", R"(Denoises video frames, one sequence per object.

Denoiser(*, preset="auto", spatial="on", spatial_strength=100, motion="on",
         threads=0, ims=None, bc=None, blend=None, params="", legacy=False)

Every Denoiser has a pipeline of its own, so several can run side by side.
preset names the records to start from: "auto" (fitted to the noise the
Denoiser measures on the frames, following it as it changes),
"stage-defaults" or "recommended"; or params a parameter file of zel5-tnr in
its place. ims, bc and blend are dicts of record fields that override them
field by field. spatial ("on"/"off", or True/False) also denoises spatially
what the temporal filter leaves, at spatial_strength per cent (0 .. 400);
motion ("on"/"off", or True/False) aligns the reference to the camera's
motion. preset="stage-defaults", spatial="off", motion="off" is the temporal
filter alone, frame for frame what run_tnr_frame gives. legacy=True runs the
legacy pipeline instead, which exists once per process and runs the temporal
filter alone (no spatial or motion stage; auto gives the stage defaults).
threads is the worker count of the process's one CPU device, fixed when the
process's first frame starts it. The temporal filter passes the first frame
of a sequence through (the spatial stage filters it once the noise is
known). Use it as a context manager, or call close(), to release the
pipeline at once; Denoisers left open are closed at exit.)")
        .def(py::init([](const py::kwargs& kwargs) { return std::make_unique<PyDenoiser>(kwargs); }))
        .def("process", &PyDenoiser::processFrame, py::arg("frame"), py::kw_only(), py::arg("scaled") = py::none(),
             "Denoises one NV12 frame, a uint8 array of height + (height + 1) // 2 rows by an even width; returns a "
             "new array, or (frame, scaled frame) with scaled=(width, height).")
        .def("process", &PyDenoiser::processPlanes, py::arg("y"), py::arg("uv"), py::kw_only(),
             py::arg("scaled") = py::none(),
             "Denoises NV12 planes: luma (height, width) and chroma ((height + 1) // 2, width rounded up to even) or "
             "((height + 1) // 2, (width + 1) // 2, 2); returns new (y, uv), or ((y, uv), (scaled y, scaled uv)).")
        .def("process", &PyDenoiser::processI420, py::arg("y"), py::arg("u"), py::arg("v"), py::kw_only(),
             py::arg("scaled") = py::none(),
             "Denoises I420 planes: luma (height, width), U and V ((height + 1) // 2, (width + 1) // 2); returns new "
             "(y, u, v), or ((y, u, v), (scaled y, u, v)).")
        .def(
            "process_bgr",
            [](PyDenoiser& d, const py::object& image, const py::object& scaled) {
                // The byte order is fixed here and never reaches Python as an argument. Both
                // orders have the same shape and dtype, so a mix-up raises no error: R,G,B data
                // passed to process_bgr has red and blue exchanged in the YUV conversion.
                return d.processImage(image, scaled, true);
            },
            py::arg("image"), py::kw_only(), py::arg("scaled") = py::none(),
            "Denoises a (height, width, 3) uint8 image of B,G,R bytes (OpenCV's order), through BT.601 YUV; returns "
            "a new image, or (image, scaled image).")
        .def(
            "process_rgb",
            [](PyDenoiser& d, const py::object& image, const py::object& scaled) {
                // With false the first byte of a pixel is red: pure red is 255, 0, 0 here but 0,
                // 0, 255 for process_bgr. The flag is the only difference between the two calls.
                return d.processImage(image, scaled, false);
            },
            py::arg("image"), py::kw_only(), py::arg("scaled") = py::none(),
            "Denoises a (height, width, 3) uint8 image of R,G,B bytes; returns a new image, or (image, scaled "
            "image).")
        .def("set_params", &PyDenoiser::setParams,
             "Changes the given settings (preset=, spatial=, spatial_strength=, motion=, ims=, bc=, blend=, "
             "threads=) from the next frame on, all or none.")
        .def("restart", &PyDenoiser::restart, "The next frame starts a new sequence.")
        .def("close", &PyDenoiser::close, "Releases the pipeline; the Denoiser takes no frames afterwards.")
        .def(
            "__enter__", [](PyDenoiser& d) -> PyDenoiser& { return d; }, py::return_value_policy::reference)
        .def("__exit__", [](PyDenoiser& d, const py::args&) { d.close(); })
        .def_property_readonly("params", &PyDenoiser::params,
                               "Every field of the three records the next frame gets (under preset auto the "
                               "records fitted to the measured noise, the fields given over them).")
        .def_property_readonly("preset", &PyDenoiser::preset, "The preset the records start from.")
        .def_property_readonly(
            "spatial", [](const PyDenoiser& d) { return d.setting("spatial"); }, "'on' or 'off'.")
        .def_property_readonly(
            "spatial_strength", [](const PyDenoiser& d) { return std::stoi(d.setting("spatial_strength")); },
            "Strength of the spatial stage in per cent.")
        .def_property_readonly(
            "motion", [](const PyDenoiser& d) { return d.setting("motion"); }, "'on' or 'off'.")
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
