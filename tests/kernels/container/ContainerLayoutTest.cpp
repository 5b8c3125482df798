// Byte layout of the built container: header, kernel table, kernel objects
// and the payload offsets the host sets arguments against.

#include "kernels/container/Container.h"
#include "kernels/container/InstructionSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zel5::container {
namespace {

using kernels::ArgKind;
using kernels::ArgSpec;
using kernels::KernelSpec;

// The top byte is widened to unsigned before the shift, because moving a byte of 0x80 or more up
// by 24 would reach the sign bit of int. There is no bounds check, so at + 3 must lie inside b.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Returns a reference into info.kernels, so info has to stay alive and unchanged while the result
// is used.
const KernelInfo& kernelNamed(const ContainerInfo& info, const std::string& name) {
    auto it =
        std::find_if(info.kernels.begin(), info.kernels.end(), [&](const KernelInfo& k) { return k.name == name; });
    EXPECT_NE(it, info.kernels.end()) << name;
    return *it;
}

// Builds and parses the full kernel table afresh for each test. The ASSERT in SetUp keeps a test
// body from running on an info that was never filled.
class BuiltContainer : public ::testing::Test {
protected:
    void SetUp() override {
        bytes = buildContainer();
        std::string error;
        ASSERT_TRUE(parseContainer(bytes, info, &error)) << error;
    }
    std::vector<uint8_t> bytes;
    ContainerInfo info;
};

TEST_F(BuiltContainer, HeaderAndTableEndWhereTheFirstObjectBegins) {
    const auto table = kernels::kernelTable();
    // 1516 is the end of the 35 specified entries, 1512, plus the four bytes of the two file-scope
    // counts.
    ASSERT_GT(bytes.size(), 1516u);
    EXPECT_EQ(std::memcmp(bytes.data(), "CISA", 4), 0);
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(bytes[5], 6);
    // The kernel count is 16 bits wide, low byte first, right behind the two version bytes.
    EXPECT_EQ(bytes[6] | bytes[7] << 8, int(table.size()));
    // The 35 specified entries come first, unchanged: the last of them
    // ("SurfaceCopy_NV12", 16 letters, 27 fixed bytes) ends at 1512.
    ASSERT_GE(table.size(), kernels::SPECIFIED_KERNELS);
    EXPECT_STREQ(table[kernels::SPECIFIED_KERNELS - 1].name, "SurfaceCopy_NV12");
    // An entry is a length byte, the name and 26 more bytes. With 16 letters that makes 43, so the
    // entry starts at 1469, the name fills 1470 to 1485 and the fixed fields run up to 1512.
    EXPECT_EQ(bytes[1512 - 27 - 16], 16);
    EXPECT_EQ(std::string(bytes.begin() + 1512 - 27 - 15, bytes.begin() + 1512 - 26), "SurfaceCopy_NV12");
    // The kernels added beyond them follow; then the file-scope variable and function counts.
    size_t end = 1512;
    for (size_t k = kernels::SPECIFIED_KERNELS; k < table.size(); ++k)
        end += 27 + std::strlen(table[k].name);
    // One 32-bit read covers both 16-bit counts, variables and functions. Both must be zero, and
    // the first object starts right behind them at end + 4.
    EXPECT_EQ(le32(bytes, end), 0u);
    EXPECT_EQ(info.major, 3);
    EXPECT_EQ(info.minor, 6);
    ASSERT_EQ(info.kernels.size(), table.size());
    EXPECT_EQ(info.kernels[0].objectOffset, end + 4);
}

// Walks the objects in table order and carries the expected start of each in next, so a gap, an
// overlap or a changed order shows up at the first kernel it touches.
TEST_F(BuiltContainer, RoundTripsTheKernelInterfaceTable) {
    const auto table = kernels::kernelTable();
    ASSERT_EQ(info.kernels.size(), table.size());
    uint32_t next = info.kernels[0].objectOffset;
    for (size_t k = 0; k < table.size(); ++k) {
        const KernelInfo& kernel = info.kernels[k];
        SCOPED_TRACE(kernel.name);
        EXPECT_EQ(kernel.name, table[k].name);
        EXPECT_EQ(kernel.objectOffset, next);
        // The entry is relative to the object, and the instructions are the object's last part.
        EXPECT_EQ(kernel.entry + kernel.codeSize, kernel.objectSize);
        // One empty native binary right behind the object; the next object follows it.
        ASSERT_EQ(kernel.binaries.size(), 1u);
        EXPECT_EQ(kernel.binaries[0].platform, 10);
        EXPECT_EQ(kernel.binaries[0].size, 0u);
        EXPECT_EQ(kernel.binaries[0].offset, kernel.objectOffset + kernel.objectSize);
        // The binary is empty, so its offset is also where the next object has to start.
        next = kernel.binaries[0].offset;

        // payloadOffsets writes one offset per argument into storage the caller has already sized.
        // The expected values come from the kernels helpers here; the tests with literal offsets
        // further down pin the numbers themselves.
        std::vector<uint16_t> offsets(table[k].args.size());
        kernels::payloadOffsets(table[k], offsets);
        ASSERT_EQ(kernel.inputs.size(), table[k].args.size());
        for (size_t i = 0; i < kernel.inputs.size(); ++i) {
            EXPECT_EQ(kernel.inputs[i].kind, kernels::inputKind(table[k].args[i].kind)) << "arg " << i;
            EXPECT_EQ(kernel.inputs[i].offset, offsets[i]) << "arg " << i;
            EXPECT_EQ(kernel.inputs[i].size, kernels::payloadArgSize(table[k].args[i].kind)) << "arg " << i;
        }
        // Interface only: entry, file, line, return.
        const auto code = std::span<const uint8_t>(bytes).subspan(kernel.objectOffset + kernel.entry, kernel.codeSize);
        ASSERT_EQ(code.size(), 17u);
        EXPECT_EQ(code[0], 0x30); // the entry: a subroutine label
        EXPECT_EQ(code[1] | code[2] << 8, 0);
        EXPECT_EQ(code[3], 0x51);
        EXPECT_EQ(code[8], 0x52);
        EXPECT_EQ(std::vector<uint8_t>(code.end() - 4, code.end()), (std::vector<uint8_t>{0x34, 0, 0, 0}));
        const InstructionSummary summary = summarizeInstructions(code);
        // These four instructions do not count as content: the summary is empty although its
        // label, file, line and return counters add up to 4.
        EXPECT_TRUE(summary.empty());
        EXPECT_EQ(summary.labels + summary.files + summary.lines + summary.returns, 4u);
        // The kernel's assembly name, as its "AsmName" attribute value (length byte, text).
        const std::string asmName = "tnr_genx_" + std::to_string(k) + ".asm";
        // The span stops at the entry, so the search covers the object's tables and attributes but
        // not its instructions.
        const auto object = std::span<const uint8_t>(bytes).subspan(kernel.objectOffset, kernel.entry);
        const auto at = std::search(object.begin(), object.end(), asmName.begin(), asmName.end());
        ASSERT_NE(at, object.end()) << asmName;
        // The attribute value carries its length in front and has no terminator, so for
        // "tnr_genx_1.asm" the byte before the match is 14.
        EXPECT_EQ(*(at - 1), asmName.size());
    }
    // The last empty binary ends the container, so no bytes trail behind it.
    EXPECT_EQ(next, bytes.size());
}

// One input record as literal numbers. Kind 0 is a variable (scalar or int array), 1 a sampler, 2
// a surface. Ids count separately per kind: samplers from 0, surfaces from 6, variables from 32.
struct Expected {
    uint8_t kind;
    uint32_t id;
    int16_t offset;
    uint16_t size;
};

// The count is asserted first because the loop indexes both lists by the expected size. A failed
// ASSERT leaves only this helper, not the calling test.
void expectInputs(const KernelInfo& kernel, const std::vector<Expected>& expected) {
    ASSERT_EQ(kernel.inputs.size(), expected.size()) << kernel.name;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(kernel.name + " arg " + std::to_string(i));
        EXPECT_EQ(kernel.inputs[i].kind, expected[i].kind);
        EXPECT_EQ(kernel.inputs[i].id, expected[i].id);
        EXPECT_EQ(kernel.inputs[i].offset, expected[i].offset);
        EXPECT_EQ(kernel.inputs[i].size, expected[i].size);
    }
}

