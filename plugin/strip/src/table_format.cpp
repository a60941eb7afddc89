/*
 * Converts parameter values between a normalized position and plain units, and prints plain values
 * as text. Each record in the shared table joins one text function with two opposite taper
 * functions, and sharedConverter hands out a record by index. Position 0 stands for the minimum
 * and 1 for the maximum, except in the decade pair, which ignores the range. The tapers do not
 * limit the position, and their bounds must differ and, for logarithmic ones, be positive.
 */
#include "jstrip/table_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace JSTRIP_NAMESPACE {

JParameterDef toParameterDef(const ParameterTableEntry& entry)
{
    return JParameterDef{entry.type, entry.minimum,    entry.maximum,    entry.step, entry.name,
                         entry.unit, entry.converters, entry.valueNames, entry.flags};
}

// ---- tapers

namespace {

// Rounded half away from zero, in double so that a float sum of .5 stays .5.
double roundHalfAway(double v)
{
    return std::round(v);
}

// A double as a 32-bit integer, NaN and values beyond the range limited.
int32 toInt32(double v)
{
    // Casting NaN or an out-of-range double to an integer is undefined, so these tests must
    // precede the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32>(v);
}

double logRatio(float minimum, float maximum)
{
    return std::log(static_cast<double>(maximum) / static_cast<double>(minimum));
}

}  // namespace

float linearToPlain(float n, float minimum, float maximum)
{
    return minimum + (maximum - minimum) * n;
}

float linearToNormalized(float x, float minimum, float maximum)
{
    return (x - minimum) / (maximum - minimum);
}

// Position 0 truncates toward zero while other positions round: a minimum of -2.5 gives -2 there,
// not -3. The 16-bit step wraps, so 40000 comes out as -25536.
float roundedToPlain(float n, float minimum, float maximum)
{
    const float v = minimum + n * (maximum - minimum);
    const double r = n == 0.0f ? std::trunc(static_cast<double>(v)) : roundHalfAway(static_cast<double>(v));
    // Taken as a 16-bit signed integer: the low 16 bits of the integer value.
    return static_cast<float>(static_cast<int16>(static_cast<uint16>(static_cast<uint32>(toInt32(r)))));
}

// Rounds at position 0 too, so a minimum of -2.5 gives -3 here, and 40000 stays 40000.
float roundedToPlainWide(float n, float minimum, float maximum)
{
    return static_cast<float>(toInt32(roundHalfAway(static_cast<double>(minimum + (maximum - minimum) * n))));
}

// In 20 to 20000, 200 gives ln 10 / ln 1000 = 0.333. Zero, negative and NaN inputs give 0.
float logToNormalized(float x, float minimum, float maximum)
{
    if (!(x > 0.0f)) return 0.0f;
    return static_cast<float>(std::log(static_cast<double>(x) / minimum) / logRatio(minimum, maximum));
}

float logToPlain(float n, float minimum, float maximum)
{
    return static_cast<float>(minimum * std::exp(n * logRatio(minimum, maximum)));
}

// The exponent is 1 / 0.65, which undoes powerToPlain. x must not lie below minimum: a fractional
// power of the negative quotient would be NaN.
float powerToNormalized(float x, float minimum, float maximum)
{
    return static_cast<float>(std::pow(std::log(static_cast<double>(x) / minimum) / logRatio(minimum, maximum), 1.5384615384615383));
}

// Bends the logarithmic curve upwards: in 20 to 20000, position 0.5 gives about 1632, where
// logToPlain gives about 632.
float powerToPlain(float n, float minimum, float maximum)
{
    return static_cast<float>(minimum * std::exp(std::pow(static_cast<double>(n), 0.65) * logRatio(minimum, maximum)));
}

float softPowerToNormalized(float x, float minimum, float maximum)
{
    return static_cast<float>(std::pow(std::log(static_cast<double>(x) / minimum) / logRatio(minimum, maximum), 0.859106529209622));
}

// Bends the curve downwards instead: 0.5 in 20 to 20000 gives about 436.
float softPowerToPlain(float n, float minimum, float maximum)
{
    return static_cast<float>(minimum * std::exp(std::pow(static_cast<double>(n), 1.164) * logRatio(minimum, maximum)));
}

