/*
 * Converts an RGB picture to separate full-resolution Y, U and V planes and cuts rectangles out of
 * them. The three planes share one row-major index, so a single offset serves them all.
 */
#include "SourceImage.h"

#include "ColorSpace.h"

namespace zel5::cli {

SourceImage SourceImage::fromRgb(const RgbImage& rgb) {
    SourceImage img(rgb.width(), rgb.height());
    for (int j = 0; j < rgb.height(); ++j) {
        for (int i = 0; i < rgb.width(); ++i) {
            const uint8_t* p = rgb.at(i, j);
            double yy, uu, vv;
            rgbToYuv(p[0], p[1], p[2], yy, uu, vv);
            const size_t k = size_t(j) * size_t(rgb.width()) + size_t(i);
            img.y[k] = clampByte(yy);
            img.u[k] = clampByte(uu);
            img.v[k] = clampByte(vv);
        }
    }
    return img;
}

// The row parameter is y0 because y is the luma plane here. Rows are copied without a bounds
// check, from offset (y0 + j) * width + x.
SourceImage SourceImage::crop(int x, int y0, int w, int h) const {
    SourceImage out(w, h);
    for (int j = 0; j < h; ++j) {
        const size_t from = size_t(y0 + j) * size_t(width) + size_t(x);
        const size_t to = size_t(j) * size_t(w);
        std::copy_n(y.begin() + std::ptrdiff_t(from), w, out.y.begin() + std::ptrdiff_t(to));
        std::copy_n(u.begin() + std::ptrdiff_t(from), w, out.u.begin() + std::ptrdiff_t(to));
        std::copy_n(v.begin() + std::ptrdiff_t(from), w, out.v.begin() + std::ptrdiff_t(to));
    }
    return out;
}

} // namespace zel5::cli
