// The vISA interpreter. Every variable is a byte array inside one register
// file per thread; an alias is a typed view of its parent's bytes. Values are
// read with their own type (signed types sign-extend, unsigned zero-extend),
// the operation is exact in 128-bit integers or single-precision floats, and
// the result is converted to the destination type: low bits kept, or clamped
// with .sat. Uninitialised registers and the padding of media rows hold a
// poison byte, so that a kernel relying on either cannot pass a comparison.

#include "cpudevice/interp/VisaInterpreter.h"

#include "kernels/utility/Resize.h"
#include "visa/VisaCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zel5::cpu::interp {

using visa::Instr;
using visa::Mod;
using visa::Op;
using visa::Region;
using visa::Type;
using I128 = __int128;

namespace {

/// Byte that fills registers no instruction or input has written.
constexpr uint8_t POISON = 0xCD;
/// Bytes reserved at the start of the file: thread_x at 0, thread_y at 32.
constexpr uint32_t PREDEFINED_BYTES = 64;

// V and UV are not float types here, although loadInt and storeBits cannot read them from the file
// either; they occur as immediates, which readInt unpacks itself.
constexpr bool isFloatType(Type t) { return t == Type::F; }

// Unsigned types take the default and so have the lower bound 0, which is what the clamps in
// storeInt and storeFloat need.
I128 minOf(Type t) {
    switch (t) {
    case Type::B: return INT8_MIN;
    case Type::W: return INT16_MIN;
    case Type::D: return INT32_MIN;
    case Type::Q: return INT64_MIN;
    default: return 0;
    }
}
// UQ's maximum does not fit a signed 64-bit integer, which is one reason the bounds and the values
// clamped to them are 128 bits wide.
I128 maxOf(Type t) {
    switch (t) {
    case Type::UB: return UINT8_MAX;
    case Type::B: return INT8_MAX;
    case Type::UW: return UINT16_MAX;
    case Type::W: return INT16_MAX;
    case Type::UD: return UINT32_MAX;
    case Type::D: return INT32_MAX;
    case Type::UQ: return UINT64_MAX;
    case Type::Q: return INT64_MAX;
    default: return 0;
    }
}

// Widens an element to 128 bits with its own signedness: the byte 0xFF gives 255 as UB and -1 as
// B. The wider types go through memcpy because a region or an indirect address may put an element
// at any byte position, where a direct typed load could be misaligned.
I128 loadInt(const uint8_t* p, Type t) {
    switch (t) {
    case Type::UB: return p[0];
    case Type::B: return static_cast<int8_t>(p[0]);
    case Type::UW: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case Type::W: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case Type::UD: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Type::D: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Type::UQ: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    case Type::Q: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    default: return 0;
    }
}

// Copies the first typeSize(t) bytes of the word, which are its low bits on a little-endian host.
// This is how a result that does not fit is cut down: 300 stored as UB leaves 300 - 256 = 44.
void storeBits(uint8_t* p, Type t, uint64_t bits) { std::memcpy(p, &bits, static_cast<size_t>(visa::typeSize(t))); }

/// Integer result into an integer type: low bits, or clamped with saturation.
void storeInt(uint8_t* p, Type t, I128 v, bool sat) {
    // An integer result can have a float destination, as in a mov from D to F. The value is
    // clamped to 64 bits first so that the narrowing cast cannot change its sign; .sat then means
    // 0 .. 1, as it does for float results.
    if (isFloatType(t)) {
        float f = static_cast<float>(static_cast<int64_t>(std::clamp<I128>(v, INT64_MIN, INT64_MAX)));
        if (sat)
            f = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
        std::memcpy(p, &f, 4);
        return;
    }
    // The clamp must see the full 128-bit value, before any bits are dropped: 300 into UB with
    // .sat gives 255, and -5 gives 0, where the low bits alone would give 44 and 251.
    if (sat)
        v = std::clamp(v, minOf(t), maxOf(t));
    storeBits(p, t, static_cast<uint64_t>(v));
}

/// Float result into any type: floats keep it (clamped to 0 .. 1 with .sat, NaN to 0);
/// integers take it truncated towards zero, clamped to their range, NaN as 0.
void storeFloat(uint8_t* p, Type t, float f, bool sat) {
    if (isFloatType(t)) {
        if (sat)
            f = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
        std::memcpy(p, &f, 4);
        return;
    }
    // The two range tests come before the cast because converting an infinity or a far too large
    // float to an integer is undefined. They leave a margin of one so that fractions still
    // truncate: for UB, 255.5 passes both tests and becomes 255, -0.5 becomes 0, and 300 is caught
    // and becomes 255. The final clamp covers bounds that a float cannot hold exactly, such as
    // INT32_MAX.
    I128 v;
    if (std::isnan(f))
        v = 0;
    else if (f <= static_cast<float>(minOf(t)) - 1.0f)
        v = minOf(t);
    else if (f >= static_cast<float>(maxOf(t)) + 1.0f)
        v = maxOf(t);
    else
        v = std::clamp<I128>(static_cast<I128>(std::trunc(static_cast<double>(f))), minOf(t), maxOf(t));
    storeBits(p, t, static_cast<uint64_t>(v));
}

} // namespace

