#include "kernels/utility/UtilityRef.h"

#include "kernels/utility/Utility.h"

#include <cstring>

namespace zel5::kernels {

/// \brief NV12 to planes: luma copied, even chroma bytes to U, odd bytes to V,
/// 16 x 6 luma and 8 x 3 chroma samples per thread.
void convertInputRef(const RefNV12& frame, RefPlane<uint8_t>& y, RefPlane<uint8_t>& u, RefPlane<uint8_t>& v,
                     int threadsW, int threadsH) {
    for (int r = 0; r < threadsH * CONVERT_BLOCK_H; ++r)
        for (int x = 0; x < threadsW * CONVERT_BLOCK_W; ++x)
            y.set(x, r, frame.y.at(x, r));
    for (int r = 0; r < threadsH * CONVERT_BLOCK_H / 2; ++r)
        for (int i = 0; i < threadsW * CONVERT_BLOCK_W / 2; ++i) {
            u.set(i, r, frame.uv.at(2 * i, r));
            v.set(i, r, frame.uv.at(2 * i + 1, r));
        }
}

/// \brief Planes to NV12: luma copied, U and V interleaved into the chroma plane.
void convertOutputRef(const RefPlane<uint8_t>& y, const RefPlane<uint8_t>& u, const RefPlane<uint8_t>& v,
                      RefNV12& frame, int threadsW, int threadsH) {
    for (int r = 0; r < threadsH * CONVERT_BLOCK_H; ++r)
        for (int x = 0; x < threadsW * CONVERT_BLOCK_W; ++x)
            frame.y.set(x, r, y.at(x, r));
    for (int r = 0; r < threadsH * CONVERT_BLOCK_H / 2; ++r)
        for (int b = 0; b < threadsW * CONVERT_BLOCK_W; ++b)
            frame.uv.set(b, r, (b & 1 ? v : u).at(b >> 1, r));
}

namespace {

template <bool LUMA>
void downscale4xRef(const RefPlane<uint8_t>& in, RefPlane<uint8_t>& out, int threadsW, int threadsH) {
    for (int Y = 0; Y < threadsH * DOWNSCALE_BLOCK; ++Y)
        for (int X = 0; X < threadsW * DOWNSCALE_BLOCK; ++X) {
            int h[8];
            for (int k = 0; k < 8; ++k) {
                uint8_t p[8];
                for (int i = 0; i < 8; ++i)
                    p[i] = in.at(4 * X - DOWNSCALE_REACH + i, 4 * Y - DOWNSCALE_REACH + k);
                h[k] = downscaleHorizontal(p);
            }
            out.set(X, Y, LUMA ? downscaleVerticalLuma(h) : downscaleVerticalChroma(h));
        }
}

} // namespace

/// \brief 4x downscale of a planar plane with the luma rounding (vertical taps in pairs).
void downscaleY4xRef(const RefPlane<uint8_t>& in, RefPlane<uint8_t>& out, int threadsW, int threadsH) {
    downscale4xRef<true>(in, out, threadsW, threadsH);
}

/// \brief 4x downscale of a planar plane with the chroma rounding (every vertical tap rounded).
void downscaleUV4xRef(const RefPlane<uint8_t>& in, RefPlane<uint8_t>& out, int threadsW, int threadsH) {
    downscale4xRef<false>(in, out, threadsW, threadsH);
}

/// \brief Copy of an NV12 frame into two: 128 bytes x 8 luma rows and 128 bytes
/// x 4 chroma rows per thread.
void surfaceCopyNV12Ref(const RefNV12& src, RefNV12& dst1, RefNV12& dst2, int threadsW, int threadsH) {
    for (int r = 0; r < threadsH * COPY_BLOCK_ROWS; ++r)
        for (int b = 0; b < threadsW * COPY_BLOCK_BYTES; ++b) {
            dst1.y.set(b, r, src.y.at(b, r));
            dst2.y.set(b, r, src.y.at(b, r));
        }
    for (int r = 0; r < threadsH * COPY_BLOCK_ROWS / 2; ++r)
        for (int b = 0; b < threadsW * COPY_BLOCK_BYTES; ++b) {
            dst1.uv.set(b, r, src.uv.at(b, r));
            dst2.uv.set(b, r, src.uv.at(b, r));
        }
}

/// \brief Bilinear resize through the sampler, 8 x 2 output pixels per thread,
/// written as the mode asks (see ResizeParams).
void resizeRef(const SurfaceView& src, ResizeTarget& dst, const ResizeParams& p, int threadsW, int threadsH) {
    const SamplerLayout layout = samplerLayout(src.format);
    for (int y = 0; y < threadsH * RESIZE_BLOCK_H; ++y)
        for (int x = 0; x < threadsW * RESIZE_BLOCK_W; ++x) {
            const float u = resizeCoord(x, p.halfPixel, p.invOutWidth, p.param[2], p.invInWidth, p.param[0]);
            const float v = resizeCoord(y, p.halfPixel, p.invOutHeight, p.param[3], p.invInHeight, p.param[1]);
            float c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = sampleChannel(src, layout[k], u, v);
            switch (p.mode) {
            case RESIZE_MODE_NV12: {
                dst.plane.set(x, y, channelToByte(c[1]));
                const float uc = resizeChromaCoord(u, p.param[0], p.invInWidth);
                const float vc = resizeChromaCoord(v, p.param[1], p.invInHeight);
                dst.chroma.set(2 * x, y, channelToByte(sampleChannel(src, layout[2], uc, vc)));
                dst.chroma.set(2 * x + 1, y, channelToByte(sampleChannel(src, layout[0], uc, vc)));
                break;
            }
            case RESIZE_MODE_BGRA:
            case RESIZE_MODE_BGRA2: {
                const int order[4] = {2, 1, 0, 3};
                for (int k = 0; k < 4; ++k)
                    dst.plane.set(4 * x + k, y, channelToByte(c[order[k]]));
                break;
            }
            case RESIZE_MODE_FOURTH: dst.plane.set(x, y, channelToByte(c[3])); break;
            default: {
                uint8_t bytes[4];
                std::memcpy(bytes, &c[0], 4);
                for (int k = 0; k < 4; ++k)
                    dst.plane.set(4 * x + k, y, bytes[k]);
                break;
            }
            }
        }
}

/// \brief View of a reference plane's bytes, with its replication unit.
Plane planeView(const RefPlane<uint8_t>& p) {
    Plane v;
    v.data = const_cast<uint8_t*>(p.px.data());
    v.widthBytes = p.width;
    v.height = p.height;
    v.pitch = p.width;
    v.unit = p.unit;
    return v;
}

} // namespace zel5::kernels
