// The node table on the default bed: scans, the root correction, records across resets, nodes
// without a unique id, a second host interface and more nodes than one bus holds at a time.
#include <gtest/gtest.h>

#include "lib1394/testing/lib1394_testing.h"
#include "rom_node.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;
using sim::testing::RomNode;

void countReset(void* context)
{
    ++*static_cast<std::atomic<int>*>(context);
}

class NodeTable : public LibraryBed {
public:
    sim::ieee1394::Bus& bus0() { return buses->bed().bus(); }
    bool hostIsRoot()
    {
        auto t = bus0().topology();
        return t->byPhy[t->rootPhyId].get() == &host();
    }
    USHORT hostAddress() { return USHORT(0xFFC0 | bus0().phyIdOf(host())); }
    // Plugs a test node in and waits until the library's refresh has seen the reset.
    void plugNode(const std::shared_ptr<RomNode>& node)
    {
        const ULONG before = bus0().generation();
        ASSERT_TRUE(bus0().attach(node));
        settleAfter(before);
    }
    C1394NodeRecord* recordAt(USHORT phy)
    {
        C1394NodeRecord* r = nullptr;
        return bus->FindDeviceByNodeID(phy, &r) ? r : nullptr;
    }
    size_t hostReadsOf(const RomNode& node, ULONG64 offset)
    {
        size_t n = 0;
        for (const auto& r : node.requests())
            if (r.isRead() && r.offset == offset && r.source == hostAddress()) ++n;
        return n;
    }
};

TEST_F(NodeTable, HostAloneHasOneLocalRecordAndNoRootCorrection)
{
    for (const auto& u : units()) ASSERT_TRUE(u->unplug());
    clock.advance(100ms);
    const ULONG generation = bus0().generation();
    openAll();
    EXPECT_EQ(bus0().generation(), generation);  // no forced reset
    EXPECT_EQ(table().nodeCount[0], 1u);
    EXPECT_EQ(table().forceRootAttempts[0].load(), 0u);
    ASSERT_NE(table().nodes[0][0], nullptr);
    EXPECT_EQ(table().nodes[0][1], nullptr);
    const C1394NodeRecord& r = *table().nodes[0][0];
    EXPECT_EQ(r.local, 1);
    EXPECT_EQ(r.present, 1);
    EXPECT_EQ(r.noId, 0);
    EXPECT_EQ((ULONG64(r.uniqueIdHigh) << 32) | r.uniqueIdLow, host().uniqueId());
    EXPECT_EQ(r.maxPayload, 2048u);  // the host's max_rec 10
    EXPECT_EQ(r.generation, generation);
}

TEST_F(NodeTable, AHostRootGivesTheRootToTheFirstRootCapableUnit)
{
    ASSERT_TRUE(hostIsRoot());
    const ULONG generation = bus0().generation();
    // In table (topology) order the first root-capable node is phy 0, the end of the chain.
    const auto* firstCapable = bus0().topology()->byPhy[0].get();
    ASSERT_NE(firstCapable, &host());
    openAll();
    EXPECT_FALSE(hostIsRoot());
    auto t = bus0().topology();
    EXPECT_EQ(t->byPhy[t->rootPhyId].get(), firstCapable);
    EXPECT_EQ(bus0().generation(), generation + 1);  // the PHY packet, then one reset
    EXPECT_EQ(table().forceRootAttempts[0].load(), 0u);
    EXPECT_FALSE(table().isBusy());
    for (const auto& u : units()) {
        C1394NodeRecord* r = recordOf(*u);
        ASSERT_NE(r, nullptr) << u->name();
        EXPECT_EQ(r->nodeNumber, u->phyId());
        EXPECT_EQ(r->generation, bus0().generation());
        EXPECT_EQ(r->rootCapable, 1);
        EXPECT_EQ(r->maxPayload, 512u);
    }
}

TEST_F(NodeTable, FourIgnoredCorrectionsThenTheResetIsReported)
{
    bus0().setIgnoreForceRoot(true);
    openAll();
    EXPECT_TRUE(hostIsRoot());
    std::atomic<int> resets{0};
    ASSERT_EQ(bus->AddBusResetHandler(countReset, &resets), 0u);
    const ULONG before = bus0().generation();
    resetAndSettle([&] { return resets.load() > 0; });
    // The reset, four corrections that changed nothing, then the handlers ran once.
    EXPECT_EQ(bus0().generation(), before + 1 + kMaxForceRootAttempts);
    EXPECT_EQ(resets.load(), 1);
    EXPECT_EQ(table().forceRootAttempts[0].load(), 0u);
    EXPECT_TRUE(hostIsRoot());
}

