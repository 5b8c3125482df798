/*
 * Runs numpy frames through the denoising library and returns the results as new arrays of the
 * same form. The process methods check shapes, wrap or convert the input to NV12 planes and meet
 * in run(), which first has sync() hand over settings that changed since the last frame. Library
 * work runs without the GIL, so calls that use the denoiser hold an InUse marker, and close()
 * refuses while one is held. Keyword settings pass through apply(), which checks record dicts as
 * sections of a parameter file. Open Denoisers are listed so that exit can close them while log
 * lines still reach Python's logging.
 */
#include "PyDenoiser.h"

#include "integration/Error.h"
#include "integration/ParamFile.h"
#include "zel5/zel5.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace zel5::integration {

namespace {

// Ties a keyword name to one record type, so that applyDict and params handle the sections alike,
// through a field table and an untyped record pointer.
struct RecordSection {
    const char* name;     ///< dictionary and parameter-file section name
    const char* typeName; ///< the record type, for messages
    std::span<const FieldInfo> (*fields)();
    // The pointer leads into the Records passed in and is good only as long as that object lives.
    const void* (*record)(const Records&);
};

// The lambdas dereference their record without a check, so the Records given to them must hold
// that section.
const RecordSection SECTIONS[] = {
    {"ims", "zel5_ims_1_0_t", &imsFields, [](const Records& r) -> const void* { return &*r.ims; }},
    {"bc", "zel5_bc_1_0_t", &bcFields, [](const Records& r) -> const void* { return &*r.bc; }},
    {"blend", "zel5_blend_1_0_t", &blendFields, [](const Records& r) -> const void* { return &*r.blend; }},
};

// Writes a shape the way Python prints a tuple: (1080, 1920), and (5,) with its trailing comma for
// a single dimension.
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
    // Kind 'u' with one byte admits uint8 alone. Bool arrays (kind 'b') and int8 (kind 'i') are
    // refused rather than converted.
    if (a.dtype().kind() != 'u' || a.dtype().itemsize() != 1) {
        throw py::type_error(std::string(name) + ": expected dtype uint8, got " + std::string(py::str(a.dtype())));
    }
    return a;
}

/// Rows of an array whose row stride is positive and whose elements within
/// a row are packed (pixelBytes apart in a 3-D array); an array of any other
/// layout is copied into a packed one first.
struct RowView {
    // Owns a reference to the array that data points into, be it the caller's or the packed copy.
    // The view must outlive the frame, which runs without the GIL.
    py::array keep;
    uint8_t* data = nullptr;
    size_t stride = 0;
};

// rowBytes is the length of one packed row. A crop such as a[:, 10:20] of a 100-byte-wide array
// passes with stride 100 and no copy; a[::-1] (negative row stride) and a[:, ::2] (elements two
// bytes apart) are copied.
RowView rowsOf(py::array a, py::ssize_t rowBytes) {
    // With one row the row stride leads nowhere, so its value is not tested here; the stride line
    // below uses rowBytes instead.
    bool rows = a.ndim() >= 2 && a.shape(0) > 0 && (a.shape(0) == 1 || a.strides(0) >= rowBytes);
    if (a.ndim() == 2) {
        rows = rows && (a.shape(1) <= 1 || a.strides(1) == 1);
    } else if (a.ndim() == 3) {
        // Pixels must follow each other without gaps: a column stride of 3 for an image, 2 for
        // chroma pairs.
        rows = rows && a.strides(2) == 1 && (a.shape(1) <= 1 || a.strides(1) == a.shape(2));
    }
    if (!rows) {
        a = py::array_t<uint8_t, py::array::c_style>::ensure(a);
        if (!a) {
            throw py::error_already_set();
        }
    }
    RowView v;
    // Inputs and outputs share one plane struct with mutable pointers, hence the cast. data() also
    // accepts a read-only array, where mutable_data() would throw.
    v.data = static_cast<uint8_t*>(const_cast<void*>(a.data()));
    v.stride = a.ndim() >= 2 && a.shape(0) > 1 ? static_cast<size_t>(a.strides(0)) : static_cast<size_t>(rowBytes);
    // Moved last, because the lines above still read the shape and strides of a.
    v.keep = std::move(a);
    return v;
}

