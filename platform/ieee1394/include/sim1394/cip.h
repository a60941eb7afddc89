// IEC 61883-1 CIP headers and IEC 61883-6 AM824 data as the units put them on the wire.
#pragma once

#include <cstdint>

namespace sim::ieee1394::cip {

inline constexpr std::uint8_t kFmtAm824 = 0x10;
inline constexpr std::uint8_t kFdfNoData = 0xFF;
inline constexpr std::uint16_t kSytNoInfo = 0xFFFF;

inline constexpr std::uint8_t kLabelPcm = 0x40;       // 24-bit sample; 0x41 20-bit, 0x42 16-bit, 0x43 raw
inline constexpr std::uint8_t kLabelMidiNone = 0x80;  // MIDI slot with no byte; 0x81..0x83 carry 1..3 bytes

// Nominal delay between a sample's arrival and its presentation time (the SYT).
inline constexpr std::uint32_t kTransferDelayTicks = 0x2E00;
// What the units add to it: half a cycle of processing. A blocking-mode packet goes out in the
// first cycle after its last sample, so its SYT lies 6656 to 9728 ticks after that cycle's
// start, inside the window a host that follows the unit's clock keeps (5300 to 13000).
inline constexpr std::uint32_t kProcessingDelayTicks = 1536;

// The two-quadlet CIP header (big-endian on the wire).
struct Header {
    std::uint8_t sid = 0;  // source node id, 6 bits
    std::uint8_t dbs = 0;  // data block size in quadlets
    std::uint8_t fn = 0;
    std::uint8_t qpc = 0;
    bool sph = false;
    std::uint8_t dbc = 0;
    std::uint8_t fmt = kFmtAm824;
    std::uint8_t fdf = kFdfNoData;
    std::uint16_t syt = kSytNoInfo;
    // Form bits: quadlet 0 must start with 00, quadlet 1 with 10.
    bool formOk = true;

    void encode(std::uint8_t* p) const;
    static Header decode(const std::uint8_t* p);
};

// Sample frequency code of the FDF (blocking AM824).
std::uint8_t sfcOf(std::uint32_t rate);     // 0xFF for a rate without a code
std::uint32_t rateOfSfc(std::uint8_t sfc);  // 0 for an unknown code
// Data blocks per data packet in blocking mode (the SYT interval).
std::uint32_t sytInterval(std::uint32_t rate);  // 8 up to 48 kHz, 16 at 88.2 and 96 kHz, 32 above

inline std::uint32_t pcmQuadlet(std::int32_t sample)
{
    return (std::uint32_t(kLabelPcm) << 24) | (std::uint32_t(sample) & 0xFFFFFF);
}
inline std::int32_t pcmSample(std::uint32_t quadlet)
{
    return std::int32_t(quadlet << 8) >> 8;
}

}  // namespace sim::ieee1394::cip
