// Byte code of a kernel object: the string pool, declarations, inputs,
// attributes and the instruction stream with its operand encodings.

#include "visa/ByteWriter.h"
#include "visa/VisaCodec.h"

#include <cassert>
#include <map>

namespace zel5::visa {

namespace {

using container::ByteWriter;

// Interns strings: mStrings keeps the order in which they are written and mIndex finds the
// position of one already there. A repeated string gets its first index back, so adding "a", "b",
// "a" yields 0, 1, 0. The two members must grow together, because an index is the vector's size
// just before the push.
class Pool {
public:
    uint32_t add(const std::string& s) {
        auto it = mIndex.find(s);
        if (it != mIndex.end())
            return it->second;
        const auto i = static_cast<uint32_t>(mStrings.size());
        mStrings.push_back(s);
        mIndex.emplace(s, i);
        return i;
    }
    // Index i in the byte code means the i-th string written here, so a new string added after
    // this call would get an index the written pool does not hold.
    void write(ByteWriter& w) const {
        w.u32(static_cast<uint32_t>(mStrings.size()));
        for (const std::string& s : mStrings)
            w.cstring(s);
    }

private:
    std::vector<std::string> mStrings;
    std::map<std::string, uint32_t> mIndex;
};

// The destination flag matters only to the general and indirect kinds, which carry a region; the
// other kinds encode alike on both sides.
void writeOperand(ByteWriter& w, const Operand& o, bool destination) {
    // The operand class sits in the low three bits and the modifier starts at bit 3: an indirect
    // operand (3) with Neg (2) gives 3 | 2 << 3 = 0x13.
    const auto tag = [&](uint8_t cls) { w.u8(static_cast<uint8_t>(cls | static_cast<uint8_t>(o.mod) << 3)); };
    switch (o.kind) {
    case Operand::Kind::General:
        tag(0);
        w.u32(o.id);
        w.u8(o.row);
        w.u8(o.col);
        w.u16(encodeRegion(o.region, destination));
        break;
    case Operand::Kind::Address:
        tag(1);
        // Ids narrow to 16 bits here, whereas a general operand keeps all 32.
        w.u16(static_cast<uint16_t>(o.id));
        w.u8(o.row);
        w.u8(o.col);
        break;
    case Operand::Kind::Predicate:
        tag(2);
        w.u16(static_cast<uint16_t>(o.id));
        break;
    case Operand::Kind::Indirect:
        tag(3);
        w.u16(static_cast<uint16_t>(o.id));
        w.u8(o.row);
        // A negative offset is stored as its two's complement: -4 becomes 0xFFFC.
        w.u16(static_cast<uint16_t>(o.offset));
        w.u8(static_cast<uint8_t>(o.type));
        w.u16(encodeRegion(o.region, destination));
        break;
    case Operand::Kind::Immediate:
        tag(5);
        w.u8(static_cast<uint8_t>(o.type));
        // The low half goes first and the high half follows only for 8-byte types, so a reader
        // needs the type byte to know the length. Narrower types, even UB, still take four bytes.
        w.u32(static_cast<uint32_t>(o.imm));
        if (typeSize(o.type) == 8)
            w.u32(static_cast<uint32_t>(o.imm >> 32));
        break;
    case Operand::Kind::State:
        tag(6);
        w.u8(o.stateClass);
        w.u16(static_cast<uint16_t>(o.id));
        w.u8(o.row);
        break;
    case Operand::Kind::Raw:
        // No tag byte is written, so neither the kind nor the modifier can be recovered from these
        // bytes alone.
        w.u32(o.id);
        w.u16(static_cast<uint16_t>(o.offset));
        break;
    }
}

// The opcode byte decides how the rest is laid out. ALU opcodes share one form and the switch
// covers the others. The number of ALU operands is not stored, so ops must hold the destination
// plus exactly aluSources(op) sources.
void writeInstr(ByteWriter& w, const Instr& in) {
    w.u8(static_cast<uint8_t>(in.op));
    const auto& ops = in.ops;
    if (aluSources(in.op) > 0) {
        w.u8(in.exec);
        w.u16(in.pred);
        writeOperand(w, ops[0], true);
        for (size_t i = 1; i < ops.size(); ++i)
            writeOperand(w, ops[i], false);
        return;
    }
    switch (in.op) {
    case Op::FMinMax:
    case Op::Cmp:
        // These forms have no predicate word; the sub byte (relation, or min/max choice) takes its
        // place after the execution size.
        w.u8(in.exec);
        w.u8(in.sub);
        writeOperand(w, ops[0], true);
        writeOperand(w, ops[1], false);
        writeOperand(w, ops[2], false);
        break;
    case Op::Setp:
    case Op::AddrAdd:
    case Op::Movs:
        w.u8(in.exec);
        writeOperand(w, ops[0], true);
        for (size_t i = 1; i < ops.size(); ++i)
            writeOperand(w, ops[i], false);
        break;
    case Op::Subroutine:
    case Op::Label: w.u16(static_cast<uint16_t>(in.number)); break;
    case Op::Jmp:
        w.u8(in.exec);
        w.u16(in.pred);
        w.u16(static_cast<uint16_t>(in.number));
        break;
    case Op::Ret:
        w.u8(in.exec);
        w.u16(in.pred);
        break;
    case Op::File:
    // For File the number must already be a pool index; encodeKernel swaps it in before calling.
    case Op::Loc: w.u32(in.number); break;
    case Op::OwordLd:
        w.u8(in.width); // size code
        w.u8(in.sub);   // modifier
        w.u8(in.surface);
        writeOperand(w, ops[0], false);
        writeOperand(w, ops[1], false);
        break;
    case Op::OwordSt:
        w.u8(in.width);
        w.u8(in.surface);
        writeOperand(w, ops[0], false);
        writeOperand(w, ops[1], false);
        break;
    case Op::MediaLd:
    case Op::MediaSt:
        w.u8(in.sub);
        w.u8(in.surface);
        w.u8(in.plane);
        w.u8(in.width);
        w.u8(in.height);
        writeOperand(w, ops[0], false);
        writeOperand(w, ops[1], false);
        writeOperand(w, ops[2], false);
        break;
    case Op::Sample3d:
        w.u8(in.sub);
        w.u8(in.exec);
        w.u16(in.pred);
        w.u8(in.channels);
        writeOperand(w, ops[0], false); // texel offsets
        w.u8(in.sampler);
        w.u8(in.surface);
        // Unlike the ALU forms, the destination is the second operand here, after the texel
        // offsets.
        writeOperand(w, ops[1], true); // destination
        // Only the operands after offsets and destination are counted: five operands store 3. At
        // least two must be present.
        w.u8(static_cast<uint8_t>(ops.size() - 2));
        for (size_t i = 2; i < ops.size(); ++i)
            writeOperand(w, ops[i], false);
        break;
    default: assert(!"opcode without an encoding"); break;
    }
}

// The name must already be pooled, so that add() acts as a plain lookup; encodeKernel registers
// every counted declaration before it writes the pool.
void writeCounted(ByteWriter& w, Pool& pool, const Counted& c) {
    w.u32(pool.add(c.name));
    w.u16(c.count);
    w.u8(0);
}

} // namespace

/// \brief Kernel object bytes; the strings are pooled in order of first use.
KernelObject encodeKernel(const Kernel& k) {
    Pool pool;
    // Pool indices first, so that the pool can be written ahead of everything.
    const uint32_t nameIndex = pool.add(k.name);
    std::vector<uint32_t> varNames, addrNames, predNames, labelNames, samplerNames, surfaceNames, attrNames, strings;
    // The order of these loops fixes the pool indices. A kernel "k" with a variable "x" and a
    // label "k" gets 0, 1 and 0 again.
    for (const Variable& v : k.vars)
        varNames.push_back(pool.add(v.name));
    for (const Counted& c : k.addrs)
        addrNames.push_back(pool.add(c.name));
    for (const Counted& c : k.preds)
        predNames.push_back(pool.add(c.name));
    for (const LabelDecl& l : k.labels)
        labelNames.push_back(pool.add(l.name));
    for (const Counted& c : k.samplers)
        samplerNames.push_back(pool.add(c.name));
    for (const Counted& c : k.surfaces)
        surfaceNames.push_back(pool.add(c.name));
    for (const Attribute& a : k.attributes)
        attrNames.push_back(pool.add(a.name));
    // Maps a position in k.strings to its pool index, which File instructions need below.
    for (const std::string& s : k.strings)
        strings.push_back(pool.add(s));

    ByteWriter w;
    pool.write(w);
    w.u32(nameIndex);
    w.u32(static_cast<uint32_t>(k.vars.size()));
    for (size_t i = 0; i < k.vars.size(); ++i) {
        const Variable& v = k.vars[i];
        w.u32(varNames[i]);
        // Type in the low nibble, alignment from bit 4: F (7) aligned to Grf (5) gives 0x57.
        w.u8(static_cast<uint8_t>(static_cast<uint8_t>(v.type) | static_cast<uint8_t>(v.align) << 4));
        w.u16(v.count);
        w.u32(v.aliasOf);
        w.u16(v.aliasOffset);
        w.u8(0); // alias scope
        w.u8(0); // attributes
    }
    w.u16(static_cast<uint16_t>(k.addrs.size()));
    for (const Counted& c : k.addrs)
        writeCounted(w, pool, c);
    w.u16(static_cast<uint16_t>(k.preds.size()));
    for (const Counted& c : k.preds)
        writeCounted(w, pool, c);
    w.u16(static_cast<uint16_t>(k.labels.size()));
    for (size_t i = 0; i < k.labels.size(); ++i) {
        w.u32(labelNames[i]);
        w.u8(k.labels[i].kind);
        w.u8(0);
    }
    // Sampler and surface counts take one byte, while the address, predicate and label counts take
    // two.
    w.u8(static_cast<uint8_t>(k.samplers.size()));
    for (const Counted& c : k.samplers)
        writeCounted(w, pool, c);
    w.u8(static_cast<uint8_t>(k.surfaces.size()));
    for (const Counted& c : k.surfaces)
        writeCounted(w, pool, c);
    w.u8(0); // video-motion-estimation objects

    KernelObject out;
    // Taken before the input count is written, so it is the offset of that count from the start of
    // the object, string pool included.
    out.inputPos = static_cast<uint32_t>(w.size());
    w.u32(static_cast<uint32_t>(k.inputs.size()));
    for (const Input& in : k.inputs) {
        w.u8(in.kind);
        w.u32(in.id);
        w.u16(static_cast<uint16_t>(in.offset));
        w.u16(in.size);
    }

    // Encoded into a separate writer because the code size has to be written ahead of the
    // attributes and the code itself.
    ByteWriter code;
    for (const Instr& in : k.code) {
        if (in.op == Op::File) {
            // The kernel is const, so a copy carries the pool index. An index outside k.strings
            // makes at() throw.
            Instr file = in;
            file.number = strings.at(in.number);
            writeInstr(code, file);
        } else {
            writeInstr(code, in);
        }
    }

    // Two bytes for the count, then per attribute a 4-byte name index, a length byte and the
    // value. One attribute with a 3-byte value takes 2 + 4 + 1 + 3 = 10.
    size_t attributesSize = 2;
    for (const Attribute& a : k.attributes)
        attributesSize += 4 + 1 + a.value.size();
    // Offset of the first instruction, worked out ahead because it is stored before the
    // attributes. The two 4s are the code size and this field itself: with 100 bytes written and
    // 10 of attributes it is 118.
    const size_t entry = w.size() + 4 + 4 + attributesSize;
    w.u32(static_cast<uint32_t>(code.size()));
    w.u32(static_cast<uint32_t>(entry));
    w.u16(static_cast<uint16_t>(k.attributes.size()));
    for (size_t i = 0; i < k.attributes.size(); ++i) {
        w.u32(attrNames[i]);
        // The length has one byte, so a value must not exceed 255 bytes.
        w.u8(static_cast<uint8_t>(k.attributes[i].value.size()));
        w.text(k.attributes[i].value);
    }
    // Ties the size sum above to the bytes really written; a change to the attribute layout must
    // be made in both places.
    assert(w.size() == entry);
    w.bytes(code.data());
    out.bytes = w.take();
    return out;
}

} // namespace zel5::visa
