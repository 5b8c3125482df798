#include "GstZel5Tnr.h"

#include "integration/Denoiser.h"
#include "integration/Error.h"
#include "integration/ParamFile.h"
#include "integration/Settings.h"
#include "zel5/zel5.h"

#include <gst/video/video.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(zel5tnrDebug);
#define GST_CAT_DEFAULT zel5tnrDebug

namespace zel5::integration {

namespace {

// Selects both the field table in fieldsOf and the record in recordOf, so a new section needs a
// case in each.
enum class Section { Ims, Bc, Blend };

/// A record field offered as an element property (named as the field, '-' for '_').
struct TunableField {
    Section section;
    const char* field;
    const char* blurb;
};

// A row's index serves as its property id offset, its bit in ElementState::overridden and the
// argument of valueOf, so all three must keep counting in this order.
constexpr TunableField TUNABLES[] = {
    {Section::Ims, "update_limit",
     "Largest step of the adaptation of the similarity parameters, in 1/256; 0 switches the adaptation off"},
    {Section::Ims, "update_coeff", "Gain of one adaptation step of the similarity parameters"},
    {Section::Bc, "do_update", "Greater than 0 lets blend control adapt its aggregation coefficients"},
    {Section::Bc, "coeffs",
     "Blend-control coefficients of the 1x1, 3x3 and 9x9 aggregation levels, e.g. <770,451,374>"},
    {Section::Bc, "tune_sensitivity", "Sensitivity of the similarity normalisation"},
    {Section::Bc, "global_protection",
     "Non-zero damps the recursion when much of the frame does not match (from its mean alignment confidence)"},
    {Section::Bc, "global_protection_lut", "Breakpoints P0, P1, P2 of the motion table, in 1/256, e.g. <64,128,192>"},
    {Section::Bc, "global_protection_slopes", "Slopes s0, s1 of the motion table's two falling segments"},
    {Section::Blend, "max_recursive_similarity",
     "Most consecutive agreeing frames the recursive similarity counts; higher filters more"},
};
constexpr size_t TUNABLE_COUNT = std::size(TUNABLES);

enum Property : guint {
    PROP_0,
    PROP_PARAMS,
    PROP_LEGACY,
    PROP_FIRST_KEY, ///< keyRows()[i] is property PROP_FIRST_KEY + i
};

/// The rows of the settings' key table the element offers as properties of
/// their own name: every row but the record fields, which are the tunables below.
const std::vector<const KeyInfo*>& keyRows() {
    static const std::vector<const KeyInfo*> rows = [] {
        std::vector<const KeyInfo*> r;
        for (const KeyInfo& k : Settings::keys()) {
            if (k.kind != KeyKind::RecordField)
                r.push_back(&k);
        }
        return r;
    }();
    return rows;
}

guint firstFieldProperty() { return PROP_FIRST_KEY + static_cast<guint>(keyRows().size()); }

std::span<const FieldInfo> fieldsOf(Section s) {
    switch (s) {
    case Section::Ims: return imsFields();
    case Section::Bc: return bcFields();
    case Section::Blend: return blendFields();
    }
    return {};
}

// Finds the table entry by name with a linear search on every call; the entry supplies the count,
// the limits and the key for cli::fieldValue.
const FieldInfo& fieldInfo(const TunableField& t) {
    for (const FieldInfo& f : fieldsOf(t.section)) {
        if (std::string_view(f.name) == t.field) {
            return f;
        }
    }
    // The table above names fields of the records; a rename there must not go unnoticed.
    g_error("zel5tnr: record field %s is unknown", t.field);
    // g_error already ends the process; this line closes the path that has no reference to return.
    std::abort();
}

FieldKey fieldKeyOf(const TunableField& t) {
    const char* record = t.section == Section::Ims ? "ims" : t.section == Section::Bc ? "bc" : "blend";
    return FieldKey{record, &fieldInfo(t)};
}

// Saturates instead of wrapping when a 64-bit field limit goes into a gint param spec: 4294967295
// becomes 2147483647, where a plain cast would give -1.
gint clampToGint(int64_t v) { return static_cast<gint>(std::clamp<int64_t>(v, G_MININT, G_MAXINT)); }

/// Key rows that take effect when the element starts. Every other row is
/// handed to the denoiser before the next frame (its stages switch from that
/// frame on), so it may change while playing.
bool appliesAtStart(const KeyInfo& row) {
    // The worker count is fixed when the process's device starts.
    return std::string_view(row.name) == "threads";
}

/// What a row's property adds to the row's help on the element.
const char* elementNote(const KeyInfo& row) {
    const std::string_view name = row.name;
    if (name == "preset") {
        return "; with legacy=true auto gives the stage defaults (the legacy pipeline measures no noise)";
    }
    if (name == "spatial" || name == "spatial_strength" || name == "motion") {
        return "; not with legacy=true, which runs the temporal filter alone";
    }
    return "";
}

} // namespace

/// Settings and stream state of one element. Settings are guarded by the object lock.
struct ElementState {
    std::string paramsPath;
    /// Why paramsPath cannot be used; empty when it was loaded (or is empty).
    std::string paramsError;
    bool legacy = false;
    /// The preset or the parameter file, and the fields set as properties, which win over either.
    Settings settings;
    /// Warnings about property values, posted as messages when the element starts.
    std::vector<std::string> pendingWarnings;
    /// The records auto calibration last fitted to the measured noise, while
    /// the settings ask for them; the field properties read them.
    std::optional<Records> fitted;

