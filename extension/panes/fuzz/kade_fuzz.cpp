// Random 512-byte blocks and names through the KADE conversion: the first byte picks the strip
// channel and whether the tag is forced to "KADE", the next 512 are the block, the rest the name.
// A foreign tag writes no record, a converted block exactly the list's records (the end record
// last), and nothing is written past the list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "htpanes/kade.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const bool forceTag = data[0] & 1;
    const int channel = (data[0] >> 1) * 61 - 400;  // some below 0, most within, some past the limit with data[0] high
    std::array<Quellmark::uint8, 512> block{};
    std::memcpy(block.data(), data + 1, std::min<std::size_t>(size - 1, block.size()));
    if (forceTag) std::memcpy(block.data(), "KADE", 4);
    const std::string name = size > 513 ? std::string(reinterpret_cast<const char*>(data + 513), size - 513) : std::string();

    constexpr std::size_t kGuard = 8;
    std::array<parmbank::MorphTableEntry, Quellmark::kKadeRecordCount + kGuard> list;
    std::memset(list.data(), 0xA5, sizeof list);
    const auto untouched = list;
    const Quellmark::int32 r = Quellmark::KadeChunkToCommands(
        channel, name.c_str(), block,
        std::span<parmbank::MorphTableEntry, Quellmark::kKadeRecordCount>(list.data(), Quellmark::kKadeRecordCount));
    if (std::memcmp(list.data() + Quellmark::kKadeRecordCount, untouched.data() + Quellmark::kKadeRecordCount,
                    kGuard * sizeof(parmbank::MorphTableEntry)) != 0)
        __builtin_trap();
    const bool tagged = std::memcmp(block.data(), "KADE", 4) == 0;
    const bool inRange = channel >= 0 && channel <= Quellmark::kKadeMaxStripChannel;
    if (r != Quellmark::kResultOk) {
        if (std::memcmp(list.data(), untouched.data(), sizeof list) != 0) __builtin_trap();
        if (r == Quellmark::kKadeOtherTag && (tagged || !inRange)) __builtin_trap();
        if (r == Quellmark::kInvalidArgument && inRange) __builtin_trap();
        if (r != Quellmark::kKadeOtherTag && r != Quellmark::kInvalidArgument) __builtin_trap();
        return 0;
    }
    if (!tagged || !inRange) __builtin_trap();
    for (int i = 0; i < Quellmark::kKadeRecordCount - 1; ++i) {
        const auto& e = list[static_cast<std::size_t>(i)];
        const int expected = i < 256 ? 206 : i < 260 ? 226 : 207 + (i - 260) % 17;
        if (e.paramId != expected || e.reserved != 0) __builtin_trap();
    }
    const auto& end = list[Quellmark::kKadeRecordCount - 1];
    if (end.paramId != parmbank::kMorphListEnd || end.value != 0 || end.channel != 0) __builtin_trap();
    return 0;
}
