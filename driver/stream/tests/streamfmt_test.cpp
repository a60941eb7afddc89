/*
 * Checks the arithmetic behind isochronous audio streaming: rate tables, CRC, cycle-time steps,
 * CIP headers and the number of blocks sent in each cycle. Most tests walk a table of literal
 * inputs and expected results. The CRC and the long presentation-time run are instead compared
 * with a separate calculation, and the CRC reference is itself pinned to a known check value
 * first. The numbers hang together through 8000 cycles a second and 3072 ticks a cycle, which make
 * 24576000 ticks a second. The tests share only constant data and pure helpers, so they do not
 * depend on their order.
 */
#include "stream/streamfmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- Rate geometry ----

struct RateCase {
    ULONG rate;
    // Zero marks a rate outside the tables; the step is then zero as well, so presentation time
    // stands still for such a rate.
    ULONG syt;
    // Rates outside the tables use rate / 8000 rounded up for both block counts: 8000 gives 1,
    // 8001 gives 2. The tabled 44100 differs, with a nominal 6 (5.5125 rounded up) but a maximum
    // of 8.
    ULONG maxBlocks;
    ULONG nominalBlocks;
    // Unknown rates fall back to the 44100 code, so a code alone does not prove that the rate was
    // a supported one.
    UCHAR sfc;
    // Whole ticks between two SYTs, syt * 24576000 / rate. For 44100 that is 196608000 / 44100 =
    // 4458, and 10200 is left over for the remainder, in units of 1/44100 tick.
    ULONG stepTicks;
    ULONG stepRemainder;
};

// Every stream rate, 32000 (not streamed but tabled), and rates outside the tables, including
// one whose rounding up would overflow a naive (rate + 7999) / 8000.
const RateCase kRates[] = {
    {32000, 8, 4, 4, JMD_SFC_32000, 6144, 0},    {44100, 8, 8, 6, JMD_SFC_44100, 4458, 10200},
    {48000, 8, 8, 6, JMD_SFC_48000, 4096, 0},    {88200, 16, 16, 12, JMD_SFC_88200, 4458, 20400},
    {96000, 16, 16, 12, JMD_SFC_96000, 4096, 0}, {0, 0, 0, 0, JMD_SFC_44100, 0, 0},
    {22050, 0, 3, 3, JMD_SFC_44100, 0, 0},       {8000, 0, 1, 1, JMD_SFC_44100, 0, 0},
    {8001, 0, 2, 2, JMD_SFC_44100, 0, 0},        {176400, 0, 23, 23, JMD_SFC_44100, 0, 0},
    {192000, 0, 24, 24, JMD_SFC_44100, 0, 0},    {0xFFFFFFFFu, 0, 536871, 536871, JMD_SFC_44100, 0, 0},
};

TEST(StreamFormatRates, GeometryPerRate)
{
    for (const auto& c : kRates) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(JmdSytInterval(c.rate), c.syt);
        EXPECT_EQ(JmdMaxBlocksPerPacket(c.rate), c.maxBlocks);
        EXPECT_EQ(JmdNominalBlocksPerPacket(c.rate), c.nominalBlocks);
        EXPECT_EQ(JmdRateToSfc(c.rate), c.sfc);
        const JmdSytStep step = JmdSytStepForRate(c.rate);
        EXPECT_EQ(step.Ticks, c.stepTicks);
        EXPECT_EQ(step.Remainder, c.stepRemainder);
    }
}

TEST(StreamFormatRates, SfcToRate)
{
    const struct {
        UCHAR sfc;
        ULONG rate;
    } cases[] = {{0, 32000}, {1, 44100}, {2, 48000}, {3, 88200}, {4, 96000}, {5, 1}, {7, 1}, {0xFF, 1}};
    // Codes above 4 give a rate of 1, not 0 and not the 44100 used as the fallback in the other
    // direction.
    for (const auto& c : cases) {
        // A UCHAR would be printed as a character, so it is widened to show the code as a number.
        SCOPED_TRACE(static_cast<int>(c.sfc));
        EXPECT_EQ(JmdSfcToRate(c.sfc), c.rate);
    }
    // The round trip holds only for the tabled rates; 22050, for instance, maps to the 44100 code
    // and would come back as 44100.
    for (ULONG rate : {32000u, 44100u, 48000u, 88200u, 96000u}) {
        EXPECT_EQ(JmdSfcToRate(JmdRateToSfc(rate)), rate);
    }
}

