/*
 * Exercises a simulated IEEE 1394 host controller against a fake unit on a simulated bus, covering
 * its configuration ROM, bus resets, asynchronous transactions, address ranges, FCP frames and
 * isochronous resources. Simulated time stands still until a test moves the manual scheduler, so
 * deferred callbacks, response delays and timeouts arrive at points the test picks. Traffic runs
 * both ways: the host sends requests that the unit records, and the unit sends requests to
 * addresses the host serves. An operation either returns its final status at once or returns
 * STATUS_PENDING and reports through a completion, and the fixture's helper folds both routes into
 * one status. A bus reset can change node addresses and advances the generation, so tests read
 * both from the bus when they build a request.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fake_unit.h"
#include "rom_reader.h"
#include "sim1394/host.h"

namespace {

using namespace sim::ieee1394;
using sim::ManualScheduler;
using sim::testing::FakeUnit;
using sim::testing::RomReader;

// Records how often a completion ran and with which status. The callback captures this object's
// address, so a Done has to stay in place and alive until the operation has completed.
struct Done {
    int calls = 0;
    NTSTATUS status = STATUS_PENDING;
    StatusCompletion cb()
    {
        return [this](NTSTATUS s) {
            ++calls;
            status = s;
        };
    }
};

// Declaration order matters here: the bus is built on the scheduler, and the host and unit on the
// bus. Members are destroyed in reverse order, so the scheduler and bus outlive both nodes.
struct HostFixture : ::testing::Test {
    ManualScheduler sched;
    Bus bus{sched};
    std::shared_ptr<HostController> host = HostController::create(bus);
    std::shared_ptr<FakeUnit> unit = std::make_shared<FakeUnit>(bus);

    void SetUp() override
    {
        // Plugging the host before the unit makes the host the root, which the reset test relies
        // on. With two nodes the root has the higher physical ID, so the host starts as 1 and the
        // unit as 0.
        ASSERT_TRUE(host->plug(false));
        ASSERT_TRUE(bus.attach(unit, nullptr, true));
        // Runs the work that the two attachments left due, so that a test body starts on a settled
        // bus and counts its own events alone.
        sched.runDue();
    }

    // Runs an operation to its end: the status it returned, or the completion's.
    NTSTATUS finish(NTSTATUS immediate, Done& d)
    {
        // A status returned directly is the whole answer, so the completion must not have run as
        // well. Otherwise a caller would handle the same operation twice.
        if (immediate != STATUS_PENDING) {
            EXPECT_EQ(d.calls, 0);
            return immediate;
        }
        // Steps one simulated millisecond at a time and gives up after 2000 steps, or two
        // simulated seconds. An operation that never completes then fails the check below instead
        // of hanging the test.
        for (int i = 0; i < 2000 && d.calls == 0; ++i) sched.advance(sim::kMillisecond);
        EXPECT_EQ(d.calls, 1);
        return d.status;
    }

    // Looked up on each call because a bus reset can renumber the nodes; an address saved from
    // before a reset may belong to another node.
    std::uint16_t unitAddress() { return nodeAddress(std::uint8_t(bus.phyIdOf(*unit))); }

    // Reads from the unit with the current address and generation and waits for the result. A
    // blockSize of 0 leaves the packet size to the host, while another value sets the bytes per
    // packet.
    NTSTATUS read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t len, std::uint32_t blockSize = 0)
    {
        AsyncTransfer t;
        t.nodeAddress = unitAddress();
        t.offset = offset;
        t.length = len;
        t.blockSize = blockSize;
        t.generation = bus.generation();
        t.buffer = buf;
        Done d;
        return finish(host->asyncRead(t, d.cb()), d);
    }
};

// --- Local host information and the configuration ROM ------------------------------------

TEST_F(HostFixture, ConfigRomIsAValidRomAndCarriesAddedUnitDirectories)
{
    std::uint8_t rom[1024];
    // The first call offers 100 bytes, which is too little, and gets the needed size written back
    // into len. The second call passes that same variable on, now 1024, and succeeds.
    std::uint32_t len = 100;
    EXPECT_EQ(host->getConfigRom(rom, &len), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(len, 1024u);
    ASSERT_EQ(host->getConfigRom(rom, &len), STATUS_SUCCESS);
    RomReader r(std::vector<std::uint8_t>(rom, rom + 1024));
    ASSERT_TRUE(r.busInfoValid());
    EXPECT_EQ(r.uniqueId(), host->uniqueId());
    auto root = r.root();
    ASSERT_TRUE(root);
    // The unique ID has 64 bits, so shifting right by 40 leaves its top 24 bits, the vendor part
    // that the root directory repeats.
    EXPECT_EQ(root->find(0x03)->value, std::uint32_t(host->uniqueId() >> 40));
    EXPECT_EQ(root->find(0x0C)->value, 0x0083C0u);
    // No unit directory is listed yet. The same lookup after the add and after the removal shows
    // that the entry comes and goes with the handle.
    EXPECT_EQ(root->find(0xD1), nullptr);

    // A unit directory as a driver adds it: header with CRC, entries, bus byte order.
    std::vector<std::uint32_t> dir{0, 0x1200A02D, 0x13010001};
    // The header holds the number of quadlets that follow, here 2, in its upper 16 bits and their
    // CRC in the lower 16. The CRC skips the header itself, hence the subspan starting at 1.
    dir[0] = (2u << 16) | crc16(std::span(dir).subspan(1));
    std::vector<std::uint8_t> bytes(12);
    for (int i = 0; i < 3; ++i) storeBe32(&bytes[4 * i], dir[i]);
    std::uint64_t handle = 0;
    ASSERT_EQ(host->addUnitDirectory(bytes.data(), 12, &handle), STATUS_SUCCESS);
    RomReader r2(host->configRomImage());
    auto root2 = r2.root();
    ASSERT_TRUE(root2);
    ASSERT_NE(root2->find(0xD1), nullptr);
    // The root entry's value says where the directory lies, so the reader follows it rather than
    // assuming a position within the image.
    auto unitDir = r2.directory(root2->find(0xD1)->value);
    ASSERT_TRUE(unitDir);
    EXPECT_EQ(unitDir->find(0x12)->value, 0x00A02Du);
    EXPECT_EQ(unitDir->find(0x13)->value, 0x010001u);
    // Adding a directory also changes the root directory, so a checksum left over from the earlier
    // image would be reported here.
    EXPECT_TRUE(r2.crcFailures().empty());

    // The unit reads it from the bus after the reset.
    host->busReset(0);
    // Fetches the first 64 bytes with a block read over the bus and compares them with the local
    // image, so what other nodes see is tested as well as what local calls return.
    AsyncRequest q;
    q.tcode = TCode::ReadBlock;
    q.destination = host->localNodeAddress();
    q.offset = kConfigRomBase;
    q.length = 64;
    AsyncResponse resp = unit->send(q);
    ASSERT_TRUE(resp.ok());
    auto image = host->configRomImage();
    EXPECT_TRUE(std::equal(resp.data.begin(), resp.data.end(), image.begin()));

    ASSERT_EQ(host->removeUnitDirectory(handle), STATUS_SUCCESS);
    // The handle dies with the first removal, so using it again is an error and not a silent
    // success.
    EXPECT_EQ(host->removeUnitDirectory(handle), STATUS_INVALID_PARAMETER);
    RomReader r3(host->configRomImage());
    EXPECT_EQ(r3.root()->find(0xD1), nullptr);
}

// Directory data must be non-null, non-empty and a whole number of quadlets, which rules out 6
// bytes, and the caller must supply a place for the handle.
TEST_F(HostFixture, UnitDirectoryBadInput)
{
    std::uint8_t data[8] = {};
    std::uint64_t h;
    EXPECT_EQ(host->addUnitDirectory(nullptr, 8, &h), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->addUnitDirectory(data, 0, &h), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->addUnitDirectory(data, 6, &h), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->addUnitDirectory(data, 8, nullptr), STATUS_INVALID_PARAMETER);
    // 1000 bytes is a whole 250 quadlets, so the size is rejected for lack of room: a 1024-byte
    // ROM would have 24 bytes left for its bus information block and root directory.
    std::vector<std::uint8_t> big(1000, 0);
    EXPECT_EQ(host->addUnitDirectory(big.data(), 1000, &h), STATUS_INSUFFICIENT_RESOURCES);
    // A refused add must leave the ROM as it was, still readable and without a unit directory
    // entry.
    RomReader r(host->configRomImage());
    EXPECT_TRUE(r.busInfoValid());
    EXPECT_EQ(r.root()->find(0xD1), nullptr);
}

TEST_F(HostFixture, CsrContentsCarryTheTopologyMap)
{
    std::vector<std::uint8_t> csr(16140);
    ASSERT_EQ(host->readCsr(kTopologyMap, 16140, csr.data()), STATUS_SUCCESS);
    auto t = bus.topology();
    EXPECT_TRUE(std::equal(t->topologyMap.begin(), t->topologyMap.end(), csr.begin()));
    // RomReader serves here as a plain big-endian quadlet reader. Quadlet 1 of the map holds the
    // generation, and the upper half of quadlet 2 the node count, which is 2 for host and unit.
    RomReader map(csr);
    EXPECT_EQ(map.q(1), bus.generation());
    EXPECT_EQ(map.q(2) >> 16, 2u);
    // The read starts 4 bytes before the end of the 64 KB register space and asks for 8, so its
    // second quadlet would fall outside.
    EXPECT_EQ(host->readCsr(kCsrBase + 0x10000 - 4, 8, csr.data()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->readCsr(kTopologyMap, 4, nullptr), STATUS_INVALID_PARAMETER);

    SPEED_MAP speed;
    // The topology map needs 20 bytes: three header quadlets make 12, and one self-ID quadlet for
    // each of the two nodes adds 8. A buffer of 16 is therefore one quadlet short.
    std::vector<std::uint8_t> topo(16);
    EXPECT_EQ(host->getSpeedTopologyMaps(&speed, sizeof speed, topo.data(), 16), STATUS_INVALID_BUFFER_SIZE);
    topo.resize(20);
    ASSERT_EQ(host->getSpeedTopologyMaps(&speed, sizeof speed, topo.data(), 20), STATUS_SUCCESS);
    EXPECT_EQ(loadBe32(topo.data() + 8), (2u << 16) | 2u);
    // The speed map is a flattened table with 64 entries per row, so index 64 * 0 + 1 is the speed
    // between nodes 0 and 1.
    EXPECT_EQ(speed.SPD_Speed_Code[64 * 0 + 1], SCODE_400_RATE);
    EXPECT_EQ(host->getSpeedTopologyMaps(nullptr, 0, nullptr, 0), STATUS_INVALID_PARAMETER);
}

// --- Bus reset, force root and notification ----------------------------------------------

struct ResetCounter {
    int calls = 0;
    // Registration takes a plain function pointer, so the routine is static and finds its counter
    // through the context pointer.
    static void routine(void* ctx) { ++static_cast<ResetCounter*>(ctx)->calls; }
};

TEST_F(HostFixture, ResetNotificationAndForcedRoots)
{
    ResetCounter rc;
    // The same routine with the same context may be registered once; a second attempt is refused,
    // which keeps one reset from being counted twice.
    ASSERT_EQ(host->registerBusResetNotification(&ResetCounter::routine, &rc), STATUS_SUCCESS);
    EXPECT_EQ(host->registerBusResetNotification(&ResetCounter::routine, &rc), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->registerBusResetNotification(nullptr, &rc), STATUS_INVALID_PARAMETER);

    // The host plugged first is the root; a PHY packet makes the unit the root.
    EXPECT_EQ(bus.topology()->rootPhyId, bus.phyIdOf(*host));
    std::uint32_t g = host->generationCount();
    std::uint8_t unitPhy = std::uint8_t(bus.phyIdOf(*unit));
    // Bit 0x8000 asks for a forced root and the low six bits name the node. With the unit at ID 0
    // the quadlet is 0x00008000, and its required inverse is 0xFFFF7FFF. Setting 0x40 changes the
    // packet type bits above the node ID, so that quadlet is refused even with a correct inverse.
    std::uint32_t pcp = 0x8000u | unitPhy;
    EXPECT_EQ(host->sendPhyConfigurationPacket(pcp, pcp), STATUS_INVALID_PARAMETER);                   // not the inverse
    EXPECT_EQ(host->sendPhyConfigurationPacket(pcp | 0x40, ~(pcp | 0x40)), STATUS_INVALID_PARAMETER);  // not a config packet
    ASSERT_EQ(host->sendPhyConfigurationPacket(pcp, ~pcp), STATUS_SUCCESS);
    // The packet just names the next root, and the reset carries it out. The generation rising by
    // exactly one shows that sending the packet caused no reset of its own.
    ASSERT_EQ(host->busReset(0), STATUS_SUCCESS);
    EXPECT_EQ(host->generationCount(), g + 1);
    EXPECT_EQ(rc.calls, 0);  // delivered on the scheduler
    sched.runDue();
    EXPECT_EQ(rc.calls, 1);
    auto t = bus.topology();
    EXPECT_EQ(t->rootPhyId, bus.phyIdOf(*unit));
    // The two nodes have swapped IDs: the unit as root is now 1, and the host has dropped to 0,
    // which gives it the address 0xFFC0.
    EXPECT_EQ(bus.phyIdOf(*unit), 1);
    EXPECT_EQ(host->localNodeAddress(), 0xFFC0);

    // With this flag the host claims the root role back in a single call, with no separate PHY
    // packet.
    ASSERT_EQ(host->busReset(BUS_RESET_FLAGS_FORCE_ROOT), STATUS_SUCCESS);
    sched.runDue();
    EXPECT_EQ(rc.calls, 2);
    EXPECT_EQ(bus.topology()->rootPhyId, bus.phyIdOf(*host));
    EXPECT_EQ(host->busReset(0x10), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(host->deregisterBusResetNotification(&ResetCounter::routine, &rc), STATUS_SUCCESS);
    EXPECT_EQ(host->deregisterBusResetNotification(&ResetCounter::routine, &rc), STATUS_INVALID_PARAMETER);
    // A further reset after deregistering must leave the count at 2, even once the scheduler has
    // run.
    host->busReset(0);
    sched.runDue();
    EXPECT_EQ(rc.calls, 2);
}

// --- Asynchronous transactions -----------------------------------------------------------

TEST_F(HostFixture, ReadsSplitIntoPacketsOfTheNodesPayload)
{
    // The pattern repeats every 256 bytes, so comparing bytes can't tell the two 512-byte packets
    // of the first read apart. The check on the second request's offset does that.
    for (std::size_t i = 0; i < unit->memory.size(); ++i) unit->memory[i] = std::uint8_t(i * 7);
    std::vector<std::uint8_t> buf(1024);
    ASSERT_EQ(read(FakeUnit::kMemory, buf.data(), 1024), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), unit->memory.begin()));
    ASSERT_EQ(unit->requests.size(), 2u);  // 512 bytes each
    EXPECT_EQ(unit->requests[0].tcode, TCode::ReadBlock);
    EXPECT_EQ(unit->requests[1].offset, FakeUnit::kMemory + 512);
    EXPECT_TRUE(unit->requests[0].checkGeneration);

    unit->requests.clear();
    // A block size of 64 overrides the node's larger payload, so 256 bytes take 256 / 64 = 4
    // requests.
    ASSERT_EQ(read(FakeUnit::kMemory + 8, buf.data(), 256, 64), STATUS_SUCCESS);
    EXPECT_EQ(unit->requests.size(), 4u);

    unit->requests.clear();
    // A transfer of exactly one quadlet uses the quadlet transaction code instead of a block read.
    // The first byte comes from memory index 4, so it is 4 * 7 = 28.
    ASSERT_EQ(read(FakeUnit::kMemory + 4, buf.data(), 4), STATUS_SUCCESS);
    ASSERT_EQ(unit->requests.size(), 1u);
    EXPECT_EQ(unit->requests[0].tcode, TCode::ReadQuadlet);
    EXPECT_EQ(buf[0], std::uint8_t(4 * 7));
}

TEST_F(HostFixture, WritesAndLocks)
{
    std::uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    AsyncTransfer t;
    t.nodeAddress = unitAddress();
    // Twelve bytes starting at index 16 fill indexes 16 to 27, and the two checks below look at
    // both ends.
    t.offset = FakeUnit::kMemory + 16;
    t.length = 12;
    t.generation = bus.generation();
    t.buffer = data;
    Done d;
    ASSERT_EQ(finish(host->asyncWrite(t, d.cb()), d), STATUS_SUCCESS);
    EXPECT_EQ(unit->memory[16], 1);
    EXPECT_EQ(unit->memory[27], 12);
    EXPECT_EQ(unit->requests.back().tcode, TCode::WriteBlock);

    AsyncLockRequest l;
    l.nodeAddress = unitAddress();
    l.offset = FakeUnit::kMemory + 16;
    l.argBytes = 4;
    l.dataBytes = 4;
    l.transactionType = LOCK_TRANSACTION_COMPARE_SWAP;
    l.generation = bus.generation();
    // The argument is the value expected in memory, 1 2 3 4 as just written, and the data is its
    // replacement. They match, so memory becomes AA BB CC DD while the result buffer receives the
    // old bytes, hence old[3] is 4.
    std::memcpy(l.arguments, data, 4);
    std::uint8_t now[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    std::memcpy(l.data, now, 4);
    std::uint8_t old[4] = {};
    l.result = old;
    Done d2;
    ASSERT_EQ(finish(host->asyncLock(l, d2.cb()), d2), STATUS_SUCCESS);
    EXPECT_EQ(old[3], 4);
    EXPECT_EQ(unit->memory[16], 0xAA);
    EXPECT_EQ(unit->requests.back().data.size(), 8u);  // argument, then data

    l.transactionType = LOCK_TRANSACTION_FETCH_ADD;
    // Fetch-add has no compare value, so the argument size must be 0 and the packet carries the 4
    // data bytes alone. Adding 1 to AA BB CC DD turns the last byte into DE.
    l.argBytes = 0;
    std::uint8_t one[4] = {0, 0, 0, 1};
    std::memcpy(l.data, one, 4);
    Done d3;
    ASSERT_EQ(finish(host->asyncLock(l, d3.cb()), d3), STATUS_SUCCESS);
    EXPECT_EQ(unit->requests.back().data.size(), 4u);  // data only
    EXPECT_EQ(unit->memory[19], 0xDE);
}

// One row describes how the unit should misbehave, where to read, how far to shift the generation,
// and the status expected. The name is printed when a row fails.
struct StatusCase {
    const char* name;
    int busy;
    bool silent;
    std::uint64_t offset;
    int generationDelta;
    NTSTATUS expected;
};

TEST_F(HostFixture, TransactionStatuses)
{
    const StatusCase cases[] = {
        {"complete", 0, false, FakeUnit::kMemory, 0, STATUS_SUCCESS},
        {"ack busy", 1, false, FakeUnit::kMemory, 0, STATUS_DEVICE_BUSY},
        {"address error", 0, false, 0x1234, 0, STATUS_INVALID_ADDRESS},
        {"no response", 0, true, FakeUnit::kMemory, 0, STATUS_IO_TIMEOUT},
        {"stale generation", 0, false, FakeUnit::kMemory, -1, STATUS_INVALID_GENERATION},
    };
    for (const auto& c : cases) {
        // Both settings are written for each row, so a busy or silent unit from one row doesn't
        // leak into the next.
        unit->busy = c.busy;
        unit->silent = c.silent;
        std::uint8_t buf[4];
        AsyncTransfer t;
        t.nodeAddress = unitAddress();
        t.offset = c.offset;
        t.length = 4;
        // A delta of -1 names the generation before the current one, as a caller would that had
        // missed a bus reset.
        t.generation = bus.generation() + c.generationDelta;
        t.buffer = buf;
        Done d;
        EXPECT_EQ(finish(host->asyncRead(t, d.cb()), d), c.expected) << c.name;
    }
    // The unit answers normally for this last read, so the timeout has to come from the address:
    // the bus has nodes 0 and 1, and nothing is at 9.
    unit->silent = false;
    std::uint8_t buf[4];
    AsyncTransfer t;
    t.nodeAddress = nodeAddress(9);  // nobody there
    t.length = 4;
    t.generation = bus.generation();
    t.buffer = buf;
    Done d;
    EXPECT_EQ(finish(host->asyncRead(t, d.cb()), d), STATUS_IO_TIMEOUT);
}

TEST_F(HostFixture, ResponseTimeMakesTheCallPend)
{
    unit->responseTime = 20 * sim::kMicrosecond;
    std::uint8_t buf[8];
    AsyncTransfer t;
    t.nodeAddress = unitAddress();
    t.offset = FakeUnit::kMemory;
    t.length = 8;
    t.generation = bus.generation();
    t.buffer = buf;
    Done d;
    // Called without the finish helper, whose one-millisecond steps would jump over the moment
    // tested here. The completion must still be outstanding after 19 microseconds and run at
    // exactly 20.
    ASSERT_EQ(host->asyncRead(t, d.cb()), STATUS_PENDING);
    sched.advance(19 * sim::kMicrosecond);
    EXPECT_EQ(d.calls, 0);
    sched.advance(sim::kMicrosecond);
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.status, STATUS_SUCCESS);
}

// Each step spoils one field and the next step restores it, so a rejection can be traced to a
// single cause. The errors come back as return values, and the shared Done must end with no calls.
TEST_F(HostFixture, AsynchronousBadInput)
{
    std::uint8_t buf[8];
    AsyncTransfer t;
    t.nodeAddress = unitAddress();
    t.offset = FakeUnit::kMemory;
    t.length = 8;
    t.generation = bus.generation();
    Done d;
    t.buffer = nullptr;
    EXPECT_EQ(host->asyncRead(t, d.cb()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->asyncWrite(t, d.cb()), STATUS_INVALID_PARAMETER);
    t.buffer = buf;
    t.length = 0;
    EXPECT_EQ(host->asyncRead(t, d.cb()), STATUS_INVALID_PARAMETER);
    t.length = 8;
    t.nodeAddress = 0x0001;  // bus 0
    EXPECT_EQ(host->asyncRead(t, d.cb()), STATUS_INVALID_PARAMETER);

    AsyncLockRequest l;
    l.nodeAddress = unitAddress();
    l.offset = FakeUnit::kMemory;
    l.dataBytes = 4;
    l.argBytes = 4;
    l.result = buf;
    l.transactionType = 7;
    EXPECT_EQ(host->asyncLock(l, d.cb()), STATUS_INVALID_PARAMETER);
    l.transactionType = LOCK_TRANSACTION_COMPARE_SWAP;
    // Compare-swap needs an argument as long as its data, so 8 against 4 is refused.
    l.argBytes = 8;
    EXPECT_EQ(host->asyncLock(l, d.cb()), STATUS_INVALID_PARAMETER);
    l.argBytes = 4;
    l.dataBytes = 2;
    EXPECT_EQ(host->asyncLock(l, d.cb()), STATUS_INVALID_PARAMETER);
    l.dataBytes = 4;
    l.result = nullptr;
    EXPECT_EQ(host->asyncLock(l, d.cb()), STATUS_INVALID_PARAMETER);
    l.result = buf;
    // Moves the target two bytes off quadlet alignment, which a lock doesn't allow.
    l.offset += 2;
    EXPECT_EQ(host->asyncLock(l, d.cb()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(d.calls, 0);
}

// --- Address ranges ----------------------------------------------------------------------

TEST_F(HostFixture, AddressRangesFromThePoolAndAtRequiredOffsets)
{
    std::vector<std::uint8_t> mem(4096);
    AddressRangeSpec s;
    s.backing = mem.data();
    s.length = 4096;
    s.accessType = ACCESS_FLAGS_TYPE_READ | ACCESS_FLAGS_TYPE_WRITE;
    AddressRangeAllocation a1, a2, a3;
    // No offset is required yet, so the host picks one from its pool. The second range begins
    // right where the first one ends, 4096 bytes on.
    ASSERT_EQ(host->allocateAddressRange(s, &a1), STATUS_SUCCESS);
    ASSERT_EQ(host->allocateAddressRange(s, &a2), STATUS_SUCCESS);
    ASSERT_EQ(a1.ranges.size(), 1u);
    EXPECT_EQ(a1.ranges[0].AR_Length, 4096);
    // A bus offset has 48 bits and is stored as a 16-bit high part and a 32-bit low part. Widening
    // before the shift keeps the high bits from being lost.
    std::uint64_t b1 = (std::uint64_t(a1.ranges[0].AR_Off_High) << 32) | a1.ranges[0].AR_Off_Low;
    std::uint64_t b2 = (std::uint64_t(a2.ranges[0].AR_Off_High) << 32) | a2.ranges[0].AR_Off_Low;
    EXPECT_EQ(b2, b1 + 4096);

    s.requiredOffset = 0xFFFF00040000ull;
    ASSERT_EQ(host->allocateAddressRange(s, &a3), STATUS_SUCCESS);
    EXPECT_EQ(a3.ranges[0].AR_Off_High, 0xFFFF);
    EXPECT_EQ(a3.ranges[0].AR_Off_Low, 0x00040000u);
    AddressRangeAllocation again;
    EXPECT_EQ(host->allocateAddressRange(s, &again), STATUS_ADDRESS_ALREADY_EXISTS);
    // The range held runs from 0x40000 to 0x40FFF in the low part, so a start at 0x40800 collides
    // halfway in, although the two starts differ.
    s.requiredOffset = 0xFFFF00040800ull;  // overlaps
    EXPECT_EQ(host->allocateAddressRange(s, &again), STATUS_ADDRESS_ALREADY_EXISTS);
    s.requiredOffset = kConfigRomBase;  // the host's own ROM
    EXPECT_EQ(host->allocateAddressRange(s, &again), STATUS_ADDRESS_ALREADY_EXISTS);
    s.requiredOffset = kFcpResponse;
    EXPECT_EQ(host->allocateAddressRange(s, &again), STATUS_ADDRESS_ALREADY_EXISTS);
    s.requiredOffset = 0x1000000000000ull;  // beyond 48 bits
    EXPECT_EQ(host->allocateAddressRange(s, &again), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(host->freeAddressRange(a3.handle), STATUS_SUCCESS);
    EXPECT_EQ(host->freeAddressRange(a3.handle), STATUS_INVALID_PARAMETER);
    // Once freed, the required offset can be taken again, which shows that the earlier refusals
    // came from the allocation itself.
    s.requiredOffset = 0xFFFF00040000ull;
    EXPECT_EQ(host->allocateAddressRange(s, &again), STATUS_SUCCESS);
    ASSERT_EQ(host->freeAddressRange(a1.handle), STATUS_SUCCESS);
    // Zero means no required offset. Freeing the first range left a 4096-byte gap ahead of the
    // second, and a request of the same size must be placed in that gap.
    s.requiredOffset = 0;
    AddressRangeAllocation a4;
    ASSERT_EQ(host->allocateAddressRange(s, &a4), STATUS_SUCCESS);
    EXPECT_EQ((std::uint64_t(a4.ranges[0].AR_Off_High) << 32) | a4.ranges[0].AR_Off_Low, b1);  // reused

    s.length = 0;
    EXPECT_EQ(host->allocateAddressRange(s, &again), STATUS_INVALID_PARAMETER);
    s.length = 16;
    s.backing = nullptr;  // raw mode without a callback
    EXPECT_EQ(host->allocateAddressRange(s, &again), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->allocateAddressRange(s, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(HostFixture, LongRangesComeInSegments)
{
    std::vector<std::uint8_t> mem(0x20000);
    AddressRangeSpec s;
    s.backing = mem.data();
    // The length field of a segment has 16 bits, and 0xFFFC is the largest multiple of 4 it can
    // hold. For 131072 bytes that gives two segments of 65532 and a third with the remaining 8.
    s.length = 0x20000;
    s.accessType = ACCESS_FLAGS_TYPE_READ;
    AddressRangeAllocation a;
    ASSERT_EQ(host->allocateAddressRange(s, &a), STATUS_SUCCESS);
    ASSERT_EQ(a.ranges.size(), 3u);
    EXPECT_EQ(a.ranges[0].AR_Length, 0xFFFC);
    EXPECT_EQ(a.ranges[2].AR_Length, 0x20000 - 2 * 0xFFFC);
    // A caller's smaller limit replaces the default: 0x20000 / 0x8000 gives exactly 4 segments
    // with no remainder.
    s.maxSegmentSize = 0x8000;
    ASSERT_EQ(host->allocateAddressRange(s, &a), STATUS_SUCCESS);
    EXPECT_EQ(a.ranges.size(), 4u);
}

TEST_F(HostFixture, BackedRangeIsServedAndNotifiedAfterTheAccess)
{
    std::vector<std::uint8_t> mem(256, 0);
    std::vector<AddressNotification> notes;
    std::vector<std::vector<std::uint8_t>> packets;
    AddressRangeSpec s;
    s.backing = mem.data();
    s.length = 256;
    s.accessType = ACCESS_FLAGS_TYPE_READ | ACCESS_FLAGS_TYPE_WRITE | ACCESS_FLAGS_TYPE_LOCK;
    s.notificationOptions = NOTIFY_FLAGS_AFTER_WRITE | NOTIFY_FLAGS_AFTER_LOCK;
    // Starts at a value no byte can have, so the later check tells three cases apart: callback not
    // run, callback run before the write with 0, and callback run after it with 9.
    int seenAtNotify = -1;
    s.callback = [&](AddressNotification& n) {
        seenAtNotify = mem[8];
        notes.push_back(n);
        // The packet bytes are copied during the callback, so the checks further down don't depend
        // on what the notification refers to once it has returned.
        packets.emplace_back(n.requestPacket.begin(), n.requestPacket.end());
    };
    s.context = &mem;
    s.requiredOffset = 0xFFFF00050000ull;
    AddressRangeAllocation a;
    ASSERT_EQ(host->allocateAddressRange(s, &a), STATUS_SUCCESS);

    AsyncRequest w;
    w.tcode = TCode::WriteBlock;
    w.destination = host->localNodeAddress();
    w.offset = 0xFFFF00050008ull;
    w.data = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_TRUE(unit->send(w).ok());
    EXPECT_EQ(mem[8], 9);
    EXPECT_EQ(seenAtNotify, 9);  // the notification comes after the access
    ASSERT_EQ(notes.size(), 1u);
    // The notification gives the position inside the range and not the bus offset: 0x50008 less
    // the range's start at 0x50000 is 8.
    EXPECT_EQ(notes[0].offset, 8u);
    EXPECT_EQ(notes[0].length, 8u);
    EXPECT_EQ(notes[0].kind, std::uint32_t(NOTIFY_FLAGS_AFTER_WRITE));
    EXPECT_EQ(notes[0].requester, nodeAddress(std::uint8_t(bus.phyIdOf(*unit))));
    EXPECT_EQ(notes[0].range, a.handle);
    EXPECT_EQ(notes[0].context, &mem);
    EXPECT_EQ(packets[0][0] >> 4, 1);  // write block

    AsyncRequest r;
    r.tcode = TCode::ReadQuadlet;
    r.destination = host->localNodeAddress();
    r.offset = 0xFFFF00050008ull;
    r.length = 4;
    AsyncResponse rr = unit->send(r);
    ASSERT_TRUE(rr.ok());
    EXPECT_EQ(rr.data, (std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(notes.size(), 1u);  // reads were not asked to be notified

    AsyncRequest l;
    l.tcode = TCode::Lock;
    l.extTcode = LOCK_TRANSACTION_COMPARE_SWAP;
    l.destination = host->localNodeAddress();
    l.offset = 0xFFFF00050008ull;
    l.length = 4;
    // The first four bytes are the value to compare and the last four the replacement. They match
    // what the write left at index 8, so the response returns the old bytes and index 11 becomes
    // 1.
    l.data = {9, 8, 7, 6, 0, 0, 0, 1};
    AsyncResponse lr = unit->send(l);
    ASSERT_TRUE(lr.ok());
    EXPECT_EQ(lr.data, (std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(mem[11], 1);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].kind, std::uint32_t(NOTIFY_FLAGS_AFTER_LOCK));

    // The start lies inside the range, but 0xFC + 8 = 260 passes its 256 bytes, so the write as a
    // whole is answered with an address error.
    w.offset = 0xFFFF000500FCull;  // beyond the range
    EXPECT_EQ(unit->send(w).rcode, RCode::AddressError);
}

TEST_F(HostFixture, BackedRangeRefusesAccessKindsNotAllowed)
{
    std::vector<std::uint8_t> mem(64, 0);
    AddressRangeSpec s;
    s.backing = mem.data();
    s.length = 64;
    s.accessType = ACCESS_FLAGS_TYPE_READ;
    AddressRangeAllocation a;
    ASSERT_EQ(host->allocateAddressRange(s, &a), STATUS_SUCCESS);
    AsyncRequest w;
    w.tcode = TCode::WriteQuadlet;
    w.destination = host->localNodeAddress();
    w.offset = (std::uint64_t(a.ranges[0].AR_Off_High) << 32) | a.ranges[0].AR_Off_Low;
    w.data = {1, 1, 1, 1};
    // The address exists but doesn't permit this kind of access, so the answer is a type error and
    // not an address error, and the backing memory keeps its value.
    EXPECT_EQ(unit->send(w).rcode, RCode::TypeError);
    EXPECT_EQ(mem[0], 0);
}

TEST_F(HostFixture, RawRangeAnswersWithTheCallbacksResponse)
{
    std::vector<std::uint8_t> store(64, 0);
    bool acceptWrites = false;
    int calls = 0;
    AddressRangeSpec s;
    // With no backing memory set, the host stores and answers nothing itself. The callback has to
    // read the request packet and build the reply.
    s.length = 64;
    s.accessType = 15;
    s.requiredOffset = 0xFFFF00040000ull;
    s.callback = [&](AddressNotification& n) {
        ++calls;
        // A quadlet write carries its data in the fourth header quadlet, bytes 12 to 15, so the
        // copy below needs at least 16 bytes.
        ASSERT_GE(n.requestPacket.size(), 16u);
        unsigned tcode = n.requestPacket[0] >> 4;
        AsyncRequest view;  // what the response describes
        view.tcode = TCode(tcode);
        view.source = n.requester;
        AsyncResponse resp;
        if (tcode == 0) {
            // The bytes are stored whether or not the write is accepted; acceptWrites changes just
            // the response code sent back.
            std::memcpy(&store[n.offset], n.requestPacket.data() + 12, 4);
            resp.rcode = acceptWrites ? RCode::Complete : RCode::ConflictError;
        } else if (tcode == 5) {
            view.length = n.length;
            // The notification's offset counts from the start of the range, so it indexes the
            // store directly: a read at 0x40004 copies from index 4.
            resp.data.assign(store.begin() + n.offset, store.begin() + n.offset + n.length);
        } else {
            return;  // no response
        }
        n.respond = true;
        n.response = encodeResponsePacket(view, resp);
    };
    AddressRangeAllocation a;
    ASSERT_EQ(host->allocateAddressRange(s, &a), STATUS_SUCCESS);

    AsyncRequest w;
    w.tcode = TCode::WriteQuadlet;
    w.destination = host->localNodeAddress();
    w.offset = 0xFFFF00040004ull;
    w.data = {0xCA, 0xFE, 0xBA, 0xBE};
    EXPECT_EQ(unit->send(w).rcode, RCode::ConflictError);
    acceptWrites = true;
    EXPECT_TRUE(unit->send(w).ok());
    EXPECT_EQ(store[4], 0xCA);

    AsyncRequest r;
    r.tcode = TCode::ReadBlock;
    r.destination = host->localNodeAddress();
    r.offset = 0xFFFF00040004ull;
    r.length = 4;
    AsyncResponse rr = unit->send(r);
    ASSERT_TRUE(rr.ok());
    EXPECT_EQ(rr.data, (std::vector<std::uint8_t>{0xCA, 0xFE, 0xBA, 0xBE}));

    // No response from the callback: the unit's request times out.
    AsyncRequest l;
    l.tcode = TCode::Lock;
    l.extTcode = 2;
    l.destination = host->localNodeAddress();
    l.offset = 0xFFFF00040000ull;
    l.length = 4;
    l.data.assign(8, 0);
    bool done = false;
    Outcome o{};
    // Sent through the bus directly so that the test can look at the request while it is still
    // open. The completion writes to locals by reference, so time must be moved past the timeout
    // before the test ends.
    bus.transact(*unit, l, [&](const AsyncResponse& x) {
        done = true;
        o = x.outcome;
    });
    EXPECT_FALSE(done);
    sched.advance(200 * sim::kMillisecond);
    EXPECT_TRUE(done);
    EXPECT_EQ(o, Outcome::Timeout);
    // The four calls are the refused write, the accepted write, the read and the unanswered lock.
    EXPECT_EQ(calls, 4);
}

TEST_F(HostFixture, MalformedRawResponseIsNotSent)
{
    AddressRangeSpec s;
    s.length = 64;
    s.accessType = 15;
    s.callback = [&](AddressNotification& n) {
        n.respond = true;
        // Asking to respond isn't enough: a reply that can't be a valid packet is dropped and
        // counted, so the unit sees a timeout instead of broken data.
        n.response.assign(5, 0);  // too short
    };
    AddressRangeAllocation a;
    ASSERT_EQ(host->allocateAddressRange(s, &a), STATUS_SUCCESS);
    AsyncRequest w;
    w.tcode = TCode::WriteQuadlet;
    w.destination = host->localNodeAddress();
    w.offset = (std::uint64_t(a.ranges[0].AR_Off_High) << 32) | a.ranges[0].AR_Off_Low;
    w.data = {1, 2, 3, 4};
    EXPECT_EQ(unit->send(w).outcome, Outcome::Timeout);
    EXPECT_EQ(host->stats().rawMalformedResponses, 1u);
}

// --- FCP ---------------------------------------------------------------------------------

TEST_F(HostFixture, FcpFramesBothWays)
{
    std::vector<FcpArrival> arrivals;
    host->setFcpListener([&](const FcpArrival& a) { arrivals.push_back(a); });
    std::uint8_t frame[512];
    FcpFrame f;
    f.data = frame;
    // The length is the buffer's capacity going in and the frame's size coming out. It falls to 6
    // after a frame arrives, so it is set to 512 again before each later read.
    f.length = 512;
    Done d;
    std::uint64_t ticket = 0;
    // Passing true waits for frames written to the response register, and false for those written
    // to the command register. The ticket identifies this read for a later cancel.
    ASSERT_EQ(host->getFcp(true, &f, d.cb(), &ticket), STATUS_PENDING);

    AsyncRequest w;
    w.tcode = TCode::WriteBlock;
    w.destination = host->localNodeAddress();
    w.offset = kFcpResponse;
    w.data = {0x09, 0xFF, 0x00, 0x00, 0x01, 0x02};
    ASSERT_TRUE(unit->send(w).ok());
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.status, STATUS_SUCCESS);
    EXPECT_EQ(f.length, 6u);
    EXPECT_EQ(frame[0], 0x09);
    EXPECT_EQ(f.nodeAddress, nodeAddress(std::uint8_t(bus.phyIdOf(*unit))));
    // The listener is told of the frame even though a waiting read has already taken it.
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_TRUE(arrivals[0].response);

    // A frame without a waiting read is kept for the next one.
    w.offset = kFcpCommand;
    ASSERT_TRUE(unit->send(w).ok());
    f.length = 512;
    Done d2;
    // The kept frame is handed over during the call, so the status comes back directly and the
    // completion isn't needed.
    EXPECT_EQ(host->getFcp(false, &f, d2.cb(), &ticket), STATUS_SUCCESS);
    EXPECT_EQ(f.length, 6u);

    Done d3;
    f.length = 512;
    ASSERT_EQ(host->getFcp(true, &f, d3.cb(), &ticket), STATUS_PENDING);
    // Cancelling completes the read with STATUS_CANCELLED. After that the ticket no longer names a
    // waiting read, so a second cancel returns false.
    EXPECT_TRUE(host->cancelFcp(ticket));
    EXPECT_EQ(d3.status, STATUS_CANCELLED);
    EXPECT_FALSE(host->cancelFcp(ticket));

    std::uint8_t cmd[4] = {0x01, 0xFF, 0x19, 0x00};
    Done d4;
    ASSERT_EQ(finish(host->sendFcp(false, unitAddress(), cmd, 4, d4.cb()), d4), STATUS_SUCCESS);
    ASSERT_EQ(unit->fcpCommands.size(), 1u);
    EXPECT_EQ(unit->fcpCommands[0][2], 0x19);

    f.length = 0;
    EXPECT_EQ(host->getFcp(true, &f, d4.cb(), &ticket), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->sendFcp(false, unitAddress(), cmd, 0, d4.cb()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->sendFcp(false, unitAddress(), nullptr, 4, d4.cb()), STATUS_INVALID_PARAMETER);

    w.offset = kFcpResponse;
    w.tcode = TCode::ReadBlock;
    w.length = 4;
    EXPECT_EQ(unit->send(w).rcode, RCode::TypeError);  // the FCP registers are written only
}

// --- Isochronous resource manager --------------------------------------------------------

TEST_F(HostFixture, ChannelsAndBandwidthAreCompareSwapsOnTheIrm)
{
    IsochResources res;
    Done d;
    ASSERT_EQ(finish(host->queryResources(SPEED_FLAGS_400, &res, d.cb()), d), STATUS_SUCCESS);
    // Nothing is allocated yet: the full 4915 bandwidth units are free, which at S400 means as
    // many bytes, and a set bit for each of the 64 channels marks it as free.
    EXPECT_EQ(res.bytesPerFrameAvailable, 4915u);
    EXPECT_EQ(res.channelsAvailable, ~0ull);

    ChannelAllocation ch;
    Done d1;
    ASSERT_EQ(finish(host->allocateChannel(ISOCH_ANY_CHANNEL, &ch, d1.cb()), d1), STATUS_SUCCESS);
    // Channels count from the most significant bit of the high register, so taking channel 0
    // clears 0x80000000 and leaves 0x7FFFFFFF.
    EXPECT_EQ(ch.channel, 0u);
    EXPECT_EQ(unit->irmValue(kCsrChannelsAvailableHi), 0x7FFFFFFFu);
    EXPECT_EQ(ch.channelsAvailable, 0x7FFFFFFFFFFFFFFFull);
    Done d2;
    ASSERT_EQ(finish(host->allocateChannel(40, &ch, d2.cb()), d2), STATUS_SUCCESS);
    // Channel 40 is bit 40 - 32 = 8 from the top of the low register. Clearing 0x80000000 >> 8 =
    // 0x00800000 leaves 0xFF7FFFFF.
    EXPECT_EQ(unit->irmValue(kCsrChannelsAvailableLo), 0xFF7FFFFFu);
    Done d3;
    EXPECT_EQ(finish(host->allocateChannel(40, &ch, d3.cb()), d3), STATUS_ALREADY_COMMITTED);
    Done d4;
    ASSERT_EQ(finish(host->freeChannel(40, d4.cb()), d4), STATUS_SUCCESS);
    EXPECT_EQ(unit->irmValue(kCsrChannelsAvailableLo), 0xFFFFFFFFu);
    Done d5;
    EXPECT_EQ(host->allocateChannel(64, &ch, d5.cb()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->freeChannel(64, d5.cb()), STATUS_INVALID_PARAMETER);

    BandwidthAllocation bw;
    Done d6;
    ASSERT_EQ(finish(host->allocateBandwidth(692, SPEED_FLAGS_400, &bw, d6.cb()), d6), STATUS_SUCCESS);
    EXPECT_EQ(unit->irmValue(kCsrBandwidthAvailable), 4915u - 692u);
    EXPECT_EQ(bw.bytesPerFrameAvailable, 4915u - 692u);
    EXPECT_EQ(bw.speedSelected, std::uint32_t(SPEED_FLAGS_400));
    BandwidthAllocation bw2;
    Done d7;
    // After the first allocation 4915 - 692 = 4223 units remain, fewer than the 4300 wanted, so
    // the request fails and the register must stay untouched.
    EXPECT_EQ(finish(host->allocateBandwidth(4300, SPEED_FLAGS_400, &bw2, d7.cb()), d7), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(unit->irmValue(kCsrBandwidthAvailable), 4915u - 692u);
    Done d8;
    ASSERT_EQ(finish(host->allocateBandwidth(100, SPEED_FLAGS_200, &bw2, d8.cb()), d8), STATUS_SUCCESS);
    EXPECT_EQ(unit->irmValue(kCsrBandwidthAvailable), 4915u - 692u - 200u);  // two units per byte at S200
    Done d9;
    // Freeing by handle gives back the 692 units of that allocation and leaves the 200 of the S200
    // one in place. The handle is then spent, so freeing it again is refused.
    ASSERT_EQ(finish(host->freeBandwidth(bw.handle, d9.cb()), d9), STATUS_SUCCESS);
    EXPECT_EQ(host->freeBandwidth(bw.handle, d9.cb()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->irmValue(kCsrBandwidthAvailable), 4915u - 200u);
    EXPECT_EQ(host->allocateBandwidth(0, SPEED_FLAGS_400, &bw2, d9.cb()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host->allocateBandwidth(10, 0, &bw2, d9.cb()), STATUS_INVALID_PARAMETER);
}

TEST(HostIrm, CompareSwapFromTwoContenders)
{
    ManualScheduler sched;
    Bus bus(sched);
    auto h1 = HostController::create(bus);
    HostConfig c2;
    // The second host gets a unique ID of its own instead of sharing the default configuration
    // with the first.
    c2.uniqueId = 0x0001D20000000002ull;
    auto h2 = HostController::create(bus, c2);
    auto irm = std::make_shared<FakeUnit>(bus);
    irm->responseTime = 10 * sim::kMicrosecond;  // both read before either swaps
    ASSERT_TRUE(h1->plug(false));
    ASSERT_TRUE(h2->plug(false));
    ASSERT_TRUE(bus.attach(irm));
    sched.runDue();

    ChannelAllocation c1, c2a;
    Done d1, d2;
    ASSERT_EQ(h1->allocateChannel(ISOCH_ANY_CHANNEL, &c1, d1.cb()), STATUS_PENDING);
    ASSERT_EQ(h2->allocateChannel(ISOCH_ANY_CHANNEL, &c2a, d2.cb()), STATUS_PENDING);
    // Both hosts read 0xFFFFFFFF and try to swap in 0x7FFFFFFF. One succeeds; the other gets
    // 0x7FFFFFFF back, sees that its compare failed, and swaps again for channel 1, leaving
    // 0x3FFFFFFF. That makes three locks in total. Which host wins is left open, so the checks use
    // the sum of the channels.
    sched.advance(sim::kMillisecond);
    ASSERT_EQ(d1.status, STATUS_SUCCESS);
    ASSERT_EQ(d2.status, STATUS_SUCCESS);
    EXPECT_NE(c1.channel, c2a.channel);
    EXPECT_EQ(c1.channel + c2a.channel, 1u);  // channels 0 and 1
    EXPECT_EQ(irm->irmValue(kCsrChannelsAvailableHi), 0x3FFFFFFFu);
    // The loser's first swap returned the winner's value and was not taken.
    int swaps = 0;
    for (const auto& r : irm->requests) swaps += r.isLock();
    EXPECT_EQ(swaps, 3);
}

TEST_F(HostFixture, HeldResourcesAreClaimedAgainAfterABusReset)
{
    ChannelAllocation ch;
    BandwidthAllocation bw;
    Done d1, d2;
    ASSERT_EQ(finish(host->allocateChannel(5, &ch, d1.cb()), d1), STATUS_SUCCESS);
    ASSERT_EQ(finish(host->allocateBandwidth(1000, SPEED_FLAGS_400, &bw, d2.cb()), d2), STATUS_SUCCESS);
    ResetCounter rc;
    host->registerBusResetNotification(&ResetCounter::routine, &rc);
    host->busReset(0);
    // Running the due work has to deliver the notification and finish claiming the resources
    // again, because the registers are checked with no further time passing.
    sched.runDue();
    EXPECT_EQ(rc.calls, 1);
    // Channel 5 is still taken: 0x80000000 >> 5 is 0x04000000, so the register reads 0xFBFFFFFF.
    // Bandwidth stands at 3915, where a second claim counted on top of the first would leave 2915.
    EXPECT_EQ(unit->irmValue(kCsrChannelsAvailableHi), ~(0x80000000u >> 5));
    EXPECT_EQ(unit->irmValue(kCsrBandwidthAvailable), 4915u - 1000u);
    Done d3;
    EXPECT_EQ(finish(host->allocateChannel(5, &ch, d3.cb()), d3), STATUS_ALREADY_COMMITTED);
    Done d4, d5;
    ASSERT_EQ(finish(host->freeChannel(5, d4.cb()), d4), STATUS_SUCCESS);
    // The handle from before the reset still works, and freeing it brings the register back to the
    // full 4915.
    ASSERT_EQ(finish(host->freeBandwidth(bw.handle, d5.cb()), d5), STATUS_SUCCESS);
    EXPECT_EQ(unit->irmValue(kCsrBandwidthAvailable), 4915u);
}

TEST(HostIrm, NoResourceManagerOnTheBus)
{
    ManualScheduler sched;
    Bus bus(sched);
    auto host = HostController::create(bus);
    // Passing false gives a unit that doesn't act as resource manager. Both calls then fail at
    // once through their return value, with no request to wait for.
    auto plain = std::make_shared<FakeUnit>(bus, false);
    ASSERT_TRUE(host->plug(false));
    ASSERT_TRUE(bus.attach(plain));
    ChannelAllocation ch;
    Done d;
    EXPECT_EQ(host->allocateChannel(ISOCH_ANY_CHANNEL, &ch, d.cb()), STATUS_INSUFFICIENT_RESOURCES);
    IsochResources r;
    EXPECT_EQ(host->queryResources(SPEED_FLAGS_400, &r, d.cb()), STATUS_INSUFFICIENT_RESOURCES);
}

}  // namespace
