/*
 * Checks the CIP header codec against fixed bytes in both directions, then the helpers for sample
 * rates and AM824 quadlets.
 */
#include <gtest/gtest.h>

#include "sim1394/cip.h"

namespace {

using namespace sim::ieee1394::cip;

TEST(CipHeader, GoldenBytes)
{
    Header h;
    h.sid = 2;
    h.dbs = 19;
    h.dbc = 0xA8;
    h.fdf = 4;
    h.syt = 0x1234;
    std::uint8_t b[8];
    h.encode(b);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8), (std::vector<std::uint8_t>{0x02, 0x13, 0x00, 0xA8, 0x90, 0x04, 0x12, 0x34}));

    // Fields left at their defaults show a packet without data: FDF is 0xFF and SYT 0xFFFF.
    Header empty;
    empty.sid = 0;
    empty.dbs = 3;
    empty.dbc = 7;
    empty.encode(b);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8), (std::vector<std::uint8_t>{0x00, 0x03, 0x00, 0x07, 0x90, 0xFF, 0xFF, 0xFF}));
}

TEST(CipHeader, DecodeChecksTheFormBits)
{
    const std::uint8_t good[8] = {0x05, 0x0A, 0x00, 0x10, 0x90, 0x02, 0xA0, 0x01};
    Header h = Header::decode(good);
    EXPECT_TRUE(h.formOk);
    EXPECT_EQ(h.sid, 5);
    EXPECT_EQ(h.dbs, 10);
    EXPECT_EQ(h.dbc, 0x10);
    EXPECT_EQ(h.fmt, kFmtAm824);
    EXPECT_EQ(h.fdf, 2);
    EXPECT_EQ(h.syt, 0xA001);
    // Both quadlets carry wrong top bits: 0x45 has bit 6 set, and 0x10 lacks the bit 7 that 0x90
    // has.
    const std::uint8_t bad[8] = {0x45, 0x0A, 0x00, 0x10, 0x10, 0x02, 0xA0, 0x01};
    EXPECT_FALSE(Header::decode(bad).formOk);
}

TEST(CipHeader, RatesAndAm824)
{
    EXPECT_EQ(sfcOf(44100), 1);
    EXPECT_EQ(sfcOf(96000), 4);
    EXPECT_EQ(sfcOf(22050), 0xFF);
    EXPECT_EQ(rateOfSfc(2), 48000u);
    EXPECT_EQ(rateOfSfc(9), 0u);
    EXPECT_EQ(sytInterval(48000), 8u);
    EXPECT_EQ(sytInterval(88200), 16u);
    // The label 0x40 sits above a 24-bit sample, so decoding must extend the sign: 0x800000
    // becomes -0x800000.
    EXPECT_EQ(pcmQuadlet(-1), 0x40FFFFFFu);
    EXPECT_EQ(pcmSample(0x40800000u), -0x800000);
    EXPECT_EQ(pcmSample(0x407FFFFFu), 0x7FFFFF);
}

}  // namespace
