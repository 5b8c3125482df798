#pragma once

// In-memory form of one vISA 3.6 kernel object: declarations, inputs,
// attributes and instructions with their operands. The emitter writes it as
// byte code and as assembly text; the decoder reads byte code back into it,
// and the CPU device's interpreter runs it.

#include <cstdint>
#include <string>
#include <vector>

namespace zel5::visa {

/// Element types (the byte-code codes).
enum class Type : uint8_t {
    UD = 0,
    D = 1,
    UW = 2,
    W = 3,
    UB = 4,
    B = 5,
    DF = 6,
    F = 7,
    V = 8,
    VF = 9,
    BOOL = 10,
    UQ = 11,
    UV = 12,
    Q = 13,
    HF = 14
};

/// Bytes of one element (packed immediate types count as 4).
constexpr int typeSize(Type t) {
    switch (t) {
    case Type::UB:
    case Type::B: return 1;
    case Type::UW:
    case Type::W:
    case Type::HF: return 2;
    case Type::DF:
    case Type::UQ:
    case Type::Q: return 8;
    default: return 4;
    }
}
constexpr bool isFloat(Type t) { return t == Type::F || t == Type::DF || t == Type::HF || t == Type::VF; }
constexpr bool isSigned(Type t) { return t == Type::D || t == Type::W || t == Type::B || t == Type::Q || t == Type::V; }
const char* typeName(Type t);

/// Alignment codes of variable records.
enum class Align : uint8_t { Byte = 0, Word = 1, Dword = 2, Qword = 3, Oword = 4, Grf = 5, Grf2 = 6 };
const char* alignName(Align a);

/// Opcodes the kernels use.
enum class Op : uint8_t {
    Add = 0x01,
    Avg = 0x02,
    Div = 0x03,
    Mad = 0x0C,
    Mod = 0x0F,
    Mul = 0x10,
    Rndd = 0x12,
    Rndu = 0x13,
    Rnde = 0x14,
    Rndz = 0x15,
    And = 0x20,
    Or = 0x21,
    Xor = 0x22,
    Not = 0x23,
    Shl = 0x24,
    Shr = 0x25,
    Asr = 0x26,
    AddrAdd = 0x28,
    Mov = 0x29,
    Sel = 0x2A,
    Setp = 0x2B,
    Cmp = 0x2C,
    Movs = 0x2D,
    Subroutine = 0x30,
    Label = 0x31,
    Jmp = 0x32,
    Ret = 0x34,
    OwordLd = 0x35,
    OwordSt = 0x36,
    MediaLd = 0x37,
    MediaSt = 0x38,
    FMinMax = 0x45,
    File = 0x51,
    Loc = 0x52,
    Sample3d = 0x6D,
};
/// Number of sources of an ALU opcode (0 when op is not one).
int aluSources(Op op);
const char* opName(Op op);

/// Relations of cmp.
enum class Rel : uint8_t { Eq = 0, Ne = 1, Gt = 2, Ge = 3, Lt = 4, Le = 5 };

/// Source modifiers (general and indirect operands) and saturation (destinations).
enum class Mod : uint8_t { None = 0, Abs = 1, Neg = 2, NegAbs = 3, Sat = 4, Not = 5 };

/// A region of a general or indirect operand as element counts (vs, w, hs);
/// a destination uses only hs. vs = -1 marks the multi-address indirect form.
struct Region {
    int vs = 0;
    int w = 1;
    int hs = 0;
    bool operator==(const Region&) const = default;
};
/// The 16-bit region field: nibbles vs, w, hs coded 0 absent, 1 -> 0, 2 -> 1, 3 -> 2, 4 -> 4 ... 7 -> 32.
uint16_t encodeRegion(const Region& r, bool destination);
bool decodeRegion(uint16_t bits, bool destination, Region& out);

struct Operand {
    enum class Kind : uint8_t { General, Address, Predicate, Indirect, Immediate, State, Raw };
    Kind kind = Kind::General;
    Mod mod = Mod::None;
    uint32_t id = 0;        ///< variable, address, predicate, or state (surface/sampler) id
    uint8_t row = 0;        ///< general: register row; address/indirect: address element; state: element
    uint8_t col = 0;        ///< general: element in the row; address: width code
    int16_t offset = 0;     ///< indirect: immediate byte offset; raw: byte offset
    Region region;          ///< general and indirect
    Type type = Type::UD;   ///< immediate and indirect element type
    uint64_t imm = 0;       ///< immediate bits
    uint8_t stateClass = 0; ///< state: 0 surface, 1 sampler
    bool operator==(const Operand&) const = default;
};

struct Instr {
    Op op = Op::Ret;
    uint8_t exec = 0;    ///< execution-size byte: size code | mask control << 4
    uint16_t pred = 0;   ///< predicate control word (0 none)
    uint8_t sub = 0;     ///< cmp relation, min/max (0 min, 1 max), media/oword modifier, oword size code, sample op
    uint8_t surface = 0; ///< memory and sampler instructions
    uint8_t sampler = 0;
    uint8_t plane = 0;
    uint8_t width = 0;        ///< media block width in bytes
    uint8_t height = 0;       ///< media block height in rows
    uint8_t channels = 0;     ///< sample channel mask
    uint32_t number = 0;      ///< label id, file string index, loc line
    std::vector<Operand> ops; ///< destination first, then sources; memory: offsets, then data
    bool operator==(const Instr&) const = default;
};

/// Register pitch of one row of a media block widthBytes wide: the next power of two, at least 4.
constexpr int mediaPitch(int widthBytes) {
    int p = 4;
    while (p < widthBytes)
        p *= 2;
    return p;
}

/// Execution size in channels of an execution-size byte.
constexpr int execSize(uint8_t exec) { return 1 << (exec & 7); }
constexpr int execOffset(uint8_t exec) { return 4 * ((exec >> 4) & 7); }
constexpr bool execNoMask(uint8_t exec) { return (exec >> 4) >= 8; }

struct Attribute {
    std::string name;
    std::string value;
    bool operator==(const Attribute&) const = default;
};

struct Variable {
    std::string name;
    Type type = Type::UD;
    Align align = Align::Byte;
    uint16_t count = 1;
    uint32_t aliasOf = 0; ///< parent variable id, 0 for own storage
    uint16_t aliasOffset = 0;
    int bytes() const { return count * typeSize(type); }
    bool operator==(const Variable&) const = default;
};

/// Address, predicate, sampler and surface declarations.
struct Counted {
    std::string name;
    uint16_t count = 1;
    bool operator==(const Counted&) const = default;
};

struct LabelDecl {
    std::string name;
    uint8_t kind = 0; ///< 0 block, 1 subroutine (the entry)
    bool operator==(const LabelDecl&) const = default;
};

struct Input {
    uint8_t kind = 0; ///< 0 general, 1 sampler, 2 surface
    uint32_t id = 0;
    int16_t offset = 0;
    uint16_t size = 0;
    bool operator==(const Input&) const = default;
};

/// Predefined variable ids.
inline constexpr uint32_t VAR_NULL = 0;
inline constexpr uint32_t VAR_THREAD_X = 1;
inline constexpr uint32_t VAR_THREAD_Y = 2;
inline constexpr uint32_t FIRST_VAR = 32;
inline constexpr uint32_t FIRST_SURFACE = 6;

struct Kernel {
    std::string name;
    std::vector<Variable> vars;    ///< ids from FIRST_VAR
    std::vector<Counted> addrs;    ///< ids from 0
    std::vector<Counted> preds;    ///< ids from 1
    std::vector<LabelDecl> labels; ///< ids from 0
    std::vector<Counted> samplers; ///< ids from 0
    std::vector<Counted> surfaces; ///< ids from FIRST_SURFACE
    std::vector<Input> inputs;
    std::vector<Attribute> attributes;
    std::vector<std::string> strings; ///< strings referenced by file instructions (index into pool)
    std::vector<Instr> code;
    bool operator==(const Kernel&) const = default;

    const Variable* var(uint32_t id) const {
        return id >= FIRST_VAR && id - FIRST_VAR < vars.size() ? &vars[id - FIRST_VAR] : nullptr;
    }
};

} // namespace zel5::visa
