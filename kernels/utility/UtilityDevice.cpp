// Device forms of the utility kernels: each function does the work of one
// thread (tx, ty) of the thread space, on the block its kernel defines.

#include "kernels/KernelRegistry.h"
#include "kernels/utility/Resize.h"
#include "kernels/utility/Utility.h"

#include <cstring>

namespace zel5::kernels {

namespace {

constexpr int CW = CONVERT_BLOCK_W;
constexpr int CH = CONVERT_BLOCK_H;

/// \brief hello_world: the container's test kernel; it does nothing.
void helloWorld(const KernelArgs&, int, int) {}

/// \brief convert_input: NV12 frame, Y, U, V planes. 16 x 6 luma pixels and
/// 8 x 3 chroma samples per thread.
void convertInput(const KernelArgs& args, int tx, int ty) {
    const SurfaceView& frame = args.surface(0);
    if (frame.plane.valid()) {
        uint8_t y[CH][CW];
        frame.plane.read<uint8_t>(tx * CW, ty * CH, CW, CH, &y[0][0]);
        args.plane(1).write<uint8_t>(tx * CW, ty * CH, CW, CH, &y[0][0]);
    }
    if (frame.chroma.valid()) {
        uint8_t uv[CH / 2][CW], u[CH / 2][CW / 2], v[CH / 2][CW / 2];
        frame.chroma.read<uint8_t>(tx * CW, ty * (CH / 2), CW, CH / 2, &uv[0][0]);
        for (int r = 0; r < CH / 2; ++r)
            for (int i = 0; i < CW / 2; ++i) {
                u[r][i] = uv[r][2 * i];
                v[r][i] = uv[r][2 * i + 1];
            }
        args.plane(2).write<uint8_t>(tx * (CW / 2), ty * (CH / 2), CW / 2, CH / 2, &u[0][0]);
        args.plane(3).write<uint8_t>(tx * (CW / 2), ty * (CH / 2), CW / 2, CH / 2, &v[0][0]);
    }
}

/// \brief convert_output: Y, U, V planes, NV12 frame; the reverse of convert_input.
void convertOutput(const KernelArgs& args, int tx, int ty) {
    const SurfaceView& frame = args.surface(3);
    const Plane& yPlane = args.plane(0);
    const Plane& uPlane = args.plane(1);
    const Plane& vPlane = args.plane(2);
    if (yPlane.valid()) {
        uint8_t y[CH][CW];
        yPlane.read<uint8_t>(tx * CW, ty * CH, CW, CH, &y[0][0]);
        frame.plane.write<uint8_t>(tx * CW, ty * CH, CW, CH, &y[0][0]);
    }
    if (uPlane.valid() && vPlane.valid()) {
        uint8_t uv[CH / 2][CW], u[CH / 2][CW / 2], v[CH / 2][CW / 2];
        uPlane.read<uint8_t>(tx * (CW / 2), ty * (CH / 2), CW / 2, CH / 2, &u[0][0]);
        vPlane.read<uint8_t>(tx * (CW / 2), ty * (CH / 2), CW / 2, CH / 2, &v[0][0]);
        for (int r = 0; r < CH / 2; ++r)
            for (int i = 0; i < CW / 2; ++i) {
                uv[r][2 * i] = u[r][i];
                uv[r][2 * i + 1] = v[r][i];
            }
        frame.chroma.write<uint8_t>(tx * CW, ty * (CH / 2), CW, CH / 2, &uv[0][0]);
    }
}

/// 4x downscale of one planar plane: input, output; 4 x 4 output pixels from a
/// 20 x 20 input block (16 x 16 and the filter's reach of 2 on every side).
template <bool LUMA> void downscale4x(const KernelArgs& args, int tx, int ty) {
    const Plane& in = args.plane(0);
    if (!in.valid())
        return;
    constexpr int OUT = DOWNSCALE_BLOCK;
    constexpr int IN = 4 * OUT + 2 * DOWNSCALE_REACH;
    uint8_t src[IN][IN];
    in.read<uint8_t>(tx * 4 * OUT - DOWNSCALE_REACH, ty * 4 * OUT - DOWNSCALE_REACH, IN, IN, &src[0][0]);
    int h[OUT][IN]; // horizontal results, by output column then input row
    for (int r = 0; r < IN; ++r)
        for (int X = 0; X < OUT; ++X)
            h[X][r] = downscaleHorizontal(&src[r][4 * X]);
    uint8_t dst[OUT][OUT];
    for (int Y = 0; Y < OUT; ++Y)
        for (int X = 0; X < OUT; ++X)
            dst[Y][X] = LUMA ? downscaleVerticalLuma(&h[X][4 * Y]) : downscaleVerticalChroma(&h[X][4 * Y]);
    args.plane(1).write<uint8_t>(tx * OUT, ty * OUT, OUT, OUT, &dst[0][0]);
}

/// \brief SurfaceCopy_NV12: source, destination 1, destination 2. 128 bytes x
/// 8 luma rows and 128 bytes x 4 chroma rows per thread.
void surfaceCopyNV12(const KernelArgs& args, int tx, int ty) {
    constexpr int W = COPY_BLOCK_BYTES;
    constexpr int H = COPY_BLOCK_ROWS;
    const SurfaceView& src = args.surface(0);
    if (src.plane.valid()) {
        uint8_t y[H][W];
        src.plane.read<uint8_t>(tx * W, ty * H, W, H, &y[0][0]);
        args.plane(1).write<uint8_t>(tx * W, ty * H, W, H, &y[0][0]);
        args.plane(2).write<uint8_t>(tx * W, ty * H, W, H, &y[0][0]);
    }
    if (src.chroma.valid()) {
        uint8_t uv[H / 2][W];
        src.chroma.read<uint8_t>(tx * W, ty * (H / 2), W, H / 2, &uv[0][0]);
        args.chroma(1).write<uint8_t>(tx * W, ty * (H / 2), W, H / 2, &uv[0][0]);
        args.chroma(2).write<uint8_t>(tx * W, ty * (H / 2), W, H / 2, &uv[0][0]);
    }
}

constexpr int RW = RESIZE_BLOCK_W;
constexpr int RH = RESIZE_BLOCK_H;

/// One sampler channel over the RW x RH grid of coordinates us x vs; the
/// column and row taps are found once per column and row.
void sampleGrid(const SurfaceView& src, const SamplerChannel& ch, const float* us, const float* vs, float out[RH][RW]) {
    int w, h;
    channelExtent(src, ch, w, h);
    if (ch.plane < 0 || w <= 0 || h <= 0) {
        const float c = ch.plane < 0 ? ch.constant : 0.0f;
        for (int j = 0; j < RH; ++j)
            for (int i = 0; i < RW; ++i)
                out[j][i] = c;
        return;
    }
    const Plane& p = ch.plane == 1 ? src.chroma : src.plane;
    SampleTaps cols[RW], rows[RH];
    for (int i = 0; i < RW; ++i)
        cols[i] = sampleTaps(subtexelPosition(us[i], w), w);
    for (int j = 0; j < RH; ++j)
        rows[j] = sampleTaps(subtexelPosition(vs[j], h), h);
    for (int j = 0; j < RH; ++j)
        for (int i = 0; i < RW; ++i)
            out[j][i] = channelFromFixed(bilinearFixed(p, ch.offset, ch.texelBytes, cols[i], rows[j]));
}

/// \brief resize: sampler, sampler surface, destination, region origin and size
/// (4 x uint), 1 / in_width, 1 / in_height, 1 / out_width, 1 / out_height, mode,
/// half-pixel flag. 8 x 2 output pixels per thread.
void resize(const KernelArgs& args, int tx, int ty) {
    const SurfaceView& src = args.surface(1);
    const SurfaceView& dst = args.surface(2);
    ResizeParams p;
    for (int k = 0; k < 4; ++k)
        p.param[k] = args.u32(3 + k);
    p.invInWidth = args.f32(7);
    p.invInHeight = args.f32(8);
    p.invOutWidth = args.f32(9);
    p.invOutHeight = args.f32(10);
    p.mode = args.i32(11);
    p.halfPixel = args.u32(12);

    const int x0 = tx * RW;
    const int y0 = ty * RH;
    float us[RW], vs[RH];
    for (int i = 0; i < RW; ++i)
        us[i] = resizeCoord(x0 + i, p.halfPixel, p.invOutWidth, p.param[2], p.invInWidth, p.param[0]);
    for (int j = 0; j < RH; ++j)
        vs[j] = resizeCoord(y0 + j, p.halfPixel, p.invOutHeight, p.param[3], p.invInHeight, p.param[1]);
    const SamplerLayout layout = samplerLayout(src.format);
    float c[4][RH][RW];

    switch (p.mode) {
    case RESIZE_MODE_NV12: {
        sampleGrid(src, layout[1], us, vs, c[1]);
        uint8_t y[RH][RW];
        for (int j = 0; j < RH; ++j)
            for (int i = 0; i < RW; ++i)
                y[j][i] = channelToByte(c[1][j][i]);
        dst.plane.write<uint8_t>(x0, y0, RW, RH, &y[0][0]);
        // The chroma block (8 pairs x 2 rows at pair x0, row y0) lies outside the
        // chroma plane for the lower half of the thread space: nothing to store.
        if (!dst.chroma.valid() || y0 >= dst.chroma.height || 2 * x0 >= dst.chroma.widthBytes)
            return;
        float uc[RW], vc[RH];
        for (int i = 0; i < RW; ++i)
            uc[i] = resizeChromaCoord(us[i], p.param[0], p.invInWidth);
        for (int j = 0; j < RH; ++j)
            vc[j] = resizeChromaCoord(vs[j], p.param[1], p.invInHeight);
        sampleGrid(src, layout[2], uc, vc, c[2]);
        sampleGrid(src, layout[0], uc, vc, c[0]);
        uint8_t uv[RH][2 * RW];
        for (int j = 0; j < RH; ++j)
            for (int i = 0; i < RW; ++i) {
                uv[j][2 * i] = channelToByte(c[2][j][i]);
                uv[j][2 * i + 1] = channelToByte(c[0][j][i]);
            }
        dst.chroma.write<uint8_t>(2 * x0, y0, 2 * RW, RH, &uv[0][0]);
        return;
    }
    case RESIZE_MODE_BGRA:
    case RESIZE_MODE_BGRA2: {
        for (int k = 0; k < 4; ++k)
            sampleGrid(src, layout[k], us, vs, c[k]);
        uint8_t px[RH][4 * RW];
        for (int j = 0; j < RH; ++j)
            for (int i = 0; i < RW; ++i) {
                px[j][4 * i] = channelToByte(c[2][j][i]);
                px[j][4 * i + 1] = channelToByte(c[1][j][i]);
                px[j][4 * i + 2] = channelToByte(c[0][j][i]);
                px[j][4 * i + 3] = channelToByte(c[3][j][i]);
            }
        dst.plane.write<uint8_t>(4 * x0, y0, 4 * RW, RH, &px[0][0]);
        return;
    }
    case RESIZE_MODE_FOURTH: {
        sampleGrid(src, layout[3], us, vs, c[3]);
        uint8_t a[RH][RW];
        for (int j = 0; j < RH; ++j)
            for (int i = 0; i < RW; ++i)
                a[j][i] = channelToByte(c[3][j][i]);
        dst.plane.write<uint8_t>(x0, y0, RW, RH, &a[0][0]);
        return;
    }
    default: // the first channel as a single-precision float per pixel
        sampleGrid(src, layout[0], us, vs, c[0]);
        dst.plane.write<float>(x0, y0, RW, RH, &c[0][0][0]);
        return;
    }
}

constexpr KernelBinding UTILITY_KERNELS[] = {
    {"hello_world", helloWorld},
    {"convert_input", convertInput},
    {"convert_output", convertOutput},
    {"downscaleY_4x", downscale4x<true>},
    {"downscaleUV_4x", downscale4x<false>},
    {"SurfaceCopy_NV12", surfaceCopyNV12},
    {"resize", resize},
};

} // namespace

std::span<const KernelBinding> utilityKernels() { return UTILITY_KERNELS; }

} // namespace zel5::kernels
