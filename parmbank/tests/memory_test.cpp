/*
 * Checks the parameter memory by itself, without a bank or a unit: a test writes values, then
 * reads back what the memory made of them. One write can set off others, such as a partner
 * channel's copy, strip values from a morph position, reverb presets, cleared solos or a strip
 * reset, and most tests compare those follow-up values. Changes also leave marks, a word per
 * parameter instance and a mask per group, so tests that look at marks clear them after their
 * setup. The last test ties both together by writing random values and demanding a mark wherever
 * something changed.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "parmbank/memory.h"

namespace parmbank {
namespace {

// gtest builds a new fixture object for each test, so mem starts with its fresh contents every
// time.
class Memory : public ::testing::Test {
protected:
    int32_t V(uint16_t id, uint16_t instance = 0, uint16_t element = 0) const
    {
        // An odd starting value, so that a read which stores nothing stands out in the failure
        // output.
        int32_t v = -12345;
        EXPECT_TRUE(Ok(mem.Read(id, instance, element, &v))) << id << "/" << instance << "/" << element;
        return v;
    }
    // The flags come before the element, so a write to an array element has to spell out
    // kWriteClamp. A failed ASSERT here leaves this helper only; the calling test goes on.
    void W(uint16_t id, uint16_t instance, int32_t value, uint32_t flags = kWriteClamp, uint16_t element = 0)
    {
        ASSERT_TRUE(Ok(mem.Write(id, instance, element, value, flags))) << id << "/" << instance;
    }

    ParmMemory mem;
};

TEST_F(Memory, FreshContents)
{
    for (uint16_t s = 0; s < 8; ++s) {
        EXPECT_EQ(V(FxCompAttack, s), 184);
        EXPECT_EQ(V(FxStereoLinkOnf, s), 0);
        EXPECT_EQ(V(FxCompDrive, s), 100);
        EXPECT_EQ(V(MorphSystemName, s, 0), '0');
        EXPECT_EQ(V(MorphSystemName, s, 7), 'c');
        EXPECT_EQ(V(MorphSystemId, s, 3), '1');
    }
    for (uint16_t c = 0; c < 20; ++c) {
        // Channels 16-19 start out as the pairs 16/17 and 18/19, the others unpaired. Tests that
        // need them single must undo this first.
        EXPECT_EQ(V(ChPairOnf, c), c >= 16 ? 1 : 0);
        EXPECT_EQ(V(ChFaderLinkOnf, c), 1);
    }
    EXPECT_EQ(V(FxRevBal), 127);
    // Filling in the fresh contents is not a change and leaves no mark.
    EXPECT_EQ(mem.TakeChangeMask(), 0u);
}

TEST_F(Memory, AddressErrors)
{
    int32_t v = 0;
    EXPECT_EQ(mem.Read(kParamCount, 0, 0, &v), ParmStatus::BadId);
    EXPECT_EQ(mem.Read(ChHpfOnf, 20, 0, &v), ParmStatus::BadInstance);
    EXPECT_EQ(mem.Read(FxRevType, 1, 0, &v), ParmStatus::BadInstance);
    // The addresses in this test are the first ones past the end. Morph rows number 8 systems * 9
    // rows = 72, so 71 is the last valid instance.
    EXPECT_EQ(mem.Read(MorphCompAttack, 72, 0, &v), ParmStatus::BadInstance);
    EXPECT_EQ(mem.Read(MorphSystemName, 0, 256, &v), ParmStatus::BadElement);
    EXPECT_EQ(mem.Read(MorphSystemId, 0, 4, &v), ParmStatus::BadElement);
    EXPECT_EQ(mem.Read(FxRevType, 0, 1, &v), ParmStatus::BadElement);
    EXPECT_EQ(mem.Write(ChHpfOnf, 20, 0, 1, kWriteClamp), ParmStatus::BadInstance);
    EXPECT_EQ(mem.Write(kParamCount, 0, 0, 1, kWriteClamp), ParmStatus::BadId);
}

TEST_F(Memory, ClampRelativeForce)
{
    bool changed = false;
    // Out of range without clamping fails and stores nothing.
    EXPECT_EQ(mem.Write(ChSendBus1Level, 3, 0, 200, 0), ParmStatus::OutOfRange);
    // The refused 200 left the fresh value of 103 in place.
    EXPECT_EQ(V(ChSendBus1Level, 3), 103);
    EXPECT_TRUE(Ok(mem.Write(ChSendBus1Level, 3, 0, 200, kWriteClamp, &changed)));
    EXPECT_TRUE(changed);
    EXPECT_EQ(V(ChSendBus1Level, 3), 127);
    W(ChSendBus1Pan, 3, -40);
    EXPECT_EQ(V(ChSendBus1Pan, 3), -16);
    W(ChSendBus1Pan, 3, 5, kWriteClamp | kWriteRelative);
    // The sum is formed from the stored value: -16 + 5 = -11.
    EXPECT_EQ(V(ChSendBus1Pan, 3), -11);
    W(FxCompScGain, 2, 300);
    EXPECT_EQ(V(FxCompScGain, 2), 300);
    W(FxCompScGain, 2, 100, kWriteClamp | kWriteRelative);
    // 300 + 100 = 400 is limited to 360.
    EXPECT_EQ(V(FxCompScGain, 2), 360);
    // The limit applies to the sum and not to the increment: 127 - 1000 becomes 0. Limiting -1000
    // to 0 first would have left 127.
    W(ChSendBus1Level, 3, -1000, kWriteClamp | kWriteRelative);
    EXPECT_EQ(V(ChSendBus1Level, 3), 0);

    mem.ClearChanges();
    EXPECT_TRUE(Ok(mem.Write(ChHpfOnf, 5, 0, 0, kWriteClamp, &changed)));
    EXPECT_FALSE(changed);
    EXPECT_EQ(mem.ChangeWord(ChHpfOnf, 5), 0);
    // Force sets the marks even though the value stays the same, while changed still reports the
    // truth about the value. The two must not be derived from each other.
    EXPECT_TRUE(Ok(mem.Write(ChHpfOnf, 5, 0, 0, kWriteClamp | kWriteForce, &changed)));
    EXPECT_FALSE(changed);
    EXPECT_EQ(mem.ChangeWord(ChHpfOnf, 5), kChangeBits);
}

TEST_F(Memory, ChangeMarks)
{
    W(FxRevBypass, 0, 1);
    // The word of the instance and the mask of the group are separate: taking the mask empties it
    // but leaves the word, and TakeNotify clears just its own bit in the word.
    EXPECT_EQ(mem.ChangeWord(FxRevBypass, 0), kChangeBits);
    EXPECT_EQ(mem.TakeChangeMask(), uint32_t(kGroupReverb));
    EXPECT_EQ(mem.TakeChangeMask(), 0u);
    EXPECT_TRUE(mem.TakeNotify(FxRevBypass, 0));
    EXPECT_FALSE(mem.TakeNotify(FxRevBypass, 0));
    EXPECT_EQ(mem.ChangeWord(FxRevBypass, 0), kChangeBits & ~kChangeNotify);

    // Every instance's mark at once.
    (void)mem.TakeChangeMask();
    W(ChSendBus1Level, 2, 9);
    W(ChSendBus1Level, 5, 9);
    uint8_t marked[kInputChannels] = {};
    // A buffer one entry short gives 0 and must leave the marks in place; the next call still
    // finds both.
    EXPECT_EQ(mem.TakeNotifyMarks(ChSendBus1Level, marked, kInputChannels - 1), 0);  // too short
    EXPECT_EQ(mem.TakeNotifyMarks(ChSendBus1Level, marked, kInputChannels), 2);
    for (uint16_t i = 0; i < kInputChannels; ++i) EXPECT_EQ(marked[i], i == 2 || i == 5 ? 1 : 0) << i;
    EXPECT_EQ(mem.TakeNotifyMarks(ChSendBus1Level, marked, kInputChannels), 0);
    // The bulk call cleared the same bit that TakeNotify reads, so a mark is handed out once,
    // whichever of the two is used.
    EXPECT_FALSE(mem.TakeNotify(ChSendBus1Level, 2));
    EXPECT_EQ(mem.TakeNotifyMarks(kParamCount, marked, kInputChannels), 0);

    ParmMemory temporary;
    temporary.SetChangeMarking(false);
    // Position 60 also recomputes the strip's values, the attack going from 184 to 215. With
    // marking off, neither the written value nor the derived ones may be marked.
    ASSERT_TRUE(Ok(temporary.Write(FxMorphValue, 0, 0, 60, kWriteClamp)));
    EXPECT_EQ(temporary.TakeChangeMask(), 0u);
    EXPECT_EQ(temporary.ChangeWord(FxMorphValue, 0), 0);
    EXPECT_EQ(temporary.ChangeWord(FxCompAttack, 0), 0);
}

TEST_F(Memory, MorphInterpolation)
{
    struct Case {
        int32_t position;
        int32_t attack;
    };
    // Rows of system 0: attack 184, 165, 147, 181, 215, 200, 185, 135, 95.
    const Case cases[] = {{0, 184}, {7, 175}, {15, 165}, {16, 163}, {30, 147}, {60, 215}, {105, 135}, {119, 97}, {120, 95}};
    for (const Case& c : cases) {
        W(FxMorphValue, 0, c.position);
        EXPECT_EQ(V(FxCompAttack, 0), c.attack) << c.position;
    }
    // Position 15 gives row 1 exactly, every column.
    W(FxMorphValue, 0, 15);
    for (uint16_t i = 0; i < kMorphRowParamCount; ++i) {
        EXPECT_EQ(V(kMorphedStripParams[i], 0), kDefaultMorphRows[1][i]) << i;
    }
    // Strip 3 follows morph system 3 only.
    W(MorphCompRatio, 3 * 9 + 8, 120);
    W(FxMorphValue, 3, 120);
    EXPECT_EQ(V(FxCompRatio, 3), 120);
    // Strip 0 still stands at position 15, so it keeps the value from row 1 of its own system.
    EXPECT_EQ(V(FxCompRatio, 0), kDefaultMorphRows[1][2]);
    EXPECT_EQ(mem.ChangeWord(FxCompRatio, 3), kChangeBits);
}

TEST(MorphInterpolation, LimitsToTheRange)
{
    // Index 0 is the attack (57-283), index 14 the low-shelf frequency (4-72).
    EXPECT_EQ(InterpolateMorph(0, 0, 0, 0), 57);
    EXPECT_EQ(InterpolateMorph(300, 300, 120, 0), 283);
    // Position 105 falls exactly on a row, so the first value, 100, counts in full and is limited
    // to 72. The case below is 10 + 30 * 5 / 15 = 20, inside the range.
    EXPECT_EQ(InterpolateMorph(100, 4, 105, 14), 72);
    EXPECT_EQ(InterpolateMorph(10, 40, 5, 14), 20);
}

// A fader link setting for channel 3 and whether pairing then copies the send levels from channel
// 2.
struct PairCase {
    int oddFaderLink;
    bool levelsCopied;
};

// gtest finds this function by its name and prints the case in words instead of as raw bytes.
void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << "odd fader link " << c.oddFaderLink;
}

// Memory already derives from Test, so the parameter is added through the interface class, which
// does not.
class Pairing : public Memory, public ::testing::WithParamInterface<PairCase> {};

TEST_P(Pairing, OddChannelTakesTheEvenChannel)
{
    // Must come before the pairing, because its value at that moment decides whether the levels
    // are copied.
    W(ChFaderLinkOnf, 3, GetParam().oddFaderLink);  // the fader link rule sets both channels
    W(ChHpfOnf, 2, 1);
    W(ChPhaseOnf, 2, 1);
    W(CompEqPatch, 2, 2);
    W(ChSendBus1Level, 2, 50);
    W(ChSendBus1Pan, 2, -4);
    W(ChSendBusFLevel, 2, 99);
    W(ChSendBus3SoloOnf, 2, 1);
    // Drops the marks of the setup, so those checked below come from the pairing alone.
    mem.ClearChanges();

    // The pairing is written on the odd channel, yet the values still flow from 2 to 3: the
    // direction depends on the channel number and not on the side written.
    W(ChPairOnf, 3, 1);
    EXPECT_EQ(V(ChPairOnf, 2), 1);
    EXPECT_EQ(V(ChPairOnf, 3), 1);
    EXPECT_EQ(V(ChHpfOnf, 3), 1);
    EXPECT_EQ(V(CompEqPatch, 3), 2);
    EXPECT_EQ(V(ChSendBusFLevel, 3), 99);
    EXPECT_EQ(V(ChSendBus3SoloOnf, 3), 1);
    EXPECT_EQ(V(ChPhaseOnf, 3), 0);     // its own phase
    EXPECT_EQ(V(ChSendBus1Pan, 3), 0);  // its own pans
    // 50 is channel 2's level, 103 the fresh level that channel 3 keeps when the fader link is
    // off.
    EXPECT_EQ(V(ChSendBus1Level, 3), GetParam().levelsCopied ? 50 : 103);
    EXPECT_EQ(V(ChFaderLinkOnf, 3), GetParam().oddFaderLink);
    EXPECT_EQ(V(SysSoloOnf), 1);
    // Channel parameters other than phase, fader link and pans are marked on both channels.
    EXPECT_EQ(mem.ChangeWord(ChSendBus10Level, 2), kChangeBits);
    EXPECT_EQ(mem.ChangeWord(ChPairOnf, 3), kChangeBits);
    EXPECT_EQ(mem.ChangeWord(ChPhaseOnf, 3), 0);
    EXPECT_EQ(mem.ChangeWord(ChSendBus1Pan, 2), 0);
    // Other channels keep their values.
    EXPECT_EQ(V(ChHpfOnf, 1), 0);
    EXPECT_EQ(V(ChHpfOnf, 4), 0);

    W(ChPairOnf, 2, 0);
    EXPECT_EQ(V(ChPairOnf, 2), 0);
    EXPECT_EQ(V(ChPairOnf, 3), 0);
}

INSTANTIATE_TEST_SUITE_P(FaderLink, Pairing, ::testing::Values(PairCase{0, false}, PairCase{1, true}));

TEST_F(Memory, FaderLinkDecidesWhetherSendLevelsMirror)
{
    W(ChPairOnf, 0, 1);
    W(ChFaderLinkOnf, 0, 0);
    EXPECT_EQ(V(ChFaderLinkOnf, 1), 0);
    W(ChSendBus1Level, 0, 40);
    EXPECT_EQ(V(ChSendBus1Level, 1), 103);
    W(ChHpfOnf, 0, 1);  // other parameters still mirror
    EXPECT_EQ(V(ChHpfOnf, 1), 1);

    // The levels go out from the channel on which the link is switched on, here 0 to 1, and
    // overwrite the partner's 103 with 40.
    W(ChFaderLinkOnf, 0, 1);  // the partner takes this channel's levels
    EXPECT_EQ(V(ChFaderLinkOnf, 1), 1);
    EXPECT_EQ(V(ChSendBus1Level, 1), 40);
    W(ChSendBus1Level, 0, 60);
    EXPECT_EQ(V(ChSendBus1Level, 1), 60);
    W(ChSendBus2Level, 1, 70);  // either side of the pair
    EXPECT_EQ(V(ChSendBus2Level, 0), 70);
}

TEST_F(Memory, PartnerWritesLeaveExcludedParametersAndDoNotRecurse)
{
    W(ChPairOnf, 4, 1);
    W(ChPhaseOnf, 4, 1);
    W(ChSendBus7Pan, 4, 9);
    EXPECT_EQ(V(ChPhaseOnf, 5), 0);
    EXPECT_EQ(V(ChSendBus7Pan, 5), 0);
    // A relative write reaches the partner exactly once.
    W(ChSendBusFLevel, 4, 10);
    W(ChSendBusFLevel, 4, 3, kWriteClamp | kWriteRelative);
    // 10 + 3 = 13 on both sides. If the partner's write were mirrored back as another relative
    // write, the sum would go past 13.
    EXPECT_EQ(V(ChSendBusFLevel, 4), 13);
    EXPECT_EQ(V(ChSendBusFLevel, 5), 13);
    // On channels 16-19 phase and pans mirror too.
    W(ChPhaseOnf, 17, 1);
    W(ChSendBus1Pan, 17, -7);
    EXPECT_EQ(V(ChPhaseOnf, 16), 1);
    EXPECT_EQ(V(ChSendBus1Pan, 16), -7);
    // Linked strips: FxStereoLinkOnf is never mirrored, other strip values are, and so are
    // the morph systems and morph rows.
    W(ChPairOnf, 0, 1);
    ASSERT_EQ(V(FxStereoLinkOnf, 0), 1);
    ASSERT_EQ(V(FxStereoLinkOnf, 1), 1);
    W(FxCompDrive, 0, 5);
    EXPECT_EQ(V(FxCompDrive, 1), 5);
    // The relative write starts from strip 1's mirrored value: 5 + 6 = 11, and strip 0 takes the
    // result.
    W(FxCompDrive, 1, 6, kWriteClamp | kWriteRelative);
    EXPECT_EQ(V(FxCompDrive, 0), 11);
    EXPECT_EQ(V(FxCompDrive, 1), 11);
    // Row 2 of system 1 is instance 11. Its partner is the same row of system 0, instance 2, so
    // mirroring has to move by nine rows and not by one.
    W(MorphCompKnee, 1 * 9 + 2, 0);
    EXPECT_EQ(V(MorphCompKnee, 0 * 9 + 2), 0);
    W(MorphSystemName, 0, 'Z', kWriteClamp, 3);
    EXPECT_EQ(V(MorphSystemName, 1, 3), 'Z');
    W(FxStereoLinkOnf, 0, 0);  // the link follows the pair: the rule sets it back
    EXPECT_EQ(V(FxStereoLinkOnf, 0), 1);
    // Head amps have no partner.
    W(HaP48VOnf, 0, 1);
    EXPECT_EQ(V(HaP48VOnf, 1), 0);
}

TEST_F(Memory, StripLinkCopiesTheEvenStrip)
{
    W(FxCompDrive, 2, 33);
    // Row 5 of system 2 is instance 23 and its copy in system 3 is instance 32. These values are
    // set before the link exists, so they reach strip 3 through the copy made on linking and not
    // by mirroring.
    W(MorphEqMidQual, 2 * 9 + 5, 40);
    W(MorphSystemName, 2, 'X', kWriteClamp, 0);
    W(ChPairOnf, 2, 1);  // mode 0, e 0: strip 2 follows the pair of channel 2
    EXPECT_EQ(V(FxStereoLinkOnf, 2), 1);
    EXPECT_EQ(V(FxStereoLinkOnf, 3), 1);
    EXPECT_EQ(V(FxCompDrive, 3), 33);
    EXPECT_EQ(V(MorphEqMidQual, 3 * 9 + 5), 40);
    EXPECT_EQ(V(MorphSystemName, 3, 0), 'X');
    W(ChPairOnf, 2, 0);
    EXPECT_EQ(V(FxStereoLinkOnf, 2), 0);
    EXPECT_EQ(V(FxStereoLinkOnf, 3), 0);
    EXPECT_EQ(V(FxCompDrive, 3), 33);  // unlinking copies nothing back
}

// Three routing settings and the pairs made under them, with the strip links that must result.
struct AllowanceCase {
    int32_t dio, compEq, extFx;
    std::vector<uint16_t> pairedChannels;  // even channels to pair (16-19 are paired fresh)
    uint8_t linkedStrips;                  // bit s: strip s linked
};

void PrintTo(const AllowanceCase& c, std::ostream* os)
{
    *os << "dio " << c.dio << " compeq " << c.compEq << " extfx " << c.extFx;
}

// Runs the table of cases at the end of this group against a fresh memory each time.
class StripLinkAllowance : public Memory, public ::testing::WithParamInterface<AllowanceCase> {};

TEST_P(StripLinkAllowance, FollowsTheRoutingModes)
{
    const AllowanceCase& c = GetParam();
    // The two pairs present from the start are undone, so that the listed channels are the sole
    // pairs in a case.
    W(ChPairOnf, 16, 0);
    W(ChPairOnf, 18, 0);
    W(SysExtFxMode, 0, c.extFx);
    W(SysCompEqPatchMode, 0, c.compEq);
    W(SysDioPatchMode, 0, c.dio);
    for (uint16_t ch : c.pairedChannels) {
        W(ChPairOnf, ch, 1);
    }
    for (uint16_t s = 0; s < 8; ++s) {
        EXPECT_EQ(V(FxStereoLinkOnf, s), (c.linkedStrips >> s) & 1) << "strip " << s;
    }
}

// Which pair a strip follows depends on the modes. In mode 0 pairs 0 and 6 link strips 0, 1, 6 and
// 7; with compeq 1 the pairs 8 and 14 link the same four. In mode 4 no pair is needed: extfx 1 and
// 3 link all eight strips, and extfx 2 links none, even with channel 0 paired.
INSTANTIATE_TEST_SUITE_P(Modes, StripLinkAllowance,
                         ::testing::Values(AllowanceCase{0, 0, 0, {0, 6}, 0b11000011}, AllowanceCase{0, 0, 0, {8}, 0},
                                           AllowanceCase{0, 1, 0, {8, 14}, 0b11000011}, AllowanceCase{1, 1, 0, {16}, 0b11000000},
                                           AllowanceCase{1, 1, 0, {12}, 0b00110000}, AllowanceCase{2, 1, 0, {16, 10}, 0b00111100},
                                           AllowanceCase{2, 1, 0, {14}, 0}, AllowanceCase{3, 1, 0, {18, 16}, 0b00001111},
                                           AllowanceCase{3, 0, 0, {4}, 0b00110000}, AllowanceCase{4, 0, 1, {}, 0b11111111},
                                           AllowanceCase{4, 1, 3, {}, 0b11111111}, AllowanceCase{4, 0, 2, {0}, 0}));

TEST_F(Memory, ReverbTypePresets)
{
    W(FxRevType, 0, 2);
    EXPECT_EQ(V(FxRevDecay), 5);
    EXPECT_EQ(V(FxRevDiff), 8);
    EXPECT_EQ(V(FxRevHpf), 12);
    EXPECT_EQ(V(FxRevLpf), 53);
    EXPECT_EQ(V(FxAuronSize), 18);
    EXPECT_EQ(V(FxRevHighRatio), 9);
    EXPECT_EQ(V(FxRevLowRatio), 10);
    EXPECT_EQ(mem.ChangeWord(FxRevIniDly, 0), kChangeBits);
    mem.ClearChanges();
    W(FxRevDecay, 0, 40);
    mem.ClearChanges();
    W(FxRevType, 0, 2);  // the same type again changes nothing
    // The decay set by hand survives, because the presets are loaded when the type changes and not
    // whenever it is written.
    EXPECT_EQ(V(FxRevDecay), 40);
    EXPECT_EQ(mem.TakeChangeMask(), 0u);
    W(FxRevType, 0, 1);
    EXPECT_EQ(V(FxRevDiff), 8);
    EXPECT_EQ(V(FxRevHpf), 6);
    EXPECT_EQ(V(FxRevLpf), 48);
    EXPECT_EQ(V(FxAuronSize), 15);
    EXPECT_EQ(V(FxRevHighRatio), 7);
    EXPECT_EQ(V(FxRevLowRatio), 11);
    // A real change of type replaces the hand-set 40 with the preset's 15.
    EXPECT_EQ(V(FxRevDecay), 15);
    W(FxRevType, 0, 0);
    EXPECT_EQ(V(FxRevDecay), 27);
    EXPECT_EQ(V(FxRevLpf), 52);
}

TEST_F(Memory, SoloFlagAndModeClearing)
{
    W(ChSendBus2SoloOnf, 5, 1);
    EXPECT_EQ(V(SysSoloOnf), 1);
    W(ChSendBus2SoloOnf, 5, 0);
    EXPECT_EQ(V(SysSoloOnf), 0);
    // The flag is derived, so a direct write does not hold: no solo is on and it falls back to 0.
    W(SysSoloOnf, 0, 1);  // recomputed from the solos
    EXPECT_EQ(V(SysSoloOnf), 0);
    W(DawSendBus9SoloOnf, 0, 1);
    EXPECT_EQ(V(SysSoloOnf), 1);

    for (uint16_t c = 0; c < 20; ++c) {
        for (uint16_t k = 0; k < 10; ++k) {
            // Without mirroring, each of the 20 * 10 solos is set by its own write, and paired
            // channels do not fill in for one another.
            ASSERT_TRUE(Ok(mem.Write(ChSendBus1SoloOnf + k, c, 0, 1, kWriteClamp | kWriteNoMirror)));
        }
    }
    for (uint16_t k = 0; k < 10; ++k) {
        W(DawSendBus1SoloOnf + k, 0, 1);
    }
    // Entering mode 4 clears the solos it does not offer: of the 200 channel solos, the 8 * 4 = 32
    // on channels 0-7 and buses 0-3 stay.
    W(SysDioPatchMode, 0, 4);
    for (uint16_t c = 0; c < 20; ++c) {
        for (uint16_t k = 0; k < 10; ++k) {
            EXPECT_EQ(V(ChSendBus1SoloOnf + k, c), (c <= 7 && k <= 3) ? 1 : 0) << c << "/" << k;
        }
    }
    for (uint16_t k = 0; k < 10; ++k) {
        EXPECT_EQ(V(DawSendBus1SoloOnf + k), k <= 3 ? 1 : 0);
    }
    EXPECT_EQ(V(SysSoloOnf), 1);
}

TEST(SoloAvailability, ByMode)
{
    struct Case {
        int32_t mode;
        uint16_t channel, bus;
        bool available;
    };
    // The rows sit on both sides of the limits: in mode 1 channel 13 is available and 14 is not,
    // and channel 17 has bus 6 while channel 16 lacks bus 7. Mode 5 stands for a number outside
    // the modes tested above.
    const Case cases[] = {
        {0, 15, 7, true}, {0, 16, 0, false}, {0, 0, 8, false},  {1, 13, 8, true}, {1, 14, 0, false}, {1, 17, 6, true}, {1, 16, 7, false},
        {1, 0, 9, false}, {2, 11, 5, true},  {2, 12, 0, false}, {2, 16, 8, true}, {2, 0, 6, false},  {3, 7, 3, true},  {3, 19, 9, true},
        {3, 8, 0, false}, {3, 0, 4, false},  {4, 7, 3, true},   {4, 8, 0, false}, {4, 0, 4, false},  {5, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SoloAvailable(c.mode, c.channel, c.bus), c.available) << c.mode << " " << c.channel << " " << c.bus;
    }
}

TEST_F(Memory, StripReset)
{
    // Moves strip 3 away from its reset state. Row 0 of its morph system gets an attack of 200,
    // different from the fresh 184, so the check below can tell where the value came from.
    auto dirty = [&] {
        W(FxCompDrive, 3, 50);
        W(FxMorphValue, 3, 30);
        W(FxEqBypass, 3, 1);
        W(FxCompBypass, 3, 1);
        W(MorphCompAttack, 3 * 9, 200);  // row 0 of system 3
    };
    // The reset puts the position back to 0 but keeps the morph rows: the attack must be 200, from
    // the edited row 0, and not the fresh 184.
    auto wasReset = [&] {
        return V(FxCompDrive, 3) == 100 && V(FxMorphValue, 3) == 0 && V(FxEqBypass, 3) == 0 && V(FxCompBypass, 3) == 0 &&
               V(FxCompAttack, 3) == 200;
    };
    dirty();
    W(SysCompEqPatchMode, 0, 1);
    EXPECT_TRUE(wasReset());
    EXPECT_EQ(V(SysStoredCompEqPatchMode), 1);

    dirty();
    W(SysDioPatchMode, 0, 1);  // not entering or leaving mode 4
    EXPECT_FALSE(wasReset());
    W(SysDioPatchMode, 0, 4);
    EXPECT_TRUE(wasReset());
    // The stored mode is derived from the routing: 2 in mode 4, and 1 again after leaving it, with
    // SysCompEqPatchMode still at 1.
    EXPECT_EQ(V(SysStoredCompEqPatchMode), 2);

    dirty();
    W(SysDioPatchMode, 0, 0);  // leaving mode 4
    EXPECT_TRUE(wasReset());
    EXPECT_EQ(V(SysStoredCompEqPatchMode), 1);

    dirty();
    mem.ClearChanges();
    W(SysStoredCompEqPatchMode, 0, 0);  // a stored mode other than the current one
    EXPECT_TRUE(wasReset());
    EXPECT_EQ(V(SysStoredCompEqPatchMode), 1);  // derived again
    // Strip 7 was not touched by dirty, so its mark shows that a reset marks strip values even
    // where they stay the same.
    EXPECT_EQ(mem.ChangeWord(FxEqPeqGain, 7), kChangeBits);
}

TEST_F(Memory, ApplyMorphList)
{
    // An entry gives id, element, value and instance in that order. An unknown id such as 300 is
    // passed over, and the list ends at kMorphListEnd, so the knee entry behind it has no effect.
    const MorphTableEntry entries[] = {
        {MorphCompAttack, 0, 999, 10, 0},                               // clamped
        {MorphSystemName, 5, 'Q', 1, 0},  {300, 0, 1, 0, 0},            // skipped
        {kMorphListEnd, 0, 1, 0, 0},      {MorphCompKnee, 0, 0, 0, 0},  // after the end
    };
    ASSERT_TRUE(Ok(mem.ApplyMorphList(entries)));
    EXPECT_EQ(V(MorphCompAttack, 10), 283);
    EXPECT_EQ(V(MorphSystemName, 1, 5), 'Q');
    EXPECT_EQ(V(MorphSystemName, 1, 3), 'B');
    EXPECT_EQ(V(MorphCompKnee, 0), 1);
    const MorphTableEntry bad[] = {{MorphCompKnee, 0, 0, 72, 0}};
    // Unlike an unknown id, a bad instance is an error: 72 is one past the last morph row.
    EXPECT_EQ(mem.ApplyMorphList(bad), ParmStatus::BadInstance);
}

TEST_F(Memory, NameBytesAboveAsciiKeepTheirByte)
{
    W(MorphSystemName, 2, 0xE9, kWriteClamp, 0);
    // The element keeps eight bits: 0xE9 is 233, and 233 - 256 = -23.
    EXPECT_EQ(V(MorphSystemName, 2, 0), -23);    // signed storage
    W(MorphSystemName, 2, -23, kWriteClamp, 1);  // the value read back names the same byte
    EXPECT_EQ(V(MorphSystemName, 2, 1), -23);
    W(MorphSystemName, 2, 1, kWriteClamp | kWriteRelative, 1);
    EXPECT_EQ(V(MorphSystemName, 2, 1), -22);
}

TEST_F(Memory, CopyAndCompare)
{
    ParmMemory other(1);
    EXPECT_EQ(other.Mode(), 1);
    // The two were not built alike, as other was given mode 1, yet their values compare equal.
    EXPECT_TRUE(mem.SameValues(other));
    W(FxRevBal, 0, 64);
    EXPECT_FALSE(mem.SameValues(other));
    other.CopyFrom(mem);
    EXPECT_TRUE(mem.SameValues(other));
    // Copying brought a new value into other but counts as no change there.
    EXPECT_EQ(other.TakeChangeMask(), 0u);
}

// Every value that any write changes, by its rules or its partner, is marked changed.
TEST(MemoryProperty, EveryChangedValueIsMarked)
{
    ParmMemory mem;
    // A fixed seed gives the same steps on every run, so the step number in a failure can be
    // reproduced.
    std::mt19937 rng(1234);
    std::vector<uint16_t> interesting = {
        ChPairOnf,  ChFaderLinkOnf,           FxMorphValue,    FxRevType,         SysDioPatchMode,   SysCompEqPatchMode, SysExtFxMode,
        SysSoloOnf, SysStoredCompEqPatchMode, FxStereoLinkOnf, ChSendBus1SoloOnf, DawSendBus3SoloOnf};
    for (int step = 0; step < 1500; ++step) {
        // Odd steps draw from the ids whose writes set off other writes; even steps draw from the
        // whole table. Uniform drawing alone would reach those rules too seldom.
        const uint16_t id = (step % 2) ? interesting[rng() % interesting.size()] : uint16_t(rng() % kParamCount);
        const ParmDescriptor& d = *Descriptor(id);
        const uint16_t instance = uint16_t(rng() % Instances(d));
        const uint16_t element = uint16_t(rng() % d.ArrayLength());
        // Adding the remainder to the minimum keeps the value within the range: for 57-283 it is
        // 57 plus a number from 0 to 226.
        const int32_t value = d.minimum + int32_t(rng() % uint32_t(d.maximum - d.minimum + 1));
        std::vector<int32_t> before;
        // The snapshot is a flat list in the order of id, instance and element. The loops after
        // the write must walk in the same order, since the position alone says which value is
        // meant.
        for (const ParmDescriptor& p : ParmTable()) {
            for (uint16_t i = 0; i < Instances(p); ++i) {
                for (uint16_t e = 0; e < p.ArrayLength(); ++e) {
                    int32_t v = 0;
                    mem.Read(p.paramId, i, e, &v);
                    before.push_back(v);
                }
            }
        }
        // Comes after the snapshot and right before the write, so that marks left by earlier steps
        // cannot hide a missing one.
        mem.ClearChanges();
        ASSERT_TRUE(Ok(mem.Write(id, instance, element, value, kWriteClamp)));
        size_t at = 0;
        for (const ParmDescriptor& p : ParmTable()) {
            for (uint16_t i = 0; i < Instances(p); ++i) {
                bool differs = false;
                for (uint16_t e = 0; e < p.ArrayLength(); ++e) {
                    int32_t v = 0;
                    mem.Read(p.paramId, i, e, &v);
                    // The bitwise form evaluates its right side each time. A short-circuiting ||
                    // would skip at++ after the first difference and shift the comparisons that
                    // follow.
                    differs |= v != before[at++];
                }
                // Marks exist per instance, so one differing element is enough to require one. The
                // reverse is not checked, because forced writes mark values that stay the same.
                if (differs) {
                    ASSERT_EQ(mem.ChangeWord(p.paramId, i), kChangeBits)
                        << "step " << step << ": writing " << d.name << " changed " << p.name << "/" << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace parmbank