// Also stops empty arrays, such as shape (0, 640), before sizes are computed or buffers made from
// them.
void checkSize(py::ssize_t width, py::ssize_t height, const char* name) {
    if (width < 2 || height < 2) {
        throw py::value_error(std::string(name) + ": a frame needs at least 2 x 2 pixels, got " +
                              std::to_string(width) + "x" + std::to_string(height));
    }
}

// Chroma size for a luma size, rounded up so that an odd last column or row keeps its chroma: 5
// gives 3, 6 gives 3.
py::ssize_t half(py::ssize_t v) { return (v + 1) / 2; }

// The contents start uninitialised and the rows are packed; callers rely on the packing when they
// pass the row length as the stride.
py::array newArray(std::vector<py::ssize_t> shape) { return py::array_t<uint8_t>(shape); }

py::array newLike(const py::array& a) { return newArray(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim())); }

// mutable_data() throws on a read-only array, so this is for the freshly made outputs, not for the
// caller's inputs.
uint8_t* bytesOf(py::array& a) { return static_cast<uint8_t*>(a.mutable_data()); }

/// The scaled output's size from scaled=(width, height), or none.
std::optional<std::pair<int, int>> scaledSize(const py::object& scaled) {
    if (scaled.is_none()) {
        return std::nullopt;
    }
    if (!py::isinstance<py::tuple>(scaled) && !py::isinstance<py::list>(scaled)) {
        throw py::type_error("scaled: expected (width, height), got " +
                             std::string(py::str(py::type::of(scaled).attr("__name__"))));
    }
    auto size = py::reinterpret_borrow<py::sequence>(scaled);
    // Python's bool is a subclass of int, so True and False would pass the integer test without
    // the extra checks.
    if (size.size() != 2 || !py::isinstance<py::int_>(size[0]) || !py::isinstance<py::int_>(size[1]) ||
        py::isinstance<py::bool_>(size[0]) || py::isinstance<py::bool_>(size[1])) {
        throw py::type_error("scaled: expected (width, height) as two integers");
    }
    // Read as 64 bits and range-checked before narrowing, so an oversized value is reported
    // instead of wrapping into a valid int.
    const auto w = size[0].cast<int64_t>();
    const auto h = size[1].cast<int64_t>();
    if (w < 2 || h < 2 || w > 65536 || h > 65536) {
        throw py::value_error("scaled: a size from 2 x 2 up to 65536 x 65536, got " + std::to_string(w) + "x" +
                              std::to_string(h));
    }
    return std::pair{static_cast<int>(w), static_cast<int>(h)};
}

/// Packed NV12 in a buffer of the library's layout: chroma rows of (width + 1) / 2 pairs.
struct Nv12Buffer {
    std::vector<uint8_t> bytes;
    // Points into bytes, so a copied Nv12Buffer would still refer to the buffer of its source.
    // Callers build the object in place and keep it there.
    Nv12Planes planes;
    Nv12Buffer(int width, int height) {
        const auto w = static_cast<size_t>(width);
        // Bytes per chroma row, which exceeds the luma width by one when that is odd. For 5 x 3
        // this is 6, so the buffer takes 5 * 3 + 6 * 2 = 27 bytes and the chroma starts at offset
        // 15.
        const size_t chroma = (w + 1) / 2 * 2;
        bytes.resize(w * static_cast<size_t>(height) + chroma * static_cast<size_t>((height + 1) / 2));
        planes = {width, height, bytes.data(), w, bytes.data() + w * static_cast<size_t>(height), chroma};
    }
};

// libyuv takes strides as int, while the planes hold them as size_t.
int asInt(size_t v) { return static_cast<int>(v); }

