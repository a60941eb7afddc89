/*
 * Answers three questions about a parameter id: which row describes it, what its name is, and what
 * value a fresh unit holds. The first comes from one constant table whose rows cover ids 0 to 226
 * in ascending order, without gaps or overlaps, a row often standing for a run of like ids. The
 * name and the fresh value both build on that lookup. The fresh value looks first at a few
 * exceptions, because one default per row cannot express values that differ by instance or
 * element. All data is constant and the functions keep no state, so calls may come in any order.
 */
#include "simunits/ht470_table.h"

#include <cstring>
#include <string>
#include <iterator>

namespace sim::units {
namespace {

// Blocks: instances of a parameter.
constexpr uint16_t kGlobal = 1;
// Instances count from 0, so the channels are 0 to 19. ht470FreshValue splits this range at 16, so
// changing the count also means looking at that rule.
constexpr uint16_t kInputChannel = 20;
// Used by ids 106 to 127. Seventeen of these have a twin among the morph columns 207 to 223, and
// ht470FreshValue relies on both groups keeping the same order.
constexpr uint16_t kStrip = 8;
constexpr uint16_t kHeadAmp = 8;
// The rows of one system lie together, so an instance is system times 9 plus row: instance 70 is
// row 7 of system 7. ht470FreshValue depends on this when it takes the remainder by 9.
constexpr uint16_t kMorphRow = 72;  // 8 morph systems x 9 rows
// Counts whole systems, for the two text parameters 206 and 226. The values inside a system are
// counted by kMorphRow instead.
constexpr uint16_t kMorphSystem = 8;

// clang-format off
constexpr Ht470Param kRows[] = {
    // ids       size signed elements instances      min   max  default  name ("%u": 1 for the first id, 2 for the next ...)
    {0,   0,     1, false, 1,   kInputChannel,   0,    1,   0,    "ChPairOnf"},
    {1,   1,     1, false, 1,   kInputChannel,   0,    1,   0,    "ChHpfOnf"},
    {2,   2,     1, false, 1,   kInputChannel,   0,    1,   0,    "ChPhaseOnf"},
    {3,   3,     1, false, 1,   kInputChannel,   0,    2,   0,    "CompEqPatch"},
    {4,   13,    1, false, 1,   kInputChannel,   0,    1,   0,    "ChSendBus%uSoloOnf"},
    {14,  23,    1, false, 1,   kInputChannel,   0,    1,   1,    "ChSendBus%uOnf"},
    {24,  24,    1, false, 1,   kInputChannel,   0,    1,   1,    "ChSendBusFOnf"},
    {25,  34,    1, false, 1,   kInputChannel,   0,    127, 103,  "ChSendBus%uLevel"},
    {35,  35,    1, false, 1,   kInputChannel,   0,    127, 0,    "ChSendBusFLevel"},
    {36,  45,    1, true,  1,   kInputChannel,   -16,  16,  0,    "ChSendBus%uPan"},
    {46,  55,    1, false, 1,   kGlobal,         0,    1,   0,    "DawSendBus%uSoloOnf"},
    {56,  65,    1, false, 1,   kGlobal,         0,    1,   1,    "DawSendBus%uOnf"},
    {66,  75,    1, false, 1,   kGlobal,         0,    127, 103,  "DawSendBus%uLevel"},
    {76,  85,    1, true,  1,   kGlobal,         -16,  16,  0,    "DawSendBus%uBal"},
    {86,  95,    1, false, 1,   kGlobal,         0,    1,   1,    "DawSendBusF%uOnf"},
    {96,  105,   1, false, 1,   kGlobal,         0,    127, 0,    "DawSendBusF%uLevel"},
    {106, 106,   1, false, 1,   kStrip,          0,    1,   0,    "FxStereoLinkOnf"},
    {107, 107,   1, false, 1,   kStrip,          0,    1,   0,    "FxCompBypass"},
    {108, 108,   1, false, 1,   kStrip,          0,    200, 100,  "FxCompDrive"},
    {109, 109,   2, false, 1,   kStrip,          57,   283, 57,   "FxCompAttack"},
    {110, 110,   2, false, 1,   kStrip,          24,   300, 24,   "FxCompRelease"},
    {111, 111,   1, false, 1,   kStrip,          0,    120, 0,    "FxCompRatio"},
    {112, 112,   1, false, 1,   kStrip,          0,    2,   0,    "FxCompKnee"},
    {113, 113,   1, false, 1,   kStrip,          0,    200, 0,    "FxCompThreshOfst"},
    {114, 114,   1, false, 1,   kStrip,          0,    200, 0,    "FxCompMakeupOfst"},
    {115, 115,   1, false, 1,   kStrip,          4,    124, 4,    "FxCompScFreq"},
    {116, 116,   2, false, 1,   kStrip,          0,    360, 180,  "FxCompScGain"},
    {117, 117,   1, false, 1,   kStrip,          0,    60,  0,    "FxCompScQual"},
    {118, 118,   1, false, 1,   kStrip,          0,    120, 0,    "FxMorphValue"},
    {119, 119,   1, false, 1,   kStrip,          0,    1,   0,    "FxEqBypass"},
    {120, 120,   1, false, 1,   kStrip,          60,   124, 60,   "FxEqHsvFreq"},
    {121, 121,   2, false, 1,   kStrip,          0,    360, 180,  "FxEqHsvGain"},
    {122, 122,   1, false, 1,   kStrip,          4,    124, 4,    "FxEqMidFreq"},
    {123, 123,   2, false, 1,   kStrip,          0,    360, 180,  "FxEqMidGain"},
    {124, 124,   1, false, 1,   kStrip,          0,    60,  0,    "FxEqMidQual"},
    {125, 125,   1, false, 1,   kStrip,          4,    72,  4,    "FxEqLsvFreq"},
    {126, 126,   2, false, 1,   kStrip,          0,    360, 180,  "FxEqLsvGain"},
    {127, 127,   2, false, 1,   kStrip,          0,    360, 180,  "FxEqPeqGain"},
    {128, 128,   1, false, 1,   kGlobal,         0,    1,   0,    "FxRevBypass"},
    {129, 129,   1, false, 1,   kGlobal,         0,    2,   0,    "FxRevType"},
    {130, 130,   1, false, 1,   kGlobal,         0,    69,  0,    "FxRevTime"},
    {131, 131,   1, false, 1,   kGlobal,         0,    10,  10,   "FxRevDiff"},
    {132, 132,   1, false, 1,   kGlobal,         0,    127, 2,    "FxRevIniDly"},
    {133, 133,   1, false, 1,   kGlobal,         0,    52,  4,    "FxRevHpf"},
    {134, 134,   1, false, 1,   kGlobal,         34,   60,  52,   "FxRevLpf"},
    {135, 135,   1, false, 1,   kGlobal,         0,    31,  29,   "FxAuronSize"},
    {136, 136,   1, false, 1,   kGlobal,         1,    10,  8,    "FxRevHighRatio"},
    {137, 137,   1, false, 1,   kGlobal,         1,    14,  12,   "FxRevLowRatio"},
    {138, 138,   1, false, 1,   kGlobal,         0,    63,  27,   "FxRevDecay"},
    {139, 139,   1, false, 1,   kGlobal,         1,    127, 127,  "FxRevBal"},
    {140, 149,   1, false, 1,   kGlobal,         0,    1,   1,    "FxRevBus%uOnf"},
    {150, 159,   1, false, 1,   kGlobal,         0,    127, 0,    "FxRevBus%uLevel"},
    {160, 160,   1, false, 1,   kGlobal,         0,    127, 0,    "FxRevExtFxLevel"},
    {161, 170,   1, false, 1,   kGlobal,         0,    1,   1,    "MasterBus%uOnf"},
    {171, 180,   1, false, 1,   kGlobal,         0,    127, 0,    "MasterBus%uLevel"},
    {181, 190,   1, true,  1,   kGlobal,         -16,  16,  0,    "MasterBus%uBal"},
    {191, 192,   1, false, 1,   kGlobal,         0,    10,  0,    "PatchHeadphone%uOutput"},
    {193, 193,   1, false, 1,   kGlobal,         0,    9,   0,    "PatchDawMeter"},
    {194, 194,   1, false, 1,   kGlobal,         0,    9,   0,    "PatchOutputMeter"},
    {195, 195,   1, false, 1,   kGlobal,         0,    7,   0,    "PatchEqMeter"},
    {196, 196,   1, false, 1,   kGlobal,         0,    10,  0,    "PatchFxSend"},
    {197, 198,   1, false, 1,   kGlobal,         0,    100, 0,    "SysHeadphone%uLevel"},
    {199, 199,   1, false, 1,   kGlobal,         0,    1,   0,    "SysMeterDisplayOnf"},
    {200, 200,   1, false, 1,   kGlobal,         0,    4,   0,    "SysDioPatchMode"},
    {201, 201,   1, false, 1,   kGlobal,         0,    1,   0,    "SysCompEqPatchMode"},
    {202, 202,   1, false, 1,   kGlobal,         0,    3,   0,    "SysExtFxMode"},
    {203, 203,   1, false, 1,   kGlobal,         0,    1,   0,    "SysSoloOnf"},
    {204, 204,   1, false, 1,   kHeadAmp,        0,    1,   0,    "HaP48VOnf"},
    {205, 205,   1, false, 1,   kHeadAmp,        0,    1,   0,    "HaPadOnf"},
    {206, 206,   1, true,  256, kMorphSystem,    0,    255, 0,    "MorphSystemName"},
    {207, 207,   2, false, 1,   kMorphRow,       57,   283, 57,   "MorphCompAttack"},
    {208, 208,   2, false, 1,   kMorphRow,       24,   300, 24,   "MorphCompRelease"},
    {209, 209,   1, false, 1,   kMorphRow,       0,    120, 0,    "MorphCompRatio"},
    {210, 210,   1, false, 1,   kMorphRow,       0,    2,   0,    "MorphCompKnee"},
    {211, 211,   1, false, 1,   kMorphRow,       0,    200, 0,    "MorphCompThreshOfst"},
    {212, 212,   1, false, 1,   kMorphRow,       0,    200, 0,    "MorphCompMakeupOfst"},
    {213, 213,   1, false, 1,   kMorphRow,       4,    124, 4,    "MorphCompScFreq"},
    {214, 214,   2, false, 1,   kMorphRow,       0,    360, 180,  "MorphCompScGain"},
    {215, 215,   1, false, 1,   kMorphRow,       0,    60,  0,    "MorphCompScQual"},
    {216, 216,   1, false, 1,   kMorphRow,       60,   124, 60,   "MorphEqHsvFreq"},
    {217, 217,   2, false, 1,   kMorphRow,       0,    360, 180,  "MorphEqHsvGain"},
    {218, 218,   1, false, 1,   kMorphRow,       4,    124, 4,    "MorphEqMidFreq"},
    {219, 219,   2, false, 1,   kMorphRow,       0,    360, 180,  "MorphEqMidGain"},
    {220, 220,   1, false, 1,   kMorphRow,       0,    60,  0,    "MorphEqMidQual"},
    {221, 221,   1, false, 1,   kMorphRow,       4,    72,  4,    "MorphEqLsvFreq"},
    {222, 222,   2, false, 1,   kMorphRow,       0,    360, 180,  "MorphEqLsvGain"},
    {223, 223,   2, false, 1,   kMorphRow,       0,    360, 180,  "MorphEqPeqGain"},
    {224, 224,   1, false, 1,   kGlobal,         0,    2,   0,    "SysStoredCompEqPatchMode"},
    {225, 225,   1, false, 1,   kInputChannel,   0,    1,   1,    "ChFaderLinkOnf"},
    {226, 226,   1, true,  4,   kMorphSystem,    0,    255, 0,    "MorphSystemId"},
};

// The nine rows of every fresh morph system; columns are ids 207..223.
constexpr int32_t kMorphDefaults[9][17] = {
    {184, 159, 30, 1, 100, 70, 30,  133, 12, 112, 180, 72,  180, 12, 32, 180, 180},
    {165, 170, 45, 1, 100, 70, 50,  205, 12, 116, 151, 53,  210, 14, 30, 152, 180},
    {147, 181, 60, 1, 100, 94, 71,  260, 12, 113, 100, 71,  269, 16, 28, 89,  180},
    {181, 135, 73, 1, 100, 64, 69,  135, 12, 118, 174, 67,  187, 16, 30, 163, 180},
    {215, 90,  86, 1, 90,  56, 68,  43,  12, 112, 260, 68,  105, 19, 31, 245, 180},
    {200, 83,  73, 0, 100, 64, 50,  138, 12, 113, 234, 80,  158, 16, 32, 250, 180},
    {185, 76,  60, 0, 100, 80, 32,  234, 12, 115, 180, 96,  160, 16, 36, 252, 180},
    {135, 118, 88, 1, 100, 70, 75,  254, 12, 116, 230, 107, 191, 16, 30, 208, 180},
    {95,  126, 96, 2, 100, 64, 119, 274, 12, 118, 285, 111, 210, 16, 11, 144, 180},
};
// clang-format on

// A fresh morph system's 260 bytes: 4 id characters, then the name.
constexpr char kMorphSystemText[] = "000101 Basic";

}  // namespace

// Returns the row covering paramId, or nullptr from 227 up. The pointer leads into the constant
// table, so it stays valid for the whole run and the caller must not free it. Ids of one run share
// a row: 25 and 34 give the same pointer, and the caller works out the position from firstId.
const Ht470Param* ht470Param(uint16_t paramId)
{
    // Both ends of a range are included. As no two ranges overlap, the first match is the single
    // one; a new row that overlapped an earlier one would be hidden for the shared ids.
    for (const Ht470Param& row : kRows)
        if (paramId >= row.firstId && paramId <= row.lastId) return &row;
    return nullptr;
}

// Builds the name from the row's pattern, with a number counted from 1 within the row's run. Id 27
// falls in the row 25 to 34, so the number is 27 - 25 + 1 = 3 and the name is ChSendBus3Level. An
// unknown id gives an empty string.
std::string ht470ParamName(uint16_t paramId)
{
    const Ht470Param* p = ht470Param(paramId);
    if (!p) return {};
    std::string name = p->name;
    // The pattern is filled by search and replace, not by a printf call, so a name without the
    // mark passes through unchanged. Only the first mark is replaced, and no pattern in the table
    // has two.
    if (const auto at = name.find("%u"); at != std::string::npos) name.replace(at, 2, std::to_string(paramId - p->firstId + 1));
    return name;
}

// Gives the value one element of one instance holds in a fresh unit. The exceptions must come
// before the table lookup, since the table's default for these ids is a plain per-row number: id
// 116 has 180 there, yet a fresh strip holds 133. Neither instance nor element is checked against
// the row's counts, so that is up to the caller.
int32_t ht470FreshValue(uint16_t paramId, uint16_t instance, uint16_t element)
{
    if (paramId == 0) return instance >= 16 ? 1 : 0;  // channels 16..19 are paired
    if (paramId == 226 || paramId == 206) {
        // Ids 226 and 206 read one shared text: the id takes characters 0 to 3, giving 0001, and
        // the name starts at character 4, giving 01 Basic. The instance plays no part, so the
        // eight systems start out alike.
        const size_t pos = (paramId == 226 ? 0u : 4u) + element;
        // The text is much shorter than the 256 name elements, so positions past its end must give
        // 0 instead of reading beyond the array. For the name, elements 0 to 7 are characters and
        // 8 to 255 are 0.
        return pos < std::strlen(kMorphSystemText) ? kMorphSystemText[pos] : 0;
    }
    // The remainder picks the row within a system and the id picks the column. Instance 70 of id
    // 222 reads row 7, column 15, which is 208.
    if (paramId >= 207 && paramId <= 223) return kMorphDefaults[instance % 9][paramId - 207];
    // A strip's morph-controlled parameters start at row 0.
    if (paramId >= 109 && paramId <= 117) return kMorphDefaults[0][paramId - 109];
    // Ids 118 and 119 have no morph column, so the strip's ids jump while the columns run on, and
    // 120 lands on column 9. Id 125 thus reads column 14, which is 32. Ids 118 and 119 themselves
    // fall through to the table.
    if (paramId >= 120 && paramId <= 127) return kMorphDefaults[0][paramId - 120 + 9];
    const Ht470Param* p = ht470Param(paramId);
    // An unknown id gives 0, which is also a common real default, so a caller that must tell the
    // two apart has to ask ht470Param first.
    return p ? p->defaultValue : 0;
}

}  // namespace sim::units
