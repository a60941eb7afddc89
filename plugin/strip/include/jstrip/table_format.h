// The parameter table format of the effect plug-ins (the channel strip and the reverb, and their
// Qt editor builds): one static ParameterTableEntry per plug-in parameter, in parameter-index
// order, turned into the framework's JParameterDef field by field when the storage is built. Beside
// it the tapers (plain and normalised converters) and the shared set of twenty JValueConverters
// records that both plug-ins draw on.
#pragma once

#include "jframework/model_storage.h"
#include "jstrip/strip_build.h"

namespace JSTRIP_NAMESPACE {

using jf::int16;
using jf::int32;
using jf::JParameterDef;
using jf::JProgramDef;
using jf::JValueConverters;
using jf::uint16;
using jf::uint32;
using jf::uint8;

// Table kinds (ParameterTableEntry::type): 0 continuous, 1 stepped list, 2 switch.
enum TableParameterType : int32 {
    kTableContinuous = 0,
    kTableStepList = 1,
    kTableSwitch = 2,
};
// ParameterTableEntry::flags: the plug-in's own bypass parameter.
inline constexpr int32 kTableBypassFlag = 16;
inline constexpr int32 kTableNameSize = 32;
inline constexpr int32 kTableUnitSize = 12;

struct ParameterTableEntry {
    int32 type;
    float minimum;
    float maximum;
    float step;  // normalised step: 1 / (maximum - minimum), 0 for switches
    char name[kTableNameSize];
    char unit[kTableUnitSize];
    const JValueConverters* converters;
    const char* const* valueNames;  // ended by a null reference; none for type 0
    int32 flags;
};

// The framework's definition of one table entry: every field copied, name and unit by reference.
JParameterDef toParameterDef(const ParameterTableEntry& entry);

// ---- tapers (x the argument, minimum and maximum the parameter's range; 32-bit results)

// minimum + (maximum - minimum) x n
float linearToPlain(float n, float minimum, float maximum);
// (x - minimum) / (maximum - minimum)
float linearToNormalized(float x, float minimum, float maximum);
// minimum + n x (maximum - minimum), truncated when n is exactly 0, otherwise rounded half away
// from zero, then taken as a 16-bit signed integer.
float roundedToPlain(float n, float minimum, float maximum);
// minimum + (maximum - minimum) x n rounded half away from zero to a 32-bit integer.
float roundedToPlainWide(float n, float minimum, float maximum);
// 0 when x is not above 0, otherwise ln(x / minimum) / ln(maximum / minimum).
float logToNormalized(float x, float minimum, float maximum);
// minimum x exp(n x ln(maximum / minimum))
float logToPlain(float n, float minimum, float maximum);
// (ln(x / minimum) / ln(maximum / minimum)) ^ (1 / 0.65)
float powerToNormalized(float x, float minimum, float maximum);
// minimum x exp(n ^ 0.65 x ln(maximum / minimum))
float powerToPlain(float n, float minimum, float maximum);
// (ln(x / minimum) / ln(maximum / minimum)) ^ (1 / 1.164)
float softPowerToNormalized(float x, float minimum, float maximum);
// minimum x exp(n ^ 1.164 x ln(maximum / minimum))
float softPowerToPlain(float n, float minimum, float maximum);
// 10 ^ ((n - 0.5) x 2): 0.1 at 0, 1 at 0.5, 10 at 1 (the range is not used)
float decadeToPlain(float n, float minimum, float maximum);
// log10(x) x 0.5 / log10(10) + 0.5
float decadeToNormalized(float x, float minimum, float maximum);

// ---- the shared converter records (text, plain, normalised)
enum SharedConverter : int32 {
    kLinear10_3,         // linear, "%10.3f" (the strip's switches)
    kLinear10_2,         // linear, "%10.2f"
    kLinear6_2,          // linear, "%6.2f"
    kLinear5_3,          // linear, "%5.3f"
    kLinear5_2,          // linear, "%5.2f"
    kLinear5_1,          // linear, "%5.1f"
    kRoundedD,           // rounded, "%d" of the value as a 16-bit integer (the strip's Morph)
    kRounded03D,         // rounded, "%03d"
    kRounded2D,          // rounded, "%2d"
    kRoundedWideLd,      // wide rounded, "%ld"
    kLog10_3,            // logarithmic, "%10.3f"
    kLog5_2,             // logarithmic, "%5.2f"
    kLog6_2,             // logarithmic, "%6.2f"
    kLog10_2,            // logarithmic, "%10.2f"
    kLinearTimes10,      // linear, "%5.2f" of x x 10
    kLinearNinePlusOne,  // linear, "%5.2f" of x x 9 + 1
    kDecade5_2,          // decade, "%5.2f"
    kLinearOffAt54,      // linear, "%10.3f", "[]" when the value is exactly -54
    kPower5_2,           // power, "%5.2f"
    kSoftPower5_2,       // soft power, "%5.2f"
    kSharedConverterCount,
};
const JValueConverters& sharedConverter(SharedConverter which);

// The text converters' buffer: the framework hands 256 bytes.
inline constexpr int32 kConverterTextSize = 256;

}  // namespace JSTRIP_NAMESPACE
