#include "GstZel5Tnr.h"

#include "integration/Denoiser.h"
#include "integration/Error.h"
#include "integration/ParamFile.h"

#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

GST_DEBUG_CATEGORY_STATIC(zel5tnrDebug);
#define GST_CAT_DEFAULT zel5tnrDebug

namespace zel5::integration {

namespace {

enum class Section { Ims, Bc, Blend };

/// A record field offered as an element property (named as the field, '-' for '_').
struct TunableField {
    Section section;
    const char* field;
    const char* blurb;
};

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
    PROP_FIRST_FIELD, ///< TUNABLES[i] is property PROP_FIRST_FIELD + i
};

std::span<const FieldInfo> fieldsOf(Section s) {
    switch (s) {
    case Section::Ims: return imsFields();
    case Section::Bc: return bcFields();
    case Section::Blend: return blendFields();
    }
    return {};
}

const FieldInfo& fieldInfo(const TunableField& t) {
    for (const FieldInfo& f : fieldsOf(t.section)) {
        if (std::string_view(f.name) == t.field) {
            return f;
        }
    }
    // The table above names fields of the records; a rename there must not go unnoticed.
    g_error("zel5tnr: record field %s is unknown", t.field);
    std::abort();
}

/// A record of records that have every record (Records::filled).
void* recordOf(Records& r, Section s) {
    switch (s) {
    case Section::Ims: return &*r.ims;
    case Section::Bc: return &*r.bc;
    case Section::Blend: return &*r.blend;
    }
    return nullptr;
}

int32_t& valueOf(Records& r, size_t tunable, int i = 0) {
    return fieldValue(recordOf(r, TUNABLES[tunable].section), fieldInfo(TUNABLES[tunable]), i);
}

gint clampToGint(int64_t v) { return static_cast<gint>(std::clamp<int64_t>(v, G_MININT, G_MAXINT)); }

} // namespace

/// Settings and stream state of one element. Settings are guarded by the object lock.
struct ElementState {
    std::string paramsPath;
    /// Why paramsPath cannot be used; empty when it was loaded (or is empty).
    std::string paramsError;
    bool legacy = false;
    /// The defaults with the parameter file's records in place.
    Records fileRecords = Records::stageDefaults();
    /// Values of the explicitly set field properties, which win over the file.
    Records overrides = Records::stageDefaults();
    std::bitset<TUNABLE_COUNT> overridden;

    // Streaming thread only (and start/stop).
    std::unique_ptr<Denoiser> denoiser;
    /// Refused frames since the last frame that was processed; a warning goes out for the first.
    uint64_t refusedInARow = 0;
    /// Set by caps changes, flushes and segments: the next frame starts a sequence.
    std::atomic<bool> restartPending{true};

    /// The records of the next frame.
    Records records() const {
        Records r = fileRecords;
        Records o = overrides;
        for (size_t t = 0; t < TUNABLE_COUNT; ++t) {
            if (overridden[t]) {
                for (int i = 0; i < fieldInfo(TUNABLES[t]).count; ++i) {
                    valueOf(r, t, i) = valueOf(o, t, i);
                }
            }
        }
        return r;
    }

    /// Loads paramsPath into fileRecords (the defaults for an empty path).
    void loadParams() {
        paramsError.clear();
        if (paramsPath.empty()) {
            fileRecords = Records::stageDefaults();
            return;
        }
        try {
            fileRecords = ParamFile::load(paramsPath).filled();
        } catch (const Error& e) {
            paramsError = e.what();
            fileRecords = Records::stageDefaults();
        }
    }
};

} // namespace zel5::integration

using zel5::integration::ElementState;
using zel5::integration::TUNABLE_COUNT;
using zel5::integration::TUNABLES;

G_DEFINE_TYPE(GstZel5Tnr, gst_zel5_tnr, GST_TYPE_VIDEO_FILTER)

