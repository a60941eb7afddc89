// The offline system: two simulated units, the settings it keeps and the notifications it makes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zusystem/zuofflinesystem.h"

namespace {

using zusystem::ZuSystem;
using zusystem::ZuSystemStatus;

// Each test gets a fresh ZuSystem whose notifications land in calls in the order they are made, so
// a test can check their order as well as their contents. calls is declared before system and is
// therefore destroyed after it.
struct Offline : ::testing::Test {
    struct Call {
        std::uint32_t flags;
        std::vector<std::uint64_t> ids;
        std::uint32_t value;
    };
    std::vector<Call> calls;
    ZuSystem system;

    // Static because it is handed over as a plain function pointer; SetUp passes this as the
    // context, which leads back to the fixture. The ids are copied into the Call, so they can be
    // compared after the notification has returned.
    static void callback(void* context, std::uint32_t flags, const std::uint64_t* ids, std::uint32_t count, std::uint32_t value,
                         std::uint32_t reserved)
    {
        EXPECT_EQ(reserved, 0u);
        // Either there are ids and a pointer, or neither. With neither, the range built on the
        // next line runs from null to null and gives an empty vector.
        EXPECT_EQ(ids == nullptr, count == 0);
        static_cast<Offline*>(context)->calls.push_back({flags, std::vector<std::uint64_t>(ids, ids + count), value});
    }
    // A fatal failure here keeps the test body from running, so the tests can rely on an open
    // system with the callback in place.
    void SetUp() override
    {
        ASSERT_EQ(system.open(), 0u);
        ASSERT_EQ(system.setNotificationCallback(callback, this), 0u);
    }
    // Gives the index within the mode list of the present sample rate, not the stored code. The 99
    // lies outside both lists, so a call that succeeded without writing would show.
    std::uint32_t mode(std::uint64_t id)
    {
        std::uint32_t m = 99;
        EXPECT_EQ(system.getDigitalIoMode(id, &m), 0u);
        return m;
    }
    // Takes just the reported number of names, so one comparison checks the count, the names and
    // their order.
    std::vector<std::string> modeNames(const ZuSystemStatus& s, int unit)
    {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < s.units[unit].digitalIoModeCount; ++i) out.emplace_back(s.units[unit].digitalIoModeNames[i]);
        return out;
    }
};

TEST_F(Offline, TwoUnitsAfterOpen)
{
    ZuSystemStatus s;
    // The fill makes leftovers visible: the zeros expected below in reserved and in the third unit
    // must have been written by the call.
    std::memset(&s, 0xCC, sizeof s);
    ASSERT_EQ(system.getSystemStatus(&s), 0u);
    EXPECT_EQ(s.sampleRate, 48000u);
    EXPECT_EQ(s.reserved, 0u);
    EXPECT_EQ(s.wordClockMaster, 0u);
    EXPECT_EQ(s.rateCount, 4u);
    ASSERT_EQ(s.unitCount, 2u);
    EXPECT_EQ(s.units[0].deviceId, 0u);
    EXPECT_EQ(s.units[0].modelId, 0x100012u);
    EXPECT_STREQ(s.units[0].unitName, "HT470DS");
    EXPECT_STREQ(s.units[1].unitName, "HT470R");
    EXPECT_STREQ(s.units[1].modelName, "HT");
    EXPECT_STREQ(s.units[1].firmwareVersion, "1.0.0");
    EXPECT_EQ(s.units[0].clockSourceCount, 4u);
    EXPECT_STREQ(s.units[0].clockSourceNames[3], "WCLK In");
    EXPECT_EQ(modeNames(s, 0), (std::vector<std::string>{"ADAT", "ADAT(1-6)+S/PDIF(coax)", "S/PDIF(opt)+S/PDIF(coax)", "External FX"}));
    // The third prepared entry is never reported.
    EXPECT_EQ(s.units[2].deviceId, 0u);
    EXPECT_EQ(s.units[2].unitName[0], 0);
    EXPECT_EQ(mode(0), 0u) << "ADAT at 48000 Hz";
    std::uint32_t words[4], n = 4;
    ASSERT_EQ(system.getClockSourceStatus(1, &n, words), 0u);
    EXPECT_EQ(std::vector<std::uint32_t>(words, words + 4), (std::vector<std::uint32_t>{0, 1, 1, 1}));
    std::uint32_t current = 0, minimum = 0;
    ASSERT_EQ(system.getBufferSize(&current, &minimum), 0u);
    EXPECT_EQ(current, 2048u);
    EXPECT_EQ(minimum, 32u);
}