    // Streaming thread only (and start/stop).
    std::unique_ptr<Denoiser> denoiser;
    /// The settings' revision last handed to the denoiser; none before its first frame.
    std::optional<uint64_t> appliedRevision;
    /// Refused frames since the last frame that was processed; a warning goes out for the first.
    uint64_t refusedInARow = 0;
    /// Set by caps changes, flushes and segments: the next frame starts a sequence.
    std::atomic<bool> restartPending{true};
    /// An NV12 copy of I420 frames.
    std::vector<uint8_t> nv12;

    /// Loads paramsPath in place of the preset (the preset again for an empty path).
    void loadParams() {
        paramsError.clear();
        settings.clearBase();
        if (paramsPath.empty()) {
            return;
        }
        try {
            settings.setBase(ParamFile::load(paramsPath), paramsPath);
        } catch (const Error& e) {
            paramsError = e.what();
        }
    }
};

} // namespace zel5::integration

using zel5::integration::ElementState;
using zel5::integration::firstFieldProperty;
using zel5::integration::keyRows;
using zel5::integration::TUNABLE_COUNT;
using zel5::integration::TUNABLES;

// Generates gst_zel5_tnr_get_type and gst_zel5_tnr_parent_class, and expects the class_init and
// init functions defined further down under exactly these names.
G_DEFINE_TYPE(GstZel5Tnr, gst_zel5_tnr, GST_TYPE_VIDEO_FILTER)