TEST(StreamFormatRates, Am824LabelBits)
{
    // Labels 0x40 to 0x42 step down from 24 to 20 to 16 bits, and 0x00 and 0x3F also give 24. Zero
    // means that the label carries no sample width.
    const struct {
        ULONG label;
        ULONG bits;
    } cases[] = {{0x00, 24}, {0x3F, 24}, {0x40, 24}, {0x41, 20}, {0x42, 16},      {0x43, 0},
                 {0x44, 0},  {0x80, 0},  {0x81, 0},  {0xFF, 0},  {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(JmdAm824LabelBits(c.label), c.bits);
    }
}

// A speed flag other than 1, 2 or 4 is taken as S100: overhead 88 and 1024-byte receive slots.
TEST(StreamFormatRates, SpeedFlags)
{
    const struct {
        ULONG speed;
        ULONG overhead;
        ULONG receiveSlot;
    } cases[] = {{JMD_SPEED_S100, 88, 1024},
                 {JMD_SPEED_S200, 176, 2048},
                 {JMD_SPEED_S400, 352, 4096},
                 {0, 88, 1024},
                 {3, 88, 1024},
                 {8, 88, 1024},
                 {16, 88, 1024},
                 {0xFFFFFFFFu, 88, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(JmdBandwidthOverhead(c.speed), c.overhead);
        EXPECT_EQ(JmdReceivePacketSize(c.speed), c.receiveSlot);
    }
}

TEST(StreamFormatRates, RateTiming)
{
    const struct {
        ULONG rate;
        // Ticks per sample times 100, cut off rather than rounded: 2457600000 / 44100 = 55727.9
        // gives 55727.
        ULONG ticksX100;
        // Untabled rates take the whole 44100 row, so even 192000 reports the 44100 family.
        BOOLEAN family441;
        ULONG group;
        // Always the group less one in these rows; as groups are powers of two, the mask picks out
        // a position within a group.
        ULONG mask;
    } cases[] = {{32000, 76800, FALSE, 8, 7},   {44100, 55727, TRUE, 8, 7}, {48000, 51200, FALSE, 8, 7}, {88200, 27863, TRUE, 16, 15},
                 {96000, 25600, FALSE, 16, 15}, {0, 55727, TRUE, 8, 7},     {22050, 55727, TRUE, 8, 7},  {192000, 55727, TRUE, 8, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const JmdRateTiming t = JmdGetRateTiming(c.rate);
        EXPECT_EQ(t.TicksPerSampleX100, c.ticksX100);
        EXPECT_EQ(t.Family44100, c.family441);
        EXPECT_EQ(t.BlockGroup, c.group);
        EXPECT_EQ(t.GroupMask, c.mask);
    }
}

// ---- CRC ----

// Bitwise CRC-16 (polynomial 0x1021, initial 0, most significant bit first) over bytes: the
// IEEE 1212 CRC over the big-endian bytes of the quadlets.
USHORT ReferenceCrc(const std::vector<UCHAR>& bytes)
{
    ULONG crc = 0;
    for (UCHAR b : bytes) {
        // The byte enters at the top of the 16-bit register, which makes the most significant bit
        // go first.
        crc ^= static_cast<ULONG>(b) << 8;
        for (int i = 0; i < 8; ++i) {
            // Bit 15 is tested before the shift moves it out. Bits pushed above it stay in the
            // wider ULONG but cannot affect later tests, because shifts only move them further up.
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        }
        crc &= 0xFFFF;
    }
    return static_cast<USHORT>(crc);
}

// Splits by shifting, so the byte order does not depend on the host: 0x31323334 becomes 31 32 33
// 34.
std::vector<UCHAR> BigEndianBytes(const std::vector<ULONG>& quadlets)
{
    std::vector<UCHAR> bytes;
    for (ULONG q : quadlets) {
        bytes.push_back(static_cast<UCHAR>(q >> 24));
        bytes.push_back(static_cast<UCHAR>(q >> 16));
        bytes.push_back(static_cast<UCHAR>(q >> 8));
        bytes.push_back(static_cast<UCHAR>(q));
    }
    return bytes;
}

// Anchors the reference before other tests rely on it. The nine-byte string is not a whole number
// of quadlets, so JmdCrc16 cannot take it directly.
TEST(StreamFormatCrc, ReferenceMatchesKnownCheckValue)
{
    const std::string check = "123456789";
    EXPECT_EQ(ReferenceCrc(std::vector<UCHAR>(check.begin(), check.end())), 0x31C3);
}

TEST(StreamFormatCrc, EmptyAndZero)
{
    const ULONG zero = 0;
    EXPECT_EQ(JmdCrc16(nullptr, 0), 0);
    EXPECT_EQ(JmdCrc16(&zero, 0), 0);
    // With an initial value of 0, zero data never sets a bit, so the result stays 0.
    EXPECT_EQ(JmdCrc16(&zero, 1), 0);
    // A null pointer with a nonzero count must return 0 without being read.
    EXPECT_EQ(JmdCrc16(nullptr, 5), 0);
}

TEST(StreamFormatCrc, MatchesReferenceOverQuadletValues)
{
    const std::vector<std::vector<ULONG>> cases = {
        {0x31323334, 0x35363738},  // "12345678" as host-order values
        {0xFFFFFFFFu},
        {0x1200A02D, 0x13010001, 0x81000005, 0x0300A0DE, 0x81000008, 0x17000000, 0x8100000B},
        {0, 0, 0x4A454D4F, 0x52410000},  // 0, 0, "JEMORA"
        {0x80000000u, 0x00000001, 0xDEADBEEF, 0x01234567, 0x89ABCDEF},
    };
    for (const auto& quadlets : cases) {
        // Each case has a different length, so the length is enough to identify it.
        SCOPED_TRACE(quadlets.size());
        EXPECT_EQ(JmdCrc16(quadlets.data(), static_cast<ULONG>(quadlets.size())), ReferenceCrc(BigEndianBytes(quadlets)));
    }
}

// ---- Cycle time ----

ULONG64 AbsoluteTicks(ULONG cycleTime)
{
    // Flattens the packed fields into one tick count, which can be compared with a plain product
    // as long as the seconds have not wrapped at 128.
    return (static_cast<ULONG64>(JmdCycleTimeSeconds(cycleTime)) * JMD_CYCLES_PER_SECOND + JmdCycleTimeCycles(cycleTime)) *
               JMD_TICKS_PER_CYCLE +
           JmdCycleTimeOffset(cycleTime);
}

TEST(StreamFormatCycleTime, FieldsAndSyt)
{
    const ULONG ct = JmdMakeCycleTime(127, 0x1234 % 8000, 0xABC);
    EXPECT_EQ(JmdCycleTimeSeconds(ct), 127u);
    EXPECT_EQ(JmdCycleTimeCycles(ct), 0x1234u % 8000);
    EXPECT_EQ(JmdCycleTimeOffset(ct), 0xABCu);
    // SYT keeps the low four bits of the cycle and the full offset: cycle 0x1F34 leaves 4, which
    // with 0xABC gives 0x4ABC.
    EXPECT_EQ(JmdCycleTimeToSyt(JmdMakeCycleTime(5, 0x1F34, 0x0ABC)), 0x4ABC);
    // The start value of a transmit stream's presentation time.
    EXPECT_EQ(JmdCycleTimeSeconds(0xFE004343u), 127u);
    // The offset fills the low 12 bits and the cycle starts above them, so 0x4343 splits into
    // cycle 4 and offset 0x343.
    EXPECT_EQ(JmdCycleTimeCycles(0xFE004343u), 4u);
    EXPECT_EQ(JmdCycleTimeOffset(0xFE004343u), 0x343u);
}

// Over many intervals the accumulated step never drifts: after n steps the time has advanced by
// exactly floor(n * SYT_INTERVAL * 24576000 / rate) ticks.
TEST(StreamFormatCycleTime, PresentationStepAccumulatesExactly)
{
    for (ULONG rate : {32000u, 44100u, 48000u, 88200u, 96000u}) {
        SCOPED_TRACE(rate);
        const JmdSytStep step = JmdSytStepForRate(rate);
        // Must live across all steps of a rate; resetting it would lose the remainders and let the
        // time fall behind.
        ULONG fraction = 0;
        ULONG ct = 0;
        // At 32000 the run covers 5000 * 6144 ticks, or 1.25 seconds, so it also crosses a carry
        // into the seconds.
        for (ULONG n = 1; n <= 5000; ++n) {
            ct = JmdAdvancePresentationTime(ct, rate, step, &fraction);
            // The product needs 64 bits: at 48000 it passes the 32-bit range from step 22.
            const ULONG64 expected = static_cast<ULONG64>(n) * JmdSytInterval(rate) * JMD_TICKS_PER_SECOND / rate;
            ASSERT_EQ(AbsoluteTicks(ct), expected) << "step " << n;
            // Fraction and remainder both stay below the rate, so their sum is below twice the
            // rate and a step gains at most one extra tick.
            ASSERT_LT(fraction, rate);
        }
    }
}

TEST(StreamFormatCycleTime, PresentationStepCarries)
{
    // In the wrap case, 3000 + 4096 = 7096 ticks is two cycles and 952 ticks; cycle 7999 + 2
    // becomes cycle 1 of the next second, and second 128 becomes 0. In the extra-tick case, 33900
    // + 10200 reaches exactly 44100, so the fraction returns to 0.
    const struct {
        ULONG start;
        ULONG rate;
        ULONG fraction;
        ULONG expected;
        ULONG expectedFraction;
    } cases[] = {
        // offset carry only
        {JmdMakeCycleTime(0, 0, 0), 48000, 0, JmdMakeCycleTime(0, 1, 1024), 0},
        // step larger than two cycles (32000: 6144 ticks)
        {JmdMakeCycleTime(0, 10, 100), 32000, 0, JmdMakeCycleTime(0, 12, 100), 0},
        // cycles into seconds, seconds wrap at 128
        {JmdMakeCycleTime(127, 7999, 3000), 48000, 0, JmdMakeCycleTime(0, 1, 952), 0},
        // the fraction reaches the rate: one extra tick
        {JmdMakeCycleTime(3, 0, 0), 44100, 44100 - 10200, JmdMakeCycleTime(3, 1, 4458 - 3072 + 1), 0},
        {JmdMakeCycleTime(3, 0, 0), 44100, 0, JmdMakeCycleTime(3, 1, 4458 - 3072), 10200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // The call updates the fraction through the pointer, so it works on a copy of the constant
        // row.
        ULONG fraction = c.fraction;
        EXPECT_EQ(JmdAdvancePresentationTime(c.start, c.rate, JmdSytStepForRate(c.rate), &fraction), c.expected);
        EXPECT_EQ(fraction, c.expectedFraction);
    }
}

TEST(StreamFormatCycleTime, RateWithoutIntervalLeavesTimeAlone)
{
    const ULONG ct = JmdMakeCycleTime(9, 123, 456);
    for (ULONG rate : {0u, 22050u, 192000u}) {
        // At rate 0 a bare test of fraction >= rate would succeed and add a tick; the time must
        // still come back unchanged.
        ULONG fraction = 7;
        EXPECT_EQ(JmdAdvancePresentationTime(ct, rate, JmdSytStepForRate(rate), &fraction), ct);
    }
    // Without an accumulator the step is the integer quotient alone.
    EXPECT_EQ(JmdAdvancePresentationTime(0, 44100, JmdSytStepForRate(44100), nullptr), JmdMakeCycleTime(0, 1, 4458 - 3072));
}

// ---- CIP header ----

TEST(StreamFormatCip, TemplateGoldenBytes)
{
    const struct {
        UCHAR node;
        UCHAR dbs;
        ULONG rate;
        // Byte 0 holds the node, byte 1 the block size, byte 5 the rate code, and the last two the
        // SYT, which starts as "no information".
        UCHAR bytes[8];
    } cases[] = {
        {2, 10, 48000, {0x02, 0x0A, 0x00, 0x00, 0x90, 0x02, 0xFF, 0xFF}},
        {0, 7, 44100, {0x00, 0x07, 0x00, 0x00, 0x90, 0x01, 0xFF, 0xFF}},
        {62, 17, 96000, {0x3E, 0x11, 0x00, 0x00, 0x90, 0x04, 0xFF, 0xFF}},
        {0xFF, 1, 88200, {0x3F, 0x01, 0x00, 0x00, 0x90, 0x03, 0xFF, 0xFF}},  // SID keeps six bits
        {1, 2, 22050, {0x01, 0x02, 0x00, 0x00, 0x90, 0x01, 0xFF, 0xFF}},     // unknown rate: SFC 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const JMD_CIP_HEADER h = JmdBuildCipTemplate(c.node, c.dbs, c.rate);
        EXPECT_EQ(std::memcmp(&h, c.bytes, sizeof(h)), 0);
        EXPECT_EQ(JmdCipSyt(h), JMD_SYT_NO_INFO);
    }
}

TEST(StreamFormatCip, SytIsBigEndian)
{
    JMD_CIP_HEADER h = JmdBuildCipTemplate(1, 2, 48000);
    JmdCipSetSyt(h, 0x4ABC);
    EXPECT_EQ(h.Syt[0], 0x4A);
    EXPECT_EQ(h.Syt[1], 0xBC);
    EXPECT_EQ(JmdCipSyt(h), 0x4ABC);
}

// ---- Cadence tables ----

ULONG SumBlocks(const JmdCycleTables& t)
{
    ULONG sum = 0;
    for (ULONG v : t.BlocksPerCycle) {
        sum += v;
    }
    return sum;
}

TEST(StreamFormatCadence, CycleTablesPerRate)
{
    // Transmit sums are the samples of 10 ms, rate / 100. Receive tables for the 44100 family sum
    // to 480 and 960 instead, the same as for 48000 and 96000.
    const struct {
        ULONG rate;
        bool transmit;
        ULONG sum;
        ULONG largest;
    } cases[] = {
        {44100, true, 441, 8},  {88200, true, 882, 16},  {48000, true, 480, 8},  {96000, true, 960, 16},
        {44100, false, 480, 8}, {88200, false, 960, 16}, {48000, false, 480, 8}, {32000, true, 320, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.transmit);
        JmdCycleTables t{};
        JmdBuildCycleTables(c.rate, c.transmit, 6, &t);
        EXPECT_EQ(SumBlocks(t), c.sum);
        for (ULONG i = 0; i < JMD_CYCLE_TABLE_LENGTH; ++i) {
            // The largest size is the same in each entry, whatever that cycle's own count: 44100
            // transmit sends 5 or 6 blocks but lists 8.
            EXPECT_EQ(t.LargestBlocks[i], c.largest);
            EXPECT_EQ(t.LargestPacketBytes[i], c.largest * 6 * 4 + 8);
        }
    }
}

TEST(StreamFormatCadence, Transmit44100Pattern)
{
    // The samples fit an alternation of 5 and 6 that changes phase at cycle 40, with 79 raised to
    // 6. That gives 220 + 221 = 441 blocks in 80 cycles; cycle 159 is 79 one period later.
    const struct {
        ULONG cycle;
        ULONG blocks;
    } cases[] = {{0, 5}, {1, 6}, {2, 5}, {38, 5}, {39, 6}, {40, 6}, {41, 5}, {77, 5}, {78, 6}, {79, 6}, {80, 5}, {159, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycle);
        EXPECT_EQ(JmdBlocksForCycle(44100, true, c.cycle), c.blocks);
    }
}

TEST(StreamFormatCadence, Transmit88200Pattern)
{
    // Two periods are walked to show the repeat. Each holds 78 * 11 + 2 * 12 = 882 blocks.
    for (ULONG cycle = 0; cycle < 2 * JMD_CYCLE_TABLE_LENGTH; ++cycle) {
        const ULONG inPeriod = cycle % JMD_CYCLE_TABLE_LENGTH;
        EXPECT_EQ(JmdBlocksForCycle(88200, true, cycle), (inPeriod == 39 || inPeriod == 79) ? 12u : 11u) << cycle;
    }
}

// A 48 kHz transmit packet of 6 channels is 8 x 6 x 4 + 8 = 200 bytes.
TEST(StreamFormatCadence, LargestPacketOfSixChannelsAt48k)
{
    JmdCycleTables t{};
    JmdBuildCycleTables(48000, true, 6, &t);
    EXPECT_EQ(t.LargestPacketBytes[0], 200u);
    JmdBuildCycleTables(48000, true, 6, nullptr);  // tolerated
}

TEST(StreamFormatCadence, TxCadence44100Family)
{
    UCHAR flags[JMD_TX_CADENCE_LENGTH];
    // The filler is neither 0 nor 1, so an entry left unwritten fails the check below.
    std::memset(flags, 0xEE, sizeof(flags));
    JmdBuildTxCadence(flags);
    // Four groups of 1, 1, 0 and then one with an extra 1: 44100 / 8 = 5512.5 packets in 8000
    // cycles is slightly more than two in three.
    const UCHAR prefix[] = {1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0};
    EXPECT_EQ(std::memcmp(flags, prefix, sizeof(prefix)), 0);
    ULONG ones = 0;
    for (UCHAR f : flags) {
        ASSERT_TRUE(f == 0 || f == 1);
        ones += f;
    }
    EXPECT_EQ(ones, 441u);
    JmdBuildTxCadence(nullptr);  // tolerated
}

TEST(StreamFormatCadence, EmptyCyclesAt48kFamily)
{
    // Every fourth cycle is empty, the one with cycle % 4 == 3. As 8000 is a multiple of 4, the
    // rhythm runs on unbroken into the next second.
    const struct {
        ULONG cycle;
        bool empty;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {7, true}, {7999, true}, {8000, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(JmdIsEmptyCycle48k(c.cycle), c.empty) << c.cycle;
    }
    ULONG data = 0;
    for (ULONG cycle = 0; cycle < JMD_CYCLES_PER_SECOND; ++cycle) {
        data += JmdIsEmptyCycle48k(cycle) ? 0 : 1;
    }
    EXPECT_EQ(data, 6000u);  // 48000 / 8 = 96000 / 16 packets per second
}

}  // namespace