// Ids keep argument order while offsets do not: the arrays are arguments 5 to 9 with ids 32 to 36,
// yet they take the lowest offsets. Five times 64 bytes from 32 ends at 352, where the first
// surface goes, and the scalars continue behind the last surface at 372.
TEST_F(BuiltContainer, LoglikelihoodPlacesItsIntArraysFirst) {
    // Five int[16] arrays at 32..351, then the surfaces and scalars in argument order.
    expectInputs(kernelNamed(info, "ims_loglikelihood"), {{2, 6, 352, 4},
                                                          {2, 7, 356, 4},
                                                          {2, 8, 360, 4},
                                                          {2, 9, 364, 4},
                                                          {2, 10, 368, 4},
                                                          {0, 32, 32, 64},
                                                          {0, 33, 96, 64},
                                                          {0, 34, 160, 64},
                                                          {0, 35, 224, 64},
                                                          {0, 36, 288, 64},
                                                          {0, 37, 372, 4},
                                                          {0, 38, 376, 4},
                                                          {0, 39, 380, 4},
                                                          {0, 40, 384, 4},
                                                          {0, 41, 388, 4}});
}

// Without arrays nothing is moved forward: argument i sits at 32 + 4 i, so the last of the 13 is
// at 80.
TEST_F(BuiltContainer, ResizeArgumentsFollowArgumentOrder) {
    expectInputs(kernelNamed(info, "resize"), {{1, 0, 32, 4},
                                               {2, 6, 36, 4},
                                               {2, 7, 40, 4},
                                               {0, 32, 44, 4},
                                               {0, 33, 48, 4},
                                               {0, 34, 52, 4},
                                               {0, 35, 56, 4},
                                               {0, 36, 60, 4},
                                               {0, 37, 64, 4},
                                               {0, 38, 68, 4},
                                               {0, 39, 72, 4},
                                               {0, 40, 76, 4},
                                               {0, 41, 80, 4}});
}