namespace {

/// The state of one running thread.
struct Thread {
    // Holds the predefined variables, then each variable with storage of its own at its mVarBase.
    // Its length is the program's mFileSize.
    std::vector<uint8_t> file;
    std::vector<uint32_t> preds; ///< bit k = channel k
    // One array per address variable. An element is a byte position in file, not a host pointer,
    // so Access::at can check it against the file's size before use.
    std::vector<std::vector<uint32_t>> addrs;
    std::vector<std::pair<int, int>> surfaces; ///< (argument, element) of every surface id
};

// Each host thread keeps one Thread and reuses it, so the vectors keep their capacity and a launch
// of many small threads does not allocate for each. The contents survive too, so run must reset
// every member before it executes anything, and a run must not start another on the same host
// thread.
Thread& threadState() {
    thread_local Thread t;
    return t;
}

} // namespace

/// \brief Decodes and prepares one kernel object.
std::unique_ptr<VisaProgram> VisaProgram::load(std::span<const uint8_t> object, std::string* error) {
    // The steps keep pointers to the instructions in mKernel, so the kernel must be decoded into
    // its final place before prepare runs and must not change afterwards. When either stage fails
    // the half-built program is released and the caller gets null.
    std::unique_ptr<VisaProgram> p(new VisaProgram);
    if (!visa::decodeKernel(object, p->mKernel, error) || !p->prepare(error))
        return nullptr;
    return p;
}

