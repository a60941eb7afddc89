// Clock values: the input-phase formulas in their exact arithmetic as a table, the phase request's
// bytes, the rate classes, and the clock period, measured rate and SYT interval on the simulated
// HT470DS at both layouts' rates.
#include <gtest/gtest.h>

#include <cstring>

#include <haltransporter/clock.h>

#include "haltransporter/testing/generic_bed.h"

namespace {

using namespace haltransporter;
using namespace lib1394;

// Copies in both directions fix the field order, the 32-bit width and the little-endian layout:
// bytes 0x2C, 1 read as 0x012C = 300.
TEST(PhaseRequest, GoldenBytes)
{
    const BYTE golden[32] = {2, 0, 0, 0, 0, 2, 0, 0, 0x2C, 1, 0, 0, 0x2D, 1, 0, 0, 0x2E, 1, 0, 0};
    PhaseRequest q{};
    std::memcpy(&q, golden, sizeof q);
    EXPECT_EQ(q.mode, ULONG(kPhaseSM));
    EXPECT_EQ(q.clockPeriod, 512u);
    EXPECT_EQ(q.delayTtoR, 300u);
    EXPECT_EQ(q.delayMtoT, 301u);
    EXPECT_EQ(q.delayMtoR, 302u);
    BYTE out[32];
    std::memcpy(out, &q, sizeof q);
    // Covers all 32 bytes, so the twelve after the fifth word must survive the round trip too,
    // here as zeros.
    EXPECT_EQ(std::memcmp(out, golden, 32), 0);
}

TEST(PhaseRequest, SytOffsetOfEachFormula)
{
    struct Case {
        const char* what;
        PhaseRequest q;
        ULONG S, R;
        ULONG status, offset;
    };
    // The SS row works in hundredths of the period with whole-number division: 412 * 100 / 512 =
    // 80, and 70 * 512 / 100 = 358.
    const Case cases[] = {
        {"SM", {kPhaseSM, 512, 300, 300, 0, {}}, 0, 50, 0, 168},
        {"MS (d negative)", {kPhaseMS, 512, 0, 0, 0, {}}, 100, 50, 0, 870},
        // SS: 300 - 400 - 100 + 100 wraps to 2^32 - 100 before the remainder: m = 412, b = 41200,
        // e = 80, d = 50 - 80 + 100 = 70, v = 358.
        {"SS with a negative difference", {kPhaseSS, 512, 300, 100, 400, {}}, 100, 50, 0, 358},
        {"mode 4", {4, 512, 300, 300, 0, {}}, 0, 50, FWERR_INVALID_PARAMETER, 0xABCD},
        {"clock period 0", {kPhaseSM, 0, 300, 300, 0, {}}, 0, 50, FWERR_INVALID_PARAMETER, 0xABCD},
    };
    for (const Case& c : cases) {
        // A marker no successful row expects: the two refused rows require it back, so a failing
        // call must leave the output untouched.
        ULONG v = 0xABCD;
        EXPECT_EQ(ComputeSytOffset(c.q, c.S, c.R, &v), c.status) << c.what;
        EXPECT_EQ(v, c.offset) << c.what;
    }
}

TEST(PhaseRequest, NominalRates)
{
    // Each pair sits on both sides of a threshold, so moving one by a single hertz fails a row:
    // 46049 still gives 44100, 46050 already 48000.
    const std::pair<ULONG, ULONG> cases[] = {{46049, 44100}, {46050, 48000}, {68099, 48000},
                                             {68100, 88200}, {92099, 88200}, {92100, 96000}};
    for (const auto& [measured, nominal] : cases) EXPECT_EQ(NominalSampleRate(measured), nominal) << measured;
}

class Clock : public haltransporter::testing::GenericBed {};

TEST_F(Clock, PeriodMeasuredRateAndSytIntervalAtBothLayouts)
{
    openAll();
    auto t = open("ds");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(attach(*t), 0u);
    // Period times rate is the same in both rows: 512 * 48000 = 256 * 96000 = 24576000.
    const struct {
        ULONG layout, period, rate, syt;
    } cases[] = {{0, 512, 48000, 8}, {1, 256, 96000, 16}};
    for (const auto& c : cases) {
        // The layout goes first because every value read below depends on it; both rows share one
        // transporter.
        ASSERT_EQ(run([&] { return t->SetPlugLayout(c.layout); }), 0u);
        ULONG period = 0, nominal = 0, measured = 0, syt = 0;
        ASSERT_EQ(run([&] { return t->GetClockPeriod(0, &period); }), 0u);
        EXPECT_EQ(period, c.period);
        ASSERT_EQ(run([&] { return t->GetMeasuredSampleRate(&nominal, &measured); }), 0u);
        EXPECT_EQ(measured, c.rate);
        EXPECT_EQ(nominal, c.rate);
        ASSERT_EQ(run([&] { return t->GetSytInterval(0, &syt); }), 0u);
        EXPECT_EQ(syt, c.syt);
        // Setting the interval already in force succeeds, while 4, which matches neither layout,
        // is refused.
        EXPECT_EQ(run([&] { return t->SetSytInterval(0, c.syt); }), 0u);
        EXPECT_EQ(run([&] { return t->SetSytInterval(0, 4); }), FWERR_NOT_SUPPORTED);
        EXPECT_EQ(run([&] { return t->GetClockPeriod(5, &period); }), FWERR_INVALID_PARAMETER);
    }
    // Destroys the transporter on the library's thread; left to the end of scope, its destructor
    // would run on the test's own thread.
    run([&] { t.reset(); });
}

}  // namespace