// Converts a Python value for the parameter-file parser. The order of the tests matters, and a
// value of no known kind becomes its repr text, which leaves the verdict to the parser.
nlohmann::json toJson(const py::handle& v) {
    // Tested before the integers: a bool also has __index__ and would otherwise turn into 0 or 1.
    if (py::isinstance<py::bool_>(v)) {
        return v.cast<bool>();
    }
    if (py::isinstance<py::float_>(v)) {
        return v.cast<double>();
    }
    // ndarray has an __index__ attribute too, so arrays are kept out here and reach the tolist()
    // branch.
    if (py::hasattr(v, "__index__") && !py::isinstance<py::array>(v)) {
        // Python and numpy integers.
        try {
            return py::module_::import("operator").attr("index")(v).cast<int64_t>();
        } catch (const py::cast_error&) {
            // An integer outside the 64-bit range is passed on as its decimal text instead of
            // being cut to fit.
            return std::string(py::str(v));
        }
    }
    if (py::isinstance<py::array>(v)) {
        // tolist() yields nested lists, or a bare scalar for a zero-dimensional array; the
        // recursion handles both.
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

/// The dict's fields as the settings' record fields, checked as a parameter file's section is.
void applyDict(Settings& settings, const RecordSection& section, const py::object& dict) {
    if (dict.is_none()) {
        return;
    }
    if (!py::isinstance<py::dict>(dict)) {
        throw py::type_error(std::string(section.name) + ": expected a dict of " + section.typeName + " fields, got " +
                             std::string(py::str(py::type::of(dict).attr("__name__"))));
    }
    // The names are kept beside the JSON object because the parsed records no longer tell which
    // fields the caller gave.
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
    // Wraps the fields as a document with this one section, so that the file parser applies its
    // own checks and conversions.
    nlohmann::json doc = nlohmann::json::object();
    doc[section.name] = fields;
    Records parsed;
    try {
        parsed = ParamFile::parse(doc.dump(), "Denoiser").filled();
    } catch (const Error& e) {
        throw py::value_error(e.what());
    }
    // Only fields named in the dict are copied from the parsed records. Copying whole records
    // would overwrite settings the caller did not mention.
    for (const std::string& name : keys) {
        FieldKey key{};
        if (!Settings::findField(std::string(section.name) + "." + name, key)) {
            continue;
        }
        // Holds the values of one field, so a field's count may not exceed 32. setField gets a
        // span of just count values.
        std::array<int32_t, 32> values{};
        for (int i = 0; i < key.field->count; ++i) {
            values[static_cast<size_t>(i)] = fieldValue(section.record(parsed), *key.field, i);
        }
        std::string why;
        if (settings.setField(key, std::span(values.data(), static_cast<size_t>(key.field->count)), why) !=
            SetResult::Ok) {
            throw py::value_error(why);
        }
    }
}

/// The Denoisers not closed yet (guarded by the GIL): closed at exit while
/// the library's lines still go to logging.
std::set<PyDenoiser*> openDenoisers;

// Names the accepted keywords for an error message. Record fields are left out, since they are
// given inside the ims, bc and blend dicts.
std::string keywordList() {
    std::string list = "ims, bc, blend, params, legacy";
    for (const KeyInfo& k : Settings::keys()) {
        if (k.kind != KeyKind::RecordField) {
            list += ", " + std::string(k.name);
        }
    }
    return list;
}

} // namespace

/// \brief Settings: the default preset (or the one given, or a parameter
/// file), with the fields of the record dicts over it.
PyDenoiser::PyDenoiser(const py::kwargs& kwargs) {
    apply(settings, kwargs, true);
    std::string error;
    {
        // Creation may log, and so may another thread that it waits for; both need the GIL to
        // deliver their lines.
        py::gil_scoped_release release;
        denoiser = Denoiser::create({CallPath::OwnPipeline, legacyPipeline, 0}, error);
    }
    if (!denoiser) {
        throw std::runtime_error(error);
    }
    // Listed before sync(), so that the close() in the handler below also takes the entry out
    // again.
    openDenoisers.insert(this);
    try {
        sync(*denoiser);
    } catch (...) {
        // When a constructor throws, the destructor does not run. Without this call the set would
        // keep a pointer to a dead object.
        close();
        throw;
    }
}

/// \brief No call uses the denoiser any more: each holds a reference to the object.
PyDenoiser::~PyDenoiser() {
    // close() throws while a frame runs, and an exception leaving a destructor would end the
    // process, so the count is tested first.
    if (users == 0) {
        close();
    }
}

/// \brief The pipeline goes without the GIL: a frame of another thread may be
/// logging, and its log line waits for the GIL.
void PyDenoiser::close() {
    if (users > 0) {
        throw std::runtime_error("the Denoiser is running a frame on another thread; close it once that is done");
    }
    openDenoisers.erase(this);
    // The member is emptied while the GIL is still held. A thread that gets in during the teardown
    // then finds the Denoiser closed rather than half destroyed, and a second close() does
    // nothing.
    std::unique_ptr<Denoiser> gone = std::move(denoiser);
    if (gone) {
        py::gil_scoped_release release;
        gone.reset();
    }
}

/// \brief Closes every Denoiser left open whose denoiser no thread is using:
/// their stages log as they go, and the lines are to reach logging, not
/// standard output.
void closeAtExit() {
    // Iterates over a copy, because close() erases from openDenoisers and would invalidate the
    // iterator.
    const std::set<PyDenoiser*> open = openDenoisers;
    for (PyDenoiser* d : open) {
        if (d->users == 0) {
            d->close();
        }
    }
}

Denoiser& PyDenoiser::open() const {
    if (!denoiser) {
        throw py::value_error("the Denoiser is closed");
    }
    return *denoiser;
}

/// \brief Writes keyword settings into target; the first bad one raises, naming itself.
void PyDenoiser::apply(Settings& target, const py::kwargs& kwargs, bool creating) {
    // Remembered until after the loop, because preset and params may come in either order.
    bool fileGiven = false;
    for (const auto& [item, value] : kwargs) {
        const auto key = item.cast<std::string>();
        bool done = false;
        for (const RecordSection& section : SECTIONS) {
            if (key == section.name) {
                applyDict(target, section, py::reinterpret_borrow<py::object>(value));
                done = true;
            }
        }
        if (done) {
            continue;
        }
        if (creating && key == "params") {
            const auto path = value.cast<std::string>();
            // An empty path counts as no file, so it can stand beside a preset.
            if (!path.empty()) {
                try {
                    target.setBase(ParamFile::load(path), path);
                } catch (const Error& e) {
                    throw py::value_error(e.what());
                }
                fileGiven = true;
            }
            continue;
        }
        if (creating && key == "legacy") {
            legacyPipeline = value.cast<bool>();
            continue;
        }
        const KeyInfo* row = Settings::find(key);
        // Record fields have rows in the key table as well, but are accepted only through their
        // dicts, where the parameter-file checks apply.
        if (row == nullptr || row->kind == KeyKind::RecordField) {
            throw py::type_error(std::string(creating ? "Denoiser()" : "set_params()") +
                                 " got an unexpected keyword argument '" + key + "'; it takes " +
                                 (creating ? keywordList() : "ims, bc, blend and the settings of Denoiser()"));
        }
        // A switch of on and off also takes True and False.
        const bool onOff = row->kind == KeyKind::Choice && row->choices.size() == 2 &&
                           std::string_view(row->choices[0]) == "on" && std::string_view(row->choices[1]) == "off";
        // Settings are set from text, so values are first put into words: 3 becomes "3", and True
        // becomes "on" for a switch. A float is refused.
        std::string text;
        if (py::isinstance<py::str>(value)) {
            text = value.cast<std::string>();
        } else if (onOff && py::isinstance<py::bool_>(value)) {
            // Reached only for switches. For other settings a bool falls through to the TypeError,
            // since the next branch excludes it instead of reading True as 1.
            text = value.cast<bool>() ? "on" : "off";
        } else if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) {
            text = std::to_string(value.cast<int64_t>());
        } else {
            throw py::type_error(
                key + (onOff ? ": expected 'on', 'off' or a bool, got " : ": expected a str or an int, got ") +
                std::string(py::str(py::type::of(value).attr("__name__"))));
        }
        std::string why;
        SetResult result = SetResult::Ok;
        {
            // The device's worker count is looked up under the library's lock.
            py::gil_scoped_release release;
            result = target.set(key, text, why);
        }
        if (result != SetResult::Ok) {
            throw py::value_error(why);
        }
    }
    if (creating && fileGiven && target.presetGiven()) {
        throw py::value_error("preset and params exclude each other: the parameter file gives the records");
    }
}