// Lays out the register file, binds inputs, resolves labels and turns each instruction into a
// Step, in that order because each part uses the results of those before it. Bounds that are known
// before execution are checked here, since run uses the positions of raw operands without testing
// them again.
bool VisaProgram::prepare(std::string* error) {
    const visa::Kernel& k = mKernel;
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = k.name + ": " + why;
        return false;
    };
    // Own storage on register boundaries, aliases inside their parents.
    uint32_t pos = PREDEFINED_BYTES;
    // Sizes are rounded up to whole 32-byte registers: a 40-byte variable placed at 64 takes 64
    // bytes, so the next one starts at 128. The first pass places the variables with storage of
    // their own; aliases follow in a second pass, when their parents have a position. An alias of
    // another alias resolves correctly when its parent stands earlier in the list.
    mVarBase.assign(k.vars.size(), 0);
    for (size_t i = 0; i < k.vars.size(); ++i)
        if (k.vars[i].aliasOf == 0) {
            mVarBase[i] = pos;
            pos += (static_cast<uint32_t>(k.vars[i].bytes()) + 31) & ~31u;
        }
    for (size_t i = 0; i < k.vars.size(); ++i)
        if (k.vars[i].aliasOf != 0)
            mVarBase[i] = mVarBase[k.vars[i].aliasOf - visa::FIRST_VAR] + k.vars[i].aliasOffset;
    mFileSize = pos;

    // Extent of a variable by id: [begin, end) in the file.
    const auto extent = [&](uint32_t id, uint32_t& begin, uint32_t& end) {
        // The predefined variables are 2 bytes each and lie in separate registers, matching the
        // positions run writes them to.
        if (id == visa::VAR_THREAD_X || id == visa::VAR_THREAD_Y) {
            begin = id == visa::VAR_THREAD_X ? 0 : 32;
            end = begin + 2;
            return true;
        }
        const visa::Variable* v = k.var(id);
        if (!v)
            return false;
        begin = mVarBase[id - visa::FIRST_VAR];
        end = begin + static_cast<uint32_t>(v->bytes());
        return true;
    };
    // Valid only for an id that extent has accepted: an unknown variable has no entry to take the
    // type from.
    const auto varType = [&](uint32_t id) { return id < visa::FIRST_VAR ? Type::UW : k.var(id)->type; };

    // The value -1 marks a surface or sampler that no input names; surfaceView in run then finds
    // no argument for it.
    mSurfaceArg.assign(k.surfaces.size(), -1);
    mSamplerArg.assign(k.samplers.size(), -1);
    mInputBase.assign(k.inputs.size(), 0);
    for (size_t i = 0; i < k.inputs.size(); ++i) {
        const visa::Input& in = k.inputs[i];
        // A value input must have exactly its variable's size and fit an argument's byte array,
        // because run copies in.size bytes from one to the other without a further check.
        if (in.kind == 0) {
            uint32_t b = 0, e = 0;
            if (!extent(in.id, b, e) || e - b != in.size || in.size > sizeof(kernels::ArgValue::bytes))
                return fail("input " + std::to_string(i) + " does not match its variable");
            mInputBase[i] = b;
        } else if (in.kind == 1) {
            if (in.id >= mSamplerArg.size())
                return fail("input names an undeclared sampler");
            mSamplerArg[in.id] = static_cast<int>(i);
        } else {
            // The id is compared with FIRST_SURFACE before the subtraction, which would wrap to a
            // large index for a smaller id.
            if (in.id < visa::FIRST_SURFACE || in.id - visa::FIRST_SURFACE >= mSurfaceArg.size())
                return fail("input names an undeclared surface");
            mSurfaceArg[in.id - visa::FIRST_SURFACE] = static_cast<int>(i);
        }
    }

    // Labels are collected before the steps are built, so that a jump can name a label further
    // down. The stored index counts instructions and also serves as a step index, because the loop
    // below makes exactly one step per instruction.
    mLabelStep.assign(k.labels.size(), -1);
    for (size_t s = 0; s < k.code.size(); ++s)
        if (k.code[s].op == Op::Label || k.code[s].op == Op::Subroutine)
            mLabelStep[k.code[s].number] = static_cast<int>(s);

    mSteps.clear();
    for (size_t s = 0; s < k.code.size(); ++s) {
        const Instr& in = k.code[s];
        Step st;
        st.op = in.op;
        st.instr = &in;
        st.n = visa::execSize(in.exec);
        st.maskOffset = visa::execOffset(in.exec);
        st.pred = in.pred;
        // The low 12 bits hold the predicate's number counted from 1, and 0 means that the
        // instruction has none. The number may therefore equal the count of predicates; predBit
        // subtracts 1 when it looks one up.
        if ((in.pred & 0xFFF) > k.preds.size())
            return fail("undeclared predicate");
        if (in.op == Op::Jmp)
            st.target = mLabelStep[in.number];
        // For these operations operand 0 is a destination, whose channels are spaced by the
        // horizontal stride alone. Other operands follow the full region.
        const bool alu = visa::aluSources(in.op) > 0 || in.op == Op::FMinMax || in.op == Op::Cmp ||
                         in.op == Op::AddrAdd || in.op == Op::Setp;
        for (size_t i = 0; i < in.ops.size(); ++i) {
            const visa::Operand& o = in.ops[i];
            Operand r;
            r.kind = o.kind;
            r.mod = o.mod;
            r.region = o.region;
            r.id = o.id;
            switch (o.kind) {
            case visa::Operand::Kind::General: {
                uint32_t b = 0, e = 0;
                if (!extent(o.id, b, e))
                    return fail("operand names an unknown variable");
                r.type = varType(o.id);
                const int size = visa::typeSize(r.type);
                // Row counts 32-byte registers and col counts elements: row 1, col 4 of a W
                // variable starts 32 + 4 * 2 = 40 bytes into it.
                r.base = b + o.row * 32u + o.col * static_cast<uint32_t>(size);
                // Channels this operand touches (the address operand of addr_add is one element).
                const bool dst = i == 0 && alu;
                const int n = in.op == Op::AddrAdd && i == 1 ? 1 : st.n;
                // The index of the furthest element touched, relative to the base. A source of 16
                // channels with vs 8, w 8 and hs 1 reaches (16 / 8 - 1) * 8 + (8 - 1) * 1 = 15; a
                // destination of 8 channels with hs 2 reaches 7 * 2 = 14. max and min keep the
                // result right when there are fewer channels than one region row holds, and a
                // width of 0 means a single element.
                int last = 0;
                if (dst)
                    last = (n - 1) * o.region.hs;
                else if (o.region.w > 0)
                    last =
                        (std::max(1, n / o.region.w) - 1) * o.region.vs + (std::min(n, o.region.w) - 1) * o.region.hs;
                if (!alu && in.op != Op::MediaLd && in.op != Op::MediaSt && in.op != Op::OwordLd &&
                    in.op != Op::OwordSt)
                    return fail("general operand in an unsupported place");
                // Block messages take their general operands as scalars: run reads channel 0 of
                // them, whatever the execution size, so just one element has to lie inside the
                // variable.
                if (in.op == Op::MediaLd || in.op == Op::MediaSt || in.op == Op::OwordLd || in.op == Op::OwordSt)
                    last = 0;
                // Both ends are tested because row and col come from the kernel. A destination of
                // 16 W channels needs (15 + 1) * 2 = 32 bytes from its base.
                if (r.base + static_cast<uint32_t>((last + 1) * size) > e || r.base < b)
                    return fail("instruction " + std::to_string(s) +
                                " reaches past its variable: " + visa::instructionText(k, in));
                break;
            }
            case visa::Operand::Kind::Raw: {
                uint32_t b = 0, e = 0;
                if (!extent(o.id, b, e))
                    return fail("raw operand names an unknown variable");
                r.base = b + static_cast<uint32_t>(o.offset);
                r.type = varType(o.id);
                // Bytes the message moves.
                uint32_t bytes = 0;
                // Media rows lie mediaPitch apart in the file, so the padding after each row
                // counts as well; run fills it with poison on a load.
                if (in.op == Op::MediaLd || in.op == Op::MediaSt)
                    bytes = static_cast<uint32_t>(visa::mediaPitch(in.width) * in.height);
                else if (in.op == Op::OwordLd || in.op == Op::OwordSt)
                    bytes = 16u << in.width;
                else if (in.op == Op::Sample3d) {
                    // A sample moves one 32-bit float per channel and operand. Operand 1 is the
                    // destination and receives a block of them for each colour channel enabled: 16
                    // channels with three colours need 16 * 4 * 3 = 192 bytes, while a coordinate
                    // operand needs 64.
                    const uint32_t perChannel = static_cast<uint32_t>(st.n) * 4;
                    bytes = i == 1 ? perChannel * static_cast<uint32_t>(__builtin_popcount(in.channels)) : perChannel;
                }
                // A negative offset may have wrapped r.base, so it is refused by its own test.
                // This is the one bounds check for message data: run adds the base to the file's
                // start and copies.
                if (o.offset < 0 || o.offset % 32 != 0 || r.base + bytes > e)
                    return fail("message data outside its variable: " + visa::instructionText(k, in));
                break;
            }
            case visa::Operand::Kind::Immediate:
                r.type = o.type;
                r.imm = o.imm;
                break;
            // The address is known only when the thread runs, so nothing is checked against the
            // file here; Access::at does that for each channel.
            case visa::Operand::Kind::Indirect:
                r.type = o.type;
                r.elem = o.row;
                r.offset = o.offset;
                break;
            // The row field holds an element number for these kinds: the first address element
            // addr_add writes, or the element movs adds to the source surface. The type UW keeps
            // such operands from counting as float.
            case visa::Operand::Kind::Address:
            case visa::Operand::Kind::Predicate:
            case visa::Operand::Kind::State:
                r.elem = o.row;
                r.type = Type::UW;
                break;
            }
            st.ops.push_back(r);
        }
        // Unsupported instructions are refused at load, where there is an error to return. In run
        // an instruction it cannot execute merely ends the thread.
        switch (in.op) {
        case Op::Rndu:
        case Op::Rnde:
        case Op::Rndz:
        case Op::OwordSt: return fail("unsupported instruction " + visa::instructionText(k, in));
        case Op::Sample3d:
            if (st.n != 8 && st.n != 16)
                return fail("sample of " + std::to_string(st.n) + " channels");
            break;
        default: break;
        }
        // Labels, file and line markers get a step too. Leaving one out would shift the indices in
        // mLabelStep and send jumps to the wrong place.
        mSteps.push_back(std::move(st));
    }
    return true;
}

