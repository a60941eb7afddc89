// C1394Interface, C1394Bus and C1394Device against jmdbus on the default bed.
#include <gtest/gtest.h>

#include "lib1394/testing/lib1394_testing.h"
#include "rom_node.h"
#include "sim1394/bytes.h"
#include "sim1394/csr.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;
namespace s1394 = sim::ieee1394;

// A root-capable node with IRM registers whose compare-swaps another client can race: before the
// next compare-swap on a register it applies that client's change.
class IrmNode : public sim::testing::RomNode {
public:
    explicit IrmNode(std::uint64_t uid) : RomNode(generalRom(uid), s1394::PhyConfig{2, s1394::kS400, true, true, 4}) {}
    // Serves the five registers of registerAt itself and leaves every other offset to RomNode. A
    // compare-swap answers Complete whether or not it swapped; the requester learns the outcome by
    // comparing the returned old value with the argument it sent.
    void handleRequest(const s1394::AsyncRequest& r, s1394::Responder respond) override
    {
        std::uint32_t* reg = registerAt(r.offset);
        if (!reg) return RomNode::handleRequest(r, respond);
        // The test thread sets the race fields under this same mutex. It is taken only for
        // register requests, so the RomNode path runs without it.
        std::lock_guard g(m);
        if (r.tcode == s1394::TCode::ReadQuadlet) {
            std::vector<std::uint8_t> q(4);
            s1394::storeBe32(q.data(), *reg);
            return respond({s1394::Outcome::Response, s1394::RCode::Complete, q});
        }
        // Only a 32-bit compare-swap passes: extended code 2 with eight data bytes, the expected
        // value followed by the new one. Refused requests are not counted in locks.
        if (!r.isLock() || r.extTcode != 2 || r.length != 4 || r.data.size() != 8)
            return respond(s1394::AsyncResponse::of(s1394::RCode::TypeError));
        // Counts attempts, not successes: a swap that loses the race is counted too.
        ++locks;
        // The change lands before the comparison, so a requester whose argument came from an
        // earlier read no longer matches. Each spoiled swap uses up one raceCount, so the
        // requester's retries get through in the end.
        if (raceOn == r.offset && raceCount > 0) {
            --raceCount;
            *reg = std::uint32_t(std::int64_t(*reg) + raceChange);  // the other client got there first
        }
        // Saved after the race change and before the swap, so a loser gets back the very value it
        // has to retry from.
        std::vector<std::uint8_t> old(4);
        s1394::storeBe32(old.data(), *reg);
        // With the register at 4815, argument 4915 leaves it alone, while argument 4815 with new
        // value 4515 stores 4515.
        if (*reg == s1394::loadBe32(r.data.data())) *reg = s1394::loadBe32(r.data.data() + 4);
        respond({s1394::Outcome::Response, s1394::RCode::Complete, old});
    }
    // Null means the offset is not one of these registers, which handleRequest uses as its filter.
    // The pointer leads to a member that is to be read or changed under m.
    std::uint32_t* registerAt(std::uint64_t a)
    {
        if (a == s1394::kCsrBandwidthAvailable) return &bandwidth;
        if (a == s1394::kCsrChannelsAvailableHi) return &channelsHi;
        if (a == s1394::kCsrChannelsAvailableLo) return &channelsLo;
        if (a == s1394::kCsrBroadcastChannel) return &broadcast;
        if (a == s1394::kCsrBusManagerId) return &busManager;
        return nullptr;
    }
    std::mutex m;
    // A set bit in the channel masks is a free channel, so both start with all channels free. The
    // broadcast value 0x1F is one the library refuses with FWERR_INVALID_CHANNEL, and 0x3F stands
    // for no bus manager.
    std::uint32_t bandwidth = s1394::kBandwidthAvailableInitial, channelsHi = ~0u, channelsLo = ~0u, broadcast = 0x1F, busManager = 0x3F;
    // Offset 0 matches no register, so no race happens until a test sets raceOn and raceCount.
    std::uint64_t raceOn = 0;
    int raceCount = 0;
    std::int64_t raceChange = 0;
    int locks = 0;
};

