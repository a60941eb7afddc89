// Stream format helpers of the isochronous engine: IEEE 1212 CRC-16, rate-dependent packet
// geometry, SFC codes, AM824 labels, cycle-time arithmetic, the CIP header template and the
// cadence tables. Pure functions without state, callable at any IRQL.
#pragma once

#include <jmbase/types.h>

// ---- CRC ----

// CRC-16 of IEEE 1212 over host-order quadlets (taken as values, before any byte swapping).
// 0 for a count of 0.
USHORT JmdCrc16(const ULONG* quadlets, ULONG count);

// ---- Rate geometry ----

// Data blocks per SYT interval: 8 for 32000, 44100, 48000; 16 for 88200, 96000; 0 otherwise.
ULONG JmdSytInterval(ULONG rate);
// Largest data blocks in one packet: 8 (44.1/48 kHz), 16 (88.2/96 kHz), else rate / 8000 rounded up.
ULONG JmdMaxBlocksPerPacket(ULONG rate);
// Nominal data blocks in one packet: 6 (44.1/48 kHz), 12 (88.2/96 kHz), else rate / 8000 rounded up.
ULONG JmdNominalBlocksPerPacket(ULONG rate);

// SFC codes of the CIP FDF field.
inline constexpr UCHAR JMD_SFC_32000 = 0;
inline constexpr UCHAR JMD_SFC_44100 = 1;
inline constexpr UCHAR JMD_SFC_48000 = 2;
inline constexpr UCHAR JMD_SFC_88200 = 3;
inline constexpr UCHAR JMD_SFC_96000 = 4;
// SFC code of a rate; any other rate gives 1.
UCHAR JmdRateToSfc(ULONG rate);
// Rate of an SFC code; any other code gives 1 (not a rate).
ULONG JmdSfcToRate(UCHAR sfc);

// Sample bits of an AM824 label: up to 0x40 24, 0x41 20, 0x42 16, 0x43 and above 0.
ULONG JmdAm824LabelBits(ULONG label);

// Speed flags of the bus interface.
inline constexpr ULONG JMD_SPEED_S100 = 1;
inline constexpr ULONG JMD_SPEED_S200 = 2;
inline constexpr ULONG JMD_SPEED_S400 = 4;
// Bandwidth overhead added (with 12) to the largest transmit packet: 88, 176, 352 for S100, S200,
// S400; any other flag is taken as S100 (88).
ULONG JmdBandwidthOverhead(ULONG speed);
// Packet slot of a receive buffer: 4096 bytes at S400, 2048 at S200, 1024 for any other flag.
ULONG JmdReceivePacketSize(ULONG speed);

// ---- Cycle time and SYT ----

// CYCLE_TIME word: seconds in bits 31-25, cycle count in 24-12, cycle offset in 11-0.
inline constexpr ULONG JMD_CYCLES_PER_SECOND = 8000;
inline constexpr ULONG JMD_TICKS_PER_CYCLE = 3072;
inline constexpr ULONG JMD_SECONDS_WRAP = 128;
inline constexpr ULONG JMD_TICKS_PER_SECOND = 24576000;  // 24.576 MHz
inline constexpr USHORT JMD_SYT_NO_INFO = 0xFFFF;

inline constexpr ULONG JmdCycleTimeSeconds(ULONG cycleTime)
{
    return cycleTime >> 25;
}
inline constexpr ULONG JmdCycleTimeCycles(ULONG cycleTime)
{
    return (cycleTime >> 12) & 0x1FFFu;
}
inline constexpr ULONG JmdCycleTimeOffset(ULONG cycleTime)
{
    return cycleTime & 0xFFFu;
}
inline constexpr ULONG JmdMakeCycleTime(ULONG seconds, ULONG cycles, ULONG offset)
{
    return ((seconds & 0x7Fu) << 25) | ((cycles & 0x1FFFu) << 12) | (offset & 0xFFFu);
}
// SYT of a cycle time: the low four bits of the cycle count in bits 15-12, the offset in 11-0.
inline constexpr USHORT JmdCycleTimeToSyt(ULONG cycleTime)
{
    return static_cast<USHORT>(((JmdCycleTimeCycles(cycleTime) & 0xFu) << 12) | JmdCycleTimeOffset(cycleTime));
}

