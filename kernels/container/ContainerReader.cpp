// Reads and validates a kernel container without trusting any of its fields.

#include "kernels/container/Container.h"
#include "visa/ByteReader.h"
#include "kernels/container/ContainerFormat.h"

#include <set>
#include <string_view>
#include <vector>

namespace zel5::container {

namespace {

/// Smallest kernel table entry: a one-letter name and no binaries.
constexpr size_t MIN_TABLE_ENTRY = 1 + 1 + 12 + 2 + 2 + 1;

/// Collects the first failure; the reason is prefixed by the kernel it concerns.
class Failure {
public:
    // The target pointer may be null, in which case failures are still signalled by the return
    // value but no text is built.
    explicit Failure(std::string* out) : mOut(out) {}
    // Returns false on every call so that a check can end with "return fail(...)". A second call
    // would overwrite the text; the first reason survives because callers return at once and pass
    // a nested false on without reporting again.
    bool operator()(const std::string& reason) {
        if (mOut)
            *mOut = mContext.empty() ? reason : mContext + ": " + reason;
        return false;
    }
    // Stays in force until replaced. An empty context drops the prefix and its colon.
    void setContext(std::string context) { mContext = std::move(context); }

private:
    std::string* mOut;
    std::string mContext;
};

/// start + size lies inside a container of total bytes (no wrap-around).
bool inside(uint64_t start, uint64_t size, uint64_t total) { return start <= total && size <= total - start; }

/// Reads attribute records (name index, value size, value) of one owner.
bool readAttributes(ByteReader& r, size_t count, uint32_t stringCount, Failure& fail, const char* owner) {
    // Leaves the reader just behind the last attribute, so the caller can go on with the next
    // field. A count of 0 reads nothing and succeeds. Value bytes are skipped, not interpreted.
    for (size_t a = 0; a < count; ++a) {
        uint32_t nameIndex = 0;
        uint8_t size = 0;
        if (!r.u32(nameIndex) || !r.u8(size) || !r.skip(size))
            return fail(std::string("truncated attribute of ") + owner);
        if (nameIndex >= stringCount)
            return fail(std::string("attribute name index out of range in ") + owner);
    }
    return true;
}

/// The per-kernel counts the input records refer to.
struct Declarations {
    // Upper bounds for the ids in the input records, which come later in the object and can be
    // checked only once these counts are known.
    uint32_t variables = 0;
    uint32_t samplers = 0;
    uint32_t surfaces = 0;
    // Indexed by label number: kinds are appended in record order, so the entry instruction's
    // label operand can look its kind up directly.
    std::vector<uint8_t> labelKinds;
};

/// Records of name index (4), element count (2), attribute count (1), attributes:
/// address registers, predicates, samplers, surfaces and VME objects.
bool readCountedRecords(ByteReader& r, size_t count, uint32_t stringCount, Failure& fail, const char* what) {
    // The count needs no cap because nothing is allocated from it: a record takes at least 4 + 2 +
    // 1 = 7 bytes, so an excessive count ends at the first short read.
    for (size_t i = 0; i < count; ++i) {
        uint32_t nameIndex = 0;
        uint16_t elements = 0;
        uint8_t attributes = 0;
        if (!r.u32(nameIndex) || !r.u16(elements) || !r.u8(attributes))
            return fail(std::string("truncated ") + what + " record");
        if (nameIndex >= stringCount)
            return fail(std::string(what) + " name index out of range");
        if (!readAttributes(r, attributes, stringCount, fail, what))
            return false;
    }
    return true;
}

/// Reads one kernel object, bounded to its own bytes, into info.
bool readObject(std::span<const uint8_t> object, std::string_view tableName, KernelInfo& info, Failure& fail) {
    ByteReader r(object);

    uint32_t stringCount = 0;
    if (!r.u32(stringCount))
        return fail("truncated string count");
    // Every string needs at least its terminator: cap the count by the bytes left.
    if (stringCount > r.remaining())
        return fail("string count exceeds the object");
    std::vector<std::string_view> strings;
    strings.reserve(stringCount);
    for (uint32_t s = 0; s < stringCount; ++s) {
        std::string_view text;
        if (!r.cstring(text))
            return fail("unterminated string");
        strings.push_back(text);
    }

    uint32_t nameIndex = 0;
    if (!r.u32(nameIndex))
        return fail("truncated kernel name index");
    if (nameIndex >= stringCount)
        return fail("kernel name index out of range");
    if (strings[nameIndex] != tableName)
        return fail("kernel object names \"" + std::string(strings[nameIndex]) + "\"");

    Declarations decl;
    if (!r.u32(decl.variables))
        return fail("truncated variable count");
    for (uint32_t v = 0; v < decl.variables; ++v) {
        uint32_t varName = 0, aliasId = 0;
        uint8_t properties = 0, aliasScope = 0, attributes = 0;
        uint16_t elements = 0, aliasOffset = 0;
        if (!r.u32(varName) || !r.u8(properties) || !r.u16(elements) || !r.u32(aliasId) || !r.u16(aliasOffset) ||
            !r.u8(aliasScope) || !r.u8(attributes))
            return fail("truncated variable record");
        if (varName >= stringCount)
            return fail("variable name index out of range");
        if (!readAttributes(r, attributes, stringCount, fail, "variable"))
            return false;
    }

    uint16_t addresses = 0, predicates = 0;
    if (!r.u16(addresses))
        return fail("truncated address count");
    if (!readCountedRecords(r, addresses, stringCount, fail, "address"))
        return false;
    if (!r.u16(predicates))
        return fail("truncated predicate count");
    if (!readCountedRecords(r, predicates, stringCount, fail, "predicate"))
        return false;

    uint16_t labels = 0;
    if (!r.u16(labels))
        return fail("truncated label count");
    if (labels > r.remaining() / 6) // name index, kind, attribute count
        return fail("label count exceeds the object");
    decl.labelKinds.reserve(labels);
    for (uint16_t l = 0; l < labels; ++l) {
        uint32_t labelName = 0;
        uint8_t kind = 0, attributes = 0;
        if (!r.u32(labelName) || !r.u8(kind) || !r.u8(attributes))
            return fail("truncated label record");
        if (labelName >= stringCount)
            return fail("label name index out of range");
        if (kind > LABEL_SUBROUTINE)
            return fail("label kind " + std::to_string(kind));
        decl.labelKinds.push_back(kind);
        if (!readAttributes(r, attributes, stringCount, fail, "label"))
            return false;
    }

    uint8_t samplers = 0, surfaces = 0, vmes = 0;
    if (!r.u8(samplers))
        return fail("truncated sampler count");
    if (!readCountedRecords(r, samplers, stringCount, fail, "sampler"))
        return false;
    if (!r.u8(surfaces))
        return fail("truncated surface count");
    if (!readCountedRecords(r, surfaces, stringCount, fail, "surface"))
        return false;
    if (!r.u8(vmes))
        return fail("truncated VME count");
    if (!readCountedRecords(r, vmes, stringCount, fail, "VME"))
        return false;
    decl.samplers = samplers;
    decl.surfaces = surfaces;

    if (r.pos() != info.inputOffset - info.objectOffset)
        return fail("input section at object byte " + std::to_string(r.pos()) + ", table says " +
                    std::to_string(info.inputOffset - info.objectOffset));
    uint32_t inputs = 0;
    if (!r.u32(inputs))
        return fail("truncated input count");
    if (inputs > r.remaining() / INPUT_RECORD_SIZE)
        return fail("input count exceeds the object");
    info.inputs.resize(inputs);
    for (uint32_t i = 0; i < inputs; ++i) {
        InputRecord& in = info.inputs[i];
        r.u8(in.kind);
        r.u32(in.id);
        r.i16(in.offset);
        r.u16(in.size);
        const std::string arg = "argument " + std::to_string(i);
        if (in.kind > INPUT_SURFACE)
            return fail(arg + " has input kind " + std::to_string(in.kind));
        if (in.size == 0)
            return fail(arg + " has payload size 0");
        if (in.offset < static_cast<int16_t>(PAYLOAD_HEADER_SIZE))
            return fail(arg + " lies at payload offset " + std::to_string(in.offset) + ", inside the thread header");
        const bool known =
            in.kind == INPUT_GENERAL   ? in.id >= FIRST_VARIABLE_ID && in.id - FIRST_VARIABLE_ID < decl.variables
            : in.kind == INPUT_SAMPLER ? in.id < decl.samplers
                                       : in.id >= FIRST_SURFACE_ID && in.id - FIRST_SURFACE_ID < decl.surfaces;
        if (!known)
            return fail(arg + " refers to undeclared id " + std::to_string(in.id));
    }

    uint16_t kernelAttributes = 0;
    if (!r.u32(info.codeSize) || !r.u32(info.entry) || !r.u16(kernelAttributes))
        return fail("truncated code header");
    if (!readAttributes(r, kernelAttributes, stringCount, fail, "kernel"))
        return false;
    if (info.entry != r.pos())
        return fail("entry " + std::to_string(info.entry) + " is not where the instructions begin (" +
                    std::to_string(r.pos()) + ")");
    if (static_cast<uint64_t>(info.entry) + info.codeSize != object.size())
        return fail("entry + code size (" + std::to_string(static_cast<uint64_t>(info.entry) + info.codeSize) +
                    ") differs from the object size (" + std::to_string(object.size()) + ")");

    // The stream opens with the entry: a subroutine instruction naming a subroutine label.
    uint8_t opcode = 0;
    uint16_t label = 0;
    if (!r.u8(opcode) || opcode != OP_SUBROUTINE || !r.u16(label))
        return fail("instructions do not begin with the entry label");
    if (label >= decl.labelKinds.size() || decl.labelKinds[label] != LABEL_SUBROUTINE)
        return fail("entry label " + std::to_string(label) + " is not a declared subroutine label");
    return true;
}

} // namespace

/// \brief Parses a container and checks every field against the bytes given.
/// \param bytes the whole container
/// \param out filled on success (left partly filled on failure)
/// \param error receives the reason of a failure when not null
/// \return true when the container is well formed
bool parseContainer(std::span<const uint8_t> bytes, ContainerInfo& out, std::string* error) {
    // Clears results of an earlier parse, so kernels from a previous container cannot remain in a
    // reused object.
    out = ContainerInfo{};
    Failure fail(error);
    ByteReader r(bytes);

    std::string_view magic;
    // The length is passed explicitly so that the comparison covers exactly the bytes of MAGIC and
    // does not look for a terminator.
    if (!r.text(sizeof MAGIC, magic) || magic != std::string_view(MAGIC, sizeof MAGIC))
        return fail("not a CISA container");
    uint16_t count = 0;
    if (!r.u8(out.major) || !r.u8(out.minor) || !r.u16(count))
        return fail("truncated header");
    if (out.major != MAJOR_VERSION || out.minor != MINOR_VERSION)
        return fail("unsupported version " + std::to_string(out.major) + "." + std::to_string(out.minor));
    // An entry takes at least 19 bytes, so 190 remaining bytes allow at most 10 kernels. This
    // bounds the resize below.
    if (count > r.remaining() / MIN_TABLE_ENTRY)
        return fail("kernel count " + std::to_string(count) + " exceeds the container");

    out.kernels.resize(count);
    std::set<std::string_view> names;
    for (uint16_t k = 0; k < count; ++k) {
        KernelInfo& info = out.kernels[k];
        // Errors go by table index until the name has been read and accepted, then by name.
        fail.setContext("kernel table entry " + std::to_string(k));
        uint8_t nameLength = 0;
        std::string_view name;
        if (!r.u8(nameLength) || !r.text(nameLength, name))
            return fail("truncated name");
        // A zero byte is refused because the object stores its name as a terminated string, which
        // could not match such a name.
        if (name.empty() || name.find('\0') != std::string_view::npos)
            return fail("invalid kernel name");
        if (!names.insert(name).second)
            return fail("kernel name \"" + std::string(name) + "\" appears twice");
        info.name = name;
        fail.setContext("kernel " + info.name);

        uint16_t variableRelocations = 0, functionRelocations = 0;
        uint8_t binaries = 0;
        if (!r.u32(info.objectOffset) || !r.u32(info.objectSize) || !r.u32(info.inputOffset))
            return fail("truncated table entry");
        // Relocation records are stepped over and not reported in the result. The multiplication
        // is done in size_t.
        if (!r.u16(variableRelocations) || !r.skip(size_t{variableRelocations} * RELOCATION_RECORD_SIZE) ||
            !r.u16(functionRelocations) || !r.skip(size_t{functionRelocations} * RELOCATION_RECORD_SIZE))
            return fail("truncated relocation table");
        if (!r.u8(binaries) || binaries > r.remaining() / BINARY_RECORD_SIZE)
            return fail("truncated native binary records");
        info.binaries.resize(binaries);
        // As with the inputs, the untested reads rely on the count check: BINARY_RECORD_SIZE must
        // cover 1 + 4 + 4 = 9 bytes.
        for (NativeBinary& b : info.binaries) {
            r.u8(b.platform);
            r.u32(b.offset);
            r.u32(b.size);
            // A record of size 0 may sit exactly at the end: in a container of 500 bytes, offset
            // 500 with size 0 passes and 501 fails. The writer produces this when the last kernel
            // has no native code.
            if (!inside(b.offset, b.size, bytes.size()))
                return fail("native binary outside the container");
        }
    }
    // The counts that follow belong to the whole container, so their errors must not name the last
    // kernel.
    fail.setContext("");

    uint16_t fileVariables = 0, functions = 0;
    if (!r.u16(fileVariables) || !r.u16(functions))
        return fail("truncated header");
    if (fileVariables != 0 || functions != 0)
        return fail("file-scope variables and functions are not supported");
    const size_t headerEnd = r.pos();

    // Objects need a second pass because the end of the header, which they may not overlap, is
    // known only after the complete table has been read.
    for (KernelInfo& info : out.kernels) {
        fail.setContext("kernel " + info.name);
        if (info.objectOffset < headerEnd || !inside(info.objectOffset, info.objectSize, bytes.size()))
            return fail("kernel object outside the container");
        // The first test keeps the subtraction from wrapping. The ">=" demands at least one byte
        // at the input offset, which also refuses an object of size 0.
        if (info.inputOffset < info.objectOffset || info.inputOffset - info.objectOffset >= info.objectSize)
            return fail("input offset outside the kernel object");
        // The range checks above must precede subspan, which does not check its bounds. Passing
        // only the object's own bytes keeps readObject from running into a neighbour.
        if (!readObject(bytes.subspan(info.objectOffset, info.objectSize), info.name, info, fail))
            return false;
    }
    return true;
}

} // namespace zel5::container
