/*
 * Turns builder calls into an in-memory Kernel: the constructors declare the arguments, later
 * calls append variables, labels and instructions to mK, and finish moves it out. The arithmetic
 * wrappers pass through alu, which checks the whole operation and then splits it into parts whose
 * operands each stay within two registers. general and destination lower operands, turning element
 * index and region into register row and column. Ids follow from positions in mK's tables, so
 * entries are only appended. A broken rule throws logic_error while the kernel is being described.
 */
#include "visa/VisaBuilder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

namespace zel5::visa {

namespace {

/// Source file the kernels' debug records name.
constexpr const char* SOURCE_FILE = "tnr_genx.cpp";

int sizeCode(int n) {
    int c = 0;
    while ((1 << c) < n)
        ++c;
    return c;
}

/// Elements a source advances by when an instruction's channels move on by lanes.
int advance(const Region& r, int lanes) {
    if (r.w <= 0)
        return 0;
    // Whole rows advance by vs, the channels left over by hs. For <8;4,1> and 6 lanes this is 1 *
    // 8 + 2 * 1 = 10 elements; a scalar <0;1,0> stays at 0.
    return (lanes / r.w) * r.vs + (lanes % r.w) * r.hs;
}

[[noreturn]] void invalid(const std::string& what) { throw std::logic_error("kernel description: " + what); }

} // namespace

Src fimm(float x) {
    // Copies the bit pattern instead of converting the value, so 1.0f becomes 0x3F800000.
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    return imm(bits, Type::F);
}

// The low bits hold the base-2 logarithm of n and bit 7 is NoMask, so 16 channels give 0x04, or
// 0x84 with noMask. Bits 4 to 6 stay zero here; alu fills them with the channel offset of a
// predicated part.
uint8_t execByte(int n, bool noMask) {
    if (n < 1 || n > 32 || (n & (n - 1)) != 0)
        invalid("execution size " + std::to_string(n));
    return static_cast<uint8_t>(sizeCode(n) | (noMask ? 0x80 : 0));
}

// The visa:: qualifier reaches the free function; a plain mediaPitch would name this member and
// recurse.
int KernelBuilder::mediaPitch(int widthBytes) { return visa::mediaPitch(widthBytes); }

/// \brief Declares the arguments of interface-table kernel index as inputs:
/// general variables from V32, surfaces from T6, samplers from S0, at the payload
/// offsets of the table; then the entry label and the debug records.
KernelBuilder::KernelBuilder(size_t index) : KernelBuilder(kernels::kernelTable()[index], index) {}

// Walks the arguments in table order, so inputs[i] describes argument i, which arg, surface and
// sampler rely on. mSpec is a reference, so spec has to outlive the builder.
KernelBuilder::KernelBuilder(const kernels::KernelSpec& spec, size_t index) : mSpec(spec) {
    mK.name = mSpec.name;
    std::vector<uint16_t> offsets(mSpec.args.size());
    kernels::payloadOffsets(mSpec, offsets);
    for (size_t i = 0; i < mSpec.args.size(); ++i) {
        const kernels::ArgKind kind = mSpec.args[i].kind;
        Input in;
        in.kind = kernels::inputKind(kind);
        in.offset = static_cast<int16_t>(offsets[i]);
        in.size = static_cast<uint16_t>(kernels::payloadArgSize(kind));
        switch (in.kind) {
        case 1:
            in.id = static_cast<uint32_t>(mK.samplers.size());
            mK.samplers.push_back({"S" + std::to_string(in.id), 1});
            break;
        case 2:
            in.id = FIRST_SURFACE + static_cast<uint32_t>(mK.surfaces.size());
            // A surface array takes one table entry with count 3, so the next surface's id is one
            // higher, not three.
            mK.surfaces.push_back(
                {"T" + std::to_string(in.id), uint16_t(kind == kernels::ArgKind::SurfaceArray3 ? 3 : 1)});
            break;
        default: {
            const Type t = kind == kernels::ArgKind::Uint    ? Type::UD
                           : kind == kernels::ArgKind::Float ? Type::F
                                                             : Type::D;
            const bool array = kind == kernels::ArgKind::IntArray16;
            in.id = decl(t, array ? 16 : 1, array ? Align::Grf : Align::Dword).id;
            break;
        }
        }
        mArgIds.push_back(in.id);
        mK.inputs.push_back(in);
    }
    // Target is one zero byte, built with an explicit length because a C string literal would stop
    // at the zero and give an empty value.
    mK.attributes = {
        {"AsmName", "tnr_genx_" + std::to_string(index) + ".asm"}, {"NoBarrier", ""}, {"Target", std::string(1, '\0')}};
    mK.strings.push_back(SOURCE_FILE);
    // Label 0 is the entry, marked by kind 1. mLabels then starts at 1 to keep the next id equal
    // to the next position in mK.labels.
    mK.labels.push_back({mK.name + "_BB_0_1", 1});
    mLabels = 1;
    Instr entry;
    entry.op = Op::Subroutine;
    entry.number = 0;
    instr(entry);
    Instr file;
    file.op = Op::File;
    file.number = 0;
    instr(file);
    loc(1);
}

// A bad index throws out_of_range from at, negative ones included since the cast makes them huge;
// an argument of another kind throws logic_error.
Var KernelBuilder::arg(int i) const {
    const Input& in = mK.inputs.at(static_cast<size_t>(i));
    if (in.kind != 0)
        invalid("argument " + std::to_string(i) + " is not a general variable");
    const Variable& v = *mK.var(in.id);
    return {in.id, v.type, v.count};
}

uint8_t KernelBuilder::surface(int i) const {
    const Input& in = mK.inputs.at(static_cast<size_t>(i));
    if (in.kind != 2)
        invalid("argument " + std::to_string(i) + " is not a surface");
    return static_cast<uint8_t>(in.id);
}

// The new surface gets no entry in mK.inputs, so the payload does not fill it; point it at a
// surface with movs before a message uses it.
uint8_t KernelBuilder::surfaceVariable() {
    const auto id = static_cast<uint32_t>(FIRST_SURFACE + mK.surfaces.size());
    mK.surfaces.push_back({"T" + std::to_string(id), 1});
    return static_cast<uint8_t>(id);
}

uint8_t KernelBuilder::sampler(int i) const {
    const Input& in = mK.inputs.at(static_cast<size_t>(i));
    if (in.kind != 1)
        invalid("argument " + std::to_string(i) + " is not a sampler");
    return static_cast<uint8_t>(in.id);
}

Var KernelBuilder::decl(Type t, int count, Align a) {
    if (count < 1 || count > 8192)
        invalid("variable of " + std::to_string(count) + " elements");
    const auto id = static_cast<uint32_t>(FIRST_VAR + mK.vars.size());
    Variable var;
    var.name = "V" + std::to_string(id);
    var.type = t;
    var.count = static_cast<uint16_t>(count);
    var.align = a;
    mK.vars.push_back(var);
    return {id, t, count};
}

// Bounds are in bytes: 16 words at offset 32 just fit a parent of 16 dwords, as 32 + 16 * 2 = 64.
// Do not use p after decl, whose push_back may move mK.vars.
Var KernelBuilder::alias(Var parent, Type t, int count, int byteOffset) {
    const Variable* p = mK.var(parent.id);
    if (!p || byteOffset < 0 || byteOffset + count * typeSize(t) > p->bytes())
        invalid("alias outside its parent");
    Var a = decl(t, count, Align::Byte);
    mK.vars.back().aliasOf = parent.id;
    mK.vars.back().aliasOffset = static_cast<uint16_t>(byteOffset);
    return a;
}

// Ids start at 1 because a predicate word of 0 means unpredicated. Address ids, in contrast, start
// at 0.
Pred KernelBuilder::pred(int count) {
    mK.preds.push_back({"P" + std::to_string(mK.preds.size() + 1), static_cast<uint16_t>(count)});
    return {static_cast<uint16_t>(mK.preds.size())};
}

Addr KernelBuilder::addr(int count) {
    mK.addrs.push_back({"A" + std::to_string(mK.addrs.size()), static_cast<uint16_t>(count)});
    return {static_cast<uint16_t>(mK.addrs.size() - 1), count};
}

// Only declares the label, so a forward jmp can name it before place puts it into the code.
Label KernelBuilder::label() {
    mK.labels.push_back({mK.name + "_BB_" + std::to_string(mLabels), 0});
    return {mLabels++};
}

void KernelBuilder::place(Label l) {
    Instr in;
    in.op = Op::Label;
    in.number = l.id;
    instr(in);
}

void KernelBuilder::loc(uint32_t line) {
    Instr in;
    in.op = Op::Loc;
    in.number = line;
    instr(in);
}

// Lowers a source for the part of a split operation that starts at channel lanes. Immediates are
// the same for each channel and ignore lanes.
Operand KernelBuilder::general(const Src& x, int lanes) const {
    Operand o;
    o.mod = x.mod;
    if (x.isImm) {
        o.kind = Operand::Kind::Immediate;
        o.type = x.immType;
        o.imm = x.imm;
        return o;
    }
    if (x.indirect) {
        o.kind = Operand::Kind::Indirect;
        o.id = x.var.id;
        if (x.region.vs < 0) { // multi-address: channel k from address element k
            // The part's first channel picks the address element: a part starting at lane 16 reads
            // from element 16 on, with the byte offset unchanged.
            o.row = static_cast<uint8_t>(lanes);
            o.offset = x.indirectOffset;
        } else { // one address: the channels move on within the addressed bytes
            o.row = 0;
            // The advance goes into the byte offset here: 16 lanes of words in <8;8,1> add 32
            // bytes.
            o.offset = static_cast<int16_t>(x.indirectOffset + advance(x.region, lanes) * typeSize(x.var.type));
        }
        o.type = x.var.type;
        o.region = x.region;
        return o;
    }
    const int e = x.elem + advance(x.region, lanes);
    // Ids below FIRST_VAR are predefined variables, taken as 2-byte elements like THREAD_X and
    // THREAD_Y.
    const int size = x.var.id >= FIRST_VAR ? typeSize(x.var.type) : 2;
    const int byte = e * size;
    o.kind = Operand::Kind::General;
    o.id = x.var.id;
    // Rows are 32-byte registers and columns count elements: dword element 10 is byte 40, so row
    // 1, column 2. The operand gets no type, which stays with the variable's declaration.
    o.row = static_cast<uint8_t>(byte / 32);
    o.col = static_cast<uint8_t>((byte % 32) / size);
    o.region = x.region;
    return o;
}

Operand KernelBuilder::destination(const Dst& x, int lanes) const {
    Src s;
    s.var = x.var;
    // The start is moved here, hence lanes 0 in the call below: stride 2 at lane 16 starts 32
    // elements further on.
    s.elem = x.elem + lanes * x.hs;
    Operand o = general(s, 0);
    o.region = {0, 1, x.hs};
    o.mod = x.sat ? Mod::Sat : Mod::None;
    return o;
}

static bool member(int v, std::initializer_list<int> set) {
    for (int x : set)
        if (v == x)
            return true;
    return false;
}

/// The finaliser's region rules: vs in {0, 1, 2, 4, 8, 16, 32}, width in {1, 2, 4,
/// 8, 16} and at most the execution size, hs in {0, 1, 2, 4}; destinations 1, 2, 4.
static void checkRegion(const Region& r, int n) {
    // The width is tested against the part's size, so an <8;8,1> source fails when a split leaves
    // 4 channels, while the <1;1,0> of v fits each size.
    if (!member(r.vs, {0, 1, 2, 4, 8, 16, 32}) || !member(r.w, {1, 2, 4, 8, 16}) || r.w > n ||
        !member(r.hs, {0, 1, 2, 4}))
        invalid("region <" + std::to_string(r.vs) + ";" + std::to_string(r.w) + "," + std::to_string(r.hs) + ">");
}
static void checkRegion(int hs, int, bool) {
    if (!member(hs, {1, 2, 4}))
        invalid("destination stride " + std::to_string(hs));
}

/// Registers a source touches over channels [lane, lane + n).
int KernelBuilder::registersSpanned(const Src& x, int lane, int n) const {
    if (x.isImm || x.indirect || x.var.id < FIRST_VAR)
        return 1;
    const Variable* v = mK.var(x.var.id);
    const int size = typeSize(x.var.type);
    // An alias starts inside its parent, so its offset decides where register boundaries fall.
    const int base = v->aliasOf ? v->aliasOffset : 0;
    const Region& r = x.region;
    const int first = x.elem + advance(r, lane);
    int lo = first, hi = first;
    for (int k = 0; k < n; ++k) {
        const int e = first + (r.w > 0 ? (k / r.w) * r.vs + (k % r.w) * r.hs : 0);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
    }
    // Last register less first register plus one. 16 dwords from element 4 cover bytes 16 to 79,
    // registers 0 to 2, so three; 8 of them end at byte 47 and span two.
    return (base + hi * size + size - 1) / 32 - (base + lo * size) / 32 + 1;
}

int KernelBuilder::registersSpanned(const Dst& x, int lane, int n) const {
    Src s;
    s.var = x.var;
    s.elem = x.elem + lane * x.hs;
    // A single row of n channels makes the shared loop step by hs alone; this region is measured,
    // not emitted.
    s.region = {x.hs * std::max(1, n), std::max(1, n), x.hs};
    return registersSpanned(s, 0, n);
}

/// Checks that a region stays inside its variable for n channels.
static void checkExtent(const Src& x, int n) {
    if (x.isImm || x.indirect || x.var.id < FIRST_VAR)
        return;
    const Region& r = x.region;
    // The highest element is the last channel of the last row: 16 channels of <8;4,1> from element
    // 0 have 4 rows and end at 3 * 8 + 3 = 27, so the variable needs 28 elements.
    const int rows = std::max(1, n / std::max(1, r.w));
    const int last = x.elem + (rows - 1) * r.vs + (std::min(n, r.w) - 1) * r.hs;
    if (x.elem < 0 || last >= x.var.count)
        invalid("source region outside its variable V" + std::to_string(x.var.id));
}

// Checks the extents of the whole operation, then emits one instruction per part. Parts run one
// after another, so where a source overlaps the destination, a later part reads what an earlier
// one wrote.
void KernelBuilder::alu(Op op, int n, const Dst& dst, std::initializer_list<Src> srcs, PredUse p, uint8_t sub) {
    if (dst.var.id >= FIRST_VAR && (dst.elem < 0 || dst.elem + (n - 1) * dst.hs >= dst.var.count))
        invalid("destination outside its variable V" + std::to_string(dst.var.id));
    for (const Src& x : srcs)
        checkExtent(x, n);
    if (n > 32 && (p.word != 0 || op == Op::Sel || op == Op::Cmp))
        invalid("predicated operations take at most 32 channels");
    for (int lane = 0, chunk = 0; lane < n; lane += chunk) {
        // 20 channels become 16 and then 4. 32 dword channels cover at least four registers, so
        // the second loop halves them to 16 or fewer.
        chunk = 32; // the largest power of two that is left
        while (chunk > n - lane)
            chunk /= 2;
        // ... and whose operands each stay within two registers.
        while (chunk > 1) {
            bool fits = registersSpanned(dst, lane, chunk) <= 2;
            for (const Src& x : srcs)
                fits = fits && registersSpanned(x, lane, chunk) <= 2;
            if (fits)
                break;
            chunk /= 2;
        }
        Instr in;
        in.op = op;
        in.exec = execByte(chunk);
        // A predicated part of a split instruction reads the predicate's bits from
        // its first channel on: mask control M1, M5 ... (channel offset lane).
        if (p.word != 0)
            in.exec = static_cast<uint8_t>(in.exec | (lane / 4) << 4);
        checkRegion(dst.hs, chunk, true);
        // Regions are checked per part because a split can shrink the part below the region's
        // width. The negative vs of gather is a marker, not a stride, and is left out.
        for (const Src& x : srcs)
            if (!x.isImm && !(x.indirect && x.region.vs < 0))
                checkRegion(x.region, chunk);
        in.pred = p.word;
        in.sub = sub;
        in.ops.push_back(destination(dst, lane));
        for (const Src& x : srcs)
            in.ops.push_back(general(x, lane));
        instr(std::move(in));
    }
}

void KernelBuilder::mov(int n, Dst dst, Src a, PredUse p) { alu(Op::Mov, n, dst, {a}, p); }
void KernelBuilder::add(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Add, n, dst, {a, b}, p); }
void KernelBuilder::mul(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Mul, n, dst, {a, b}, p); }
void KernelBuilder::mad(int n, Dst dst, Src a, Src b, Src c, PredUse p) { alu(Op::Mad, n, dst, {a, b, c}, p); }
void KernelBuilder::avg(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Avg, n, dst, {a, b}, p); }
void KernelBuilder::div(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Div, n, dst, {a, b}, p); }
void KernelBuilder::shl(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Shl, n, dst, {a, b}, p); }
void KernelBuilder::shr(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Shr, n, dst, {a, b}, p); }
void KernelBuilder::asr(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Asr, n, dst, {a, b}, p); }
void KernelBuilder::and_(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::And, n, dst, {a, b}, p); }
void KernelBuilder::or_(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Or, n, dst, {a, b}, p); }
void KernelBuilder::xor_(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Xor, n, dst, {a, b}, p); }
void KernelBuilder::not_(int n, Dst dst, Src a, PredUse p) { alu(Op::Not, n, dst, {a}, p); }
void KernelBuilder::rndd(int n, Dst dst, Src a, PredUse p) { alu(Op::Rndd, n, dst, {a}, p); }
// Minimum and maximum share one opcode and sub tells them apart: 0 for min, 1 for max.
void KernelBuilder::min(int n, Dst dst, Src a, Src b) { alu(Op::FMinMax, n, dst, {a, b}, {}, 0); }
void KernelBuilder::max(int n, Dst dst, Src a, Src b) { alu(Op::FMinMax, n, dst, {a, b}, {}, 1); }
void KernelBuilder::sel(int n, Dst dst, Src a, Src b, PredUse p) { alu(Op::Sel, n, dst, {a, b}, p); }

