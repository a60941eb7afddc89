/*
 * Checks the CRC routine against a bitwise reference and the lock operations against a table of
 * operands and results. Lock operands are written as integers and turned into big-endian bytes by
 * be(), since applyLock works on bytes in place; fromBe() turns the result back for comparison.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "rom_reader.h"
#include "sim1394/bytes.h"
#include "sim1394/csr.h"

namespace {

using namespace sim::ieee1394;

TEST(Crc16, MatchesTheBitwiseDefinition)
{
    EXPECT_EQ(crc16(std::vector<std::uint32_t>{0}), 0);
    EXPECT_EQ(crc16(std::vector<std::uint32_t>{}), 0);
    // The fixed seed repeats the same data on each run. Lengths 1 to 39 feed the same quadlets to
    // both routines, once as integers and once as big-endian bytes.
    std::mt19937 rng(7);
    for (int n = 1; n < 40; ++n) {
        std::vector<std::uint32_t> q(n);
        std::vector<std::uint8_t> b(4 * n);
        for (int i = 0; i < n; ++i) {
            q[i] = rng();
            storeBe32(&b[4 * i], q[i]);
        }
        EXPECT_EQ(crc16(q), sim::testing::crcBitwise(b.data(), b.size())) << n;
    }
}

struct LockCase {
    const char* name;
    std::uint16_t code;
    std::uint64_t old, arg, data, expected;
    int size;
};

// Fills from the last byte backwards; bits of v beyond size bytes are dropped.
std::vector<std::uint8_t> be(std::uint64_t v, int size)
{
    std::vector<std::uint8_t> b(size);
    for (int i = size - 1; i >= 0; --i, v >>= 8) b[i] = std::uint8_t(v);
    return b;
}

std::uint64_t fromBe(const std::vector<std::uint8_t>& b)
{
    std::uint64_t v = 0;
    for (auto x : b) v = (v << 8) | x;
    return v;
}

TEST(LockOperations, Table)
{
    // In little_add the bytes FF 00 00 00 read as 255 in little-endian order; adding 1 gives 256,
    // stored as 00 01 00 00, hence 0x00010000.
    const LockCase cases[] = {
        {"mask_swap replaces the masked bits", 1, 0x12345678, 0x0000FFFF, 0x0000ABCD, 0x1234ABCD, 4},
        {"compare_swap equal stores", 2, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 4},
        {"compare_swap unequal keeps", 2, 0xFFFFFFFE, 0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFE, 4},
        {"compare_swap 64-bit", 2, 0x0000FFFF00000000, 0x0000FFFF00000000, 0xFFC0FFFF00040000, 0xFFC0FFFF00040000, 8},
        {"fetch_add big-endian", 3, 0x000000FF, 0, 0x00000001, 0x00000100, 4},
        {"fetch_add wraps", 3, 0xFFFFFFFF, 0, 0x00000002, 0x00000001, 4},
        {"little_add adds little-endian", 4, 0xFF000000, 0, 0x01000000, 0x00010000, 4},
        {"bounded_add below the bound adds", 5, 10, 20, 5, 15, 4},
        {"bounded_add at the bound keeps", 5, 20, 20, 5, 20, 4},
        {"wrap_add below the bound adds", 6, 10, 20, 5, 15, 4},
        {"wrap_add at the bound stores data", 6, 20, 20, 5, 5, 4},
        {"fetch_add 64-bit carries", 3, 0x00000000FFFFFFFF, 0, 1, 0x0000000100000000, 8},
    };
    for (const auto& c : cases) {
        auto value = be(c.old, c.size);
        // Built for each case, but passed on only for codes that take an argument; the others get
        // an empty span.
        auto arg = be(c.arg, c.size);
        auto data = be(c.data, c.size);
        ASSERT_TRUE(
            applyLock(c.code, lockHasArgument(c.code) ? std::span<const std::uint8_t>(arg) : std::span<const std::uint8_t>(), data, value))
            << c.name;
        EXPECT_EQ(fromBe(value), c.expected) << c.name;
    }
}

TEST(LockOperations, RefusesUnknownCodesAndSizes)
{
    std::vector<std::uint8_t> v(4, 0), d(4, 1), a(4, 0);
    EXPECT_FALSE(applyLock(0, a, d, v));
    EXPECT_FALSE(applyLock(7, a, d, v));
    std::vector<std::uint8_t> v2(2, 0), d2(2, 0);
    EXPECT_FALSE(applyLock(3, {}, d2, v2));
    EXPECT_FALSE(applyLock(2, {}, d, v));  // compare_swap without its argument
    // A refused operation must leave the target untouched; the data operand is all ones, so a
    // stray store or add would show.
    EXPECT_EQ(v, std::vector<std::uint8_t>(4, 0));
}

}  // namespace