// Presentation-time step of a transmit stream: per SYT interval the time advances by
// SYT_INTERVAL * 24576000 / rate ticks, the remainder gathered in a fraction accumulator.
struct JmdSytStep {
    ULONG Ticks;      // integer quotient
    ULONG Remainder;  // remainder, in units of 1/rate tick
};
// Zero for a rate without an SYT interval.
JmdSytStep JmdSytStepForRate(ULONG rate);
// Advances a cycle time by one SYT interval. fraction is the stream's accumulator (kept below the
// rate); it gains the remainder, and when it reaches the rate it loses the rate and the step gains
// one tick. Offsets carry into cycles every 3072 ticks, cycles into seconds every 8000 cycles and
// the seconds wrap at 128.
ULONG JmdAdvancePresentationTime(ULONG cycleTime, ULONG rate, const JmdSytStep& step, ULONG* fraction);

// Timing values of a rate used where the transmit side follows a received time stamp.
struct JmdRateTiming {
    ULONG TicksPerSampleX100;  // 24576000 * 100 / rate, truncated
    BOOLEAN Family44100;       // the rate is of the 44.1 kHz family
    ULONG BlockGroup;          // 8, or 16 at 88200 and 96000
    ULONG GroupMask;           // BlockGroup - 1
};
// Any rate other than 32000, 44100, 48000, 88200, 96000 is treated as 44100.
JmdRateTiming JmdGetRateTiming(ULONG rate);

// ---- CIP header ----

// The two CIP header quadlets at the start of every transmitted packet, as bytes on the wire.
struct JMD_CIP_HEADER {
    UCHAR SidByte;   // 0: bits 7-6 00 (EOH 0, form 0), bits 5-0 SID (host node number)
    UCHAR Dbs;       // 1: data-block size in quadlets
    UCHAR FnQpcSph;  // 2: always 0
    UCHAR Dbc;       // 3: data-block counter, modulo 256
    UCHAR FmtByte;   // 4: 0x90: EOH 1, form 0, FMT 0x10
    UCHAR Fdf;       // 5: SFC in bits 2-0, EVT 00 (AM824), N 0
    UCHAR Syt[2];    // 6: big-endian; 0xFFFF without data blocks
};
static_assert(sizeof(JMD_CIP_HEADER) == 8, "CIP header is two quadlets");
inline constexpr UCHAR JMD_CIP_FMT_AM = 0x90;

// Template a stream keeps: SID from the node number, DBS, DBC 0, FDF from the rate, SYT 0xFFFF.
JMD_CIP_HEADER JmdBuildCipTemplate(UCHAR localNodeNumber, UCHAR dbs, ULONG rate);
inline USHORT JmdCipSyt(const JMD_CIP_HEADER& h)
{
    return static_cast<USHORT>((h.Syt[0] << 8) | h.Syt[1]);
}
inline void JmdCipSetSyt(JMD_CIP_HEADER& h, USHORT syt)
{
    h.Syt[0] = static_cast<UCHAR>(syt >> 8);
    h.Syt[1] = static_cast<UCHAR>(syt & 0xFF);
}

// ---- Cadence tables ----

inline constexpr ULONG JMD_CYCLE_TABLE_LENGTH = 80;
inline constexpr ULONG JMD_TX_CADENCE_LENGTH = 640;

// The 80-cycle tables of a stream, one entry per cycle of the period.
struct JmdCycleTables {
    ULONG LargestBlocks[JMD_CYCLE_TABLE_LENGTH];       // JmdMaxBlocksPerPacket(rate)
    ULONG BlocksPerCycle[JMD_CYCLE_TABLE_LENGTH];      // data blocks sent or expected in that cycle
    ULONG LargestPacketBytes[JMD_CYCLE_TABLE_LENGTH];  // LargestBlocks * dbs * 4 + 8 (CIP header)
};
// Data blocks of one cycle of the 80-cycle period. Transmit at 44100 Hz: 5 and 6 alternating (even
// cycles 5 over 0..39, 6 from 40, cycle 79 also 6), 441 in all; at 88200 Hz 11 except cycles 39
// and 79 (12), 882 in all; every other rate and every receive stream: the nominal block count.
ULONG JmdBlocksForCycle(ULONG rate, bool transmit, ULONG cycleIndex);
void JmdBuildCycleTables(ULONG rate, bool transmit, ULONG dbs, JmdCycleTables* tables);

// Data-packet cadence of a 44.1 kHz-family transmit stream (blocking transmission): flag 1 when
// the cycle carries a data packet; 441 data packets in 640 cycles.
void JmdBuildTxCadence(UCHAR flags[JMD_TX_CADENCE_LENGTH]);
// At 48000 and 96000 Hz no table is used: a cycle whose index modulo 4 is 3 is empty.
inline constexpr bool JmdIsEmptyCycle48k(ULONG cycleIndex)
{
    return (cycleIndex & 3u) == 3u;
}
