// vISA assembly text of a kernel, in the form the finaliser's dump prints it,
// so that the emitted text and the finaliser's reading of the byte code can be
// compared line by line.

#include "visa/VisaCodec.h"

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

namespace zel5::visa {

namespace {

std::string hex(uint64_t v) {
    // The longest result is "0x", 16 digits and the terminator, 19 bytes.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Three predefined ids have fixed names and declared variables are looked up. An id that is
// neither prints as "V" and its number, so with three variables (ids 32 to 34) id 40 becomes
// "V40".
std::string varName(const Kernel& k, uint32_t id) {
    if (id == VAR_NULL)
        return "%null";
    if (id == VAR_THREAD_X)
        return "%thread_x";
    if (id == VAR_THREAD_Y)
        return "%thread_y";
    const Variable* v = k.var(id);
    return v ? v->name : "V" + std::to_string(id);
}

std::string surfaceName(const Kernel& k, uint32_t id) {
    // Surface ids start at 6, so id 7 is surfaces[1]. The lower bound is tested first because the
    // unsigned subtraction would wrap for smaller ids.
    return id >= FIRST_SURFACE && id - FIRST_SURFACE < k.surfaces.size() ? k.surfaces[id - FIRST_SURFACE].name
                                                                         : "T" + std::to_string(id);
}

std::string modPrefix(Mod m) {
    switch (m) {
    case Mod::Abs: return "(abs)";
    case Mod::Neg: return "(-)";
    case Mod::NegAbs: return "(-abs)";
    case Mod::Not: return "(~)";
    // Sat ends up here as well: instructionText prints it as ".sat" after the mnemonic, not in
    // front of the operand.
    default: return "";
    }
}

// Three shapes: a destination prints <1>, the multi-address indirect form <8,1>, and an ordinary
// source <8;8,1>.
std::string regionText(const Region& r, bool destination) {
    if (destination)
        return "<" + std::to_string(r.hs) + ">";
    if (r.vs < 0)
        return "<" + std::to_string(r.w) + "," + std::to_string(r.hs) + ">";
    return "<" + std::to_string(r.vs) + ";" + std::to_string(r.w) + "," + std::to_string(r.hs) + ">";
}

// Unknown variables and surfaces get a made-up name, but addresses, predicates and samplers go
// through at() and throw std::out_of_range for an undeclared id.
std::string operandText(const Kernel& k, const Operand& o, bool destination) {
    switch (o.kind) {
    case Operand::Kind::General:
        return modPrefix(o.mod) + varName(k, o.id) + "(" + std::to_string(o.row) + "," + std::to_string(o.col) + ")" +
               regionText(o.region, destination);
    case Operand::Kind::Address:
        // The width is stored as a power of two: code 3 prints <8>.
        return k.addrs.at(o.id).name + "(" + std::to_string(o.row) + ")<" + std::to_string(1 << o.col) + ">";
    // Predicate ids start at 1 because 0 in a predicate word means none.
    case Operand::Kind::Predicate: return k.preds.at(o.id - 1).name;
    case Operand::Kind::Indirect:
        return modPrefix(o.mod) + "r[" + k.addrs.at(o.id).name + "(" + std::to_string(o.row) + ")," +
               std::to_string(o.offset) + "]" + regionText(o.region, destination) + ":" + typeName(o.type);
    case Operand::Kind::Immediate: {
        // Types below 8 bytes are cut to the 32 bits the byte code stores, so a D immediate held
        // sign-extended as all ones prints 0xffffffff:d and not 16 digits.
        const uint64_t bits = typeSize(o.type) == 8 ? o.imm : (o.imm & 0xFFFFFFFFu);
        return hex(bits) + ":" + typeName(o.type);
    }
    case Operand::Kind::State:
        return (o.stateClass == 0 ? surfaceName(k, o.id) : k.samplers.at(o.id).name) + "(" + std::to_string(o.row) +
               ")";
    case Operand::Kind::Raw: return varName(k, o.id) + "." + std::to_string(o.offset);
    }
    return "?";
}

std::string execText(uint8_t exec) {
    // The high nibble holds the mask control, with 8 as its no-mask bit, and the low three bits
    // the size: 0x13 prints (M2, 8) and 0x84 prints (M1_NM, 16).
    const int mask = exec >> 4;
    std::string m = "M" + std::to_string((mask & 7) + 1);
    if (mask >= 8)
        m += "_NM";
    return "(" + m + ", " + std::to_string(execSize(exec)) + ")";
}

// Bits 0-11 of the word hold the predicate id, bits 13-14 the any/all control and bit 15 the
// inversion. With a first predicate named P1, 0xA001 prints "(!P1.any) ". The trailing blank lets
// callers append the mnemonic directly, and an unpredicated instruction gets an empty string.
std::string predText(const Kernel& k, uint16_t pred) {
    if (pred == 0)
        return "";
    const unsigned id = pred & 0xFFF;
    std::string s = "(";
    if (pred & 0x8000)
        s += "!";
    s += id >= 1 && id <= k.preds.size() ? k.preds[id - 1].name : "P" + std::to_string(id);
    const unsigned ctrl = (pred >> 13) & 3;
    if (ctrl == 1)
        s += ".any";
    else if (ctrl == 2)
        s += ".all";
    return s + ") ";
}

const char* relName(uint8_t r) {
    // Indexed by the values of Rel, so both must keep the same order.
    static constexpr const char* NAMES[] = {"eq", "ne", "gt", "ge", "lt", "le"};
    return r < 6 ? NAMES[r] : "?";
}

const char* mediaModName(uint8_t m) {
    static constexpr const char* NAMES[] = {"nomod", "modified", "top", "bottom", "top_mod", "bottom_mod"};
    return m < 6 ? NAMES[m] : "?";
}

// Bit 0 is R and bit 3 is A, so 0x9 prints "RA"; the upper four bits are ignored.
std::string channelText(uint8_t mask) {
    std::string s;
    const char* names = "RGBA";
    for (int i = 0; i < 4; ++i)
        if (mask & (1 << i))
            s += names[i];
    return s;
}

} // namespace

/// \brief One instruction as assembly text.
std::string instructionText(const Kernel& k, const Instr& in) {
    const auto& o = in.ops;
    // Going through at() makes an instruction with too few operands throw instead of reading past
    // the vector.
    const auto op = [&](size_t i, bool dst = false) { return operandText(k, o.at(i), dst); };
    // Saturation belongs to the destination, so this is used only by the ALU and min/max forms,
    // where operand 0 is the destination.
    const bool sat = !o.empty() && o[0].mod == Mod::Sat;
    std::string s;
    if (aluSources(in.op) > 0) {
        s = predText(k, in.pred) + opName(in.op) + (sat ? ".sat " : " ") + execText(in.exec) + " " + op(0, true);
        for (size_t i = 1; i < o.size(); ++i)
            s += " " + op(i);
        return s;
    }
    switch (in.op) {
    case Op::FMinMax:
        return std::string(in.sub ? "max" : "min") + (sat ? ".sat " : " ") + execText(in.exec) + " " + op(0, true) +
               " " + op(1) + " " + op(2);
    case Op::Cmp:
        return std::string("cmp.") + relName(in.sub) + " " + execText(in.exec) + " " + op(0, true) + " " + op(1) + " " +
               op(2);
    case Op::Setp: return "setp " + execText(in.exec) + " " + op(0, true) + " " + op(1);
    case Op::AddrAdd: {
        const Operand& base = o.at(1);
        const Variable* v = k.var(base.id);
        // Turns the register row and element into a byte offset, with 32 bytes to a row: row 1,
        // element 2 of an F variable is 32 + 2 * 4 = 40 and prints "[40]". Offset 0 prints no
        // bracket. An id without a declaration counts elements as single bytes.
        const int byte = base.row * 32 + base.col * (v ? typeSize(v->type) : 1);
        return "addr_add " + execText(in.exec) + " " + op(0, true) + " &" + varName(k, base.id) +
               (byte ? "[" + std::to_string(byte) + "]" : "") + " " + op(2);
    }
    case Op::Movs: return "movs " + execText(in.exec) + " " + op(0, true) + " " + op(1);
    case Op::Subroutine: return ".function \"" + k.labels.at(in.number).name + "\"";
    case Op::Label: return k.labels.at(in.number).name + ":";
    // Clearing the low nibble forces the printed size to 1 and keeps the mask control: 0x04 prints
    // (M1, 1).
    case Op::Jmp: return predText(k, in.pred) + "jmp " + execText(in.exec & 0xF0) + " " + k.labels.at(in.number).name;
    case Op::Ret: return predText(k, in.pred) + "ret " + execText(in.exec);
    // The number is a position in k.strings here, whereas the byte code holds a pool index in the
    // same field.
    case Op::File: return "FILE \"" + k.strings.at(in.number) + "\"";
    case Op::Loc: return "LOC " + std::to_string(in.number);
    case Op::OwordLd:
        // For the oword forms width is a power-of-two code, so 3 prints (8); the media forms below
        // print their width as it is.
        return "oword_ld (" + std::to_string(1 << in.width) + ") " + surfaceName(k, in.surface) + " " + op(0) + " " +
               op(1);
    case Op::OwordSt:
        return "oword_st (" + std::to_string(1 << in.width) + ") " + surfaceName(k, in.surface) + " " + op(0) + " " +
               op(1);
    case Op::MediaLd:
    case Op::MediaSt:
        return std::string(in.op == Op::MediaLd ? "media_ld." : "media_st.") + mediaModName(in.sub) + " (" +
               std::to_string(in.width) + "," + std::to_string(in.height) + ") " + surfaceName(k, in.surface) + " " +
               std::to_string(in.plane) + " " + op(0) + " " + op(1) + " " + op(2);
    case Op::Sample3d: {
        // Only the low five bits choose the operation; the rest of the byte is not printed.
        const int operation = in.sub & 31;
        // Operand 0 is the texel offsets and operand 1 the destination, printed after the sampler
        // and surface names and before the remaining operands.
        s = predText(k, in.pred) + (operation == 24 ? "sample_lz." : "sample_3d.") + channelText(in.channels) + " " +
            execText(in.exec) + " " + op(0) + " " + k.samplers.at(in.sampler).name + " " + surfaceName(k, in.surface) +
            " " + op(1);
        for (size_t i = 2; i < o.size(); ++i)
            s += " " + op(i);
        return s;
    }
    default: return "?";
    }
}

/// \brief The whole kernel: header, declarations, inputs, attributes and code.
std::string kernelText(const Kernel& k) {
    std::ostringstream s;
    s << ".version 3.6\n.kernel \"" << k.name << "\"\n\n";
    for (size_t i = 0; i < k.vars.size(); ++i) {
        const Variable& v = k.vars[i];
        s << ".decl " << v.name << " v_type=G type=" << typeName(v.type) << " num_elts=" << v.count;
        if (v.aliasOf != 0) // an alias takes its parent's placement
            s << " alias=<" << varName(k, v.aliasOf) << ", " << v.aliasOffset << ">";
        else
            s << " align=" << alignName(v.align);
        s << "\n";
    }
    for (const Counted& a : k.addrs)
        s << ".decl " << a.name << " v_type=A num_elts=" << a.count << "\n";
    for (const Counted& p : k.preds)
        s << ".decl " << p.name << " v_type=P num_elts=" << p.count << "\n";
    for (const Counted& c : k.samplers)
        s << ".decl " << c.name << " v_type=S num_elts=" << c.count << " v_name=" << c.name << "\n";
    for (const Counted& c : k.surfaces)
        s << ".decl " << c.name << " v_type=T num_elts=" << c.count << " v_name=" << c.name << "\n";
    for (const Input& in : k.inputs) {
        // Each input kind has its own id space: variables count from FIRST_VAR, samplers from 0
        // and surfaces from FIRST_SURFACE. An unknown id still prints a name built from its
        // number.
        std::string name;
        if (in.kind == 0)
            name = varName(k, in.id);
        else if (in.kind == 1)
            name = in.id < k.samplers.size() ? k.samplers[in.id].name : "S" + std::to_string(in.id);
        else
            name = surfaceName(k, in.id);
        s << ".input " << name << " offset=" << in.offset << " size=" << in.size << "\n";
    }
    for (const Attribute& a : k.attributes) {
        s << ".kernel_attr " << a.name;
        // The value is a raw byte, not text: a single zero byte prints "cm" and anything else
        // "3d". The explicit length is needed because the literal "\0" would convert to an empty
        // string.
        if (a.name == "Target")
            s << "=\"" << (a.value == std::string(1, '\0') ? "cm" : "3d") << "\"";
        else if (!a.value.empty())
            s << "=\"" << a.value << "\"";
        s << "\n";
    }
    for (const Instr& in : k.code) {
        // Labels and the function line start at column 0, other instructions are indented by four
        // blanks.
        const bool label = in.op == Op::Label || in.op == Op::Subroutine;
        s << (label ? "" : "    ") << instructionText(k, in) << "\n";
    }
    return s.str();
}

/// \brief Strips what two printings of one kernel may differ in without any
/// difference in meaning (see the header).
std::string normalizeText(const std::string& text) {
    // Works in two passes: the first cleans up the lines, the second renames labels, whose
    // patterns rely on single blanks and trimmed ends.
    std::istringstream in(text);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Comments go before the blanks are collapsed, so the gap in front of one is trimmed too.
        if (const size_t c = line.find("//"); c != std::string::npos)
            line.erase(c);
        // collapse runs of blanks, trim both ends
        std::string t;
        // A blank is added only after a non-blank, which drops leading ones: "  mov   a " becomes
        // "mov a ", and the loop below removes the last blank.
        for (char ch : line) {
            if (ch == ' ' || ch == '\t' || ch == '\r') {
                if (!t.empty() && t.back() != ' ')
                    t += ' ';
            } else {
                t += ch;
            }
        }
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        // The prefix test drops this attribute whatever its value, along with lines left empty.
        if (t.empty() || t.rfind(".kernel_attr AsmName", 0) == 0)
            continue;
        lines.push_back(t);
    }
    // Label names: renumber in order of appearance; drop the label line the
    // dump repeats right after the entry's .function line.
    std::map<std::string, std::string> names;
    // Functions, labels and jumps share one map, so a jump ahead of its label settles the number
    // for both. After function "main" (L0), a jump to "BB7" prints L1 and the later "BB7:" prints
    // "L1:". Two texts thus match when their labels appear in the same pattern, whatever the
    // names.
    const auto canon = [&](const std::string& n) {
        auto it = names.find(n);
        if (it == names.end())
            it = names.emplace(n, "L" + std::to_string(names.size())).first;
        return it->second;
    };
    static const std::regex FUNCTION("^\\.function \"(.*)\"$");
    static const std::regex LABEL("^([A-Za-z_][A-Za-z0-9_]*):$");
    // Splits off the last word as the target and leaves the predicate and execution size in the
    // first group untouched.
    static const std::regex JUMP("^(.*jmp \\([^)]*\\)) (\\S+)$");
    std::ostringstream out;
    std::string lastFunction;
    for (const std::string& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, FUNCTION)) {
            // Remembered so that a label of the same name directly below can be recognised as the
            // repeat.
            lastFunction = m[1];
            out << ".function " << canon(lastFunction) << "\n";
            continue;
        }
        if (std::regex_match(l, m, LABEL)) {
            // Skipped without output; the name is already numbered by the .function line.
            if (m[1] == lastFunction)
                continue;
            out << canon(m[1]) << ":\n";
        } else if (std::regex_match(l, m, JUMP)) {
            out << m[1] << " " << canon(m[2]) << "\n";
        } else {
            out << l << "\n";
        }
        // Any other line ends the wait for the repeat, so a label with the function's name further
        // down is kept.
        lastFunction.clear();
    }
    return out.str();
}

} // namespace zel5::visa
