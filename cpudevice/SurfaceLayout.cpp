#include "cpudevice/SurfaceLayout.h"

#include <cm_rt.h>

namespace zel5::cpu {

namespace {

struct FormatInfo {
    uint32_t format;
    uint32_t bytesPerPixel;
    int unit;
};

// NV12 is listed by its luma plane; its chroma plane is added by surfaceLayout.
constexpr FormatInfo FORMATS[] = {
    {CM_SURFACE_FORMAT_NV12, 1, 1},
    {CM_SURFACE_FORMAT_A8, 1, 1},
    {VA_CM_FMT_L8, 1, 1},
    {CM_SURFACE_FORMAT_R8_UINT, 1, 1},
    {CM_SURFACE_FORMAT_R16_UINT, 2, 2},
    {CM_SURFACE_FORMAT_R16_SINT, 2, 2}, // the runtime's signed 16-bit alias (A8L8)
    {CM_SURFACE_FORMAT_R32F, 4, 4},
    {CM_SURFACE_FORMAT_R32_UINT, 4, 4},
    {CM_SURFACE_FORMAT_R32_SINT, 4, 4},
    {CM_SURFACE_FORMAT_A8R8G8B8, 4, 4},
    {CM_SURFACE_FORMAT_X8R8G8B8, 4, 4},
    {CM_SURFACE_FORMAT_A8B8G8R8, 4, 4},
};

} // namespace

/// \brief Layout of a width x height surface in format.
/// Rows are packed (pitch = width x bytes per pixel) so that a surface over a
/// packed user frame sees that frame's rows; NV12 needs even sides because its
/// chroma plane has half the width in U,V pairs and half the height.
/// \return CM_SUCCESS, CM_SURFACE_FORMAT_NOT_SUPPORTED, CM_INVALID_WIDTH or CM_INVALID_HEIGHT
int surfaceLayout(uint32_t width, uint32_t height, uint32_t format, SurfaceLayout& out) {
    const FormatInfo* info = nullptr;
    for (const FormatInfo& f : FORMATS)
        if (f.format == format)
            info = &f;
    if (!info)
        return CM_SURFACE_FORMAT_NOT_SUPPORTED;
    const bool nv12 = format == CM_SURFACE_FORMAT_NV12;
    if (width < CM_MIN_SURF_WIDTH || width > MAX_SURFACE_SIDE || (nv12 && width % 2 != 0))
        return CM_INVALID_WIDTH;
    if (height < CM_MIN_SURF_HEIGHT || height > MAX_SURFACE_SIDE || (nv12 && height % 2 != 0))
        return CM_INVALID_HEIGHT;
    out = {};
    out.width = width;
    out.height = height;
    out.format = format;
    out.bytesPerPixel = info->bytesPerPixel;
    out.unit = info->unit;
    out.nv12 = nv12;
    out.pitch = width * info->bytesPerPixel;
    out.rows = nv12 ? height + height / 2 : height;
    out.size = static_cast<size_t>(out.pitch) * out.rows;
    return CM_SUCCESS;
}

/// \brief Layout of a linear buffer: one row of size bytes.
/// \return CM_SUCCESS or CM_INVALID_WIDTH for 0 or more than MAX_BUFFER_SIZE bytes
int bufferLayout(uint32_t size, SurfaceLayout& out) {
    if (size == 0 || size > MAX_BUFFER_SIZE)
        return CM_INVALID_WIDTH;
    out = {};
    out.width = size;
    out.height = 1;
    out.pitch = size;
    out.rows = 1;
    out.size = size;
    return CM_SUCCESS;
}

} // namespace zel5::cpu
