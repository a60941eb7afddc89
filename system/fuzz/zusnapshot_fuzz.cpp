// Random snapshots through the status conversion and the five event analyses: the input is the event
// bits (4 bytes), then the current snapshot, then the earlier snapshot the comparison copies hold
// (each 23904 bytes, short input padded with zeros). Nothing may read outside the records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zusystem/zusystemwin.h"

using zusystem::CZuSystemWin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kSnapshot = sizeof(JMDBUS_SYSTEM_INFO);
    std::uint32_t bits = 0;
    std::memcpy(&bits, data, size < 4 ? size : 4);
    const std::uint8_t* p = data + (size < 4 ? size : 4);
    std::size_t left = size < 4 ? 0 : size - 4;
    auto current = std::make_unique<JMDBUS_SYSTEM_INFO>();
    auto earlier = std::make_unique<JMDBUS_SYSTEM_INFO>();
    std::memset(current.get(), 0, kSnapshot);
    std::memset(earlier.get(), 0, kSnapshot);
    const std::size_t first = left < kSnapshot ? left : kSnapshot;
    std::memcpy(current.get(), p, first);
    p += first;
    left -= first;
    // Without a second snapshot the copies are the current one with its first unit's id changed.
    if (left > 0) {
        std::memcpy(earlier.get(), p, left < kSnapshot ? left : kSnapshot);
    } else {
        std::memcpy(earlier.get(), current.get(), kSnapshot);
        earlier->Devices[0].DeviceId ^= 1;
    }
    zusystem::ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    CZuSystemWin::convertSystemInfo(*current, &status);
    if (status.unitCount > zusystem::kZuMaxUnits || status.rateCount > zusystem::kZuMaxRates) __builtin_trap();
    auto copies = std::make_unique<JMDBUS_SYSTEM_INFO[]>(CZuSystemWin::kCopies);
    for (int i = 0; i < CZuSystemWin::kCopies; ++i) std::memcpy(&copies[i], earlier.get(), kSnapshot);
    zusystem::ZuNotifyRecord record;
    CZuSystemWin::analyseEvent(bits, *current, copies.get(), &record);
    if (record.count > zusystem::kZuMaxUnits || record.flags != bits) __builtin_trap();
    // A second event against the copies the first one left.
    CZuSystemWin::analyseEvent(bits ^ 0xFFF, *earlier, copies.get(), &record);
    if (record.count > zusystem::kZuMaxUnits) __builtin_trap();
    return 0;
}
