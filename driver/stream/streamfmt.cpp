// Stream format helpers of the isochronous engine.
#include "stream/streamfmt.h"

namespace {

// rate / 8000 rounded up, without overflow for any 32-bit rate.
ULONG BlocksRoundedUp(ULONG rate)
{
    // The remainder test replaces adding 7999 before the division, which would wrap for rates near
    // the 32-bit limit. 176400 gives 22 with 400 left over, so 23; 192000 divides evenly and gives
    // 24.
    return rate / JMD_CYCLES_PER_SECOND + (rate % JMD_CYCLES_PER_SECOND != 0 ? 1u : 0u);
}

}  // namespace

USHORT JmdCrc16(const ULONG* quadlets, ULONG count)
{
    ULONG crc = 0;
    // A null pointer gives 0 whatever the count says, the same result as an empty block.
    if (quadlets == nullptr) {
        return 0;
    }
    for (ULONG i = 0; i < count; ++i) {
        const ULONG quadlet = quadlets[i];
        // Each quadlet is taken four bits at a time, highest first. For the single quadlet 1,
        // seven zero nibbles leave crc at 0, then sum is 1 and crc becomes 0x1000 ^ 0x20 ^ 1 =
        // 0x1021, the CRC polynomial.
        for (int shift = 28; shift >= 0; shift -= 4) {
            const ULONG sum = ((crc >> 12) ^ (quadlet >> shift)) & 0xFu;
            crc = (crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum;
        }
        // Bits above 15 may pile up within a quadlet without harm, because sum looks only at bits
        // 15-12; one trim per quadlet is enough.
        crc &= 0xFFFFu;
    }
    return static_cast<USHORT>(crc);
}

ULONG JmdSytInterval(ULONG rate)
{
    switch (rate) {
    case 32000:
    case 44100:
    case 48000:
        return 8;
    case 88200:
    case 96000:
        return 16;
    default:
        return 0;
    }
}

ULONG JmdMaxBlocksPerPacket(ULONG rate)
{
    switch (rate) {
    case 44100:
    case 48000:
        return 8;
    case 88200:
    case 96000:
        return 16;
    default:
        return BlocksRoundedUp(rate);
    }
}

// The listed rates give the same values as the rounding would (44100 / 8000 is 5.5, so 6), unlike
// JmdMaxBlocksPerPacket, where they are larger.
ULONG JmdNominalBlocksPerPacket(ULONG rate)
{
    switch (rate) {
    case 44100:
    case 48000:
        return 6;
    case 88200:
    case 96000:
        return 12;
    default:
        return BlocksRoundedUp(rate);
    }
}

// The mapping loses unlisted rates: 192000 becomes JMD_SFC_44100, which JmdSfcToRate reads back as
// 44100.
UCHAR JmdRateToSfc(ULONG rate)
{
    switch (rate) {
    case 32000:
        return JMD_SFC_32000;
    case 44100:
        return JMD_SFC_44100;
    case 48000:
        return JMD_SFC_48000;
    case 88200:
        return JMD_SFC_88200;
    case 96000:
        return JMD_SFC_96000;
    default:
        return JMD_SFC_44100;
    }
}

ULONG JmdSfcToRate(UCHAR sfc)
{
    switch (sfc) {
    case JMD_SFC_32000:
        return 32000;
    case JMD_SFC_44100:
        return 44100;
    case JMD_SFC_48000:
        return 48000;
    case JMD_SFC_88200:
        return 88200;
    case JMD_SFC_96000:
        return 96000;
    default:
        return 1;
    }
}

ULONG JmdAm824LabelBits(ULONG label)
{
    if (label <= 0x40) {
        return 24;
    }
    switch (label) {
    case 0x41:
        return 20;
    case 0x42:
        return 16;
    default:
        return 0;
    }
}

ULONG JmdBandwidthOverhead(ULONG speed)
{
    switch (speed) {
    case JMD_SPEED_S200:
        return 1408 / 8;
    case JMD_SPEED_S400:
        return 1408 / 4;
    default:
        return 1408 / 16;
    }
}

ULONG JmdReceivePacketSize(ULONG speed)
{
    switch (speed) {
    case JMD_SPEED_S400:
        return 4096;
    case JMD_SPEED_S200:
        return 2048;
    default:
        return 1024;
    }
}

JmdSytStep JmdSytStepForRate(ULONG rate)
{
    const ULONG interval = JmdSytInterval(rate);
    // Returning here also keeps a rate of 0 away from the divisions below.
    if (interval == 0) {
        return {0, 0};
    }
    // At 48000 the step is 196608000 / 48000 = 4096 ticks with no remainder; at 44100 it is 4458
    // with remainder 10200.
    const ULONG64 total = static_cast<ULONG64>(interval) * JMD_TICKS_PER_SECOND;
    return {static_cast<ULONG>(total / rate), static_cast<ULONG>(total % rate)};
}

ULONG JmdAdvancePresentationTime(ULONG cycleTime, ULONG rate, const JmdSytStep& step, ULONG* fraction)
{
    ULONG ticks = step.Ticks;
    // Without an accumulator the remainder is dropped, and at 44100 the time falls behind by about
    // 0.23 tick per step.
    if (fraction != nullptr && rate != 0) {
        *fraction += step.Remainder;
        // One subtraction is enough, since the accumulator and the remainder are both below the
        // rate. At 44100, starting from 0, the fifth step reaches 51000, adds a tick and leaves
        // 6900.
        if (*fraction >= rate) {
            *fraction -= rate;
            ++ticks;
        }
    }
    // The sum may pass the end of the cycle: offset 835 plus 4096 is 4931, which carries one cycle
    // and leaves 1859.
    ULONG offset = JmdCycleTimeOffset(cycleTime) + ticks;
    ULONG cycles = JmdCycleTimeCycles(cycleTime) + offset / JMD_TICKS_PER_CYCLE;
    offset %= JMD_TICKS_PER_CYCLE;
    ULONG seconds = JmdCycleTimeSeconds(cycleTime) + cycles / JMD_CYCLES_PER_SECOND;
    // The cycle field has 13 bits and could hold 8000 to 8191, so masking in JmdMakeCycleTime
    // would not replace this reduction.
    cycles %= JMD_CYCLES_PER_SECOND;
    seconds %= JMD_SECONDS_WRAP;
    return JmdMakeCycleTime(seconds, cycles, offset);
}

JmdRateTiming JmdGetRateTiming(ULONG rate)
{
    switch (rate) {
    case 32000:
        return {76800, FALSE, 8, 7};
    case 48000:
        return {51200, FALSE, 8, 7};
    case 88200:
        return {27863, TRUE, 16, 15};
    case 96000:
        return {25600, FALSE, 16, 15};
    case 44100:
    default:
        return {55727, TRUE, 8, 7};
    }
}

JMD_CIP_HEADER JmdBuildCipTemplate(UCHAR localNodeNumber, UCHAR dbs, ULONG rate)
{
    JMD_CIP_HEADER h{};
    // Only the low six bits are kept: 0xC1 gives SID 1, and the two top bits stay 0.
    h.SidByte = static_cast<UCHAR>(localNodeNumber & 0x3F);
    h.Dbs = dbs;
    h.FnQpcSph = 0;
    h.Dbc = 0;
    h.FmtByte = JMD_CIP_FMT_AM;
    h.Fdf = static_cast<UCHAR>(JmdRateToSfc(rate) & 0x7);
    JmdCipSetSyt(h, JMD_SYT_NO_INFO);
    return h;
}

ULONG JmdBlocksForCycle(ULONG rate, bool transmit, ULONG cycleIndex)
{
    const ULONG cycle = cycleIndex % JMD_CYCLE_TABLE_LENGTH;
    if (transmit && rate == 44100) {
        const bool odd = (cycle & 1u) != 0;
        // The first 40 cycles carry 20 * 5 + 20 * 6 = 220 blocks and the last 40 carry 221, thanks
        // to the extra block in cycle 79. The sum of 441 is exactly 10 ms at 44100 Hz.
        if (cycle < 40) {
            return odd ? 6 : 5;
        }
        return (odd && cycle != 79) ? 5 : 6;
    }
    if (transmit && rate == 88200) {
        return (cycle == 39 || cycle == 79) ? 12 : 11;
    }
    return JmdNominalBlocksPerPacket(rate);
}

void JmdBuildCycleTables(ULONG rate, bool transmit, ULONG dbs, JmdCycleTables* tables)
{
    if (tables == nullptr) {
        return;
    }
    const ULONG largest = JmdMaxBlocksPerPacket(rate);
    for (ULONG i = 0; i < JMD_CYCLE_TABLE_LENGTH; ++i) {
        tables->LargestBlocks[i] = largest;
        tables->BlocksPerCycle[i] = JmdBlocksForCycle(rate, transmit, i);
        // With 48000 Hz and a dbs of 19 this is 8 * 19 * 4 + 8 = 616 bytes, the same in every
        // entry even where BlocksPerCycle varies.
        tables->LargestPacketBytes[i] = largest * dbs * 4 + sizeof(JMD_CIP_HEADER);
    }
}

void JmdBuildTxCadence(UCHAR flags[JMD_TX_CADENCE_LENGTH])
{
    if (flags == nullptr) {
        return;
    }
    // Starting at 441 rather than 0 makes the flags begin 1, 1, 0, 1: the sums are 882, 683, 484
    // and 925. After 640 steps the accumulator is back at 441, so the table can repeat without a
    // seam.
    ULONG accumulator = 441;
    for (ULONG n = 0; n < JMD_TX_CADENCE_LENGTH; ++n) {
        accumulator += 441;
        if (accumulator >= JMD_TX_CADENCE_LENGTH) {
            accumulator -= JMD_TX_CADENCE_LENGTH;
            flags[n] = 1;
        } else {
            flags[n] = 0;
        }
    }
}
