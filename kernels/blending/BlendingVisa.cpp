// Blending kernels in the vector language. Weights use 1024 for 1.0.

#include "visa/DescriptionHelpers.h"
#include "kernels/KernelLibrary.h"

namespace zel5::visa {

namespace {

/// out = cur + (((ref - cur) w + 512) >> 10) over n bytes, kept to 8 bits;
/// (ref - cur) w lies within +-255 x 65535, so 32 bits hold it.
void blend(KernelBuilder& k, int n, Var out, Var cur, Var ref, Src weight) {
    // Widened first: only signed sources are negated.
    const Var c = k.decl(Type::W, n), diff = k.decl(Type::W, n);
    k.mov(n, d(c), v(cur));
    k.mov(n, d(diff), v(ref));
    k.add(n, d(diff), v(diff), neg(v(c)));
    const Var p = k.decl(Type::D, n);
    k.mul(n, d(p), v(diff), weight);
    k.add(n, d(p), v(p), id(512));
    k.asr(n, d(p), v(p), ud(10));
    k.add(n, d(p), v(p), v(c));
    k.mov(n, d(out), v(p));
}

/// blend_channel_uv: current, reference, weights, output planes of one chroma channel. 8 x 8.
void blendChannelUv(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 8, 8);
    const Origin ow = blockOrigin(k, 16, 8);
    const Var cur = k.decl(Type::UB, 64), ref = k.decl(Type::UB, 64), out = k.decl(Type::UB, 64);
    const Var w = k.decl(Type::UW, 64);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 8, 8, cur);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 8, 8, ref);
    k.mediaLoad(k.surface(2), 0, s(ow.x), s(ow.y), 16, 8, w);
    blend(k, 64, out, cur, ref, v(w));
    k.mediaStore(k.surface(3), 0, s(o.x), s(o.y), 8, 8, out);
}

/// blend_channel_y: current, reference, weights, output frames. 8 x 8 luma pixels,
/// one weight per 2 x 2 pixels; the result goes to the output and back into the reference.
void blendChannelY(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 8, 8);
    const Origin ow = blockOrigin(k, 8, 4);
    const Var cur = k.decl(Type::UB, 64), ref = k.decl(Type::UB, 64), out = k.decl(Type::UB, 64);
    const Var w4 = k.decl(Type::UW, 16), w = k.decl(Type::UW, 64);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 8, 8, cur);
    k.mediaLoad(k.surface(1), 0, s(o.x), s(o.y), 8, 8, ref);
    k.mediaLoad(k.surface(2), 0, s(ow.x), s(ow.y), 8, 4, w4);
    for (int y = 0; y < 8; ++y) // column x takes weight x / 2 of row y / 2
        k.mov(8, d(w, 8 * y), rg(w4, 4 * (y / 2), 1, 2, 0));
    blend(k, 64, out, cur, ref, v(w));
    k.mediaStore(k.surface(3), 0, s(o.x), s(o.y), 8, 8, out);
    k.mediaStore(k.surface(1), 0, s(o.x), s(o.y), 8, 8, out);
}

/// blend_NV12UV: current, reference, weights, output frames. 8 U,V pairs x 8 chroma
/// rows, one weight per pair; written to the output and the reference chroma.
void blendNv12Uv(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 16, 8);
    const Var cur = k.decl(Type::UB, 128), ref = k.decl(Type::UB, 128), out = k.decl(Type::UB, 128);
    const Var wp = k.decl(Type::UW, 64), w = k.decl(Type::UW, 128);
    k.mediaLoad(k.surface(0), 1, s(o.x), s(o.y), 16, 8, cur);
    k.mediaLoad(k.surface(1), 1, s(o.x), s(o.y), 16, 8, ref);
    k.mediaLoad(k.surface(2), 0, s(o.x), s(o.y), 16, 8, wp);
    for (int y = 0; y < 8; ++y) // the pair's weight for its U and its V byte
        k.mov(16, d(w, 16 * y), rg(wp, 8 * y, 1, 2, 0));
    blend(k, 128, out, cur, ref, v(w));
    k.mediaStore(k.surface(3), 1, s(o.x), s(o.y), 16, 8, out);
    k.mediaStore(k.surface(1), 1, s(o.x), s(o.y), 16, 8, out);
}

