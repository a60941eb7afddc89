// libFuzzer target: the configuration-ROM reader over random ROM images with random read failures.
// Input: byte 0 the device's largest block (quadlets, 0 = 1), bytes 1..8 four (quadlet index, fail
// count) pairs, then the image as big-endian quadlets. Built with the retries not sleeping.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib1394_fakedevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lib1394;
    if (size < 9) return 0;
    std::vector<ULONG> rom;
    for (std::size_t i = 9; i + 4 <= size && rom.size() < 2048; i += 4)
        rom.push_back((ULONG(data[i]) << 24) | (ULONG(data[i + 1]) << 16) | (ULONG(data[i + 2]) << 8) | data[i + 3]);
    testing::FakeRomDevice device(rom);
    device.maxBlock = data[0] ? data[0] : 1;
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t count = data[2 + 2 * k];
        if (count) device.failures[data[1 + 2 * k]] = count == 0xFF ? -1 : count & 0x0F;
    }
    C1394UnitInfo units[4];
    C1394ConfigROMInfo info;
    info.unitCount = 4;
    info.units = units;
    const ULONG status = ReadConfigROM(&device, &info);
    // The result keeps to its bounds whatever the image.
    if (status == 0 && info.unitCount > kMaxUnitDirectories) __builtin_trap();
    for (const C1394UnitInfo& u : units)
        if (std::strlen(u.vendorText.text) > 252 || std::strlen(u.modelText.text) > 252) __builtin_trap();
    if (std::strlen(info.vendorText.text) > 252) __builtin_trap();
    return 0;
}