namespace {

using namespace zel5::integration;

ElementState& stateOf(gpointer object) { return *static_cast<GstZel5Tnr*>(object)->state; }

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    ElementState& s = *reinterpret_cast<GstZel5Tnr*>(object)->state;
    GST_OBJECT_LOCK(object);
    if (id == PROP_PARAMS) {
        const gchar* path = g_value_get_string(value);
        s.paramsPath = path != nullptr ? path : "";
        s.loadParams();
        if (!s.paramsError.empty()) {
            GST_WARNING_OBJECT(object, "%s", s.paramsError.c_str());
        }
    } else if (id == PROP_LEGACY) {
        s.legacy = g_value_get_boolean(value) != FALSE;
    } else if (id >= PROP_FIRST_FIELD && id < PROP_FIRST_FIELD + TUNABLE_COUNT) {
        const size_t t = id - PROP_FIRST_FIELD;
        const FieldInfo& f = fieldInfo(TUNABLES[t]);
        if (f.count == 1) {
            valueOf(s.overrides, t) = g_value_get_int(value);
            s.overridden.set(t);
        } else if (gst_value_array_get_size(value) != static_cast<guint>(f.count)) {
            GST_WARNING_OBJECT(object, "%s needs %d values, got %u; ignored", spec->name, f.count,
                               gst_value_array_get_size(value));
        } else {
            bool valid = true;
            std::array<int32_t, 16> values{};
            for (int i = 0; i < f.count; ++i) {
                const GValue* v = gst_value_array_get_value(value, static_cast<guint>(i));
                if (!G_VALUE_HOLDS_INT(v) || g_value_get_int(v) < f.min || g_value_get_int(v) > f.max) {
                    valid = false;
                    break;
                }
                values[static_cast<size_t>(i)] = g_value_get_int(v);
            }
            if (!valid) {
                GST_WARNING_OBJECT(object,
                                   "%s takes %d integers in %" G_GINT64_FORMAT " .. %" G_GINT64_FORMAT "; ignored",
                                   spec->name, f.count, static_cast<gint64>(f.min), static_cast<gint64>(f.max));
            } else {
                for (int i = 0; i < f.count; ++i) {
                    valueOf(s.overrides, t, i) = values[static_cast<size_t>(i)];
                }
                s.overridden.set(t);
            }
        }
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(object);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    ElementState& s = *reinterpret_cast<GstZel5Tnr*>(object)->state;
    GST_OBJECT_LOCK(object);
    if (id == PROP_PARAMS) {
        g_value_set_string(value, s.paramsPath.empty() ? nullptr : s.paramsPath.c_str());
    } else if (id == PROP_LEGACY) {
        g_value_set_boolean(value, s.legacy);
    } else if (id >= PROP_FIRST_FIELD && id < PROP_FIRST_FIELD + TUNABLE_COUNT) {
        const size_t t = id - PROP_FIRST_FIELD;
        Records r = s.records();
        const FieldInfo& f = fieldInfo(TUNABLES[t]);
        if (f.count == 1) {
            g_value_set_int(value, valueOf(r, t));
        } else {
            for (int i = 0; i < f.count; ++i) {
                GValue v = G_VALUE_INIT;
                g_value_init(&v, G_TYPE_INT);
                g_value_set_int(&v, valueOf(r, t, i));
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
    GST_OBJECT_UNLOCK(trans);
    if (!paramsError.empty()) {
        GST_ELEMENT_ERROR(trans, RESOURCE, SETTINGS, ("Cannot use the parameter file %s", path.c_str()),
                          ("%s", paramsError.c_str()));
        return FALSE;
    }
    std::string error;
    s.denoiser = Denoiser::create({CallPath::OwnPipeline, legacy, 0}, error);
    if (!s.denoiser) {
        GST_ELEMENT_ERROR(trans, RESOURCE, BUSY, ("Cannot run the legacy pipeline"), ("%s", error.c_str()));
        return FALSE;
    }
    s.refusedInARow = 0;
    s.restartPending = true;
    return TRUE;
}

gboolean stop(GstBaseTransform* trans) {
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
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_STREAM_START: stateOf(trans).restartPending = true; break;
    default: break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_zel5_tnr_parent_class)->sink_event(trans, event);
}

/// Denoises the frame in place. A frame the library refuses passes through
/// unchanged; the first of a run of them is reported as a warning message.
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
    const Records records = s.records();
    GST_OBJECT_UNLOCK(filter);

    Nv12Planes planes;
    planes.width = GST_VIDEO_FRAME_WIDTH(frame);
    planes.height = GST_VIDEO_FRAME_HEIGHT(frame);
    planes.y = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    planes.uv = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 1));
    const gint yStride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    const gint uvStride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 1);
    // A negative stride (bottom-up rows) is left to the size check to refuse.
    planes.yStride = yStride > 0 ? static_cast<size_t>(yStride) : 0;
    planes.uvStride = uvStride > 0 ? static_cast<size_t>(uvStride) : 0;

    std::string refusal;
    const FrameOutcome outcome = s.denoiser->process(planes, planes, records, refusal);
    if (outcome == FrameOutcome::Refused || outcome == FrameOutcome::Failed) {
        if (s.refusedInARow++ == 0) {
            GST_ELEMENT_WARNING(filter, STREAM, FAILED, ("Frames pass through unfiltered"), ("%s", refusal.c_str()));
        }
        GST_WARNING_OBJECT(filter, "frame %" GST_TIME_FORMAT " refused: %s",
                           GST_TIME_ARGS(GST_BUFFER_PTS(frame->buffer)), refusal.c_str());
        return GST_FLOW_OK;
    }
    s.refusedInARow = 0;
    GST_LOG_OBJECT(filter, "frame %" GST_TIME_FORMAT " %s", GST_TIME_ARGS(GST_BUFFER_PTS(frame->buffer)),
                   outcome == FrameOutcome::Primed ? "starts a sequence" : "blended");
    return GST_FLOW_OK;
}

