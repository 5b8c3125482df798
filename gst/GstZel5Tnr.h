#pragma once

// zel5tnr: an in-place NV12 video filter that runs every buffer through the
// library's default (or legacy) pipeline.

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

namespace zel5::integration {
struct ElementState;
}

G_BEGIN_DECLS

/// The element instance; its settings and stream state live in state.
struct GstZel5Tnr {
    GstVideoFilter parent;
    zel5::integration::ElementState* state;
};

struct GstZel5TnrClass {
    GstVideoFilterClass parentClass;
};

GType gst_zel5_tnr_get_type(void);

G_END_DECLS

namespace zel5::integration {

/// Registers the element with plugin.
gboolean registerZel5TnrElement(GstPlugin* plugin);

} // namespace zel5::integration
