// The parameter table of the HT470 parameter memory: one descriptor per parameter id,
// the blocks of instances, the notification groups and the default contents. Data only; the
// unit simulator keeps a table of its own, which a test compares with this one.
#pragma once

#include <cstdint>
#include <span>

namespace parmbank {

inline constexpr uint16_t kParamCount = 227;
inline constexpr uint16_t kNoLinkedId = 0xFFFF;

enum ParmId : uint16_t {
    ChPairOnf = 0,
    ChHpfOnf = 1,
    ChPhaseOnf = 2,
    CompEqPatch = 3,
    ChSendBus1SoloOnf = 4,
    ChSendBus2SoloOnf = 5,
    ChSendBus3SoloOnf = 6,
    ChSendBus4SoloOnf = 7,
    ChSendBus5SoloOnf = 8,
    ChSendBus6SoloOnf = 9,
    ChSendBus7SoloOnf = 10,
    ChSendBus8SoloOnf = 11,
    ChSendBus9SoloOnf = 12,
    ChSendBus10SoloOnf = 13,
    ChSendBus1Onf = 14,
    ChSendBus2Onf = 15,
    ChSendBus3Onf = 16,
    ChSendBus4Onf = 17,
    ChSendBus5Onf = 18,
    ChSendBus6Onf = 19,
    ChSendBus7Onf = 20,
    ChSendBus8Onf = 21,
    ChSendBus9Onf = 22,
    ChSendBus10Onf = 23,
    ChSendBusFOnf = 24,
    ChSendBus1Level = 25,
    ChSendBus2Level = 26,
    ChSendBus3Level = 27,
    ChSendBus4Level = 28,
    ChSendBus5Level = 29,
    ChSendBus6Level = 30,
    ChSendBus7Level = 31,
    ChSendBus8Level = 32,
    ChSendBus9Level = 33,
    ChSendBus10Level = 34,
    ChSendBusFLevel = 35,
    ChSendBus1Pan = 36,
    ChSendBus2Pan = 37,
    ChSendBus3Pan = 38,
    ChSendBus4Pan = 39,
    ChSendBus5Pan = 40,
    ChSendBus6Pan = 41,
    ChSendBus7Pan = 42,
    ChSendBus8Pan = 43,
    ChSendBus9Pan = 44,
    ChSendBus10Pan = 45,
    DawSendBus1SoloOnf = 46,
    DawSendBus2SoloOnf = 47,
    DawSendBus3SoloOnf = 48,
    DawSendBus4SoloOnf = 49,
    DawSendBus5SoloOnf = 50,
    DawSendBus6SoloOnf = 51,
    DawSendBus7SoloOnf = 52,
    DawSendBus8SoloOnf = 53,
    DawSendBus9SoloOnf = 54,
    DawSendBus10SoloOnf = 55,
    DawSendBus1Onf = 56,
    DawSendBus2Onf = 57,
    DawSendBus3Onf = 58,
    DawSendBus4Onf = 59,
    DawSendBus5Onf = 60,
    DawSendBus6Onf = 61,
    DawSendBus7Onf = 62,
    DawSendBus8Onf = 63,
    DawSendBus9Onf = 64,
    DawSendBus10Onf = 65,
    DawSendBus1Level = 66,
    DawSendBus2Level = 67,
    DawSendBus3Level = 68,
    DawSendBus4Level = 69,
    DawSendBus5Level = 70,
    DawSendBus6Level = 71,
    DawSendBus7Level = 72,
    DawSendBus8Level = 73,
    DawSendBus9Level = 74,
    DawSendBus10Level = 75,
    DawSendBus1Bal = 76,
    DawSendBus2Bal = 77,
    DawSendBus3Bal = 78,
    DawSendBus4Bal = 79,
    DawSendBus5Bal = 80,
    DawSendBus6Bal = 81,
    DawSendBus7Bal = 82,
    DawSendBus8Bal = 83,
    DawSendBus9Bal = 84,
    DawSendBus10Bal = 85,
    DawSendBusF1Onf = 86,
    DawSendBusF2Onf = 87,
    DawSendBusF3Onf = 88,
    DawSendBusF4Onf = 89,
    DawSendBusF5Onf = 90,
    DawSendBusF6Onf = 91,
    DawSendBusF7Onf = 92,
    DawSendBusF8Onf = 93,
    DawSendBusF9Onf = 94,
    DawSendBusF10Onf = 95,
    DawSendBusF1Level = 96,
    DawSendBusF2Level = 97,
    DawSendBusF3Level = 98,
    DawSendBusF4Level = 99,
    DawSendBusF5Level = 100,
    DawSendBusF6Level = 101,
    DawSendBusF7Level = 102,
    DawSendBusF8Level = 103,
    DawSendBusF9Level = 104,
    DawSendBusF10Level = 105,
    FxStereoLinkOnf = 106,
    FxCompBypass = 107,
    FxCompDrive = 108,
    FxCompAttack = 109,
    FxCompRelease = 110,
    FxCompRatio = 111,
    FxCompKnee = 112,
    FxCompThreshOfst = 113,
    FxCompMakeupOfst = 114,
    FxCompScFreq = 115,
    FxCompScGain = 116,
    FxCompScQual = 117,
    FxMorphValue = 118,
    FxEqBypass = 119,
    FxEqHsvFreq = 120,
    FxEqHsvGain = 121,
    FxEqMidFreq = 122,
    FxEqMidGain = 123,
    FxEqMidQual = 124,
    FxEqLsvFreq = 125,
    FxEqLsvGain = 126,
    FxEqPeqGain = 127,
    FxRevBypass = 128,
    FxRevType = 129,
    FxRevTime = 130,
    FxRevDiff = 131,
    FxRevIniDly = 132,
    FxRevHpf = 133,
    FxRevLpf = 134,
    FxAuronSize = 135,
    FxRevHighRatio = 136,
    FxRevLowRatio = 137,
    FxRevDecay = 138,
    FxRevBal = 139,
    FxRevBus1Onf = 140,
    FxRevBus2Onf = 141,
    FxRevBus3Onf = 142,
    FxRevBus4Onf = 143,
    FxRevBus5Onf = 144,
    FxRevBus6Onf = 145,
    FxRevBus7Onf = 146,
    FxRevBus8Onf = 147,
    FxRevBus9Onf = 148,
    FxRevBus10Onf = 149,
    FxRevBus1Level = 150,
    FxRevBus2Level = 151,
    FxRevBus3Level = 152,
    FxRevBus4Level = 153,
    FxRevBus5Level = 154,
    FxRevBus6Level = 155,
    FxRevBus7Level = 156,
    FxRevBus8Level = 157,
    FxRevBus9Level = 158,
    FxRevBus10Level = 159,
    FxRevExtFxLevel = 160,
    MasterBus1Onf = 161,
    MasterBus2Onf = 162,
    MasterBus3Onf = 163,
    MasterBus4Onf = 164,
    MasterBus5Onf = 165,
    MasterBus6Onf = 166,
    MasterBus7Onf = 167,
    MasterBus8Onf = 168,
    MasterBus9Onf = 169,
    MasterBus10Onf = 170,
    MasterBus1Level = 171,
    MasterBus2Level = 172,
    MasterBus3Level = 173,
    MasterBus4Level = 174,
    MasterBus5Level = 175,
    MasterBus6Level = 176,
    MasterBus7Level = 177,
    MasterBus8Level = 178,
    MasterBus9Level = 179,
    MasterBus10Level = 180,
    MasterBus1Bal = 181,
    MasterBus2Bal = 182,
    MasterBus3Bal = 183,
    MasterBus4Bal = 184,
    MasterBus5Bal = 185,
    MasterBus6Bal = 186,
    MasterBus7Bal = 187,
    MasterBus8Bal = 188,
    MasterBus9Bal = 189,
    MasterBus10Bal = 190,
    PatchHeadphone1Output = 191,
    PatchHeadphone2Output = 192,
    PatchDawMeter = 193,
    PatchOutputMeter = 194,
    PatchEqMeter = 195,
    PatchFxSend = 196,
    SysHeadphone1Level = 197,
    SysHeadphone2Level = 198,
    SysMeterDisplayOnf = 199,
    SysDioPatchMode = 200,
    SysCompEqPatchMode = 201,
    SysExtFxMode = 202,
    SysSoloOnf = 203,
    HaP48VOnf = 204,
    HaPadOnf = 205,
    MorphSystemName = 206,
    MorphCompAttack = 207,
    MorphCompRelease = 208,
    MorphCompRatio = 209,
    MorphCompKnee = 210,
    MorphCompThreshOfst = 211,
    MorphCompMakeupOfst = 212,
    MorphCompScFreq = 213,
    MorphCompScGain = 214,
    MorphCompScQual = 215,
    MorphEqHsvFreq = 216,
    MorphEqHsvGain = 217,
    MorphEqMidFreq = 218,
    MorphEqMidGain = 219,
    MorphEqMidQual = 220,
    MorphEqLsvFreq = 221,
    MorphEqLsvGain = 222,
    MorphEqPeqGain = 223,
    SysStoredCompEqPatchMode = 224,
    ChFaderLinkOnf = 225,
    MorphSystemId = 226,
};

// Descriptor kinds.
enum ParmKind : uint8_t {
    kKindSigned = 0,
    kKindUnsigned = 1,
};

// Blocks: a parameter in a block has one instance per block member.
enum BlockId : uint16_t {
    kBlockNone = 0,
    kBlockInputChannel = 1,
    kBlockChannelStrip = 2,
    kBlockHeadAmp = 3,
    kBlockMorphRow = 4,
    kBlockMorphSystem = 5,
};
inline constexpr uint16_t kBlockCount = 6;

inline constexpr uint16_t kInputChannels = 20;
inline constexpr uint16_t kStrips = 8;
inline constexpr uint16_t kMorphRowsPerSystem = 9;

// Notification groups (the change mask is the OR of the groups of changed parameters).
enum NotifyGroup : uint32_t {
    kGroupChannel = 0x1,
    kGroupChannelSends = 0x2,
    kGroupDawSends = 0x100,
    kGroupStrip = 0x200,
    kGroupReverb = 0x400,
    kGroupMaster = 0x800,
    kGroupPatch = 0x1000,
    kGroupHeadAmp = 0x2000,
    kGroupSystem = 0x10000,
    kGroupMorphTable = 0x20000,
    kGroupMorphSystem = 0x40000,
};

// Rule selectors: kRuleOwn runs the parameter's own rule, otherwise a mask of shared rules.
inline constexpr int32_t kRuleOwn = -1;
inline constexpr int32_t kRuleNone = 0;
inline constexpr int32_t kRuleStripLinks = 1;
inline constexpr int32_t kRuleSolo = 2;
inline constexpr int32_t kRuleStripReset = 4;

// Change-word bits of one (parameter, instance); kChangeNotify is the notify mark.
inline constexpr uint8_t kChangeBits = 0xE;
inline constexpr uint8_t kChangeNotify = 0x4;

struct ParmDescriptor {
    uint16_t paramId;
    uint16_t linkedId;     // kNoLinkedId for every parameter of this table
    uint8_t size;          // bytes of one element: 1, 2 or 4
    uint8_t kind;          // ParmKind
    uint16_t arrayWord;    // bit 15 set: array of (arrayWord & 0x7FFF) elements
    uint16_t blockId;      // BlockId
    int32_t ruleSelector;  // kRuleOwn or a mask of shared rules
    uint32_t changeBits;   // kChangeBits
    uint32_t group;        // NotifyGroup
    int32_t maximum;
    int32_t minimum;
    int32_t defaultValue;
    uint32_t offset;  // byte offset of instance 0, element 0 in a memory image
    uint32_t slot;    // index of instance 0's change word
    const char* name;

