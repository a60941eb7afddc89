// The parameter table, its value tables, tapers, texts and meters, against rules computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "jstrip/strip_table.h"

namespace {

using namespace jstrip;

// Returns what a converter writes for one plain value. The buffer starts zeroed and the string
// ends at the first zero, so a converter that writes nothing yields an empty string. A converter
// must fit its text and terminator into kConverterTextSize characters.
std::string text(void (*converter)(float, char*), float plain)
{
    char buffer[kConverterTextSize] = {};
    converter(plain, buffer);
    return buffer;
}

TEST(StripTable, ValueTextsOfTheEdgeCases)
{
    // The expected texts include their leading blanks, so a changed field width fails as surely as
    // a wrong digit.
    struct Case {
        void (*converter)(float, char*);
        float plain;
        const char* text;
    };
    // For the table and scale parameters the plain value is an index, not a quantity: frequency 53
    // shows 335, and gain 180 shows 180 * 0.1 - 18 = 0.0. Indexes just outside the frequency table
    // (-1 and 125) show 0.0. The rows with 65536 added expect the same text as without it, so
    // those converters must look at the low 16 bits only.
    const Case cases[] = {
        {frequencyText, 0, " 16.0"},
        {frequencyText, 53, "  335"},
        {frequencyText, 72, " 1.0k"},
        {frequencyText, 124, "20.0k"},
        {frequencyText, 125, "  0.0"},
        {frequencyText, -1, "  0.0"},
        {ratioText, 120, " INF"},
        {ratioText, 0, "1.00"},
        {ratioText, 87, "11.0"},
        {ratioText, 115, " 100"},
        {ratioText, 119, " 500"},
        {attackText, 184, "4.122"},
        {attackText, 213, "9.826"},
        {attackText, 214, "10.12"},
        {attackText, 283, "80.00"},
        {releaseText, 300, "999.0"},
        {releaseText, 0, "  6.2"},
        {gainText, 0, "-18.0"},
        {gainText, 180, "  0.0"},
        {gainText, 360, " 18.0"},
        {qText, 12, " 1.00"},
        {qText, 60, "16.00"},
        {fractionText, 32, "0.32"},
        {levelReferenceText, 18, "18dB"},
        {levelReferenceText, 65536 + 5, "5dB"},
        {driveText, 200, "10.00"},
        {thresholdOffsetText, 0, " -20.0"},
        {thresholdOffsetText, 200, "  20.0"},
        {makeupRatioText, 200, " 1.000"},
        {gainReductionMeterText, 8189, "-0.333"},
        {gainReductionMeterText, 8190, "0"},
        {gainReductionMeterText, 8191, "0"},
        {gainReductionMeterText, 5916, "-24.0"},
        {gainReductionMeterText, 5917, "-22.0"},
        {levelMeterText, 8190, "0"},
        {levelMeterText, 8191, "OVER"},
        {levelMeterText, 0, "-oo"},
        {levelMeterText, 1733, "-63"},
        {levelMeterText, 65536 + 1733, "-63"},
    };
    // The text helper returns a std::string, so characters are compared, not pointers. The plain
    // value is printed to identify the failing row.
    for (const Case& c : cases) EXPECT_EQ(text(c.converter, c.plain), c.text) << c.plain;
    // The switches and Morph through the shared records.
    EXPECT_EQ(text(kStripParameterTable[kEqualizerBypass].converters->textConverter, 1), "     1.000");
    // Morph prints a bare whole number, unlike the padded ten-character text of the switch above.
    EXPECT_EQ(text(kStripParameterTable[kMorph].converters->textConverter, 120), "120");
}

// The value tables against the rules they were made by.
TEST(StripTable, ValueTablesFollowTheirGeneratingRules)
{
    // The R40 series: 40 steps a decade, each preferred number within 1.3 % of 10^(k/40), from
    // 16 Hz (k = 48) to 20 kHz.
    for (int32 i = 0; i < kFrequencyTableSize; ++i) {
        // Index 0 gives 10^1.2 = 15.85 against the stored 16, a deviation of about 1 %.
        // Neighbouring steps lie about 5.9 % apart, so the 1.3 % tolerance cannot accept a value
        // from the next row.
        const double exact = std::pow(10.0, (i + 48) / 40.0);
        EXPECT_NEAR(frequencyAt(i) / exact, 1.0, 0.013) << i;
        if (i > 0) {
            EXPECT_GT(frequencyAt(i), frequencyAt(i - 1)) << i;
        }
        // A preferred number has three significant digits.
        const double scale = std::pow(10.0, std::floor(std::log10(frequencyAt(i))) - 2);
        // The scale moves three digits before the decimal point: 16 is divided by 0.1 and gives
        // 160, 1000 is divided by 10 and gives 100. A fourth significant digit would leave a
        // fraction.
        EXPECT_NEAR(frequencyAt(i) / scale, std::round(frequencyAt(i) / scale), 1e-3) << i;
    }
    EXPECT_EQ(frequencyAt(0), 16.0f);
    EXPECT_EQ(frequencyAt(53), 335.0f);
    EXPECT_EQ(frequencyAt(72), 1000.0f);
    EXPECT_EQ(frequencyAt(124), 20000.0f);
    // Q starts at 0.5 and doubles every 12 steps, rounded to two decimals: index 12 gives 1.00 and
    // index 60 gives 0.5 * 2^5 = 16.
    for (int32 i = 0; i < kQTableSize; ++i) EXPECT_NEAR(qAt(i), std::round(0.5 * std::pow(2.0, i / 12.0) * 100.0) / 100.0, 1e-5) << i;
    // The ratio's segments: first value, step, count.
    struct Segment {
        // Each segment contributes first + step * k for k below count, so the first one runs from
        // 1.0 to 4.0 in 61 values.
        double first, step;
        int count;
    };
    std::vector<double> ratios;
    // The segments give 61 + 10 + 10 + 6 + 10 + 10 + 6 = 113 values. The first four fill indexes 0
    // to 86, so index 87 is 11, the ratio the text test expects there.
    for (const Segment& s : {Segment{1.0, 0.05, 61}, Segment{4.1, 0.1, 10}, Segment{5.2, 0.2, 10}, Segment{7.5, 0.5, 6}, Segment{11, 1, 10},
                             Segment{22, 2, 10}, Segment{45, 5, 6}})
        for (int k = 0; k < s.count; ++k) ratios.push_back(s.first + s.step * k);
    // These eight follow no even step and fill indexes 113 to 120. The last, 3000, is the entry
    // that ratioText shows as INF.
    for (double r : {80, 90, 100, 150, 200, 300, 500, 3000}) ratios.push_back(r);
    // This has to be an ASSERT: the next loop indexes the vector up to kRatioTableSize and would
    // read past its end if the sizes differed.
    ASSERT_EQ(ratios.size(), static_cast<std::size_t>(kRatioTableSize));
    for (int32 i = 0; i < kRatioTableSize; ++i) EXPECT_NEAR(ratioAt(i), ratios[static_cast<std::size_t>(i)], 1e-4) << i;
    // Times rise with the index; the ends are the unit's.
    for (int32 i = 1; i < kAttackTableSize; ++i) EXPECT_GT(attackAt(i), attackAt(i - 1)) << i;
    for (int32 i = 1; i < kReleaseTableSize; ++i) EXPECT_GT(releaseAt(i), releaseAt(i - 1)) << i;
    EXPECT_EQ(attackAt(0), 0.01f);
    EXPECT_EQ(attackAt(283), 80.0f);
    EXPECT_EQ(releaseAt(0), 6.2f);
    EXPECT_EQ(releaseAt(300), 999.0f);
    // Outside any table: 0.
    for (float (*at)(int32) : {frequencyAt, qAt, ratioAt, attackAt, releaseAt}) {
        EXPECT_EQ(at(-1), 0.0f);
        EXPECT_EQ(at(400), 0.0f);
    }
    // The first index after the last entry is the exact bound, which the far value 400 above would
    // not pin down.
    EXPECT_EQ(frequencyAt(kFrequencyTableSize), 0.0f);
    EXPECT_EQ(attackAt(kAttackTableSize), 0.0f);
    EXPECT_EQ(releaseAt(kReleaseTableSize), 0.0f);
    // The linear scales.
    for (int32 i : {0, 1, 100, 180, 200, 360}) {
        // All six scales are given every index up to 360, so they must follow their formulas
        // without clamping: thresholdOffsetAt(360) is 52.
        EXPECT_NEAR(gainAt(i), i * 0.1 - 18, 1e-5);
        EXPECT_NEAR(fractionAt(i), i * 0.01, 1e-6);
        EXPECT_NEAR(driveAt(i), i * 0.05, 1e-5);
        EXPECT_NEAR(driveToThreshold(i), -i * 0.2, 1e-5);
        EXPECT_NEAR(thresholdOffsetAt(i), i * 0.2 - 20, 1e-5);
        EXPECT_NEAR(makeupRatioAt(i), i * 0.005, 1e-6);
    }
}

// Every taper against its formula, and the round trips.
TEST(StripTable, TapersFollowTheirFormulasAndRoundTrip)
{
    // The range covers three decades, so span is ln 1000, about 6.908, and the midpoint of the log
    // taper is 20 * sqrt(1000), about 632.
    const float lo = 20.0f, hi = 20000.0f;
    const double span = std::log(static_cast<double>(hi) / lo);
    for (float n : {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f}) {
        SCOPED_TRACE(n);
        EXPECT_NEAR(linearToPlain(n, lo, hi), lo + (hi - lo) * n, 1e-2);
        EXPECT_NEAR(logToPlain(n, lo, hi), lo * std::exp(n * span), 1e-2);
        // The exponent bends n before the logarithmic curve is applied. Below 1 it lifts the
        // middle (n = 0.5 gives about 1632), above 1 it lowers it (about 436 for the soft taper);
        // both ends stay at lo and hi.
        EXPECT_NEAR(powerToPlain(n, lo, hi), lo * std::exp(std::pow(n, 0.65) * span), 1e-2);
        EXPECT_NEAR(softPowerToPlain(n, lo, hi), lo * std::exp(std::pow(n, 1.164) * span), 1e-2);
        EXPECT_NEAR(decadeToPlain(n, lo, hi), std::pow(10.0, (n - 0.5) * 2), 1e-5);
        // A tolerance of 0 demands the exact whole number: n = 0.5 gives 49499.5, which rounds to
        // 49500.
        EXPECT_NEAR(roundedToPlainWide(n, -1000.0f, 99999.0f), std::round(-1000.0 + 100999.0 * n), 0.0);
        // Back again.
        EXPECT_NEAR(linearToNormalized(linearToPlain(n, lo, hi), lo, hi), n, 1e-5);
        EXPECT_NEAR(logToNormalized(logToPlain(n, lo, hi), lo, hi), n, 1e-5);
        EXPECT_NEAR(powerToNormalized(powerToPlain(n, lo, hi), lo, hi), n, 1e-5);
        EXPECT_NEAR(softPowerToNormalized(softPowerToPlain(n, lo, hi), lo, hi), n, 1e-5);
        EXPECT_NEAR(decadeToNormalized(decadeToPlain(n, lo, hi), lo, hi), n, 1e-5);
    }
    // The decade taper ignores its bounds: with 0 and 0 it still runs from 0.1 to 10.
    EXPECT_NEAR(decadeToPlain(0.0f, 0, 0), 0.1, 1e-6);
    EXPECT_NEAR(decadeToPlain(1.0f, 0, 0), 10.0, 1e-5);
    // 2000 lies two of three decades up, so the logarithmic position is 2/3. Undoing the exponents
    // gives about 0.536 here and 0.706 for the soft taper.
    EXPECT_NEAR(powerToNormalized(2000.0f, lo, hi), std::pow(std::log(100.0) / span, 1 / 0.65), 1e-5);
    EXPECT_NEAR(softPowerToNormalized(2000.0f, lo, hi), std::pow(std::log(100.0) / span, 1 / 1.164), 1e-5);
    // Zero and negative values have no logarithm; the converter must answer 0 instead of an
    // infinity or NaN.
    EXPECT_EQ(logToNormalized(0.0f, lo, hi), 0.0f);
    EXPECT_EQ(logToNormalized(-5.0f, lo, hi), 0.0f);
    // The rounded taper: exactly 0 truncates, anything else rounds half away from zero, and the
    // result is a 16-bit signed integer.
    EXPECT_EQ(roundedToPlain(0.0f, -3.7f, 10.0f), -3.0f);
    EXPECT_EQ(roundedToPlain(1e-7f, -3.7f, 10.0f), -4.0f);
    EXPECT_EQ(roundedToPlain(0.5f, 0.0f, 5.0f), 3.0f);
    EXPECT_EQ(roundedToPlain(0.5f, -5.0f, 0.0f), -3.0f);
    // 40000 does not fit 16 signed bits and wraps to 40000 - 65536 = -25536; the wide taper keeps
    // it.
    EXPECT_EQ(roundedToPlain(1.0f, 0.0f, 40000.0f), -25536.0f);
    EXPECT_EQ(roundedToPlainWide(1.0f, 0.0f, 40000.0f), 40000.0f);
    // Every step of every table parameter comes back from its normalised value.
    for (int32 p = 0; p < kStripParameterCount; ++p) {
        const ParameterTableEntry& e = kStripParameterTable[p];
        if (e.type != kTableContinuous) continue;
        for (int32 v = static_cast<int32>(e.minimum); v <= static_cast<int32>(e.maximum); ++v) {
            // Going to normalised and back must restore each whole step exactly, otherwise a
            // stored setting could return as its neighbour.
            const float n = e.converters->normalizedConverter(static_cast<float>(v), e.minimum, e.maximum);
            ASSERT_EQ(e.converters->plainConverter(n, e.minimum, e.maximum), static_cast<float>(v)) << p << " " << v;
        }
    }
}

// The twenty shared records: their tapers and texts.
TEST(StripTable, SharedConverterRecords)
{
    struct Case {
        SharedConverter which;
        float plain;
        const char* text;
        float (*toPlain)(float, float, float);
    };
    // 1.5 is exact in binary, so the printed digits depend on the format alone. Two rows scale
    // before printing: 1.5 * 10 = 15.00 and 1 * 9 + 1 = 10.00.
    const Case cases[] = {
        {kLinear10_3, 1.5f, "     1.500", linearToPlain},
        {kLinear10_2, 1.5f, "      1.50", linearToPlain},
        {kLinear6_2, 1.5f, "  1.50", linearToPlain},
        {kLinear5_3, 1.5f, "1.500", linearToPlain},
        {kLinear5_2, 1.5f, " 1.50", linearToPlain},
        {kLinear5_1, 1.5f, "  1.5", linearToPlain},
        {kRoundedD, 7.0f, "7", roundedToPlain},
        {kRounded03D, 7.0f, "007", roundedToPlain},
        {kRounded2D, 7.0f, " 7", roundedToPlain},
        {kRoundedWideLd, 70000.0f, "70000", roundedToPlainWide},
        {kLog10_3, 1.5f, "     1.500", logToPlain},
        {kLog5_2, 1.5f, " 1.50", logToPlain},
        {kLog6_2, 1.5f, "  1.50", logToPlain},
        {kLog10_2, 1.5f, "      1.50", logToPlain},
        {kLinearTimes10, 1.5f, "15.00", linearToPlain},
        {kLinearNinePlusOne, 1.0f, "10.00", linearToPlain},
        {kDecade5_2, 1.5f, " 1.50", decadeToPlain},
        {kLinearOffAt54, -54.0f, "[]", linearToPlain},
        {kPower5_2, 1.5f, " 1.50", powerToPlain},
        {kSoftPower5_2, 1.5f, " 1.50", softPowerToPlain},
    };
    // A change in the number of shared records stops compilation until this list has as many rows.
    static_assert(std::size(cases) == kSharedConverterCount);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        const JValueConverters& r = sharedConverter(c.which);
        EXPECT_EQ(text(r.textConverter, c.plain), c.text);
        // This compares function pointers: the record must hold this very taper, not one with
        // equal results.
        EXPECT_EQ(r.plainConverter, c.toPlain);
    }
    // Only -54 becomes the symbol; one unit above it the ordinary number is printed.
    EXPECT_EQ(text(sharedConverter(kLinearOffAt54).textConverter, -53.0f), "   -53.000");
}

