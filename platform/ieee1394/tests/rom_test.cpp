/*
 * Builds configuration ROM images with rom::buildRom and checks them through RomReader, which
 * parses the bytes on its own instead of trusting the builder's structures. In the tests that read
 * an image back, quadlets go through toBusOrder before the reader sees them. Directory offsets
 * found in the root lead to the module and unit directories, and crcFailures tells whether the
 * checksums held. Size refusal and the bus options encoding are tested without the reader.
 */
#include <gtest/gtest.h>

#include "rom_reader.h"
#include "sim1394/rom.h"

namespace {

using namespace sim::ieee1394;
using sim::testing::RomReader;

rom::Directory sampleRoot()
{
    rom::Directory unit;
    // The final true on the location leaf marks it optional: buildRom leaves it out when its
    // fourth argument is false.
    unit.immediate(rom::kKeyUnitSpecId, 0x00A02D)
        .immediate(rom::kKeyUnitSwVersion, 0x000300)
        .leaf(rom::kKeyUnitLocation, rom::unitLocationLeafData(0xFFFFE0100000ull, 0xFFFFE0200000ull), true);
    rom::Directory module;
    module.immediate(rom::kKeyVendor, 0x00A0DE).text("JEMORA").immediate(rom::kKeyModel, 0x100012).text("HT470DS");
    rom::Directory root;
    root.immediate(rom::kKeyVendor, 0x00A0DE)
        .text("JEMORA")
        .immediate(rom::kKeyNodeCapabilities, rom::kNodeCapabilities1394)
        .leaf(rom::kKeyNodeUniqueId, rom::uniqueIdLeafData(0x00A0DE0000000101ull))
        .directory(rom::kKeyModuleDependentInfo, module)
        .directory(rom::kKeyUnitDirectory, unit);
    return root;
}

TEST(RomBuilder, ReparsedByAnIndependentReader)
{
    rom::BusOptions o;
    o.irmc = o.cmc = true;
    o.maxRec = 8;
    std::vector<std::uint32_t> q;
    ASSERT_TRUE(rom::buildRom(o.encode(), 0x00A0DE0000000101ull, sampleRoot(), true, q));
    RomReader r(rom::toBusOrder(q));
    ASSERT_TRUE(r.busInfoValid());
    // Both length bytes are 4: the bus information block has four quadlets after its header, and
    // the CRC covers those four.
    EXPECT_EQ(r.q(0) >> 16, 0x0404u);
    EXPECT_EQ(r.uniqueId(), 0x00A0DE0000000101ull);
    EXPECT_EQ(rom::BusOptions::decode(r.busOptions()).maxRec, 8);
    EXPECT_TRUE(rom::BusOptions::decode(r.busOptions()).cmc);

    auto root = r.root();
    ASSERT_TRUE(root);
    // Each text() adds an entry of its own, so five keyed items and one text make six.
    ASSERT_EQ(root->entries.size(), 6u);
    EXPECT_EQ(root->entries[0].key, 0x03);
    EXPECT_EQ(root->entries[0].value, 0x00A0DEu);
    EXPECT_EQ(root->entries[1].text, "JEMORA");
    EXPECT_EQ(root->find(0x0C)->value, 0x0083C0u);
    // The top two bits of a key byte give the entry type: 0x8D is a leaf (0x80) with key 0x0D,
    // while 0xC7 and 0xD1 below are directories (0xC0).
    EXPECT_EQ(root->find(0x8D)->leaf, (std::vector<std::uint32_t>{0x00A0DE00, 0x00000101}));

    auto module = r.directory(root->find(0xC7)->value);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->find(0x17)->value, 0x100012u);
    EXPECT_EQ(module->entries[3].text, "HT470DS");

    auto unit = r.directory(root->find(0xD1)->value);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->find(0x12)->value, 0x00A02Du);
    EXPECT_EQ(unit->find(0x13)->value, 0x000300u);
    EXPECT_EQ(unit->find(0x95)->leaf, (std::vector<std::uint32_t>{0xFFFF, 0xE0100000, 0xFFFF, 0xE0200000}));
    EXPECT_TRUE(r.crcFailures().empty());
}

TEST(RomBuilder, OptionalEntriesAreLeftOut)
{
    std::vector<std::uint32_t> full, boot;
    ASSERT_TRUE(rom::buildRom(0, 1, sampleRoot(), true, full));
    ASSERT_TRUE(rom::buildRom(0, 1, sampleRoot(), false, boot));
    EXPECT_EQ(full.size(), boot.size() + 6);  // one entry and the 5-quadlet leaf
    RomReader r(rom::toBusOrder(boot));
    auto root = r.root();
    ASSERT_TRUE(root);
    auto unit = r.directory(root->find(0xD1)->value);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->find(0x95), nullptr);
    EXPECT_TRUE(r.crcFailures().empty());
}

TEST(RomBuilder, CorruptionIsCaughtByTheReader)
{
    std::vector<std::uint32_t> q;
    ASSERT_TRUE(rom::buildRom(0, 1, sampleRoot(), true, q));
    auto bytes = rom::toBusOrder(q);
    // Quadlet 0 is the header, 1 to 4 the bus information, 5 the root directory header, so byte 27
    // is the last byte of quadlet 6.
    bytes[4 * 6 + 3] ^= 1;  // first root entry
    RomReader r(bytes);
    EXPECT_FALSE(r.root());
    EXPECT_FALSE(r.crcFailures().empty());
}

TEST(RomBuilder, RefusesMoreThan256Quadlets)
{
    rom::Directory root;
    // Each leaf fits alone, but with their headers they take 241 + 21 = 262 quadlets, already past
    // the limit.
    root.leaf(0x81, std::vector<std::uint32_t>(240, 0)).leaf(0x81, std::vector<std::uint32_t>(20, 0));
    std::vector<std::uint32_t> q;
    EXPECT_FALSE(rom::buildRom(0, 0, root, true, q));
}

TEST(RomBuilder, BusOptionsFields)
{
    rom::BusOptions o;
    o.irmc = true;
    o.cmc = true;
    o.isc = true;
    o.bmc = false;
    o.cycClkAcc = 0x64;
    o.maxRec = 9;
    o.linkSpeed = 2;
    // The flags irmc, cmc and isc give the top digit E, 0x64 fills bits 16 to 23, maxRec 9 bits 12
    // to 15, and linkSpeed the low bits. The payload is 2^(maxRec + 1) bytes, so 9 gives 1024.
    EXPECT_EQ(o.encode(), 0xE0649002u);
    EXPECT_EQ(rom::BusOptions::decode(0xE0649002u).maxPayload(), 1024u);
    EXPECT_EQ(rom::BusOptions{}.maxPayload(), 512u);
}

}  // namespace
