// The response model against the transfer functions evaluated here in complex arithmetic: each
// bilinear design is the analog prototype at s = j tan(pi f / fs) (scaled by the design's own
// prewarped frequency), so the digital curve must equal the prototype's everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "jstrip/strip_core.h"
#include "jstrip/strip_table.h"

namespace {

using namespace jstrip;
using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFs = 44100.0;

double db(cd h)
{
    return 20.0 * std::log10(std::abs(h));
}

// j tan(pi f / fs): the bilinear transform's analog frequency of f.
cd analog(double f, double fs = kFs)
{
    return cd(0.0, std::tan(kPi * f / fs));
}

struct Core : ::testing::Test {
    StripCompCore core{nullptr, false};
    void set(int32 parameter, int32 step) { core.oldSetParameter(parameter, static_cast<float>(step)); }
};

const double kProbe[] = {20.0, 63.0, 100.0, 250.0, 1000.0, 3000.0, 8000.0, 15000.0, 21000.0};

// Low shelf: H (s + V) / (H s + V) boosting, (s + V / H) / (s + V) cutting; the gain at DC is the
// band's gain, at Nyquist 0 dB.
TEST_F(Core, ShelvesMatchTheirPrototypesAtDcAndNyquist)
{
    for (int32 gainStep : {300, 60, 180}) {
        const double g = gainStep * 0.1 - 18.0;
        SCOPED_TRACE(g);
        set(kLowFrequency, 36);  // 125 Hz
        set(kLowGain, gainStep);
        set(kLowOption, 40);
        set(kLowLevelReference, 12);
        const double h = std::pow(10.0, std::fabs(g) / 20.0), m = std::pow(10.0, 12 / 20.0), o = 0.4;
        const double v = std::tan(std::atan(std::pow(m, o) * std::tan(kPi * 125.0 / kFs))) * std::pow(h, 1.0 - o);
        for (double f : kProbe) {
            const cd s = analog(f);
            const cd expected = g >= 0.0 ? h * (s + v) / (h * s + v) : (s + v / h) / (s + v);
            EXPECT_NEAR(core.getMagnitude(f, 1), db(expected), 1e-9) << f;
        }
        EXPECT_NEAR(core.lowShelf().getMagnitudeDb(0.0, kFs), g, 1e-9);
        EXPECT_NEAR(core.lowShelf().getMagnitudeDb(kFs / 2, kFs), 0.0, 1e-6);

        set(kHighFrequency, 100);  // 5 kHz
        set(kHighGain, gainStep);
        set(kHighOption, 25);
        set(kHighLevelReference, 6);
        const double l = std::pow(10.0, g / 20.0), mh = std::pow(10.0, 6 / 20.0), oh = 0.25;
        const double base = std::tan(std::atan(std::pow(1.0 / mh, oh) * std::tan(kPi * 5000.0 / kFs)));
        for (double f : kProbe) {
            const cd s = analog(f);
            cd expected;
            if (g < 0.0) {
                const double u = base * std::pow(l, 1.0 - oh);
                expected = (l * s + u) / (s + u);
            } else {
                const double u = base * std::pow(l, -(1.0 - oh));
                expected = l * (s + u) / (s + l * u);
            }
            EXPECT_NEAR(core.getMagnitude(f, 3), db(expected), 1e-9) << f;
        }
        EXPECT_NEAR(core.highShelf().getMagnitudeDb(0.0, kFs), 0.0, 1e-9);
        EXPECT_NEAR(core.highShelf().getMagnitudeDb(kFs / 2, kFs), g, 1e-6);
    }
}

// The peak: (s^2 + s H / (Q K) + 1) / (s^2 + s / (Q K) + 1) in the analog frequency relative to
// the centre (the reciprocal for a cut): the band's gain at its centre, and a narrower band as the
// gain rises above the level reference by the proportional-Q amount.
TEST_F(Core, PeakGainAtCentreAndProportionalQ)
{
    for (int32 gainStep : {330, 30}) {
        const double g = gainStep * 0.1 - 18.0;
        for (int32 propQ : {0, 70, 100}) {
            SCOPED_TRACE(std::to_string(g) + " " + std::to_string(propQ));
            set(kMidFrequency, 72);  // 1 kHz
            set(kMidGain, gainStep);
            set(kMidQ, 24);  // Q 2
            set(kMidPropQ, propQ);
            set(kMidLevelReference, 6);
            const double h = std::pow(10.0, std::fabs(g) / 20.0);
            const double k = std::pow(std::pow(10.0, (std::fabs(g) - 6.0) / 20.0), propQ * 0.01);
            const double centre = std::tan(kPi * 1000.0 / kFs);
            for (double f : kProbe) {
                const cd s = analog(f) / centre;
                const cd num = s * s + s * h / (2.0 * k) + 1.0, den = s * s + s / (2.0 * k) + 1.0;
                EXPECT_NEAR(core.getMagnitude(f, 2), db(g >= 0 ? num / den : den / num), 1e-9) << f;
            }
            EXPECT_NEAR(core.getMagnitude(1000.0, 2), g, 1e-9);
        }
    }
    // Narrowing: an octave away a boost falls further the larger the amount.
    set(kMidGain, 330);
    set(kMidPropQ, 0);
    const double wide = core.getMagnitude(2000.0, 2);
    set(kMidPropQ, 100);
    const double narrow = core.getMagnitude(2000.0, 2);
    EXPECT_LT(narrow, wide - 1.0);
    // The sum of the bands.
    const double sum = core.getMagnitude(440.0, 1) + core.getMagnitude(440.0, 2) + core.getMagnitude(440.0, 3);
    EXPECT_NEAR(core.getMagnitude(440.0, 0), sum, 1e-12);
    EXPECT_NEAR(core.getMagnitude(440.0, 7), sum, 1e-12);
    // Above 0.48 fs the curve is the one at 0.48 fs: 30 kHz is 21168 Hz.
    for (int32 band : {0, 1, 2, 3}) EXPECT_EQ(core.getMagnitude(30000.0, band), core.getMagnitude(21168.0, band)) << band;
    EXPECT_EQ(core.getBandFrequency(2), 1000.0);
    EXPECT_NEAR(core.getBandGain(2), 15.0, 1e-5);
    EXPECT_EQ(core.getBandFrequency(4), -1.0);
    EXPECT_EQ(core.getBandGain(0), -1.0);
}

TEST(StripCore, HighFrequencyQCorrection)
{
    struct Case {
        double fs, f, q, expected;
    };
    const Case cases[] = {
        {44100, 10000, 2, 2 * (1.25513 - 0.0301 - 0.4817)},  // below 1: applied
        {44100, 2000, 2, 2},                                 // not above the limit
        {44100, 2500, 0.5, 0.5},                             // 1.25513 + 0.0301 - 0.120 > 1: kept
        {48000, 10000, 4, 4 * (1.25686 - 0.02143 * 2 - 0.4103)},
        {88200, 3000, 2, 2},
        {88200, 20000, 8, 8 * (1.29486 - 0.0317 * 3 - 0.4924)},
        {96000, 40000, 16, std::max(16 * (1.21531 - 0.02382 * 4 - 0.8016), 0.1)},
        {44100, 30000, 16, 0.1},  // never below 0.1
    };
    for (const Case& c : cases) EXPECT_NEAR(correctedPeakQ(c.fs, c.f, c.q), c.expected, 1e-9) << c.fs << " " << c.f;
}

TEST(StripCore, ButterworthHighPassIsThreeDecibelsDownAtItsFrequency)
{
    StripCompCore core(nullptr, false);
    EXPECT_NEAR(core.highPass().getMagnitudeDb(10.0, kFs), -10.0 * std::log10(2.0), 1e-9);
    EXPECT_EQ(core.highPass().getOrder(), 1);
    core.oldSetSampleRate(96000.0);
    EXPECT_NEAR(core.highPass().getMagnitudeDb(10.0, 96000.0), -3.0103, 1e-4);
    BiquadCascade cascade;
    for (int32 order : {2, 3, 4, 5}) {
        cascade.setButterworth(order, 1000.0, kFs);
        EXPECT_NEAR(cascade.getMagnitudeDb(1000.0, kFs), -3.0103, 1e-4) << order;
        // The high-pass rolls off by 6 dB an octave per order far below.
        EXPECT_NEAR(cascade.getMagnitudeDb(31.25, kFs) - cascade.getMagnitudeDb(62.5, kFs), -6.0206 * order, 0.05) << order;
        EXPECT_NEAR(cascade.getMagnitudeDb(20000.0, kFs), 0.0, 0.01) << order;
    }
    cascade.setLowPass(1000.0, 0.707106781, kFs);
    EXPECT_NEAR(cascade.getMagnitudeDb(1000.0, kFs), -3.0103, 1e-4);
    cascade.setOnePoleFromFrequency(2.0, kFs);
    EXPECT_EQ(cascade.getOrder(), 1);
    EXPECT_NEAR(cascade.sections()[0].b0, 1.0 - std::exp(-2.0 * kPi * 2.0 / kFs), 1e-15);
    cascade.clear();
    EXPECT_EQ(cascade.sections()[0].b0, 0.0);
}

// The static curve against the closed form for every knee.
TEST_F(Core, CompressorCurveForEveryKnee)
{
    const auto closedForm = [](double x, double t, double r, int knee) {
        const double c = std::max(x - t, -30.0) / 20.0;
        double e = 1.0;
        const double edge = t == 0.0 ? 0.0 : knee == 0 ? 1.3 : knee == 1 ? 0.5 : 0.0;
        const double curve = knee == 0 ? 0.19231 : 0.5;
        if (c > edge) e = std::pow(10.0, -r * c);
        else if (edge > 0.0 && c > -edge) e = std::pow(10.0, -r * (c + edge) * (c + edge) * curve);
        return x + 20.0 * std::log10(e);
    };
    set(kRatio, 20);  // 2:1, R = 0.5
    EXPECT_NEAR(core.ratioTerm(), 0.5, 1e-6);
    struct Threshold {
        int32 drive, offset;
        double threshold;
    };
    for (const Threshold& th : {Threshold{0, 100, 0.0}, Threshold{0, 50, 0.0}, Threshold{31, 50, -16.2}, Threshold{100, 100, -20.0}}) {
        set(kDrive, th.drive);
        set(kThresholdOffset, th.offset);
        ASSERT_NEAR(core.threshold(), th.threshold, 1e-5) << th.drive << " " << th.offset;
        for (int32 knee : {0, 1, 2}) {
            set(kKnee, knee);
            for (double x = -60.0; x <= 0.0; x += 0.25) {
                // A threshold of 0 dB is the hard knee whatever the setting.
                const double expected = closedForm(x, core.threshold(), 0.5, th.threshold == 0.0 ? 2 : knee);
                ASSERT_NEAR(core.getCompressorOutput(x), expected, 1e-5) << knee << " " << x;
                EXPECT_NEAR(core.lastGainChange(), expected - x, 1e-5);
            }
        }
    }
    // The soft knee 26 dB above the threshold (c = 1.3) is the quadratic branch.
    set(kKnee, 0);
    EXPECT_NEAR(core.getCompressorOutput(core.threshold() + 26.0) - (core.threshold() + 26.0), 20.0 * (-0.5 * 2.6 * 2.6 * 0.19231), 1e-5);
    // The makeup gain at -54 dB (drive 40 dB with offset -20 dB stops at -54), ratio term 0.5,
    // makeup ratio 1.
    set(kDrive, 200);
    set(kThresholdOffset, 0);
    set(kMakeupRatio, 200);
    EXPECT_NEAR(core.threshold(), -54.0, 1e-9);
    EXPECT_NEAR(core.makeupGain(), std::pow(10.0, 27.0 / 20.0), 1e-9);
}

TEST_F(Core, TimeConstantsAndSwitches)
{
    set(kAttack, 214);   // 10.12 ms
    set(kRelease, 300);  // 999 ms
    EXPECT_NEAR(core.attackCoefficient(), 1.0 / (10.12 * 0.001 * 44100), 1e-9);
    EXPECT_NEAR(core.releaseCoefficient(), 1.0 / (999 * 0.001 * 44100), 1e-9);
    core.oldSetSampleRate(88200.0);
    EXPECT_NEAR(core.attackCoefficient(), 0.5 / (10.12 * 0.001 * 44100), 1e-9);
    set(kAttack, 0);  // outside the range, a time of 0: capped at 1
    EXPECT_EQ(core.attackCoefficient(), 1.0);
    set(kEqualizerBypass, 1);
    set(kCompressorBypass, 1);
    set(kTotalGain, 300);
    EXPECT_EQ(core.equalizerBypass(), 1);
    EXPECT_EQ(core.compressorBypass(), 1);
    EXPECT_NEAR(core.overallLevel(), 12.0, 1e-5);
    // Audio passes through, one channel mono, two stereo.
    for (bool stereo : {false, true}) {
        StripCompCore c(nullptr, stereo);
        std::vector<float> inL{1, 2, 3}, inR{4, 5, 6}, outL(3), outR(3, -1.0f);
        float* in[] = {inL.data(), inR.data()};
        float* out[] = {outL.data(), outR.data()};
        c.process(in, out, 3);
        EXPECT_EQ(outL, inL);
        EXPECT_EQ(outR, stereo ? inR : std::vector<float>(3, -1.0f));
    }
}

// Without a memory every extreme of every parameter still gives finite curves, and a Q or ratio
// of 0 keeps the previous design.
TEST_F(Core, ExtremesGiveFiniteCurves)
{
    set(kMidQ, 24);
    set(kRatio, 20);
    const BiquadCoefficients before = core.midPeak().coefficients();
    set(kMidQ, 1000);  // no table entry: Q 0
    set(kRatio, -3);   // ratio 0
    EXPECT_EQ(core.midPeak().coefficients().b0, before.b0);
    EXPECT_NEAR(core.ratioTerm(), 0.5, 1e-6);
    for (int32 p = 0; p < kStripParameterCount; ++p) {
        const ParameterTableEntry& e = kStripParameterTable[p];
        for (float v : {e.minimum, e.maximum}) {
            set(p, static_cast<int32>(v));
            for (int32 band = 0; band < 4; ++band)
                for (int i = 0; i < 500; ++i) {
                    const double f = 20.0 * std::pow(1000.0, i / 499.0);
                    ASSERT_TRUE(std::isfinite(core.getMagnitude(f, band))) << p << " " << v << " " << f;
                }
            for (double x = -60.0; x <= 0.0; x += 1.0) ASSERT_TRUE(std::isfinite(core.getCompressorOutput(x))) << p << " " << v;
        }
    }
}

}  // namespace