/// upscaleRS_2x: input (8-bit); output (8-bit, twice the size). 16 x 16 output
/// pixels from the 8 x 8 input block with one pixel of halo (10 x 10 at pitch 16).
void upscaleRs2x(KernelBuilder& k) {
    const Origin in = blockOrigin(k, 8, 8, -1, -1);
    const Origin o = blockOrigin(k, 16, 16);
    const Var src = k.decl(Type::UB, 160), h = k.decl(Type::UW, 160), out = k.decl(Type::UB, 256);
    const Var t = k.decl(Type::UW, 16);
    k.mediaLoad(k.surface(0), 0, s(in.x), s(in.y), 10, 10, src);
    // Horizontal, at twice the input scale: nearest texel (X >> 1) + 1 weighs 3, the
    // other is X >> 1 for even X and (X >> 1) + 2 for odd X.
    for (int r = 0; r < 10; ++r) {
        k.mul(16, d(h, 16 * r), rg(src, 16 * r + 1, 1, 2, 0), uw(3));
        k.add(16, d(h, 16 * r), v(h, 16 * r), rg(src, 16 * r, 1, 2, 2));
        k.add(16, d(h, 16 * r), v(h, 16 * r), uw(1));
        k.shr(16, d(h, 16 * r), v(h, 16 * r), uw(1));
    }
    // Vertical: nearest row (Y >> 1) + 1, the other above for even Y, below for odd Y.
    for (int y = 0; y < 16; ++y) {
        const int nearest = (y >> 1) + 1, other = (y & 1) ? nearest + 1 : nearest - 1;
        k.mul(16, d(t), v(h, 16 * nearest), uw(3));
        k.add(16, d(t), v(t), v(h, 16 * other));
        k.add(16, d(t), v(t), uw(4));
        k.shr(16, d(out, 16 * y), v(t), uw(3));
    }
    k.mediaStore(k.surface(1), 0, s(o.x), s(o.y), 16, 16, out);
}

/// calc_blend_weights: upscaled recursive similarity (8-bit); weight table (256 x
/// 16-bit, linear buffer); weights output; maximum recursive similarity. 16 x 16.
/// weight = table[min(u, 8 max) mod 256], the table read once and indexed per pixel.
void calcBlendWeights(KernelBuilder& k) {
    const Origin o = blockOrigin(k, 16, 16);
    const Origin ow = blockOrigin(k, 32, 16);
    const Var table = k.decl(Type::UW, 256);
    for (int part = 0; part < 4; ++part) // 128 bytes a message; past the buffer's end entries read 0
        k.owordLoad(k.surface(1), 8, ud(8 * part), table, 128 * part);
    // The limit 8 max only matters in -256 .. 256: a maximum of 32 or more limits
    // nothing, a negative one gives its low bits, which max mod 32 - 32 keeps.
    const Var m = k.arg(3);
    const Var low = k.decl(Type::D, 1, Align::Dword), high = k.decl(Type::D, 1, Align::Dword);
    const Var limit = k.decl(Type::D, 1, Align::Dword);
    const Pred negative = k.pred(1);
    k.and_(1, d(low), s(m), id(31));
    k.add(1, d(low), s(low), id(-32));
    k.min(1, d(high), s(m), id(32));
    k.cmp(1, Rel::Lt, negative, s(m), id(0));
    k.sel(1, d(limit), s(low), s(high), when(negative));
    k.shl(1, d(limit), s(limit), ud(3));

    const Var u = k.decl(Type::UB, 256), idx = k.decl(Type::D, 256), offsets = k.decl(Type::UW, 256);
    const Var w = k.decl(Type::UW, 256);
    k.mediaLoad(k.surface(0), 0, s(o.x), s(o.y), 16, 16, u);
    k.mov(256, d(idx), v(u));
    k.min(256, d(idx), v(idx), s(limit));
    k.and_(256, d(idx), v(idx), id(255));
    k.shl(256, d(offsets), v(idx), uw(1)); // byte offset of the entry
    const Addr a = k.addr(16);
    for (int c = 0; c < 256; c += 16) {
        k.addrAdd(16, a, table, 0, v(offsets, c));
        k.mov(16, d(w, c), k.gather(a, Type::UW));
    }
    k.mediaStore(k.surface(2), 0, s(ow.x), s(ow.y), 32, 16, w);
}

