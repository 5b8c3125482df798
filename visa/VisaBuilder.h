#pragma once

// The small vector language the kernels are described in: a builder that
// declares a kernel's variables over its interface-table arguments and emits
// vISA instructions. Vector operations of any length are split into
// instructions of at most 32 channels; memory blocks larger than one media
// message are split into several messages.

#include "kernels/KernelInterface.h"
#include "visa/VisaIr.h"

#include <cstdint>
#include <string>

namespace zel5::visa {

/// A declared general variable.
struct Var {
    uint32_t id = 0;
    Type type = Type::UD;
    int count = 0;
};

/// A general operand under construction: variable, first element, region.
struct Src {
    Var var;
    int elem = 0;
    Region region{0, 1, 0};
    Mod mod = Mod::None;
    bool isImm = false;
    Type immType = Type::UD;
    uint64_t imm = 0;
    bool indirect = false; ///< read through an address variable (var.id is the address id)
    int16_t indirectOffset = 0;
};
struct Dst {
    Var var;
    int elem = 0;
    int hs = 1;
    bool sat = false;
};

/// Scalar source: element e broadcast to every channel.
inline Src s(Var v, int e = 0) { return {v, e, {0, 1, 0}}; }
/// Contiguous source starting at element e.
inline Src v(Var var, int e = 0) { return {var, e, {1, 1, 0}}; }
/// Source with an explicit region <vs;w,hs>.
inline Src rg(Var var, int e, int vs, int w, int hs) { return {var, e, {vs, w, hs}}; }
/// Destination starting at element e with horizontal stride hs.
inline Dst d(Var var, int e = 0, int hs = 1) { return {var, e, hs}; }
inline Dst sat(Dst x) { return x.sat = true, x; }
inline Src neg(Src x) { return x.mod = Mod::Neg, x; }
inline Src absv(Src x) { return x.mod = Mod::Abs, x; }
inline Src imm(int64_t value, Type t) {
    Src x;
    x.isImm = true;
    x.immType = t;
    x.imm = static_cast<uint64_t>(value);
    return x;
}
inline Src ud(uint32_t x) { return imm(x, Type::UD); }
inline Src id(int32_t x) { return imm(static_cast<uint32_t>(x), Type::D); }
inline Src uw(uint16_t x) { return imm(x, Type::UW); }
/// Signed immediates are stored sign-extended to 32 bits, as the finaliser reads them.
inline Src iw(int16_t x) { return imm(static_cast<uint32_t>(static_cast<int32_t>(x)), Type::W); }
Src fimm(float x);

struct Pred {
    uint16_t id = 0;
};
/// Predicate control: use p (inverted when invert) on an instruction.
struct PredUse {
    uint16_t word = 0;
};
inline PredUse when(Pred p) { return {p.id}; }
inline PredUse unless(Pred p) { return {static_cast<uint16_t>(p.id | 0x8000)}; }
/// Branch control over every element of the predicate (its declared count).
inline PredUse whenAll(Pred p) { return {static_cast<uint16_t>(p.id | 2 << 13)}; }
inline PredUse whenAny(Pred p) { return {static_cast<uint16_t>(p.id | 1 << 13)}; }

struct Label {
    uint16_t id = 0;
};
struct Addr {
    uint16_t id = 0;
    int count = 0;
};

class KernelBuilder {
public:
    /// Starts the kernel of the interface table at index: entry label, file and
    /// line records, one declaration and input per argument.
    explicit KernelBuilder(size_t index);
    /// The same for a kernel of another table (tests); index names its AsmName.
    KernelBuilder(const kernels::KernelSpec& spec, size_t index);

    /// The general variable of scalar or array argument i.
    Var arg(int i) const;
    /// The surface id of surface argument i (the array variable for surface[3]).
    uint8_t surface(int i) const;
    /// A plain surface variable that movs can point at one element of a surface array.
    uint8_t surfaceVariable();
    /// The sampler index of sampler argument i.
    uint8_t sampler(int i) const;

    Var decl(Type t, int count, Align a = Align::Grf);
    /// A view of parent's bytes from byteOffset as count elements of t.
    Var alias(Var parent, Type t, int count, int byteOffset);
    Pred pred(int count);
    Addr addr(int count);
    Label label();
    void place(Label l);
    /// Source line record (debug only).
    void loc(uint32_t line);