// Emits a single instruction, since the predicate operand has no channel offset to split by;
// execByte therefore also demands a power of two. A Pred with id 0 wraps to a huge index and at
// throws.
void KernelBuilder::cmp(int n, Rel rel, Pred p, Src a, Src b) {
    if (n > 32 || mK.preds.at(p.id - 1u).count != n)
        invalid("compare of " + std::to_string(n) + " channels into a predicate of another width");
    checkExtent(a, n);
    checkExtent(b, n);
    Instr in;
    in.op = Op::Cmp;
    in.exec = execByte(n);
    in.sub = static_cast<uint8_t>(rel);
    Operand dst;
    dst.kind = Operand::Kind::Predicate;
    dst.id = p.id;
    in.ops = {dst, general(a, 0), general(b, 0)};
    instr(std::move(in));
}

void KernelBuilder::predLogic(Op op, int n, Pred dst, Pred a, Pred b) {
    Instr in;
    in.op = op;
    in.exec = execByte(n);
    for (Pred x : {dst, a, b}) {
        Operand o;
        o.kind = Operand::Kind::Predicate;
        o.id = x.id;
        in.ops.push_back(o);
    }
    instr(std::move(in));
}

void KernelBuilder::jmp(Label target, PredUse p) {
    Instr in;
    in.op = Op::Jmp;
    in.exec = execByte(1);
    in.pred = p.word;
    in.number = target.id;
    instr(std::move(in));
}

