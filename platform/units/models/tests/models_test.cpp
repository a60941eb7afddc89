// The models' configuration ROMs, re-read by the tests' own ROM reader.
#include <gtest/gtest.h>

#include "rom_reader.h"
#include "sim1394/rom.h"
#include "simunits/models.h"

namespace {

using namespace sim::units;
using sim::ManualScheduler;
using sim::testing::RomReader;

// Builds each model's configuration ROM and parses it with a separate reader, so that a mistake in
// the builder is not hidden by the same mistake in the reader. A RomCase holds a model, the TARVO
// id to configure and the ids and name to expect. The parameterised test goes from the bus
// information block through the root directory to the module and unit directories, then checks the
// smaller image served before boot. A second test covers the TARVO ids and the lookup by name.
struct RomCase {
    Model model;
    std::uint32_t tarvoId;
    std::uint32_t modelId;
    const char* name;
    std::uint32_t serverModel;
};

class ModelRom : public ::testing::TestWithParam<RomCase> {};

TEST_P(ModelRom, IdsKeysAndTexts)
{
    const RomCase& c = GetParam();
    ManualScheduler sched;
    ModelOptions o;
    o.tarvoModelId = c.tarvoId;
    o.bootDelay = 0;
    std::uint64_t uid = uniqueIdOf(0x0000470123ull);
    auto unit = createModelUnit(sched, c.model, uid, o);
    // Before the unit is powered the ROM is the boot image; build the full one as served.
    UnitConfig cfg = modelConfig(c.model, uid, o);
    std::vector<std::uint32_t> q;
    ASSERT_TRUE(sim::ieee1394::rom::buildRom(cfg.busOptions.encode(), uid, cfg.root, true, q));
    RomReader r(sim::ieee1394::rom::toBusOrder(q));

    ASSERT_TRUE(r.busInfoValid());
    EXPECT_EQ(r.q(0) >> 16, 0x0404u);
    EXPECT_EQ(r.uniqueId(), uid);
    // The top 24 bits of the unique id are the vendor id, the same value the root and module
    // directories carry under key 0x03.
    EXPECT_EQ(uid >> 40, 0x00A0DEu);
    auto bus = sim::ieee1394::rom::BusOptions::decode(r.busOptions());
    // A max_rec of 8 stands for 2^(8+1) = 512 bytes, and link speed 2 for S400.
    EXPECT_EQ(bus.maxRec, 8);
    EXPECT_EQ(bus.linkSpeed, 2);
    EXPECT_TRUE(bus.irmc && bus.cmc && bus.isc);

    auto root = r.root();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->find(0x03)->value, 0x00A0DEu);
    // Texts are checked by position and values by key, so inserting or moving a directory entry
    // breaks the text checks even when all keys are still there.
    EXPECT_EQ(root->entries[1].text, "JEMORA");
    EXPECT_EQ(root->find(0x0C)->value, 0x0083C0u);
    EXPECT_EQ(root->find(0x17)->value, c.modelId);
    EXPECT_EQ(root->entries[4].text, c.name);
    ASSERT_NE(root->find(0x8D), nullptr);
    // The leaf holds the 64-bit id as two quadlets, high half first.
    EXPECT_EQ(root->find(0x8D)->leaf, (std::vector<std::uint32_t>{std::uint32_t(uid >> 32), std::uint32_t(uid)}));

    auto module = r.directory(root->find(0xC7)->value);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->find(0x03)->value, 0x00A0DEu);
    EXPECT_EQ(module->entries[1].text, "JEMORA");
    EXPECT_EQ(module->find(0x17)->value, c.modelId);
    EXPECT_EQ(module->entries[3].text, c.name);

    auto units = root->all(0xD1);
    ASSERT_EQ(units.size(), 1u);
    auto unitDir = r.directory(units[0]->value);
    ASSERT_TRUE(unitDir);
    EXPECT_EQ(unitDir->find(0x12)->value, 0x00A02Du);
    EXPECT_EQ(unitDir->find(0x13)->value, 0x000300u);
    EXPECT_EQ(unitDir->find(0x38)->value, 0x00A0DEu);
    EXPECT_EQ(unitDir->find(0x39)->value, c.serverModel);
    EXPECT_EQ(unitDir->find(0x17)->value, c.modelId);
    ASSERT_NE(unitDir->find(0x95), nullptr);
    const auto& loc = unitDir->find(0x95)->leaf;
    ASSERT_EQ(loc.size(), 4u);
    // The first two quadlets of the leaf form one 64-bit address, high half first.
    EXPECT_EQ((std::uint64_t(loc[0]) << 32) | loc[1], kTransferInfoBase);
    EXPECT_TRUE(r.crcFailures().empty());
    // 256 quadlets are 1024 bytes, the whole configuration ROM area of a node.
    EXPECT_LE(q.size(), 256u);

    // The image the unit serves before its boot ends lacks the Unit_Location leaf.
    RomReader boot(unit->romImage());
    auto bootRoot = boot.root();
    ASSERT_TRUE(bootRoot);
    auto bootUnit = boot.directory(bootRoot->find(0xD1)->value);
    ASSERT_TRUE(bootUnit);
    EXPECT_EQ(bootUnit->find(0x95), nullptr);
    EXPECT_EQ(bootUnit->find(0x39)->value, c.serverModel);
    EXPECT_TRUE(boot.crcFailures().empty());
}

INSTANTIATE_TEST_SUITE_P(Models, ModelRom,
                         ::testing::Values(RomCase{Model::HT470DS, 0, 0x100012, "HT470DS", 0x100014},
                                           RomCase{Model::HT470R, 0, 0x100011, "HT470R", 0x100014},
                                           RomCase{Model::TARVO, 0x10000D, 0x10000D, "TARVO", 0x100014},
                                           RomCase{Model::TARVO, 0x11000C, 0x11000C, "TARVO", 0x100014}));

TEST(Models, TarvoModelIds)
{
    // The two lists meet at the edges of the accepted ids: 0x10000E passes and 0x10000F fails,
    // 0x110005 fails and 0x110006 passes, and 0x11000A is a gap between two accepted neighbours.
    for (std::uint32_t id : {0x10000Du, 0x10000Eu, 0x110006u, 0x110009u, 0x11000Bu, 0x11000Du})
        EXPECT_TRUE(isTarvoModelId(id)) << std::hex << id;
    for (std::uint32_t id : {0x10000Fu, 0x110005u, 0x11000Au, 0x11000Eu, 0x100012u}) EXPECT_FALSE(isTarvoModelId(id)) << std::hex << id;
    Model m;
    EXPECT_TRUE(modelFromName("HT470R", m));
    EXPECT_EQ(m, Model::HT470R);
    EXPECT_FALSE(modelFromName("ht470r", m));
    // An id outside the family falls back to the family's first.
    ModelOptions o;
    // This is the HT470DS's id, a valid model id but not one of the TARVO's.
    o.tarvoModelId = 0x100012;
    UnitConfig cfg = modelConfig(Model::TARVO, 1, o);
    std::vector<std::uint32_t> q;
    ASSERT_TRUE(sim::ieee1394::rom::buildRom(cfg.busOptions.encode(), 1, cfg.root, true, q));
    RomReader r(sim::ieee1394::rom::toBusOrder(q));
    EXPECT_EQ(r.root()->find(0x17)->value, 0x10000Du);
}

}  // namespace
