#include "PyDenoiser.h"

#include "integration/Error.h"
#include "integration/ParamFile.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace zel5::integration {

namespace {

struct RecordSection {
    const char* name;     ///< dictionary and parameter-file section name
    const char* typeName; ///< the record type, for messages
    std::span<const FieldInfo> (*fields)();
    void* (*record)(Records&);
};

const RecordSection SECTIONS[] = {
    {"ims", "zel5_ims_1_0_t", &imsFields, [](Records& r) -> void* { return &*r.ims; }},
    {"bc", "zel5_bc_1_0_t", &bcFields, [](Records& r) -> void* { return &*r.bc; }},
    {"blend", "zel5_blend_1_0_t", &blendFields, [](Records& r) -> void* { return &*r.blend; }},
};

std::string shapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(a.shape(i));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

/// The argument as a uint8 array; TypeError naming it otherwise.
py::array uint8Array(const py::object& value, const char* name) {
    if (!py::isinstance<py::array>(value)) {
        throw py::type_error(std::string(name) + ": expected a numpy.ndarray of dtype uint8, got " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    auto a = py::reinterpret_borrow<py::array>(value);
    if (a.dtype().kind() != 'u' || a.dtype().itemsize() != 1) {
        throw py::type_error(std::string(name) + ": expected dtype uint8, got " + std::string(py::str(a.dtype())));
    }
    return a;
}

/// A plane of rows of bytes, rowBytes each, whose rows lie at one positive
/// stride; an array of any other layout is copied into a packed one first.
struct RowView {
    py::array keep;
    uint8_t* data = nullptr;
    size_t stride = 0;
};

RowView rowsOf(py::array a, py::ssize_t rowBytes) {
    bool rows = a.ndim() >= 2 && a.shape(0) > 0 && (a.shape(0) == 1 || a.strides(0) >= rowBytes);
    if (a.ndim() == 2) {
        rows = rows && (a.shape(1) <= 1 || a.strides(1) == 1);
    } else if (a.ndim() == 3) {
        rows = rows && a.strides(2) == 1 && (a.shape(1) <= 1 || a.strides(1) == 2);
    }
    if (!rows) {
        a = py::array_t<uint8_t, py::array::c_style>::ensure(a);
        if (!a) {
            throw py::error_already_set();
        }
    }
    RowView v;
    v.data = static_cast<uint8_t*>(const_cast<void*>(a.data()));
    v.stride = a.ndim() >= 2 && a.shape(0) > 1 ? static_cast<size_t>(a.strides(0)) : static_cast<size_t>(rowBytes);
    v.keep = std::move(a);
    return v;
}

void checkEvenSize(py::ssize_t width, py::ssize_t height, const char* name) {
    if (width <= 0 || height <= 0 || (width & 1) != 0 || (height & 1) != 0) {
        throw py::value_error(std::string(name) + ": NV12 frames need a positive, even width and height, got " +
                              std::to_string(width) + "x" + std::to_string(height));
    }
}

py::array newLike(const py::array& a) {
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    return py::array_t<uint8_t>(shape);
}

nlohmann::json toJson(const py::handle& v) {
    if (py::isinstance<py::bool_>(v)) {
        return v.cast<bool>();
    }
    if (py::isinstance<py::float_>(v)) {
        return v.cast<double>();
    }
    if (py::hasattr(v, "__index__") && !py::isinstance<py::array>(v)) {
        // Python and numpy integers.
        try {
            return py::module_::import("operator").attr("index")(v).cast<int64_t>();
        } catch (const py::cast_error&) {
            return std::string(py::str(v));
        }
    }
    if (py::isinstance<py::array>(v)) {
        return toJson(v.attr("tolist")());
    }
    if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
        nlohmann::json values = nlohmann::json::array();
        for (const py::handle& e : v) {
            values.push_back(toJson(e));
        }
        return values;
    }
    return std::string(py::repr(v));
}

/// Writes the fields of dict into section's record of r, checked as a parameter file's section is.
void applyDict(Records& r, const RecordSection& section, const py::object& dict) {
    if (dict.is_none()) {
        return;
    }
    if (!py::isinstance<py::dict>(dict)) {
        throw py::type_error(std::string(section.name) + ": expected a dict of " + section.typeName + " fields, got " +
                             std::string(py::str(py::type::of(dict).attr("__name__"))));
    }
    nlohmann::json fields = nlohmann::json::object();
    std::vector<std::string> keys;
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(dict)) {
        if (!py::isinstance<py::str>(key)) {
            throw py::type_error(std::string(section.name) + ": field names are strings, got " +
                                 std::string(py::repr(key)));
        }
        const auto name = key.cast<std::string>();
        if (name == "is_first_frame") {
            throw py::value_error(std::string(section.name) +
                                  ".is_first_frame: is set by the Denoiser on every frame and may not be given");
        }
        fields[name] = toJson(value);
        keys.push_back(name);
    }
    nlohmann::json doc = nlohmann::json::object();
    doc[section.name] = fields;
    Records parsed;
    try {
        parsed = ParamFile::parse(doc.dump(), "Denoiser");
    } catch (const Error& e) {
        throw py::value_error(e.what());
    }
    Records given = parsed.filled();
    for (const FieldInfo& f : section.fields()) {
        for (const std::string& key : keys) {
            if (key == f.name) {
                for (int i = 0; i < f.count; ++i) {
                    fieldValue(section.record(r), f, i) = fieldValue(section.record(given), f, i);
                }
            }
        }
    }
}

} // namespace

