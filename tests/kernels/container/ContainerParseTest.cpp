// The reader's checks: each malformed field is refused with its reason, and no
// corruption or truncation makes it read outside the bytes or accept an
// inconsistent container.

#include "kernels/container/Container.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zel5::container {
namespace {

using kernels::ArgKind;
using kernels::ArgSpec;
using kernels::KernelSpec;

// The surface comes first on purpose: the malformed-field cases patch the record of argument 0 and
// expect messages about a surface.
constexpr ArgSpec ARGS[] = {{ArgKind::Surface, "src"},
                            {ArgKind::Int, "n"},
                            {ArgKind::Sampler, "s"},
                            {ArgKind::IntArray16, "t"},
                            {ArgKind::SurfaceArray3, "planes"}};
constexpr KernelSpec SMALL_TABLE[] = {{"hello_world", {}}, {"k", ARGS}};

// Overwrites four bytes in place, low byte first. The vector does not grow, so the field must
// already exist.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

/// What an accepted container promises its users: every region inside the bytes.
void expectConsistent(const ContainerInfo& info, size_t total) {
    // Sums are formed in 64 bits; in 32 bits an offset of 0xFFFFFFFF plus a size of 1 would wrap
    // to 0 and pass.
    for (const KernelInfo& k : info.kernels) {
        ASSERT_LE(uint64_t{k.objectOffset} + k.objectSize, total);
        ASSERT_EQ(uint64_t{k.entry} + k.codeSize, k.objectSize);
        ASSERT_GE(k.inputOffset, k.objectOffset);
        ASSERT_LT(k.inputOffset, uint64_t{k.objectOffset} + k.objectSize);
        // An empty binary may sit exactly at the end of the container, hence "at most" here and
        // not "below" as for the input section.
        for (const NativeBinary& b : k.binaries)
            ASSERT_LE(uint64_t{b.offset} + b.size, total);
        for (const InputRecord& in : k.inputs) {
            ASSERT_LE(in.kind, 2);
            ASSERT_GT(in.size, 0);
            // The payload starts behind the 32-byte thread header. The offset is signed, so this
            // bound also excludes negative values.
            ASSERT_GE(in.offset, 32);
        }
    }
}

// Tests patch copies and leave good as it was built, since info describes exactly those bytes.
class SmallContainer : public ::testing::Test {
protected:
    void SetUp() override {
        good = buildContainer(SMALL_TABLE);
        std::string error;
        ASSERT_TRUE(parseContainer(good, info, &error)) << error;
        ASSERT_EQ(info.kernels.size(), 2u);
    }
    std::vector<uint8_t> good;
    ContainerInfo info;
};

TEST_F(SmallContainer, RefusesEachMalformedFieldWithItsReason) {
    const KernelInfo& k = info.kernels[1];
    // Kernel table entry of "k": after hello_world's 11 + 27 bytes.
    const size_t entry = 8 + 11 + 27;
    // Skips the length byte, the one-letter name, and the object's offset and size: 46 + 1 + 1 + 8
    // = 56.
    const size_t inputOffsetField = entry + 1 + 1 + 8;
    // Behind the three 32-bit fields come two empty relocation lists (a 2-byte count each), the
    // binary count and the platform byte.
    const size_t binaryOffsetField = entry + 1 + 1 + 12 + 2 + 2 + 1 + 1;
    const size_t firstInput = k.inputOffset + 4;
    // Input records are 9 bytes each. With five of them the code size stands 4 + 45 = 49 bytes
    // into the input section, and the entry field follows 4 bytes later.
    const size_t codeSizeField = k.inputOffset + 4 + 9 * k.inputs.size();

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        const char* reason;
    };
    // Values sit just past a limit where possible: surface id 5 is one below the first declared id
    // 6, and the empty binary could still start at b.size() but not one byte later. 0x8000 reads
    // as -32768, and object offset 8 points into the kernel table.
    const std::vector<Case> cases = {
        {"magic", [](auto& b) { b[0] = 'X'; }, "not a CISA container"},
        {"minor version", [](auto& b) { b[5] = 5; }, "unsupported version 3.5"},
        {"kernel count", [](auto& b) { put16(b, 6, 0xFFFF); }, "exceeds the container"},
        {"function count", [&](auto& b) { put16(b, info.kernels[0].objectOffset - 2, 1); }, "not supported"},
        {"input offset", [&](auto& b) { put32(b, inputOffsetField, k.inputOffset + 1); },
         "input section at object byte"},
        {"binary outside", [&](auto& b) { put32(b, binaryOffsetField, static_cast<uint32_t>(b.size()) + 1); },
         "native binary outside the container"},
        {"object outside", [&](auto& b) { put32(b, entry + 1 + 1 + 4, k.objectSize + 1); },
         "kernel object outside the container"},
        {"object over header", [&](auto& b) { put32(b, entry + 1 + 1, 8); }, "kernel object outside the container"},
        {"string count", [&](auto& b) { put32(b, k.objectOffset, 0xFFFFFFFF); }, "string count exceeds the object"},
        {"name index", [&](auto& b) { put32(b, k.objectOffset + 4 + 2, 0); }, "kernel name index"},
        {"input kind", [&](auto& b) { b[firstInput] = 3; }, "argument 0 has input kind 3"},
        {"payload size", [&](auto& b) { put16(b, firstInput + 7, 0); }, "argument 0 has payload size 0"},
        {"payload offset", [&](auto& b) { put16(b, firstInput + 5, 16); }, "inside the thread header"},
        {"negative offset", [&](auto& b) { put16(b, firstInput + 5, 0x8000); }, "inside the thread header"},
        {"undeclared surface", [&](auto& b) { put32(b, firstInput + 1, 5); }, "undeclared id 5"},
        {"code size", [&](auto& b) { put32(b, codeSizeField, k.codeSize + 1); }, "differs from the object size"},
        {"entry", [&](auto& b) { put32(b, codeSizeField + 4, k.entry - 1); }, "is not where the instructions begin"},
        {"entry label", [&](auto& b) { b[k.objectOffset + k.entry] = 0x34; }, "entry label"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.corrupt(bad);
        ContainerInfo parsed;
        std::string error;
        EXPECT_FALSE(parseContainer(bad, parsed, &error)) << c.name;
        // The reason is matched as a part of the message, so a container refused by a different
        // check still fails its case.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(SmallContainer, AcceptsRelocationEntries) {
    // Relocation lists are skipped: give hello_world one variable relocation.
    std::vector<uint8_t> b(good.begin(), good.begin() + 8 + 1 + 11 + 12);
    // The list now has a count of 1 and one four-byte entry. The next line skips the old two-byte
    // zero count, so the container grows by four bytes, not six.
    b.insert(b.end(), {1, 0, 0xAA, 0xBB, 0xCC, 0xDD});
    b.insert(b.end(), good.begin() + 8 + 1 + 11 + 12 + 2, good.end());
    // Every absolute offset moves by the four inserted bytes; until they are
    // moved the objects' names and input sections no longer match.
    ContainerInfo moved;
    ASSERT_FALSE(parseContainer(b, moved));
    // The second entry has itself moved by four, from 46 to 50.
    const size_t entries[] = {8, 8 + 11 + 27 + 4};
    for (size_t e : entries) {
        const size_t n = b[e];
        // The first relocation list now takes 2 + 4 bytes in hello_world's entry and still 2 in
        // the other; the binary offset lies behind it. Object, input and binary offsets are moved,
        // while object size and entry are not positions in the container and stay.
        const size_t relocationBytes = e == 8 ? 6 : 2;
        for (size_t field : {e + 1 + n, e + 1 + n + 8, e + 1 + n + 12 + relocationBytes + 2 + 1 + 1})
            put32(b, field, get32(b, field) + 4);
    }
    std::string error;
    ASSERT_TRUE(parseContainer(b, moved, &error)) << error;
    EXPECT_EQ(moved.kernels[1].objectOffset, info.kernels[1].objectOffset + 4);
}

// Some changed bytes can still give a valid container, so acceptance is no failure; what counts is
// that the accepted result is consistent. The masks flip all bits, the lowest and the highest,
// giving large, off-by-one and sign changes.
TEST_F(SmallContainer, EverySingleByteCorruptionIsHarmless) {
    for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x01}, uint8_t{0x80}}) {
        for (size_t at = 0; at < good.size(); ++at) {
            std::vector<uint8_t> bad = good;
            bad[at] ^= mask;
            ContainerInfo parsed;
            if (parseContainer(bad, parsed))
                expectConsistent(parsed, bad.size());
        }
    }
}

