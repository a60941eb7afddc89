// The decay-curve model against values computed here from the reference tables and the filter
// formulas, not from the model's own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "jreverb/reverb_graph_model.h"

namespace {

using namespace jreverb;

constexpr double kPi = 3.14159265358979323846;

// Settings at the point the decay table was taken for, where the model should reproduce the table
// unchanged. The initialiser is positional and has to follow the field order of
// ReverbGraphSettings; the casts are needed because braces reject narrowing to int16.
ReverbGraphSettings referenceSettings(int32 type)
{
    const ReverbDecayTable& t = reverbDecayTable(type);
    return {static_cast<int16>(type),
            static_cast<int16>(t.referenceTime),
            0,
            10,
            static_cast<int16>(t.referenceSize),
            static_cast<int16>(t.referenceDecay),
            0,
            43,
            8,
            12,
            32,
            64};
}

// The reference level (linear) at a sample, straight from the table.
double referenceLevel(const ReverbDecayTable& t, long d)
{
    // The build-up is a straight line in amplitude, starting from zero.
    if (d <= t.rampSamples) return t.rampSlope * static_cast<double>(d);
    const long past = d - t.rampSamples;
    long g = past / 4000;
    // Segments are 4000 samples long and the last one continues past its end. With enough
    // segments, 9000 samples after the ramp fall in segment 2 at offset 1000.
    if (g > t.segmentCount - 1) g = t.segmentCount - 1;
    return t.segments[g].amplitude * std::exp(static_cast<double>(t.segments[g].rate) * static_cast<double>(past - 4000 * g));
}

TEST(ReverbModel, ReverbTimesOfTheEdgeCases)
{
    // The sizes step around each type's neutral size: hall index 26 is 2.9 s at size 30, and one
    // step up or down changes it by about 3.5 percent. The plate at index 69 expects 30 s, the
    // base table's value, not the 26.0 its text shows.
    struct Case {
        int32 type, size, index;
        float seconds;
    };
    for (const Case& c : {Case{0, 30, 26, 2.9f}, Case{1, 20, 2, 0.517f}, Case{0, 31, 26, 3.002f}, Case{2, 15, 69, 30.0f},
                          Case{1, 19, 0, 0.3f}, Case{0, 29, 26, 2.799f}})
        EXPECT_FLOAT_EQ(ReverbGraphModel::reverbTime(c.type, c.size, c.index), c.seconds) << c.type << " " << c.size << " " << c.index;
}

TEST(ReverbModel, CurveLengthAndTheReferenceUnchanged)
{
    for (int32 type = 0; type < kReverbTypeCount; ++type) {
        SCOPED_TRACE(type);
        const ReverbDecayTable& t = reverbDecayTable(type);
        ReverbGraphModel m;
        m.setParameters(referenceSettings(type));
        // The curve has one point per millisecond. A segment of 4000 samples at 44.1 per
        // millisecond lasts 90.7 ms, and 0.022675 is the length of one sample in milliseconds. The
        // cast drops the fraction.
        const auto count = static_cast<int32>(t.segmentCount * 90.7 + t.rampSamples * 0.022675);
        EXPECT_EQ(m.pointCount(), count);
        if (type == kHall) {
            EXPECT_EQ(m.pointCount(), 1909);
        }
        // The knee is the ramp's end, and past it the display is the reference level on its
        // 60 dB scale, point by point.
        EXPECT_NEAR(m.knee(), t.rampSamples * 0.022675, 1e-3);
        // Starts just past the knee and stops short of the last point, since only the decay is
        // compared here; the stride of 37 ms keeps the number of checks small.
        for (int32 ms = static_cast<int32>(m.knee()) + 2; ms < count - 1; ms += 37) {
            const double level = referenceLevel(t, static_cast<long>(ms * 44.1));
            // Maps 30 dB to 0 and 90 dB to 1, so a level of 1000, which is 60 dB, reads 0.5.
            const double expected = std::clamp((20.0 * std::log10(level) - 30.0) / 60.0, 0.0, 1.0);
            EXPECT_NEAR(m.valueAt(static_cast<float>(ms)), expected, 2e-4) << ms;
        }
    }
}

TEST(ReverbModel, KneeOfTheBuildUp)
{
    // 20 decay steps above the reference (the room's 26; the hall's 51 + 20 lies beyond the range).
    ReverbGraphModel m;
    ReverbGraphSettings s = referenceSettings(kRoom);
    m.setParameters(s);
    const double roomRt0 = ReverbGraphModel::reverbTime(kRoom, 19, 2) * 1000.0;
    const double roomFraction = m.knee() / roomRt0;
    s.decay = static_cast<int16>(s.decay + 20);
    m.setParameters(s);
    // Each decay step scales the knee by exp(0.044), so 20 steps give exp(0.88), about 2.41.
    EXPECT_NEAR(m.knee() / roomRt0, roomFraction * std::exp(0.88), 1e-5);
    s = referenceSettings(kHall);
    m.setParameters(s);
    const double rt = 2900.0;
    const double fraction = m.knee() / rt;
    m.setDecay(63);
    EXPECT_LE(m.knee() / rt, 0.4 + 1e-6);
    // From 51 to 63 is 12 steps, a factor of about 1.70, with 0.4 of the reverb time as the upper
    // limit.
    EXPECT_NEAR(m.knee() / rt, std::min(fraction * std::exp((63 - 51) * 0.044), 0.4), 1e-5);
    // The room's ramp is long beside its reference time: a high decay reaches the cap.
    ReverbGraphModel room;
    room.setParameters(referenceSettings(kRoom));
    const double roomRt = ReverbGraphModel::reverbTime(kRoom, 19, 2) * 1000.0;
    EXPECT_NEAR(room.knee() / roomRt, 2808 * 0.022675 / roomRt, 1e-5);
    room.setDecay(63);
    // The ramp's 2808 samples are 63.7 ms, about 0.127 of a 500 ms reverb time. The 37 steps from
    // 26 to 63 would scale that to about 0.65, so the limit of 0.4 applies.
    EXPECT_NEAR(room.knee() / roomRt, 0.4, 1e-5);

    // Restores the reference settings, because the decay was raised to 63 above.
    m.setParameters(referenceSettings(kHall));
    EXPECT_NEAR(m.valueAt(m.knee()), 1.0, 0.01);
    // 44 samples are about one millisecond, so this is the level one curve point after the ramp's
    // end, where the display has already dropped from 1.0 to about 0.94.
    const double past = (20.0 * std::log10(referenceLevel(reverbDecayTable(kHall), 8199 + 44)) - 30.0) / 60.0;
    EXPECT_NEAR(m.valueAt(m.knee() + 1.0f), past, 0.005);
    EXPECT_NEAR(m.valueAt(m.knee() + 1.0f), 0.94, 0.01);
    // Half the amplitude is only 6 dB down and would read about 0.9 on the 60 dB scale, so this
    // bound rules out a build-up drawn in decibels.
    EXPECT_LT(m.valueAt(m.knee() / 2.0f), 0.6f);
}

// The curve's energy (10^(dB/10) over its one-millisecond points, times 44.1 samples) against
// the integral of the squared ramp and segments of the reference table.
TEST(ReverbModel, CurveEnergyMatchesTheReferenceTable)
{
    for (int32 type = 0; type < kReverbTypeCount; ++type) {
        SCOPED_TRACE(type);
        const ReverbDecayTable& t = reverbDecayTable(type);
        ReverbGraphModel m;
        m.setParameters(referenceSettings(type));
        double energy = 0.0;
        for (float db : m.curve()) energy += std::pow(10.0, db / 10.0);
        energy *= 44.1;
        const double r = t.rampSamples;
        // The integral of (slope * x) squared from 0 to r is slope squared times r cubed over 3.
        // The cast comes first so the product is formed in double.
        double integral = static_cast<double>(t.rampSlope) * t.rampSlope * r * r * r / 3.0;
        for (int32 g = 0; g < t.segmentCount; ++g) {
            // Squaring the exponential doubles its rate. For a decaying segment k and the bracket
            // below are both negative, so each contribution is positive.
            const double a = t.segments[g].amplitude, k = 2.0 * t.segments[g].rate;
            integral += a * a * (std::exp(k * 4000.0) - 1.0) / k;
        }
        // Comparing the ratio makes the tolerance half a percent for each type, whatever the
        // table's absolute level.
        EXPECT_NEAR(energy / integral, 1.0, 0.005);
    }
}

TEST(ReverbModel, NothingBeforeTheInitialDelay)
{
    ReverbGraphModel m;
    m.setParameters(referenceSettings(kHall));
    EXPECT_FLOAT_EQ(m.initialDelayMs(), 0.0f);  // until the setter runs
    m.setInitialDelay(127);
    EXPECT_FLOAT_EQ(m.initialDelayMs(), 200.0f);
    float out[60];
    m.computeDecayCurve(out, 66.666664f, 60);
    const double a = m.knee() + 200.0;
    // The remainder shifts the columns so that one of them lands exactly on the knee. With a knee
    // of 186 ms, a is 386, five columns cover 333.33 and c is 52.67; column 5 then sits at 333.33
    // - 200 + 52.67 = 186.
    const double c = a - std::trunc(a / 66.666664) * 66.666664;
    for (int e = 0; e < 60; ++e) {
        const double f = e * 66.666664 - 200.0 + c;
        if (f < -1e-3) {
            EXPECT_EQ(out[e], 0.0f) << e;
        } else if (f > 1.0 && f < 1000.0) {  // the tail falls below the scale later
            EXPECT_GT(out[e], 0.0f) << e;
        }
    }
    // One point falls on the knee.
    bool onKnee = false;
    for (int e = 0; e < 60; ++e) onKnee = onKnee || std::fabs(e * 66.666664 - 200.0 + c - m.knee()) < 1e-3;
    EXPECT_TRUE(onKnee);
    // A marker value: with a count of zero the call must leave the buffer untouched.
    out[0] = 7.0f;
    m.computeDecayCurve(out, 66.666664f, 0);
    EXPECT_EQ(out[0], 7.0f);
}

// The filters against H(z) = (c0 + c1 z^-1) / (1 - c2 z^-1) with the coefficients of each rule.
TEST(ReverbModel, FilterMagnitudes)
{
    const double fs = 44100.0;
    // Works in decibels from the squared magnitude, hence 10 rather than 20 times the logarithm.
    const auto magnitude = [&](double c0, double c1, double c2, double f) {
        const double w = 2.0 * kPi * f / fs;
        // |c0 + c1 e^-jw|^2 / |1 - c2 e^-jw|^2
        const double re = c0 + c1 * std::cos(w), im = -c1 * std::sin(w);
        const double dre = 1.0 - c2 * std::cos(w), dim = c2 * std::sin(w);
        return 10.0 * std::log10((re * re + im * im) / (dre * dre + dim * dim));
    };
    ReverbGraphModel m;
    m.setParameters({0, 26, 0, 10, 30, 51, 20, 43, 6, 4, 32, 64});
    // The frequencies behind the indices set above: high pass 20 is 200 Hz, low pass 43 is 2800 Hz
    // and high ratio 6 is 3200 Hz.
    const double hp = 200.0, lp = 2800.0, damping = 3200.0;
    const double pHp = std::exp(-2.0 * kPi * hp / fs), pLp = std::exp(-2.0 * kPi * lp / fs), pD = std::exp(-2.0 * kPi * damping / fs);
    const double b = (1.0 + pHp) / 2.0;
    // Low ratio 4 means a gain of 0.4 below the 800 Hz corner, which makes A its inverse, 2.5.
    const double t = std::tan(kPi * 800.0 / fs), gain = 20.0 * std::log10(0.4), A = std::pow(10.0, -gain / 20.0);
    for (double f : {100.0, 1000.0, 10000.0}) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(magnitudeDb(m.highPass(), static_cast<float>(f)), magnitude(b, -b, b, f), 1e-3);
        EXPECT_NEAR(magnitudeDb(m.lowPass(), static_cast<float>(f)), magnitude(1.0 - pLp, 0.0, pLp, f), 1e-3);
        EXPECT_NEAR(magnitudeDb(m.highDamping(), static_cast<float>(f)), magnitude(1.0 - pD, 0.0, pD, f), 1e-3);
        // At zero frequency these coefficients reduce to 2t / (2At), or 1/A = 0.4, and at half the
        // sample rate to 1, so only the lows are changed.
        EXPECT_NEAR(magnitudeDb(m.lowShelf(), static_cast<float>(f)),
                    magnitude((1.0 + t) / (1.0 + A * t), (t - 1.0) / (1.0 + A * t), (1.0 - A * t) / (1.0 + A * t), f), 1e-3);
    }
    // Low ratio 10 is flat; high ratio 10 damps at 20 kHz.
    m.setLowRatio(10);
    // A ratio of 10 makes A equal to 1; numerator and denominator then match at any frequency.
    for (double f : {20.0, 800.0, 15000.0}) EXPECT_NEAR(magnitudeDb(m.lowShelf(), static_cast<float>(f)), 0.0, 1e-4) << f;
    m.setHighRatio(10);
    const double p20k = std::exp(-2.0 * kPi * 20000.0 / fs);
    EXPECT_NEAR(m.highDamping().c2, p20k, 1e-6);
    EXPECT_NEAR(m.highDamping().c0, 1.0 - p20k, 1e-6);
    // The response: 1 at 0 dB, 0 at -30 dB and below.
    float response[30];
    m.computeResponse(response, 30);
    double f = 20.0;
    // Ten points per decade from 20 Hz, so the 30th is near 15.9 kHz. The expected sum holds only
    // the high and low pass: the damping and shelf settings changed just above do not enter the
    // response.
    for (int i = 0; i < 30; ++i, f *= std::pow(10.0, 0.1)) {
        const double db = magnitude(b, -b, b, f) + magnitude(1.0 - pLp, 0.0, pLp, f);
        EXPECT_NEAR(response[i], std::max(0.0, db + 30.0) / 30.0, 1e-3) << f;
    }
}

