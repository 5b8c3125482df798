// Utility kernels in the vector language: format conversion, planar 4x
// downscale, frame copy and the sampler-based resize.

#include "visa/DescriptionHelpers.h"
#include "kernels/KernelLibrary.h"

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

/// Bytes of 16 sampled channel values: trunc(clamp(c, 0, 1) x 255).
void channelBytes(KernelBuilder& k, Var out, Var channels, int slot) {
    const Var t = k.decl(Type::F, 16);
    k.mov(16, sat(d(t)), v(channels, 16 * slot));
    k.mul(16, d(t), v(t), fimm(255.0f));
    k.mov(16, d(out), v(t));
}

/// resize: sampler; sampler view of the source; destination; region origin x, y and
/// size w, h (uint); 1 / in_width, 1 / in_height, 1 / out_width, 1 / out_height;
/// mode; half-pixel flag. 8 x 2 output pixels, sampled 16 at a time. The
/// coordinates follow the single-precision order of operations exactly:
/// u = ((x + 0.5 h) / out_width x w) / in_width + x0 / in_width.
void resize(KernelBuilder& k) {
    const Var p0 = k.arg(3), p1 = k.arg(4), p2 = k.arg(5), p3 = k.arg(6);
    const Var invInW = k.arg(7), invInH = k.arg(8), invOutW = k.arg(9), invOutH = k.arg(10);
    const Var mode = k.arg(11), halfPixel = k.arg(12);
    const auto floatOf = [&](Var scalar) {
        const Var f = k.decl(Type::F, 1, Align::Dword);
        k.mov(1, d(f), s(scalar));
        return f;
    };
    const Var half = floatOf(halfPixel);
    k.mul(1, d(half), s(half), fimm(0.5f));
    const Var ox = floatOf(p0), oy = floatOf(p1), sx = floatOf(p2), sy = floatOf(p3);
    k.mul(1, d(ox), s(ox), s(invInW));
    k.mul(1, d(oy), s(oy), s(invInH));
    // Pixel k of the block: column 8 tx + k % 8, row 2 ty + k / 8.
    const Var col = k.decl(Type::D, 16), row = k.decl(Type::D, 16), lane = k.decl(Type::UW, 16);
    k.mov(8, d(lane), imm(0x76543210, Type::UV));
    k.mov(8, d(lane, 8), imm(0x76543210, Type::UV));
    const Var x0 = threadCoord(k, THREAD_X, 8), y0 = threadCoord(k, THREAD_Y, 2);
    k.add(16, d(col), v(lane), s(x0));
    k.mov(8, d(row), s(y0));
    k.add(8, d(row, 8), s(y0), id(1));
    const auto coordinate = [&](Var pos, Var invOut, Var size, Var invIn, Var origin) {
        const Var c = k.decl(Type::F, 16);
        k.mov(16, d(c), v(pos));
        k.add(16, d(c), v(c), s(half));
        k.mul(16, d(c), v(c), s(invOut));
        k.mul(16, d(c), v(c), s(size));
        k.mul(16, d(c), v(c), s(invIn));
        k.add(16, d(c), v(c), s(origin));
        return c;
    };
    const Var u = coordinate(col, invOutW, sx, invInW, ox);
    const Var vv = coordinate(row, invOutH, sy, invInH, oy);

    const uint8_t sampler = k.sampler(0), src = k.surface(1), dst = k.surface(2);
    const Origin o1 = blockOrigin(k, 8, 2), o2 = blockOrigin(k, 16, 2), o4 = blockOrigin(k, 32, 2);
    const Var c = k.decl(Type::F, 64);
    const Var b0 = k.decl(Type::UB, 32), b1 = k.decl(Type::UB, 32), b2 = k.decl(Type::UB, 32),
              b3 = k.decl(Type::UB, 32);
    const Var out = k.decl(Type::UB, 64);
    const Label nv12 = k.label(), bgra = k.label(), fourth = k.label(), end = k.label();
    const Pred p = k.pred(1);
    k.cmp(1, Rel::Eq, p, s(mode), id(3));
    k.jmp(nv12, when(p));
    k.cmp(1, Rel::Eq, p, s(mode), id(4));
    k.jmp(bgra, when(p));
    k.cmp(1, Rel::Eq, p, s(mode), id(5));
    k.jmp(bgra, when(p));
    k.cmp(1, Rel::Eq, p, s(mode), id(1));
    k.jmp(fourth, when(p));
    // Any other mode: the first channel as a float per pixel.
    k.sample16(sampler, src, 1, c, u, vv);
    k.mediaStore(dst, 0, s(o4.x), s(o4.y), 32, 2, c);
    k.jmp(end);

    k.place(nv12); // luma from the second channel; chroma twice as far from the origin
    k.sample16(sampler, src, 2, c, u, vv);
    channelBytes(k, b0, c, 0);
    k.mediaStore(dst, 0, s(o1.x), s(o1.y), 8, 2, b0);
    const Var uc = k.decl(Type::F, 16), vc = k.decl(Type::F, 16);
    k.add(16, d(uc), v(u), neg(s(ox)));
    k.mul(16, d(uc), v(uc), fimm(2.0f));
    k.add(16, d(uc), v(uc), s(ox));
    k.add(16, d(vc), v(vv), neg(s(oy)));
    k.mul(16, d(vc), v(vc), fimm(2.0f));
    k.add(16, d(vc), v(vc), s(oy));
    k.sample16(sampler, src, 1 | 4, c, uc, vc); // first (V) and third (U) channels
    channelBytes(k, b0, c, 1);
    channelBytes(k, b1, c, 0);
    k.mov(16, d(out, 0, 2), v(b0));
    k.mov(16, d(out, 1, 2), v(b1));
    k.mediaStore(dst, 1, s(o2.x), s(o2.y), 16, 2, out);
    k.jmp(end);

    k.place(bgra); // four bytes a pixel: third, second, first, fourth channel
    k.sample16(sampler, src, 15, c, u, vv);
    channelBytes(k, b0, c, 2);
    channelBytes(k, b1, c, 1);
    channelBytes(k, b2, c, 0);
    channelBytes(k, b3, c, 3);
    k.mov(16, d(out, 0, 4), v(b0));
    k.mov(16, d(out, 1, 4), v(b1));
    k.mov(16, d(out, 2, 4), v(b2));
    k.mov(16, d(out, 3, 4), v(b3));
    k.mediaStore(dst, 0, s(o4.x), s(o4.y), 32, 2, out);
    k.jmp(end);

    k.place(fourth); // the fourth channel alone
    k.sample16(sampler, src, 8, c, u, vv);
    channelBytes(k, b0, c, 0);
    k.mediaStore(dst, 0, s(o1.x), s(o1.y), 8, 2, b0);
    k.place(end);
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
    {"resize", resize},
};

} // namespace

std::span<const Description> utilityDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