// n stops one short of the full size, so the longest prefix tried lacks just the last byte.
TEST_F(SmallContainer, EveryTruncationIsRefused) {
    for (size_t n = 0; n < good.size(); ++n) {
        // An exact-size copy, so that a read past the end is caught by the sanitizer.
        const std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        ContainerInfo parsed;
        EXPECT_FALSE(parseContainer(cut, parsed)) << "length " << n;
    }
}

TEST(BuiltContainerRobustness, HeaderAndTableCorruptionAndTruncation) {
    const std::vector<uint8_t> good = buildContainer();
    ASSERT_GT(good.size(), 1516u);
    for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x01}}) {
        // Only the header and the first 1516 bytes are corrupted, as each step copies and parses
        // the whole container. The truncation loop below does cover the full length.
        for (size_t at = 0; at < 1516; ++at) {
            std::vector<uint8_t> bad = good;
            bad[at] ^= mask;
            ContainerInfo parsed;
            if (parseContainer(bad, parsed))
                expectConsistent(parsed, bad.size());
        }
    }
    for (size_t n = 0; n < good.size(); ++n) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        ContainerInfo parsed;
        ASSERT_FALSE(parseContainer(cut, parsed)) << "length " << n;
    }
}

// The seed is fixed, so a failing round repeats with the same bytes.
TEST(BuiltContainerRobustness, RandomGarbageBehindAValidHeader) {
    // Random bytes after "CISA" 3.6 with large counts must be refused without huge allocations.
    uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> b = {'C', 'I', 'S', 'A', 3, 6};
        // Lengths run from 2 to 301. Round 0 adds just the two bytes of the kernel count, round 9
        // adds 2 + 333 % 300 = 35.
        const size_t n = 2 + (round * 37) % 300;
        for (size_t i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            b.push_back(static_cast<uint8_t>(state >> 24));
        }
        ContainerInfo parsed;
        if (parseContainer(b, parsed))
            expectConsistent(parsed, b.size());
    }
}

} // namespace
} // namespace zel5::container