// The helpers give two views to compare: bus0() is the simulated bus itself, while the others go
// through the opened library and so need openAll() first.
class Classes : public LibraryBed {
public:
    s1394::Bus& bus0() { return buses->bed().bus(); }
    USHORT localNode()
    {
        USHORT n = 0;
        EXPECT_EQ(GetLocalNodeNumber(iface->driverHandle(), &n), 0u);
        return n;
    }
    // The generation as the library knows it, which lags behind bus0().generation() after a reset.
    // While the table is busy the call fails, so use it only once the bed has settled.
    ULONG generation()
    {
        ULONG g = 0;
        EXPECT_EQ(bus->GetBusGeneration(&g), 0u);
        return g;
    }
    std::unique_ptr<C1394Device> device(const sim::units::Unit& unit)
    {
        C1394NodeRecord* r = recordOf(unit);
        EXPECT_NE(r, nullptr);
        auto d = std::make_unique<C1394Device>(bus.get(), r);
        EXPECT_EQ(d->Open(), 0u);
        return d;
    }
    std::unique_ptr<C1394Device> localDevice()
    {
        C1394NodeRecord* r = nullptr;
        EXPECT_EQ(bus->GetLocalDeviceOID(&r), 0u);
        auto d = std::make_unique<C1394Device>(bus.get(), r);
        EXPECT_EQ(d->Open(), 0u);
        return d;
    }
};