// An array of three surfaces takes a single id and 3 x 4 bytes. The first ends at 44, the next
// register boundary is 64, and the second ends at 76, where the single surfaces start without
// further rounding.
TEST_F(BuiltContainer, SurfaceArraysAreOneInputOfTwelveBytes) {
    // bc_statcollect: surface, surface, surface[3], surface[3], int; the arrays go first
    // at register-aligned offsets (32, 64), the rest follow the second array directly.
    expectInputs(kernelNamed(info, "bc_statcollect"),
                 {{2, 6, 76, 4}, {2, 7, 80, 4}, {2, 8, 32, 12}, {2, 9, 64, 12}, {0, 32, 84, 4}});
}

// A kernel with every argument kind, against its object written out by hand.
constexpr ArgSpec ALL_KINDS[] = {{ArgKind::Sampler, "s"},   {ArgKind::Surface, "a"}, {ArgKind::SurfaceArray3, "arr"},
                                 {ArgKind::Int, "i"},       {ArgKind::Uint, "u"},    {ArgKind::Float, "f"},
                                 {ArgKind::IntArray16, "v"}};
// The kernel under test comes second, so its index shows in the output as "tnr_genx_1.asm" and its
// object does not start at the container's first object offset.
constexpr KernelSpec ALL_KINDS_TABLE[] = {{"hello_world", {}}, {"all_kinds", ALL_KINDS}};