// Emits a single instruction. The base operand marks a location whose address is taken, not a
// value to read.
void KernelBuilder::addrAdd(int n, Addr a, Var base, int elem, Src offsets) {
    if (n > a.count)
        invalid("address variable too small");
    Instr in;
    in.op = Op::AddrAdd;
    in.exec = execByte(n);
    Operand dst;
    dst.kind = Operand::Kind::Address;
    dst.id = a.id;
    dst.col = static_cast<uint8_t>(sizeCode(n));
    in.ops.push_back(dst);
    in.ops.push_back(general(s(base, elem), 0));
    in.ops.push_back(general(offsets, 0));
    instr(std::move(in));
}

Src KernelBuilder::through(Addr a, Type t, int byteOffset, int vs, int w, int hs) const {
    Src x;
    x.indirect = true;
    // var is reused: its id is the address's and its type that of the elements read. checkExtent
    // and registersSpanned test indirect first, so they do not look this id up as a variable.
    x.var = {a.id, t, a.count};
    x.indirectOffset = static_cast<int16_t>(byteOffset);
    x.region = {vs, w, hs};
    return x;
}

Src KernelBuilder::gather(Addr a, Type t, int byteOffset) const {
    Src x;
    x.indirect = true;
    x.var = {a.id, t, a.count};
    x.indirectOffset = static_cast<int16_t>(byteOffset);
    x.region = {-1, 1, 0}; // multi-address: channel k from address element k
    return x;
}