TEST(ReverbModel, SettersClampTheirArguments)
{
    ReverbGraphModel m;
    m.setParameters(referenceSettings(kRoom));
    m.setInitialDelay(-5);
    EXPECT_EQ(m.settings().initialDelay, 0);
    // Index 0 stands for 0.1 ms. The 0 ms seen before the setter has run is a separate state.
    EXPECT_FLOAT_EQ(m.initialDelayMs(), 0.1f);
    m.setInitialDelay(500);
    EXPECT_EQ(m.settings().initialDelay, 127);
    m.setLowPass(10);
    // The low pass has a floor of 34, the table's 1 kHz entry, rather than 0.
    EXPECT_EQ(m.settings().lowPass, 34);
    m.setHighPass(99);
    EXPECT_EQ(m.settings().highPass, 52);
    m.setReverbTime(-1);
    EXPECT_EQ(m.settings().reverbTime, 0);
    m.setRoomSize(40);
    EXPECT_EQ(m.settings().roomSize, 31);
    m.setDecay(64);
    EXPECT_EQ(m.settings().decay, 63);
    m.setHighRatio(0);
    EXPECT_EQ(m.settings().highRatio, 1);
    m.setLowRatio(15);
    EXPECT_EQ(m.settings().lowRatio, 14);
    // The envelope: decay times over frequency, plus the delay.
    float env[9];
    // The call also fills env, so it has to run before env[0] is checked below.
    EXPECT_FLOAT_EQ(m.computeEnvelope(env, 9), m.initialDelayMs());
    // Uses size 31 and time index 0, where the clamped setters above left the model; changing
    // those calls changes this expectation.
    const double rt = ReverbGraphModel::reverbTime(kRoom, 31, 0) * 1000.0;
    const double f0 = 20.0;
    // The two gains add in decibels and become one linear factor on the reverb time, so a sum of
    // -6 dB would roughly halve the time in that band.
    const double g =
        std::pow(10.0, (magnitudeDb(m.lowShelf(), static_cast<float>(f0)) + magnitudeDb(m.highDamping(), static_cast<float>(f0))) / 20.0);
    EXPECT_NEAR(env[0], g * rt + m.initialDelayMs(), 1e-2);
    // A type outside the table is the hall.
    m.setParameters({7, 26, 0, 10, 30, 51, 0, 43, 8, 12, 32, 64});
    // The same length as the hall's reference curve, which shows that type 7 used the hall's
    // table.
    EXPECT_EQ(m.pointCount(), 1909);
}

}  // namespace