// Appends little-endian fields and returns itself, so that a record reads as one chain:
// u32(0x12345678) adds 78 56 34 12.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v) { return b.push_back(v), *this; }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Adds the characters alone. The caller writes the terminating zero or the length byte, since
    // the format uses both forms.
    Bytes& str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Spells the object out without the builder's helpers, so a mistake shared by the builder and the
// parser still shows as a byte difference.
TEST(CustomContainer, ObjectMatchesTheFormatByteForByte) {
    const std::vector<uint8_t> bytes = buildContainer(ALL_KINDS_TABLE);
    ContainerInfo info;
    std::string error;
    ASSERT_TRUE(parseContainer(bytes, info, &error)) << error;
    ASSERT_EQ(info.kernels.size(), 2u);
    const KernelInfo& kernel = info.kernels[1];

    // Later fields refer to these strings by position: V32 is 10, the entry label 14, T6 15, S0
    // 17, "AsmName" 18 and the source file 21. Adding or moving a string shifts each literal index
    // behind it.
    const std::vector<std::string> strings = {"all_kinds", "null",        "thread_x", "thread_y", "T0",
                                              "T1",        "T2",          "T3",       "T4",       "T5",
                                              "V32",       "V33",         "V34",      "V35",      "all_kinds_BB_0_1",
                                              "T6",        "T7",          "S0",       "AsmName",  "NoBarrier",
                                              "Target",    "tnr_genx.cpp"};
    Bytes o;
    o.u32(static_cast<uint32_t>(strings.size()));
    for (const std::string& s : strings)
        o.str(s).u8(0);
    o.u32(0); // kernel name index
    o.u32(4); // variables: name, type | align << 4, count, alias 0/0/0, attrs 0
    // 0x21 is type 1 with alignment code 2; V35 below has the same type with alignment code 5,
    // hence 0x51.
    o.u32(10).u8(0x21).u16(1).u32(0).u16(0).u8(0).u8(0);  // V32 int
    o.u32(11).u8(0x20).u16(1).u32(0).u16(0).u8(0).u8(0);  // V33 uint
    o.u32(12).u8(0x27).u16(1).u32(0).u16(0).u8(0).u8(0);  // V34 float
    o.u32(13).u8(0x51).u16(16).u32(0).u16(0).u8(0).u8(0); // V35 int[16], register aligned
    o.u16(0).u16(0);                                      // address registers, predicates
    o.u16(1).u32(14).u8(1).u8(0);                         // entry label, a subroutine label
    o.u8(1).u32(17).u16(1).u8(0);                         // sampler S0
    o.u8(2).u32(15).u16(1).u8(0).u32(16).u16(3).u8(0);    // surfaces T6, T7[3]
    o.u8(0);                                              // VME objects
    // Position within the object. The parser reports the input section from the start of the
    // container, so the check below adds objectOffset.
    const size_t inputPos = o.b.size();
    // Records keep argument order, offsets put arrays first: the surface array at 32 ends at 44,
    // int[16] starts at the next register, 64, and ends at 128. The other five follow in argument
    // order from 128 to 144.
    o.u32(7);
    o.u8(1).u32(0).u16(128).u16(4);
    o.u8(2).u32(6).u16(132).u16(4);
    o.u8(2).u32(7).u16(32).u16(12);
    o.u8(0).u32(32).u16(136).u16(4);
    o.u8(0).u32(33).u16(140).u16(4);
    o.u8(0).u32(34).u16(144).u16(4);
    o.u8(0).u32(35).u16(64).u16(64);
    const std::string asmName = "tnr_genx_1.asm";
    // The entry field stands before the attributes but points behind them, so their size is added
    // up in advance: 10 for code size, entry and attribute count, 5 + 14 for AsmName, 5 for
    // NoBarrier and 6 for Target.
    const uint32_t entry = static_cast<uint32_t>(o.b.size() + 10 + 5 + asmName.size() + 5 + 6);
    o.u32(17).u32(entry);
    o.u16(3).u32(18).u8(static_cast<uint8_t>(asmName.size())).str(asmName).u32(19).u8(0).u32(20).u8(1).u8(0);
    // Checks the sum above against the bytes really written; a changed attribute must be changed
    // in both places.
    ASSERT_EQ(o.b.size(), entry);
    o.u8(0x30).u16(0).u8(0x51).u32(21).u8(0x52).u32(1).u8(0x34).u8(0).u16(0);

    EXPECT_EQ(kernel.inputOffset, kernel.objectOffset + inputPos);
    EXPECT_EQ(kernel.entry, entry);
    // Sizes are compared first and fatally, so the byte comparison below runs only on ranges of
    // equal length.
    ASSERT_EQ(kernel.objectSize, o.b.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kernel.objectOffset,
                                   bytes.begin() + kernel.objectOffset + kernel.objectSize),
              o.b);
    EXPECT_EQ(kernel.objectOffset + kernel.objectSize, bytes.size());
}