/// Single-precision mean of count values, 0 when count <= 0: converted to 16 bits
/// by truncation, saturating (a NaN or negative mean gives 0).
void meanToWord(KernelBuilder& k, Var out, int at, Var sum, Var count) {
    const Var cf = k.decl(Type::F, 1, Align::Dword), mean = k.decl(Type::F, 1, Align::Dword);
    const Pred empty = k.pred(1);
    k.mov(1, d(cf), s(count));
    k.div(1, d(mean), s(sum), s(cf));
    k.mov(1, d(out, at), s(mean));
    k.cmp(1, Rel::Le, empty, s(count), id(0));
    k.mov(1, d(out, at), uw(0), when(empty));
}

/// channel_average_col: enable; source (16-bit); destination; n rounded down to 8;
/// rows per thread k; n mod 8. Thread column 0 sums src(0 .. n - 1, y) of each of its
/// k rows in single precision, in increasing x (blocks of 8, then one at a time),
/// and writes the truncated mean to dst(0, y).
void channelAverageCol(KernelBuilder& k) {
    const Var enable = k.arg(0), n8 = k.arg(3), rowsPerThread = k.arg(4), rem = k.arg(5);
    const Label end = k.label(), rowLoop = k.label(), blockLoop = k.label(), tail = k.label(), tailLoop = k.label(),
                done = k.label();
    const Pred p = k.pred(1);
    k.cmp(1, Rel::Eq, p, s(enable), id(0));
    k.jmp(end, when(p));
    k.cmp(1, Rel::Ne, p, s(THREAD_X), uw(0));
    k.jmp(end, when(p));
    k.cmp(1, Rel::Le, p, s(rowsPerThread), id(0));
    k.jmp(end, when(p));
    const Var count = k.decl(Type::D, 1, Align::Dword), row = k.decl(Type::D, 1, Align::Dword);
    const Var y = k.decl(Type::D, 1, Align::Dword), i = k.decl(Type::D, 1, Align::Dword);
    const Var x = k.decl(Type::D, 1, Align::Dword), left = k.decl(Type::D, 1, Align::Dword);
    const Var sum = k.decl(Type::F, 1, Align::Dword), f = k.decl(Type::F, 8);
    const Var block = k.decl(Type::UW, 16), one = k.decl(Type::UW, 16), mean = k.decl(Type::UW, 16);
    k.add(1, d(count), s(n8), s(rem));
    k.mov(1, d(row), id(0));
    k.place(rowLoop);
    k.mul(1, d(y), s(rowsPerThread), s(THREAD_Y));
    k.add(1, d(y), s(y), s(row));
    k.mov(1, d(sum), fimm(0.0f));
    k.mov(1, d(i), id(0));
    k.place(blockLoop); // while i + 8 <= count: eight more values
    k.add(1, d(left), s(count), neg(s(i)));
    k.cmp(1, Rel::Lt, p, s(left), id(8));
    k.jmp(tail, when(p));
    k.shl(1, d(x), s(i), ud(1));
    k.mediaLoad(k.surface(1), 0, s(x), s(y), 16, 1, block);
    k.mov(8, d(f), v(block));
    for (int j = 0; j < 8; ++j)
        k.add(1, d(sum), s(sum), s(f, j));
    k.add(1, d(i), s(i), id(8));
    k.jmp(blockLoop);
    k.place(tail);
    k.place(tailLoop); // the rest one at a time
    k.cmp(1, Rel::Ge, p, s(i), s(count));
    k.jmp(done, when(p));
    k.shl(1, d(x), s(i), ud(1));
    k.mediaLoad(k.surface(1), 0, s(x), s(y), 2, 1, one);
    k.mov(1, d(f), s(one));
    k.add(1, d(sum), s(sum), s(f));
    k.add(1, d(i), s(i), id(1));
    k.jmp(tailLoop);
    k.place(done);
    meanToWord(k, mean, 0, sum, count);
    k.mediaStore(k.surface(2), 0, id(0), s(y), 2, 1, mean);
    k.add(1, d(row), s(row), id(1));
    k.cmp(1, Rel::Lt, p, s(row), s(rowsPerThread));
    k.jmp(rowLoop, when(p));
    k.place(end);
}

