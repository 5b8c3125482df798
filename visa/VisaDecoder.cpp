// Reads a kernel object's byte code back into a Kernel: every field bounded
// by the object's bytes, every id checked against its declarations.

#include "visa/ByteReader.h"
#include "visa/VisaCodec.h"

namespace zel5::visa {

namespace {

using container::ByteReader;

// Reads one object front to back in a single pass, filling k on the way. The order matters:
// strings come first because names are indices into pool, and declarations precede code so that
// operand and instruction can check ids against them. r and pool keep their state, so a Decoder
// runs once; k is complete only when run returns true.
class Decoder {
public:
    Decoder(std::span<const uint8_t> bytes, Kernel& k, std::string* error) : r(bytes), k(k), error(error) {}

    bool run();

private:
    // Returns false so that callers can report and return in one statement. The position is where
    // the reader stands now, which for a refused value is past that value. An outer fail replaces
    // the text of an inner one.
    bool fail(const std::string& why) {
        if (error)
            *error = why + " (byte " + std::to_string(r.pos()) + ")";
        return false;
    }
    bool string(std::string& out) {
        uint32_t i = 0;
        if (!r.u32(i) || i >= pool.size())
            return fail("string index out of range");
        out = pool[i];
        return true;
    }
    // Steps over a declaration's attributes: name index, size byte, then size bytes. Nothing of
    // them is kept in Kernel.
    bool skipAttributes(uint8_t count) {
        for (uint8_t a = 0; a < count; ++a) {
            uint32_t name = 0;
            uint8_t size = 0;
            if (!r.u32(name) || !r.u8(size) || !r.skip(size))
                return fail("truncated attribute");
        }
        return true;
    }
    // Addresses, predicates, samplers and surfaces share this record layout; just the width of the
    // table's count differs, which run reads beforehand.
    bool counted(std::vector<Counted>& out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            Counted c;
            uint8_t attrs = 0;
            if (!string(c.name) || !r.u16(c.count) || !r.u8(attrs) || !skipAttributes(attrs))
                return fail("truncated declaration");
            out.push_back(c);
        }
        return true;
    }
    bool operand(Operand& o, bool raw, bool destination);
    bool instruction(Instr& in);