void KernelBuilder::movs(uint8_t dst, uint8_t array, int k) {
    Instr in;
    in.op = Op::Movs;
    in.exec = execByte(1);
    Operand to, from;
    to.kind = from.kind = Operand::Kind::State;
    to.id = dst;
    from.id = array;
    from.row = static_cast<uint8_t>(k);
    in.ops = {to, from};
    instr(std::move(in));
}

Var KernelBuilder::tempScalar(Type t) { return decl(t, 1, Align::Dword); }

namespace {

Operand raw(uint32_t id, int offset) {
    Operand o;
    o.kind = Operand::Kind::Raw;
    o.id = id;
    o.offset = static_cast<int16_t>(offset);
    return o;
}

} // namespace

void KernelBuilder::mediaLoad(uint8_t surf, int plane, Src x, Src y, int widthBytes, int height, Var dst,
                              int dstOffset) {
    const int pitch = mediaPitch(widthBytes);
    if (widthBytes < 1 || widthBytes > 64 || height < 1 || dstOffset % 32 != 0 ||
        dstOffset + pitch * height > dst.count * typeSize(dst.type))
        invalid("media block does not fit its variable");
    // A message carries at most 256 bytes and 64 rows. With a pitch of 32 that is 8 rows, so 20
    // rows go out as 8, 8 and 4.
    const int rowsPerMessage = std::min(256 / pitch, 64);
    // Declared on the first media call and shared by later loads and stores; id 0 means not
    // declared yet. It takes a variable id even if one message is enough.
    if (!mScratchY.id)
        mScratchY = tempScalar(Type::D);
    for (int r = 0; r < height; r += rowsPerMessage) {
        const int h = std::min(rowsPerMessage, height - r);
        Src yy = y;
        if (r > 0) {
            // Adds to the caller's y, not to the previous sum. The scratch can be overwritten
            // because the message that reads it is emitted before the next add.
            add(1, d(mScratchY), y, id(r));
            yy = s(mScratchY);
        }
        Instr in;
        in.op = Op::MediaLd;
        in.surface = surf;
        in.plane = static_cast<uint8_t>(plane);
        in.width = static_cast<uint8_t>(widthBytes);
        in.height = static_cast<uint8_t>(h);
        in.ops = {general(x, 0), general(yy, 0), raw(dst.id, dstOffset + r * pitch)};
        instr(std::move(in));
    }
}

