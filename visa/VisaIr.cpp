/*
 * Turns element types, alignments and opcodes into their assembly names, and packs or unpacks the
 * 16-bit region field of an operand. The lookups keep no state and answer "?" for a value they do
 * not know. aluSources is more than a lookup: the encoder and the text printer both use it to pick
 * the common ALU layout. The region functions rest on two private tables, strideCode and
 * strideValue, which must stay inverses of each other.
 */
#include "visa/VisaIr.h"

namespace zel5::visa {

/// \brief Assembly name of an element type.
const char* typeName(Type t) {
    // Indexed by the enum value, so the order must follow Type: HF is 14 and finds "hf" in the
    // last place.
    static constexpr const char* NAMES[] = {"ud", "d",  "uw",   "w",  "ub", "b", "df", "f",
                                            "v",  "vf", "bool", "uq", "uv", "q", "hf"};
    const auto i = static_cast<size_t>(t);
    return i < sizeof NAMES / sizeof NAMES[0] ? NAMES[i] : "?";
}

/// \brief Assembly name of an alignment code.
const char* alignName(Align a) {
    static constexpr const char* NAMES[] = {"byte", "word", "dword", "qword", "oword", "GRF", "GRFx2"};
    const auto i = static_cast<size_t>(a);
    return i < sizeof NAMES / sizeof NAMES[0] ? NAMES[i] : "?";
}

/// \brief Sources of an ALU-form opcode; 0 for the other forms.
int aluSources(Op op) {
    // A nonzero result also selects the ALU form in writeInstr and instructionText, so moving an
    // opcode between cases changes both its bytes and its text.
    switch (op) {
    case Op::Add:
    case Op::Avg:
    case Op::Div:
    case Op::Mod:
    case Op::Mul:
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Shl:
    case Op::Shr:
    case Op::Asr:
    case Op::Sel: return 2;
    case Op::Mad: return 3;
    case Op::Rndd:
    case Op::Rndu:
    case Op::Rnde:
    case Op::Rndz:
    case Op::Not:
    case Op::Mov: return 1;
    default: return 0;
    }
}

/// \brief Mnemonic of an opcode.
const char* opName(Op op) {
    switch (op) {
    case Op::Add: return "add";
    case Op::Avg: return "avg";
    case Op::Div: return "div";
    case Op::Mad: return "mad";
    case Op::Mod: return "mod";
    case Op::Mul: return "mul";
    case Op::Rndd: return "rndd";
    case Op::Rndu: return "rndu";
    case Op::Rnde: return "rnde";
    case Op::Rndz: return "rndz";
    case Op::And: return "and";
    case Op::Or: return "or";
    case Op::Xor: return "xor";
    case Op::Not: return "not";
    case Op::Shl: return "shl";
    case Op::Shr: return "shr";
    case Op::Asr: return "asr";
    case Op::AddrAdd: return "addr_add";
    case Op::Mov: return "mov";
    case Op::Sel: return "sel";
    case Op::Setp: return "setp";
    case Op::Cmp: return "cmp";
    case Op::Movs: return "movs";
    case Op::Subroutine: return "subroutine";
    case Op::Label: return "label";
    case Op::Jmp: return "jmp";
    case Op::Ret: return "ret";
    case Op::OwordLd: return "oword_ld";
    case Op::OwordSt: return "oword_st";
    case Op::MediaLd: return "media_ld";
    case Op::MediaSt: return "media_st";
    case Op::FMinMax: return "fminmax";
    case Op::File: return "FILE";
    case Op::Loc: return "LOC";
    case Op::Sample3d: return "sample_3d";
    }
    return "?";
}

namespace {

// Code 0 is kept free to mean absent, so stride 0 is coded as 1. A value outside the list, such as
// 3, gives -1.
int strideCode(int v) {
    switch (v) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 4: return 4;
    case 8: return 5;
    case 16: return 6;
    case 32: return 7;
    default: return -1;
    }
}

int strideValue(int code) {
    static constexpr int VALUES[] = {-1, 0, 1, 2, 4, 8, 16, 32};
    return code >= 0 && code < 8 ? VALUES[code] : -1;
}

} // namespace

/// \brief Packs a region into the 16-bit field (vertical stride bits 0-3, width 4-7,
/// horizontal stride 8-11). The multi-address indirect form (vs -1) leaves the vertical nibble 0.
uint16_t encodeRegion(const Region& r, bool destination) {
    // Strides and widths must be ones strideCode knows; its -1 would set bits across the whole
    // field.
    const int hs = strideCode(r.hs);
    if (destination)
        return static_cast<uint16_t>(hs << 8);
    const int vs = r.vs < 0 ? 0 : strideCode(r.vs);
    // The region <8;8,1> has codes 5, 5 and 2, giving 0x255.
    return static_cast<uint16_t>(vs | strideCode(r.w) << 4 | hs << 8);
}

/// \brief Unpacks a region field. \return false when a nibble holds no valid code
bool decodeRegion(uint16_t bits, bool destination, Region& out) {
    // Resetting first leaves vs and w at their defaults for a destination, which stores only hs.
    out = {};
    out.hs = strideValue((bits >> 8) & 15);
    if (destination)
        return out.hs >= 0;
    const int vsCode = bits & 15;
    out.vs = vsCode == 0 ? -1 : strideValue(vsCode);
    out.w = strideValue((bits >> 4) & 15);
    // The width test also rejects a coded 0, since a region needs at least one element per row. On
    // failure out has already been overwritten.
    return out.hs >= 0 && out.w > 0 && (vsCode == 0 || out.vs >= 0) && (bits >> 12) == 0;
}

} // namespace zel5::visa
