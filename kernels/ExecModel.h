#pragma once

// What a kernel sees of the device: its arguments by position and, for every
// surface argument, plane views with media-block reads and writes. A kernel
// runs once per thread (tx, ty) of the thread space and processes one block.
//
// Block reads replicate the plane's edge per element of the plane's format
// (the replication unit: 1 byte for 8-bit planes, 2 bytes for 16-bit planes
// and for the U,V pairs of NV12 chroma, 4 bytes for 32-bit planes). Block
// writes drop every byte that falls outside the plane. A plane with no surface
// behind it (an argument bound as something else) reads as zeros.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zel5::kernels {

/// One plane of a surface: rows of bytes at a pitch.
struct Plane {
    uint8_t* data = nullptr;
    int widthBytes = 0; ///< bytes per row that belong to the plane
    int height = 0;     ///< rows
    int pitch = 0;      ///< bytes from one row to the next
    int unit = 1;       ///< replication unit in bytes (1, 2 or 4)

    bool valid() const { return data != nullptr && widthBytes > 0 && height > 0; }
    /// Width in elements of the replication unit.
    int width() const { return widthBytes / unit; }

    /// Byte column that a read at byte column xb returns (edge replication per element).
    int clampByte(int xb) const {
        if (xb >= 0 && xb < widthBytes)
            return xb;
        // floor division, also for negative columns
        int e = xb >= 0 ? xb / unit : -((-xb + unit - 1) / unit);
        const int b = xb - e * unit;
        e = std::clamp(e, 0, widthBytes / unit - 1);
        return e * unit + b;
    }
    int clampRow(int y) const { return std::clamp(y, 0, height - 1); }
    const uint8_t* row(int y) const { return data + static_cast<size_t>(y) * pitch; }
    uint8_t* row(int y) { return data + static_cast<size_t>(y) * pitch; }

    /// True when the byte rectangle lies wholly inside the plane.
    bool inside(int xb, int y, int wb, int h) const {
        return xb >= 0 && y >= 0 && xb + wb <= widthBytes && y + h <= height;
    }

    /// Media block read of wb x h bytes at byte column xb, row y into dst (rows of wb bytes).
    /// A plane without a surface behind it (an argument bound as something else) reads as zeros.
    void readBytes(int xb, int y, int wb, int h, uint8_t* dst) const {
        if (!valid()) {
            std::memset(dst, 0, static_cast<size_t>(wb) * static_cast<size_t>(std::max(h, 0)));
            return;
        }
        if (inside(xb, y, wb, h)) {
            for (int r = 0; r < h; ++r)
                std::memcpy(dst + static_cast<size_t>(r) * wb, row(y + r) + xb, wb);
            return;
        }
        // Columns [c0, c1) of the block lie inside the plane and are copied as
        // they are; the ones left of c0 repeat the first element, the ones from
        // c1 on the last (byte b of an element from byte b of the edge element).
        const int c0 = std::clamp(-xb, 0, wb);
        const int c1 = std::clamp(widthBytes - xb, c0, wb);
        const bool pow2 = (unit & (unit - 1)) == 0 && widthBytes >= unit;
        const int last = (widthBytes / unit - 1) * unit;
        for (int r = 0; r < h; ++r) {
            const uint8_t* src = row(clampRow(y + r));
            uint8_t* d = dst + static_cast<size_t>(r) * wb;
            if (!pow2) { // a plane narrower than one element, or an odd unit
                for (int c = 0; c < wb; ++c)
                    d[c] = src[clampByte(xb + c)];
                continue;
            }
            // For a power-of-two unit, v & (unit - 1) is v's byte within its element, also for v < 0.
            for (int c = 0; c < c0; ++c)
                d[c] = src[(xb + c) & (unit - 1)];
            if (c1 > c0)
                std::memcpy(d + c0, src + xb + c0, static_cast<size_t>(c1 - c0));
            for (int c = c1; c < wb; ++c)
                d[c] = src[last + ((xb + c) & (unit - 1))];
        }
    }