    ByteReader r;
    Kernel& k;
    std::string* error;
    std::vector<std::string> pool;
};

// Raw operands have no tag byte, so the caller has to say by position which ones are raw.
// destination only affects how a region is decoded.
bool Decoder::operand(Operand& o, bool raw, bool destination) {
    o = {};
    if (raw) {
        uint16_t offset = 0;
        o.kind = Operand::Kind::Raw;
        if (!r.u32(o.id) || !r.u16(offset))
            return fail("truncated raw operand");
        o.offset = static_cast<int16_t>(offset);
        if (o.id != VAR_NULL && !k.var(o.id))
            return fail("raw operand names undeclared variable " + std::to_string(o.id));
        return true;
    }
    uint8_t tag = 0;
    if (!r.u8(tag))
        return fail("truncated operand");
    // Bits 0 to 2 of the tag are the operand class and bits 3 to 5 the modifier: 0x0D is class 5
    // with modifier 1.
    const uint8_t mod = (tag >> 3) & 7;
    if (mod > static_cast<uint8_t>(Mod::Not))
        return fail("operand modifier " + std::to_string(mod));
    o.mod = static_cast<Mod>(mod);
    uint16_t u16 = 0, region = 0;
    uint8_t type = 0;
    switch (tag & 7) {
    case 0:
        o.kind = Operand::Kind::General;
        if (!r.u32(o.id) || !r.u8(o.row) || !r.u8(o.col) || !r.u16(region))
            return fail("truncated general operand");
        if (!decodeRegion(region, destination, o.region))
            return fail("invalid region");
        if (o.id >= FIRST_VAR ? !k.var(o.id) : o.id != VAR_THREAD_X && o.id != VAR_THREAD_Y)
            return fail("general operand names unsupported variable " + std::to_string(o.id));
        return true;
    case 1:
        o.kind = Operand::Kind::Address;
        if (!r.u16(u16) || !r.u8(o.row) || !r.u8(o.col))
            return fail("truncated address operand");
        o.id = u16;
        if (o.id >= k.addrs.size())
            return fail("undeclared address");
        return true;
    case 2:
        o.kind = Operand::Kind::Predicate;
        if (!r.u16(u16))
            return fail("truncated predicate operand");
        o.id = u16;
        // Predicate ids start at 1, so with three declared the valid ids are 1 to 3, whereas
        // address ids run from 0.
        if (o.id == 0 || o.id > k.preds.size())
            return fail("undeclared predicate");
        return true;
    case 3: {
        o.kind = Operand::Kind::Indirect;
        uint16_t offset = 0;
        if (!r.u16(u16) || !r.u8(o.row) || !r.u16(offset) || !r.u8(type) || !r.u16(region))
            return fail("truncated indirect operand");
        o.id = u16;
        o.offset = static_cast<int16_t>(offset);
        o.type = static_cast<Type>(type);
        if (o.id >= k.addrs.size() || type > static_cast<uint8_t>(Type::HF))
            return fail("invalid indirect operand");
        if (!decodeRegion(region, destination, o.region))
            return fail("invalid region");
        return true;
    }
    case 5: {
        o.kind = Operand::Kind::Immediate;
        uint32_t lo = 0, hi = 0;
        if (!r.u8(type) || type > static_cast<uint8_t>(Type::HF) || !r.u32(lo))
            return fail("invalid immediate");
        o.type = static_cast<Type>(type);
        // Narrow types also store 32 bits; 8-byte types add a second word, the high half. With lo
        // 1 and hi 2 the value is 0x200000001.
        if (typeSize(o.type) == 8 && !r.u32(hi))
            return fail("truncated immediate");
        o.imm = lo | static_cast<uint64_t>(hi) << 32;
        return true;
    }
    case 6:
        o.kind = Operand::Kind::State;
        if (!r.u8(o.stateClass) || !r.u16(u16) || !r.u8(o.row))
            return fail("truncated state operand");
        o.id = u16;
        // Class 0 is a surface, whose ids start at FIRST_SURFACE; testing the lower bound first
        // keeps the unsigned subtraction from wrapping. Other classes are checked as sampler
        // indices.
        if (o.stateClass == 0 ? (o.id < FIRST_SURFACE || o.id - FIRST_SURFACE >= k.surfaces.size())
                              : o.id >= k.samplers.size())
            return fail("undeclared state");
        return true;
    default: return fail("operand class " + std::to_string(tag & 7));
    }
}

bool Decoder::instruction(Instr& in) {
    uint8_t op = 0;
    if (!r.u8(op))
        return fail("truncated instruction");
    in = {};
    in.op = static_cast<Op>(op);
    // A positive source count selects the common ALU layout of one destination plus n sources;
    // other opcodes go to the switch, where unknown ones fail.
    const int n = aluSources(in.op);
    // rawFrom is the first index read as a raw operand and destinationAt the one decoded as a
    // destination; 99 and -1 stand for none. ops(3, 2, -1) reads two tagged operands and then a
    // raw one.
    auto ops = [&](int count, int rawFrom = 99, int destinationAt = 0) {
        in.ops.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            if (!operand(in.ops[static_cast<size_t>(i)], i >= rawFrom, i == destinationAt))
                return false;
        return true;
    };
    if (n > 0)
        return r.u8(in.exec) && r.u16(in.pred) && ops(n + 1) ? true : fail("truncated instruction");
    uint16_t u16 = 0;
    switch (in.op) {
    case Op::FMinMax:
    case Op::Cmp:
        // Unlike the ALU layout this one has no predicate word, in line with the builder's min,
        // max and cmp, which take no PredUse.
        if (!r.u8(in.exec) || !r.u8(in.sub))
            return fail("truncated instruction");
        return ops(3);
    case Op::Setp: return r.u8(in.exec) ? ops(2) : fail("truncated instruction");
    case Op::AddrAdd:
    case Op::Movs: return r.u8(in.exec) ? ops(in.op == Op::AddrAdd ? 3 : 2) : fail("truncated instruction");
    case Op::Subroutine:
    case Op::Label:
    case Op::Jmp:
        if (in.op == Op::Jmp && (!r.u8(in.exec) || !r.u16(in.pred)))
            return fail("truncated jmp");
        if (!r.u16(u16) || u16 >= k.labels.size())
            return fail("undeclared label");
        in.number = u16;
        return true;
    case Op::Ret: return r.u8(in.exec) && r.u16(in.pred) ? true : fail("truncated ret");
    case Op::File: {
        std::string s;
        if (!string(s))
            return false;
        // The pool index becomes an index into k.strings, so the first File gets 0 whatever its
        // string's place in the pool.
        in.number = static_cast<uint32_t>(k.strings.size());
        k.strings.push_back(s);
        return true;
    }
    case Op::Loc: return r.u32(in.number) ? true : fail("truncated loc");
    case Op::OwordLd:
    case Op::OwordSt:
        // Loads carry one byte more than stores, sub, and the && reads it for loads alone.
        if (!r.u8(in.width) || (in.op == Op::OwordLd && !r.u8(in.sub)) || !r.u8(in.surface))
            return fail("truncated oword message");
        return ops(2, 1, -1);
    case Op::MediaLd:
    case Op::MediaSt:
        if (!r.u8(in.sub) || !r.u8(in.surface) || !r.u8(in.plane) || !r.u8(in.width) || !r.u8(in.height))
            return fail("truncated media message");
        return ops(3, 2, -1);
    case Op::Sample3d: {
        uint8_t count = 0;
        // Operands are interleaved with the sampler and surface bytes here, so the ops helper does
        // not fit. ops[0] is the tagged operand, ops[1] the raw destination, and the count byte
        // gives the parameters that follow, two for the builder's sample16.
        in.ops.resize(2);
        if (!r.u8(in.sub) || !r.u8(in.exec) || !r.u16(in.pred) || !r.u8(in.channels) ||
            !operand(in.ops[0], false, false) || !r.u8(in.sampler) || !r.u8(in.surface) ||
            !operand(in.ops[1], true, true) || !r.u8(count))
            return fail("truncated sample");
        for (uint8_t i = 0; i < count; ++i) {
            Operand p;
            if (!operand(p, true, false))
                return false;
            in.ops.push_back(p);
        }
        return true;
    }
    default: return fail("unsupported opcode " + std::to_string(op));
    }
}

bool Decoder::run() {
    k = Kernel{};
    uint32_t strings = 0;
    // A string takes at least its terminating byte, so a count above the remaining bytes is
    // refused before the loop.
    if (!r.u32(strings) || strings > r.remaining())
        return fail("invalid string count");
    for (uint32_t i = 0; i < strings; ++i) {
        std::string_view s;
        if (!r.cstring(s))
            return fail("unterminated string");
        pool.emplace_back(s);
    }
    if (!string(k.name))
        return false;
    uint32_t vars = 0;
    // 15 bytes is the smallest variable record: 4 for the name, 1 props, 2 count, 4 and 2 for the
    // alias, 1 scope, 1 attribute count.
    if (!r.u32(vars) || vars > r.remaining() / 15)
        return fail("invalid variable count");
    for (uint32_t i = 0; i < vars; ++i) {
        Variable v;
        uint8_t props = 0, scope = 0, attrs = 0;
        if (!string(v.name) || !r.u8(props) || !r.u16(v.count) || !r.u32(v.aliasOf) || !r.u16(v.aliasOffset) ||
            !r.u8(scope) || !r.u8(attrs) || !skipAttributes(attrs))
            return fail("truncated variable");
        if ((props & 15) > static_cast<uint8_t>(Type::HF) || (props >> 4) > static_cast<uint8_t>(Align::Grf2) ||
            v.count == 0)
            return fail("invalid variable " + v.name);
        v.type = static_cast<Type>(props & 15);
        v.align = static_cast<Align>(props >> 4);
        k.vars.push_back(v);
    }
    // Runs after all variables are read, so an alias may name a parent declared later. Aliases go
    // one level deep, and the view must end within the parent.
    for (const Variable& v : k.vars)
        if (v.aliasOf != 0) {
            const Variable* parent = k.var(v.aliasOf);
            if (!parent || parent->aliasOf != 0 || v.aliasOffset + v.bytes() > parent->bytes())
                return fail("invalid alias " + v.name);
        }
    uint16_t n16 = 0;
    // n16 is reused: || evaluates left to right, so each count is read just before its own table.
    if (!r.u16(n16) || !counted(k.addrs, n16) || !r.u16(n16) || !counted(k.preds, n16))
        return fail("truncated address or predicate declarations");
    if (!r.u16(n16))
        return fail("truncated label count");
    for (uint16_t i = 0; i < n16; ++i) {
        LabelDecl l;
        uint8_t attrs = 0;
        if (!string(l.name) || !r.u8(l.kind) || !r.u8(attrs) || !skipAttributes(attrs))
            return fail("truncated label");
        k.labels.push_back(l);
    }
    uint8_t n8 = 0;
    if (!r.u8(n8) || !counted(k.samplers, n8) || !r.u8(n8) || !counted(k.surfaces, n8) || !r.u8(n8))
        return fail("truncated sampler or surface declarations");
    if (n8 != 0)
        return fail("video-motion-estimation objects are not supported");
    uint32_t inputs = 0;
    // An input record takes 9 bytes: 1 kind, 4 id, 2 offset, 2 size.
    if (!r.u32(inputs) || inputs > r.remaining() / 9)
        return fail("invalid input count");
    for (uint32_t i = 0; i < inputs; ++i) {
        Input in;
        uint16_t offset = 0;
        if (!r.u8(in.kind) || !r.u32(in.id) || !r.u16(offset) || !r.u16(in.size))
            return fail("truncated input");
        in.offset = static_cast<int16_t>(offset);
        k.inputs.push_back(in);
    }
    uint32_t codeSize = 0, entry = 0;
    if (!r.u32(codeSize) || !r.u32(entry) || !r.u16(n16))
        return fail("truncated code header");
    for (uint16_t i = 0; i < n16; ++i) {
        Attribute a;
        uint8_t size = 0;
        std::string_view value;
        if (!string(a.name) || !r.u8(size) || !r.text(size, value))
            return fail("truncated kernel attribute");
        // value carries its length, so zero bytes such as the builder's Target survive.
        a.value = value;
        k.attributes.push_back(a);
    }
    // Checked after the attributes because the reader now stands where the code has to begin. In a
    // 500-byte object with entry 300, codeSize must be 200; gaps and trailing bytes are refused.
    if (entry != r.pos() || codeSize != r.remaining())
        return fail("instructions do not fill the object from the entry");
    while (r.remaining() > 0) {
        Instr in;
        if (!instruction(in))
            return false;
        k.code.push_back(std::move(in));
    }
    return true;
}

} // namespace

/// \brief Decodes one kernel object into out.
bool decodeKernel(std::span<const uint8_t> object, Kernel& out, std::string* error) {
    Decoder d(object, out, error);
    return d.run();
}

} // namespace zel5::visa
