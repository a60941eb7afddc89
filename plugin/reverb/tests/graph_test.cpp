// The LED graph's three views as dot lists, against the model's curves and the matrix's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "jreverb/reverb_editor.h"

namespace {

using namespace jreverb;

int heightOf(float v)
{
    return std::min(8, std::max(0, static_cast<int>(std::trunc(v * 8.0f + 0.5f))));
}

ReverbGraphModel hall(int delayIndex)
{
    ReverbGraphModel m;
    m.setParameters(initialGraphSettings(kHall));
    m.setInitialDelay(delayIndex);
    return m;
}

// REV ENV: every column's own dot, joined to the previous column's by the dots between; the
// columns before the initial delay on the bottom row only.
TEST(ReverbGraph, EnvelopeDotsJoinTheColumns)
{
    for (int delay : {0, 127}) {
        SCOPED_TRACE(delay);
        const ReverbGraphModel m = hall(delay);
        float values[60];
        m.computeDecayCurve(values, 66.666664f, 60);
        std::vector<LedDot> dots;
        envelopeDots(m, dots);
        std::set<std::pair<int, int>> lit;
        for (const LedDot& d : dots) {
            EXPECT_EQ(d.row, 8);
            lit.insert({d.column, d.height});
        }
        EXPECT_EQ(lit.size(), dots.size()) << "no dot twice";
        int previous = heightOf(values[0]);
        for (int c = 0; c < 60; ++c) {
            const int h = heightOf(values[c]);
            for (int k = 0; k < 9; ++k) {
                const bool between = (k > previous && k < h) || (k < previous && k > h);
                EXPECT_EQ(lit.count({c, k}) == 1, k == h || between) << c << " " << k;
            }
            previous = h;
        }
        if (delay == 127) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(lit.count({c, 0}), 1u) << c;
                for (int k = 1; k < 9; ++k) EXPECT_EQ(lit.count({c, k}), 0u) << c << " " << k;
            }
        }
    }
}

// REV TIME: band b on row b from the delay index's column to the decay time's (at most 59), in
// the diffusion's colour.
TEST(ReverbGraph, DecayTimeBands)
{
    const ReverbGraphModel m = hall(30);
    float times[9];
    (void)m.computeEnvelope(times, 9);
    struct Case {
        int diffusion;
        int row;
    };
    for (const Case& c : {Case{0, 2}, Case{1, 3}, Case{2, 3}, Case{3, 4}, Case{6, 5}, Case{8, 6}, Case{9, 7}, Case{10, 7}}) {
        std::vector<LedDot> dots;
        decayTimeDots(m, 30, c.diffusion, dots);
        ASSERT_FALSE(dots.empty());
        const int first = static_cast<int>(std::trunc(30 * 60 / 4000.0f + 0.5f));
        for (const LedDot& d : dots) {
            EXPECT_EQ(d.row, c.row) << c.diffusion;
            const int last = std::min(59, static_cast<int>(std::trunc(times[d.height] * 60 / 4000.0f + 0.5f)));
            EXPECT_GE(d.column, first);
            EXPECT_LE(d.column, last);
        }
        for (int b = 0; b < 9; ++b) {
            const int last = std::min(59, static_cast<int>(std::trunc(times[b] * 60 / 4000.0f + 0.5f)));
            int count = 0;
            for (const LedDot& d : dots) count += d.height == b ? 1 : 0;
            EXPECT_EQ(count, std::max(0, last - first + 1)) << b;
        }
    }
}

// REV FREQ: one dot a column at the response.
TEST(ReverbGraph, ResponseDots)
{
    const ReverbGraphModel m = hall(0);
    float values[60];
    m.computeResponse(values, 60);
    std::vector<LedDot> dots;
    responseDots(m, dots);
    ASSERT_EQ(dots.size(), 60u);
    for (int c = 0; c < 60; ++c) {
        EXPECT_EQ(dots[static_cast<std::size_t>(c)].column, c);
        EXPECT_EQ(dots[static_cast<std::size_t>(c)].height, heightOf(values[c]));
    }
}

// The matrix's geometry and the panel's tables.
TEST(ReverbGraph, MatrixAndPanelGeometry)
{
    const JRect first = ledDotRect(0, 0), last = ledDotRect(59, 8);
    EXPECT_EQ(std::tie(first.left, first.top, first.right, first.bottom), std::make_tuple(51, 45, 54, 48));
    EXPECT_EQ(std::tie(last.left, last.top, last.right, last.bottom), std::make_tuple(287, 13, 290, 16));
    const int labels[10] = {1000, 1004, 1001, 1002, 1003, 1005, 1006, 1007, 1008, 1012};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(labelIdOf(i), labels[i]);
    EXPECT_EQ(labelIdOf(10), -1);
    EXPECT_EQ(labelIdOf(11), -1);
    EXPECT_EQ(sliderOrigin(1).y, 125);
    EXPECT_EQ(sliderOrigin(9).x, 227);
}

}  // namespace