TEST_F(Classes, InterfaceStateAndLocalNodeRules)
{
    openAll();
    // The high word carries bus, node and the upper 16 offset bits. With 0xFFFF there, low word
    // 0xF0000404 addresses offset 0xFFFFF0000404.
    const ULONG high = MakeAddressHigh(kLocalBusNumber, localNode(), 0xFFFF);
    const std::vector<std::uint8_t> rom = host().configRomImage();
    ULONG length = 8;
    BYTE bytes[0x800] = {};
    // The host's ROM without a bus transaction, cut at the window's end.
    ASSERT_EQ(iface->ReadBlock(0xF0000404, high, 0, &length, bytes), 0u);
    EXPECT_EQ(length, 8u);
    // The ROM window starts at 0xF0000400, so address 0xF0000404 is byte 4 of the image.
    EXPECT_TRUE(std::equal(bytes, bytes + 8, rom.begin() + 4));
    // length is the size wanted going in and the size read coming out. The window ends at
    // 0xF0000800, so a read from 0xF0000700 gets 0x100 of the 0x800 bytes asked for.
    length = 0x800;
    ASSERT_EQ(iface->ReadBlock(0xF0000700, high, 0, &length, bytes), 0u);
    EXPECT_EQ(length, 0x100u);
    EXPECT_TRUE(std::equal(bytes, bytes + 0x100, rom.begin() + 0x300));
    length = 4;
    EXPECT_EQ(iface->ReadBlock(0xF0000000, high, 0, &length, bytes), FWERR_NOT_FOUND);
    EXPECT_EQ(length, 0u);
    // The failed read set length to 0, so it has to be filled in again before the next call.
    length = 4;
    ULONG64 old64 = 0;
    ULONG old = 0;
    EXPECT_EQ(iface->WriteBlock(0xF0000234, high, 0, &length, bytes), FWERR_LOCAL_NODE);
    EXPECT_EQ(iface->Lock32(0xF0000234, high, 0, 0, 1, &old), FWERR_LOCAL_NODE);
    EXPECT_EQ(iface->Lock64(0xF0000234, high, 0, 0, 0, 1, 1, &old64), FWERR_LOCAL_NODE);

    // A unit's register in an explicit generation; a stale one is refused by the driver.
    auto unit = units()[0];
    const ULONG unitHigh = MakeAddressHigh(kLocalBusNumber, USHORT(unit->phyId()), 0xFFFF);
    ULONG q = 0;
    ASSERT_EQ(iface->ReadQuadlet(0xF0000400, unitHigh, generation(), &q), 0u);
    // The top byte of the first ROM quadlet is the length of the bus information block, here four
    // quadlets.
    EXPECT_EQ(q >> 24, 4u);
    EXPECT_NE(iface->ReadQuadlet(0xF0000400, unitHigh, generation() - 1, &q), 0u);

    // Address spaces: size limits and store bounds.
    C1394AddressSpace* space = nullptr;
    EXPECT_EQ(iface->AllocateAddressSpace(0, nullptr, nullptr, &space), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(iface->AllocateAddressSpace(4097, nullptr, nullptr, &space), FWERR_INVALID_PARAMETER);
    C1394AddressSpace *small = nullptr, *whole = nullptr;
    ASSERT_EQ(iface->AllocateAddressSpace(100, nullptr, nullptr, &small), 0u);
    ASSERT_EQ(iface->AllocateAddressSpace(4096, nullptr, nullptr, &whole), 0u);
    ULONG64 a = 0, b = 0;
    ASSERT_EQ(iface->GetAddressSpaceAddress(small, &a), 0u);
    ASSERT_EQ(iface->GetAddressSpaceAddress(whole, &b), 0u);
    // A space of 100 bytes still takes up a whole 4096-byte slot, so the next space starts 0x1000
    // further on.
    EXPECT_EQ(b - a, 0x1000u);
    // Offset plus length may reach the size but not pass it: 100 + 1 is refused for a 100-byte
    // space, 99 + 1 is allowed. A length of zero is refused as well.
    EXPECT_EQ(iface->ReadAddressSpace(small, 100, 1, bytes), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(iface->ReadAddressSpace(small, 99, 1, bytes), 0u);
    EXPECT_EQ(iface->ReadAddressSpace(small, 0, 0, bytes), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(iface->DisposeAddressSpace(nullptr), FWERR_INVALID_PARAMETER);

    // Close disposes both spaces and stops both threads; a closed interface answers 4612.
    ASSERT_EQ(bus->Close(), 0u);
    ASSERT_EQ(iface->Close(), 0u);
    // The interface is closed by now, so the test asks the driver through a handle of its own,
    // which the count below includes.
    HANDLE probe = openBus(u"\\jmdcp");
    JMDBUS_DRIVER_STATUS s{};
    ASSERT_TRUE(jmdbus::testing::control(probe, IOCTL_JMDBUS_GET_DRIVER_STATUS, nullptr, 0, &s, sizeof s).ok);
    CloseHandle(probe);
    EXPECT_EQ(s.OpenHandles, 4u);  // the probe, the table's handle and the two watchers
    EXPECT_EQ(iface->ReadQuadlet(0xF0000400, unitHigh, 0, &q), FWERR_NOT_OPEN);
    EXPECT_EQ(iface->GetBuses(0, nullptr, nullptr), FWERR_NOT_OPEN);
    EXPECT_EQ(iface->AllocateAddressSpace(4, nullptr, nullptr, &space), FWERR_NOT_OPEN);
    EXPECT_FALSE(iface->FindBusByID(kLocalBusNumber, nullptr, nullptr));
    // A new range gets the first slot again: both were freed.
    ASSERT_EQ(iface->Open(), 0u);
    ASSERT_EQ(iface->AllocateAddressSpace(4, nullptr, nullptr, &space), 0u);
    ASSERT_EQ(iface->GetAddressSpaceAddress(space, &b), 0u);
    EXPECT_EQ(b, a);
    C1394BusRecord* record = nullptr;
    LONG marker = 0;
    EXPECT_TRUE(iface->FindBusByID(kLocalBusNumber, &record, &marker));
    EXPECT_EQ(marker, -1);
    EXPECT_FALSE(iface->FindBusByID(5, &record, &marker));
}

TEST_F(Classes, TopologyRootAndIrmOfTheBed)
{
    openAll();
    // After the root correction: host (phy 0) - HT470DS (1) - HT470R (2, root), a chain.
    C1394TopologyMap map;
    ASSERT_EQ(bus->GetTopologyMap(&map), 0u);
    EXPECT_EQ(map.generation, bus0().generation());
    ASSERT_EQ(map.nodeCount, 3u);
    // parent is the index of the neighbour nearer the root, and 0xFFFF marks the root itself: 0
    // leads to 1, 1 leads to 2.
    EXPECT_EQ(map.nodes[0].parent, 1u);
    EXPECT_EQ(map.nodes[1].parent, 2u);
    EXPECT_EQ(map.nodes[2].parent, 0xFFFFu);
    EXPECT_EQ(map.nodes[0].childPorts, 0u);
    EXPECT_EQ(map.nodes[1].childPorts, 1u);
    EXPECT_EQ(map.nodes[2].childPorts, 1u);
    EXPECT_EQ(map.nodes[1].selfId, bus0().topology()->selfIds[1]);
    USHORT id = 0;
    ASSERT_EQ(bus->GetRootNodeID(&id), 0u);
    EXPECT_EQ(id, 2u);
    C1394NodeRecord* root = nullptr;
    ASSERT_EQ(bus->FindRootNodeRecord(&root), 0u);
    EXPECT_EQ(root, recordOf(*buses->bed().unit("HT470R")));
    ULONG g = 0;
    ASSERT_EQ(bus->GetIRMNodeID(&id, &g), 0u);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(g, bus0().generation());
    // The bus manager register of the root: no bus manager (63).
    ASSERT_EQ(bus->GetBusManagerNodeID(&id, &g), 0u);
    EXPECT_EQ(id, 0xFFFFu);
    USHORT busId = 0;
    ULONG value = 0;
    ASSERT_EQ(bus->GetBusID(&busId, &value), 0u);
    EXPECT_EQ(busId, 1023u);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    ASSERT_EQ(bus->GetIRMBroadcastChannel(&value, &g), 0u);
    EXPECT_EQ(value, s1394::kBroadcastChannelInitial);
}

TEST_F(Classes, ChannelsAndBandwidthOnTheUnitsIrm)
{
    openAll();
    const ULONG g = generation();
    auto irm = buses->bed().unit("HT470R");
    // Reads the register straight from the simulated unit, so the checks do not depend on the
    // library's own answers.
    auto reg = [&](std::uint64_t a) { return irm->irmRegister(a); };
    ULONG64 mask = 0;
    ASSERT_EQ(bus->GetChannelsAvailable(&mask), 0u);
    EXPECT_EQ(mask, ~0ull);
    ULONG channel = 99;
    ASSERT_EQ(bus->AllocateChannel(&channel, g), 0u);
    EXPECT_EQ(channel, 0u);
    ASSERT_EQ(bus->AllocateSpecificChannel(33, g), 0u);
    EXPECT_EQ(bus->AllocateSpecificChannel(33, g), FWERR_NO_CHANNEL);
    // Channel 33 is the second bit from the top of the LO register: 0x80000000 >> (33 - 32) is
    // 0x40000000, and clearing it leaves 0xBFFFFFFF. Channel 0 was taken from HI and does not show
    // here.
    EXPECT_EQ(reg(s1394::kCsrChannelsAvailableLo), 0xBFFFFFFFu);
    EXPECT_EQ(bus->FreeChannel(40, g), 0u);  // free already: nothing written
    EXPECT_EQ(reg(s1394::kCsrChannelsAvailableLo), 0xBFFFFFFFu);
    EXPECT_EQ(bus->AllocateSpecificChannel(64, g), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(bus->FreeChannel(64, g), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(bus->AllocateChannel(&channel, g + 1), FWERR_GENERATION_MISMATCH);
    ULONG units = 0;
    ASSERT_EQ(bus->GetBandwidthAvailable(&units), 0u);
    EXPECT_EQ(units, s1394::kBandwidthAvailableInitial);
    ASSERT_EQ(bus->AllocateBandwidth(1000, g), 0u);
    // More than is left, so the request is refused whole: the register still shows only the 1000
    // units taken before.
    EXPECT_EQ(bus->AllocateBandwidth(5000, g), FWERR_NO_BANDWIDTH);
    EXPECT_EQ(reg(s1394::kCsrBandwidthAvailable), s1394::kBandwidthAvailableInitial - 1000);
    // Freed again: the registers are back at their initial values.
    ASSERT_EQ(bus->FreeBandwidth(1000, g), 0u);
    ASSERT_EQ(bus->FreeChannel(33, g), 0u);
    ASSERT_EQ(bus->FreeChannel(channel, g), 0u);
    EXPECT_EQ(reg(s1394::kCsrBandwidthAvailable), s1394::kBandwidthAvailableInitial);
    EXPECT_EQ(reg(s1394::kCsrChannelsAvailableHi), s1394::kChannelsAvailableInitial);
    EXPECT_EQ(reg(s1394::kCsrChannelsAvailableLo), s1394::kChannelsAvailableInitial);

    // HI empty, LO = 0x40000000: channel 33; then none.
    auto device = this->device(*irm);
    ULONG old = 0;
    // The swaps expect all ones, which holds only because everything was freed above. The returned
    // status tells that the transaction went through, not that the value was swapped.
    ASSERT_EQ(device->Lock32(0xF0000224, 0xFFFF, ~0u, 0, &old), 0u);
    ASSERT_EQ(device->Lock32(0xF0000228, 0xFFFF, ~0u, 0x40000000, &old), 0u);
    ASSERT_EQ(bus->AllocateChannel(&channel, g), 0u);
    EXPECT_EQ(channel, 33u);
    EXPECT_EQ(bus->AllocateChannel(&channel, g), FWERR_NO_CHANNEL);
}

TEST_F(Classes, ARacedCompareSwapEndsWithExactlyTheRequestedChange)
{
    openAll();
    auto irm = std::make_shared<IrmNode>(0x00A0DE0000B00001ull);
    ASSERT_TRUE(bus0().attach(irm));
    bus0().holdRoot(*irm);  // the highest phy id: the IRM
    // Waits for both the library's record of a unit and the new node's IRM role, since the
    // compare-swaps below must reach irm and not the HT470R.
    resetAndSettle([&] { return recordOf(*units()[0]) && bus0().topology()->irmPhyId == bus0().phyIdOf(*irm); });
    USHORT id = 0;
    ULONG g = 0;
    ASSERT_EQ(bus->GetIRMNodeID(&id, &g), 0u);
    ASSERT_EQ(id, bus0().phyIdOf(*irm));
    {
        std::lock_guard l(irm->m);
        irm->raceOn = s1394::kCsrBandwidthAvailable;
        irm->raceCount = 2;
        irm->raceChange = -100;  // another client takes 100 units, twice, just before our swap
    }
    ASSERT_EQ(bus->AllocateBandwidth(300, g), 0u);
    // Starting from 4915, the first swap finds 4815 and the second 4715, both lower than their
    // arguments. The third matches 4715 and stores 4415, so the other client's 200 units stay
    // taken.
    EXPECT_EQ(irm->bandwidth, s1394::kBandwidthAvailableInitial - 200 - 300);
    EXPECT_EQ(irm->locks, 3);  // two swaps lost the race, the third went through
    {
        std::lock_guard l(irm->m);
        irm->raceOn = s1394::kCsrChannelsAvailableHi;
        irm->raceCount = 1;
        irm->raceChange = -std::int64_t(0x80000000u);  // channel 0 taken by the other client
    }
    ULONG channel = 0;
    ASSERT_EQ(bus->AllocateChannel(&channel, g), 0u);
    EXPECT_EQ(channel, 1u);
    // The other client turns 0xFFFFFFFF into 0x7FFFFFFF. The retry must then choose anew from that
    // value: the highest free bit is 0x40000000, channel 1, and clearing it leaves 0x3FFFFFFF.
    EXPECT_EQ(irm->channelsHi, 0x3FFFFFFFu);
    ULONG value = 0;
    // The register's value is handed out even though the call reports an error.
    EXPECT_EQ(bus->GetIRMBroadcastChannel(&value, &g), FWERR_INVALID_CHANNEL);  // 0x0000001F
    EXPECT_EQ(value, 0x1Fu);
}

TEST_F(Classes, NoIrmMeansAGenerationMismatchForAnyGeneration)
{
    // The units go before the library opens, so it starts on a bus that holds only the host.
    for (const auto& u : units()) ASSERT_TRUE(u->unplug());
    clock.advance(100ms);
    openAll();
    USHORT id = 0;
    ULONG g = 0;
    ASSERT_EQ(bus->GetIRMNodeID(&id, &g), 0u);
    EXPECT_EQ(id, 0xFFFFu);
    EXPECT_EQ(g, 0xFFFFFFFFu);
    ULONG channel = 0;
    // Even the current generation is refused, because without an IRM the library has 0xFFFFFFFF to
    // compare it with.
    EXPECT_EQ(bus->AllocateChannel(&channel, generation()), FWERR_GENERATION_MISMATCH);
    EXPECT_EQ(bus->AllocateBandwidth(1, generation()), FWERR_GENERATION_MISMATCH);
}

TEST_F(Classes, BusyTableDuringARootCorrection)
{
    openAll();
    auto unit = buses->bed().unit("HT470DS");
    // Taken before the reset, so the end of the test can show that the same record object is bound
    // again and not replaced.
    C1394NodeRecord* record = recordOf(*unit);
    ASSERT_NE(record, nullptr);
    // The host made root again: the library corrects it, and is busy until the next reset is seen.
    bus0().holdRoot(host());
    bus0().resetBus();
    ASSERT_TRUE(settle([&] { return table().forceRootAttempts[0].load() > 0; }));  // busy until the clock delivers that reset
    EXPECT_TRUE(table().isBusy());
    ULONG count = 0;
    // These calls answer at once on the test thread with the clock standing still; they do not
    // wait for the refresh.
    EXPECT_EQ(bus->GetDevices(0, nullptr, &count), FWERR_BUSY);
    ULONG g = 0;
    EXPECT_EQ(bus->GetBusGeneration(&g), FWERR_BUSY);
    EXPECT_EQ(bus->GetLocalDeviceOID(nullptr), FWERR_BUSY);
    C1394NodeRecord* found = nullptr;
    // Unlike the calls above, this one is not refused while the table is busy. It gets its answer
    // while the clock moves, and the record then carries the phy id and generation after the
    // correction.
    EXPECT_TRUE(whileAdvancing([&] { return bus->FindDeviceByOID(ULONG(unit->uniqueId()), ULONG(unit->uniqueId() >> 32), &found); }));
    EXPECT_EQ(found, record);
    EXPECT_EQ(found->nodeNumber, unit->phyId());
    EXPECT_EQ(found->generation, bus0().generation());
}

TEST_F(Classes, BusHandlersAndState)
{
    openAll();
    std::atomic<int> n{0};
    // Atomic because the handler runs on a thread of the library while the test thread polls the
    // count.
    auto cb = [](void* c) { ++*static_cast<std::atomic<int>*>(c); };
    ASSERT_EQ(bus->AddBusResetHandler(cb, &n), 0u);
    ASSERT_EQ(bus->AddBusResetHandler(cb, &n), 0u);  // once
    // Adding the same pair again succeeded but must not register it twice; a second call would
    // push n past 1.
    resetAndSettle([&] { return n.load() == 1; });
    // A handler is identified by function and context together, so the same function with another
    // context is not found.
    int other = 0;
    EXPECT_EQ(bus->RemoveBusResetHandler(cb, &other), FWERR_NOT_FOUND);
    ASSERT_EQ(bus->RemoveBusResetHandler(cb, &n), 0u);
    ASSERT_EQ(bus->Close(), 0u);
    EXPECT_EQ(bus->AddBusResetHandler(cb, &n), FWERR_NOT_OPEN);
    EXPECT_EQ(bus->GetDevices(0, nullptr, nullptr), FWERR_NOT_OPEN);
    EXPECT_FALSE(bus->FindDeviceByNodeID(0, nullptr));
    EXPECT_THROW(C1394Device(bus.get(), table().nodes[0][0]), ULONG);
    ASSERT_EQ(bus->Open(), 0u);
    ULONG count = 0;
    C1394NodeRecord* one = nullptr;
    // The array has room for one record, yet count reports all three nodes: it is the number
    // present, not the number written.
    ASSERT_EQ(bus->GetDevices(1, &one, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_NE(one, nullptr);
    ASSERT_EQ(iface->Close(), 0u);
    EXPECT_THROW(C1394Bus(iface.get(), bus->GetRecord()), ULONG);
}

TEST_F(Classes, DeviceTransactionsFollowTheGeneration)
{
    openAll();
    auto unit = buses->bed().unit("HT470DS");
    auto dev = device(*unit);
    ULONG q = 0;
    ASSERT_EQ(dev->ReadQuadlet(0xF0000404, 0xFFFF, &q), 0u);
    // The second ROM quadlet is the bus name, the ASCII characters 1394.
    EXPECT_EQ(q, 0x31333934u);
    ULONG low = 0, high = 0;
    ASSERT_EQ(dev->GetDeviceOID(&low, &high), 0u);
    EXPECT_EQ((ULONG64(high) << 32) | low, unit->uniqueId());
    // A reset the library has not yet seen: every transaction refused until the record is re-bound.
    bus0().resetBus();
    // The clock has not moved since the reset, so the device still sends with its old generation.
    EXPECT_EQ(dev->ReadQuadlet(0xF0000404, 0xFFFF, &q), FWERR_GENERATION_MISMATCH);
    ULONG length = 4;
    EXPECT_EQ(dev->WriteBlock(0xF0000234, 0xFFFF, &length, &q), FWERR_GENERATION_MISMATCH);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(dev->Lock32(0xF0000220, 0xFFFF, 1, 2, &q), FWERR_GENERATION_MISMATCH);
    // Both conditions are needed: the table may not look busy before the reset is noticed, and
    // only the record's generation shows that it was bound again.
    ASSERT_TRUE(settle([&] { return !table().isBusy() && dev->GetRecord()->generation == bus0().generation(); }));
    ASSERT_EQ(dev->ReadQuadlet(0xF0000404, 0xFFFF, &q), 0u);

    // Broadcast channel of the unit; cycle-master capability read once, retried after a failure.
    ASSERT_EQ(dev->GetBroadcastChannel(&q), 0u);
    EXPECT_EQ(q, s1394::kBroadcastChannelInitial);
    ASSERT_EQ(dev->SetBroadcastChannel(0x80000005), 0u);
    ASSERT_EQ(dev->GetBroadcastChannel(&q), 0u);
    EXPECT_EQ(q, 0x80000005u);
    sim::units::AsyncFault f;
    f.kind = sim::units::AsyncFault::Kind::DataError;
    // The fault covers the single quadlet at 0xFFFFF0000408. The first query fails on it and
    // answers false, but that answer is not kept, so the next query reads again and gets true.
    f.begin = 0xFFFFF0000408;
    f.end = 0xFFFFF000040C;
    unit->injectFault(f);
    EXPECT_FALSE(dev->IsCycleMasterCapable());
    EXPECT_TRUE(dev->IsCycleMasterCapable());
    // If the answer were fetched again, the unit's request count would rise; an equal count shows
    // it came from the stored value.
    const int served = int(unit->stats().requestsServed);
    EXPECT_TRUE(dev->IsCycleMasterCapable());
    EXPECT_EQ(int(unit->stats().requestsServed), served);  // fetched once

    // The local node: ROM window reads only, no writes or locks (and no driver call for them).
    auto local = localDevice();
    BYTE b[16];
    length = 16;
    // Only 8 of the 16 bytes lie before the window's end at 0xF0000800, so the read is cut short
    // and still succeeds.
    ASSERT_EQ(local->ReadBlock(0xF00007F8, 0xFFFF, &length, b), 0u);
    EXPECT_EQ(length, 8u);
    length = 4;
    // Outside the window the device answers FWERR_INVALID_PARAMETER, where the interface's own
    // ReadBlock answers FWERR_NOT_FOUND.
    EXPECT_EQ(local->ReadBlock(0xF0000000, 0xFFFF, &length, b), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(length, 0u);
    length = 4;
    EXPECT_EQ(local->WriteBlock(0xF0000234, 0xFFFF, &length, b), FWERR_LOCAL_NODE);
    EXPECT_EQ(local->WriteQuadlet(0xF0000234, 0xFFFF, 1), FWERR_LOCAL_NODE);
    ULONG64 old = 0;
    EXPECT_EQ(local->Lock64(0xF0000234, 0xFFFF, 0, 0, 1, 1, &old), FWERR_LOCAL_NODE);
    EXPECT_EQ(local->GetBroadcastChannel(&q), FWERR_LOCAL_NODE);
    EXPECT_FALSE(local->IsCycleMasterCapable());
    EXPECT_EQ(local->ForceRoot(), FWERR_INVALID_PARAMETER);
    EXPECT_FALSE(local->IsRootNode());

    // ForceRoot: the root stays without a PHY packet; another unit becomes root.
    auto rootUnit = buses->bed().unit("HT470R");
    auto root = device(*rootUnit);
    EXPECT_TRUE(root->IsRootNode());
    // Serves two checks: forcing the present root must leave it unchanged, so it is still the
    // right starting point for the wait after dev's ForceRoot.
    const ULONG before = bus0().generation();
    EXPECT_EQ(root->ForceRoot(), 0u);
    EXPECT_EQ(bus0().generation(), before);
    ASSERT_EQ(dev->ForceRoot(), 0u);
    settleAfter(before, [&] { return dev->IsRootNode(); });
    auto t = bus0().topology();
    EXPECT_EQ(t->byPhy[t->rootPhyId].get(), unit.get());
    EXPECT_EQ(dev->Close(), 0u);
    EXPECT_EQ(dev->ReadQuadlet(0xF0000404, 0xFFFF, &q), FWERR_NOT_OPEN);
    ASSERT_TRUE(unit->unplug());
    // The generation is read after the unplug, and settleAfter waits for a strictly greater one.
    // Subtracting one lets the current generation count; otherwise the wait would need yet another
    // reset.
    settleAfter(bus0().generation() - 1);
    // The device is closed as well, yet the answer is no longer FWERR_NOT_OPEN: a missing node
    // takes precedence over a closed device.
    EXPECT_EQ(dev->ReadQuadlet(0xF0000404, 0xFFFF, &q), FWERR_NOT_PRESENT);
    EXPECT_EQ(dev->Open(), FWERR_NOT_PRESENT);
}

}  // namespace
