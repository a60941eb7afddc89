// The channel strip's parameters: the value tables the step indices look up, the linear scales,
// the value-text converters, the 30-entry parameter table with its one program "Init", the map to
// the unit's device addresses, the meter definitions, meter addresses and meter texts. Voxcell_m
// and Voxcell_s share the table; they differ in the meters (two and three) and their addresses.
#pragma once

#include <cstddef>

#include "jframework/model_devicestorage.h"
#include "jstrip/table_format.h"

namespace JSTRIP_NAMESPACE {

// ---- the parameters
enum StripParameter : int32 {
    kLowFrequency = 0,
    kLowGain = 1,
    kLowOption = 2,
    kLowLevelReference = 3,
    kMidFrequency = 4,
    kMidGain = 5,
    kMidQ = 6,
    kMidPropQ = 7,
    kMidLevelReference = 8,
    kHighFrequency = 9,
    kHighGain = 10,
    kHighOption = 11,
    kHighLevelReference = 12,
    kTotalGain = 13,
    kDrive = 14,
    kAttack = 15,
    kRelease = 16,
    kRatio = 17,
    kKnee = 18,
    kThresholdOffset = 19,
    kMakeupRatio = 20,
    kSideChainFrequency = 21,
    kSideChainGain = 22,
    kSideChainQ = 23,
    kSideChainPropQ = 24,
    kSideChainLevelReference = 25,
    kEqualizerBypass = 26,
    kCompressorBypass = 27,
    kMorph = 28,
    kBypass = 29,
    kStripParameterCount = 30,
};

extern const ParameterTableEntry kStripParameterTable[kStripParameterCount];
// The only program's values (the defaults), plain.
extern const float kStripDefaults[kStripParameterCount];
extern const JProgramDef kStripProgram;
// (parameter index, device address) in the unit's order, ended by (-2, 65535).
extern const jf::JAddressMapEntry kStripAddressMap[];
inline constexpr std::size_t kStripMappedCount = 22;

// Device addresses of the strip beyond the parameters (names as the parameter memory has them).
inline constexpr uint16 kFxStereoLinkOnf = 106;
inline constexpr uint16 kFxCompBypass = 107;
inline constexpr uint16 kFxMorphValue = 118;
inline constexpr uint16 kFxLastStripAddress = 127;
inline constexpr uint16 kMorphSystemName = 206;
inline constexpr uint16 kMorphPointFirst = 207;
inline constexpr uint16 kMorphPointLast = 223;
inline constexpr uint16 kMorphSystemId = 226;
inline constexpr int32 kMorphNameLength = 256;
inline constexpr int32 kMorphIdLength = 4;
inline constexpr int32 kMorphPointCount = 9;

// ---- value tables (plain value = index; an index outside the table gives 0)
inline constexpr int32 kFrequencyTableSize = 125;
inline constexpr int32 kQTableSize = 61;
inline constexpr int32 kRatioTableSize = 121;
inline constexpr int32 kAttackTableSize = 284;
inline constexpr int32 kReleaseTableSize = 301;
// The ratio that stands for an infinite one.
inline constexpr float kInfiniteRatio = 3000.0f;

float frequencyAt(int32 index);  // Hz
float qAt(int32 index);
float ratioAt(int32 index);
float attackAt(int32 index);   // ms
float releaseAt(int32 index);  // ms

// ---- linear scales (plain value = step index)
float gainAt(int32 index);             // index x 0.1 - 18 dB
float fractionAt(int32 index);         // index x 0.01
float driveAt(int32 index);            // index x 0.05
float driveToThreshold(int32 index);   // -index x 0.2 dB
float thresholdOffsetAt(int32 index);  // index x 0.2 - 20 dB
float makeupRatioAt(int32 index);      // index x 0.005

// The real value of a parameter's plain value from the plug-in's own tables and scales (what the
// response model uses without a parameter memory): frequencies in Hz, gains, threshold offset and
// level references in dB, Q, times in ms, ratios, fractions; the knee, switches and Morph as the
// step itself.
double tableRealValue(int32 parameter, int32 step);

// ---- meters
inline constexpr int32 kMonoMeterCount = 2;
inline constexpr int32 kStereoMeterCount = 3;
inline constexpr int32 kMeterFullScale = 8191;
extern const JParameterDef kMonoMeterDefs[kMonoMeterCount];
extern const JParameterDef kStereoMeterDefs[kStereoMeterCount];
// The meter word positions of strip channel c (0..7): 48 + 2c for the gain reduction; 64 + 2c
// (mono), 64 and 66 + 2 x (c with bit 0 cleared) (stereo) for the levels; 0xFFFF otherwise.
uint16 meterAddress(bool stereo, int32 meter, int32 channel);
inline constexpr uint16 kNoMeterAddress = 0xFFFF;

// The meter texts of a 13-bit value (truncated to 16 bits first), by the count of thresholds it
// reaches; written into a 256-byte buffer.
void gainReductionMeterText(float plain, char* text);
void levelMeterText(float plain, char* text);
// The meter converters.
float meterToPlain(float n, float minimum, float maximum);
float gainReductionToNormalized(float value, float minimum, float maximum);
float levelToNormalized(float value, float minimum, float maximum);

// ---- value-text converters of the table (256-byte buffer; the index is the plain value truncated)
void frequencyText(float plain, char* text);
void gainText(float plain, char* text);
void qText(float plain, char* text);
void fractionText(float plain, char* text);
void levelReferenceText(float plain, char* text);
void driveText(float plain, char* text);
void attackText(float plain, char* text);
void releaseText(float plain, char* text);
void ratioText(float plain, char* text);
void thresholdOffsetText(float plain, char* text);
void makeupRatioText(float plain, char* text);

}  // namespace JSTRIP_NAMESPACE