namespace {

using namespace zel5::integration;

ElementState& stateOf(gpointer object) { return *static_cast<GstZel5Tnr*>(object)->state; }

/// Whether the element runs (PAUSED or PLAYING), with the object lock held.
bool running(GObject* object) { return GST_STATE(object) > GST_STATE_READY; }

/// A property value the element does not take: logged now, posted as a
/// warning message when the element starts (or, when it runs, once the
/// object lock is released).
void refuseValue(GObject* object, ElementState& s, const std::string& text) {
    GST_WARNING_OBJECT(object, "%s", text.c_str());
    s.pendingWarnings.push_back(text);
}

void postPendingWarnings(GstElement* element, ElementState& s) {
    GST_OBJECT_LOCK(element);
    std::vector<std::string> warnings;
    warnings.swap(s.pendingWarnings);
    GST_OBJECT_UNLOCK(element);
    for (const std::string& w : warnings) {
        GST_ELEMENT_WARNING(element, LIBRARY, SETTINGS, ("%s", w.c_str()), (nullptr));
    }
}

void setFieldProperty(GObject* object, ElementState& s, size_t t, const GValue* value, GParamSpec* spec) {
    const FieldInfo& f = fieldInfo(TUNABLES[t]);
    std::array<int32_t, 32> values{};
    if (f.count == 1) {
        values[0] = g_value_get_int(value);
    } else if (gst_value_array_get_size(value) != static_cast<guint>(f.count)) {
        refuseValue(object, s,
                    std::string(spec->name) + " needs " + std::to_string(f.count) + " values, got " +
                        std::to_string(gst_value_array_get_size(value)) + "; ignored");
        return;
    } else {
        for (int i = 0; i < f.count; ++i) {
            const GValue* v = gst_value_array_get_value(value, static_cast<guint>(i));
            if (!G_VALUE_HOLDS_INT(v) || g_value_get_int(v) < f.min || g_value_get_int(v) > f.max) {
                refuseValue(object, s,
                            std::string(spec->name) + " takes " + std::to_string(f.count) + " integers in " +
                                std::to_string(f.min) + " .. " + std::to_string(f.max) + "; ignored");
                return;
            }
            values[static_cast<size_t>(i)] = g_value_get_int(v);
        }
    }
    std::string why;
    if (s.settings.setField(fieldKeyOf(TUNABLES[t]), std::span(values.data(), static_cast<size_t>(f.count)), why) !=
        SetResult::Ok) {
        refuseValue(object, s, why + "; ignored");
    }
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    ElementState& s = *reinterpret_cast<GstZel5Tnr*>(object)->state;
    GST_OBJECT_LOCK(object);
    const bool isRunning = running(object);
    const bool startOnly =
        id == PROP_PARAMS || id == PROP_LEGACY ||
        (id >= PROP_FIRST_KEY && id < firstFieldProperty() && (spec->flags & GST_PARAM_MUTABLE_PLAYING) == 0);
    if (startOnly && isRunning) {
        // What the element starts with cannot change while it runs.
        const std::string text = std::string(spec->name) + " applies when the element starts; ignored while it runs";
        GST_OBJECT_UNLOCK(object);
        GST_WARNING_OBJECT(object, "%s", text.c_str());
        GST_ELEMENT_WARNING(object, LIBRARY, SETTINGS, ("%s", text.c_str()), (nullptr));
        return;
    }
    if (id == PROP_PARAMS) {
        const gchar* path = g_value_get_string(value);
        s.paramsPath = path != nullptr ? path : "";
        s.loadParams();
        if (!s.paramsError.empty()) {
            GST_WARNING_OBJECT(object, "%s", s.paramsError.c_str());
        }
    } else if (id == PROP_LEGACY) {
        s.legacy = g_value_get_boolean(value) != FALSE;
    } else if (id >= PROP_FIRST_KEY && id < firstFieldProperty()) {
        const KeyInfo& row = *keyRows()[id - PROP_FIRST_KEY];
        const std::string text = row.kind == KeyKind::Choice
                                     ? std::string(row.choices[static_cast<size_t>(g_value_get_enum(value))])
                                     : std::to_string(g_value_get_int(value));
        std::string why;
        if (s.settings.set(row.name, text, why) != SetResult::Ok) {
            refuseValue(object, s, why + "; ignored");
        }
    } else if (id >= firstFieldProperty() && id < firstFieldProperty() + TUNABLE_COUNT) {
        setFieldProperty(object, s, id - firstFieldProperty(), value, spec);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(object);
    if (isRunning) {
        postPendingWarnings(GST_ELEMENT(object), s);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    ElementState& s = *reinterpret_cast<GstZel5Tnr*>(object)->state;
    GST_OBJECT_LOCK(object);
    if (id == PROP_PARAMS) {
        g_value_set_string(value, s.paramsPath.empty() ? nullptr : s.paramsPath.c_str());
    } else if (id == PROP_LEGACY) {
        g_value_set_boolean(value, s.legacy);
    } else if (id >= PROP_FIRST_KEY && id < firstFieldProperty()) {
        const KeyInfo& row = *keyRows()[id - PROP_FIRST_KEY];
        const std::string text = s.settings.get(row.name);
        if (row.kind == KeyKind::Choice) {
            for (size_t c = 0; c < row.choices.size(); ++c) {
                if (text == row.choices[c])
                    g_value_set_enum(value, static_cast<gint>(c));
            }
        } else {
            g_value_set_int(value, std::stoi(text));
        }
    } else if (id >= firstFieldProperty() && id < firstFieldProperty() + TUNABLE_COUNT) {
        const size_t t = id - firstFieldProperty();
        const FieldInfo& f = fieldInfo(TUNABLES[t]);
        const FieldKey key = fieldKeyOf(TUNABLES[t]);
        // What the next frame gets: under auto records the fitted ones, the fields given written over them.
        Records r = s.settings.records();
        if (s.settings.autoRecords() && s.fitted) {
            r = *s.fitted;
            if (const auto overrides = s.settings.fieldOverrides()) {
                overrides(r);
            }
        }
        void* record = std::string_view(key.record) == "ims"  ? static_cast<void*>(&*r.ims)
                       : std::string_view(key.record) == "bc" ? static_cast<void*>(&*r.bc)
                                                              : static_cast<void*>(&*r.blend);
        if (f.count == 1) {
            g_value_set_int(value, fieldValue(record, f));
        } else {
            for (int i = 0; i < f.count; ++i) {
                GValue v = G_VALUE_INIT;
                g_value_init(&v, G_TYPE_INT);
                g_value_set_int(&v, fieldValue(record, f, i));
                gst_value_array_append_and_take_value(value, &v);
            }
        }
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(object);
}

/// Reloads the parameter file and takes a pipeline: the legacy one is refused when another element holds it.
gboolean start(GstBaseTransform* trans) {
    ElementState& s = *reinterpret_cast<GstZel5Tnr*>(trans)->state;
    GST_OBJECT_LOCK(trans);
    s.loadParams();
    const std::string paramsError = s.paramsError;
    const std::string path = s.paramsPath;
    const bool legacy = s.legacy;
    const bool presetAndFile = !path.empty() && s.settings.presetGiven();
    s.fitted.reset();
    GST_OBJECT_UNLOCK(trans);
    postPendingWarnings(GST_ELEMENT(trans), s);
    if (!paramsError.empty()) {
        GST_ELEMENT_ERROR(trans, RESOURCE, SETTINGS, ("Cannot use the parameter file %s", path.c_str()),
                          ("%s", paramsError.c_str()));
        return FALSE;
    }
    if (presetAndFile) {
        GST_ELEMENT_ERROR(trans, RESOURCE, SETTINGS, ("preset and params exclude each other"),
                          ("the parameter file %s gives the records a preset would", path.c_str()));
        return FALSE;
    }
    std::string error;
    s.denoiser = Denoiser::create({CallPath::OwnPipeline, legacy, 0}, error);
    if (!s.denoiser) {
        GST_ELEMENT_ERROR(trans, RESOURCE, BUSY, ("Cannot run the legacy pipeline"), ("%s", error.c_str()));
        return FALSE;
    }
    s.appliedRevision.reset();
    s.refusedInARow = 0;
    s.restartPending = true;
    return TRUE;
}

gboolean stop(GstBaseTransform* trans) {
    // The base class calls this once streaming has ended, so no frame can be using the denoiser.
    stateOf(trans).denoiser.reset();
    return TRUE;
}

/// New caps: whatever size they have, the next frame starts a sequence.
gboolean setInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo*, GstCaps*, GstVideoInfo*) {
    stateOf(filter).restartPending = true;
    return TRUE;
}

/// A flush (flushing seek), a new segment (seek) or a new stream breaks the sequence.
gboolean sinkEvent(GstBaseTransform* trans, GstEvent* event) {
    // A flush may come from the thread performing the seek, so the restart is only requested here
    // and is carried out by transformFrame.
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_STREAM_START: stateOf(trans).restartPending = true; break;
    default: break;
    }
    // The parent handler takes ownership of the event and forwards it downstream, so it must get
    // every event, including those handled above.
    return GST_BASE_TRANSFORM_CLASS(gst_zel5_tnr_parent_class)->sink_event(trans, event);
}

uint8_t* planeData(GstVideoFrame* frame, int plane) {
    return static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
}

/// A plane's row stride; a negative one (bottom-up rows) as 0, which the size check refuses.
size_t planeStride(GstVideoFrame* frame, int plane) {
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
    return stride > 0 ? static_cast<size_t>(stride) : 0;
}

/// Denoises the frame in place: NV12 as it lies, I420 through an NV12 copy.
/// A frame the library refuses passes through unchanged; the first of a run
/// of them is reported as a warning message.
GstFlowReturn transformFrame(GstVideoFilter* filter, GstVideoFrame* frame) {
    ElementState& s = stateOf(filter);
    if (!s.denoiser) {
        return GST_FLOW_NOT_NEGOTIATED;
    }
    if (GST_BUFFER_FLAG_IS_SET(frame->buffer, GST_BUFFER_FLAG_DISCONT)) {
        s.restartPending = true;
    }
    if (s.restartPending.exchange(false)) {
        s.denoiser->restart();
    }
    GST_OBJECT_LOCK(filter);
    const Records records = s.settings.records();
    // The stages and auto records follow the settings from this frame on. The
    // copy is handed over without the object lock: the denoiser waits for the
    // library, which another element's frame may hold.
    std::optional<Settings> changed;
    if (s.appliedRevision != s.settings.revision()) {
        changed = s.settings;
        s.appliedRevision = s.settings.revision();
        // Made again from the measured noise on this frame, if the settings still ask for it.
        s.fitted.reset();
    }
    GST_OBJECT_UNLOCK(filter);
    if (changed) {
        std::string why;
        if (!s.denoiser->apply(*changed, why)) {
            GST_WARNING_OBJECT(filter, "settings not applied: %s", why.c_str());
            GST_ELEMENT_WARNING(filter, LIBRARY, SETTINGS, ("The settings cannot be applied"), ("%s", why.c_str()));
        }
    }

    const int width = GST_VIDEO_FRAME_WIDTH(frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(frame);
    const bool i420 = GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_I420;
    Nv12Planes planes;
    planes.width = width;
    planes.height = height;
    if (i420) {
        const auto w = static_cast<size_t>(width);
        const size_t chromaBytes = (w + 1) / 2 * 2;
        s.nv12.resize(w * static_cast<size_t>(height) + chromaBytes * static_cast<size_t>((height + 1) / 2));
        planes.y = s.nv12.data();
        planes.yStride = w;
        planes.uv = s.nv12.data() + w * static_cast<size_t>(height);
        planes.uvStride = chromaBytes;
        libyuv::I420ToNV12(planeData(frame, 0), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), planeData(frame, 1),
                           GST_VIDEO_FRAME_PLANE_STRIDE(frame, 1), planeData(frame, 2),
                           GST_VIDEO_FRAME_PLANE_STRIDE(frame, 2), planes.y, static_cast<int>(planes.yStride),
                           planes.uv, static_cast<int>(planes.uvStride), width, height);
    } else {
        planes.y = planeData(frame, 0);
        planes.uv = planeData(frame, 1);
        planes.yStride = planeStride(frame, 0);
        planes.uvStride = planeStride(frame, 1);
    }

    std::string refusal;
    const FrameOutcome outcome = s.denoiser->process(planes, planes, records, refusal);
    if (s.denoiser->autoRecords() && s.denoiser->lastAutoRecords().ims) {
        GST_OBJECT_LOCK(filter);
        s.fitted = s.denoiser->lastAutoRecords();
        GST_OBJECT_UNLOCK(filter);
    }
    if (outcome == FrameOutcome::Refused || outcome == FrameOutcome::Failed) {
        if (s.refusedInARow++ == 0) {
            GST_ELEMENT_WARNING(filter, STREAM, FAILED, ("Frames pass through unfiltered"), ("%s", refusal.c_str()));
        }
        GST_WARNING_OBJECT(filter, "frame %" GST_TIME_FORMAT " refused: %s",
                           GST_TIME_ARGS(GST_BUFFER_PTS(frame->buffer)), refusal.c_str());
        return GST_FLOW_OK;
    }
    if (i420) {
        libyuv::NV12ToI420(planes.y, static_cast<int>(planes.yStride), planes.uv, static_cast<int>(planes.uvStride),
                           planeData(frame, 0), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), planeData(frame, 1),
                           GST_VIDEO_FRAME_PLANE_STRIDE(frame, 1), planeData(frame, 2),
                           GST_VIDEO_FRAME_PLANE_STRIDE(frame, 2), width, height);
    }
    s.refusedInARow = 0;
    GST_LOG_OBJECT(filter, "frame %" GST_TIME_FORMAT " %s", GST_TIME_ARGS(GST_BUFFER_PTS(frame->buffer)),
                   outcome == FrameOutcome::Primed ? "starts a sequence" : "blended");
    return GST_FLOW_OK;
}

void finalize(GObject* object) {
    auto* self = reinterpret_cast<GstZel5Tnr*>(object);
    // The state must go before chaining up, because the parent's finalize leads to the instance
    // memory being freed.
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(gst_zel5_tnr_parent_class)->finalize(object);
}

std::string propertyName(const char* name) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '_', '-');
    return n;
}

