/*
 * Turns reverb parameter indices into values and display text, and builds the parameter
 * definitions for each reverb type. A plain value is a position in a table: the text functions
 * truncate it, look up the entry with clamping and print it. The types share the rows of kTable
 * except for the text of the reverb time, which tables() swaps in when it builds its cached copies
 * on first use. Programs, rows and the address map have to agree on parameter order and on whether
 * the build has a Bypass.
 */
#include "jreverb/reverb_table.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "jframework/model_text.h"

namespace JREVERB_NAMESPACE {

namespace {

using js::kConverterTextSize;
using js::kTableContinuous;
using js::kTableStepList;
using js::kTableSwitch;

// Clamps instead of failing: -1 gives the first entry and N gives the last. The sign is tested
// before the cast, since -1 as an unsigned size would be huge and select the last entry.
template <typename T, std::size_t N>
T lookup(const std::array<T, N>& table, int32 index)
{
    if (index < 0) return table[0];
    if (static_cast<std::size_t>(index) >= N) return table[N - 1];
    return table[static_cast<std::size_t>(index)];
}

// Plain values are table positions held as floats, not seconds or hertz, so the text functions
// come through here before a lookup.
int32 indexOf(float plain)
{
    return jf::truncToInt32(plain);
}

// Tenths as a float: exact to the nearest float whatever the build's rounding.
constexpr float tenths(int32 n)
{
    return static_cast<float>(static_cast<double>(n) / 10.0);
}

// A reverb-time table: 0.3 to 5.0 in tenths (48 entries), then the type's own tail (tenths).
template <std::size_t N>
constexpr std::array<float, kReverbTimeCount> timeTable(const int32 (&tail)[N])
{
    // Forces each tail to fill the table exactly. The tails have 22 entries, which makes 70 times,
    // matching the parameter's range of 0 to 69.
    static_assert(48 + N == kReverbTimeCount);
    std::array<float, kReverbTimeCount> t{};
    // Index 0 is 0.3, index 26 is 2.9 and index 47 is 5.0; index 48 is the first of the tail.
    for (int32 i = 0; i < 48; ++i) t[static_cast<std::size_t>(i)] = tenths(3 + i);
    for (std::size_t i = 0; i < N; ++i) t[48 + i] = tenths(tail[i]);
    return t;
}

// 5.5 to 14.0 by halves, then 15 to 18 by seconds.
constexpr int32 kHallTail[] = {55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 105, 110, 115, 120, 125, 130, 135, 140, 150, 160, 170, 180};
// 5.1 to 7.0 by tenths, then 8 and 10.
constexpr int32 kRoomTail[] = {51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 80, 100};
// 5.5 to 12.5 by halves, then 13, 14, 15, 17, 20, 23, 26.
constexpr int32 kPlateTail[] = {55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 105, 110, 115, 120, 125, 130, 140, 150, 170, 200, 230, 260};
// The model's base: 5.5 to 10 by halves, 11 to 20 by seconds, 25, 30.
constexpr int32 kBaseTail[] = {55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 250, 300};

// Ordered by type constant, since reverbTimeTextValue() uses the type as the subscript.
constexpr std::array<float, kReverbTimeCount> kTimeTexts[kReverbTypeCount] = {timeTable(kHallTail), timeTable(kRoomTail),
                                                                              timeTable(kPlateTail)};
// Kept apart from the displayed times: at index 69 the base is 30 s while the plate's text reads
// 26.0.
constexpr std::array<float, kReverbTimeCount> kTimeBase = timeTable(kBaseTail);

// Spreads 0.1 to 200 ms evenly over the indices and rounds to a tenth: index 1 is 0.1 + 1.574, so
// 1.7, and index 127 is 200.0. It is filled by a run-time call to std::round, so static
// initialisers in other source files should not rely on it.
const std::array<float, kInitialDelayCount> kInitialDelays = [] {
    std::array<float, kInitialDelayCount> t{};
    for (int32 i = 0; i < kInitialDelayCount; ++i)
        t[static_cast<std::size_t>(i)] = static_cast<float>(std::round((0.1 + i * 199.9 / 127.0) * 10.0) / 10.0);
    return t;
}();

// Shared by both filters. The high pass stops at index 52, which is 8 kHz; the low pass runs from
// index 34, 1 kHz, to index 60, 20 kHz.
constexpr std::array<float, kFrequencyCount> kFrequencies = {
    20,   22,   25,   28,   32,   36,   40,   45,   50,   56,   63,   70,   80,    90,    100,   110,   125,   140,   160,   180,  200,
    225,  250,  280,  315,  355,  400,  450,  500,  560,  630,  700,  800,  900,   1000,  1100,  1200,  1400,  1600,  1800,  2000, 2200,
    2500, 2800, 3200, 3600, 4000, 4500, 5000, 5600, 6300, 7000, 8000, 9000, 10000, 11000, 12000, 14000, 16000, 18000, 20000,
};

// Indexed by the High Ratio value itself: 6 gives 3200 Hz and 10 gives 20 kHz. The parameter
// starts at 1, so entry 0 only pads the table.
constexpr std::array<float, kHighRatioCutoffCount> kHighRatioCutoffs = {20, 1000, 1400, 1800, 2200, 2800, 3200, 3600, 4000, 10000, 20000};

// Indices 1 ... 127 in half percent.
constexpr int32 kMixHalves[kMixCount - 1] = {
    0,   2,   3,   4,   6,   8,   10,  11,  12,  14,  16,  17,  18,  20,  22,  24,  25,  26,  28,  30,  32,  33,  34,  36,  38,  40,
    41,  42,  44,  46,  48,  49,  50,  52,  54,  56,  58,  59,  60,  62,  63,  64,  66,  68,  70,  71,  72,  74,  76,  78,  79,  80,
    82,  84,  86,  87,  88,  90,  92,  94,  95,  96,  98,  100, 102, 103, 104, 106, 108, 110, 111, 112, 114, 116, 117, 118, 120, 122,
    124, 125, 126, 128, 130, 132, 133, 134, 136, 138, 140, 141, 142, 144, 146, 148, 149, 150, 152, 154, 156, 157, 158, 160, 162, 163,
    164, 166, 168, 170, 171, 172, 174, 176, 178, 179, 180, 182, 184, 186, 187, 188, 190, 192, 194, 195, 196, 198, 200,
};

// The caller's buffer must hold kConverterTextSize characters; longer text is cut there and still
// terminated. The pattern must take exactly one double.
void put(char* text, const char* pattern, double v)
{
    std::snprintf(text, kConverterTextSize, pattern, v);
}

void timeText(int32 type, float plain, char* text)
{
    put(text, "%4.1f", reverbTimeTextValue(type, indexOf(plain)));
}

// Makes any number usable as a subscript by turning unknown types into the hall.
int32 clampType(int32 type)
{
    return type == kRoom || type == kPlate ? type : kHall;
}

}  // namespace

float reverbTimeTextValue(int32 type, int32 index)
{
    return lookup(kTimeTexts[clampType(type)], index);
}
float reverbTimeBase(int32 index)
{
    return lookup(kTimeBase, index);
}
float initialDelayAt(int32 index)
{
    return lookup(kInitialDelays, index);
}
float frequencyAt(int32 index)
{
    return lookup(kFrequencies, index);
}
float highRatioCutoffAt(int32 index)
{
    return lookup(kHighRatioCutoffs, index);
}
float mixAt(int32 index)
{
    // kMixHalves has no entry for index 0, hence the early return and the shift by one below.
    // Index 1 is also 0 percent, index 64 is 100 halves or 50 percent, and index 127 is 100
    // percent.
    if (index < 1) return 0.0f;
    if (index >= kMixCount) index = kMixCount - 1;
    return static_cast<float>(kMixHalves[index - 1] * 0.5);
}

void hallTimeText(float plain, char* text)
{
    timeText(kHall, plain, text);
}
void roomTimeText(float plain, char* text)
{
    timeText(kRoom, plain, text);
}
void plateTimeText(float plain, char* text)
{
    timeText(kPlate, plain, text);
    // The effect editors space some entries differently. Five indices lose the left padding, so
    // index 8 reads "1.1" without a leading blank, and indices 58 to 69, from 10.5 up, gain a
    // trailing blank. The text written above is simply overwritten.
    if constexpr (jf::kEffectEditorBuild) {
        const int32 index = indexOf(plain);
        if (index == 8 || index == 19 || index == 30 || index == 41 || index == 52) put(text, "%.1f", reverbTimeTextValue(kPlate, index));
        else if (index >= 58 && index <= 69) put(text, "%4.1f ", reverbTimeTextValue(kPlate, index));
    }
}
void initialDelayText(float plain, char* text)
{
    put(text, "%5.1f", initialDelayAt(indexOf(plain)));
}
void frequencyText(float plain, char* text)
{
    const double f = frequencyAt(indexOf(plain));
    // Both patterns give five characters, so the column keeps its width: 315 is padded on the
    // left, and 1000 becomes 1.0k with one blank before it.
    if (f < 1000.0) put(text, "%5.0f", f);
    else put(text, "%4.1fk", f / 1000.0);
}
void ratioText(float plain, char* text)
{
    // The index counts tenths, so 8 prints as 0.8 and 14 as 1.4.
    put(text, "%2.1f", indexOf(plain) / 10.0);
}
void mixText(float plain, char* text)
{
    // Index 0 lies below the parameter's range and shows dashes, whereas index 1 shows a real 0.0.
    if (indexOf(plain) < 1) std::snprintf(text, kConverterTextSize, "-----");
    else put(text, "%5.1f", mixAt(indexOf(plain)));
}
void wholeText(float plain, char* text)
{
    std::snprintf(text, kConverterTextSize, "%2d", indexOf(plain));
}

// ---- the table

namespace {

using js::linearToNormalized;
using js::linearToPlain;

// Subscripted by type. The mapping to the normalised range stays linear in the index; the uneven
// spacing of the times lives in the text tables alone.
constexpr JValueConverters kTimeConverters[kReverbTypeCount] = {
    {hallTimeText, linearToPlain, linearToNormalized},
    {roomTimeText, linearToPlain, linearToNormalized},
    {plateTimeText, linearToPlain, linearToNormalized},
};
constexpr JValueConverters kWhole{wholeText, linearToPlain, linearToNormalized};
constexpr JValueConverters kDelay{initialDelayText, linearToPlain, linearToNormalized};
constexpr JValueConverters kFrequency{frequencyText, linearToPlain, linearToNormalized};
constexpr JValueConverters kRatio{ratioText, linearToPlain, linearToNormalized};
constexpr JValueConverters kMixConverters{mixText, linearToPlain, linearToNormalized};
// Has no text function: the rows that use it carry a list of names instead.
constexpr JValueConverters kList{nullptr, linearToPlain, linearToNormalized};

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
const char* const kSwitchNames[] = {"Off", "On", nullptr};
#endif
// The closing null marks the end of the list, as no count travels with it.
const char* const kGraphNames[] = {"REV ENV", "REV TIME", "REV FREQ", nullptr};

// clang-format off
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// The effect editors' rows: no Bypass, every normalised step 0.
constexpr ParameterTableEntry kTable[kReverbParameterCount] = {
    {kTableContinuous, 0.0f,  69.0f,  0.0f, "Reverb Time",   "s",  &kTimeConverters[kHall], nullptr, 0},
    {kTableContinuous, 0.0f,  10.0f,  0.0f, "Diffusion",     "",   &kWhole,                 nullptr, 0},
    {kTableContinuous, 0.0f,  127.0f, 0.0f, "Initial Delay", "ms", &kDelay,                 nullptr, 0},
    {kTableContinuous, 0.0f,  52.0f,  0.0f, "HPF",           "Hz", &kFrequency,             nullptr, 0},
    {kTableContinuous, 34.0f, 60.0f,  0.0f, "LPF",           "Hz", &kFrequency,             nullptr, 0},
    {kTableContinuous, 0.0f,  31.0f,  0.0f, "Room Size",     "",   &kWhole,                 nullptr, 0},
    {kTableContinuous, 1.0f,  10.0f,  0.0f, "High Ratio",    "",   &kRatio,                 nullptr, 0},
    {kTableContinuous, 1.0f,  14.0f,  0.0f, "Low Ratio",     "",   &kRatio,                 nullptr, 0},
    {kTableContinuous, 0.0f,  63.0f,  0.0f, "Decay",         "",   &kWhole,                 nullptr, 0},
    {kTableContinuous, 1.0f,  127.0f, 0.0f, "Mix",           "%",  &kMixConverters,         nullptr, 0},
    {kTableStepList,   0.0f,  0.0f,   0.0f, "Graph Select",  "",   &kList,                  kGraphNames,  0},
};

const float kHallDefaults[kReverbParameterCount] = {26, 10, 0, 0, 43, 30, 8, 12, 51, 64, 0};
const float kRoomDefaults[kReverbParameterCount] = {2, 9, 0, 8, 50, 19, 7, 10, 26, 64, 0};
#else
// A row's position is the parameter's index, which the defaults below and tables() depend on. The
// fourth column is one index step in normalised units, 1 / (maximum - minimum): the LPF's 34 to 60
// gives 1/26. Bypass sits before Graph Select and moves it one place on from the effect editors'
// table.
constexpr ParameterTableEntry kTable[kReverbParameterCount] = {
    {kTableContinuous, 0.0f,  69.0f,  1.0f / 69.0f,  "Reverb Time",   "s",  &kTimeConverters[kHall], nullptr, 0},
    {kTableContinuous, 0.0f,  10.0f,  0.1f,          "Diffusion",     "",   &kWhole,                 nullptr, 0},
    {kTableContinuous, 0.0f,  127.0f, 1.0f / 127.0f, "Initial Delay", "ms", &kDelay,                 nullptr, 0},
    {kTableContinuous, 0.0f,  52.0f,  1.0f / 52.0f,  "HPF",           "Hz", &kFrequency,             nullptr, 0},
    {kTableContinuous, 34.0f, 60.0f,  1.0f / 26.0f,  "LPF",           "Hz", &kFrequency,             nullptr, 0},
    {kTableContinuous, 0.0f,  31.0f,  1.0f / 31.0f,  "Room Size",     "",   &kWhole,                 nullptr, 0},
    {kTableContinuous, 1.0f,  10.0f,  1.0f / 9.0f,   "High Ratio",    "",   &kRatio,                 nullptr, 0},
    {kTableContinuous, 1.0f,  14.0f,  1.0f / 13.0f,  "Low Ratio",     "",   &kRatio,                 nullptr, 0},
    {kTableContinuous, 0.0f,  63.0f,  1.0f / 63.0f,  "Decay",         "",   &kWhole,                 nullptr, 0},
    {kTableContinuous, 1.0f,  127.0f, 1.0f / 126.0f, "Mix",           "%",  &kMixConverters,         nullptr, 0},
    {kTableSwitch,     0.0f,  1.0f,   0.0f,          "Bypass",        "",   &kList,                  kSwitchNames, js::kTableBypassFlag},
    {kTableStepList,   0.0f,  0.0f,   0.0f,          "Graph Select",  "",   &kList,                  kGraphNames,  0},
};

// Plain indices in row order: 26 is 2.9 s, LPF 43 is 2.8 kHz and Mix 64 is 50 percent. The last
// two zeros are Bypass and Graph Select.
const float kHallDefaults[kReverbParameterCount] = {26, 10, 0, 0, 43, 30, 8, 12, 51, 64, 0, 0};
// Reverb Time 2 is 0.5 s, HPF 8 is 50 Hz and LPF 50 is 6.3 kHz.
const float kRoomDefaults[kReverbParameterCount] = {2, 9, 0, 8, 50, 19, 7, 10, 26, 64, 0, 0};
#endif
// clang-format on

const JProgramDef kPrograms[kReverbTypeCount] = {{"Init1", kHallDefaults}, {"Init1", kRoomDefaults}, {"Init1", kRoomDefaults}};

// The two arrays run in parallel: defs[i] is made from entries[i].
struct VariantTables {
    std::array<ParameterTableEntry, kReverbParameterCount> entries;
    std::array<JParameterDef, kReverbParameterCount> defs;
};

const VariantTables& tables(int32 type)
{
    // Built once, on the first call, and kept until the program ends, so pointers into it can be
    // handed out. The language makes this first initialisation thread-safe.
    static const auto all = [] {
        std::array<VariantTables, kReverbTypeCount> t{};
        for (int32 v = 0; v < kReverbTypeCount; ++v) {
            auto& vt = t[static_cast<std::size_t>(v)];
            for (int32 i = 0; i < kReverbParameterCount; ++i) vt.entries[static_cast<std::size_t>(i)] = kTable[i];
            // Must come before the definitions are derived on the next line; otherwise room and
            // plate would show the hall's times. Index 69 reads 18.0 for the hall, 10.0 for the
            // room and 26.0 for the plate.
            vt.entries[kReverbTime].converters = &kTimeConverters[v];
            for (std::size_t i = 0; i < vt.defs.size(); ++i) vt.defs[i] = js::toParameterDef(vt.entries[i]);
        }
        return t;
    }();
    return all[static_cast<std::size_t>(clampType(type))];
}

}  // namespace

const ParameterTableEntry* reverbParameterTable(int32 type)
{
    return tables(type).entries.data();
}

// Points at kReverbParameterCount definitions with no end marker, so the count has to be passed
// along with it.
const JParameterDef* reverbParameterDefs(int32 type)
{
    return tables(type).defs.data();
}

const JProgramDef& reverbProgram(int32 type)
{
    // The plate's program uses the room's default values, so it too starts at time index 2.
    return kPrograms[clampType(type)];
}

// The list ends at kAddressMapEnd rather than by a count. Graph Select has no device address, and
// Bypass is listed only in builds whose table has that row. The copy between device memories keeps
// its own address list, kCopyOrder, so a new address may be needed in both.
const jf::JAddressMapEntry kReverbAddressMap[] = {
    {kReverbTime, 130},
    {kDiffusion, 131},
    {kInitialDelay, 132},
    {kHighPass, 133},
    {kLowPass, 134},
    {kRoomSize, 135},
    {kHighRatio, 136},
    {kLowRatio, 137},
    {kDecay, 138},
    {kMix, 139},
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    {kBypass, kFxRevBypass},
#endif
    {kGraphSelect, jf::kUnmappedAddress},
    {jf::kAddressMapEnd, jf::kUnmappedAddress},
};

}  // namespace JREVERB_NAMESPACE