/// \brief Records: the stage defaults, then the parameter file's sections, then the given fields.
PyDenoiser::PyDenoiser(const py::object& ims, const py::object& bc, const py::object& blend, const std::string& params,
                       bool legacy) {
    if (!params.empty()) {
        try {
            records = ParamFile::load(params).filled();
        } catch (const Error& e) {
            throw py::value_error(e.what());
        }
    }
    setParams(ims, bc, blend);
    std::string error;
    {
        py::gil_scoped_release release;
        denoiser = Denoiser::create({CallPath::OwnPipeline, legacy, 0}, error);
    }
    if (!denoiser) {
        throw std::runtime_error(error);
    }
}

void PyDenoiser::setParams(const py::object& ims, const py::object& bc, const py::object& blend) {
    Records r = records;
    applyDict(r, SECTIONS[0], ims);
    applyDict(r, SECTIONS[1], bc);
    applyDict(r, SECTIONS[2], blend);
    records = r;
}

py::dict PyDenoiser::params() const {
    py::dict all;
    Records r = records;
    for (const RecordSection& section : SECTIONS) {
        py::dict fields;
        for (const FieldInfo& f : section.fields()) {
            if (f.caller) {
                continue;
            }
            if (f.count == 1) {
                fields[f.name] = fieldValue(section.record(r), f);
            } else {
                py::list values;
                for (int i = 0; i < f.count; ++i) {
                    values.append(fieldValue(section.record(r), f, i));
                }
                fields[f.name] = values;
            }
        }
        all[section.name] = fields;
    }
    return all;
}

/// \brief Runs one frame with the GIL released; refusals and failures become RuntimeError.
void PyDenoiser::run(const Nv12Planes& in, const Nv12Planes& out) {
    const Records r = records;
    std::string refusal;
    FrameOutcome outcome = FrameOutcome::Refused;
    {
        py::gil_scoped_release release;
        outcome = denoiser->process(in, out, r, refusal);
    }
    if (outcome == FrameOutcome::Refused || outcome == FrameOutcome::Failed) {
        throw std::runtime_error(refusal);
    }
}