    /// Media block write of wb x h bytes; bytes outside the plane are dropped.
    void writeBytes(int xb, int y, int wb, int h, const uint8_t* src) const {
        const int c0 = std::max(0, -xb);
        const int c1 = std::min(wb, widthBytes - xb);
        const int r0 = std::max(0, -y);
        const int r1 = std::min(h, height - y);
        if (c0 >= c1)
            return;
        for (int r = r0; r < r1; ++r)
            std::memcpy(data + static_cast<size_t>(y + r) * pitch + xb + c0, src + static_cast<size_t>(r) * wb + c0,
                        c1 - c0);
    }

    /// Typed block read: w x h elements of T at element column x (byte column x * sizeof(T)).
    template <class T> void read(int x, int y, int w, int h, T* dst) const {
        readBytes(x * static_cast<int>(sizeof(T)), y, w * static_cast<int>(sizeof(T)), h,
                  reinterpret_cast<uint8_t*>(dst));
    }
    template <class T> void write(int x, int y, int w, int h, const T* src) const {
        writeBytes(x * static_cast<int>(sizeof(T)), y, w * static_cast<int>(sizeof(T)), h,
                   reinterpret_cast<const uint8_t*>(src));
    }
    /// One element with edge replication.
    template <class T> T at(int x, int y) const {
        T v;
        read<T>(x, y, 1, 1, &v);
        return v;
    }
};

/// A surface argument: its main plane and, for NV12, the chroma plane.
struct SurfaceView {
    Plane plane;         ///< luma for NV12; the whole storage (one row) for linear buffers
    Plane chroma;        ///< NV12 only: the interleaved U,V plane below the luma rows
    uint32_t format = 0; ///< _VA_CM_FORMAT code; 0 for linear buffers
    int width = 0;       ///< pixels (bytes for linear buffers)
    int height = 0;      ///< rows (1 for linear buffers)
};

/// Sampler state as created by CreateSampler (field order of the runtime's record).
struct SamplerState {
    int minFilter = 0;
    int magFilter = 0;
    int addressU = 0;
    int addressV = 0;
    int addressW = 0;
};

/// One bound argument.
struct ArgValue {
    SurfaceView surf[3];               ///< surface, sampler surface, or the three of a surface array
    SamplerState sampler;              ///< sampler arguments
    alignas(8) uint8_t bytes[64] = {}; ///< scalars and int arrays, as set by the host
};

/// The arguments of one kernel launch, by position as the container lists them.
struct KernelArgs {
    static constexpr int MAX_ARGS = 16;
    ArgValue arg[MAX_ARGS];
    int count = 0;

    const SurfaceView& surface(int i, int k = 0) const { return arg[i].surf[k]; }
    const Plane& plane(int i, int k = 0) const { return arg[i].surf[k].plane; }
    const Plane& chroma(int i) const { return arg[i].surf[0].chroma; }
    int32_t i32(int i) const {
        int32_t v;
        std::memcpy(&v, arg[i].bytes, 4);
        return v;
    }
    uint32_t u32(int i) const {
        uint32_t v;
        std::memcpy(&v, arg[i].bytes, 4);
        return v;
    }
    float f32(int i) const {
        float v;
        std::memcpy(&v, arg[i].bytes, 4);
        return v;
    }
    /// The sixteen values of an int[16] argument.
    const int32_t* i32x16(int i) const { return reinterpret_cast<const int32_t*>(arg[i].bytes); }
    const SamplerState& sampler(int i) const { return arg[i].sampler; }
};

/// Device form of a kernel: the work of thread (tx, ty).
using KernelFn = void (*)(const KernelArgs& args, int tx, int ty);

/// Row schedule of a device form: the work of threads (tx0 .. tx1 - 1, ty) of
/// one thread-space row, exactly as the block form run for each of them in
/// turn. It lets a kernel whose blocks are narrow use full-width vectors over
/// neighbouring blocks; the device uses it where a kernel has one.
using KernelRowFn = void (*)(const KernelArgs& args, int tx0, int tx1, int ty);

} // namespace zel5::kernels