TEST_F(Offline, DigitalIoModeFollowsTheRate)
{
    // Index 2 at 48000 Hz stores code 3 and notifies value 3; the index read back is 2.
    ASSERT_EQ(system.setDigitalIoMode(0, 2), 0u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].flags, 0x40u);
    EXPECT_EQ(calls[0].ids, std::vector<std::uint64_t>{0});
    EXPECT_EQ(calls[0].value, 3u);
    EXPECT_EQ(mode(0), 2u);
    // Unit 0 on code 1; 96000 Hz moves it to code 2 (notified before the rate), index 0.
    ASSERT_EQ(system.setDigitalIoMode(0, 1), 0u);
    // Drops the two earlier mode notifications, so the positions below count from the rate change.
    calls.clear();
    ASSERT_EQ(system.setSampleRate(96000), 0u);
    // One call for each unit, then the rate as the third and last. Unit 1 is still in the mode it
    // opened with and moves as well.
    ASSERT_EQ(calls.size(), 3u) << "both units move to code 2";
    EXPECT_EQ(calls[0].flags, 0x40u);
    EXPECT_EQ(calls[0].value, 2u);
    EXPECT_EQ(calls[2].flags, 0x2u);
    EXPECT_TRUE(calls[2].ids.empty());
    EXPECT_EQ(calls[2].value, 96000u);
    // The index changes although the setting is carried over: the list above 48000 Hz is shorter
    // and starts with the entry of code 2.
    EXPECT_EQ(mode(0), 0u);
    ZuSystemStatus s{};
    ASSERT_EQ(system.getSystemStatus(&s), 0u);
    EXPECT_EQ(modeNames(s, 0), (std::vector<std::string>{"ADAT(1-4)+S/PDIF(coax)", "S/PDIF(opt)+S/PDIF(coax)", "External FX"}));
    // Index 1 above 48000 Hz is code 3.
    ASSERT_EQ(system.setDigitalIoMode(1, 1), 0u);
    EXPECT_EQ(calls.back().value, 3u);
    // Back to 44100: code 2 returns to code 1 with a notification of value 1.
    calls.clear();
    ASSERT_EQ(system.setSampleRate(44100), 0u);
    // Just unit 0 is notified besides the rate. Unit 1 is on code 3, which exists at both rates,
    // so its code stays and only its index moves, from 1 to 2.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, 0x40u);
    EXPECT_EQ(calls[0].ids, std::vector<std::uint64_t>{0});
    EXPECT_EQ(calls[0].value, 1u);
    EXPECT_EQ(calls[1].value, 44100u);
    EXPECT_EQ(mode(0), 1u);
    EXPECT_EQ(mode(1), 2u) << "code 3 at 44100 Hz";
}

TEST_F(Offline, WordClockMasterAndClockSource)
{
    ASSERT_EQ(system.setWordClockMaster(1), 0u);
    ZuSystemStatus s{};
    ASSERT_EQ(system.getSystemStatus(&s), 0u);
    EXPECT_EQ(s.wordClockMaster, 1u);
    // The status record has just shown the value that was set. Setting 0 now makes sure that the 1
    // read below cannot be the latest setting.
    ASSERT_EQ(system.setWordClockMaster(0), 0u);
    std::uint64_t master = 99;
    ASSERT_EQ(system.getWordClockMaster(&master), 0u);
    EXPECT_EQ(master, 1u) << "always unit 1, whatever was set";
    ASSERT_EQ(system.setClockSource(1, 3), 0u);
    std::uint32_t index = 0;
    ASSERT_EQ(system.getClockSource(1, &index), 0u);
    EXPECT_EQ(index, 3u);
    ASSERT_EQ(system.getSystemStatus(&s), 0u);
    EXPECT_EQ(s.units[1].clockSourceIndex, 3u);
    // Two calls for the master, one for each set, and one for the clock source.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].flags, 0x8u);
    EXPECT_EQ(calls[0].ids, std::vector<std::uint64_t>{1});
    EXPECT_EQ(calls[2].flags, 0x10u);
    // The value is 0 although index 3 was set, so a receiver has to read the new index back with
    // getClockSource.
    EXPECT_EQ(calls[2].value, 0u);
    // A unit not in the map is entered with 0.
    ASSERT_EQ(system.getClockSource(7, &index), 0u);
    // index held 3 before the call, so the 0 was written by it; an unknown unit is not an error.
    EXPECT_EQ(index, 0u);
}

