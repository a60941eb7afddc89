// Bus byte order helpers: quadlets travel big-endian on the bus.
#pragma once

#include <cstdint>
#include <cstring>

namespace sim::ieee1394 {

// Builds and splits 16- and 32-bit integers byte by byte with shifts, so the result does not
// depend on the host's byte order and the pointer needs no alignment; the caller provides the 2 or
// 4 bytes.
inline std::uint32_t loadBe32(const std::uint8_t* p)
{
    // Each byte is widened first because a plain byte promotes to signed int, where 0x80 shifted
    // by 24 would reach the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

inline void storeBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

inline std::uint16_t loadBe16(const std::uint8_t* p)
{
    return std::uint16_t((p[0] << 8) | p[1]);
}

inline void storeBe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

inline std::uint32_t loadLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

inline std::uint16_t loadLe16(const std::uint8_t* p)
{
    // Promotion to int is enough here, as the result never exceeds 0xFFFF.
    return std::uint16_t(p[0] | (p[1] << 8));
}

inline void storeLe16(std::uint8_t* p, std::uint16_t v)
{
    // Low byte first: 0x1234 is stored as 34 12.
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

}  // namespace sim::ieee1394
