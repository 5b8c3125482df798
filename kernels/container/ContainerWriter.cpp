// Writes the kernel container from a kernel interface table.

#include "kernels/container/Container.h"
#include "visa/ByteWriter.h"
#include "kernels/container/ContainerFormat.h"

#include <cassert>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace zel5::container {

namespace {

using kernels::ArgKind;
using kernels::KernelSpec;

/// Names of the predefined variables and surfaces, listed in every string table.
constexpr const char* PREDEFINED_NAMES[] = {"null", "thread_x", "thread_y", "T0", "T1", "T2", "T3", "T4", "T5"};

/// Line the kernels' single line record names.
constexpr uint32_t ENTRY_LINE = 1;

/// Kernel table entry size without the name: length byte, three offsets,
/// two empty relocation lists, binary count and one binary record.
constexpr size_t TABLE_ENTRY_FIXED = 1 + 12 + 2 + 2 + 1 + BINARY_RECORD_SIZE;

struct KernelObject {
    std::vector<uint8_t> bytes;
    uint32_t inputPos = 0; ///< position of the input count inside the object
};

class StringTable {
public:
    uint32_t add(std::string s) {
        mStrings.push_back(std::move(s));
        return static_cast<uint32_t>(mStrings.size() - 1);
    }
    void write(ByteWriter& w) const {
        w.u32(static_cast<uint32_t>(mStrings.size()));
        for (const std::string& s : mStrings)
            w.cstring(s);
    }

private:
    std::vector<std::string> mStrings;
};

/// Element type code and element count of a general-variable argument.
void variableType(ArgKind kind, uint8_t& type, uint16_t& count, uint8_t& align) {
    count = 1;
    align = ALIGN_DWORD;
    switch (kind) {
    case ArgKind::Uint: type = TYPE_UD; break;
    case ArgKind::Float: type = TYPE_F; break;
    case ArgKind::IntArray16:
        type = TYPE_D;
        count = 16;
        align = ALIGN_GRF;
        break;
    default: type = TYPE_D; break;
    }
}

/// The table can be encoded: unique names of 1..255 bytes, at most 255
/// samplers and 255 surfaces per kernel, and payload offsets that fit the
/// signed 16-bit field.
bool encodable(std::span<const KernelSpec> table) {
    if (table.size() > std::numeric_limits<uint16_t>::max())
        return false;
    std::set<std::string_view> names;
    for (const KernelSpec& spec : table) {
        std::string_view name(spec.name ? spec.name : "");
        if (name.empty() || name.size() > 255 || !names.insert(name).second)
            return false;
        size_t samplers = 0, surfaces = 0;
        // End of the payload as payloadOffsets lays it out: arrays first at
        // register-aligned positions, then the other arguments.
        size_t payloadEnd = PAYLOAD_HEADER_SIZE;
        for (const kernels::ArgSpec& arg : spec.args) {
            const uint8_t kind = kernels::inputKind(arg.kind);
            samplers += kind == INPUT_SAMPLER;
            surfaces += kind == INPUT_SURFACE;
            if (kernels::isArray(arg.kind))
                payloadEnd = ((payloadEnd + 31) & ~size_t{31}) + kernels::payloadArgSize(arg.kind);
        }
        for (const kernels::ArgSpec& arg : spec.args)
            if (!kernels::isArray(arg.kind))
                payloadEnd += kernels::payloadArgSize(arg.kind);
        if (samplers > 255 || surfaces > 255 || payloadEnd > static_cast<size_t>(std::numeric_limits<int16_t>::max()))
            return false;
    }
    return true;
}

KernelObject buildObject(const KernelSpec& spec, size_t index) {
    const std::string name = spec.name;
    StringTable strings;
    const uint32_t nameIndex = strings.add(name);
    for (const char* predefined : PREDEFINED_NAMES)
        strings.add(predefined);

    // Ids in argument order: general variables from 32, surfaces from 6, samplers from 0.
    std::vector<uint32_t> argIds(spec.args.size());
    std::vector<size_t> variableArgs, surfaceArgs, samplerArgs;
    for (size_t i = 0; i < spec.args.size(); ++i) {
        switch (kernels::inputKind(spec.args[i].kind)) {
        case INPUT_SAMPLER:
            argIds[i] = static_cast<uint32_t>(samplerArgs.size());
            samplerArgs.push_back(i);
            break;
        case INPUT_SURFACE:
            argIds[i] = FIRST_SURFACE_ID + static_cast<uint32_t>(surfaceArgs.size());
            surfaceArgs.push_back(i);
            break;
        default:
            argIds[i] = FIRST_VARIABLE_ID + static_cast<uint32_t>(variableArgs.size());
            variableArgs.push_back(i);
            break;
        }
    }

    std::vector<uint32_t> variableNames, surfaceNames, samplerNames;
    for (size_t i : variableArgs)
        variableNames.push_back(strings.add("V" + std::to_string(argIds[i])));
    const uint32_t labelName = strings.add(name + "_BB_0_1");
    for (size_t i : surfaceArgs)
        surfaceNames.push_back(strings.add("T" + std::to_string(argIds[i])));
    for (size_t i : samplerArgs)
        samplerNames.push_back(strings.add("S" + std::to_string(argIds[i])));
    const uint32_t asmNameAttr = strings.add("AsmName");
    const uint32_t noBarrierAttr = strings.add("NoBarrier");
    const uint32_t targetAttr = strings.add("Target");
    const uint32_t fileName = strings.add(KERNEL_SOURCE_FILE);

    ByteWriter w;
    strings.write(w);
    w.u32(nameIndex);

    w.u32(static_cast<uint32_t>(variableArgs.size()));
    for (size_t v = 0; v < variableArgs.size(); ++v) {
        uint8_t type = 0, align = 0;
        uint16_t count = 0;
        variableType(spec.args[variableArgs[v]].kind, type, count, align);
        w.u32(variableNames[v]);
        w.u8(static_cast<uint8_t>(type | align << 4));
        w.u16(count);
        w.u32(0); // alias variable: own storage
        w.u16(0); // alias byte offset
        w.u8(0);  // alias scope
        w.u8(0);  // attributes
    }

    w.u16(0); // address registers
    w.u16(0); // predicates

    w.u16(1); // labels: the entry label
    w.u32(labelName);
    w.u8(LABEL_SUBROUTINE);
    w.u8(0);

    w.u8(static_cast<uint8_t>(samplerArgs.size()));
    for (uint32_t n : samplerNames) {
        w.u32(n);
        w.u16(1);
        w.u8(0);
    }
    w.u8(static_cast<uint8_t>(surfaceArgs.size()));
    for (size_t s = 0; s < surfaceArgs.size(); ++s) {
        w.u32(surfaceNames[s]);
        w.u16(spec.args[surfaceArgs[s]].kind == ArgKind::SurfaceArray3 ? 3 : 1);
        w.u8(0);
    }
    w.u8(0); // video-motion-estimation objects

    KernelObject object;
    object.inputPos = static_cast<uint32_t>(w.size());
    std::vector<uint16_t> offsets(spec.args.size());
    kernels::payloadOffsets(spec, offsets);
    w.u32(static_cast<uint32_t>(spec.args.size()));
    for (size_t i = 0; i < spec.args.size(); ++i) {
        w.u8(kernels::inputKind(spec.args[i].kind));
        w.u32(argIds[i]);
        w.u16(offsets[i]);
        w.u16(static_cast<uint16_t>(kernels::payloadArgSize(spec.args[i].kind)));
    }

    // Instructions: entry (a subroutine label), source file, one line record, return.
    ByteWriter code;
    code.u8(OP_SUBROUTINE);
    code.u16(0);
    code.u8(OP_FILE);
    code.u32(fileName);
    code.u8(OP_LOC);
    code.u32(ENTRY_LINE);
    code.u8(OP_RET);
    code.u8(0);  // execution size 1, default channel mask
    code.u16(0); // no predicate

    const std::string asmName = "tnr_genx_" + std::to_string(index) + ".asm";
    const size_t attributesSize = 2 + (4 + 1 + asmName.size()) + (4 + 1) + (4 + 1 + 1);
    const size_t entry = w.size() + 4 + 4 + attributesSize;
    w.u32(static_cast<uint32_t>(code.size()));
    w.u32(static_cast<uint32_t>(entry));
    w.u16(3);
    w.u32(asmNameAttr);
    w.u8(static_cast<uint8_t>(asmName.size()));
    w.text(asmName);
    w.u32(noBarrierAttr);
    w.u8(0);
    w.u32(targetAttr);
    w.u8(1);
    w.u8(0);
    assert(w.size() == entry);
    w.bytes(code.data());

    object.bytes = w.take();
    return object;
}

} // namespace

