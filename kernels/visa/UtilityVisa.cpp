// Utility kernels in the vector language: format conversion, planar 4x
// downscale, frame copy and the sampler-based resize.

#include "kernels/visa/DescriptionHelpers.h"
#include "kernels/visa/KernelLibrary.h"

namespace zel5::visa {

namespace {

/// hello_world: the container's test kernel; it only returns.
void helloWorld(KernelBuilder&) {}

/// convert_input: NV12 frame; Y, U, V planes. 16 x 6 luma pixels, 8 x 3 chroma samples.
void convertInput(KernelBuilder& k) {
    const Origin luma = blockOrigin(k, 16, 6);
    const Origin chroma = blockOrigin(k, 16, 3);
    const Origin planar = blockOrigin(k, 8, 3);
    const Var y = k.decl(Type::UB, 96), uv = k.decl(Type::UB, 48);
    const Var u = k.decl(Type::UB, 32), v_ = k.decl(Type::UB, 32);
    k.mediaLoad(k.surface(0), 0, s(luma.x), s(luma.y), 16, 6, y);
    k.mediaStore(k.surface(1), 0, s(luma.x), s(luma.y), 16, 6, y);
    k.mediaLoad(k.surface(0), 1, s(chroma.x), s(chroma.y), 16, 3, uv);
    // Even bytes are U, odd bytes V; the planar rows are 8 bytes apart.
    k.mov(24, d(u), rg(uv, 0, 2, 1, 0));
    k.mov(24, d(v_), rg(uv, 1, 2, 1, 0));
    k.mediaStore(k.surface(2), 0, s(planar.x), s(planar.y), 8, 3, u);
    k.mediaStore(k.surface(3), 0, s(planar.x), s(planar.y), 8, 3, v_);
}

/// convert_output: Y, U, V planes; NV12 frame. The reverse of convert_input.
void convertOutput(KernelBuilder& k) {
    const Origin luma = blockOrigin(k, 16, 6);
    const Origin chroma = blockOrigin(k, 16, 3);
    const Origin planar = blockOrigin(k, 8, 3);
    const Var y = k.decl(Type::UB, 96), uv = k.decl(Type::UB, 64);
    const Var u = k.decl(Type::UB, 32), v_ = k.decl(Type::UB, 32);
    k.mediaLoad(k.surface(0), 0, s(luma.x), s(luma.y), 16, 6, y);
    k.mediaStore(k.surface(3), 0, s(luma.x), s(luma.y), 16, 6, y);
    k.mediaLoad(k.surface(1), 0, s(planar.x), s(planar.y), 8, 3, u);
    k.mediaLoad(k.surface(2), 0, s(planar.x), s(planar.y), 8, 3, v_);
    k.mov(24, d(uv, 0, 2), v(u));
    k.mov(24, d(uv, 1, 2), v(v_));
    k.mediaStore(k.surface(3), 1, s(chroma.x), s(chroma.y), 16, 3, uv);
}

/// SurfaceCopy_NV12: source; destinations 1 and 2. 128 luma bytes x 8 rows and
/// 128 chroma bytes x 4 rows, moved in blocks of 32 bytes.
void surfaceCopyNv12(KernelBuilder& k) {
    const Var luma = k.decl(Type::UB, 1024), chroma = k.decl(Type::UB, 512);
    const Var yLuma = threadCoord(k, THREAD_Y, 8), yChroma = threadCoord(k, THREAD_Y, 4);
    for (int c = 0; c < 4; ++c) {
        const Var x = threadCoord(k, THREAD_X, 128, 32 * c);
        k.mediaLoad(k.surface(0), 0, s(x), s(yLuma), 32, 8, luma, 256 * c);
        k.mediaLoad(k.surface(0), 1, s(x), s(yChroma), 32, 4, chroma, 128 * c);
        for (int dst = 1; dst <= 2; ++dst) {
            k.mediaStore(k.surface(dst), 0, s(x), s(yLuma), 32, 8, luma, 256 * c);
            k.mediaStore(k.surface(dst), 1, s(x), s(yChroma), 32, 4, chroma, 128 * c);
        }
    }
}

} // namespace

/// 4x downscale of one 20 x 20 block of 8-bit samples in (rows 32 bytes apart)
/// into the 4 x 4 block out; chroma picks the rounding of the vertical step.
void downscaleBlock(KernelBuilder& k, Var in, Var out, bool chroma) {
    static constexpr int TAPS[8] = {1, 3, 5, 7, 7, 5, 3, 1};
    // Horizontal: 4 outputs per input row, h = min((sum w_i x_(4X+i) + 4) >> 3, 1023).
    const Var h = k.decl(Type::UW, 80);
    k.mov(80, d(h), rg(in, 0, 32, 4, 4));
    for (int i = 1; i < 8; ++i)
        k.mad(80, d(h), rg(in, i, 32, 4, 4), uw(TAPS[i]), v(h));
    k.add(80, d(h), v(h), uw(4));
    k.shr(80, d(h), v(h), uw(3));
    k.min(80, d(h), v(h), uw(1023));
    // Vertical over rows 4Y .. 4Y + 7 of column X: element (4Y + k) 4 + X.
    const auto tap = [&](int row) { return rg(h, 4 * row, 16, 4, 1); };
    const Var t = k.decl(Type::UD, 16), acc = k.decl(Type::UD, 16);
    k.mov(16, d(acc), ud(16));
    if (chroma) {
        for (int r = 0; r < 8; ++r) {
            k.mul(16, d(t), tap(r), uw(TAPS[r]));
            k.add(16, d(t), v(t), ud(2));
            k.shr(16, d(t), v(t), ud(2));
            k.add(16, d(acc), v(acc), v(t));
        }
    } else {
        for (int pair = 0; pair < 4; ++pair) {
            k.mul(16, d(t), tap(2 * pair), uw(TAPS[2 * pair]));
            k.mad(16, d(t), tap(2 * pair + 1), uw(TAPS[2 * pair + 1]), v(t));
            k.add(16, d(t), v(t), ud(2));
            k.shr(16, d(t), v(t), ud(2));
            k.add(16, d(acc), v(acc), v(t));
        }
    }
    k.shr(16, d(acc), v(acc), ud(5));
    k.min(16, d(out), v(acc), ud(255));
}

namespace {

/// downscaleY_4x / downscaleUV_4x: plane; output. 4 x 4 output pixels from 20 x 20 input.
template <bool CHROMA> void downscalePlanar(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 16, 16, -2, -2);
    const Origin out = blockOrigin(k, 4, 4);
    const Var src = k.decl(Type::UB, 640), dst = k.decl(Type::UB, 16);
    k.mediaLoad(k.surface(0), 0, s(in.x), s(in.y), 20, 20, src);
    downscaleBlock(k, src, dst, CHROMA);
    k.mediaStore(k.surface(1), 0, s(out.x), s(out.y), 4, 4, dst);
}

constexpr Description DESCRIPTIONS[] = {
    {"hello_world", helloWorld},
    {"convert_input", convertInput},
    {"convert_output", convertOutput},
    {"downscaleY_4x", downscalePlanar<false>},
    {"downscaleUV_4x", downscalePlanar<true>},
    {"SurfaceCopy_NV12", surfaceCopyNv12},
};

} // namespace

std::span<const Description> utilityDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
