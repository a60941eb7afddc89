// Addresses and initial values of the IEEE 1394 CSR space, the IEEE 1212 CRC-16, and the
// lock operations of the extended transaction codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::ieee1394 {

inline constexpr std::uint64_t kAddressMask = 0xFFFFFFFFFFFFull;  // 48-bit node offsets
inline constexpr std::uint64_t kCsrBase = 0xFFFFF0000000ull;
inline constexpr std::uint64_t kCsrSpaceSize = 0x10000;

inline constexpr std::uint64_t kCsrBusManagerId = kCsrBase + 0x21C;
inline constexpr std::uint64_t kCsrBandwidthAvailable = kCsrBase + 0x220;
inline constexpr std::uint64_t kCsrChannelsAvailableHi = kCsrBase + 0x224;
inline constexpr std::uint64_t kCsrChannelsAvailableLo = kCsrBase + 0x228;
inline constexpr std::uint64_t kCsrBroadcastChannel = kCsrBase + 0x234;
inline constexpr std::uint64_t kConfigRomBase = kCsrBase + 0x400;
inline constexpr std::uint32_t kConfigRomSize = 0x400;  // 1 KB, 256 quadlets
inline constexpr std::uint64_t kFcpCommand = kCsrBase + 0xB00;
inline constexpr std::uint64_t kFcpResponse = kCsrBase + 0xD00;
inline constexpr std::uint32_t kFcpSize = 0x200;
inline constexpr std::uint64_t kTopologyMap = kCsrBase + 0x1000;
inline constexpr std::uint32_t kTopologyMapSize = 0x400;
inline constexpr std::uint64_t kSpeedMap = kCsrBase + 0x2000;
inline constexpr std::uint32_t kSpeedMapSize = 0x1000;

// Values the IRM registers take at power-up and after every bus reset.
inline constexpr std::uint32_t kBusManagerIdInitial = 0x3F;
inline constexpr std::uint32_t kBandwidthAvailableInitial = 4915;
inline constexpr std::uint32_t kChannelsAvailableInitial = 0xFFFFFFFF;
inline constexpr std::uint32_t kBroadcastChannelInitial = 0x8000001F;

// Bus name in the bus information block: "1394".
inline constexpr std::uint32_t kBusName1394 = 0x31333934;

// IEEE 1212 CRC-16 over quadlets taken as values.
std::uint16_t crc16(std::span<const std::uint32_t> quadlets);

// Applies an extended lock code to `value` (old value in, new value out), operands of 4 or
// 8 bytes in bus byte order. False for an unknown code or a bad size (value untouched).
//   1 mask_swap   new = data | (old & ~arg)
//   2 compare_swap new = data when old == arg
//   3 fetch_add   new = old + data, big-endian
//   4 little_add  new = old + data, little-endian
//   5 bounded_add new = old + data when old != arg
//   6 wrap_add    new = old + data when old != arg, else data
bool applyLock(std::uint16_t extTcode, std::span<const std::uint8_t> arg, std::span<const std::uint8_t> data,
               std::span<std::uint8_t> value);

// Whether an extended code carries an argument operand (packet data = argument, then data).
constexpr bool lockHasArgument(std::uint16_t extTcode)
{
    return extTcode == 1 || extTcode == 2 || extTcode == 5 || extTcode == 6;
}

}  // namespace sim::ieee1394