GParamSpec* tunableSpec(size_t t) {
    const FieldInfo& f = fieldInfo(TUNABLES[t]);
    const std::string name = propertyName(f.name);
    const Settings defaults;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB |
                                                GST_PARAM_MUTABLE_PLAYING);
    const gint lo = clampToGint(f.min);
    const gint hi = clampToGint(f.max);
    if (f.count == 1) {
        const gint initial = std::stoi(defaults.get(fieldKeyOf(TUNABLES[t]).name()));
        return g_param_spec_int(g_intern_string(name.c_str()), f.name, TUNABLES[t].blurb, lo, hi, initial, flags);
    }
    return gst_param_spec_array(g_intern_string(name.c_str()), f.name, TUNABLES[t].blurb,
                                g_param_spec_int("value", "value", "One value", lo, hi, 0, flags), flags);
}

/// The enum type of a choice row: "GstZel5Tnr" and the key in camel case (GstZel5TnrPreset).
std::string enumTypeName(const char* key) {
    std::string type = "GstZel5Tnr";
    bool upper = true;
    for (const char* c = key; *c != '\0'; ++c) {
        if (*c == '_' || *c == '-') {
            upper = true;
        } else {
            type += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        }
    }
    return type;
}

/// A property of a key-table row: an enum of its choices, or an integer of its range.
GParamSpec* keySpec(const KeyInfo& row) {
    const std::string name = propertyName(row.name);
    const Settings defaults;
    const std::string initial = defaults.get(row.name);
    const bool whilePlaying = !appliesAtStart(row);
    const char* blurb = g_intern_string((std::string(row.help) + elementNote(row)).c_str());
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB |
                                                (whilePlaying ? GST_PARAM_MUTABLE_PLAYING : GST_PARAM_MUTABLE_READY));
    if (row.kind == KeyKind::Choice) {
        auto* values = g_new0(GEnumValue, row.choices.size() + 1);
        gint initialIndex = 0;
        for (size_t c = 0; c < row.choices.size(); ++c) {
            values[c].value = static_cast<gint>(c);
            values[c].value_name = row.choices[c];
            values[c].value_nick = row.choices[c];
            if (initial == row.choices[c])
                initialIndex = static_cast<gint>(c);
        }
        const GType type = g_enum_register_static(g_intern_string(enumTypeName(row.name).c_str()), values);
        return g_param_spec_enum(g_intern_string(name.c_str()), row.name, blurb, type, initialIndex, flags);
    }
    return g_param_spec_int(g_intern_string(name.c_str()), row.name, blurb, clampToGint(row.min), clampToGint(row.max),
                            std::stoi(initial), flags);
}

