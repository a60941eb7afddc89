/*
 * Checks that a textual or built-in description of hosts and units turns into simulated IEEE 1394
 * buses with the expected nodes, tree and settings. The tests build a bed from a description on a
 * manual scheduler, so bus and boot events happen only when a test runs or advances it. Parsing is
 * checked first on the plain description, then on the bed built from it. Rejected text must give
 * an exact message and leave the caller's description as it was.
 */
#include <gtest/gtest.h>

#include "sim1394/bus.h"
#include "simunits/testbed.h"
#include "simunits/transfer.h"

namespace {

using namespace sim::units;
using namespace sim::ieee1394;
using sim::ManualScheduler;

TEST(TestBed, StandardBedIsOneBusWithBothAudioInterfaces)
{
    ManualScheduler sched;
    TestBed bed(sched, BedDescription::standard());
    ASSERT_EQ(bed.busCount(), 1u);
    ASSERT_EQ(bed.units().size(), 2u);
    auto ds = bed.unit("HT470DS");
    auto r = bed.unit("HT470R");
    ASSERT_TRUE(ds && r);
    // Shifting a 64-bit id right by 40 leaves its top 24 bits, the vendor part.
    EXPECT_EQ(ds->uniqueId() >> 40, 0x00A0DEu);
    EXPECT_NE(ds->uniqueId(), r->uniqueId());
    sched.runDue();
    auto t = bed.bus().topology();
    EXPECT_EQ(t->nodeCount(), 3);
    EXPECT_EQ(t->rootPhyId, t->phyOf(&bed.host()));  // the host is plugged in first
    EXPECT_EQ(t->irmPhyId, t->phyOf(ds.get()));      // the highest root-capable node
    EXPECT_EQ(bed.bus().generation(), 1u);           // one reset for the whole bed

    // The access library's correction: make the first root-capable unit root.
    std::uint8_t phy = std::uint8_t(t->phyOf(r.get()));
    // The packet is held with its first byte lowest: for PHY id 1 the value is 0x8001, bytes 01 80
    // 00 00, which is root id 1 with the force-root bit set. A PHY packet's second quadlet is the
    // complement of the first, hence ~pcp below.
    std::uint32_t pcp = 0x8000u | phy;
    ASSERT_EQ(bed.host().sendPhyConfigurationPacket(pcp, ~pcp), STATUS_SUCCESS);
    ASSERT_EQ(bed.host().busReset(0), STATUS_SUCCESS);
    // Root selection takes effect at the reset, which also renumbers the nodes, so the topology is
    // fetched again and phy no longer identifies the unit. The root gets the highest id, 2 with
    // three nodes.
    t = bed.bus().topology();
    EXPECT_EQ(t->phyOf(r.get()), 2);
    EXPECT_EQ(t->rootPhyId, 2);
    EXPECT_EQ(t->irmPhyId, 2);
    sched.advance(sim::kSecond);
    EXPECT_TRUE(ds->booted());
    EXPECT_EQ(ds->peers().size(), 2u);
}

TEST(TestBed, TextFormat)
{
    // A unit belongs to the nearest host line above it, so synth lands on the second bus. Host pc2
    // gives no uid, and the parser must supply one that differs from pc's.
    const char* text = R"(# two cards
host pc uid=0x0001D2000000AA01
unit a HT470DS uid=0x00A0DE0000000101 boot_ms=100
unit b HT470R at=pc response_us=20   # straight into the host
host pc2
unit synth TARVO model_id=0x110007
)";
    BedDescription d;
    std::string err;
    ASSERT_TRUE(BedDescription::parse(text, d, &err)) << err;
    ASSERT_EQ(d.buses.size(), 2u);
    EXPECT_EQ(d.buses[0].host.uniqueId, 0x0001D2000000AA01ull);
    ASSERT_EQ(d.buses[0].units.size(), 2u);
    EXPECT_EQ(d.buses[0].units[0].uniqueId, 0x00A0DE0000000101ull);
    EXPECT_EQ(d.buses[0].units[0].bootDelay, 100 * sim::kMillisecond);
    EXPECT_EQ(d.buses[0].units[1].at, "pc");
    EXPECT_EQ(d.buses[0].units[1].responseTime, 20 * sim::kMicrosecond);
    EXPECT_EQ(d.buses[1].units[0].modelId, 0x110007u);
    EXPECT_NE(d.buses[1].host.uniqueId, d.buses[0].host.uniqueId);