    constexpr bool IsSigned() const { return kind == kKindSigned; }
    constexpr uint16_t ArrayLength() const { return (arrayWord & 0x8000) ? (arrayWord & 0x7FFF) : 1; }
};

// Members of a block (1 for kBlockNone, 0 for an unknown block).
uint16_t BlockMembers(uint16_t blockId);

// The descriptor of an id, or null for ids of kParamCount and above.
const ParmDescriptor* Descriptor(uint16_t paramId);
// All descriptors, indexed by id.
std::span<const ParmDescriptor> ParmTable();

// Instances of a parameter (its block's member count).
uint16_t Instances(const ParmDescriptor& d);

// Bytes of a memory image holding every instance and element of every parameter,
// and the number of (parameter, instance) change words.
uint32_t ImageSize();
uint32_t ChangeSlotCount();

// The value a fresh memory holds (the table default with the fresh-memory exceptions:
// pairs on channels 16-19, the default morph systems and rows, the strips at row 0).
// Instance and element must be valid for the parameter.
int32_t FreshValue(const ParmDescriptor& d, uint16_t instance, uint16_t element);

// The seventeen morph-controlled strip parameters and their morph-table counterparts,
// in the same order (the morph-table parameter of entry i is MorphCompAttack + i).
inline constexpr uint16_t kMorphedStripParams[17] = {
    FxCompAttack, FxCompRelease, FxCompRatio, FxCompKnee,  FxCompThreshOfst, FxCompMakeupOfst, FxCompScFreq, FxCompScGain, FxCompScQual,
    FxEqHsvFreq,  FxEqHsvGain,   FxEqMidFreq, FxEqMidGain, FxEqMidQual,      FxEqLsvFreq,      FxEqLsvGain,  FxEqPeqGain,
};
inline constexpr uint16_t kMorphRowParamCount = 17;

// The default morph rows 0-8 of every morph system; columns as kMorphedStripParams.
extern const int32_t kDefaultMorphRows[kMorphRowsPerSystem][kMorphRowParamCount];

// The 260 bytes of a default morph system: MorphSystemId (4 elements) then
// MorphSystemName (256 elements), zero-filled after the text.
inline constexpr char kDefaultMorphSystemText[] = "000101 Basic";

// Reverb-type presets written when FxRevType changes, for each type 0 hall, 1 room, 2 plate.
inline constexpr uint16_t kReverbPresetParams[7] = {
    FxRevDiff, FxRevHpf, FxRevLpf, FxAuronSize, FxRevHighRatio, FxRevLowRatio, FxRevDecay,
};
extern const int32_t kReverbPresets[3][7];
// FxRevTime and FxRevLpf that the service writes after a type change, per type.
extern const int32_t kReverbTypeTimeLpf[3][2];
// The default of a reverb parameter 130-138 for a reverb type 0-2: what a type write leaves
// (time and low-pass by the service's type step, the presets for the others, the table
// default for the initial delay). Returns false for other ids or types.
bool ReverbTypeDefault(uint16_t paramId, int32_t reverbType, int32_t* value);

}  // namespace parmbank