// Position 0 gives 0.1, 0.5 gives 1 and 1 gives 10, whatever the bounds.
float decadeToPlain(float n, float, float)
{
    return static_cast<float>(std::pow(10.0, (static_cast<double>(n) - 0.5) * 2.0));
}

float decadeToNormalized(float x, float, float)
{
    return static_cast<float>(std::log10(static_cast<double>(x)) * 0.5 / std::log10(10.0) + 0.5);
}

// ---- the shared records

namespace {

void format(char* text, const char* pattern, double v)
{
    std::snprintf(text, kConverterTextSize, pattern, v);
}

void linear10_3(float v, char* t)
{
    format(t, "%10.3f", v);
}
void linear10_2(float v, char* t)
{
    format(t, "%10.2f", v);
}
void linear6_2(float v, char* t)
{
    format(t, "%6.2f", v);
}
void linear5_3(float v, char* t)
{
    format(t, "%5.3f", v);
}
void linear5_2(float v, char* t)
{
    format(t, "%5.2f", v);
}
void linear5_1(float v, char* t)
{
    format(t, "%5.1f", v);
}
// Drops the fraction, so 7.9 prints as 7; roundedToPlain in the same record delivers whole
// numbers.
void integerD(float v, char* t)
{
    std::snprintf(t, kConverterTextSize, "%d", static_cast<int>(static_cast<int16>(toInt32(v))));
}
void integer03D(float v, char* t)
{
    std::snprintf(t, kConverterTextSize, "%03d", static_cast<int>(static_cast<int16>(toInt32(v))));
}
void integer2D(float v, char* t)
{
    std::snprintf(t, kConverterTextSize, "%2d", static_cast<int>(static_cast<int16>(toInt32(v))));
}
void integerLd(float v, char* t)
{
    std::snprintf(t, kConverterTextSize, "%ld", static_cast<long>(toInt32(v)));
}
void times10(float v, char* t)
{
    format(t, "%5.2f", static_cast<double>(v) * 10.0);
}
void ninePlusOne(float v, char* t)
{
    format(t, "%5.2f", static_cast<double>(v) * 9.0 + 1.0);
}
// linearToPlain returns the minimum exactly at position 0, so the exact comparison matches for a
// range starting at -54.
void offAt54(float v, char* t)
{
    if (v == -54.0f) std::snprintf(t, kConverterTextSize, "[]");
    else format(t, "%10.3f", v);
}

// Indexed by the SharedConverter value, so the order must match that enumeration. Too few records
// would still compile and leave null functions at the end.
const JValueConverters kShared[kSharedConverterCount] = {
    {linear10_3, linearToPlain, linearToNormalized}, {linear10_2, linearToPlain, linearToNormalized},
    {linear6_2, linearToPlain, linearToNormalized},  {linear5_3, linearToPlain, linearToNormalized},
    {linear5_2, linearToPlain, linearToNormalized},  {linear5_1, linearToPlain, linearToNormalized},
    {integerD, roundedToPlain, linearToNormalized},  {integer03D, roundedToPlain, linearToNormalized},
    {integer2D, roundedToPlain, linearToNormalized}, {integerLd, roundedToPlainWide, linearToNormalized},
    {linear10_3, logToPlain, logToNormalized},       {linear5_2, logToPlain, logToNormalized},
    {linear6_2, logToPlain, logToNormalized},        {linear10_2, logToPlain, logToNormalized},
    {times10, linearToPlain, linearToNormalized},    {ninePlusOne, linearToPlain, linearToNormalized},
    {linear5_2, decadeToPlain, decadeToNormalized},  {offAt54, linearToPlain, linearToNormalized},
    {linear5_2, powerToPlain, powerToNormalized},    {linear5_2, softPowerToPlain, softPowerToNormalized},
};

}  // namespace

const JValueConverters& sharedConverter(SharedConverter which)
{
    // A value outside the table falls back to kLinear10_3 instead of reading past the array.
    const int32 i = which >= 0 && which < kSharedConverterCount ? which : kLinear10_3;
    return kShared[i];
}

}  // namespace JSTRIP_NAMESPACE