// The driver client's count rules hold here too.
TEST_F(Offline, CountRules)
{
    // n goes in as the room in the array and comes out as the number of rates. Zero with a null
    // array just asks for the number; 2 is too small for 4 rates and is refused before a rate is
    // written; a null array with a nonzero n is refused too.
    std::uint32_t rates[8] = {}, n = 0;
    ASSERT_EQ(system.getSampleRates(&n, nullptr), 0u);
    EXPECT_EQ(n, 4u);
    n = 2;
    EXPECT_EQ(system.getSampleRates(&n, rates), 87u);
    EXPECT_EQ(rates[0], 0u);
    n = 4;
    EXPECT_EQ(system.getSampleRates(&n, nullptr), 87u);
    n = 8;
    ASSERT_EQ(system.getSampleRates(&n, rates), 0u);
    EXPECT_EQ(n, 4u);
    // The fifth element is compared as well: with room for 8, nothing past the four rates is
    // written.
    EXPECT_EQ(std::vector<std::uint32_t>(rates, rates + 5), (std::vector<std::uint32_t>{44100, 48000, 88200, 96000, 0}));
    EXPECT_EQ(system.getSampleRates(nullptr, rates), 87u);
    zusystem::ZuPortName names[8] = {};
    // Here the count is passed by value and cannot report the number needed; 7 for 8 ports is
    // refused as a whole, without a first name being written.
    EXPECT_EQ(system.getPortNames(0, true, names, 7), 87u);
    EXPECT_EQ(names[0][0], 0);
    EXPECT_EQ(system.getPortNames(0, true, nullptr, 8), 87u);
    ASSERT_EQ(system.getPortNames(0, false, names, 8), 0u);
    EXPECT_STREQ(names[5], "analog 6");
    EXPECT_STREQ(names[7], "12");
    std::uint32_t count = 0;
    ASSERT_EQ(system.getPortCount(1, true, &count), 0u);
    EXPECT_EQ(count, 8u);
}

TEST_F(Offline, RoutingFollowsTheListedUnits)
{
    const std::uint32_t routing[8] = {5, 0, 2, 3, 1, 0, 4, 5};
    ASSERT_EQ(system.setWdmRouting(routing), 0u);
    std::uint32_t out[8] = {};
    ASSERT_EQ(system.getWdmRouting(out), 0u);
    EXPECT_EQ(std::vector<std::uint32_t>(out, out + 8), std::vector<std::uint32_t>(routing, routing + 8));
    ASSERT_EQ(system.setSampleRate(44100), 0u);
    ASSERT_EQ(system.getWdmRouting(out), 0u);
    // The routing is read back as set until the rate changes; then entry 0, which names unit 5,
    // becomes 0, while entry 4 keeps the listed unit 1. The last entry is also 5 and stays, so not
    // every entry is taken as a unit.
    EXPECT_EQ(std::vector<std::uint32_t>(out, out + 8), (std::vector<std::uint32_t>{0, 0, 2, 3, 1, 0, 4, 5})) << "unit 5 is not listed";
    // No callback: changes are simply kept.
    ASSERT_EQ(system.setNotificationCallback(nullptr, nullptr), 0u);
    ASSERT_EQ(system.setClockSource(0, 2), 0u);
    // The call reports success but leaves the output alone, so a caller cannot take the accepted
    // size from it.
    std::uint32_t accepted = 77;
    EXPECT_EQ(system.setBufferSize(256, &accepted), 0u);
    EXPECT_EQ(accepted, 77u);
    EXPECT_EQ(system.openUpdatePage(0x100012), 0u);
    EXPECT_EQ(system.identifyDevice(0), 0u);
    EXPECT_EQ(system.resetDeviceNumbers(), 0u);
}

}  // namespace
