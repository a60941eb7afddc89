/*
 * Pins the 16-byte class id to its COM byte order: the text form and the four 32-bit values show
 * the first eight bytes regrouped, while the stored bytes keep their own order. fromBytes builds
 * an id from stored bytes and text prints one, and the tests compare the two through parsing,
 * splitting and rebuilding. Generated ids, copies and two interface ids are checked as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quellmark/fuid.h"

namespace {

using Quellmark::FUID;
using Quellmark::uint32;

// Takes 32 hex digits in stored order, without regrouping; a shorter string makes substr or stoul
// throw.
FUID fromBytes(const std::string& hex)
{
    Quellmark::TUID bytes;
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return FUID(bytes);
}

std::string text(const FUID& id)
{
    // The extra char is for the terminator, at which the returned string ends.
    char buffer[FUID::kTextLength + 1];
    id.toString(buffer);
    return buffer;
}

// The class ids of the plug-in builds: stored bytes and their text form.
TEST(Fuid, TextFormOfStoredIds)
{
    const struct {
        const char* stored;
        const char* text;
    } cases[] = {
        {"9C03D71B664D9B438CC54127F9FE0D22", "1BD7039C4D66439B8CC54127F9FE0D22"},
        {"AD98B6FB864C0D498728A55453EBA756", "FBB698AD4C86490D8728A55453EBA756"},
        {"0B055FCDBC43184BB093BDA8445D87ED", "CD5F050B43BC4B18B093BDA8445D87ED"},
        {"17A9A79C9C70EF4596D736356FBD0A0E", "9CA7A917709C45EF96D736356FBD0A0E"},
        {"E2D2A5660C21B2448D89C787D2735DB9", "66A5D2E2210C44B28D89C787D2735DB9"},
        {"99B1C951DF8DAB46888131AFF8B018A2", "51C9B1998DDF46AB888131AFF8B018A2"},
        {"F53016BFEEA9964BB2D46DDAC4C52898", "BF1630F5A9EE4B96B2D46DDAC4C52898"},
        {"50656479C78A7A428F6F82E55C878347", "796465508AC7427A8F6F82E55C878347"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const FUID id = fromBytes(c.stored);
        EXPECT_EQ(text(id), c.text);
        FUID back;
        ASSERT_TRUE(back.fromString(c.text));
        EXPECT_EQ(back, id);
    }
}

TEST(Fuid, FromStringTakesExactly32HexDigitsOfEitherCase)
{
    const FUID example = fromBytes("9C03D71B664D9B438CC54127F9FE0D22");
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"1bd7039c4d66439b8cc54127f9fe0d22", true},
        {"1Bd7039C4d66439B8cC54127F9fe0D22", true},
        {"1BD7039C4D66439B8CC54127F9FE0D2", false},    // 31
        {"1BD7039C4D66439B8CC54127F9FE0D220", false},  // 33
        {"", false},
        {"1BD7039C4D66439B8CC54127F9FE0DZ2", false},
        {"{BD7039C4D66439B8CC54127F9FE0D22", false},
        {"1BD7039C-D66439B8CC54127F9FE0D22", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a non-zero id, so that a refused text that cleared or partly overwrote the
        // id would show.
        FUID id = fromBytes("00000000000000000000000000000001");
        const FUID before = id;
        EXPECT_EQ(id.fromString(c.text), c.accepted);
        EXPECT_EQ(id, c.accepted ? example : before);
    }
    FUID id;
    EXPECT_FALSE(id.fromString(nullptr));
}

TEST(Fuid, FourValuesRoundTrip)
{
    const FUID example = fromBytes("9C03D71B664D9B438CC54127F9FE0D22");
    uint32 l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    // The first value reads bytes 3 to 0 (9C 03 D7 1B gives 1BD7039C), the second bytes 5, 4, 7, 6
    // (66 4D 9B 43 gives 4D66439B); the last two take bytes 8 to 15 in order.
    example.to4Int(l1, l2, l3, l4);
    EXPECT_EQ(l1, 0x1BD7039Cu);
    EXPECT_EQ(l2, 0x4D66439Bu);
    EXPECT_EQ(l3, 0x8CC54127u);
    EXPECT_EQ(l4, 0xF9FE0D22u);
    EXPECT_EQ(example.getLong1(), l1);
    EXPECT_EQ(example.getLong2(), l2);
    EXPECT_EQ(example.getLong3(), l3);
    EXPECT_EQ(example.getLong4(), l4);
    FUID rebuilt;
    rebuilt.from4Int(l1, l2, l3, l4);
    // Compares raw bytes, so the check does not lean on operator==.
    EXPECT_EQ(std::memcmp(rebuilt.data(), example.data(), 16), 0);
    EXPECT_EQ(FUID(l1, l2, l3, l4), example);
    // The text form shows the four values in order.
    EXPECT_EQ(text(example), "1BD7039C4D66439B8CC54127F9FE0D22");
}

TEST(Fuid, EmptyValidGenerateCopyCompare)
{
    FUID empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(text(empty), std::string(32, '0'));
    FUID a, b;
    ASSERT_TRUE(a.generate());
    ASSERT_TRUE(b.generate());
    EXPECT_TRUE(a.isValid());
    EXPECT_NE(a, b);
    EXPECT_TRUE(a < b || b < a);
    FUID copy = a;
    EXPECT_EQ(copy, a);
    Quellmark::TUID raw;
    a.toTUID(raw);
    EXPECT_EQ(FUID(raw), a);
    a.toString(nullptr);  // writes nothing
}

TEST(Fuid, InterfaceIdsInTheComLayout)
{
    EXPECT_EQ(text(FUID(Quellmark::FUnknown::iid)), "0000000000000000C000000000000046");
    EXPECT_EQ(text(FUID(Quellmark::IBStream::iid)), "C3BF6EA2309947529B6BF9901EE33E9B");
    // The first stored byte is the last of the text's first group, C3BF6EA2. The cast is needed
    // where char is signed, since 0xA2 would read as -94 there.
    EXPECT_EQ(static_cast<unsigned char>(Quellmark::IBStream::iid[0]), 0xA2);
}

}  // namespace