// The table's rows: the edge rows, the map, the meters and their addresses.
TEST(StripTable, TableMapAndMeters)
{
    EXPECT_STREQ(kStripParameterTable[kLowFrequency].name, "Low F");
    EXPECT_STREQ(kStripParameterTable[kThresholdOffset].name, "");
    EXPECT_STREQ(kStripParameterTable[kMakeupRatio].name, "");
    // Three named values are two steps apart from end to end, hence 1 / 2. A null pointer ends the
    // name list.
    EXPECT_EQ(kStripParameterTable[kKnee].step, 0.5f);
    EXPECT_STREQ(kStripParameterTable[kKnee].valueNames[1], "Middle");
    EXPECT_EQ(kStripParameterTable[kKnee].valueNames[3], nullptr);
    EXPECT_EQ(kStripParameterTable[kBypass].flags, kTableBypassFlag);
    EXPECT_EQ(kStripParameterTable[kEqualizerBypass].step, 0.0f);
    for (int32 p = 0; p < kStripParameterCount; ++p) {
        const ParameterTableEntry& e = kStripParameterTable[p];
        // Defaults are held as plain values, so they are checked against the plain range, not 0 to
        // 1.
        EXPECT_GE(kStripDefaults[p], e.minimum) << p;
        EXPECT_LE(kStripDefaults[p], e.maximum) << p;
        if (e.type == kTableContinuous) {
            // The step is one plain unit in normalised terms: a range of 0 to 200 gives 0.005.
            EXPECT_FLOAT_EQ(e.step, 1.0f / (e.maximum - e.minimum)) << p;
        }
        const JParameterDef d = toParameterDef(e);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.unit, e.unit);
        EXPECT_EQ(d.converters, e.converters);
        EXPECT_EQ(d.type, e.type);
    }
    // Expected addresses by parameter index. 0xFFFF stands for a parameter without an address,
    // which applies to 8 of the 30.
    const uint16 addresses[kStripParameterCount] = {125, 126,    0xFFFF, 0xFFFF, 122,    123,    124, 0xFFFF, 0xFFFF, 120,
                                                    121, 0xFFFF, 0xFFFF, 127,    108,    109,    110, 111,    112,    113,
                                                    114, 115,    116,    117,    0xFFFF, 0xFFFF, 119, 107,    118,    228};
    std::size_t n = 0;
    uint16 previous = 0;
    for (const jframework::JAddressMapEntry* e = kStripAddressMap; e->index != jframework::kAddressMapEnd; ++e, ++n) {
        EXPECT_EQ(e->address, addresses[e->index]) << e->index;
        // Strictly rising addresses rule out duplicates. The map is therefore ordered by address,
        // not by parameter index.
        EXPECT_GT(e->address, previous);
        previous = e->address;
    }
    EXPECT_EQ(n, kStripMappedCount);
    // Meter words of channel 5: mono 58, 74; stereo 58, 72, 74.
    EXPECT_EQ(meterAddress(false, 0, 5), 58);
    EXPECT_EQ(meterAddress(false, 1, 5), 74);
    // Mono has two meters, so a third has no address; its second shares address 74 with the third
    // of stereo.
    EXPECT_EQ(meterAddress(false, 2, 5), kNoMeterAddress);
    EXPECT_EQ(meterAddress(true, 0, 5), 58);
    EXPECT_EQ(meterAddress(true, 1, 5), 72);
    EXPECT_EQ(meterAddress(true, 2, 5), 74);
    EXPECT_EQ(meterAddress(true, 0, 8), kNoMeterAddress);
    EXPECT_EQ(meterAddress(false, 0, -1), kNoMeterAddress);
    // Meter converters.
    const JValueConverters& gr = *kMonoMeterDefs[0].converters;
    const JValueConverters& level = *kStereoMeterDefs[2].converters;
    EXPECT_EQ(gr.plainConverter(1.0f, 0, 8191), 8191.0f);
    // Half of 8191 is 4095.5, which must round up to 4096.
    EXPECT_EQ(gr.plainConverter(0.5f, 0, 8191), 4096.0f);
    // Gain reduction drops a whole 8192 from the word, so 8292 counts as 100.
    EXPECT_FLOAT_EQ(gr.normalizedConverter(8192.0f + 100.0f, 0, 8191), 100.0f / 8191.0f);
    // The level meter limits instead: 9000 reads as full scale and does not wrap to 808.
    EXPECT_EQ(level.normalizedConverter(9000.0f, 0, 8191), 1.0f);
    EXPECT_FLOAT_EQ(level.normalizedConverter(4000.0f, 0, 8191), 4000.0f / 8191.0f);
    EXPECT_STREQ(kStereoMeterDefs[1].name, "Equalizer VU L");
    EXPECT_STREQ(kMonoMeterDefs[1].name, "Equalizer VU");
}

}  // namespace