/// channel_average_row: enable; source; destination; k (not used); n rounded down
/// to 8; n mod 8. One thread: the mean of src(0, 0 .. n - 1) in single precision, in
/// increasing y, written as an 8 x 8 block at the origin with the mean in column 0
/// and 0 elsewhere.
void channelAverageRow(KernelBuilder& k) {
    const Var enable = k.arg(0), n8 = k.arg(4), rem = k.arg(5);
    const Label end = k.label(), blockLoop = k.label(), tail = k.label(), done = k.label();
    const Pred p = k.pred(1);
    k.cmp(1, Rel::Eq, p, s(enable), id(0));
    k.jmp(end, when(p));
    const Var any = k.decl(Type::UW, 1, Align::Word);
    k.or_(1, d(any), s(THREAD_X), s(THREAD_Y));
    k.cmp(1, Rel::Ne, p, s(any), uw(0));
    k.jmp(end, when(p));
    const Var count = k.decl(Type::D, 1, Align::Dword), i = k.decl(Type::D, 1, Align::Dword);
    const Var left = k.decl(Type::D, 1, Align::Dword);
    const Var sum = k.decl(Type::F, 1, Align::Dword), f = k.decl(Type::F, 8);
    const Var column = k.decl(Type::UW, 16), one = k.decl(Type::UW, 2), out = k.decl(Type::UW, 64);
    k.add(1, d(count), s(n8), s(rem));
    k.mov(1, d(sum), fimm(0.0f));
    k.mov(1, d(i), id(0));
    k.place(blockLoop); // eight rows of column 0 a message, each row 4 bytes apart
    k.add(1, d(left), s(count), neg(s(i)));
    k.cmp(1, Rel::Lt, p, s(left), id(8));
    k.jmp(tail, when(p));
    k.mediaLoad(k.surface(1), 0, id(0), s(i), 2, 8, column);
    k.mov(8, d(f), rg(column, 0, 2, 1, 0));
    for (int j = 0; j < 8; ++j)
        k.add(1, d(sum), s(sum), s(f, j));
    k.add(1, d(i), s(i), id(8));
    k.jmp(blockLoop);
    k.place(tail);
    k.cmp(1, Rel::Ge, p, s(i), s(count));
    k.jmp(done, when(p));
    k.mediaLoad(k.surface(1), 0, id(0), s(i), 2, 1, one);
    k.mov(1, d(f), s(one));
    k.add(1, d(sum), s(sum), s(f));
    k.add(1, d(i), s(i), id(1));
    k.jmp(tail);
    k.place(done);
    k.mov(64, d(out), uw(0));
    meanToWord(k, out, 0, sum, count);
    for (int r = 1; r < 8; ++r)
        k.mov(1, d(out, 8 * r), s(out));
    k.mediaStore(k.surface(2), 0, id(0), id(0), 16, 8, out);
    k.place(end);
}

constexpr Description DESCRIPTIONS[] = {
    {"blend_channel_uv", blendChannelUv},
    {"blend_channel_y", blendChannelY},
    {"blend_NV12UV", blendNv12Uv},
    {"upscaleRS_2x", upscaleRs2x},
    {"calc_blend_weights", calcBlendWeights},
    {"channel_average_col", channelAverageCol},
    {"channel_average_row", channelAverageRow},
};

} // namespace

std::span<const Description> blendingDescriptions() { return DESCRIPTIONS; }

} // namespace zel5::visa
