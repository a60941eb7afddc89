/*
 * Expands a compact list of rows into one descriptor per parameter id at compile time, and serves
 * those descriptors and the starting values. Build walks the rows in id order and gives each
 * parameter its own run of bytes in the value image and its own run of change slots, so ParmMemory
 * can find a value from the descriptor alone. BlockMembers supplies the instance counts behind
 * both layout and bounds checks. FreshValue fills a new image, and ReverbTypeDefault answers for
 * values that depend on the reverb type. The lookups read constant data and need no lock.
 */
#include "parmbank/param_table.h"

#include <array>
#include <cstring>

namespace parmbank {
namespace {

// clang-format off
constexpr const char* kParamNames[kParamCount] = {
    "ChPairOnf", "ChHpfOnf", "ChPhaseOnf", "CompEqPatch",
    "ChSendBus1SoloOnf", "ChSendBus2SoloOnf", "ChSendBus3SoloOnf", "ChSendBus4SoloOnf",
    "ChSendBus5SoloOnf", "ChSendBus6SoloOnf", "ChSendBus7SoloOnf", "ChSendBus8SoloOnf",
    "ChSendBus9SoloOnf", "ChSendBus10SoloOnf", "ChSendBus1Onf", "ChSendBus2Onf",
    "ChSendBus3Onf", "ChSendBus4Onf", "ChSendBus5Onf", "ChSendBus6Onf",
    "ChSendBus7Onf", "ChSendBus8Onf", "ChSendBus9Onf", "ChSendBus10Onf",
    "ChSendBusFOnf", "ChSendBus1Level", "ChSendBus2Level", "ChSendBus3Level",
    "ChSendBus4Level", "ChSendBus5Level", "ChSendBus6Level", "ChSendBus7Level",
    "ChSendBus8Level", "ChSendBus9Level", "ChSendBus10Level", "ChSendBusFLevel",
    "ChSendBus1Pan", "ChSendBus2Pan", "ChSendBus3Pan", "ChSendBus4Pan",
    "ChSendBus5Pan", "ChSendBus6Pan", "ChSendBus7Pan", "ChSendBus8Pan",
    "ChSendBus9Pan", "ChSendBus10Pan", "DawSendBus1SoloOnf", "DawSendBus2SoloOnf",
    "DawSendBus3SoloOnf", "DawSendBus4SoloOnf", "DawSendBus5SoloOnf", "DawSendBus6SoloOnf",
    "DawSendBus7SoloOnf", "DawSendBus8SoloOnf", "DawSendBus9SoloOnf", "DawSendBus10SoloOnf",
    "DawSendBus1Onf", "DawSendBus2Onf", "DawSendBus3Onf", "DawSendBus4Onf",
    "DawSendBus5Onf", "DawSendBus6Onf", "DawSendBus7Onf", "DawSendBus8Onf",
    "DawSendBus9Onf", "DawSendBus10Onf", "DawSendBus1Level", "DawSendBus2Level",
    "DawSendBus3Level", "DawSendBus4Level", "DawSendBus5Level", "DawSendBus6Level",
    "DawSendBus7Level", "DawSendBus8Level", "DawSendBus9Level", "DawSendBus10Level",
    "DawSendBus1Bal", "DawSendBus2Bal", "DawSendBus3Bal", "DawSendBus4Bal",
    "DawSendBus5Bal", "DawSendBus6Bal", "DawSendBus7Bal", "DawSendBus8Bal",
    "DawSendBus9Bal", "DawSendBus10Bal", "DawSendBusF1Onf", "DawSendBusF2Onf",
    "DawSendBusF3Onf", "DawSendBusF4Onf", "DawSendBusF5Onf", "DawSendBusF6Onf",
    "DawSendBusF7Onf", "DawSendBusF8Onf", "DawSendBusF9Onf", "DawSendBusF10Onf",
    "DawSendBusF1Level", "DawSendBusF2Level", "DawSendBusF3Level", "DawSendBusF4Level",
    "DawSendBusF5Level", "DawSendBusF6Level", "DawSendBusF7Level", "DawSendBusF8Level",
    "DawSendBusF9Level", "DawSendBusF10Level", "FxStereoLinkOnf", "FxCompBypass",
    "FxCompDrive", "FxCompAttack", "FxCompRelease", "FxCompRatio",
    "FxCompKnee", "FxCompThreshOfst", "FxCompMakeupOfst", "FxCompScFreq",
    "FxCompScGain", "FxCompScQual", "FxMorphValue", "FxEqBypass",
    "FxEqHsvFreq", "FxEqHsvGain", "FxEqMidFreq", "FxEqMidGain",
    "FxEqMidQual", "FxEqLsvFreq", "FxEqLsvGain", "FxEqPeqGain",
    "FxRevBypass", "FxRevType", "FxRevTime", "FxRevDiff",
    "FxRevIniDly", "FxRevHpf", "FxRevLpf", "FxAuronSize",
    "FxRevHighRatio", "FxRevLowRatio", "FxRevDecay", "FxRevBal",
    "FxRevBus1Onf", "FxRevBus2Onf", "FxRevBus3Onf", "FxRevBus4Onf",
    "FxRevBus5Onf", "FxRevBus6Onf", "FxRevBus7Onf", "FxRevBus8Onf",
    "FxRevBus9Onf", "FxRevBus10Onf", "FxRevBus1Level", "FxRevBus2Level",
    "FxRevBus3Level", "FxRevBus4Level", "FxRevBus5Level", "FxRevBus6Level",
    "FxRevBus7Level", "FxRevBus8Level", "FxRevBus9Level", "FxRevBus10Level",
    "FxRevExtFxLevel", "MasterBus1Onf", "MasterBus2Onf", "MasterBus3Onf",
    "MasterBus4Onf", "MasterBus5Onf", "MasterBus6Onf", "MasterBus7Onf",
    "MasterBus8Onf", "MasterBus9Onf", "MasterBus10Onf", "MasterBus1Level",
    "MasterBus2Level", "MasterBus3Level", "MasterBus4Level", "MasterBus5Level",
    "MasterBus6Level", "MasterBus7Level", "MasterBus8Level", "MasterBus9Level",
    "MasterBus10Level", "MasterBus1Bal", "MasterBus2Bal", "MasterBus3Bal",
    "MasterBus4Bal", "MasterBus5Bal", "MasterBus6Bal", "MasterBus7Bal",
    "MasterBus8Bal", "MasterBus9Bal", "MasterBus10Bal", "PatchHeadphone1Output",
    "PatchHeadphone2Output", "PatchDawMeter", "PatchOutputMeter", "PatchEqMeter",
    "PatchFxSend", "SysHeadphone1Level", "SysHeadphone2Level", "SysMeterDisplayOnf",
    "SysDioPatchMode", "SysCompEqPatchMode", "SysExtFxMode", "SysSoloOnf",
    "HaP48VOnf", "HaPadOnf", "MorphSystemName", "MorphCompAttack",
    "MorphCompRelease", "MorphCompRatio", "MorphCompKnee", "MorphCompThreshOfst",
    "MorphCompMakeupOfst", "MorphCompScFreq", "MorphCompScGain", "MorphCompScQual",
    "MorphEqHsvFreq", "MorphEqHsvGain", "MorphEqMidFreq", "MorphEqMidGain",
    "MorphEqMidQual", "MorphEqLsvFreq", "MorphEqLsvGain", "MorphEqPeqGain",
    "SysStoredCompEqPatchMode", "ChFaderLinkOnf", "MorphSystemId",
};

// One row of the unit's parameter map: ids first..last share every column.
struct Row {
    // Both ends belong to the row: 4 to 13 describes ten parameters.
    uint16_t first;
    uint16_t last;
    // Bytes per element, not per parameter; an array or a block with several instances multiplies
    // it.
    uint8_t size;
    // Decides whether ParmMemory sign-extends a loaded value, which the pans need for their range
    // of -16 to 16.
    uint8_t kind;
    uint16_t arrayLength;   // 0 for a scalar
    // Index into kBlockMembers, which turns it into the number of instances. It also selects the
    // link flag that governs mirrored writes.
    uint16_t block;
    // Both limits are inclusive. ParmMemory::Write refuses a value outside them or, with
    // kWriteClamp, moves it to the nearest one.
    int32_t minimum;
    int32_t maximum;
    // Used when FreshValue has nothing more specific. Id 207 lists 57 here, yet its instances
    // start from the default morph rows, the first of them at 184.
    int32_t defaultValue;
    // Either OWN, for a rule chosen by parameter id, or a combination of flags that run together,
    // as id 200 does with three of them.
    int32_t rule;
    // Added to the change mask of the memory when a parameter of the row is marked, so a reader
    // can tell which areas to look at.
    uint32_t group;
};

// One-letter forms of the storage kinds for the table below.
constexpr uint8_t S = kKindSigned;
constexpr uint8_t U = kKindUnsigned;
// OWN must stand alone in the rule column: RunRules compares the whole selector with it, so a
// combination with other flags would not match.
constexpr int32_t OWN = kRuleOwn;

// The unit's parameter map: storage, range, default, block, rule and notification group.
constexpr Row kRows[] = {
//   first last size kind array block  minimum maximum default  rule  group
    {0, 0, 1, U, 0, kBlockInputChannel, 0, 1, 0, OWN, kGroupChannel},
    {1, 1, 1, U, 0, kBlockInputChannel, 0, 1, 0, kRuleNone, kGroupChannel},
    {2, 2, 1, U, 0, kBlockInputChannel, 0, 1, 0, kRuleNone, kGroupChannel},
    {3, 3, 1, U, 0, kBlockInputChannel, 0, 2, 0, kRuleNone, kGroupChannel},
    {4, 13, 1, U, 0, kBlockInputChannel, 0, 1, 0, kRuleSolo, kGroupChannelSends},
    {14, 23, 1, U, 0, kBlockInputChannel, 0, 1, 1, kRuleSolo, kGroupChannelSends},
    {24, 24, 1, U, 0, kBlockInputChannel, 0, 1, 1, kRuleNone, kGroupChannelSends},
    {25, 34, 1, U, 0, kBlockInputChannel, 0, 127, 103, kRuleNone, kGroupChannelSends},
    {35, 35, 1, U, 0, kBlockInputChannel, 0, 127, 0, kRuleNone, kGroupChannelSends},
    {36, 45, 1, S, 0, kBlockInputChannel, -16, 16, 0, kRuleNone, kGroupChannelSends},
    {46, 55, 1, U, 0, kBlockNone, 0, 1, 0, kRuleSolo, kGroupDawSends},
    {56, 65, 1, U, 0, kBlockNone, 0, 1, 1, kRuleSolo, kGroupDawSends},
    {66, 75, 1, U, 0, kBlockNone, 0, 127, 103, kRuleNone, kGroupDawSends},
    {76, 85, 1, S, 0, kBlockNone, -16, 16, 0, kRuleNone, kGroupDawSends},
    {86, 95, 1, U, 0, kBlockNone, 0, 1, 1, kRuleNone, kGroupDawSends},
    {96, 105, 1, U, 0, kBlockNone, 0, 127, 0, kRuleNone, kGroupDawSends},
    {106, 106, 1, U, 0, kBlockChannelStrip, 0, 1, 0, kRuleStripLinks, kGroupStrip},
    {107, 107, 1, U, 0, kBlockChannelStrip, 0, 1, 0, kRuleNone, kGroupStrip},
    {108, 108, 1, U, 0, kBlockChannelStrip, 0, 200, 100, kRuleNone, kGroupStrip},
    {109, 109, 2, U, 0, kBlockChannelStrip, 57, 283, 57, kRuleNone, kGroupStrip},
    {110, 110, 2, U, 0, kBlockChannelStrip, 24, 300, 24, kRuleNone, kGroupStrip},
    {111, 111, 1, U, 0, kBlockChannelStrip, 0, 120, 0, kRuleNone, kGroupStrip},
    {112, 112, 1, U, 0, kBlockChannelStrip, 0, 2, 0, kRuleNone, kGroupStrip},
    {113, 114, 1, U, 0, kBlockChannelStrip, 0, 200, 0, kRuleNone, kGroupStrip},
    {115, 115, 1, U, 0, kBlockChannelStrip, 4, 124, 4, kRuleNone, kGroupStrip},
    {116, 116, 2, U, 0, kBlockChannelStrip, 0, 360, 180, kRuleNone, kGroupStrip},
    {117, 117, 1, U, 0, kBlockChannelStrip, 0, 60, 0, kRuleNone, kGroupStrip},
    {118, 118, 1, U, 0, kBlockChannelStrip, 0, 120, 0, OWN, kGroupStrip},
    {119, 119, 1, U, 0, kBlockChannelStrip, 0, 1, 0, kRuleNone, kGroupStrip},
    {120, 120, 1, U, 0, kBlockChannelStrip, 60, 124, 60, kRuleNone, kGroupStrip},
    {121, 121, 2, U, 0, kBlockChannelStrip, 0, 360, 180, kRuleNone, kGroupStrip},
    {122, 122, 1, U, 0, kBlockChannelStrip, 4, 124, 4, kRuleNone, kGroupStrip},
    {123, 123, 2, U, 0, kBlockChannelStrip, 0, 360, 180, kRuleNone, kGroupStrip},
    {124, 124, 1, U, 0, kBlockChannelStrip, 0, 60, 0, kRuleNone, kGroupStrip},
    {125, 125, 1, U, 0, kBlockChannelStrip, 4, 72, 4, kRuleNone, kGroupStrip},
    {126, 127, 2, U, 0, kBlockChannelStrip, 0, 360, 180, kRuleNone, kGroupStrip},
    {128, 128, 1, U, 0, kBlockNone, 0, 1, 0, kRuleNone, kGroupReverb},
    {129, 129, 1, U, 0, kBlockNone, 0, 2, 0, OWN, kGroupReverb},
    {130, 130, 1, U, 0, kBlockNone, 0, 69, 0, kRuleNone, kGroupReverb},
    {131, 131, 1, U, 0, kBlockNone, 0, 10, 10, kRuleNone, kGroupReverb},
    {132, 132, 1, U, 0, kBlockNone, 0, 127, 2, kRuleNone, kGroupReverb},
    {133, 133, 1, U, 0, kBlockNone, 0, 52, 4, kRuleNone, kGroupReverb},
    {134, 134, 1, U, 0, kBlockNone, 34, 60, 52, kRuleNone, kGroupReverb},
    {135, 135, 1, U, 0, kBlockNone, 0, 31, 29, kRuleNone, kGroupReverb},
    {136, 136, 1, U, 0, kBlockNone, 1, 10, 8, kRuleNone, kGroupReverb},
    {137, 137, 1, U, 0, kBlockNone, 1, 14, 12, kRuleNone, kGroupReverb},
    {138, 138, 1, U, 0, kBlockNone, 0, 63, 27, kRuleNone, kGroupReverb},
    {139, 139, 1, U, 0, kBlockNone, 1, 127, 127, kRuleNone, kGroupReverb},
    {140, 149, 1, U, 0, kBlockNone, 0, 1, 1, kRuleNone, kGroupReverb},
    {150, 160, 1, U, 0, kBlockNone, 0, 127, 0, kRuleNone, kGroupReverb},
    {161, 170, 1, U, 0, kBlockNone, 0, 1, 1, kRuleNone, kGroupMaster},
    {171, 180, 1, U, 0, kBlockNone, 0, 127, 0, kRuleNone, kGroupMaster},
    {181, 190, 1, S, 0, kBlockNone, -16, 16, 0, kRuleNone, kGroupMaster},
    {191, 192, 1, U, 0, kBlockNone, 0, 10, 0, kRuleNone, kGroupPatch},
    {193, 194, 1, U, 0, kBlockNone, 0, 9, 0, kRuleNone, kGroupPatch},
    {195, 195, 1, U, 0, kBlockNone, 0, 7, 0, kRuleNone, kGroupPatch},
    {196, 196, 1, U, 0, kBlockNone, 0, 10, 0, kRuleNone, kGroupPatch},
    {197, 198, 1, U, 0, kBlockNone, 0, 100, 0, kRuleNone, kGroupSystem},
    {199, 199, 1, U, 0, kBlockNone, 0, 1, 0, kRuleNone, kGroupSystem},
    {200, 200, 1, U, 0, kBlockNone, 0, 4, 0, kRuleStripReset | kRuleStripLinks | kRuleSolo, kGroupSystem},
    {201, 201, 1, U, 0, kBlockNone, 0, 1, 0, kRuleStripReset | kRuleStripLinks, kGroupSystem},
    {202, 202, 1, U, 0, kBlockNone, 0, 3, 0, kRuleStripLinks, kGroupSystem},
    {203, 203, 1, U, 0, kBlockNone, 0, 1, 0, kRuleSolo, kGroupSystem},
    {204, 205, 1, U, 0, kBlockHeadAmp, 0, 1, 0, kRuleNone, kGroupHeadAmp},
    {206, 206, 1, S, 256, kBlockMorphSystem, 0, 255, 0, kRuleNone, kGroupMorphSystem},
    {207, 207, 2, U, 0, kBlockMorphRow, 57, 283, 57, kRuleNone, kGroupMorphTable},
    {208, 208, 2, U, 0, kBlockMorphRow, 24, 300, 24, kRuleNone, kGroupMorphTable},
    {209, 209, 1, U, 0, kBlockMorphRow, 0, 120, 0, kRuleNone, kGroupMorphTable},
    {210, 210, 1, U, 0, kBlockMorphRow, 0, 2, 0, kRuleNone, kGroupMorphTable},
    {211, 212, 1, U, 0, kBlockMorphRow, 0, 200, 0, kRuleNone, kGroupMorphTable},
    {213, 213, 1, U, 0, kBlockMorphRow, 4, 124, 4, kRuleNone, kGroupMorphTable},
    {214, 214, 2, U, 0, kBlockMorphRow, 0, 360, 180, kRuleNone, kGroupMorphTable},
    {215, 215, 1, U, 0, kBlockMorphRow, 0, 60, 0, kRuleNone, kGroupMorphTable},
    {216, 216, 1, U, 0, kBlockMorphRow, 60, 124, 60, kRuleNone, kGroupMorphTable},
    {217, 217, 2, U, 0, kBlockMorphRow, 0, 360, 180, kRuleNone, kGroupMorphTable},
    {218, 218, 1, U, 0, kBlockMorphRow, 4, 124, 4, kRuleNone, kGroupMorphTable},
    {219, 219, 2, U, 0, kBlockMorphRow, 0, 360, 180, kRuleNone, kGroupMorphTable},
    {220, 220, 1, U, 0, kBlockMorphRow, 0, 60, 0, kRuleNone, kGroupMorphTable},
    {221, 221, 1, U, 0, kBlockMorphRow, 4, 72, 4, kRuleNone, kGroupMorphTable},
    {222, 223, 2, U, 0, kBlockMorphRow, 0, 360, 180, kRuleNone, kGroupMorphTable},
    {224, 224, 1, U, 0, kBlockNone, 0, 2, 0, kRuleStripReset, kGroupSystem},
    {225, 225, 1, U, 0, kBlockInputChannel, 0, 1, 1, OWN, kGroupChannel},
    {226, 226, 1, S, 4, kBlockMorphSystem, 0, 255, 0, kRuleNone, kGroupMorphSystem},
};
// clang-format on

// Members of each block: none, input channels, strips, head amps, morph rows, morph systems.
constexpr uint16_t kBlockMembers[kBlockCount] = {1, kInputChannels, kStrips, 8, kStrips* kMorphRowsPerSystem, kStrips};

// Result of Build: the descriptors and the two totals that memories use to size their buffers.
struct Built {
    std::array<ParmDescriptor, kParamCount> table{};
    // While Build runs, this is the next free byte offset; at the end it is the size of the image.
    uint32_t imageSize = 0;
    // Counts in the same way for change slots, with one slot per instance.
    uint32_t slotCount = 0;
};

// Assigns ids, offsets and slots in one walk over the rows. The layout follows row order, so
// adding a row or changing an element size, array length or block size moves the offset of each
// later parameter.
constexpr Built Build()
{
    Built b;
    uint16_t next = 0;
    for (const Row& r : kRows) {
        // A row for a range is unrolled into one descriptor per id. These share the row's columns
        // but get separate names, offsets and slots.
        for (uint32_t id = r.first; id <= r.last; ++id) {
            // Rows are listed in id order with no gaps.
            if (id != next) {
                // Build is evaluated for a constexpr object, where reaching a throw is a compile
                // error. A gap, overlap or swapped row therefore stops the build of the program
                // instead of failing at run time.
                throw "parameter rows out of order";
            }
            ParmDescriptor& d = b.table[id];
            d.paramId = static_cast<uint16_t>(id);
            // Rows have no column for a linked id, so each descriptor gets the same "none" value.
            d.linkedId = kNoLinkedId;
            d.size = r.size;
            d.kind = r.kind;
            // The top bit marks an array and the low bits hold its length: 256 becomes 0x8100 and
            // 4 becomes 0x8004. A scalar keeps 0.
            d.arrayWord = r.arrayLength ? static_cast<uint16_t>(0x8000 | r.arrayLength) : 0;
            d.blockId = r.block;
            d.ruleSelector = r.rule;
            // The change bits are the same for each parameter; it is the group that tells areas
            // apart.
            d.changeBits = kChangeBits;
            d.group = r.group;
            d.maximum = r.maximum;
            d.minimum = r.minimum;
            d.defaultValue = r.defaultValue;
            // Offset and slot must be taken before the totals grow below. ChPairOnf gets offset 0
            // and fills kInputChannels bytes, so ChHpfOnf starts at kInputChannels.
            d.offset = b.imageSize;
            d.slot = b.slotCount;
            // Names are looked up by id, so kParamNames has to stay in id order when a parameter
            // is added.
            d.name = kParamNames[id];
            const uint32_t instances = kBlockMembers[r.block];
            // A scalar has to count as one element here, or it would get no room. The
            // 256-character name takes 256 bytes for each strip.
            b.imageSize += instances * d.ArrayLength() * d.size;
            // Slots grow by instances alone, so that same name uses one slot per strip, not one
            // per character.
            b.slotCount += instances;
            ++next;
        }
    }
    // The order check above cannot notice rows missing at the end, so the final count is compared
    // as well. This too fails at compile time.
    if (next != kParamCount) {
        throw "parameter rows incomplete";
    }
    return b;
}

// Being constexpr, the table exists before any code runs, so static initializers elsewhere can
// already use it.
constexpr Built kBuilt = Build();

}  // namespace

// Values of the unit's default morph rows (the same nine rows in every morph system).
// clang-format off
const int32_t kDefaultMorphRows[kMorphRowsPerSystem][kMorphRowParamCount] = {
    {184, 159, 30, 1, 100, 70, 30, 133, 12, 112, 180, 72, 180, 12, 32, 180, 180},
    {165, 170, 45, 1, 100, 70, 50, 205, 12, 116, 151, 53, 210, 14, 30, 152, 180},
    {147, 181, 60, 1, 100, 94, 71, 260, 12, 113, 100, 71, 269, 16, 28, 89, 180},
    {181, 135, 73, 1, 100, 64, 69, 135, 12, 118, 174, 67, 187, 16, 30, 163, 180},
    {215, 90, 86, 1, 90, 56, 68, 43, 12, 112, 260, 68, 105, 19, 31, 245, 180},
    {200, 83, 73, 0, 100, 64, 50, 138, 12, 113, 234, 80, 158, 16, 32, 250, 180},
    {185, 76, 60, 0, 100, 80, 32, 234, 12, 115, 180, 96, 160, 16, 36, 252, 180},
    {135, 118, 88, 1, 100, 70, 75, 254, 12, 116, 230, 107, 191, 16, 30, 208, 180},
    {95, 126, 96, 2, 100, 64, 119, 274, 12, 118, 285, 111, 210, 16, 11, 144, 180},
};

// The unit's reverb presets per type (hall, room, plate), columns as kReverbPresetParams.
const int32_t kReverbPresets[3][7] = {
    {10, 4, 52, 29, 8, 12, 27},
    {8, 6, 48, 15, 7, 11, 15},
    {8, 12, 53, 18, 9, 10, 5},
};

// Reverb time and low-pass that follow a type change (hall, room, plate).
const int32_t kReverbTypeTimeLpf[3][2] = {
    {23, 50},
    {6, 47},
    {21, 52},
};
// clang-format on

uint16_t BlockMembers(uint16_t blockId)
{
    // An unknown block has no members, so ParmMemory::Locate would refuse each instance of it.
    // Parameters in kBlockNone have one member and are addressed as instance 0.
    return blockId < kBlockCount ? kBlockMembers[blockId] : 0;
}

// Returns null for an id past the end, which callers must test. Otherwise the pointer stays valid
// for the life of the program, so it can be kept.
const ParmDescriptor* Descriptor(uint16_t paramId)
{
    return paramId < kParamCount ? &kBuilt.table[paramId] : nullptr;
}

// Entries are in id order, so the position in the span equals the paramId.
std::span<const ParmDescriptor> ParmTable()
{
    return kBuilt.table;
}

// The count comes from the block, so parameters of the same block accept the same instance
// numbers.
uint16_t Instances(const ParmDescriptor& d)
{
    return BlockMembers(d.blockId);
}

// Total bytes over the instances and elements of the whole table; a memory's image must have
// exactly this size for the descriptor offsets to fit.
uint32_t ImageSize()
{
    return kBuilt.imageSize;
}

// Number of change bytes a memory needs. It is smaller than the image because arrays and two-byte
// values take one slot per instance.
uint32_t ChangeSlotCount()
{
    return kBuilt.slotCount;
}

// Picks the starting value of one element. The special cases come first and override the default
// column of the table; ids that match none of them fall through to it.
int32_t FreshValue(const ParmDescriptor& d, uint16_t instance, uint16_t element)
{
    const uint16_t id = d.paramId;
    // Channels from 16 up start paired, although the table lists 0 for this parameter. The table
    // has one default per id and cannot vary it by channel.
    if (id == ChPairOnf) {
        return instance >= 16 ? 1 : 0;
    }
    // Id and name are separate parameters but are cut from one text, so element 0 of the name is
    // character 4 of that text.
    if (id == MorphSystemId || id == MorphSystemName) {
        // The morph system's 260 bytes: the 4 id characters, then the name.
        const size_t pos = (id == MorphSystemId ? 0u : 4u) + element;
        // Elements past the end of the text are filled with 0, which keeps the rest of the name
        // array empty.
        return pos < std::strlen(kDefaultMorphSystemText) ? kDefaultMorphSystemText[pos] : 0;
    }
    // The columns of kDefaultMorphRows must follow the order of the morph ids, since the column is
    // found by subtracting the first id.
    if (id >= MorphCompAttack && id <= MorphEqPeqGain) {
        // The remainder drops the strip and leaves the row: instance 20 is row 2 of strip 2, so
        // MorphCompAttack starts there at 147.
        return kDefaultMorphRows[instance % kMorphRowsPerSystem][id - MorphCompAttack];
    }
    // A strip starts at morph position 0, so its morphed parameters take row 0 of the default
    // table. Taking the table default instead would leave them out of step with the position.
    for (uint16_t i = 0; i < kMorphRowParamCount; ++i) {
        if (kMorphedStripParams[i] == id) {
            return kDefaultMorphRows[0][i];
        }
    }
    return d.defaultValue;
}

// Gives the value that belongs to a reverb type for the ids from FxRevTime to FxRevDecay. For
// another id, an unknown type or a null pointer it returns false and writes nothing.
bool ReverbTypeDefault(uint16_t paramId, int32_t reverbType, int32_t* value)
{
    if (reverbType < 0 || reverbType > 2 || paramId < FxRevTime || paramId > FxRevDecay || !value) {
        return false;
    }
    // Time has its own table, indexed by type first: type 1 gives 6.
    if (paramId == FxRevTime) {
        *value = kReverbTypeTimeLpf[reverbType][0];
        return true;
    }
    // The low-pass is answered before the preset search, so this table decides its value: type 1
    // gives 47.
    if (paramId == FxRevLpf) {
        *value = kReverbTypeTimeLpf[reverbType][1];
        return true;
    }
    // The position found in kReverbPresetParams is also the column in kReverbPresets. For type 2
    // the first of those parameters gets 8 and the last gets 5.
    for (int i = 0; i < 7; ++i) {
        if (kReverbPresetParams[i] == paramId) {
            *value = kReverbPresets[reverbType][i];
            return true;
        }
    }
    *value = Descriptor(paramId)->defaultValue;  // FxRevIniDly
    // An id in the range that has no value per type still succeeds, with the default from its row;
    // for FxRevIniDly that is 2 whatever the type.
    return true;
}

}  // namespace parmbank
