#include "cpudevice/LaunchFootprint.h"

namespace zel5::cpu {

namespace {

/// Bytes from a plane's first row to the end of its last.
size_t planeSpan(const kernels::Plane& p) {
    // The last row counts without its padding: height 4, pitch 64 and widthBytes 48 give 3 * 64 +
    // 48 = 240. The casts keep the product out of int.
    return static_cast<size_t>(p.height - 1) * static_cast<size_t>(p.pitch) + static_cast<size_t>(p.widthBytes);
}

} // namespace

void LaunchFootprint::add(const kernels::SurfaceView& view, const uint8_t* storage, size_t bytes,
                          kernels::ArgAccess access, kernels::ArgPlanes planes, kernels::RowReach reach) {
    if (!known)
        return;
    const bool write = access != kernels::ArgAccess::Read;
    // A plane of its own only where the view has both planes to choose from.
    const bool split = view.plane.valid() && view.chroma.valid();
    if (split && planes == kernels::ArgPlanes::Luma)
        return addRange(view.plane.data, view.plane.data + planeSpan(view.plane), write, &view.plane, reach);
    if (split && planes == kernels::ArgPlanes::Chroma)
        return addRange(view.chroma.data, view.chroma.data + planeSpan(view.chroma), write, &view.chroma, reach);
    // Rows are those of a surface's one plane; an NV12 surface taken whole, or a
    // linear buffer (one row), counts as touched whole by every band.
    const bool onePlane = !split && view.plane.valid() && view.format != 0;
    addRange(storage, storage + bytes, write, onePlane ? &view.plane : nullptr, reach);
}

void LaunchFootprint::addRange(const uint8_t* begin, const uint8_t* end, bool write, const kernels::Plane* plane,
                               kernels::RowReach reach) {
    if (count == MAX_RANGES) {
        setUnknown();
        return;
    }
    Range& r = ranges[count++];
    r = {reinterpret_cast<uintptr_t>(begin), reinterpret_cast<uintptr_t>(end), write, 0, 0, 0, {}};
    if (plane && plane->valid() && reach.known()) {
        r.base = reinterpret_cast<uintptr_t>(plane->data);
        r.pitch = static_cast<size_t>(plane->pitch);
        r.rows = plane->height;
        r.reach = reach;
    }
}

bool LaunchFootprint::rangesConflict(int i, const LaunchFootprint& other, int j) const {
    const Range& a = ranges[i];
    const Range& b = other.ranges[j];
    return (a.write || b.write) && a.begin < b.end && b.begin < a.end;
}

LaunchFootprint::Bytes LaunchFootprint::bandBytes(int i, int t0, int t1) const {
    const Range& r = ranges[i];
    if (t0 >= t1)
        return {};
    if (!r.reach.known())
        return {r.begin, r.end};
    int y0 = 0, y1 = 0;
    r.reach.rowsFor(t0, t1, r.rows, y0, y1);
    return {r.base + static_cast<uintptr_t>(y0) * r.pitch, r.base + static_cast<uintptr_t>(y1) * r.pitch};
}

bool LaunchFootprint::conflicts(const LaunchFootprint& other) const {
    if (!known || !other.known)
        return true;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < other.count; ++j) {
            const Range& a = ranges[i];
            const Range& b = other.ranges[j];
            // Ends are exclusive: [0, 64) and [64, 128) do not meet. Two reads may overlap freely.
            if ((a.write || b.write) && a.begin < b.end && b.begin < a.end)
                return true;
        }
    return false;
}

} // namespace zel5::cpu
