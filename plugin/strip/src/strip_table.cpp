/*
 * Defines the strip's parameters and meters and turns their step numbers into physical values and
 * display texts. A parameter's plain value is a step, not a physical quantity: a text function
 * truncates it to an index, one of the At functions looks it up or computes it, and the result is
 * printed in a fixed format. The parameter table, the defaults and the parameter constants share
 * one order, so they must change together. In the table a row's step is one over its span, so Low
 * F, running from 4 to 72, has 1/68. Meters work apart from this, by comparing raw readings with
 * ascending thresholds.
 */
#include "jstrip/strip_table.h"

#include <cstdio>

namespace JSTRIP_NAMESPACE {

namespace {

// The value tables, from the unit's channel-strip documentation: frequencies of the R40 series of
// preferred numbers (ISO 3, 40 steps a decade) from 16 Hz to 20 kHz; Q values 0.5 x 2^(i/12)
// rounded to two decimals; ratios in segments (1.00 to 4.00 by 0.05, 4.1 to 5.0 by 0.1, 5.2 to 7.0
// by 0.2, 7.5 to 10 by 0.5, 11 to 20 by 1, 22 to 40 by 2, 45 to 70 by 5, then 80, 90, 100, 150, 200,
// 300, 500 and 3000 for infinity); the attack and release times in ms as the unit lists them.
constexpr float kFrequencyTable[125] = {
    16.0f,    17.0f,    18.0f,    19.0f,    20.0f,    21.2f,    22.4f,    23.6f,    25.0f,    26.5f,     // 0..9
    28.0f,    30.0f,    31.5f,    33.5f,    35.5f,    37.5f,    40.0f,    42.5f,    45.0f,    47.5f,     // 10..19
    50.0f,    53.0f,    56.0f,    60.0f,    63.0f,    67.0f,    71.0f,    75.0f,    80.0f,    85.0f,     // 20..29
    90.0f,    95.0f,    100.0f,   106.0f,   112.0f,   118.0f,   125.0f,   132.0f,   140.0f,   150.0f,    // 30..39
    160.0f,   170.0f,   180.0f,   190.0f,   200.0f,   212.0f,   224.0f,   236.0f,   250.0f,   265.0f,    // 40..49
    280.0f,   300.0f,   315.0f,   335.0f,   355.0f,   375.0f,   400.0f,   425.0f,   450.0f,   475.0f,    // 50..59
    500.0f,   530.0f,   560.0f,   600.0f,   630.0f,   670.0f,   710.0f,   750.0f,   800.0f,   850.0f,    // 60..69
    900.0f,   950.0f,   1000.0f,  1060.0f,  1120.0f,  1180.0f,  1250.0f,  1320.0f,  1400.0f,  1500.0f,   // 70..79
    1600.0f,  1700.0f,  1800.0f,  1900.0f,  2000.0f,  2120.0f,  2240.0f,  2360.0f,  2500.0f,  2650.0f,   // 80..89
    2800.0f,  3000.0f,  3150.0f,  3350.0f,  3550.0f,  3750.0f,  4000.0f,  4250.0f,  4500.0f,  4750.0f,   // 90..99
    5000.0f,  5300.0f,  5600.0f,  6000.0f,  6300.0f,  6700.0f,  7100.0f,  7500.0f,  8000.0f,  8500.0f,   // 100..109
    9000.0f,  9500.0f,  10000.0f, 10600.0f, 11200.0f, 11800.0f, 12500.0f, 13200.0f, 14000.0f, 15000.0f,  // 110..119
    16000.0f, 17000.0f, 18000.0f, 19000.0f, 20000.0f,                                                    // 120..124
};
constexpr float kQTable[61] = {
    0.50f,  0.53f, 0.56f,  0.59f,  0.63f,  0.67f,  0.71f,  0.75f,  0.79f,  0.84f,   // 0..9
    0.89f,  0.94f, 1.00f,  1.06f,  1.12f,  1.19f,  1.26f,  1.33f,  1.41f,  1.50f,   // 10..19
    1.59f,  1.68f, 1.78f,  1.89f,  2.00f,  2.12f,  2.24f,  2.38f,  2.52f,  2.67f,   // 20..29
    2.83f,  3.00f, 3.17f,  3.36f,  3.56f,  3.78f,  4.00f,  4.24f,  4.49f,  4.76f,   // 30..39
    5.04f,  5.34f, 5.66f,  5.99f,  6.35f,  6.73f,  7.13f,  7.55f,  8.00f,  8.48f,   // 40..49
    8.98f,  9.51f, 10.08f, 10.68f, 11.31f, 11.99f, 12.70f, 13.45f, 14.25f, 15.10f,  // 50..59
    16.00f,                                                                         // 60..60
};
// Where the spacing changes, the index is what counts: step 60 is 4.0, step 80 is 7.0, step 86 is
// 10.0. The last entry, 3000, is shown by ratioText as INF.
constexpr float kRatioTable[121] = {
    1.0f,    1.05f, 1.1f,  1.15f, 1.2f,  1.25f,  1.3f,   1.35f,  1.4f,   1.45f,   // 0..9
    1.5f,    1.55f, 1.6f,  1.65f, 1.7f,  1.75f,  1.8f,   1.85f,  1.9f,   1.95f,   // 10..19
    2.0f,    2.05f, 2.1f,  2.15f, 2.2f,  2.25f,  2.3f,   2.35f,  2.4f,   2.45f,   // 20..29
    2.5f,    2.55f, 2.6f,  2.65f, 2.7f,  2.75f,  2.8f,   2.85f,  2.9f,   2.95f,   // 30..39
    3.0f,    3.05f, 3.1f,  3.15f, 3.2f,  3.25f,  3.3f,   3.35f,  3.4f,   3.45f,   // 40..49
    3.5f,    3.55f, 3.6f,  3.65f, 3.7f,  3.75f,  3.8f,   3.85f,  3.9f,   3.95f,   // 50..59
    4.0f,    4.1f,  4.2f,  4.3f,  4.4f,  4.5f,   4.6f,   4.7f,   4.8f,   4.9f,    // 60..69
    5.0f,    5.2f,  5.4f,  5.6f,  5.8f,  6.0f,   6.2f,   6.4f,   6.6f,   6.8f,    // 70..79
    7.0f,    7.5f,  8.0f,  8.5f,  9.0f,  9.5f,   10.0f,  11.0f,  12.0f,  13.0f,   // 80..89
    14.0f,   15.0f, 16.0f, 17.0f, 18.0f, 19.0f,  20.0f,  22.0f,  24.0f,  26.0f,   // 90..99
    28.0f,   30.0f, 32.0f, 34.0f, 36.0f, 38.0f,  40.0f,  45.0f,  50.0f,  55.0f,   // 100..109
    60.0f,   65.0f, 70.0f, 80.0f, 90.0f, 100.0f, 150.0f, 200.0f, 300.0f, 500.0f,  // 110..119
    3000.0f,                                                                      // 120..120
};
// The Attack parameter runs from step 57 (0.092 ms) to step 283 (80 ms). The shorter times before
// step 57 must stay, because removing them would shift every later index.
constexpr float kAttackTable[284] = {
    0.01f,  0.011f, 0.012f, 0.013f, 0.014f, 0.015f, 0.016f, 0.017f, 0.018f, 0.019f,  // 0..9
    0.02f,  0.021f, 0.022f, 0.023f, 0.024f, 0.025f, 0.026f, 0.027f, 0.028f, 0.029f,  // 10..19
    0.03f,  0.031f, 0.032f, 0.033f, 0.034f, 0.035f, 0.036f, 0.037f, 0.039f, 0.04f,   // 20..29
    0.041f, 0.042f, 0.043f, 0.045f, 0.046f, 0.047f, 0.049f, 0.05f,  0.052f, 0.054f,  // 30..39
    0.055f, 0.057f, 0.059f, 0.06f,  0.062f, 0.064f, 0.066f, 0.068f, 0.07f,  0.072f,  // 40..49
    0.074f, 0.077f, 0.079f, 0.081f, 0.084f, 0.086f, 0.089f, 0.092f, 0.095f, 0.097f,  // 50..59
    0.1f,   0.103f, 0.107f, 0.11f,  0.113f, 0.117f, 0.12f,  0.124f, 0.128f, 0.131f,  // 60..69
    0.135f, 0.14f,  0.144f, 0.148f, 0.153f, 0.157f, 0.162f, 0.167f, 0.172f, 0.177f,  // 70..79
    0.183f, 0.188f, 0.194f, 0.2f,   0.206f, 0.212f, 0.219f, 0.225f, 0.232f, 0.239f,  // 80..89
    0.247f, 0.254f, 0.262f, 0.27f,  0.278f, 0.287f, 0.295f, 0.304f, 0.313f, 0.323f,  // 90..99
    0.333f, 0.343f, 0.353f, 0.364f, 0.375f, 0.387f, 0.398f, 0.41f,  0.423f, 0.436f,  // 100..109
    0.449f, 0.463f, 0.477f, 0.491f, 0.506f, 0.522f, 0.537f, 0.554f, 0.571f, 0.588f,  // 110..119
    0.606f, 0.624f, 0.643f, 0.663f, 0.683f, 0.704f, 0.725f, 0.747f, 0.77f,  0.793f,  // 120..129
    0.818f, 0.842f, 0.868f, 0.894f, 0.922f, 0.95f,  0.979f, 1.008f, 1.039f, 1.071f,  // 130..139
    1.103f, 1.137f, 1.171f, 1.207f, 1.244f, 1.281f, 1.32f,  1.36f,  1.402f, 1.444f,  // 140..149
    1.488f, 1.534f, 1.58f,  1.628f, 1.678f, 1.729f, 1.781f, 1.836f, 1.891f, 1.949f,  // 150..159
    2.008f, 2.069f, 2.132f, 2.197f, 2.264f, 2.333f, 2.404f, 2.477f, 2.552f, 2.63f,   // 160..169
    2.71f,  2.792f, 2.877f, 2.965f, 3.055f, 3.148f, 3.243f, 3.342f, 3.444f, 3.548f,  // 170..179
    3.656f, 3.767f, 3.882f, 4.0f,   4.122f, 4.247f, 4.376f, 4.509f, 4.646f, 4.788f,  // 180..189
    4.933f, 5.083f, 5.238f, 5.397f, 5.561f, 5.73f,  5.905f, 6.084f, 6.269f, 6.46f,   // 190..199
    6.656f, 6.859f, 7.067f, 7.282f, 7.504f, 7.732f, 7.967f, 8.209f, 8.459f, 8.716f,  // 200..209
    8.981f, 9.254f, 9.536f, 9.826f, 10.12f, 10.43f, 10.75f, 11.08f, 11.41f, 11.76f,  // 210..219
    12.12f, 12.49f, 12.87f, 13.26f, 13.66f, 14.08f, 14.5f,  14.95f, 15.4f,  15.87f,  // 220..229
    16.35f, 16.85f, 17.36f, 17.89f, 18.43f, 18.99f, 19.57f, 20.17f, 20.78f, 21.41f,  // 230..239
    22.06f, 22.73f, 23.42f, 24.14f, 24.87f, 25.63f, 26.41f, 27.21f, 28.04f, 28.89f,  // 240..249
    29.77f, 30.67f, 31.61f, 32.57f, 33.56f, 34.58f, 35.63f, 36.71f, 37.83f, 38.98f,  // 250..259
    40.17f, 41.39f, 42.65f, 43.94f, 45.28f, 46.66f, 48.07f, 49.54f, 51.04f, 52.6f,   // 260..269
    54.19f, 55.84f, 57.54f, 59.29f, 61.09f, 62.95f, 64.87f, 66.84f, 68.87f, 70.97f,  // 270..279
    73.12f, 75.35f, 77.64f, 80.0f,                                                   // 280..283
};
// The Release parameter starts at step 24 (9.3 ms) and ends at step 300 (999 ms); the entries
// before that keep the indices in place, as in the attack table.
constexpr float kReleaseTable[301] = {
    6.2f,   6.3f,   6.4f,   6.5f,   6.6f,   6.8f,   6.9f,   7.0f,   7.1f,   7.2f,    // 0..9
    7.4f,   7.5f,   7.6f,   7.7f,   7.9f,   8.0f,   8.1f,   8.3f,   8.4f,   8.6f,    // 10..19
    8.7f,   8.9f,   9.0f,   9.2f,   9.3f,   9.5f,   9.7f,   9.8f,   10.0f,  10.2f,   // 20..29
    10.3f,  10.5f,  10.7f,  10.9f,  11.1f,  11.2f,  11.4f,  11.6f,  11.8f,  12.0f,   // 30..39
    12.2f,  12.5f,  12.7f,  12.9f,  13.1f,  13.3f,  13.6f,  13.8f,  14.0f,  14.3f,   // 40..49
    14.5f,  14.8f,  15.0f,  15.3f,  15.5f,  15.8f,  16.1f,  16.3f,  16.6f,  16.9f,   // 50..59
    17.2f,  17.5f,  17.8f,  18.1f,  18.4f,  18.7f,  19.0f,  19.4f,  19.7f,  20.0f,   // 60..69
    20.4f,  20.7f,  21.1f,  21.4f,  21.8f,  22.2f,  22.6f,  22.9f,  23.3f,  23.7f,   // 70..79
    24.1f,  24.5f,  25.0f,  25.4f,  25.8f,  26.3f,  26.7f,  27.2f,  27.6f,  28.1f,   // 80..89
    28.6f,  29.1f,  29.6f,  30.1f,  30.6f,  31.1f,  31.7f,  32.2f,  32.7f,  33.3f,   // 90..99
    33.9f,  34.4f,  35.0f,  35.6f,  36.2f,  36.9f,  37.5f,  38.1f,  38.8f,  39.4f,   // 100..109
    40.1f,  40.8f,  41.5f,  42.2f,  42.9f,  43.7f,  44.4f,  45.2f,  45.9f,  46.7f,   // 110..119
    47.5f,  48.3f,  49.2f,  50.0f,  50.9f,  51.7f,  52.6f,  53.5f,  54.4f,  55.3f,   // 120..129
    56.3f,  57.3f,  58.2f,  59.2f,  60.2f,  61.3f,  62.3f,  63.4f,  64.5f,  65.6f,   // 130..139
    66.7f,  67.8f,  69.0f,  70.1f,  71.3f,  72.6f,  73.8f,  75.1f,  76.3f,  77.6f,   // 140..149
    79.0f,  80.3f,  81.7f,  83.1f,  84.5f,  85.9f,  87.4f,  88.9f,  90.4f,  92.0f,   // 150..159
    93.5f,  95.1f,  96.7f,  98.4f,  100.1f, 101.8f, 103.5f, 105.3f, 107.1f, 108.9f,  // 160..169
    110.8f, 112.7f, 114.6f, 116.5f, 118.5f, 120.6f, 122.6f, 124.7f, 126.8f, 129.0f,  // 170..179
    131.2f, 133.4f, 135.7f, 138.0f, 140.4f, 142.8f, 145.2f, 147.7f, 150.2f, 152.8f,  // 180..189
    155.4f, 158.0f, 160.7f, 163.5f, 166.3f, 169.1f, 172.0f, 174.9f, 177.9f, 180.9f,  // 190..199
    184.0f, 187.2f, 190.4f, 193.6f, 196.9f, 200.3f, 203.7f, 207.2f, 210.7f, 214.3f,  // 200..209
    218.0f, 221.7f, 225.5f, 229.3f, 233.2f, 237.2f, 241.2f, 245.4f, 249.5f, 253.8f,  // 210..219
    258.1f, 262.5f, 267.0f, 271.6f, 276.2f, 280.9f, 285.7f, 290.6f, 295.5f, 300.6f,  // 220..229
    305.7f, 310.9f, 316.2f, 321.6f, 327.1f, 332.7f, 338.4f, 344.1f, 350.0f, 356.0f,  // 230..239
    362.1f, 368.2f, 374.5f, 380.9f, 387.4f, 394.0f, 400.7f, 407.6f, 414.5f, 421.6f,  // 240..249
    428.8f, 436.1f, 443.5f, 451.1f, 458.8f, 466.6f, 474.6f, 482.7f, 490.9f, 499.3f,  // 250..259
    507.8f, 516.5f, 525.3f, 534.2f, 543.4f, 552.6f, 562.1f, 571.6f, 581.4f, 591.3f,  // 260..269
    601.4f, 611.7f, 622.1f, 632.7f, 643.5f, 654.5f, 665.6f, 677.0f, 688.5f, 700.3f,  // 270..279
    712.2f, 724.4f, 736.7f, 749.3f, 762.1f, 775.1f, 788.3f, 801.8f, 815.4f, 829.3f,  // 280..289
    843.5f, 857.9f, 872.5f, 887.4f, 902.5f, 917.9f, 933.6f, 949.5f, 965.7f, 982.2f,  // 290..299
    999.0f,                                                                          // 300..300
};

// The array length is deduced from the table, so the bound follows when a table grows. An index
// outside it gives 0.0, a value none of the five tables contains.
template <std::size_t N>
float lookup(const float (&table)[N], int32 index)
{
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : 0.0f;
}

// Truncates rather than rounds: 71.9 gives step 71. Whole steps of this size are exact in a float,
// so they pass unchanged.
int32 indexOf(float plain)
{
    return jf::truncToInt32(plain);
}

// The text buffer must hold kConverterTextSize characters; a longer result is cut and still
// terminated. The pattern must take exactly one double.
void put(char* text, const char* pattern, double v)
{
    std::snprintf(text, kConverterTextSize, pattern, v);
}

}  // namespace

// For example, step 4 is 20 Hz, step 72 is 1000 Hz and step 124 is 20000 Hz.
float frequencyAt(int32 index)
{
    return lookup(kFrequencyTable, index);
}
float qAt(int32 index)
{
    return lookup(kQTable, index);
}
float ratioAt(int32 index)
{
    return lookup(kRatioTable, index);
}
float attackAt(int32 index)
{
    return lookup(kAttackTable, index);
}
float releaseAt(int32 index)
{
    return lookup(kReleaseTable, index);
}

// Step 0 is -18.0 dB, step 180 is 0.0 and step 360 is +18.0. Like the other computed scales below,
// it has no range check, so a step beyond the parameter's range simply continues the line.
float gainAt(int32 index)
{
    return static_cast<float>(index * 0.1 - 18.0);
}
float fractionAt(int32 index)
{
    return static_cast<float>(index * 0.01);
}
// Step 200, the top of the Drive range, gives 10.0.
float driveAt(int32 index)
{
    return static_cast<float>(index * 0.05);
}
// The same Drive step expressed as a threshold: step 200 gives -40.0. The integer is negated
// before the multiplication, so step 0 yields plain 0.0 and not negative zero.
float driveToThreshold(int32 index)
{
    return static_cast<float>(-index * 0.2);
}
// Centred on step 100: step 0 is -20.0, step 100 is 0.0 and step 200 is +20.0.
float thresholdOffsetAt(int32 index)
{
    return static_cast<float>(index * 0.2 - 20.0);
}
// Steps 0 to 200 cover 0.0 to 1.0, so the default step 100 is 0.5.
float makeupRatioAt(int32 index)
{
    return static_cast<float>(index * 0.005);
}

// ---- value texts

void frequencyText(float plain, char* text)
{
    const double f = frequencyAt(indexOf(plain));
    // Step 4 prints " 20.0", step 32 prints "  100" and step 84 prints " 2.0k". One decimal of a
    // kilohertz is coarser than the table: steps 73 (1060 Hz) and 74 (1120 Hz) both read " 1.1k",
    // so a step cannot be recovered from its text.
    if (f < 100.0) put(text, "%5.1f", f);
    else if (f < 1000.0) put(text, "%5.0f", f);
    else put(text, "%4.1fk", f / 1000.0);
}
void gainText(float plain, char* text)
{
    put(text, "%5.1f", gainAt(indexOf(plain)));
}
void qText(float plain, char* text)
{
    put(text, "%5.2f", qAt(indexOf(plain)));
}
void fractionText(float plain, char* text)
{
    put(text, "%.2f", fractionAt(indexOf(plain)));
}
void levelReferenceText(float plain, char* text)
{
    // The unit is part of this text, as in "18dB", unlike the other value texts here. The step is
    // taken as a signed 16-bit number, so 65535 would print as "-1dB".
    std::snprintf(text, kConverterTextSize, "%ddB", static_cast<int>(static_cast<int16>(indexOf(plain))));
}
void driveText(float plain, char* text)
{
    put(text, "%5.2f", driveAt(indexOf(plain)));
}
void attackText(float plain, char* text)
{
    const double a = attackAt(indexOf(plain));
    // The third decimal is dropped from 10 ms up, as in the table: step 57 prints "0.092" and step
    // 221 prints "12.49".
    put(text, a < 10.0 ? "%5.3f" : "%5.2f", a);
}
void releaseText(float plain, char* text)
{
    put(text, "%5.1f", releaseAt(indexOf(plain)));
}
void ratioText(float plain, char* text)
{
    const double r = ratioAt(indexOf(plain));
    // Decimals shrink as the value grows so that the text stays four characters wide: step 60 is
    // "4.00", step 86 is "10.0", step 115 is " 100". Of the table's values only 3000 reaches the
    // last branch.
    if (r < 10.0) put(text, "%4.2f", r);
    else if (r < 100.0) put(text, "%4.1f", r);
    else if (r < 1000.0) put(text, "%4.0f", r);
    else std::snprintf(text, kConverterTextSize, " INF");
}
void thresholdOffsetText(float plain, char* text)
{
    put(text, "%6.1f", thresholdOffsetAt(indexOf(plain)));
}
void makeupRatioText(float plain, char* text)
{
    put(text, "%6.3f", makeupRatioAt(indexOf(plain)));
}

// ---- the table

namespace {

// The converters down to the makeup ratio differ only in their text function. All work on steps,
// so they share the same rounding to plain and the same linear scaling to normalized, and the
// curve of each scale lies in its table or formula alone.
constexpr JValueConverters kFrequency{frequencyText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kGain{gainText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kQ{qText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kFraction{fractionText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kLevelReference{levelReferenceText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kDriveConverters{driveText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kAttackConverters{attackText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kReleaseConverters{releaseText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kRatioConverters{ratioText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kThresholdOffsetConverters{thresholdOffsetText, roundedToPlain, linearToNormalized};
constexpr JValueConverters kMakeupRatioConverters{makeupRatioText, roundedToPlain, linearToNormalized};

// A name's position is its step, so the default Knee of 1 is "Middle". The null pointer marks the
// end of the list.
const char* const kKneeNames[] = {"Soft", "Middle", "Hard", nullptr};
const char* const kSwitchNames[] = {"Off", "On", nullptr};

// These two pointers are defined ahead of the table, which copies them into its rows: within one
// source file, objects that need run-time initialisation are set up in order of definition.
const JValueConverters* const kSwitch = &sharedConverter(kLinear10_3);
const JValueConverters* const kInteger = &sharedConverter(kRoundedD);

}  // namespace

// clang-format off
const ParameterTableEntry kStripParameterTable[kStripParameterCount] = {
    // type             min    max     step          name                  unit  converters                   names         flags
    {kTableContinuous,  4.0f,  72.0f,  1.0f / 68.0f,  "Low F",              "Hz", &kFrequency,                 nullptr,      0},
    {kTableContinuous,  0.0f,  360.0f, 1.0f / 360.0f, "Low G",              "dB", &kGain,                      nullptr,      0},
    {kTableContinuous,  0.0f,  100.0f, 1.0f / 100.0f, "Low Option",         "",   &kFraction,                  nullptr,      0},
    {kTableContinuous,  0.0f,  20.0f,  1.0f / 20.0f,  "Low LvRef",          "dB", &kLevelReference,            nullptr,      0},
    {kTableContinuous,  4.0f,  124.0f, 1.0f / 120.0f, "Mid F",              "Hz", &kFrequency,                 nullptr,      0},
    {kTableContinuous,  0.0f,  360.0f, 1.0f / 360.0f, "Mid G",              "dB", &kGain,                      nullptr,      0},
    {kTableContinuous,  0.0f,  60.0f,  1.0f / 60.0f,  "Mid Q",              "",   &kQ,                         nullptr,      0},
    {kTableContinuous,  0.0f,  100.0f, 1.0f / 100.0f, "Mid PropQ",          "",   &kFraction,                  nullptr,      0},
    {kTableContinuous,  0.0f,  20.0f,  1.0f / 20.0f,  "Mid LvRef",          "dB", &kLevelReference,            nullptr,      0},
    {kTableContinuous,  60.0f, 124.0f, 1.0f / 64.0f,  "High F",             "Hz", &kFrequency,                 nullptr,      0},
    {kTableContinuous,  0.0f,  360.0f, 1.0f / 360.0f, "High G",             "dB", &kGain,                      nullptr,      0},
    {kTableContinuous,  0.0f,  100.0f, 1.0f / 100.0f, "High Option",        "",   &kFraction,                  nullptr,      0},
    {kTableContinuous,  0.0f,  20.0f,  1.0f / 20.0f,  "High LvRef",         "",   &kLevelReference,            nullptr,      0},
    {kTableContinuous,  0.0f,  360.0f, 1.0f / 360.0f, "Total Gain",         "dB", &kGain,                      nullptr,      0},
    {kTableContinuous,  0.0f,  200.0f, 1.0f / 200.0f, "Drive",              "",   &kDriveConverters,           nullptr,      0},
    {kTableContinuous,  57.0f, 283.0f, 1.0f / 226.0f, "Attack",             "ms", &kAttackConverters,          nullptr,      0},
    {kTableContinuous,  24.0f, 300.0f, 1.0f / 276.0f, "Release",            "ms", &kReleaseConverters,         nullptr,      0},
    {kTableContinuous,  0.0f,  120.0f, 1.0f / 120.0f, "Ratio",              "",   &kRatioConverters,           nullptr,      0},
    {kTableStepList,    0.0f,  2.0f,   0.5f,          "Knee",               "",   kInteger,                    kKneeNames,   0},
    {kTableContinuous,  0.0f,  200.0f, 1.0f / 200.0f, "",                   "dB", &kThresholdOffsetConverters, nullptr,      0},
    {kTableContinuous,  0.0f,  200.0f, 1.0f / 200.0f, "",                   "",   &kMakeupRatioConverters,     nullptr,      0},
    {kTableContinuous,  4.0f,  124.0f, 1.0f / 120.0f, "Side Chain F",       "Hz", &kFrequency,                 nullptr,      0},
    {kTableContinuous,  0.0f,  360.0f, 1.0f / 360.0f, "Side Chain G",       "dB", &kGain,                      nullptr,      0},
    {kTableContinuous,  0.0f,  60.0f,  1.0f / 60.0f,  "Side Chain Q",       "",   &kQ,                         nullptr,      0},
    {kTableContinuous,  0.0f,  100.0f, 1.0f / 100.0f, "Side Chain PropQ",   "",   &kFraction,                  nullptr,      0},
    {kTableContinuous,  0.0f,  20.0f,  1.0f / 20.0f,  "Side Chain LvRef",   "dB", &kLevelReference,            nullptr,      0},
    {kTableSwitch,      0.0f,  1.0f,   0.0f,          "Equalizer Bypass",   "",   kSwitch,                     kSwitchNames, 0},
    {kTableSwitch,      0.0f,  1.0f,   0.0f,          "Compressor Bypass",  "",   kSwitch,                     kSwitchNames, 0},
    {kTableContinuous,  0.0f,  120.0f, 1.0f / 120.0f, "Morph",              "",   kInteger,                    nullptr,      0},
    {kTableSwitch,      0.0f,  1.0f,   0.0f,          "Bypass",             "",   kSwitch,                     kSwitchNames, kTableBypassFlag},
};

// Values are steps, in the order of the table's rows. The bands start at 100 Hz, 2000 Hz and 10000
// Hz with 0 dB gain, and the side chain at 500 Hz. The compressor starts with drive 0, attack
// 12.49 ms, release 100.1 ms, ratio INF, a middle knee, a threshold offset of 0 dB and a makeup
// ratio of 0.5. A new parameter needs its default at the same position as its row.
const float kStripDefaults[kStripParameterCount] = {
    32.0f, 180.0f, 32.0f, 18.0f,            // low shelf
    84.0f, 180.0f, 20.0f, 70.0f, 18.0f,     // mid peak
    112.0f, 180.0f, 32.0f, 18.0f,           // high shelf
    180.0f,                                 // total gain
    0.0f, 221.0f, 164.0f, 120.0f, 1.0f, 100.0f, 100.0f,  // compressor
    60.0f, 180.0f, 20.0f, 70.0f, 18.0f,     // side chain
    0.0f, 0.0f, 0.0f, 0.0f,                 // bypasses, morph, the plug-in's bypass
};
// clang-format on

const JProgramDef kStripProgram{"Init", kStripDefaults};

// Pairs parameters with addresses in the unit's memory, sorted by address and not by table
// position. The Option, PropQ and LvRef parameters have no row, so the map gives them no address.
// The last row marks the end and has to stay last.
const jf::JAddressMapEntry kStripAddressMap[] = {
    {kCompressorBypass, 107},
    {kDrive, 108},
    {kAttack, 109},
    {kRelease, 110},
    {kRatio, 111},
    {kKnee, 112},
    {kThresholdOffset, 113},
    {kMakeupRatio, 114},
    {kSideChainFrequency, 115},
    {kSideChainGain, 116},
    {kSideChainQ, 117},
    {kMorph, 118},
    {kEqualizerBypass, 119},
    {kHighFrequency, 120},
    {kHighGain, 121},
    {kMidFrequency, 122},
    {kMidGain, 123},
    {kMidQ, 124},
    {kLowFrequency, 125},
    {kLowGain, 126},
    {kTotalGain, 127},
    {kBypass, jf::kBypassAddress},
    {jf::kAddressMapEnd, jf::kUnmappedAddress},
};

// Gives the physical value of a step from the tables and formulas here, without asking the unit
// for a text. Results pass through float before they widen to double, so step 70 of a fraction is
// about 0.69999999 and not exactly 0.7; compare with a tolerance. Ratio step 120 comes back as
// 3000, not as an infinity.
double tableRealValue(int32 parameter, int32 step)
{
    switch (parameter) {
    case kLowFrequency:
    case kMidFrequency:
    case kHighFrequency:
    case kSideChainFrequency:
        return frequencyAt(step);
    case kLowGain:
    case kMidGain:
    case kHighGain:
    case kTotalGain:
    case kSideChainGain:
        return gainAt(step);
    case kMidQ:
    case kSideChainQ:
        return qAt(step);
    case kLowOption:
    case kHighOption:
    case kMidPropQ:
    case kSideChainPropQ:
        return fractionAt(step);
    case kDrive:
        return driveAt(step);
    case kAttack:
        return attackAt(step);
    case kRelease:
        return releaseAt(step);
    case kRatio:
        return ratioAt(step);
    case kThresholdOffset:
        return thresholdOffsetAt(step);
    case kMakeupRatio:
        return makeupRatioAt(step);
    default:  // level references in dB, the knee, switches and Morph: the step itself
        return step;
    }
}

// ---- meters

namespace {

// A value's position among ascending thresholds: how many it reaches.
template <std::size_t N>
std::size_t countReached(const uint16 (&thresholds)[N], float plain)
{
    // The reading is narrowed to its low 16 bits to match the thresholds, so 65536 would count as
    // 0.
    const auto value = static_cast<uint16>(static_cast<uint32>(jf::truncToInt32(plain)));
    // The thresholds must ascend, since counting stops at the first one not reached. Reaching one
    // exactly counts: among the gain reduction thresholds 5916 gives 0 and 5917 gives 1.
    std::size_t n = 0;
    while (n < N && value >= thresholds[n]) ++n;
    return n;
}

template <std::size_t N, std::size_t T>
void meterText(const uint16 (&thresholds)[N], const char* const (&texts)[T], float plain, char* text)
{
    // Thresholds split the scale into one more range than there are thresholds, so each count from
    // 0 to N needs a text. Adding a threshold without its text stops the build here.
    static_assert(T == N + 1);
    const std::size_t n = countReached(thresholds, plain);
    if (n < T) std::snprintf(text, kConverterTextSize, "%s", texts[n]);
}

// The scale runs backwards from what the meter's name suggests: a high reading means little
// reduction. A reading of 7000 reaches nine thresholds and shows "-12.0", 8190 and above show "0",
// and anything below 5917 shows "-24.0".
constexpr uint16 kGainReductionThresholds[36] = {5917, 6122, 6327, 6430, 6532, 6634, 6737, 6839, 6942, 7044, 7146, 7249,
                                                 7300, 7351, 7402, 7454, 7505, 7556, 7591, 7626, 7658, 7694, 7728, 7761,
                                                 7797, 7831, 7863, 7899, 7933, 7966, 8002, 8036, 8068, 8104, 8138, 8190};
constexpr const char* kGainReductionTexts[37] = {
    "-24.0",  "-22.0", "-20.0",  "-18.0",  "-17.0", "-16.0",  "-15.0",  "-14.0",  "-13.0",  "-12.0",  "-11.0",  "-10.0", "-9.0",
    "-8.5",   "-8.0",  "-7.5",   "-7.0",   "-6.5",  "-6.0",   "-5.666", "-5.333", "-5.0",   "-4.666", "-4.333", "-4.0",  "-3.666",
    "-3.333", "-3.0",  "-2.666", "-2.333", "-2.0",  "-1.666", "-1.333", "-1.0",   "-0.666", "-0.333", "0"};
// Below 1733 the text is "-oo". A reading of 7000 reaches 23 thresholds and shows "-12", 8170
// shows "0", and only from 8191 does "OVER" appear.
constexpr uint16 kLevelThresholds[34] = {1733, 2037, 2578, 2804, 3108, 3528, 3773, 4079, 4492, 4789, 5097, 5303,
                                         5507, 5714, 5918, 6122, 6327, 6430, 6532, 6634, 6737, 6839, 6942, 7044,
                                         7146, 7249, 7351, 7454, 7556, 7658, 7761, 7863, 8170, 8191};
constexpr const char* kLevelTexts[35] = {"-oo", "-63", "-60", "-56", "-53", "-50", "-46", "-43", "-40", "-36", "-33", "-30",
                                         "-28", "-26", "-24", "-22", "-20", "-18", "-17", "-16", "-15", "-14", "-13", "-12",
                                         "-11", "-10", "-9",  "-8",  "-7",  "-6",  "-5",  "-4",  "-3",  "0",   "OVER"};

// Both meters share the way back to a raw reading but differ on the way to normalized: gain
// reduction masks its bits, while the level is capped at 1.
constexpr JValueConverters kGainReductionMeter{gainReductionMeterText, meterToPlain, gainReductionToNormalized};
constexpr JValueConverters kLevelMeter{levelMeterText, meterToPlain, levelToNormalized};

}  // namespace

void gainReductionMeterText(float plain, char* text)
{
    meterText(kGainReductionThresholds, kGainReductionTexts, plain, text);
}

void levelMeterText(float plain, char* text)
{
    meterText(kLevelThresholds, kLevelTexts, plain, text);
}

float meterToPlain(float n, float, float)
{
    // Adding 0.5 before the cast rounds to the nearest whole reading.
    const double v = static_cast<double>(n) * kMeterFullScale + 0.5;
    // Both ends are limited before the cast, because converting a double outside the range of
    // uint32 is undefined. Values of n above 1 are not held to full scale. The range arguments are
    // ignored.
    return static_cast<float>(v <= 0.0 ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<uint32>(v));
}

// Keeps only the low 13 bits of the reading, so 8191 is the largest that survives, and 8192 wraps
// round to 0 instead of staying at the top.
float gainReductionToNormalized(float value, float, float)
{
    return static_cast<float>(static_cast<uint32>(jf::truncToInt32(value)) & 0x1FFFu) / static_cast<float>(kMeterFullScale);
}

// Readings above full scale are held at 1.0, but there is no lower limit: a negative value stays
// negative.
float levelToNormalized(float value, float, float)
{
    return value > static_cast<float>(kMeterFullScale) ? 1.0f : value / static_cast<float>(kMeterFullScale);
}

// The position in this list is the meter number that meterAddress takes: 0 is gain reduction, 1 is
// the level.
const JParameterDef kMonoMeterDefs[kMonoMeterCount] = {
    {kTableContinuous, 0.0f, 8191.0f, 0.0f, "Compressor GR", "dB", &kGainReductionMeter, nullptr, 0},
    {kTableContinuous, 0.0f, 8191.0f, 0.0f, "Equalizer VU", "dB", &kLevelMeter, nullptr, 0},
};
// Meters 1 and 2 are the left and right levels; the pair shares the one gain reduction meter.
const JParameterDef kStereoMeterDefs[kStereoMeterCount] = {
    {kTableContinuous, 0.0f, 8191.0f, 0.0f, "Compressor GR", "dB", &kGainReductionMeter, nullptr, 0},
    {kTableContinuous, 0.0f, 8191.0f, 0.0f, "Equalizer VU L", "dB", &kLevelMeter, nullptr, 0},
    {kTableContinuous, 0.0f, 8191.0f, 0.0f, "Equalizer VU R", "dB", &kLevelMeter, nullptr, 0},
};

// Maps a meter number and a channel from 0 to 7 to its address, with neighbouring channels two
// addresses apart. Mono channel 5 has gain reduction at 48 + 10 = 58 and its level at 64 + 10 =
// 74.
uint16 meterAddress(bool stereo, int32 meter, int32 channel)
{
    if (channel < 0 || channel > 7) return kNoMeterAddress;
    // Clearing the lowest bit gives the even channel of a stereo pair, so channels 4 and 5 both
    // give 4.
    const int32 pair = channel & ~1;
    switch (meter) {
    case 0:
        // Gain reduction uses the channel itself, even in stereo, and not the pair's even channel.
        return static_cast<uint16>(48 + 2 * channel);
    case 1:
        // In stereo, channels 4 and 5 both read their left level at 64 + 8 = 72.
        return static_cast<uint16>(stereo ? 64 + 2 * pair : 64 + 2 * channel);
    case 2:
        // The right level lies two above the left, at 74 for channels 4 and 5, which is also the
        // mono level address of channel 5. A mono strip has no third meter.
        return stereo ? static_cast<uint16>(66 + 2 * pair) : kNoMeterAddress;
    default:
        return kNoMeterAddress;
    }
}

}  // namespace JSTRIP_NAMESPACE
