// The configuration-ROM reader over the bed's units and the host's own ROM.
#include <gtest/gtest.h>

#include "lib1394/testing/lib1394_testing.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;

// Each test opens the whole bed, finds a node record, opens a C1394Device on it and checks the
// fields the reader parsed from that node's ROM.
class BedRom : public LibraryBed {
public:
    // info.units points into the caller's vector, so units must outlive info and must not be
    // resized while info is used. unitCount goes in as the capacity, 4, and comes back as the
    // number of unit directories found. The read runs under whileAdvancing because the library
    // waits on the manual clock.
    ULONG read(C1394Device& d, C1394ConfigROMInfo& info, std::vector<C1394UnitInfo>& units)
    {
        units.assign(4, C1394UnitInfo{});
        info.unitCount = 4;
        info.units = units.data();
        return whileAdvancing([&] { return ReadConfigROM(&d, &info); });
    }
};

TEST_F(BedRom, TheUnitsRoms)
{
    openAll();
    struct Expected {
        const char* name;
        ULONG model;
    };
    // The name serves twice: it looks up the unit on the bed and is the model text its ROM must
    // carry.
    for (const Expected& e : {Expected{"HT470DS", 0x100012}, Expected{"HT470R", 0x100011}}) {
        SCOPED_TRACE(e.name);
        auto unit = buses->bed().unit(e.name);
        C1394Device device(bus.get(), recordOf(*unit));
        ASSERT_EQ(device.Open(), 0u);
        C1394ConfigROMInfo info;
        std::vector<C1394UnitInfo> units;
        ASSERT_EQ(read(device, info, units), 0u);
        EXPECT_EQ(info.maxPayload, 512u);
        EXPECT_EQ(info.nodeVendorId, 0x00A0DEu);
        EXPECT_EQ(info.vendorId, 0x00A0DEu);
        EXPECT_STREQ(info.vendorText.text, "JEMORA");
        EXPECT_EQ(info.nodeCapabilities, 0x0083C0u);
        EXPECT_EQ(info.modelId, e.model);
        EXPECT_STREQ(info.modelText.text, e.name);
        EXPECT_EQ(info.module.vendorId, 0x00A0DEu);
        EXPECT_EQ(info.module.modelId, e.model);
        EXPECT_STREQ(info.module.modelText.text, e.name);
        // The 64-bit id is put together from 24 vendor bits, 8 high chip bits and 32 low chip
        // bits. The casts come first because shifting a 32-bit ULONG by 32 or 40 is undefined.
        EXPECT_EQ((ULONG64(info.uniqueIdVendor) << 40) | (ULONG64(info.uniqueIdChipHigh) << 32) | info.uniqueIdChipLow, unit->uniqueId());
        ASSERT_EQ(info.unitCount, 1u);
        const C1394UnitInfo& u = units[0];
        EXPECT_EQ(u.specifierId, 0x00A02Du);
        EXPECT_EQ(u.softwareVersion, 0x000300u);
        EXPECT_STREQ(u.softwareVersionText.text, "1.0.0");
        EXPECT_EQ(u.vendorId, 0x00A0DEu);
        EXPECT_EQ(u.modelId, e.model);
        EXPECT_EQ(u.key38, 0x00A0DEu);
        EXPECT_EQ(u.key39, 0x100014u);
        EXPECT_EQ(u.locationBase, 0xFFFFE0100000ull);  // the booted unit's Unit_Location
        EXPECT_GT(u.locationUpper, u.locationBase);
    }
}

TEST_F(BedRom, TheHostsOwnRomThroughTheLocalNode)
{
    openAll();
    C1394NodeRecord* local = nullptr;
    ASSERT_EQ(bus->GetLocalDeviceOID(&local), 0u);
    C1394Device device(bus.get(), local);
    ASSERT_EQ(device.Open(), 0u);
    C1394ConfigROMInfo info;
    std::vector<C1394UnitInfo> units;
    ASSERT_EQ(read(device, info, units), 0u);
    // The top 24 bits of a unique id are its vendor id, so the expected value follows the host's
    // id.
    EXPECT_EQ(info.vendorId, ULONG(host().uniqueId() >> 40));
    EXPECT_EQ(info.maxPayload, 2048u);
    // The driver's AV/C unit directory.
    ASSERT_EQ(info.unitCount, 1u);
    const C1394UnitInfo& u = units[0];
    EXPECT_EQ(u.specifierId, 0x00A02Du);
    EXPECT_EQ(u.softwareVersion, 0x010001u);
    EXPECT_STREQ(u.softwareVersionText.text, "1.0.0");
    EXPECT_EQ(u.vendorId, 0x00A0DEu);
    EXPECT_STREQ(u.vendorText.text, "JEMORA");
    EXPECT_EQ(u.modelId, 0u);
    EXPECT_STREQ(u.modelText.text, "JMD Win Drvr");
}

}  // namespace