    ManualScheduler sched;
    TestBed bed(sched, d);
    sched.runDue();
    ASSERT_EQ(bed.busCount(), 2u);
    // parentPhy is indexed by a node's own PHY id and yields its parent's, so both sides go
    // through phyOf instead of assuming an order.
    auto t = bed.bus(0).topology();
    // b hangs off the host, a off the host too: both are the host's children.
    EXPECT_EQ(t->parentPhy[std::size_t(t->phyOf(bed.unit("a").get()))], t->phyOf(&bed.host(0)));
    EXPECT_EQ(t->parentPhy[std::size_t(t->phyOf(bed.unit("b").get()))], t->phyOf(&bed.host(0)));
    EXPECT_EQ(bed.units(1).size(), 1u);
    // The lookup by name takes no bus index and still finds a unit on the second bus.
    EXPECT_EQ(bed.unit("synth")->name(), "synth");
    EXPECT_EQ(bed.unit("nobody"), nullptr);
}

// The command options of a unit line reach the unit's transfer protocol.
TEST(TestBed, CommandOptions)
{
    BedDescription d;
    std::string err;
    ASSERT_TRUE(
        BedDescription::parse("host pc\nunit a HT470DS zusc=none\nunit b HT470R zusc=no_ack clock=internal_text clock=bus_current\n"
                              "unit c HT470R zusc=wrong_echo\nunit d HT470DS zusc=silent\nunit e TARVO clock=bus_current\n",
                              d, &err))
        << err;
    const auto& u = d.buses[0].units;
    EXPECT_FALSE(u[0].command.port);
    EXPECT_EQ(u[1].command.responder, CommandResponder::NeverAcknowledges);
    // A repeated clock= adds to the earlier one instead of replacing it.
    EXPECT_TRUE(u[1].command.internalText && u[1].command.busSourceCurrent);
    EXPECT_EQ(u[2].command.responder, CommandResponder::WrongEcho);
    EXPECT_EQ(u[3].command.responder, CommandResponder::Silent);
    EXPECT_TRUE(u[4].command.busSourceCurrent);

    ManualScheduler sched;
    TestBed bed(sched, d);
    // Without the connection manager's port three of the four remain.
    EXPECT_EQ(transferUnit(*bed.unit("a"))->ports().size(), 3u);
    EXPECT_EQ(transferUnit(*bed.unit("b"))->ports().size(), 4u);
    // The bus source comes last in the unit's list: index 2 of three here, index 1 of two on the
    // TARVO.
    EXPECT_EQ(transferUnit(*bed.unit("b"))->commandState().currentSource, 2u);
    EXPECT_EQ(transferUnit(*bed.unit("e"))->commandState().currentSource, 1u);
}

struct BadBed {
    const char* text;
    const char* message;
};

TEST(TestBed, TextFormatErrors)
{
    const BadBed cases[] = {
        {"", "line 0: no host"},
        {"unit a HT470DS\n", "line 1: a unit before any host"},
        {"host pc\nunit a HT999\n", "line 2: unknown model: HT999"},
        {"host pc\nunit a\n", "line 2: the model is missing"},
        {"host pc\nunit a HT470R\nunit a HT470DS\n", "line 3: name used twice: a"},
        {"host pc\nunit a HT470R at=b\n", "line 2: no such node on this bus: b"},
        {"host pc\nunit a HT470R uid=zz\n", "line 2: bad unit setting: uid=zz"},
        {"host pc\nunit a HT470R uid=0\n", "line 2: bad unit setting: uid=0"},
        {"host pc\nunit a HT470R model_id=0x110007\n", "line 2: bad unit setting: model_id=0x110007"},
        {"host pc\nunit a TARVO model_id=0x100012\n", "line 2: bad unit setting: model_id=0x100012"},
        {"host pc\nunit a HT470R boot_ms=99999999999999999999999\n", "line 2: bad unit setting: boot_ms=99999999999999999999999"},
        {"host pc colour=red\n", "line 1: bad host setting: colour=red"},
        {"bus x\n", "line 1: unknown line: bus"},
        {"host\n", "line 1: a name is missing"},
        {"host pc1\nunit a HT470R\nhost pc2\nunit b HT470R at=a\n", "line 4: no such node on this bus: a"},
        {"host pc\nunit a TARVO zusc=silent\n", "line 2: bad unit setting: zusc=silent"},
        {"host pc\nunit a HT470R zusc=loud\n", "line 2: bad unit setting: zusc=loud"},
        {"host pc\nunit a HT470R clock=word\n", "line 2: bad unit setting: clock=word"},
    };
    for (const auto& c : cases) {
        BedDescription d;
        // No text below names more than two hosts, so a size of three afterwards shows that the
        // parser stored nothing.
        d.buses.resize(3);
        std::string err;
        EXPECT_FALSE(BedDescription::parse(c.text, d, &err)) << c.text;
        EXPECT_EQ(err, c.message) << c.text;
        EXPECT_EQ(d.buses.size(), 3u);  // untouched on failure
    }
    std::string many = "host pc\n";
    for (int i = 0; i < 63; ++i) many += "unit u" + std::to_string(i) + " HT470R\n";
    BedDescription d;
    std::string err;
    EXPECT_FALSE(BedDescription::parse(many, d, &err));
    EXPECT_EQ(err, "line 64: too many nodes on one bus");
}

}  // namespace