// The root-capable units leave while a root correction is under way: the next refresh finds the
// host root beside a node that cannot take the root, and nothing to correct with. The correction
// ends there; the table is not left busy for as long as that topology lasts.
TEST_F(NodeTable, ACorrectionCutShortByTheUnitsLeavingLeavesTheTableReady)
{
    bus0().setIgnoreForceRoot(true);
    openAll();
    auto bystander = std::make_shared<RomNode>(RomNode::generalRom(0x00A0DE0000990010ull));  // no contender
    plugNode(bystander);
    ASSERT_TRUE(hostIsRoot());
    buses->bed().bus().resetBus();
    ASSERT_TRUE(settle([&] { return table().forceRootAttempts[0].load() > 0; }));
    for (const auto& u : units()) ASSERT_TRUE(u->unplug());
    EXPECT_TRUE(settle([&] { return !table().isBusy() && table().nodeCount[0] == 2; }, 5s))
        << "attempts " << table().forceRootAttempts[0].load() << ", nodes " << table().nodeCount[0];
    EXPECT_TRUE(hostIsRoot());
    ULONG count = 0;
    EXPECT_EQ(whileAdvancing([&] { return bus->GetDevices(0, nullptr, &count); }), 0u);
    EXPECT_EQ(count, 2u);
}

// A table that stays busy (a correction that never ends) is waited for 5 s of machine time: the
// finders then answer not found instead of sleeping for good; once it is ready they find again.
TEST_F(NodeTable, FindersGiveUpOnATableThatStaysBusy)
{
    openAll();
    const auto& unit = *units()[0];
    const ULONG lo = ULONG(unit.uniqueId()), hi = ULONG(unit.uniqueId() >> 32);
    table().forceRootAttempts[0].store(1);
    auto bounded = [&](auto find) {
        std::atomic<bool> done{false};
        bool found = true;
        std::thread t([&] {
            sim::ProcessScope s(process);
            found = find();
            done = true;
        });
        const std::int64_t start = clock.now();
        while (!done && clock.now() - start < std::int64_t(15e9)) advanceSettled(10ms);
        const bool ended = done.load();
        if (!ended) table().forceRootAttempts[0].store(0);  // lets a finder that still waits end
        t.join();
        EXPECT_TRUE(ended) << "still waiting after 15 s of machine time";
        EXPECT_GE(clock.now() - start, std::int64_t(5e9));
        return found;
    };
    C1394NodeRecord* r = nullptr;
    EXPECT_FALSE(bounded([&] { return bus->FindDeviceByOID(lo, hi, &r); }));
    EXPECT_FALSE(bounded([&] { return bus->FindDeviceByNodeID(USHORT(unit.phyId()), &r); }));
    table().forceRootAttempts[0].store(0);
    EXPECT_EQ(recordOf(unit) != nullptr, true);
}

// A resource manager whose compare-swaps always answer another old value than the one asked for
// (its registers read as free): every swap misses.
class LyingManager : public RomNode {
public:
    using RomNode::RomNode;
    void handleRequest(const sim::ieee1394::AsyncRequest& r, sim::ieee1394::Responder respond) override
    {
        constexpr std::uint64_t kBandwidth = 0xFFFFF0000220ull, kChannelsHi = 0xFFFFF0000224ull, kChannelsLo = 0xFFFFF0000228ull;
        if (r.offset != kBandwidth && r.offset != kChannelsHi && r.offset != kChannelsLo) return RomNode::handleRequest(r, respond);
        sim::ieee1394::AsyncResponse resp;
        if (r.isRead() && r.length == 4) {
            resp.data =
                r.offset == kBandwidth ? std::vector<std::uint8_t>{0, 0, 0x13, 0x33} : std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF};
        } else if (r.isLock() && r.length == 4 && r.data.size() == 8) {
            ++swaps;
            resp.data.assign(r.data.begin(), r.data.begin() + 4);
            resp.data[3] ^= 1;  // not the value asked for
        } else {
            resp = sim::ieee1394::AsyncResponse::of(sim::ieee1394::RCode::TypeError);
        }
        respond(resp);
    }
    std::atomic<int> swaps{0};
};