namespace {

// Settings outside every range give finite display values within the scale, not a crash.
TEST(ReverbModel, SettingsOutOfRangeStayOnTheScale)
{
    const int16 lo = -32768, hi = 32767;
    // Both int16 extremes in each field, then a room whose only extreme value is a decay of -200.
    for (const ReverbGraphSettings& s : {ReverbGraphSettings{lo, lo, lo, lo, lo, lo, lo, lo, lo, lo, lo, lo},
                                         ReverbGraphSettings{hi, hi, hi, hi, hi, hi, hi, hi, hi, hi, hi, hi},
                                         ReverbGraphSettings{1, 0, 0, 0, 0, -200, 0, 0, 0, 0, 0, 0}}) {
        ReverbGraphModel m;
        m.setParameters(s);
        // Needed as well as setParameters(), which alone leaves the delay in milliseconds at zero.
        m.setInitialDelay(s.initialDelay);
        float curve[60], env[9], response[60];
        m.computeDecayCurve(curve, 66.666664f, 60);
        (void)m.computeEnvelope(env, 9);
        m.computeResponse(response, 60);
        // Comparisons with NaN are false, so the range test rejects NaN too. The response has no
        // upper bound here and needs isfinite() to catch infinity.
        for (float v : curve) EXPECT_TRUE(v >= 0.0f && v <= 1.01f) << v;  // about 1.0 at the knee
        for (float v : response) EXPECT_TRUE(v >= 0.0f && std::isfinite(v)) << v;
        for (float v : env) EXPECT_TRUE(std::isfinite(v)) << v;
        // Reads far beyond the curve's last point, and the next line reads before its first.
        EXPECT_TRUE(std::isfinite(m.valueAt(1e9f)));
        EXPECT_GE(m.valueAt(-5.0f), 0.0f);
    }
}

}  // namespace