py::array PyDenoiser::processFrame(const py::object& frame) {
    py::array a = uint8Array(frame, "frame");
    if (a.ndim() != 2 || a.shape(0) % 3 != 0) {
        throw py::value_error("frame: expected a 2-D NV12 array of height * 3 / 2 rows (luma, then interleaved "
                              "U,V) by width columns, got shape " +
                              shapeText(a));
    }
    const py::ssize_t width = a.shape(1);
    const py::ssize_t height = a.shape(0) / 3 * 2;
    checkEvenSize(width, height, "frame");
    const RowView rows = rowsOf(a, width);
    py::array result = newLike(a);

    Nv12Planes in;
    in.width = static_cast<int>(width);
    in.height = static_cast<int>(height);
    in.y = rows.data;
    in.yStride = rows.stride;
    in.uv = rows.data + rows.stride * static_cast<size_t>(height);
    in.uvStride = rows.stride;
    Nv12Planes out = in;
    out.y = static_cast<uint8_t*>(result.mutable_data());
    out.yStride = static_cast<size_t>(width);
    out.uv = out.y + static_cast<size_t>(width) * static_cast<size_t>(height);
    out.uvStride = static_cast<size_t>(width);
    run(in, out);
    return result;
}

py::tuple PyDenoiser::processPlanes(const py::object& yPlane, const py::object& uvPlane) {
    py::array y = uint8Array(yPlane, "y");
    py::array uv = uint8Array(uvPlane, "uv");
    if (y.ndim() != 2) {
        throw py::value_error("y: expected a 2-D luma plane of shape (height, width), got shape " + shapeText(y));
    }
    const py::ssize_t height = y.shape(0);
    const py::ssize_t width = y.shape(1);
    checkEvenSize(width, height, "y");
    const bool interleaved = uv.ndim() == 2 && uv.shape(0) == height / 2 && uv.shape(1) == width;
    const bool pairs = uv.ndim() == 3 && uv.shape(0) == height / 2 && uv.shape(1) == width / 2 && uv.shape(2) == 2;
    if (!interleaved && !pairs) {
        throw py::value_error("uv: for a luma plane of shape " + shapeText(y) + " expected the chroma plane as (" +
                              std::to_string(height / 2) + ", " + std::to_string(width) + ") or (" +
                              std::to_string(height / 2) + ", " + std::to_string(width / 2) + ", 2), got shape " +
                              shapeText(uv));
    }
    const RowView yRows = rowsOf(y, width);
    const RowView uvRows = rowsOf(uv, width);
    py::array yOut = newLike(y);
    py::array uvOut = newLike(uv);

    Nv12Planes in;
    in.width = static_cast<int>(width);
    in.height = static_cast<int>(height);
    in.y = yRows.data;
    in.yStride = yRows.stride;
    in.uv = uvRows.data;
    in.uvStride = uvRows.stride;
    Nv12Planes out = in;
    out.y = static_cast<uint8_t*>(yOut.mutable_data());
    out.yStride = static_cast<size_t>(width);
    out.uv = static_cast<uint8_t*>(uvOut.mutable_data());
    out.uvStride = static_cast<size_t>(width);
    run(in, out);
    return py::make_tuple(yOut, uvOut);
}

py::object PyDenoiser::lastResult() const {
    switch (denoiser->lastOutcome()) {
    case FrameOutcome::Primed: return py::str("primed");
    case FrameOutcome::Blended: return py::str("blended");
    case FrameOutcome::Failed: return py::str("failed");
    case FrameOutcome::Refused: break;
    }
    return py::none();
}

py::object PyDenoiser::map(MapKind kind) const {
    FilterMaps maps;
    std::string why;
    bool read = false;
    {
        py::gil_scoped_release release;
        read = denoiser->maps(maps, why);
    }
    if (!read) {
        return py::none();
    }
    const auto toArray = [](const auto& plane) {
        using T = typename std::decay_t<decltype(plane.values)>::value_type;
        py::array_t<T> a({plane.height, plane.width});
        std::copy(plane.values.begin(), plane.values.end(), a.mutable_data());
        return py::object(std::move(a));
    };
    switch (kind) {
    case MapKind::Similarity: return toArray(maps.similarity);
    case MapKind::Confidence: return toArray(maps.confidence);
    case MapKind::Recursive: return toArray(maps.recursive);
    }
    return py::none();
}

py::object PyDenoiser::similarity() const { return map(MapKind::Similarity); }
py::object PyDenoiser::alignmentConfidence() const { return map(MapKind::Confidence); }
py::object PyDenoiser::recursiveSimilarity() const { return map(MapKind::Recursive); }

} // namespace zel5::integration
