// The status record's bytes and the pure conversions of a snapshot into it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "zutest_fixture.h"

namespace {

using zusystem::CZuSystemWin;
using zusystem::ZuSystemStatus;
using zusystem::ZuSystemUnit;

// Copies the bytes instead of casting the pointer, so the offset needs no alignment. The value is
// read in the machine's own byte order.
std::uint32_t u32At(const void* base, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(base) + offset, sizeof v);
    return v;
}
std::uint64_t u64At(const void* base, std::size_t offset)
{
    std::uint64_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(base) + offset, sizeof v);
    return v;
}

// The record as other deliverables read it: by offset, little-endian.
TEST(StatusRecord, GoldenBytes)
{
    auto info = zusystem::testing::snapshot(
        3, 96000, {zusystem::testing::unit(0x1122334455667788ull, 5), zusystem::testing::unit(0x0102030405060708ull, 6)});
    // The header names the master by the number given as second argument to unit(), here 6. The
    // conversion has to find that device and write its 64-bit id, which is expected at offset 8.
    info->Header.WordClockMaster = 6;
    // The changes go to the second device, so the checks below also prove the distance between two
    // unit entries.
    info->Devices[1].ClockSources.CurrentIndex = 1;
    info->Devices[1].ClockSources.Status[1] = 3;
    info->Devices[1].DigitalIoModes.CurrentMode = 1;
    ZuSystemStatus s;
    // Whatever still reads 0xEE afterwards was not touched by the conversion.
    std::memset(&s, 0xEE, sizeof s);
    CZuSystemWin::convertSystemInfo(*info, &s);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&s);
    EXPECT_EQ(u32At(b, 0), 96000u);
    EXPECT_EQ(u32At(b, 4), 0xEEEEEEEEu) << "reserved is left as the caller supplied it";
    EXPECT_EQ(u64At(b, 8), 0x0102030405060708ull);
    EXPECT_EQ(u32At(b, 16), 4u);
    EXPECT_EQ(u32At(b, 20), 44100u);
    // The rates start at offset 20 with 4 bytes each, so the fourth is at 20 + 3 * 4 = 32. Room
    // for eight ends at 52, where the unit count follows.
    EXPECT_EQ(u32At(b, 32), 96000u);
    EXPECT_EQ(u32At(b, 52), 2u);
    // The part before the units takes 56 bytes and each unit 672, so the second unit starts at 728
    // and the third at 1400.
    const std::size_t u1 = 56 + 672;
    // Spelled out byte by byte, since u64At would read the id correctly in whatever order the
    // machine uses.
    const std::uint8_t id[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(b + u1, id, 8), 0);
    EXPECT_EQ(u32At(b, u1 + 8), 8u);
    EXPECT_EQ(u32At(b, u1 + 12), 0x100012u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + u1 + 16), "HT470DS");
    EXPECT_STREQ(reinterpret_cast<const char*>(b + u1 + 48), "1.2.3");
    EXPECT_STREQ(reinterpret_cast<const char*>(b + u1 + 80), "Unit");
    EXPECT_EQ(u32At(b, u1 + 112), 1u);
    EXPECT_EQ(u32At(b, u1 + 116), 2u);
    // Names lie 32 bytes apart, so this is the second. Eight of them fill 120 to 376, where the
    // status words begin.
    EXPECT_STREQ(reinterpret_cast<const char*>(b + u1 + 120 + 32), "Word Clock");
    EXPECT_EQ(u32At(b, u1 + 376 + 4), 3u);
    EXPECT_EQ(u32At(b, u1 + 376 + 8), 0xEEEEEEEEu) << "only count status words are copied";
    EXPECT_EQ(u32At(b, u1 + 408), 1u);
    EXPECT_EQ(u32At(b, u1 + 412), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + u1 + 416 + 32), "ADAT");
    EXPECT_EQ(b[56 + 2 * 672], 0xEE) << "the third entry is not written";
}

// The status record's reading of records other programs built: decode from bytes.
TEST(StatusRecord, DecodesFromBytes)
{
    // The size of the whole record: 56 + 3 * 672 = 2072.
    std::vector<std::uint8_t> bytes(2072, 0);
    const std::uint32_t rate = 44100, count = 1;
    const std::uint64_t id = 0xAABBCCDDEEFF0011ull;
    std::memcpy(&bytes[0], &rate, 4);
    std::memcpy(&bytes[52], &count, 4);
    std::memcpy(&bytes[56], &id, 8);
    std::memcpy(&bytes[56 + 80], "Name", 5);
    ZuSystemStatus s;
    std::memcpy(&s, bytes.data(), sizeof s);
    EXPECT_EQ(s.sampleRate, 44100u);
    EXPECT_EQ(s.unitCount, 1u);
    EXPECT_EQ(s.units[0].deviceId, id);
    EXPECT_STREQ(s.units[0].unitName, "Name");
}