void finalize(GObject* object) {
    auto* self = reinterpret_cast<GstZel5Tnr*>(object);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(gst_zel5_tnr_parent_class)->finalize(object);
}

GParamSpec* tunableSpec(size_t t) {
    const FieldInfo& f = fieldInfo(TUNABLES[t]);
    std::string name = f.name;
    std::replace(name.begin(), name.end(), '_', '-');
    Records defaults = Records::stageDefaults();
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB |
                                                GST_PARAM_MUTABLE_PLAYING);
    const gint lo = clampToGint(f.min);
    const gint hi = clampToGint(f.max);
    if (f.count == 1) {
        return g_param_spec_int(g_intern_string(name.c_str()), f.name, TUNABLES[t].blurb, lo, hi, valueOf(defaults, t),
                                flags);
    }
    return gst_param_spec_array(g_intern_string(name.c_str()), f.name, TUNABLES[t].blurb,
                                g_param_spec_int("value", "value", "One value", lo, hi, 0, flags), flags);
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
            "JSON parameter file with sections ims, bc, blend of record fields; field properties "
            "set on the element win over it",
            nullptr, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        objectClass, PROP_LEGACY,
        g_param_spec_boolean(
            "legacy", "Legacy pipeline",
            "Run the legacy pipeline (one element per process at a time) instead of a default "
            "pipeline of the element's own",
            FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    for (size_t t = 0; t < TUNABLE_COUNT; ++t) {
        g_object_class_install_property(objectClass, static_cast<guint>(PROP_FIRST_FIELD + t), tunableSpec(t));
    }

    GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("NV12"));
    gst_element_class_add_pad_template(elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(elementClass, "Temporal noise reduction", "Filter/Effect/Video",
                                          "Removes temporal noise from NV12 video with libzel5_cm",
                                          "libzel5_cm developers");

    transClass->start = start;
    transClass->stop = stop;
    transClass->sink_event = sinkEvent;
    transClass->transform_ip_on_passthrough = FALSE;
    filterClass->set_info = setInfo;
    filterClass->transform_frame_ip = transformFrame;
}

static void gst_zel5_tnr_init(GstZel5Tnr* self) { self->state = new ElementState(); }

namespace zel5::integration {

gboolean registerZel5TnrElement(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(zel5tnrDebug, "zel5tnr", 0, "libzel5_cm temporal noise reduction");
    return gst_element_register(plugin, "zel5tnr", GST_RANK_NONE, gst_zel5_tnr_get_type());
}

} // namespace zel5::integration
