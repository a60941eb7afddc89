// The KADE conversion: a small block's records byte for byte, and the cases it refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "htpanes/kade.h"

namespace {

using Quellmark::KadeChunkToCommands;
using Records = std::array<parmbank::MorphTableEntry, Quellmark::kKadeRecordCount>;

std::array<Quellmark::uint8, 512> smallBlock()
{
    std::array<Quellmark::uint8, 512> b{};
    std::memcpy(b.data(), "KADE", 4);
    b[8] = 1;
    // The id "A", 0xC1, then a zero and a byte after it.
    b[16] = 'A';
    b[17] = 0xC1;
    b[18] = 0;
    b[19] = 'Z';
    // Point 0 value 0 = 0x0102; point 8 value 0 = 0x1234, value 16 = 0xFFFF.
    b[32] = 0x01;
    b[33] = 0x02;
    b[32 + 8 * 40] = 0x12;
    b[32 + 8 * 40 + 1] = 0x34;
    b[32 + 8 * 40 + 32] = 0xFF;
    b[32 + 8 * 40 + 33] = 0xFF;
    return b;
}

std::string bytesOf(const parmbank::MorphTableEntry& e)
{
    return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}

TEST(KadeChunkToCommands, GoldenRecordsOfASmallBlock)
{
    constexpr int kChannel = 3;  // points on channels 27 to 35
    Records r{};
    ASSERT_EQ(KadeChunkToCommands(kChannel, "Vox\xE9", smallBlock(), r), Quellmark::kResultOk);
    struct Golden {
        int index;
        const char* bytes;  // 12 bytes: paramId, element, value, channel, 0 (little-endian)
    } golden[] = {
        // the name: 'V', then 0xE9 as -23, then zeros
        {0, "\xCE\x00\x00\x00\x56\x00\x00\x00\x03\x00\x00\x00"},
        {3, "\xCE\x00\x03\x00\xE9\xFF\xFF\xFF\x03\x00\x00\x00"},
        {4, "\xCE\x00\x04\x00\x00\x00\x00\x00\x03\x00\x00\x00"},
        {255, "\xCE\x00\xFF\x00\x00\x00\x00\x00\x03\x00\x00\x00"},
        // the id: 'A', 0xC1 as -63, the zero, and 'Z' after it counted as 0
        {256, "\xE2\x00\x00\x00\x41\x00\x00\x00\x03\x00\x00\x00"},
        {257, "\xE2\x00\x01\x00\xC1\xFF\xFF\xFF\x03\x00\x00\x00"},
        {258, "\xE2\x00\x02\x00\x00\x00\x00\x00\x03\x00\x00\x00"},
        {259, "\xE2\x00\x03\x00\x00\x00\x00\x00\x03\x00\x00\x00"},
        // point 0, parameter 207 on channel 9c = 27
        {260, "\xCF\x00\x00\x00\x02\x01\x00\x00\x1B\x00\x00\x00"},
        // point 8 on channel 9c + 8 = 35: 207 = 0x1234, 223 = 0xFFFF (unsigned)
        {396, "\xCF\x00\x00\x00\x34\x12\x00\x00\x23\x00\x00\x00"},
        {412, "\xDF\x00\x00\x00\xFF\xFF\x00\x00\x23\x00\x00\x00"},
        // the end record
        {413, "\xFF\xFF\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"},
    };
    for (const Golden& g : golden) EXPECT_EQ(bytesOf(r[static_cast<std::size_t>(g.index)]), std::string(g.bytes, 12)) << g.index;
    // Every point record: parameters 207..223 in order on the point's channel.
    for (int p = 0; p < 9; ++p)
        for (int k = 0; k < 17; ++k) {
            const auto& e = r[static_cast<std::size_t>(260 + 17 * p + k)];
            EXPECT_EQ(e.paramId, 207 + k);
            EXPECT_EQ(e.element, 0);
            EXPECT_EQ(e.channel, 9 * kChannel + p);
        }
    EXPECT_EQ(r[413].paramId, parmbank::kMorphListEnd);
}

TEST(KadeChunkToCommands, NamesAreCutAt255BytesAndNullIsEmpty)
{
    Records r{};
    const std::string longName(300, 'n');
    ASSERT_EQ(KadeChunkToCommands(0, longName.c_str(), smallBlock(), r), Quellmark::kResultOk);
    EXPECT_EQ(r[254].value, 'n');
    EXPECT_EQ(r[255].value, 0);
    ASSERT_EQ(KadeChunkToCommands(0, nullptr, smallBlock(), r), Quellmark::kResultOk);
    EXPECT_EQ(r[0].value, 0);
    EXPECT_EQ(r[0].paramId, 206);
}

// Refused blocks and channels write nothing.
TEST(KadeChunkToCommands, AnotherTagOrChannelWritesNoRecord)
{
    struct Case {
        const char* what;
        const char* tag;
        int channel;
        Quellmark::int32 result;
    } cases[] = {
        {"another tag", "KADF", 0, Quellmark::kKadeOtherTag},
        {"lower-case tag", "kade", 0, Quellmark::kKadeOtherTag},
        {"no tag", "\0\0\0\0", 0, Quellmark::kKadeOtherTag},
        {"negative channel", "KADE", -1, Quellmark::kInvalidArgument},
        {"channel past 16-bit point channels", "KADE", Quellmark::kKadeMaxStripChannel + 1, Quellmark::kInvalidArgument},
    };
    for (const Case& c : cases) {
        auto block = smallBlock();
        std::memcpy(block.data(), c.tag, 4);
        Records r;
        std::memset(r.data(), 0xA5, sizeof r);
        const Records before = r;
        EXPECT_EQ(KadeChunkToCommands(c.channel, "x", block, r), c.result) << c.what;
        EXPECT_EQ(std::memcmp(r.data(), before.data(), sizeof r), 0) << c.what;
    }
    // The highest channel still fits: its last point on 0xFFFF - 8 + 8.
    Records r{};
    ASSERT_EQ(KadeChunkToCommands(Quellmark::kKadeMaxStripChannel, "x", smallBlock(), r), Quellmark::kResultOk);
    EXPECT_EQ(r[412].channel, 9 * Quellmark::kKadeMaxStripChannel + 8);
}

}  // namespace