TEST(CustomContainer, KernelWithoutArgumentsAndEmptyTable) {
    constexpr KernelSpec hello[] = {{"hello_world", {}}};
    ContainerInfo info;
    std::string error;
    ASSERT_TRUE(parseContainer(buildContainer(hello), info, &error)) << error;
    ASSERT_EQ(info.kernels.size(), 1u);
    EXPECT_TRUE(info.kernels[0].inputs.empty());
    // Header 8, name length 1, name 11, three 32-bit fields 12, two relocation counts 2 + 2,
    // binary count 1, binary record 9, file-scope counts 4: the object starts at 50.
    EXPECT_EQ(info.kernels[0].objectOffset, 8u + 1 + 11 + 12 + 2 + 2 + 1 + 9 + 4);

    const std::vector<uint8_t> empty = buildContainer(std::span<const KernelSpec>{});
    // Magic, version and three zero 16-bit counts: 12 bytes are a complete container.
    EXPECT_EQ(empty, (std::vector<uint8_t>{'C', 'I', 'S', 'A', 3, 6, 0, 0, 0, 0, 0, 0}));
    // info still holds hello_world from above, so the empty list also shows that parsing drops
    // earlier results.
    ASSERT_TRUE(parseContainer(empty, info, &error)) << error;
    EXPECT_TRUE(info.kernels.empty());
}

TEST(CustomContainer, TablesThatCannotBeEncodedGiveNoBytes) {
    // Name lengths are stored in one byte, so 255 is the longest that fits and 256 the first that
    // does not.
    static const std::string longName(256, 'k');
    static const std::string longestName(255, 'k');
    // The surface count is one byte too, and 256 would wrap to 0.
    static const std::vector<ArgSpec> manySurfaces(256, ArgSpec{ArgKind::Surface, "s"});
    // Payload offsets are signed 16-bit numbers. The last of 600 arrays would start at 32 + 599 x
    // 64 = 38368, above 32767.
    static const std::vector<ArgSpec> hugePayload(600, ArgSpec{ArgKind::IntArray16, "v"});
    // Each table breaks one rule: name too long, name empty, name used twice, too many surfaces,
    // payload too large. The specs hold plain name pointers, so the strings must outlive the
    // tables.
    const std::vector<std::vector<KernelSpec>> bad = {
        {{longName.c_str(), {}}},   {{"", {}}}, {{"twice", {}}, {"twice", {}}}, {{"surfaces", manySurfaces}},
        {{"payload", hugePayload}},
    };
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_TRUE(buildContainer(bad[i]).empty()) << "table " << i;

    const std::vector<KernelSpec> longest = {{longestName.c_str(), {}}};
    ContainerInfo info;
    // The accepted side of the name limit. A refused table gives no bytes, which the parser
    // rejects, so this one check covers building and parsing.
    EXPECT_TRUE(parseContainer(buildContainer(longest), info));
}

} // namespace
} // namespace zel5::container