// Mirrors mediaLoad, including the split and the shared scratch; the raw operand is now the data
// to write.
void KernelBuilder::mediaStore(uint8_t surf, int plane, Src x, Src y, int widthBytes, int height, Var src,
                               int srcOffset) {
    const int pitch = mediaPitch(widthBytes);
    if (widthBytes < 1 || widthBytes > 64 || height < 1 || srcOffset % 32 != 0 ||
        srcOffset + pitch * height > src.count * typeSize(src.type))
        invalid("media block does not fit its variable");
    const int rowsPerMessage = std::min(256 / pitch, 64);
    if (!mScratchY.id)
        mScratchY = tempScalar(Type::D);
    for (int r = 0; r < height; r += rowsPerMessage) {
        const int h = std::min(rowsPerMessage, height - r);
        Src yy = y;
        if (r > 0) {
            add(1, d(mScratchY), y, id(r));
            yy = s(mScratchY);
        }
        Instr in;
        in.op = Op::MediaSt;
        in.surface = surf;
        in.plane = static_cast<uint8_t>(plane);
        in.width = static_cast<uint8_t>(widthBytes);
        in.height = static_cast<uint8_t>(h);
        in.ops = {general(x, 0), general(yy, 0), raw(src.id, srcOffset + r * pitch)};
        instr(std::move(in));
    }
}

