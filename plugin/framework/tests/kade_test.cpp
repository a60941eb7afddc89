// KADE morph-preset blocks into morph tables, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "jframework/model_devicestorage.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;
using parmbank::MorphTableEntry;

// The fixture block: tag, filler where nothing is read, four id bytes, nine points whose values
// say where they come from (point p, value i: 0x1000 x p + 0x10 x i + 5; the last one 0xFFFF).
std::vector<uint8> fixtureBlock()
{
    // The filler differs from the zeros expected behind the name and in unused fields, so a
    // decoder that read from a wrong place would betray itself.
    std::vector<uint8> b(kKadeBlockSize, 0x55);
    std::memcpy(b.data(), "KADE", 4);
    // The four bytes lie on both sides of the sign change: read as signed they are 1, 127, -128
    // and -1.
    const uint8 id[4] = {0x01, 0x7F, 0x80, 0xFF};
    std::memcpy(b.data() + 16, id, 4);
    for (int p = 0; p < 9; ++p) {
        // Points start at byte 32 and are 40 bytes apart, so the ninth ends at 392, well inside
        // the 512 byte block.
        uint8* point = b.data() + 32 + 40 * p;
        for (int i = 0; i < 17; ++i) {
            // Point 2, value 3 becomes 0x2035, so a wrong value names the place it was read from.
            // The final 0xFFFF shows whether values are read as unsigned.
            const unsigned v = p == 8 && i == 16 ? 0xFFFF : 0x1000u * p + 0x10u * i + 5;
            // The block stores the high byte first, the opposite of the table's order: 0x2035 is
            // written as 20 35.
            point[2 * i] = static_cast<uint8>(v >> 8);
            point[2 * i + 1] = static_cast<uint8>(v);
        }
        std::memset(point + 34, 0xAA, 6);  // not read
    }
    return b;
}

// The little-endian bytes of one entry {u16 address, u16 element, i32 value, u16 channel, u16 0}.
void put(std::vector<uint8>& out, unsigned address, unsigned element, long value, unsigned channel)
{
    const auto u16 = [&](unsigned v) {
        out.push_back(static_cast<uint8>(v));
        out.push_back(static_cast<uint8>(v >> 8));
    };
    u16(address);
    u16(element);
    // Going through unsigned keeps the shifts well defined for negative values; -128 comes out as
    // 80 FF FF FF.
    const unsigned long v = static_cast<unsigned long>(value);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8>(v >> (8 * k)));
    u16(channel);
    u16(0);
}

// Compares the structure as it lies in memory, which works as long as it has no padding and the
// machine is little-endian, matching what put writes.
std::vector<uint8> bytesOf(const MorphTableEntry* entries, std::size_t n)
{
    const auto* p = reinterpret_cast<const uint8*>(entries);
    return std::vector<uint8>(p, p + n * sizeof(MorphTableEntry));
}

TEST(KadeBlock, AFixtureBlockGives413EntriesAndTheTerminatorByteForByte)
{
    const std::vector<uint8> block = fixtureBlock();
    // One entry more than the decoder may fill, as a guard: it must still hold the 0xCC pattern
    // afterwards.
    MorphTableEntry out[kKadeEntryCount + 1];
    std::memset(out, 0xCC, sizeof out);
    ASSERT_EQ(JT4RParameterStorage::decodeKadeBlock("Warm Vox\xE9", block.data(), 512, 1, out), kKadeOk);

    std::vector<uint8> expected;
    const std::string name = "Warm Vox\xE9";
    // The table's order is fixed: 256 name entries, 4 ids, 9 x 17 point values and the terminator,
    // 414 in total. Name characters are signed, so 0xE9 becomes -23.
    for (unsigned i = 0; i < 256; ++i) put(expected, 206, i, i < name.size() ? static_cast<signed char>(name[i]) : 0, 1);
    const long id[4] = {1, 127, -128, -1};
    for (unsigned j = 0; j < 4; ++j) put(expected, 226, j, id[j], 1);
    for (unsigned p = 0; p < 9; ++p)
        for (unsigned i = 0; i < 17; ++i) put(expected, 207 + i, 0, p == 8 && i == 16 ? 0xFFFF : 0x1000 * p + 0x10 * i + 5, 9 + p);
    put(expected, 0xFFFF, 0, 0, 0);
    ASSERT_EQ(expected.size(), 414u * 12u);
    EXPECT_EQ(bytesOf(out, kKadeEntryCount), expected);
    EXPECT_EQ(out[kKadeEntryCount].paramId, 0xCCCC);  // nothing past the terminator

    // A few entries spelled out.
    const auto hex = [&](int entry) {
        std::string s;
        char t[4];
        for (uint8 b : bytesOf(out + entry, 1)) {
            std::snprintf(t, sizeof t, "%02X", b);
            s += t;
        }
        return s;
    };
    EXPECT_EQ(hex(0),
              "CE000000570000000100"
              "0000");  // 206[0] = 'W' on channel 1
    EXPECT_EQ(hex(8),
              "CE000800E9FFFFFF0100"
              "0000");  // 206[8] = 0xE9 as a signed byte
    EXPECT_EQ(hex(9),
              "CE000900000000000100"
              "0000");  // past the name: 0
    EXPECT_EQ(hex(258),
              "E200020080FFFFFF0100"
              "0000");  // 226[2] = -128
    EXPECT_EQ(hex(260),
              "CF000000050000000900"
              "0000");  // point 0, address 207, strip channel 9
    EXPECT_EQ(hex(277),
              "CF000000051000000A00"
              "0000");  // point 1 on strip channel 10
    EXPECT_EQ(hex(412),
              "DF000000FFFF00001100"
              "0000");                                // point 8, address 223 = 0xFFFF unsigned, channel 17
    EXPECT_EQ(hex(413), "FFFF00000000000000000000");  // the terminator
    for (int p = 0; p < 9; ++p) EXPECT_EQ(out[260 + 17 * p].channel, 9 + p);
}