// Channel and bandwidth allocations against that manager give up (4652) after a bounded number of
// swaps instead of holding their caller, and with it a unit's stream command, for good.
TEST_F(NodeTable, AllocationsAgainstAManagerThatNeverSwapsGiveUp)
{
    for (const auto& u : units()) ASSERT_TRUE(u->unplug());
    clock.advance(100ms);
    auto manager = std::make_shared<LyingManager>(RomNode::generalRom(0x00A0DE0000990020ull), sim::ieee1394::PhyConfig{.contender = true});
    ASSERT_TRUE(bus0().attach(manager));
    openAll();
    USHORT irm = 0;
    ULONG generation = 0;
    ASSERT_EQ(whileAdvancing([&] { return bus->GetIRMNodeID(&irm, &generation); }), 0u);
    ASSERT_EQ(irm & 0x3F, USHORT(bus0().phyIdOf(*manager)));
    ULONG channel = 0;
    EXPECT_EQ(whileAdvancing([&] { return bus->AllocateChannel(&channel, generation); }), FWERR_RETRY_EXHAUSTED);
    const int afterChannel = manager->swaps.load();
    EXPECT_GT(afterChannel, 1);
    EXPECT_LE(afterChannel, 64);
    EXPECT_EQ(whileAdvancing([&] { return bus->AllocateSpecificChannel(5, generation); }), FWERR_RETRY_EXHAUSTED);
    EXPECT_EQ(whileAdvancing([&] { return bus->AllocateBandwidth(100, generation); }), FWERR_RETRY_EXHAUSTED);
    EXPECT_LE(manager->swaps.load() - afterChannel, 128);
}

TEST_F(NodeTable, AUnitUnpluggedAndPluggedBackKeepsItsRecord)
{
    openAll();
    auto unit = units()[0];
    C1394NodeRecord* record = recordOf(*unit);
    ASSERT_NE(record, nullptr);
    const ULONG oldGeneration = record->generation;

    ULONG before = bus0().generation();
    ASSERT_TRUE(unit->unplug());
    settleAfter(before);
    EXPECT_EQ(record->present, 0);
    EXPECT_EQ(record->nodeNumber, kNodeAbsent);
    EXPECT_EQ(recordOf(*unit), nullptr);

    before = bus0().generation();
    ASSERT_TRUE(unit->plug(bus0(), &host()));
    settleAfter(before, [&] { return recordOf(*unit) != nullptr; });
    EXPECT_EQ(recordOf(*unit), record);
    EXPECT_EQ(record->present, 1);
    EXPECT_EQ(record->nodeNumber, unit->phyId());
    EXPECT_NE(record->generation, oldGeneration);
    EXPECT_EQ(record->generation, bus0().generation());
}