namespace {

/// Reads and writes operand channels for one instruction.
struct Access {
    Thread& t;
    uint32_t fileSize;
    // Stays set once an access fails. The loop in run tests it before each instruction and stops
    // the thread, so one Access serves a whole run and must not be shared between runs.
    bool fault = false;

    /// Byte position of channel k of a general or indirect operand; null on a fault.
    uint8_t* at(const VisaProgram::Operand& o, int k, bool destination) {
        const int size = visa::typeSize(o.type);
        int64_t pos = 0;
        if (o.kind == visa::Operand::Kind::General) {
            const Region& r = o.region;
            // Sources walk a region: w elements hs apart, then the next row vs further on. With vs
            // 8, w 4 and hs 2, channel 5 is element 1 of row 1, so its index is 1 * 8 + 1 * 2 =
            // 10. A destination has no rows, so channel 5 with hs 2 is simply index 10.
            const int idx = destination ? k * r.hs : (r.w > 0 ? (k / r.w) * r.vs + (k % r.w) * r.hs : 0);
            pos = static_cast<int64_t>(o.base) + static_cast<int64_t>(idx) * size;
        } else { // indirect
            const Region& r = o.region;
            const auto& a = t.addrs.at(o.id);
            int elem = o.elem;
            int idx = 0;
            if (destination) {
                // The address element stays the same for all channels of a destination; the
                // channels differ only by the stride.
                idx = k * r.hs;
            } else if (r.vs < 0) { // multi-address: row i from address element elem + i
                // With w 8, channels 0 to 7 use the first address element and channels 8 to 15 the
                // next, each counting its columns from 0 again. With w 1 every channel has an
                // address of its own.
                elem += k / r.w;
                idx = (k % r.w) * r.hs;
            } else {
                idx = (k / r.w) * r.vs + (k % r.w) * r.hs;
            }
            // The address array has the length its declaration gives, and a multi-address region
            // can run past it.
            if (elem >= static_cast<int>(a.size())) {
                fault = true;
                return nullptr;
            }
            // The sum is formed in 64 bits so that a negative offset gives a negative position,
            // which the test below rejects, instead of wrapping round to a valid one.
            pos = static_cast<int64_t>(a[static_cast<size_t>(elem)]) + o.offset + static_cast<int64_t>(idx) * size;
        }
        // The limit is the whole register file, not one variable: an indirect access may cross
        // into a neighbouring variable but cannot leave the file.
        if (pos < 0 || pos + size > fileSize) {
            fault = true;
            return nullptr;
        }
        return t.file.data() + pos;
    }

    bool readFloat(const VisaProgram::Operand& o, int k, float& f) {
        if (o.kind == visa::Operand::Kind::Immediate) {
            const uint32_t bits = static_cast<uint32_t>(o.imm);
            std::memcpy(&f, &bits, 4);
        } else {
            const uint8_t* p = at(o, k, false);
            if (!p)
                return false;
            if (o.type == Type::F)
                std::memcpy(&f, p, 4);
            else
                f = static_cast<float>(static_cast<int64_t>(loadInt(p, o.type)));
        }
        // The modifier applies to the value after its conversion to float. Saturation is not
        // handled here, since it belongs to the destination and takes place in storeFloat.
        switch (o.mod) {
        case Mod::Abs: f = std::fabs(f); break;
        case Mod::Neg: f = -f; break;
        case Mod::NegAbs: f = -std::fabs(f); break;
        default: break;
        }
        return true;
    }