/// The library's lines, through the element's debug category.
void logLine(void*, int level, const char* line) {
    const GstDebugLevel gstLevel = level == ZEL5_LOG_ERROR     ? GST_LEVEL_ERROR
                                   : level == ZEL5_LOG_WARNING ? GST_LEVEL_WARNING
                                   : level == ZEL5_LOG_INFO    ? GST_LEVEL_INFO
                                                               : GST_LEVEL_DEBUG;
    GST_CAT_LEVEL_LOG(zel5tnrDebug, gstLevel, nullptr, "%s", line);
}

} // namespace

static void gst_zel5_tnr_class_init(GstZel5TnrClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass* filterClass = GST_VIDEO_FILTER_CLASS(klass);

    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;

    g_object_class_install_property(
        objectClass, PROP_PARAMS,
        g_param_spec_string(
            "params", "Parameter file",
            "JSON parameter file with sections ims, bc, blend of record fields, in place of a preset; field "
            "properties set on the element win over it",
            nullptr, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        objectClass, PROP_LEGACY,
        g_param_spec_boolean(
            "legacy", "Legacy pipeline",
            "Run the legacy pipeline (one element per process at a time) instead of a default "
            "pipeline of the element's own: the temporal filter alone, without the spatial and motion stages, and "
            "preset auto gives the stage defaults",
            FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    for (size_t k = 0; k < keyRows().size(); ++k) {
        g_object_class_install_property(objectClass, static_cast<guint>(PROP_FIRST_KEY + k), keySpec(*keyRows()[k]));
    }
    for (size_t t = 0; t < TUNABLE_COUNT; ++t) {
        g_object_class_install_property(objectClass, static_cast<guint>(firstFieldProperty() + t), tunableSpec(t));
    }

    // Progressive NV12 or I420 of any size from 2 x 2 (odd sizes are padded inside).
    GstCaps* caps = gst_caps_from_string("video/x-raw, format = (string) { NV12, I420 }, width = (int) [ 2, MAX ], "
                                         "height = (int) [ 2, MAX ], framerate = (fraction) [ 0, MAX ], "
                                         "interlace-mode = (string) progressive");
    gst_element_class_add_pad_template(elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(elementClass, "Temporal noise reduction", "Filter/Effect/Video",
                                          "Removes temporal noise from NV12 and I420 video with libzel5_cm",
                                          "libzel5_cm developers");

    transClass->start = start;
    transClass->stop = stop;
    transClass->sink_event = sinkEvent;
    transClass->transform_ip_on_passthrough = FALSE;
    filterClass->set_info = setInfo;
    filterClass->transform_frame_ip = transformFrame;
}

// Runs for each new instance; finalize deletes the state, which therefore also holds properties
// set before start.
static void gst_zel5_tnr_init(GstZel5Tnr* self) { self->state = new ElementState(); }

namespace zel5::integration {

/// \brief Registers the element; from here on the library logs through the
/// element's debug category (GST_DEBUG=zel5tnr:4), never on standard output.
gboolean registerZel5TnrElement(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(zel5tnrDebug, "zel5tnr", 0, "libzel5_cm temporal noise reduction");
    zel5_set_log_callback(&logLine, nullptr);
    return gst_element_register(plugin, "zel5tnr", GST_RANK_NONE, gst_zel5_tnr_get_type());
}

} // namespace zel5::integration