void KernelBuilder::owordLoad(uint8_t surf, int owords, Src off, Var dst, int dstOffset) {
    if ((owords != 1 && owords != 2 && owords != 4 && owords != 8) || dstOffset % 32 != 0 ||
        dstOffset + 16 * owords > dst.count * typeSize(dst.type))
        invalid("oword block does not fit its variable");
    Instr in;
    in.op = Op::OwordLd;
    // Stored as an exponent: 8 owords, or 128 bytes, give 3.
    in.width = static_cast<uint8_t>(sizeCode(owords));
    in.surface = surf;
    in.ops = {general(off, 0), raw(dst.id, dstOffset)};
    instr(std::move(in));
}

void KernelBuilder::sample16(uint8_t samp, uint8_t surf, int channelMask, Var dst, Var u, Var vv) {
    int channels = 0;
    for (int c = 0; c < 4; ++c)
        channels += (channelMask >> c) & 1;
    // Each enabled channel returns 16 floats, so a mask with two bits set needs 32 elements in
    // dst.
    if (dst.type != Type::F || dst.count < 16 * channels || u.count < 16 || vv.count < 16)
        invalid("sample operands too small");
    Instr in;
    in.op = Op::Sample3d;
    in.sub = 24; // sample_lz
    in.exec = execByte(16);
    in.channels = static_cast<uint8_t>(channelMask);
    in.sampler = samp;
    in.surface = surf;
    in.ops = {general(uw(0), 0), raw(dst.id, 0), raw(u.id, 0), raw(vv.id, 0)};
    instr(std::move(in));
}

/// \brief Closes the kernel with ret.
Kernel KernelBuilder::finish() {
    Instr ret;
    ret.op = Op::Ret;
    ret.exec = execByte(1);
    instr(ret);
    // The kernel is moved out, so finish has to be the last call on the builder. Without std::move
    // a member would be copied.
    return std::move(mK);
}

} // namespace zel5::visa