    // ALU operations over n channels (split into instructions of at most 32).
    void mov(int n, Dst dst, Src a, PredUse p = {});
    void add(int n, Dst dst, Src a, Src b, PredUse p = {});
    void mul(int n, Dst dst, Src a, Src b, PredUse p = {});
    void mad(int n, Dst dst, Src a, Src b, Src c, PredUse p = {});
    void avg(int n, Dst dst, Src a, Src b, PredUse p = {});
    void div(int n, Dst dst, Src a, Src b, PredUse p = {});
    void shl(int n, Dst dst, Src a, Src b, PredUse p = {});
    void shr(int n, Dst dst, Src a, Src b, PredUse p = {});
    void asr(int n, Dst dst, Src a, Src b, PredUse p = {});
    void and_(int n, Dst dst, Src a, Src b, PredUse p = {});
    void or_(int n, Dst dst, Src a, Src b, PredUse p = {});
    void xor_(int n, Dst dst, Src a, Src b, PredUse p = {});
    void not_(int n, Dst dst, Src a, PredUse p = {});
    void rndd(int n, Dst dst, Src a, PredUse p = {});
    void min(int n, Dst dst, Src a, Src b);
    void max(int n, Dst dst, Src a, Src b);
    /// dst = p ? a : b per channel (n <= 32).
    void sel(int n, Dst dst, Src a, Src b, PredUse p);
    /// p[k] = a rel b (n <= 32, p declared with n elements).
    void cmp(int n, Rel rel, Pred p, Src a, Src b);
    /// Predicate logic: dst = a op b (op And, Or, Xor), all predicates.
    void predLogic(Op op, int n, Pred dst, Pred a, Pred b);
    /// Uniform branch on bit 0 of p (or unconditionally with a default PredUse).
    void jmp(Label target, PredUse p = {});
    /// Per-channel address: a[k] = &base[elem] + offsets[k] (offsets a uw source).
    void addrAdd(int n, Addr a, Var base, int elem, Src offsets);
    /// Source reading through address a: channel k from a[k] (+ byteOffset), elements of t.
    Src gather(Addr a, Type t, int byteOffset = 0) const;
    /// Source reading through address element 0 of a (+ byteOffset) with region <vs;w,hs>.
    Src through(Addr a, Type t, int byteOffset, int vs, int w, int hs) const;
    /// movs: surface variable dst points at element k of surface array src.
    void movs(uint8_t dst, uint8_t array, int k);

    /// Media block read of widthBytes x height at (x, y) into dst from byte
    /// dstOffset (a multiple of 32): row r at dstOffset + r * mediaPitch(widthBytes).
    /// Larger blocks take several messages (rows first, width at most 64).
    void mediaLoad(uint8_t surf, int plane, Src x, Src y, int widthBytes, int height, Var dst, int dstOffset = 0);
    void mediaStore(uint8_t surf, int plane, Src x, Src y, int widthBytes, int height, Var src, int srcOffset = 0);
    /// Oword block read of 16 * owords bytes (1, 2, 4 or 8) at oword offset off.
    void owordLoad(uint8_t surf, int owords, Src off, Var dst, int dstOffset = 0);
    /// 3-D sample without LOD (16 channels), normalised u, v; channels R G B A as a mask.
    void sample16(uint8_t samp, uint8_t surf, int channelMask, Var dst, Var u, Var v);

    /// Ends the kernel with ret and returns it.
    Kernel finish();

    /// Register pitch of a media block row of widthBytes.
    static int mediaPitch(int widthBytes);

private:
    Operand general(const Src& s, int elemAdvance) const;
    int registersSpanned(const Src& x, int lane, int n) const;
    int registersSpanned(const Dst& x, int lane, int n) const;
    Operand destination(const Dst& d, int elemAdvance) const;
    void alu(Op op, int n, const Dst& dst, std::initializer_list<Src> srcs, PredUse p, uint8_t sub = 0);
    void instr(Instr in) { mK.code.push_back(std::move(in)); }
    Var tempScalar(Type t);

    Kernel mK;
    const kernels::KernelSpec& mSpec;
    std::vector<uint32_t> mArgIds;
    uint16_t mLabels = 0;
    Var mScratchY{};
};

/// Execution-size byte for n channels (1 ... 32) with mask control M1 and
/// NoMask when noMask.
uint8_t execByte(int n, bool noMask = false);

} // namespace zel5::visa