void PyDenoiser::setParams(const py::kwargs& kwargs) {
    // apply() writes keyword by keyword and may throw halfway. Working on a copy makes the call
    // all or nothing, and the library sees the change when the next frame runs sync().
    Settings changed = settings;
    apply(changed, kwargs, false);
    settings = changed;
}

py::dict PyDenoiser::params() const {
    py::dict all;
    Records r = settings.records();
    // With auto records, the values fitted during the last frame are reported. Before the first
    // frame, or after sync() has cleared them, the settings' own records stand in.
    if (settings.autoRecords() && fitted) {
        r = *fitted;
        // The current field overrides go over the fitted values, so a field changed by set_params
        // shows here before the next frame has run.
        if (const auto overrides = settings.fieldOverrides()) {
            overrides(r);
        }
    }
    for (const RecordSection& section : SECTIONS) {
        py::dict fields;
        for (const FieldInfo& f : section.fields()) {
            // Fields marked as the caller's are not settings and stay out of the result.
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

/// \brief The stages and auto records of the settings, from the next frame
/// on; a refusal is a RuntimeError, raised again by every frame until the
/// settings change. The denoiser waits for the library, which a frame of
/// another thread may hold, so it gets a copy without the GIL.
void PyDenoiser::sync(Denoiser& d) {
    if (appliedRevision == settings.revision()) {
        return;
    }
    // Taken while the GIL is held, because another thread may change settings once it is released.
    const Settings copy = settings;
    std::string why;
    bool applied = false;
    {
        // Declared before release and therefore destroyed after it: the marker is dropped with the
        // GIL held again, so close() cannot slip in between.
        const InUse use(*this);
        py::gil_scoped_release release;
        applied = d.apply(copy, why);
    }
    if (!applied) {
        throw std::runtime_error("the settings cannot be applied: " + why);
    }
    // Records the revision of the copy, not of settings. If another thread changed settings during
    // apply(), the revisions still differ and the next frame applies the newer ones.
    appliedRevision = copy.revision();
    // Made again from the measured noise on the next frame, if the settings still ask for it.
    fitted.reset();
}

/// \brief Runs one frame with the GIL released; refusals and failures become RuntimeError.
void PyDenoiser::run(const Nv12Planes& in, const Nv12Planes& out, const Nv12Planes* scaled) {
    // The reference stays good through the whole call: wherever the GIL is released, in sync() or
    // below, an InUse marker keeps close() from destroying the denoiser.
    Denoiser& d = open();
    sync(d);
    const Records r = settings.records();
    std::string refusal;
    FrameOutcome outcome = FrameOutcome::Refused;
    {
        const InUse use(*this);
        py::gil_scoped_release release;
        outcome = d.process(in, out, r, refusal, scaled);
    }
    // Kept for params(). A set ims record is the sign that a fit exists.
    if (d.autoRecords() && d.lastAutoRecords().ims) {
        fitted = d.lastAutoRecords();
    }
    if (outcome == FrameOutcome::Refused || outcome == FrameOutcome::Failed) {
        throw std::runtime_error(refusal);
    }
}

py::object PyDenoiser::processFrame(const py::object& frame, const py::object& scaled) {
    py::array a = uint8Array(frame, "frame");
    const std::string expected = "frame: expected a 2-D NV12 array of height + (height + 1) // 2 rows (luma, then "
                                 "interleaved U,V) by width columns, got shape ";
    // An even height h makes 3h/2 rows, a multiple of 3; an odd h = 2n + 1 makes 3n + 2. A
    // remainder of 1 therefore fits no height.
    if (a.ndim() != 2 || a.shape(0) % 3 == 1) {
        throw py::value_error(expected + shapeText(a));
    }
    const py::ssize_t width = a.shape(1);
    // Inverts the row count: 1620 rows give height 1080, and 8 rows give (16 - 1) / 3 = 5, whose 5
    // luma and 3 chroma rows add up to 8 again.
    const py::ssize_t height = a.shape(0) % 3 == 0 ? a.shape(0) / 3 * 2 : (2 * a.shape(0) - 1) / 3;
    checkSize(width, height, "frame");
    if (width % 2 != 0) {
        throw py::value_error("frame: an odd width (" + std::to_string(width) + ") makes chroma rows of " +
                              std::to_string(width + 1) +
                              " bytes, which this array cannot hold: pass the planes "
                              "(y, uv) instead");
    }
    const auto size = scaledSize(scaled);
    if (size && size->first % 2 != 0) {
        throw py::value_error("scaled: an odd width needs the planes form (y, uv)");
    }
    // Must stay in scope until run() returns, since in points into the array it keeps.
    const RowView rows = rowsOf(a, width);
    py::array result = newLike(a);
    Nv12Planes in{static_cast<int>(width),
                  static_cast<int>(height),
                  rows.data,
                  rows.stride,
                  rows.data + rows.stride * static_cast<size_t>(height),
                  rows.stride};
    Nv12Planes out = in;
    // The output array is packed, so its strides are the width even where the input has padded
    // rows. Its chroma follows directly after the luma rows.
    out.y = bytesOf(result);
    out.yStride = out.uvStride = static_cast<size_t>(width);
    out.uv = out.y + static_cast<size_t>(width) * static_cast<size_t>(height);
    if (!size) {
        run(in, out, nullptr);
        return result;
    }
    const auto [sw, sh] = *size;
    // Same layout as the frame: a scaled height of 5 takes 5 + 3 = 8 rows.
    py::array s = newArray({sh + half(sh), sw});
    Nv12Planes sp{sw,
                  sh,
                  bytesOf(s),
                  static_cast<size_t>(sw),
                  bytesOf(s) + static_cast<size_t>(sw) * sh,
                  static_cast<size_t>(sw)};
    run(in, out, &sp);
    return py::make_tuple(result, s);
}

py::object PyDenoiser::processPlanes(const py::object& yPlane, const py::object& uvPlane, const py::object& scaled) {
    py::array y = uint8Array(yPlane, "y");
    py::array uv = uint8Array(uvPlane, "uv");
    if (y.ndim() != 2) {
        throw py::value_error("y: expected a 2-D luma plane of shape (height, width), got shape " + shapeText(y));
    }
    const py::ssize_t height = y.shape(0);
    const py::ssize_t width = y.shape(1);
    checkSize(width, height, "y");
    const py::ssize_t cw = half(width);
    const py::ssize_t ch = half(height);
    // The two accepted chroma forms hold the same bytes in the same order. For a width of 5, a row
    // is 6 bytes, seen as (ch, 6) or (ch, 3, 2).
    const bool interleaved = uv.ndim() == 2 && uv.shape(0) == ch && uv.shape(1) == 2 * cw;
    const bool pairs = uv.ndim() == 3 && uv.shape(0) == ch && uv.shape(1) == cw && uv.shape(2) == 2;
    if (!interleaved && !pairs) {
        throw py::value_error("uv: for a luma plane of shape " + shapeText(y) + " expected the chroma plane as (" +
                              std::to_string(ch) + ", " + std::to_string(2 * cw) + ") or (" + std::to_string(ch) +
                              ", " + std::to_string(cw) + ", 2), got shape " + shapeText(uv));
    }
    const auto size = scaledSize(scaled);
    const RowView yRows = rowsOf(y, width);
    const RowView uvRows = rowsOf(uv, 2 * cw);
    py::array yOut = newLike(y);
    // Takes the shape of the input chroma, so the caller gets back the form it passed; both forms
    // have rows of 2 * cw bytes.
    py::array uvOut = newLike(uv);
    const Nv12Planes in{
        static_cast<int>(width), static_cast<int>(height), yRows.data, yRows.stride, uvRows.data, uvRows.stride};
    const Nv12Planes out{static_cast<int>(width),    static_cast<int>(height), bytesOf(yOut),
                         static_cast<size_t>(width), bytesOf(uvOut),           static_cast<size_t>(2 * cw)};
    if (!size) {
        run(in, out, nullptr);
        return py::make_tuple(yOut, uvOut);
    }
    const auto [sw, sh] = *size;
    py::array sy = newArray({sh, sw});
    py::array suv = interleaved ? newArray({half(sh), 2 * half(sw)}) : newArray({half(sh), half(sw), 2});
    const Nv12Planes sp{sw, sh, bytesOf(sy), static_cast<size_t>(sw), bytesOf(suv), static_cast<size_t>(2 * half(sw))};
    run(in, out, &sp);
    return py::make_tuple(py::make_tuple(yOut, uvOut), py::make_tuple(sy, suv));
}

py::object PyDenoiser::processI420(const py::object& yPlane, const py::object& uPlane, const py::object& vPlane,
                                   const py::object& scaled) {
    py::array y = uint8Array(yPlane, "y");
    py::array u = uint8Array(uPlane, "u");
    py::array v = uint8Array(vPlane, "v");
    if (y.ndim() != 2) {
        throw py::value_error("y: expected a 2-D luma plane of shape (height, width), got shape " + shapeText(y));
    }
    const py::ssize_t height = y.shape(0);
    const py::ssize_t width = y.shape(1);
    checkSize(width, height, "y");
    const py::ssize_t cw = half(width);
    const py::ssize_t ch = half(height);
    // Both planes must match the rounded-up half size exactly, since the conversion below reads cw
    // bytes from ch rows of each.
    for (const auto& [plane, name] : {std::pair{&u, "u"}, std::pair{&v, "v"}}) {
        if (plane->ndim() != 2 || plane->shape(0) != ch || plane->shape(1) != cw) {
            throw py::value_error(std::string(name) + ": for a luma plane of shape " + shapeText(y) +
                                  " expected a chroma plane of shape (" + std::to_string(ch) + ", " +
                                  std::to_string(cw) + "), got shape " + shapeText(*plane));
        }
    }
    const auto size = scaledSize(scaled);
    const RowView yRows = rowsOf(y, width);
    const RowView uRows = rowsOf(u, cw);
    const RowView vRows = rowsOf(v, cw);
    Nv12Buffer frame(static_cast<int>(width), static_cast<int>(height));
    const Nv12Planes& p = frame.planes;
    // The library works on NV12, so U and V are interleaved into a private buffer first.
    libyuv::I420ToNV12(yRows.data, asInt(yRows.stride), uRows.data, asInt(uRows.stride), vRows.data,
                       asInt(vRows.stride), p.y, asInt(p.yStride), p.uv, asInt(p.uvStride), p.width, p.height);
    std::optional<Nv12Buffer> scaledFrame;
    if (size) {
        scaledFrame.emplace(size->first, size->second);
    }
    // Input and output are the same planes. The result overwrites the private copy, and the
    // caller's arrays stay as they were.
    run(p, p, scaledFrame ? &scaledFrame->planes : nullptr);
    const auto toI420 = [](const Nv12Planes& f) {
        py::array oy = newArray({f.height, f.width});
        py::array ou = newArray({half(f.height), half(f.width)});
        py::array ov = newArray({half(f.height), half(f.width)});
        libyuv::NV12ToI420(f.y, asInt(f.yStride), f.uv, asInt(f.uvStride), bytesOf(oy), f.width, bytesOf(ou),
                           static_cast<int>(half(f.width)), bytesOf(ov), static_cast<int>(half(f.width)), f.width,
                           f.height);
        return py::make_tuple(oy, ou, ov);
    };
    if (!scaledFrame) {
        return toI420(p);
    }
    return py::make_tuple(toI420(p), toI420(scaledFrame->planes));
}

py::object PyDenoiser::processImage(const py::object& imageObject, const py::object& scaled, bool bgr) {
    const char* name = "image";
    py::array image = uint8Array(imageObject, name);
    if (image.ndim() != 3 || image.shape(2) != 3) {
        throw py::value_error(std::string("image: expected a (height, width, 3) array of ") +
                              (bgr ? "B,G,R" : "R,G,B") + " bytes, got shape " + shapeText(image));
    }
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    checkSize(width, height, name);
    const auto size = scaledSize(scaled);
    const RowView rows = rowsOf(image, 3 * width);
    const py::ssize_t cw = half(width);
    // One allocation for the three planes: 5 x 3 pixels need 15 + 2 * 3 * 2 = 27 bytes, with U at
    // offset 15 and V at 21.
    std::vector<uint8_t> i420(static_cast<size_t>(width * height + 2 * cw * half(height)));
    uint8_t* iy = i420.data();
    uint8_t* iu = iy + width * height;
    uint8_t* iv = iu + cw * half(height);
    // libyuv names its formats the other way round from the byte order: RGB24 is B,G,R in memory
    // and RAW is R,G,B. The way back in toImage needs the same pairing, or red and blue would
    // swap.
    const auto toI420 = bgr ? &libyuv::RGB24ToI420 : &libyuv::RAWToI420;
    toI420(rows.data, asInt(rows.stride), iy, static_cast<int>(width), iu, static_cast<int>(cw), iv,
           static_cast<int>(cw), static_cast<int>(width), static_cast<int>(height));
    Nv12Buffer frame(static_cast<int>(width), static_cast<int>(height));
    const Nv12Planes& p = frame.planes;
    libyuv::I420ToNV12(iy, static_cast<int>(width), iu, static_cast<int>(cw), iv, static_cast<int>(cw), p.y,
                       asInt(p.yStride), p.uv, asInt(p.uvStride), p.width, p.height);
    std::optional<Nv12Buffer> scaledFrame;
    if (size) {
        scaledFrame.emplace(size->first, size->second);
    }
    run(p, p, scaledFrame ? &scaledFrame->planes : nullptr);
    // Writes packed rows of 3 * width bytes. Chroma is stored at half size in between, so colours
    // do not come back bit for bit even where nothing was filtered.
    const auto toImage = [bgr](const Nv12Planes& f) {
        py::array out = newArray({f.height, f.width, 3});
        const auto fromNv12 = bgr ? &libyuv::NV12ToRGB24 : &libyuv::NV12ToRAW;
        fromNv12(f.y, asInt(f.yStride), f.uv, asInt(f.uvStride), bytesOf(out), 3 * f.width, f.width, f.height);
        return out;
    };
    if (!scaledFrame) {
        return toImage(p);
    }
    return py::make_tuple(toImage(p), toImage(scaledFrame->planes));
}

void PyDenoiser::restart() {
    Denoiser& d = open();
    // The marker and the released GIL go together as in run(): the call may have to wait for a
    // frame of another thread, which itself may need the GIL to log.
    const InUse use(*this);
    py::gil_scoped_release release;
    d.restart();
}

uint64_t PyDenoiser::framesInSequence() const {
    Denoiser& d = open();
    const InUse use(*this);
    py::gil_scoped_release release;
    return d.sequenceFrames();
}

py::object PyDenoiser::lastResult() const {
    Denoiser& d = open();
    FrameOutcome outcome = FrameOutcome::Refused;
    {
        const InUse use(*this);
        py::gil_scoped_release release;
        outcome = d.lastOutcome();
    }
    switch (outcome) {
    case FrameOutcome::Primed: return py::str("primed");
    case FrameOutcome::Blended: return py::str("blended");
    case FrameOutcome::Failed: return py::str("failed");
    // A refused frame has no result to name, so it leaves the switch and gives None.
    case FrameOutcome::Refused: break;
    }
    return py::none();
}

py::object PyDenoiser::map(MapKind kind) const {
    Denoiser& d = open();
    FilterMaps maps;
    std::string why;
    bool read = false;
    {
        const InUse use(*this);
        py::gil_scoped_release release;
        // Fetches all the maps whichever kind is wanted; only the selected one is turned into an
        // array.
        read = d.maps(maps, why);
    }
    if (!read) {
        return py::none();
    }
    const auto toArray = [](const auto& plane) {
        using T = typename std::decay_t<decltype(plane.values)>::value_type;
        // The dtype follows the plane's element type. The values are copied, so the array stays
        // valid after maps goes away, and they must number exactly height * width.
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

namespace {

/// logging.getLogger("zel5"), kept for the life of the process (never
/// released: lines may come while the interpreter shuts down).
py::object* zel5Logger = nullptr;

// Called by the library on whichever thread logs, with or without the GIL, so it takes the GIL
// itself.
void logLine(void*, int level, const char* line) {
    // Must come before the GIL is taken, which is not possible without an interpreter.
    if (!Py_IsInitialized()) {
        return;
    }
    py::gil_scoped_acquire gil;
    // The numbers are the levels of Python's logging: ERROR 40, WARNING 30, INFO 20 and DEBUG 10
    // for the rest.
    const int pyLevel = level == ZEL5_LOG_ERROR     ? 40
                        : level == ZEL5_LOG_WARNING ? 30
                        : level == ZEL5_LOG_INFO    ? 20
                                                    : 10;
    try {
        // The line goes in as an argument of "%s", so a percent sign in it is not read as a
        // format.
        zel5Logger->attr("log")(pyLevel, "%s", line);
    } catch (py::error_already_set& e) {
        // A logging handler that fails must not fail the frame.
        e.discard_as_unraisable("zel5 log callback");
    }
}

} // namespace

void installLogging(py::module_& module) {
    // Set before the callback is registered, because logLine uses the pointer without a null
    // check.
    zel5Logger = new py::object(py::module_::import("logging").attr("getLogger")("zel5"));
    zel5_set_log_callback(&logLine, nullptr);
    // Lines after the interpreter has gone (the performance report at exit)
    // go to standard output again; the Denoisers left open go before, while
    // their lines still reach logging.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        closeAtExit();
        zel5_set_log_callback(nullptr, nullptr);
    }));
    (void)module;
}

} // namespace zel5::integration
