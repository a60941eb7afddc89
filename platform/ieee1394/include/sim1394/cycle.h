// The isochronous cycle clock: 8000 cycles per second, 3072 offset ticks (24.576 MHz) per
// cycle; the cycle time register holds seconds (7 bits), cycle (13) and offset (12).
#pragma once

#include <cstdint>

#include "sim1394/scheduler.h"

namespace sim::ieee1394 {

inline constexpr std::uint32_t kCyclesPerSecond = 8000;
inline constexpr std::uint32_t kTicksPerCycle = 3072;
inline constexpr std::uint32_t kTicksPerSecond = kCyclesPerSecond * kTicksPerCycle;  // 24.576 MHz
inline constexpr Nanos kNanosPerCycle = 125000;
// The seconds field wraps after 128 s.
inline constexpr std::uint64_t kCyclesPerWrap = 128ull * kCyclesPerSecond;

struct CycleTime {
    std::uint32_t seconds = 0;  // 0..127
    std::uint32_t cycle = 0;    // 0..7999
    std::uint32_t offset = 0;   // 0..3071

    constexpr std::uint32_t raw() const { return ((seconds & 0x7F) << 25) | ((cycle & 0x1FFF) << 12) | (offset & 0xFFF); }
    static constexpr CycleTime fromRaw(std::uint32_t v) { return {v >> 25, (v >> 12) & 0x1FFF, v & 0xFFF}; }
    // Cycle number `index` counted from cycle 0 of second 0.
    static constexpr CycleTime fromCycleIndex(std::uint64_t index, std::uint32_t offset = 0)
    {
        return {std::uint32_t((index / kCyclesPerSecond) % 128), std::uint32_t(index % kCyclesPerSecond), offset};
    }
    // The 16-bit time stamp of received packets: low three bits of the seconds in 15-13, cycle in 12-0.
    constexpr std::uint16_t stamp16() const { return std::uint16_t(((seconds & 7) << 13) | (cycle & 0x1FFF)); }
    // Position within the 128-second wrap, in cycles.
    constexpr std::uint32_t cycleInWrap() const { return seconds * kCyclesPerSecond + cycle; }
    constexpr bool valid() const { return seconds < 128 && cycle < kCyclesPerSecond && offset < kTicksPerCycle; }
};

// Cycle time of bus time t (nanoseconds from the bus's cycle 0).
constexpr CycleTime cycleTimeAt(Nanos t)
{
    std::uint64_t index = t / kNanosPerCycle;
    std::uint32_t offset = std::uint32_t((t % kNanosPerCycle) * kTicksPerCycle / kNanosPerCycle);
    return CycleTime::fromCycleIndex(index, offset);
}

// The first cycle index after `after` whose low three second bits and cycle number equal
// those of `start` (the match of a talk or listen start time, which repeats every 8 s).
constexpr std::uint64_t nextMatchingCycle(std::uint64_t after, CycleTime start)
{
    constexpr std::uint64_t period = 8ull * kCyclesPerSecond;
    std::uint64_t want = (start.seconds & 7) * kCyclesPerSecond + start.cycle;
    std::uint64_t from = after + 1;
    std::uint64_t pos = from % period;
    return from + (want + period - pos) % period;
}

}  // namespace sim::ieee1394
