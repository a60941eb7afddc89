#include "simunits/ht470_table.h"

#include <cstring>
#include <iterator>

namespace sim::units {
namespace {

// Blocks: instances of a parameter.
constexpr uint16_t kGlobal = 1;
constexpr uint16_t kInputChannel = 20;
constexpr uint16_t kStrip = 8;
constexpr uint16_t kHeadAmp = 8;
constexpr uint16_t kMorphRow = 72;  // 8 morph systems x 9 rows
constexpr uint16_t kMorphSystem = 8;

// clang-format off
constexpr Ht470Param kRows[] = {
    // ids       size signed elements instances      min   max  default
    {0,   0,     1, false, 1,   kInputChannel,   0,    1,   0},    // channel pair
    {1,   2,     1, false, 1,   kInputChannel,   0,    1,   0},    // high-pass, phase
    {3,   3,     1, false, 1,   kInputChannel,   0,    2,   0},    // strip patch
    {4,   13,    1, false, 1,   kInputChannel,   0,    1,   0},    // send solo
    {14,  24,    1, false, 1,   kInputChannel,   0,    1,   1},    // send on (1-10, F)
    {25,  34,    1, false, 1,   kInputChannel,   0,    127, 103},  // send level
    {35,  35,    1, false, 1,   kInputChannel,   0,    127, 0},    // send F level
    {36,  45,    1, true,  1,   kInputChannel,   -16,  16,  0},    // send pan
    {46,  55,    1, false, 1,   kGlobal,         0,    1,   0},    // DAW send solo
    {56,  65,    1, false, 1,   kGlobal,         0,    1,   1},    // DAW send on
    {66,  75,    1, false, 1,   kGlobal,         0,    127, 103},  // DAW send level
    {76,  85,    1, true,  1,   kGlobal,         -16,  16,  0},    // DAW send balance
    {86,  95,    1, false, 1,   kGlobal,         0,    1,   1},    // DAW send F on
    {96,  105,   1, false, 1,   kGlobal,         0,    127, 0},    // DAW send F level
    {106, 107,   1, false, 1,   kStrip,          0,    1,   0},    // stereo link, comp bypass
    {108, 108,   1, false, 1,   kStrip,          0,    200, 100},  // comp drive
    {109, 109,   2, false, 1,   kStrip,          57,   283, 57},   // comp attack
    {110, 110,   2, false, 1,   kStrip,          24,   300, 24},   // comp release
    {111, 111,   1, false, 1,   kStrip,          0,    120, 0},    // comp ratio
    {112, 112,   1, false, 1,   kStrip,          0,    2,   0},    // comp knee
    {113, 114,   1, false, 1,   kStrip,          0,    200, 0},    // threshold, make-up offsets
    {115, 115,   1, false, 1,   kStrip,          4,    124, 4},    // side-chain frequency
    {116, 116,   2, false, 1,   kStrip,          0,    360, 180},  // side-chain gain
    {117, 117,   1, false, 1,   kStrip,          0,    60,  0},    // side-chain Q
    {118, 118,   1, false, 1,   kStrip,          0,    120, 0},    // morph position
    {119, 119,   1, false, 1,   kStrip,          0,    1,   0},    // EQ bypass
    {120, 120,   1, false, 1,   kStrip,          60,   124, 60},   // high shelf frequency
    {121, 121,   2, false, 1,   kStrip,          0,    360, 180},  // high shelf gain
    {122, 122,   1, false, 1,   kStrip,          4,    124, 4},    // mid frequency
    {123, 123,   2, false, 1,   kStrip,          0,    360, 180},  // mid gain
    {124, 124,   1, false, 1,   kStrip,          0,    60,  0},    // mid Q
    {125, 125,   1, false, 1,   kStrip,          4,    72,  4},    // low shelf frequency
    {126, 127,   2, false, 1,   kStrip,          0,    360, 180},  // low shelf gain, peak gain
    {128, 128,   1, false, 1,   kGlobal,         0,    1,   0},    // reverb bypass
    {129, 129,   1, false, 1,   kGlobal,         0,    2,   0},    // reverb type
    {130, 130,   1, false, 1,   kGlobal,         0,    69,  0},    // reverb time
    {131, 131,   1, false, 1,   kGlobal,         0,    10,  10},   // diffusion
    {132, 132,   1, false, 1,   kGlobal,         0,    127, 2},    // initial delay
    {133, 133,   1, false, 1,   kGlobal,         0,    52,  4},    // high-pass
    {134, 134,   1, false, 1,   kGlobal,         34,   60,  52},   // low-pass
    {135, 135,   1, false, 1,   kGlobal,         0,    31,  29},   // room size
    {136, 136,   1, false, 1,   kGlobal,         1,    10,  8},    // high ratio
    {137, 137,   1, false, 1,   kGlobal,         1,    14,  12},   // low ratio
    {138, 138,   1, false, 1,   kGlobal,         0,    63,  27},   // decay
    {139, 139,   1, false, 1,   kGlobal,         1,    127, 127},  // balance
    {140, 149,   1, false, 1,   kGlobal,         0,    1,   1},    // reverb bus on
    {150, 160,   1, false, 1,   kGlobal,         0,    127, 0},    // reverb bus level, ext fx level
    {161, 170,   1, false, 1,   kGlobal,         0,    1,   1},    // master bus on
    {171, 180,   1, false, 1,   kGlobal,         0,    127, 0},    // master bus level
    {181, 190,   1, true,  1,   kGlobal,         -16,  16,  0},    // master bus balance
    {191, 192,   1, false, 1,   kGlobal,         0,    10,  0},    // headphone outputs
    {193, 194,   1, false, 1,   kGlobal,         0,    9,   0},    // DAW and output meter patch
    {195, 195,   1, false, 1,   kGlobal,         0,    7,   0},    // EQ meter patch
    {196, 196,   1, false, 1,   kGlobal,         0,    10,  0},    // effect send patch
    {197, 198,   1, false, 1,   kGlobal,         0,    100, 0},    // headphone levels
    {199, 199,   1, false, 1,   kGlobal,         0,    1,   0},    // meter display
    {200, 200,   1, false, 1,   kGlobal,         0,    4,   0},    // digital I/O patch mode
    {201, 201,   1, false, 1,   kGlobal,         0,    1,   0},    // strip patch mode
    {202, 202,   1, false, 1,   kGlobal,         0,    3,   0},    // external effect mode
    {203, 203,   1, false, 1,   kGlobal,         0,    1,   0},    // solo
    {204, 205,   1, false, 1,   kHeadAmp,        0,    1,   0},    // +48 V, pad
    {206, 206,   1, true,  256, kMorphSystem,    0,    255, 0},    // morph system name
    {207, 207,   2, false, 1,   kMorphRow,       57,   283, 57},   // morph rows: comp attack
    {208, 208,   2, false, 1,   kMorphRow,       24,   300, 24},   //   release
    {209, 209,   1, false, 1,   kMorphRow,       0,    120, 0},    //   ratio
    {210, 210,   1, false, 1,   kMorphRow,       0,    2,   0},    //   knee
    {211, 212,   1, false, 1,   kMorphRow,       0,    200, 0},    //   threshold, make-up
    {213, 213,   1, false, 1,   kMorphRow,       4,    124, 4},    //   side-chain frequency
    {214, 214,   2, false, 1,   kMorphRow,       0,    360, 180},  //   side-chain gain
    {215, 215,   1, false, 1,   kMorphRow,       0,    60,  0},    //   side-chain Q
    {216, 216,   1, false, 1,   kMorphRow,       60,   124, 60},   //   high shelf frequency
    {217, 217,   2, false, 1,   kMorphRow,       0,    360, 180},  //   high shelf gain
    {218, 218,   1, false, 1,   kMorphRow,       4,    124, 4},    //   mid frequency
    {219, 219,   2, false, 1,   kMorphRow,       0,    360, 180},  //   mid gain
    {220, 220,   1, false, 1,   kMorphRow,       0,    60,  0},    //   mid Q
    {221, 221,   1, false, 1,   kMorphRow,       4,    72,  4},    //   low shelf frequency
    {222, 223,   2, false, 1,   kMorphRow,       0,    360, 180},  //   low shelf gain, peak gain
    {224, 224,   1, false, 1,   kGlobal,         0,    2,   0},    // stored strip patch mode
    {225, 225,   1, false, 1,   kInputChannel,   0,    1,   1},    // fader link
    {226, 226,   1, true,  4,   kMorphSystem,    0,    255, 0},    // morph system id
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

const Ht470Param* ht470Param(uint16_t paramId)
{
    for (const Ht470Param& row : kRows)
        if (paramId >= row.firstId && paramId <= row.lastId) return &row;
    return nullptr;
}

int32_t ht470FreshValue(uint16_t paramId, uint16_t instance, uint16_t element)
{
    if (paramId == 0) return instance >= 16 ? 1 : 0;  // channels 16..19 are paired
    if (paramId == 226 || paramId == 206) {
        const size_t pos = (paramId == 226 ? 0u : 4u) + element;
        return pos < std::strlen(kMorphSystemText) ? kMorphSystemText[pos] : 0;
    }
    if (paramId >= 207 && paramId <= 223) return kMorphDefaults[instance % 9][paramId - 207];
    // A strip's morph-controlled parameters start at row 0.
    if (paramId >= 109 && paramId <= 117) return kMorphDefaults[0][paramId - 109];
    if (paramId >= 120 && paramId <= 127) return kMorphDefaults[0][paramId - 120 + 9];
    const Ht470Param* p = ht470Param(paramId);
    return p ? p->defaultValue : 0;
}

}  // namespace sim::units
