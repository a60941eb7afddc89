// libFuzzer target: the computer's transporter decoding the driver's device table. The first two
// bytes choose the unit count (0 to 4) and the rate (one of the four, or 32000); the rest fills the
// unit records. The table is a heap block of exactly its size, so that any read past it is seen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <lib1394/pctransporter.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lib1394;
    if (size < 2) return 0;
    auto table = std::make_unique<JMDBUS_DEVICE_TABLE>();
    std::memset(table.get(), 0, sizeof *table);
    static constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 32000};
    table->UnitCount = data[0] % 5;
    table->Header.SampleRate = kRates[data[1] % 5];
    const std::size_t room = sizeof table->Units;
    std::memcpy(table->Units, data + 2, size - 2 < room ? size - 2 : room);

    // Name-cache lines for the units the table names, so that the names are copied too.
    PCDeviceCacheEntry names[kPCMaxDevices];
    for (ULONG i = 0; i < kPCMaxDevices; ++i) {
        names[i].deviceId = table->Units[i].Entry.DeviceId;
        std::memset(names[i].receiveName, 0x11 * (i + 1), sizeof names[i].receiveName);
    }
    auto entries = std::make_unique<PCDeviceEntry[]>(kPCMaxDevices);
    PCStreamSettings settings;
    ULONG count = 0;
    const ULONG status = DecodeDeviceTable(*table, names, 400, &count, entries.get(), &settings);
    if (status != 0 && status != FWERR_NOT_FOUND) __builtin_trap();
    if (count > kPCMaxDevices) __builtin_trap();
    if (status == 0) {
        for (ULONG i = 0; i < count; ++i) {
            const PCDeviceEntry& e = entries[i];
            if (e.deviceId == 0 || e.modelId == 0 || e.clockSourceCount > 8 || e.digitalIoModeCount > 8) __builtin_trap();
            for (const PCStreamInfo* s : {&e.receive, &e.spare, &e.transmit})
                if (s->channelCount > 64 || s->portCount > 32) __builtin_trap();
        }
    }
    return 0;
}