    bool readInt(const VisaProgram::Operand& o, int k, I128& v) {
        if (o.kind == visa::Operand::Kind::Immediate) {
            switch (o.type) {
            // A packed vector holds eight 4-bit values, and channels past the eighth start over.
            // The nibble is moved to the top of a signed byte and shifted back to extend its sign:
            // 0xE becomes 0xE0, which is -32, and then -2. The same nibble in a UV immediate reads
            // as 14.
            case Type::V: v = static_cast<int8_t>(static_cast<uint8_t>((o.imm >> (4 * (k % 8))) << 4)) >> 4; break;
            case Type::UV: v = (o.imm >> (4 * (k % 8))) & 15; break;
            default: {
                uint8_t bytes[8];
                std::memcpy(bytes, &o.imm, 8);
                v = loadInt(bytes, o.type);
                break;
            }
            }
        } else {
            const uint8_t* p = at(o, k, false);
            if (!p)
                return false;
            // A float variable does not yield its value here. Arithmetic, compares and moves with
            // a float source use readFloat instead.
            v = o.type == Type::F ? static_cast<I128>(0) : loadInt(p, o.type);
        }
        // Working in 128 bits, the negative or absolute value of INT32_MIN or INT64_MIN is exact.
        // Not works on the widened value: 5 as UB becomes -6, whose low byte is the expected 250
        // when stored.
        switch (o.mod) {
        case Mod::Abs: v = v < 0 ? -v : v; break;
        case Mod::Neg: v = -v; break;
        case Mod::NegAbs: v = v < 0 ? v : -v; break;
        case Mod::Not: v = ~v; break;
        default: break;
        }
        return true;
    }
};

// The low 12 bits name the predicate counted from 1, and bit 15 inverts it. The caller must have
// ruled out pred 0, which names none, and passes a channel that already includes the instruction's
// mask offset.
bool predBit(const Thread& t, uint16_t pred, int channel) {
    const unsigned id = pred & 0xFFF;
    const bool bit = (t.preds[id - 1] >> channel) & 1u;
    return (pred & 0x8000) ? !bit : bit;
}

// The count wraps at 64 for 8-byte types and at 32 for narrower ones, by the type of the value
// being shifted. A W shifted by 33 moves by 1, but one shifted by 20 really moves by 20 and is not
// reduced to 16 bits' worth.
I128 shiftCount(I128 v, Type t) { return v & (visa::typeSize(t) == 8 ? 63 : 31); }

} // namespace