/// \brief Builds the interface-only container of the library's kernels.
std::vector<uint8_t> buildContainer() { return buildContainer(kernels::kernelTable()); }

/// \brief Builds an interface-only container for any kernel table, in table order.
/// \return the container bytes; empty when the table cannot be encoded (a name
///         empty or longer than 255 bytes, more than 255 samplers or surfaces
///         in a kernel, or payload offsets beyond the 16-bit field).
std::vector<uint8_t> buildContainer(std::span<const KernelSpec> table) {
    if (!encodable(table))
        return {};
    std::vector<KernelPart> parts;
    parts.reserve(table.size());
    for (size_t k = 0; k < table.size(); ++k) {
        KernelObject o = buildObject(table[k], k);
        parts.push_back({table[k].name, std::move(o.bytes), o.inputPos, {}});
    }
    return assembleContainer(parts);
}

/// \brief Header, kernel table and the objects, each followed by its native binary.
std::vector<uint8_t> assembleContainer(std::span<const KernelPart> parts) {
    if (parts.size() > std::numeric_limits<uint16_t>::max())
        return {};
    std::set<std::string_view> names;
    size_t headerSize = 8 + 2 + 2; // magic, version, count; file-scope variable and function counts
    uint64_t total = 0;
    for (const KernelPart& p : parts) {
        if (p.name.empty() || p.name.size() > 255 || !names.insert(p.name).second || p.inputPos >= p.object.size())
            return {};
        headerSize += TABLE_ENTRY_FIXED + p.name.size();
        total += p.object.size() + p.native.size();
    }
    total += headerSize;
    if (total > std::numeric_limits<uint32_t>::max())
        return {};

    ByteWriter w;
    w.text(std::string_view(MAGIC, sizeof MAGIC));
    w.u8(MAJOR_VERSION);
    w.u8(MINOR_VERSION);
    w.u16(static_cast<uint16_t>(parts.size()));
    size_t offset = headerSize;
    for (const KernelPart& p : parts) {
        const uint32_t size = static_cast<uint32_t>(p.object.size());
        w.u8(static_cast<uint8_t>(p.name.size()));
        w.text(p.name);
        w.u32(static_cast<uint32_t>(offset));
        w.u32(size);
        w.u32(static_cast<uint32_t>(offset + p.inputPos));
        w.u16(0); // variable relocations
        w.u16(0); // function relocations
        // One binary record in every entry, of size 0 for a kernel without native code.
        w.u8(1);
        w.u8(PLATFORM_GEN11LP);
        w.u32(static_cast<uint32_t>(offset + size)); // right behind its object
        w.u32(static_cast<uint32_t>(p.native.size()));
        offset += size + p.native.size();
    }
    w.u16(0); // file-scope variables
    w.u16(0); // functions
    assert(w.size() == headerSize);
    for (const KernelPart& p : parts) {
        w.bytes(p.object);
        w.bytes(p.native);
    }
    return w.take();
}

} // namespace zel5::container