// The synthesizer family's version text carries a 19-character prefix.
TEST(StatusRecord, FirmwareVersionOfTheSynthesizerFamily)
{
    // The cases lie around the length of the prefix: longer than 19 characters, exactly 19, and
    // shorter, where the result must be empty and not start behind the end of the text.
    const struct {
        std::uint32_t model;
        const char* text;
        const char* expected;
    } cases[] = {
        {0x110006, "TARVO FW EXPANSION 1.02.03", "1.02.03"},
        {0x10000D, "ABCDEFGHIJKLMNOPQRSuvwxyz", "uvwxyz"},  // 25 characters: the last 6
        {0x11000D, "ABCDEFGHIJKLMNOPQRS", ""},              // 19: nothing after the prefix
        {0x110009, "short", ""},
        {0x100012, "ABCDEFGHIJKLMNOPQRSuvwxyz", "ABCDEFGHIJKLMNOPQRSuvwxyz"},  // the audio interfaces keep theirs
    };
    for (const auto& c : cases) {
        JMDBUS_DEVICE_ENTRY e = zusystem::testing::unit(1);
        e.ModelId = c.model;
        zusystem::testing::setText(e.VersionText, c.text);
        ZuSystemUnit u;
        // A nonzero fill, so that the zeros after the text can only come from the conversion.
        std::memset(&u, 0x55, sizeof u);
        CZuSystemWin::convertDeviceEntry(e, &u);
        // The length is bounded by the field, so the comparison does not depend on a NUL being
        // there.
        EXPECT_STREQ(std::string(u.firmwareVersion, strnlen(u.firmwareVersion, 32)).c_str(), c.expected) << c.text;
        if (c.model != 0x100012) {
            for (std::size_t i = std::strlen(c.expected); i < 32; ++i) EXPECT_EQ(u.firmwareVersion[i], 0) << c.text;
        }
    }
    // A version text of 32 characters with no NUL.
    JMDBUS_DEVICE_ENTRY e = zusystem::testing::unit(1);
    e.ModelId = 0x110007;
    std::memset(e.VersionText, 'x', 32);
    ZuSystemUnit u{};
    CZuSystemWin::convertDeviceEntry(e, &u);
    // 32 characters less the 19 of the prefix leave 13; the reading has to stop at the end of the
    // field.
    EXPECT_EQ(strnlen(u.firmwareVersion, 32), 13u);
}

// Counts beyond their fields are bounded before they index anything.
TEST(StatusRecord, CountsAreBoundedByTheirFields)
{
    auto info = zusystem::testing::snapshot(1, 48000, {zusystem::testing::unit(1, 5)});
    // Each count is larger than its array in the status record and must come out as the size of
    // that array: 3 units, 8 rates, 8 clock sources and 8 modes.
    info->DeviceCount = 0xFFFFFFFFu;
    info->Header.RateList.Count = 1000;
    info->Devices[0].ClockSources.Count = 99;
    // As a signed number this would be negative and would pass a check against an upper limit
    // alone.
    info->Devices[0].DigitalIoModes.Count = 0x80000000u;
    info->Devices[0].StreamCount = 7;
    // No device has this number, so the master becomes kZuNoDevice.
    info->Header.WordClockMaster = 42;
    ZuSystemStatus s{};
    CZuSystemWin::convertSystemInfo(*info, &s);
    EXPECT_EQ(s.unitCount, 3u);
    EXPECT_EQ(s.rateCount, 8u);
    EXPECT_EQ(s.units[0].clockSourceCount, 8u);
    EXPECT_EQ(s.units[0].digitalIoModeCount, 8u);
    EXPECT_EQ(s.wordClockMaster, zusystem::kZuNoDevice);
}

TEST(StatusRecord, AddUniqueDeviceIdKeepsAtMostThree)
{
    std::uint64_t ids[3] = {};
    std::uint32_t n = 0;
    // The first 7 is entered, the second skipped, 8 entered, 7 skipped, and 9 fills the array. 10
    // is then dropped without an error, and 8 is already there. n carries the number of entries
    // from call to call, so it must start at 0.
    for (std::uint64_t id : {7ull, 7ull, 8ull, 7ull, 9ull, 10ull, 8ull}) CZuSystemWin::addUniqueDeviceId(id, ids, &n);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(ids[1], 8u);
    EXPECT_EQ(ids[2], 9u);
}

}  // namespace