TEST(KadeBlock, AWrongSizeOrTagLeavesTheOutputAlone)
{
    std::vector<uint8> block = fixtureBlock();
    MorphTableEntry out[kKadeEntryCount];
    std::memset(out, 0xCC, sizeof out);
    const std::vector<uint8> untouched = bytesOf(out, kKadeEntryCount);
    EXPECT_EQ(JT4RParameterStorage::decodeKadeBlock("x", block.data(), 511, 0, out), kKadeBadSize);
    EXPECT_EQ(JT4RParameterStorage::decodeKadeBlock("x", block.data(), 513, 0, out), kKadeBadSize);
    EXPECT_EQ(JT4RParameterStorage::decodeKadeBlock("x", block.data(), -512, 0, out), kKadeBadSize);
    // A null block is reported as a bad size even though the length is right.
    EXPECT_EQ(JT4RParameterStorage::decodeKadeBlock("x", nullptr, 512, 0, out), kKadeBadSize);
    for (const char* tag : {"KADF", "kade", "\0ADE", "ADE "}) {
        // Just the four tag bytes change, so the tag alone can be the reason for the refusal. The
        // comparison is exact and case counts.
        std::memcpy(block.data(), tag, 4);
        EXPECT_EQ(JT4RParameterStorage::decodeKadeBlock("x", block.data(), 512, 0, out), kKadeBadTag) << tag;
    }
    // Checked once after the last refusal, which covers the bad sizes as well as the bad tags.
    EXPECT_EQ(bytesOf(out, kKadeEntryCount), untouched);
}

TEST(KadeBlock, ALongOrMissingNameAndTheMemoryTakesTheTable)
{
    const std::vector<uint8> block = fixtureBlock();
    MorphTableEntry out[kKadeEntryCount];
    const std::string longName(300, 'n');
    ASSERT_EQ(JT4RParameterStorage::decodeKadeBlock(longName.c_str(), block.data(), 512, 0, out), kKadeOk);
    // The last of the 256 name entries is kept as a zero, so a cut name is still terminated.
    EXPECT_EQ(out[254].value, 'n');
    EXPECT_EQ(out[255].value, 0);  // 255 characters at most
    ASSERT_EQ(JT4RParameterStorage::decodeKadeBlock(nullptr, block.data(), 512, 0, out), kKadeOk);
    EXPECT_EQ(out[0].value, 0);

    // A block of values the unit takes: the parameter memory applies the decoded list.
    std::vector<uint8> real = fixtureBlock();
    for (int p = 0; p < 9; ++p)
        for (int i = 0; i < 17; ++i) {
            // The high byte is zero, so the values run from 60 to 60 + 8 + 16 = 84.
            real[32 + 40 * p + 2 * i] = 0;
            real[32 + 40 * p + 2 * i + 1] = static_cast<uint8>(60 + p + i);
        }
    ASSERT_EQ(JT4RParameterStorage::decodeKadeBlock("Warm", real.data(), 512, 1, out), kKadeOk);
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    ASSERT_EQ(bank.Initialize(1, 0, 0), S_OK);
    // The table is passed without a length; its end is marked by the terminator entry the decoder
    // wrote.
    ASSERT_EQ(bank.SetMorphingTable(out), S_OK);
    EXPECT_EQ(bank.stored(206, 1, 0), 'W');
    EXPECT_EQ(bank.stored(226, 1, 1), 127);
    for (int p = 0; p < 9; ++p) {
        EXPECT_EQ(bank.stored(207, 9 + p), 60 + p) << p;
        // Address 214 is the eighth value of a point, 207 + 7, so point 2 must hold 69 there on
        // channel 11.
        EXPECT_EQ(bank.stored(214, 9 + p), 60 + p + 7) << p;
    }
}

}  // namespace
