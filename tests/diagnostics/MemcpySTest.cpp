/*
 * Checks memcpy_s through its return value and the text it prints to standard output, both
 * gathered by one wrapper. The tests cover arguments it must refuse, blocks that touch or
 * coincide, and copies at small offsets and sizes in both directions. They compare whole buffers
 * rather than just the copied range, so a stray write fails them too.
 */
#include "zel5/zel5_tnr.h"
#include "TestSupport.h"

#include <array>

namespace {

// Must differ from the bytes copied around it, 1 to 8 and 1 to 19, or a stray write could go
// unnoticed.
constexpr unsigned char GUARD = 0x99;

struct Call {
    int result;
    std::string printed;
};

Call call(void* dest, size_t dmax, const void* src, size_t smax) {
    testing::internal::CaptureStdout();
    const int r = memcpy_s(dest, dmax, src, smax);
    // Reading the captured text also ends the capture, which gtest needs before the next one can
    // start.
    return {r, testing::internal::GetCapturedStdout()};
}

TEST(MemcpyS, RejectsInOrderWithoutCopying) {
    alignas(16) std::array<unsigned char, 32> buf;
    buf.fill(GUARD);
    unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char* dst = buf.data();
    // Rows with more than one bad argument pin the order of the checks: dmax 4, a null src and
    // smax 5 must report the size, so src is tested after it.
    const struct {
        void* dest;
        size_t dmax;
        const void* src;
        size_t smax;
        const char* message;
    } cases[] = {
        {nullptr, 8, src, 4, "memcpy_s: dest is NULL"},
        {nullptr, 0, nullptr, 0, "memcpy_s: dest is NULL"},
        {dst, 0, src, 4, "memcpy_s: dmax is 0"},
        {dst, 0, src, 0, "memcpy_s: dmax is 0"},
        {dst, 8, src, 0, "memcpy_s: smax is 0"},
        {dst, 4, src, 5, "memcpy_s: smax exceeds dmax"},
        {dst, 4, nullptr, 5, "memcpy_s: smax exceeds dmax"},
        {dst, 8, nullptr, 4, "memcpy_s: src is NULL"},
        // dest starts inside the source block
        {buf.data() + 2, 8, buf.data(), 4, "memcpy_s: overlap undefined"},
        // src starts inside dest's capacity, even though the bytes copied would not meet
        {buf.data(), 8, buf.data() + 2, 2, "memcpy_s: overlap undefined"},
        {buf.data(), 16, buf.data() + 15, 1, "memcpy_s: overlap undefined"},
    };
    for (const auto& c : cases) {
        const Call r = call(c.dest, c.dmax, c.src, c.smax);
        EXPECT_EQ(r.result, -1) << c.message;
        EXPECT_EQ(r.printed, c.message); // printed without a line break
        for (unsigned char b : buf)
            ASSERT_EQ(b, GUARD) << c.message;
    }
}

TEST(MemcpyS, AdjacentAndIdenticalBlocksAreCopied) {
    alignas(16) std::array<unsigned char, 16> buf{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(call(buf.data() + 4, 4, buf.data(), 4).result, 0);      // dest right behind src
    EXPECT_EQ(call(buf.data() + 8, 4, buf.data() + 12, 4).result, 0); // src right behind dest
    EXPECT_EQ(call(buf.data(), 4, buf.data(), 4).result, 0);
    // The calls run in turn on one buffer: bytes 4 to 7 become 0 to 3, bytes 8 to 11 become 12 to
    // 15, and the self-copy changes nothing.
    const std::array<unsigned char, 16> expected{0, 1, 2, 3, 0, 1, 2, 3, 12, 13, 14, 15, 12, 13, 14, 15};
    EXPECT_EQ(buf, expected);
}

// Every misalignment of both pointers and sizes around the word length, with
// dest below src (forward copy) and above it (backward copy).
TEST(MemcpyS, CopiesExactlyInBothDirectionsAtAnyAlignment) {
    alignas(16) std::array<unsigned char, 256> buf;
    for (bool destBelow : {true, false}) {
        for (size_t dOff = 0; dOff < 4; ++dOff) {
            for (size_t sOff = 0; sOff < 4; ++sOff) {
                for (size_t n = 1; n <= 19; ++n) {
                    buf.fill(GUARD);
                    // The blocks stay apart even with dmax counted: the lower one ends by 16 + 3 +
                    // 22 = 41, well below 128.
                    const size_t dBase = (destBelow ? 16 : 128) + dOff;
                    const size_t sBase = (destBelow ? 128 : 16) + sOff;
                    for (size_t i = 0; i < n; ++i)
                        buf[sBase + i] = static_cast<unsigned char>(i + 1);
                    std::array<unsigned char, 256> expected = buf;
                    for (size_t i = 0; i < n; ++i)
                        expected[dBase + i] = static_cast<unsigned char>(i + 1);

                    // dmax is three bytes larger than n, and those bytes must still hold GUARD
                    // afterwards.
                    ASSERT_EQ(call(buf.data() + dBase, n + 3, buf.data() + sBase, n).result, 0);
                    ASSERT_EQ(buf, expected)
                        << "destBelow " << destBelow << " dOff " << dOff << " sOff " << sOff << " n " << n;
                }
            }
        }
    }
}

} // namespace
