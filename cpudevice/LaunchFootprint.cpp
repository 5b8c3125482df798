/*
 * Records the byte ranges a launch reads or writes and tests two such records for overlap. add()
 * narrows a surface to one plane where it can, and conflicts() compares the ranges pair by pair.
 */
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
                          kernels::ArgAccess access, kernels::ArgPlanes planes) {
    // Unknown lasts until start(); later ranges cannot make the record complete again.
    if (!known)
        return;
    const bool write = access != kernels::ArgAccess::Read;
    // A plane of its own only where the view has both planes to choose from.
    const bool split = view.plane.valid() && view.chroma.valid();
    if (split && planes == kernels::ArgPlanes::Luma)
        return addRange(view.plane.data, view.plane.data + planeSpan(view.plane), write);
    if (split && planes == kernels::ArgPlanes::Chroma)
        return addRange(view.chroma.data, view.chroma.data + planeSpan(view.chroma), write);
    addRange(storage, storage + bytes, write);
}

void LaunchFootprint::addRange(const uint8_t* begin, const uint8_t* end, bool write) {
    // Dropping a range could hide a conflict, so a full table makes the whole footprint unknown.
    if (count == MAX_RANGES) {
        setUnknown();
        return;
    }
    ranges[count++] = {reinterpret_cast<uintptr_t>(begin), reinterpret_cast<uintptr_t>(end), write};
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
