#pragma once

// Plain planes for the kernel references: whole-plane functions read them with
// the execution model's edge replication and write them with its dropped
// writes, expressed directly.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zel5::kernels {

template <class T> struct RefPlane {
    int width = 0;  ///< elements per row
    int height = 0; ///< rows
    int unit = 1;   ///< elements per replication unit (2 for the bytes of NV12 U,V pairs)
    std::vector<T> px;

    RefPlane() = default;
    RefPlane(int w, int h, T fill = T{}, int u = 1) : width(w), height(h), unit(u), px(size_t(w) * h, fill) {}

    /// Read with edge replication per unit.
    T at(int x, int y) const {
        y = std::clamp(y, 0, height - 1);
        if (x < 0 || x >= width) {
            int e = x >= 0 ? x / unit : -((-x + unit - 1) / unit);
            const int b = x - e * unit;
            e = std::clamp(e, 0, width / unit - 1);
            x = e * unit + b;
        }
        return px[size_t(y) * width + x];
    }
    /// Write; positions outside the plane are dropped.
    void set(int x, int y, T v) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            px[size_t(y) * width + x] = v;
    }
    T& operator()(int x, int y) { return px[size_t(y) * width + x]; }
    const T& operator()(int x, int y) const { return px[size_t(y) * width + x]; }
};

/// An NV12 frame for the references: luma plane and interleaved chroma plane
/// (width bytes wide, height / 2 rows, replicated per U,V pair).
struct RefNV12 {
    RefPlane<uint8_t> y;
    RefPlane<uint8_t> uv;
    RefNV12() = default;
    RefNV12(int w, int h) : y(w, h), uv(w, h / 2, 0, 2) {}
};

} // namespace zel5::kernels
