/*
 * Checks the parameter table as a whole and row by row. One walk over the ids proves the rules
 * that every descriptor must keep, and a parameterized suite then compares a sample of rows with
 * literal values. The remaining tests fix the member count of each block, the values a new memory
 * starts with, and the defaults that depend on the reverb type. The tests only call lookup
 * functions and share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parmbank/param_table.h"

namespace parmbank {
namespace {

// An id doubles as the position of its row: looking up id n must give a descriptor whose paramId
// is n. A row inserted in the middle therefore has to shift every later id with it.
TEST(ParmTable, EveryIdHasItsDescriptor)
{
    ASSERT_EQ(ParmTable().size(), kParamCount);
    // Running end of the rows seen so far. Each descriptor must start exactly there, so the image
    // is packed in id order with no gaps: a one-byte scalar with 20 instances moves the next
    // offset on by 20.
    uint32_t offset = 0;
    for (uint16_t id = 0; id < kParamCount; ++id) {
        const ParmDescriptor* d = Descriptor(id);
        // Stops the test here, since the checks below dereference the descriptor.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->paramId, id);
        EXPECT_EQ(d->linkedId, kNoLinkedId);
        EXPECT_EQ(d->changeBits, 0xEu);
        EXPECT_TRUE(d->size == 1 || d->size == 2);
        // The default must lie inside its own range, bounds included. The name is added because
        // the failing line alone would not tell which row broke the rule.
        EXPECT_LE(d->minimum, d->defaultValue) << d->name;
        EXPECT_LE(d->defaultValue, d->maximum) << d->name;
        EXPECT_EQ(d->offset, offset) << d->name;
        offset += Instances(*d) * d->ArrayLength() * d->size;
    }
    EXPECT_EQ(ImageSize(), offset);
    // kParamCount is the first id past the table and 0xFFFF the largest a uint16_t can hold; both
    // must give null, not a neighbouring row.
    EXPECT_EQ(Descriptor(kParamCount), nullptr);
    EXPECT_EQ(Descriptor(0xFFFF), nullptr);
}

// Expected values of one row. The suite fills it by position, so reordering the members would
// silently reassign the literals below.
struct RowCase {
    uint16_t id;
    const char* name;
    uint8_t size;
    bool isSigned;
    uint16_t array;
    uint16_t block;
    int32_t min, max, def;
    int32_t rule;
    uint32_t group;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the parameter's name with
// a failure; otherwise it would dump the raw bytes of the struct.
void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParmTableRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(ParmTableRows, DescriptorMatchesTheUnitsMap)
{
    const RowCase& c = GetParam();
    const ParmDescriptor& d = *Descriptor(c.id);
    EXPECT_STREQ(d.name, c.name);
    EXPECT_EQ(d.size, c.size);
    // Compared on its own and not derived from the range: MorphSystemName is marked signed
    // although its range is 0 to 255.
    EXPECT_EQ(d.IsSigned(), c.isSigned);
    EXPECT_EQ(d.ArrayLength(), c.array);
    // Scalars store 0, arrays store their length with the top bit set: 4 elements give 0x8004 and
    // 256 give 0x8100.
    EXPECT_EQ(d.arrayWord, c.array > 1 ? (0x8000 | c.array) : 0);
    EXPECT_EQ(d.blockId, c.block);
    EXPECT_EQ(d.minimum, c.min);
    EXPECT_EQ(d.maximum, c.max);
    EXPECT_EQ(d.defaultValue, c.def);
    EXPECT_EQ(d.ruleSelector, c.rule);
    EXPECT_EQ(d.group, c.group);
}

// A sample of the table, so a changed row is noticed here only if it is listed. FxCompAttack reads
// as id 109, two bytes, unsigned, scalar, block 2, range 57 to 283, default 57, rule 0, group
// 0x200; its maximum would not fit in one byte.
INSTANTIATE_TEST_SUITE_P(Rows, ParmTableRows,
                         ::testing::Values(RowCase{0, "ChPairOnf", 1, false, 1, 1, 0, 1, 0, -1, 0x1},
                                           RowCase{3, "CompEqPatch", 1, false, 1, 1, 0, 2, 0, 0, 0x1},
                                           RowCase{4, "ChSendBus1SoloOnf", 1, false, 1, 1, 0, 1, 0, 2, 0x2},
                                           RowCase{23, "ChSendBus10Onf", 1, false, 1, 1, 0, 1, 1, 2, 0x2},
                                           RowCase{34, "ChSendBus10Level", 1, false, 1, 1, 0, 127, 103, 0, 0x2},
                                           RowCase{36, "ChSendBus1Pan", 1, true, 1, 1, -16, 16, 0, 0, 0x2},
                                           RowCase{55, "DawSendBus10SoloOnf", 1, false, 1, 0, 0, 1, 0, 2, 0x100},
                                           RowCase{85, "DawSendBus10Bal", 1, true, 1, 0, -16, 16, 0, 0, 0x100},
                                           RowCase{105, "DawSendBusF10Level", 1, false, 1, 0, 0, 127, 0, 0, 0x100},
                                           RowCase{106, "FxStereoLinkOnf", 1, false, 1, 2, 0, 1, 0, 1, 0x200},
                                           RowCase{109, "FxCompAttack", 2, false, 1, 2, 57, 283, 57, 0, 0x200},
                                           RowCase{116, "FxCompScGain", 2, false, 1, 2, 0, 360, 180, 0, 0x200},
                                           RowCase{118, "FxMorphValue", 1, false, 1, 2, 0, 120, 0, -1, 0x200},
                                           RowCase{125, "FxEqLsvFreq", 1, false, 1, 2, 4, 72, 4, 0, 0x200},
                                           RowCase{129, "FxRevType", 1, false, 1, 0, 0, 2, 0, -1, 0x400},
                                           RowCase{134, "FxRevLpf", 1, false, 1, 0, 34, 60, 52, 0, 0x400},
                                           RowCase{139, "FxRevBal", 1, false, 1, 0, 1, 127, 127, 0, 0x400},
                                           RowCase{160, "FxRevExtFxLevel", 1, false, 1, 0, 0, 127, 0, 0, 0x400},
                                           RowCase{190, "MasterBus10Bal", 1, true, 1, 0, -16, 16, 0, 0, 0x800},
                                           RowCase{195, "PatchEqMeter", 1, false, 1, 0, 0, 7, 0, 0, 0x1000},
                                           RowCase{198, "SysHeadphone2Level", 1, false, 1, 0, 0, 100, 0, 0, 0x10000},
                                           RowCase{200, "SysDioPatchMode", 1, false, 1, 0, 0, 4, 0, 7, 0x10000},
                                           RowCase{201, "SysCompEqPatchMode", 1, false, 1, 0, 0, 1, 0, 5, 0x10000},
                                           RowCase{202, "SysExtFxMode", 1, false, 1, 0, 0, 3, 0, 1, 0x10000},
                                           RowCase{203, "SysSoloOnf", 1, false, 1, 0, 0, 1, 0, 2, 0x10000},
                                           RowCase{205, "HaPadOnf", 1, false, 1, 3, 0, 1, 0, 0, 0x2000},
                                           RowCase{206, "MorphSystemName", 1, true, 256, 5, 0, 255, 0, 0, 0x40000},
                                           RowCase{214, "MorphCompScGain", 2, false, 1, 4, 0, 360, 180, 0, 0x20000},
                                           RowCase{223, "MorphEqPeqGain", 2, false, 1, 4, 0, 360, 180, 0, 0x20000},
                                           RowCase{224, "SysStoredCompEqPatchMode", 1, false, 1, 0, 0, 2, 0, 4, 0x10000},
                                           RowCase{225, "ChFaderLinkOnf", 1, false, 1, 1, 0, 1, 1, -1, 0x1},
                                           RowCase{226, "MorphSystemId", 1, true, 4, 5, 0, 255, 0, 0, 0x40000}));

TEST(ParmTable, BlockMembers)
{
    // Belonging to no block still means one instance, whereas the unknown block 6 below has none.
    EXPECT_EQ(BlockMembers(kBlockNone), 1);
    EXPECT_EQ(BlockMembers(kBlockInputChannel), 20);
    EXPECT_EQ(BlockMembers(kBlockChannelStrip), 8);
    EXPECT_EQ(BlockMembers(kBlockHeadAmp), 8);
    // Eight morph systems of nine rows each; row r of system s is instance s * 9 + r, as the
    // fresh-value test computes it.
    EXPECT_EQ(BlockMembers(kBlockMorphRow), 72);
    EXPECT_EQ(BlockMembers(kBlockMorphSystem), 8);
    EXPECT_EQ(BlockMembers(6), 0);
}

// A fresh value may differ from the descriptor's default. FxCompAttack has default 57 but starts
// at 184, and FxEqLsvFreq has default 4 but starts at 32, so neither can stand in for the other.
TEST(ParmTable, FreshValuesCarryTheExceptions)
{
    for (uint16_t c = 0; c < 20; ++c) {
        // The instance matters as well: channels 16 to 19 start at 1, the others at the
        // descriptor's default of 0.
        EXPECT_EQ(FreshValue(*Descriptor(ChPairOnf), c, 0), c >= 16 ? 1 : 0) << c;
    }
    for (uint16_t s = 0; s < 8; ++s) {
        EXPECT_EQ(FreshValue(*Descriptor(FxCompAttack), s, 0), 184);
        EXPECT_EQ(FreshValue(*Descriptor(FxEqLsvFreq), s, 0), 32);
        EXPECT_EQ(FreshValue(*Descriptor(FxCompDrive), s, 0), 100);
        EXPECT_EQ(FreshValue(*Descriptor(FxMorphValue), s, 0), 0);
        // "000101 Basic": id characters 0 0 0 1, name "01 Basic" then zeros.
        std::string id, name;
        for (uint16_t e = 0; e < 4; ++e) {
            id.push_back(static_cast<char>(FreshValue(*Descriptor(MorphSystemId), s, e)));
        }
        for (uint16_t e = 0; e < 256; ++e) {
            const int32_t v = FreshValue(*Descriptor(MorphSystemName), s, e);
            // "01 Basic" has eight characters, so elements 8 to 255 must be zero; they are checked
            // here and kept out of the string compared below.
            if (e >= 8) {
                EXPECT_EQ(v, 0);
            } else {
                name.push_back(static_cast<char>(v));
            }
        }
        EXPECT_EQ(id, "0001");
        EXPECT_EQ(name, "01 Basic");
        // Rows: row 4's threshold offset 90, row 8's knee 2, the same in every system.
        EXPECT_EQ(FreshValue(*Descriptor(MorphCompThreshOfst), s * 9 + 4, 0), 90);
        EXPECT_EQ(FreshValue(*Descriptor(MorphCompKnee), s * 9 + 8, 0), 2);
        EXPECT_EQ(FreshValue(*Descriptor(MorphCompAttack), s * 9 + 1, 0), 165);
    }
    EXPECT_EQ(FreshValue(*Descriptor(ChSendBus1Level), 0, 0), 103);
}

TEST(ParmTable, ReverbTypeDefaults)
{
    struct Case {
        uint16_t id;
        int32_t hall, room, plate;
    };
    const Case cases[] = {
        {FxRevTime, 23, 6, 21},    {FxRevDiff, 10, 8, 8},     {FxRevIniDly, 2, 2, 2},      {FxRevHpf, 4, 6, 12},    {FxRevLpf, 50, 47, 52},
        {FxAuronSize, 29, 15, 18}, {FxRevHighRatio, 8, 7, 9}, {FxRevLowRatio, 12, 11, 10}, {FxRevDecay, 27, 15, 5},
    };
    for (const Case& c : cases) {
        // The array index is the reverb type: 0 hall, 1 room, 2 plate.
        const int32_t expected[3] = {c.hall, c.room, c.plate};
        for (int t = 0; t < 3; ++t) {
            // No expected value is -1, so a call that returned true without writing its output
            // would fail the comparison.
            int32_t v = -1;
            ASSERT_TRUE(ReverbTypeDefault(c.id, t, &v));
            EXPECT_EQ(v, expected[t]) << c.id << " type " << t;
        }
    }
    int32_t v = 0;
    // The two ways to get false: a parameter with no default per type, and a type beyond 0 to 2.
    EXPECT_FALSE(ReverbTypeDefault(FxRevBal, 0, &v));
    EXPECT_FALSE(ReverbTypeDefault(FxRevTime, 3, &v));
}

}  // namespace
}  // namespace parmbank