/// \brief Runs one thread: inputs into the register file, instructions in order until ret.
void VisaProgram::run(const kernels::KernelArgs& args, int tx, int ty) const {
    const visa::Kernel& k = mKernel;
    Thread& t = threadState();
    // Refilled for each thread, so that a kernel cannot see values left in the reused file by an
    // earlier thread or another program.
    t.file.assign(mFileSize, POISON);
    t.preds.assign(k.preds.size(), 0);
    t.addrs.resize(k.addrs.size());
    for (size_t i = 0; i < k.addrs.size(); ++i)
        t.addrs[i].assign(k.addrs[i].count, 0);
    // Every surface starts at element 0 of its argument. The table is rebuilt for each run because
    // movs rewrites its entries.
    t.surfaces.assign(k.surfaces.size(), {-1, 0});
    for (size_t i = 0; i < mSurfaceArg.size(); ++i)
        t.surfaces[i] = {mSurfaceArg[i], 0};
    // The thread's position is stored as 16 bits, the size and type prepare gives the predefined
    // variables.
    const uint16_t x16 = static_cast<uint16_t>(tx), y16 = static_cast<uint16_t>(ty);
    std::memcpy(t.file.data(), &x16, 2);
    std::memcpy(t.file.data() + 32, &y16, 2);
    // An input without a matching argument keeps its poison bytes. The copy size was checked in
    // prepare against both the variable and the argument.
    for (size_t i = 0; i < k.inputs.size(); ++i)
        if (k.inputs[i].kind == 0 && static_cast<int>(i) < args.count)
            std::memcpy(t.file.data() + mInputBase[i], args.arg[i].bytes, k.inputs[i].size);

    Access acc{t, mFileSize};
    // Resolves a surface id through the table that movs may have changed. An undeclared id, an
    // unbound surface, a missing argument or an element above 2 gives null, which is no fault: the
    // messages below then read zeros and drop writes.
    const auto surfaceView = [&](uint8_t id) -> const kernels::SurfaceView* {
        if (id < visa::FIRST_SURFACE || id - visa::FIRST_SURFACE >= t.surfaces.size())
            return nullptr;
        const auto [arg, elem] = t.surfaces[id - visa::FIRST_SURFACE];
        if (arg < 0 || arg >= args.count || elem < 0 || elem > 2)
            return nullptr;
        return &args.surface(arg, elem);
    };
    // Reads channel 0 and keeps the low 32 bits as a signed number, so a coordinate computed in UD
    // as 0xFFFFFFFF arrives as -1. A failed read gives 0 and leaves acc.fault set, which ends the
    // thread after this instruction.
    const auto scalarInt = [&](const Operand& o) {
        I128 v = 0;
        acc.readInt(o, 0, v);
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    };

    // Bounds a kernel that loops for ever. Reaching the limit ends the thread quietly, as a fault
    // does, and what it has written to surfaces by then stays.
    uint64_t steps = 0;
    for (size_t pc = 0; pc < mSteps.size() && !acc.fault && steps++ < MAX_STEPS;) {
        const Step& st = mSteps[pc];
        const Instr& in = *st.instr;
        const auto& o = st.ops;
        // Advanced before the instruction executes, so that a taken jump can simply overwrite it
        // and every other path goes on to the next step.
        ++pc;
        // Sel always runs on all channels, because its predicate chooses between the sources
        // instead of switching channels off. The mask offset selects the bits: 8 channels with
        // offset 8 test bits 8 to 15.
        const auto enabled = [&](int c) {
            return st.pred == 0 || st.op == Op::Sel || predBit(t, st.pred, st.maskOffset + c);
        };
        const int aluSrcs = visa::aluSources(st.op);
        if (aluSrcs > 0 || st.op == Op::FMinMax) {
            const bool predOperands = o[0].kind == visa::Operand::Kind::Predicate;
            if (predOperands) { // predicate logic
                // Limits the change to the instruction's own channels: 8 channels at offset 8 give
                // 0xFF00, and the destination's other bits survive. Shifting a 32-bit word by 32
                // is undefined, hence the separate case for full width.
                const uint32_t mask = st.n >= 32 ? ~0u : ((1u << st.n) - 1) << st.maskOffset;
                const uint32_t a = t.preds[o[1].id - 1];
                const uint32_t b = o.size() > 2 ? t.preds[o[2].id - 1] : 0;
                uint32_t r = 0;
                switch (st.op) {
                case Op::And: r = a & b; break;
                case Op::Or: r = a | b; break;
                case Op::Xor: r = a ^ b; break;
                case Op::Not: r = ~a; break;
                case Op::Mov: r = a; break;
                default: break;
                }
                uint32_t& d = t.preds[o[0].id - 1];
                d = (d & ~mask) | (r & mask);
                continue;
            }
            const bool sat = o[0].mod == Mod::Sat;
            // One float operand, the destination included, makes the whole operation a float one,
            // and integer sources are converted as they are read.
            bool floatOp = isFloatType(o[0].type);
            for (size_t i = 1; i < o.size(); ++i)
                floatOp = floatOp || isFloatType(o[i].type);
            if (st.op == Op::Mov || st.op == Op::Sel)
                floatOp = false; // moves convert element by element below
            for (int c = 0; c < st.n && !acc.fault; ++c) {
                if (!enabled(c))
                    continue;
                // The destination is located before the sources are read, so a bad one ends the
                // thread without computing anything. The break leaves the channel loop; the outer
                // loop then sees the fault.
                uint8_t* dst = acc.at(o[0], c, true);
                if (!dst)
                    break;
                if (st.op == Op::Mov || st.op == Op::Sel) {
                    // A set bit, after any inversion, takes the first source and a clear one the
                    // second, separately for each channel.
                    const Operand& src = st.op == Op::Sel && !predBit(t, st.pred, st.maskOffset + c) ? o[2] : o[1];
                    // The source's type picks the path, so an integer moved to an integer never
                    // passes through float, which would round 16777217 to 16777216.
                    if (isFloatType(src.type)) {
                        float f;
                        if (!acc.readFloat(src, c, f))
                            break;
                        storeFloat(dst, o[0].type, f, sat);
                    } else {
                        I128 v;
                        if (!acc.readInt(src, c, v))
                            break;
                        storeInt(dst, o[0].type, v, sat);
                    }
                    continue;
                }
                if (floatOp) {
                    float a = 0, b = 0, cc = 0, r = 0;
                    // The operand count guards each read through short-circuit evaluation: a
                    // one-source operation has no o[2] to look at.
                    if (!acc.readFloat(o[1], c, a) ||
                        ((aluSrcs >= 2 || st.op == Op::FMinMax) && !acc.readFloat(o[2], c, b)) ||
                        (aluSrcs == 3 && !acc.readFloat(o[3], c, cc)))
                        break;
                    switch (st.op) {
                    case Op::Add: r = a + b; break;
                    case Op::Mul: r = a * b; break;
                    case Op::Div: r = a / b; break;
                    case Op::Mad: r = a * b + cc; break;
                    case Op::Rndd: r = std::floor(a); break;
                    case Op::FMinMax:
                        // A single NaN loses to the other operand. When both are NaN the first
                        // branch returns b, so the result is still NaN.
                        if (std::isnan(a))
                            r = b;
                        else if (std::isnan(b))
                            r = a;
                        else
                            r = in.sub ? std::max(a, b) : std::min(a, b);
                        break;
                    // An operation without a float form sets the fault. The store that follows
                    // writes the initial 0, and both loops then end.
                    default: acc.fault = true; break;
                    }
                    storeFloat(dst, o[0].type, r, sat);
                    continue;
                }
                I128 a = 0, b = 0, cc = 0, r = 0;
                if (!acc.readInt(o[1], c, a) || ((aluSrcs >= 2 || st.op == Op::FMinMax) && !acc.readInt(o[2], c, b)) ||
                    (aluSrcs == 3 && !acc.readInt(o[3], c, cc)))
                    break;
                switch (st.op) {
                case Op::Add: r = a + b; break;
                // Halves round upwards: 3 and 4 give 8 >> 1 = 4, and -3 and -4 give -6 >> 1 = -3.
                // The wide sum cannot overflow.
                case Op::Avg: r = (a + b + 1) >> 1; break;
                case Op::Mul: r = a * b; break;
                case Op::Mad: r = a * b + cc; break;
                // The zero test is needed because an integer division by zero would stop the host
                // program. Otherwise the quotient truncates towards zero: -7 / 2 gives -3, and the
                // remainder is -1.
                case Op::Div: r = b == 0 ? 0 : a / b; break;
                case Op::Mod: r = b == 0 ? 0 : a % b; break;
                case Op::And: r = a & b; break;
                case Op::Or: r = a | b; break;
                case Op::Xor: r = a ^ b; break;
                case Op::Not: r = ~a; break;
                // The wide result keeps the bits shifted out of the type, so .sat can clamp it: a
                // UB of 200 shifted by 1 is 400 and saturates to 255 in a UB, where a plain store
                // leaves 144.
                case Op::Shl: r = a << static_cast<int>(shiftCount(b, o[1].type)); break;
                case Op::Shr: {
                    // Logical: the source's own bits, zero-extended.
                    const int bits = 8 * visa::typeSize(o[1].type);
                    const uint64_t u = static_cast<uint64_t>(a) & (bits == 64 ? ~0ull : (1ull << bits) - 1);
                    r = static_cast<I128>(u >> static_cast<int>(shiftCount(b, o[1].type)));
                    break;
                }
                // An unsigned source was zero-extended, so its top bit is not taken for a sign and
                // the result equals that of Shr.
                case Op::Asr: r = a >> static_cast<int>(shiftCount(b, o[1].type)); break;
                case Op::FMinMax: r = in.sub ? std::max(a, b) : std::min(a, b); break;
                default: acc.fault = true; break;
                }
                storeInt(dst, o[0].type, r, sat);
            }
            continue;
        }
        switch (st.op) {
        case Op::Cmp: {
            // Without a float operand the values are compared exactly in 128 bits, whatever their
            // signedness: 0xFFFFFFFF as UD is greater than -1 as D. With one, a NaN makes each
            // relation false except Ne.
            const bool floatCmp = isFloatType(o[1].type) || isFloatType(o[2].type);
            uint32_t bits = 0;
            for (int c = 0; c < st.n && !acc.fault; ++c) {
                bool r = false;
                if (floatCmp) {
                    float a = 0, b = 0;
                    if (!acc.readFloat(o[1], c, a) || !acc.readFloat(o[2], c, b))
                        break;
                    switch (static_cast<visa::Rel>(in.sub)) {
                    case visa::Rel::Eq: r = a == b; break;
                    case visa::Rel::Ne: r = a != b; break;
                    case visa::Rel::Gt: r = a > b; break;
                    case visa::Rel::Ge: r = a >= b; break;
                    case visa::Rel::Lt: r = a < b; break;
                    case visa::Rel::Le: r = a <= b; break;
                    }
                } else {
                    I128 a = 0, b = 0;
                    if (!acc.readInt(o[1], c, a) || !acc.readInt(o[2], c, b))
                        break;
                    switch (static_cast<visa::Rel>(in.sub)) {
                    case visa::Rel::Eq: r = a == b; break;
                    case visa::Rel::Ne: r = a != b; break;
                    case visa::Rel::Gt: r = a > b; break;
                    case visa::Rel::Ge: r = a >= b; break;
                    case visa::Rel::Lt: r = a < b; break;
                    case visa::Rel::Le: r = a <= b; break;
                    }
                }
                if (o[0].kind == visa::Operand::Kind::Predicate) {
                    bits |= (r ? 1u : 0u) << (st.maskOffset + c);
                } else if (uint8_t* dst = acc.at(o[0], c, true)) {
                    // A register destination receives a mask per element, all bits set for true,
                    // in the width of its type: 0xFFFF for W.
                    storeBits(dst, o[0].type, r ? ~0ull : 0);
                }
            }
            if (o[0].kind == visa::Operand::Kind::Predicate) {
                // The bits are gathered first and merged once, so that predicate channels outside
                // this instruction keep their values.
                const uint32_t mask = st.n >= 32 ? ~0u : ((1u << st.n) - 1) << st.maskOffset;
                uint32_t& d = t.preds[o[0].id - 1];
                d = (d & ~mask) | bits;
            }
            break;
        }
        case Op::Setp: {
            uint32_t bits = 0;
            // A scalar source is itself the bit mask: the value 5 sets channels 0 and 2. A vector
            // source gives each channel the lowest bit of its own element.
            const bool scalar = o[1].kind == visa::Operand::Kind::Immediate ||
                                (o[1].region.vs == 0 && o[1].region.w == 1 && o[1].region.hs == 0);
            I128 value = 0;
            if (scalar && !acc.readInt(o[1], 0, value))
                break;
            for (int c = 0; c < st.n; ++c) {
                I128 v = value;
                if (!scalar && !acc.readInt(o[1], c, v))
                    break;
                const bool bit = scalar ? ((static_cast<uint64_t>(value) >> c) & 1) : (v & 1);
                bits |= (bit ? 1u : 0u) << (st.maskOffset + c);
            }
            const uint32_t mask = st.n >= 32 ? ~0u : ((1u << st.n) - 1) << st.maskOffset;
            uint32_t& d = t.preds[o[0].id - 1];
            d = (d & ~mask) | bits;
            break;
        }
        case Op::AddrAdd: {
            auto& a = t.addrs[o[0].id];
            for (int c = 0; c < st.n; ++c) {
                I128 off = 0;
                if (!acc.readInt(o[2], c, off))
                    break;
                // Channel c writes the c-th element after the first one named, so a single
                // instruction can fill the addresses of a multi-address region.
                const size_t e = static_cast<size_t>(o[0].elem + c);
                if (e >= a.size()) {
                    acc.fault = true;
                    break;
                }
                // The base already includes the operand's row and column, so the variable's
                // contents are not read: a base of 96 with offsets 0 and 4 stores 96 and 100. The
                // range is checked when the address is used.
                a[e] = static_cast<uint32_t>(static_cast<int64_t>(o[1].base) + static_cast<int64_t>(off));
            }
            break;
        }
        case Op::Movs: {
            const uint32_t dstId = o[0].id, srcId = o[1].id;
            if (dstId < visa::FIRST_SURFACE || srcId < visa::FIRST_SURFACE) {
                acc.fault = true;
                break;
            }
            // Copies which argument the source stands for and adds to its element, so a later
            // message through the destination id reaches another element of the same argument. The
            // range of the element is checked by surfaceView.
            const auto src = t.surfaces[srcId - visa::FIRST_SURFACE];
            t.surfaces[dstId - visa::FIRST_SURFACE] = {src.first, src.second + o[1].elem};
            break;
        }
        // Nothing to execute; these steps keep step numbers equal to instruction numbers.
        case Op::Subroutine:
        case Op::Label:
        case Op::File:
        case Op::Loc: break;
        case Op::Jmp: {
            bool take = true;
            if (st.pred != 0) {
                const unsigned id = st.pred & 0xFFF;
                // Bits 13 and 14 tell how the channels combine into one decision: 1 jumps when any
                // is set, 2 when all are, otherwise channel 0 decides. With 8 channels and bits
                // 0x0F, any holds and all does not. Bits beyond the predicate's declared count are
                // masked out.
                const unsigned ctrl = (st.pred >> 13) & 3;
                const uint32_t bits = t.preds[id - 1];
                const int count = k.preds[id - 1].count;
                const uint32_t all = count >= 32 ? ~0u : (1u << count) - 1;
                take = ctrl == 1 ? (bits & all) != 0 : ctrl == 2 ? (bits & all) == all : (bits & 1u) != 0;
                // Inversion applies after the channels are combined, so an inverted any means that
                // none is set.
                if (ctrl == 0 && (st.pred & 0x8000))
                    take = !take;
                else if (ctrl != 0 && (st.pred & 0x8000))
                    take = !take;
            }
            if (take)
                pc = static_cast<size_t>(st.target);
            break;
        }
        case Op::Ret:
            // A thread leaves as a whole, so a predicated return looks at the instruction's first
            // channel alone.
            if (st.pred == 0 || predBit(t, st.pred, st.maskOffset))
                return;
            break;
        case Op::MediaLd:
        case Op::MediaSt: {
            const kernels::SurfaceView* sv = surfaceView(in.surface);
            const int x = scalarInt(o[0]), y = scalarInt(o[1]);
            const int pitch = visa::mediaPitch(in.width);
            // The rows are packed into the file from the operand's base at the block's pitch, an
            // extent prepare has checked.
            uint8_t* data = t.file.data() + o[2].base;
            const kernels::Plane* p = sv ? (in.plane == 0   ? &sv->plane
                                            : in.plane == 1 ? &sv->chroma
                                                            : nullptr)
                                         : nullptr;
            // Without a usable plane a load still fills its rows, with zeros, so the result does
            // not depend on what the registers held before.
            const bool valid = p && p->valid();
            for (int r = 0; r < in.height; ++r) {
                uint8_t* row = data + r * pitch;
                if (st.op == Op::MediaLd) {
                    if (valid)
                        p->readBytes(x, y + r, in.width, 1, row);
                    else
                        std::memset(row, 0, in.width);
                    std::memset(row + in.width, POISON, static_cast<size_t>(pitch - in.width));
                } else if (valid) {
                    p->writeBytes(x, y + r, in.width, 1, row);
                }
            }
            break;
        }
        case Op::OwordLd: {
            const kernels::SurfaceView* sv = surfaceView(in.surface);
            I128 off = 0;
            acc.readInt(o[0], 0, off);
            // The offset counts 16-byte units and is taken as unsigned, so the start is never
            // negative: offset 3 begins at byte 48. The product is formed in 64 bits because a
            // large offset times 16 does not fit in 32.
            const int64_t start = static_cast<int64_t>(static_cast<uint32_t>(off)) * 16;
            const int bytes = 16 << in.width;
            uint8_t* data = t.file.data() + o[1].base;
            const bool valid = sv && sv->plane.valid();
            for (int i = 0; i < bytes; ++i) {
                // Tested byte by byte, so that a block straddling the end keeps its valid front
                // part.
                const int64_t b = start + i;
                data[i] = valid && b < sv->plane.widthBytes ? sv->plane.data[b] : 0; // past the end: zeros
            }
            break;
        }
        case Op::Sample3d: {
            const kernels::SurfaceView* sv = surfaceView(in.surface);
            const kernels::SamplerLayout layout = kernels::samplerLayout(sv ? sv->format : 0);
            uint8_t* dst = t.file.data() + o[1].base;
            const uint8_t* u = t.file.data() + o[2].base;
            // A sample with one coordinate has no fourth operand; v is then 0 for every channel.
            const uint8_t* vv = o.size() > 3 ? t.file.data() + o[3].base : nullptr;
            // Counts the enabled colours, not the colour number, so that the output has no gaps.
            // With mask 0b1011 and 8 channels, colour 3 goes to slot 2, which starts at 2 * 8 * 4
            // = 64 bytes.
            int slot = 0;
            for (int ch = 0; ch < 4; ++ch) {
                if (!(in.channels & (1 << ch)))
                    continue;
                for (int c = 0; c < st.n; ++c) {
                    float uf = 0, vf = 0, value = 0;
                    std::memcpy(&uf, u + 4 * c, 4);
                    if (vv)
                        std::memcpy(&vf, vv + 4 * c, 4);
                    if (sv && enabled(c))
                        value = kernels::sampleChannel(*sv, layout[static_cast<size_t>(ch)], uf, vf);
                    std::memcpy(dst + (slot * st.n + c) * 4, &value, 4);
                }
                ++slot;
            }
            break;
        }
        default: acc.fault = true; break;
        }
    }
}

// Runs the work items [begin, end) in row order. Only the first position needs a division: with
// width 10, item 23 is column 3 of row 2, and after column 9 the walk moves to column 0 of row 3.
// A range may start or end inside a row; width must not be 0, even for an empty range.
void runRange(const VisaProgram& program, const kernels::KernelArgs& args, int width, int begin, int end) {
    int ty = begin / width;
    int tx = begin % width;
    for (int i = begin; i < end; ++i) {
        program.run(args, tx, ty);
        if (++tx == width) {
            tx = 0;
            ++ty;
        }
    }
}

} // namespace zel5::cpu::interp