TEST_F(NodeTable, NodesWithoutUniqueId)
{
    openAll();
    // A minimal ROM: code 15, not read again in a later pass.
    auto minimal = std::make_shared<RomNode>(RomNode::minimalRom(0x00A0DE));
    plugNode(minimal);
    C1394NodeRecord* r = recordAt(USHORT(bus0().phyIdOf(*minimal)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->noId, 1);
    EXPECT_EQ(r->uniqueIdLow, kNoIdMinimalRom);
    EXPECT_EQ(hostReadsOf(*minimal, RomNode::kRomBase), 1u);
    ULONG low = 0, high = 0;
    {
        auto device = std::make_unique<C1394Device>(bus.get(), r);
        EXPECT_EQ(device->GetDeviceOID(&low, &high), kNoIdMinimalRom);  // the stored status, output untouched
        EXPECT_EQ(low, 0u);
    }

    // Link off: code 20 without any read.
    sim::ieee1394::PhyConfig off;
    off.linkActive = false;
    auto dark = std::make_shared<RomNode>(RomNode::generalRom(0x00A0DE0000990001ull), off);
    plugNode(dark);
    r = recordAt(USHORT(bus0().phyIdOf(*dark)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->noId, 1);
    EXPECT_EQ(r->uniqueIdLow, kNoIdLinkInactive);
    EXPECT_EQ(hostReadsOf(*dark, RomNode::kRomBase), 0u);

    // A ROM that fails in every pass: the last error is kept, after four reads.
    auto failing = std::make_shared<RomNode>(RomNode::generalRom(0x00A0DE0000990002ull));
    failing->failReads([](const sim::ieee1394::AsyncRequest&) { return true; });
    plugNode(failing);
    r = recordAt(USHORT(bus0().phyIdOf(*failing)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->noId, 1);
    EXPECT_NE(r->uniqueIdLow, 0u);
    EXPECT_NE(r->uniqueIdLow, kNoIdMinimalRom);
    EXPECT_EQ(hostReadsOf(*failing, RomNode::kRomBase), 4u);

    // After the next reset the id-less nodes take the id-less records again, in order.
    std::vector<C1394NodeRecord*> before;
    for (ULONG n = 0; table().nodes[0][n]; ++n)
        if (table().nodes[0][n]->noId) before.push_back(table().nodes[0][n]);
    resetAndSettle();
    std::vector<C1394NodeRecord*> after;
    for (ULONG n = 0; table().nodes[0][n]; ++n)
        if (table().nodes[0][n]->noId && table().nodes[0][n]->present) after.push_back(table().nodes[0][n]);
    EXPECT_EQ(after, before);
}

TEST_F(NodeTable, SeventyUnitsOneAfterAnotherAreAllFound)
{
    openAll();
    std::vector<C1394NodeRecord*> records;
    for (int i = 0; i < 70; ++i) {
        const std::uint64_t uid = 0x00A0DE0000A00000ull + i;
        auto node = std::make_shared<RomNode>(RomNode::generalRom(uid));
        plugNode(node);
        C1394NodeRecord* r = nullptr;
        ASSERT_TRUE(bus->FindDeviceByOID(ULONG(uid), ULONG(uid >> 32), &r)) << "node " << i;
        EXPECT_EQ(r->nodeNumber, bus0().phyIdOf(*node));
        records.push_back(r);
        const ULONG before = bus0().generation();
        ASSERT_TRUE(bus0().detach(*node));
        settleAfter(before);
        EXPECT_EQ(r->present, 0);
    }
    // Every record stays; 3 + 70 of the 252 slots are used.
    ULONG used = 0;
    while (used < kMaxNodeRecords && table().nodes[0][used]) ++used;
    EXPECT_EQ(used, 73u);
    for (auto* r : records) EXPECT_NE(r, nullptr);
    C1394NodeRecord* all[kMaxNodeRecords];
    ULONG count = 0;
    ASSERT_EQ(bus->GetDevices(kMaxNodeRecords, all, &count), 0u);
    EXPECT_EQ(count, 3u);  // the host and the two units are present
}

// A bed with a second bus; its interface comes and goes while the library runs.
class TwoBuses : public NodeTable {
public:
    sim::units::BedDescription bedDescription() override
    {
        auto d = sim::units::BedDescription::standard();
        sim::units::BedBus second;
        second.hostName = "host2";
        second.host.uniqueId = 0x0001D20000000002ull;
        sim::units::BedUnit u;
        u.name = "HT470DS-2";
        second.units.push_back(u);
        d.buses.push_back(second);
        return d;
    }
};

TEST_F(TwoBuses, ASecondInterfaceIsAddedAndRemoved)
{
    openAll();
    ULONG count = 0;
    ASSERT_EQ(lib->GetInterfaces(0, nullptr, &count), 0u);
    EXPECT_EQ(count, 1u);

    ASSERT_EQ(apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE, "JMDBUS", 0, 1), DWORD(ERROR_SUCCESS));
    machine.devices().waitIdle();
    clock.advance(1s);
    ASSERT_EQ(whileAdvancing([&] { return lib->UpdateInterfaces(); }), 0u);
    C1394InterfaceRecord* records[2] = {};
    ASSERT_EQ(lib->GetInterfaces(2, records, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[1]->index, 1u);
    EXPECT_EQ((ULONG64(records[1]->uniqueIdHigh) << 32) | records[1]->uniqueIdLow, buses->host(1).uniqueId());
    auto second = std::make_unique<C1394Interface>(lib.get(), records[1]);
    ASSERT_EQ(second->Open(), 0u);
    C1394BusRecord* busRecord = nullptr;
    ASSERT_EQ(second->GetBuses(1, &busRecord, &count), 0u);
    auto secondBus = std::make_unique<C1394Bus>(second.get(), busRecord);
    ASSERT_EQ(secondBus->Open(), 0u);
    ASSERT_EQ(secondBus->GetDevices(0, nullptr, &count), 0u);
    EXPECT_EQ(count, 2u);  // its host and its unit

    // The second bus device goes (its removal waits on the clock for the handles to close).
    const DWORD removed = whileAdvancing([&] { return apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, "JMDBUS", 0, 1); });
    EXPECT_EQ(removed, DWORD(ERROR_SUCCESS));
    machine.devices().waitIdle();
    ASSERT_EQ(whileAdvancing([&] { return lib->UpdateInterfaces(); }), 0u);
    ASSERT_EQ(lib->GetInterfaces(2, records, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(second->IsPresent());
    EXPECT_EQ(second->GetBuses(1, &busRecord, &count), FWERR_NOT_PRESENT);
    EXPECT_EQ(secondBus->GetDevices(0, nullptr, &count), FWERR_NOT_PRESENT);
    ULONG q = 0;
    EXPECT_EQ(second->ReadQuadlet(0xF0000400, 0xFFC0FFFF, 0, &q), FWERR_NOT_PRESENT);
    EXPECT_EQ(second->Open(), FWERR_NOT_PRESENT);
    // The first interface carries on.
    ASSERT_EQ(bus->GetDevices(0, nullptr, &count), 0u);
    EXPECT_EQ(count, 3u);
    secondBus.reset();
    second.reset();
}

}  // namespace
