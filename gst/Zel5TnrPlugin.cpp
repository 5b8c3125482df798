// The plugin libgstzel5tnr: one element, zel5tnr.

#include "GstZel5Tnr.h"

namespace {

gboolean pluginInit(GstPlugin* plugin) { return zel5::integration::registerZel5TnrElement(plugin); }

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zel5tnr, "Temporal noise reduction of libzel5_cm", pluginInit,
                  ZEL5_VERSION, "MIT/X11", "libzel5_cm", "libzel5_cm")
