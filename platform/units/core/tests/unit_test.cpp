/*
 * Runs a simulated host controller and one simulated unit on the same bus and checks what their
 * transactions leave behind: status codes, register contents, ROM images and bus generations. The
 * fixture plugs in both nodes and maps a 64-byte register file into the unit's address space. A
 * test starts a request on the host, and the completion lands in a Done record that the test then
 * inspects. Time stands still until a test advances the manual scheduler, so delays, retries and
 * timeouts can be checked to the millisecond. The peer ROM parsing test needs no bus and builds a
 * unit by itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "rom_reader.h"
#include "sim1394/bytes.h"
#include "sim1394/csr.h"
#include "sim1394/host.h"
#include "simunits/unit.h"

namespace {

using namespace sim::ieee1394;
using namespace sim::units;
using sim::ManualScheduler;
using sim::testing::RomReader;

constexpr std::uint64_t kWindow = 0xFFFFE0000000ull;

// A register file for the CSR dispatch tests.
class Registers : public CsrHandler {
public:
    // Its 64 bytes match the length SetUp passes to mapCsr. The handlers index it with off
    // directly, so off plus the length must stay within it.
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(64, 0);
    std::vector<RequestInfo> seen;
    RCode read(std::uint64_t off, std::uint8_t* out, std::uint32_t len, const RequestInfo& i) override
    {
        // off counts from the start of the mapped window, while the request info carries the full
        // bus address: a write to kWindow + 8 arrives with off 8 and address kWindow + 8.
        seen.push_back(i);
        std::memcpy(out, &mem[off], len);
        return RCode::Complete;
    }
    RCode write(std::uint64_t off, const std::uint8_t* data, std::uint32_t len, const RequestInfo& i) override
    {
        seen.push_back(i);
        std::memcpy(&mem[off], data, len);
        return RCode::Complete;
    }
    RCode lock(std::uint64_t off, std::uint16_t code, const std::uint8_t* arg, const std::uint8_t* data, std::uint8_t* old,
               std::uint32_t size, const RequestInfo&) override
    {
        // The old value has to be copied out first, because applyLock changes mem in place.
        std::memcpy(old, &mem[off], size);
        // arg is null for lock codes that take no argument; an empty span passes that on without
        // pairing a null pointer with a non-zero size.
        std::span<const std::uint8_t> a = arg ? std::span<const std::uint8_t>(arg, size) : std::span<const std::uint8_t>();
        return applyLock(code, a, std::span(data, size), std::span(&mem[off], size)) ? RCode::Complete : RCode::TypeError;
    }
};

// Counts completions as well as keeping the last status, so a test can tell "not yet answered"
// (calls 0) from an answer.
struct Done {
    int calls = 0;
    NTSTATUS status = STATUS_PENDING;
    StatusCompletion cb()
    {
        // The callback holds a pointer to this Done, which therefore must stay in place and
        // outlive the request.
        return [this](NTSTATUS s) {
            ++calls;
            status = s;
        };
    }
};

UnitConfig testUnit(std::uint64_t id = 0x00A0DE00000000F1ull)
{
    UnitConfig c;
    c.name = "test";
    c.uniqueId = id;
    // With these capabilities the unit is elected isochronous resource manager, which the IRM
    // register test relies on.
    c.busOptions.irmc = c.busOptions.cmc = true;
    // A max_rec of 8 allows payloads of 2^(8+1) = 512 bytes, so a 1024-byte ROM read has to be
    // split.
    c.busOptions.maxRec = 8;
    rom::Directory unit;
    unit.immediate(rom::kKeyUnitSpecId, 0x00A02D)
        .immediate(rom::kKeyUnitSwVersion, 0x000300)
        .leaf(rom::kKeyUnitLocation, rom::unitLocationLeafData(kWindow, kWindow + 0x100), true);
    c.root.immediate(rom::kKeyVendor, 0x00A0DE)
        .immediate(rom::kKeyNodeCapabilities, rom::kNodeCapabilities1394)
        .directory(rom::kKeyUnitDirectory, unit);
    c.bootDelay = 100 * sim::kMillisecond;
    return c;
}

struct UnitFixture : ::testing::Test {
    // Declared first because the bus and the unit are built on it; members are destroyed in
    // reverse order, so it also outlives them.
    ManualScheduler sched;
    Bus bus{sched};
    std::shared_ptr<HostController> host = HostController::create(bus);
    std::shared_ptr<Unit> unit = Unit::create(sched, testUnit());
    std::shared_ptr<Registers> regs = std::make_shared<Registers>();

    void SetUp() override
    {
        ASSERT_TRUE(host->plug(false));
        ASSERT_TRUE(unit->plug(bus));
        ASSERT_TRUE(unit->mapCsr(kWindow, 64, regs));
        // Runs the work already due after the two plug-ins without moving the clock, so each test
        // starts at time zero with the unit still booting.
        sched.runDue();
    }

    // Looked up for each request, since a bus reset may give the unit another phy id.
    std::uint16_t unitAddress() { return nodeAddress(std::uint8_t(unit->phyId())); }

    // Starts the read and returns without advancing time. The default generation ~0u stands for
    // the bus's current one; a test passes an older value to check that stale requests are
    // refused. buf and d must stay valid until the completion.
    NTSTATUS hostRead(std::uint64_t offset, std::uint8_t* buf, std::uint32_t len, Done& d, std::uint32_t generation = ~0u)
    {
        AsyncTransfer t;
        t.nodeAddress = unitAddress();
        t.offset = offset;
        t.length = len;
        t.generation = generation == ~0u ? bus.generation() : generation;
        t.buffer = buf;
        return host->asyncRead(t, d.cb());
    }

    // Gives the final status of a request whether it ended at once or later. An immediate result
    // is returned as it is; otherwise time advances in 1 ms steps until d is called, for at most
    // 1000 steps. If nothing has arrived by then, the result is still STATUS_PENDING.
    NTSTATUS settle(NTSTATUS s, Done& d)
    {
        if (s != STATUS_PENDING) return s;
        for (int i = 0; i < 1000 && !d.calls; ++i) sched.advance(sim::kMillisecond);
        return d.status;
    }
};

TEST_F(UnitFixture, RomGainsItsOptionalLeavesAfterTheBootDelay)
{
    EXPECT_FALSE(unit->booted());
    std::vector<std::uint8_t> rom(1024);
    Done d;
    ASSERT_EQ(settle(hostRead(kConfigRomBase, rom.data(), 1024, d), d), STATUS_SUCCESS);
    RomReader boot(rom);
    ASSERT_TRUE(boot.busInfoValid());
    // The top two bits of a ROM key byte give the entry's type: 0xD1 is 0xC0 (directory) with key
    // 0x11, the unit directory, and 0x95 below is 0x80 (leaf) with key 0x15, the unit location.
    auto dir = boot.directory(boot.root()->find(0xD1)->value);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->find(0x95), nullptr);

    sched.advance(100 * sim::kMillisecond);
    EXPECT_TRUE(unit->booted());
    Done d2;
    ASSERT_EQ(settle(hostRead(kConfigRomBase, rom.data(), 1024, d2), d2), STATUS_SUCCESS);
    RomReader full(rom);
    auto dir2 = full.directory(full.root()->find(0xD1)->value);
    ASSERT_TRUE(dir2);
    ASSERT_NE(dir2->find(0x95), nullptr);
    // The low 32 bits of kWindow, 0xFFFFE0000000.
    EXPECT_EQ(dir2->find(0x95)->leaf[1], 0xE0000000u);
    EXPECT_TRUE(full.crcFailures().empty());

    // Writes to the ROM and reads beyond it are refused.
    std::uint8_t q[4];
    Done d3;
    EXPECT_EQ(settle(hostRead(kConfigRomBase + 0x3FC, q, 8, d3), d3), STATUS_INVALID_ADDRESS);
    std::vector<std::uint8_t> big(1024);
    Done d4;
    EXPECT_EQ(settle(hostRead(kConfigRomBase, big.data(), 1024, d4), d4), STATUS_SUCCESS);  // split by max_rec
}

TEST_F(UnitFixture, CsrSpaceDispatchesToHandlers)
{
    std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    AsyncTransfer w;
    w.nodeAddress = unitAddress();
    w.offset = kWindow + 8;
    w.length = 8;
    w.generation = bus.generation();
    w.buffer = data;
    Done d;
    ASSERT_EQ(settle(host->asyncWrite(w, d.cb()), d), STATUS_SUCCESS);
    EXPECT_EQ(regs->mem[8], 1);
    EXPECT_EQ(regs->seen.back().source, host->localNodeAddress());
    EXPECT_EQ(regs->seen.back().address, kWindow + 8);

    std::uint8_t back[4];
    Done d2;
    ASSERT_EQ(settle(hostRead(kWindow + 12, back, 4, d2), d2), STATUS_SUCCESS);
    // The read starts four bytes into the block written at kWindow + 8, so it begins with data[4],
    // which is 5.
    EXPECT_EQ(back[0], 5);

    AsyncLockRequest l;
    l.nodeAddress = unitAddress();
    l.offset = kWindow + 8;
    l.argBytes = l.dataBytes = 8;
    l.transactionType = LOCK_TRANSACTION_COMPARE_SWAP;
    l.generation = bus.generation();
    // The compare value equals what the write above stored, so the swap succeeds: old receives the
    // bytes 1 to 8, and offsets 8 to 15 become 0xEE.
    std::memcpy(l.arguments, data, 8);
    std::memset(l.data, 0xEE, 8);
    std::uint8_t old[8];
    l.result = old;
    Done d3;
    ASSERT_EQ(settle(host->asyncLock(l, d3.cb()), d3), STATUS_SUCCESS);
    EXPECT_EQ(old[7], 8);
    EXPECT_EQ(regs->mem[15], 0xEE);

    Done d4;
    // The first address past the 64-byte window has no handler.
    EXPECT_EQ(settle(hostRead(kWindow + 64, back, 4, d4), d4), STATUS_INVALID_ADDRESS);
    EXPECT_FALSE(unit->mapCsr(kWindow + 32, 64, regs));   // overlaps
    EXPECT_FALSE(unit->mapCsr(kConfigRomBase, 4, regs));  // the framework's
    unit->unmapCsr(kWindow);
    Done d5;
    EXPECT_EQ(settle(hostRead(kWindow, back, 4, d5), d5), STATUS_INVALID_ADDRESS);
}

struct LockCodeCase {
    std::uint32_t code;
    std::uint32_t size;
    // Operands are plain numbers; put and get convert them to and from big-endian bytes of the
    // case's size.
    std::uint64_t before, arg, data, after;
};

// Every extended code from the host to a unit's handler: the operands the unit gets (an
// argument only for codes 1, 2, 5 and 6), the old value back, the new value stored.
TEST_F(UnitFixture, LockCodesEndToEnd)
{
    // Mask swap replaces only the masked bits: 0xAAAA5555 with mask 0x0000FFFF and data 0x1234
    // gives 0xAAAA1234. Bounded add leaves the value alone once it equals the argument (10 stays
    // 10), while wrap add then stores the data (10 becomes 3). Little add treats the bytes as
    // little-endian: FF 00 00 00 plus 01 00 00 00 is 00 01 00 00. The last case carries from the
    // low quadlet into the high one.
    const LockCodeCase cases[] = {
        {LOCK_TRANSACTION_MASK_SWAP, 4, 0xAAAA5555, 0x0000FFFF, 0x00001234, 0xAAAA1234},
        {LOCK_TRANSACTION_COMPARE_SWAP, 4, 7, 7, 9, 9},
        {LOCK_TRANSACTION_COMPARE_SWAP, 4, 7, 8, 9, 7},
        {LOCK_TRANSACTION_FETCH_ADD, 4, 0x000000FF, 0, 1, 0x00000100},
        {LOCK_TRANSACTION_LITTLE_ADD, 4, 0xFF000000, 0, 0x01000000, 0x00010000},
        {LOCK_TRANSACTION_BOUNDED_ADD, 4, 5, 10, 3, 8},
        {LOCK_TRANSACTION_BOUNDED_ADD, 4, 10, 10, 3, 10},
        {LOCK_TRANSACTION_WRAP_ADD, 4, 5, 10, 3, 8},
        {LOCK_TRANSACTION_WRAP_ADD, 4, 10, 10, 3, 3},
        {LOCK_TRANSACTION_COMPARE_SWAP, 8, 0x0000FFFF00000000, 0x0000FFFF00000000, 0xFFC1FFFF00040000, 0xFFC1FFFF00040000},
        {LOCK_TRANSACTION_FETCH_ADD, 8, 0xFFFFFFFF, 0, 1, 0x100000000},
    };
    auto put = [](std::uint8_t* p, std::uint64_t v, std::uint32_t n) {
        // Fills from the last byte backwards, so 0x1234 in four bytes becomes 00 00 12 34.
        for (std::uint32_t i = n; i-- > 0; v >>= 8) p[i] = std::uint8_t(v);
    };
    auto get = [](const std::uint8_t* p, std::uint32_t n) {
        std::uint64_t v = 0;
        for (std::uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
    };
    for (const auto& c : cases) {
        put(&regs->mem[16], c.before, c.size);
        AsyncLockRequest l;
        l.nodeAddress = unitAddress();
        l.offset = kWindow + 16;
        l.dataBytes = c.size;
        // l.arguments is filled for every case, but argBytes stays 0 where the code takes no
        // argument.
        l.argBytes = lockHasArgument(std::uint16_t(c.code)) ? c.size : 0;
        l.transactionType = c.code;
        l.generation = bus.generation();
        put(l.arguments, c.arg, c.size);
        put(l.data, c.data, c.size);
        std::uint8_t old[8] = {};
        l.result = old;
        Done d;
        ASSERT_EQ(settle(host->asyncLock(l, d.cb()), d), STATUS_SUCCESS) << c.code;
        EXPECT_EQ(get(old, c.size), c.before) << c.code;
        EXPECT_EQ(get(&regs->mem[16], c.size), c.after) << c.code;
    }
}

TEST_F(UnitFixture, IrmRegistersStartOverInEveryGeneration)
{
    EXPECT_EQ(bus.topology()->irmPhyId, unit->phyId());
    // The values after a reset: all bandwidth units free, all 64 channels free, broadcast channel
    // 31 (0x1F) with the valid bit set, and 0x3F for "no bus manager".
    EXPECT_EQ(unit->irmRegister(kCsrBandwidthAvailable), 4915u);
    EXPECT_EQ(unit->irmRegister(kCsrChannelsAvailableHi), 0xFFFFFFFFu);
    EXPECT_EQ(unit->irmRegister(kCsrChannelsAvailableLo), 0xFFFFFFFFu);
    EXPECT_EQ(unit->irmRegister(kCsrBroadcastChannel), 0x8000001Fu);
    EXPECT_EQ(unit->irmRegister(kCsrBusManagerId), 0x3Fu);
    ChannelAllocation ch;
    Done d;
    ASSERT_EQ(settle(host->allocateChannel(33, &ch, d.cb()), d), STATUS_SUCCESS);
    // The low register covers channels 32 to 63 from its top bit down, so channel 33 is bit 30,
    // and clearing it turns 0xFFFFFFFF into 0xBFFFFFFF.
    EXPECT_EQ(unit->irmRegister(kCsrChannelsAvailableLo), 0xBFFFFFFFu);
    // A plain write is refused; only compare-swap changes the allocation registers.
    std::uint8_t zero[4] = {};
    AsyncTransfer w;
    w.nodeAddress = unitAddress();
    w.offset = kCsrChannelsAvailableLo;
    w.length = 4;
    w.generation = bus.generation();
    w.buffer = zero;
    Done d2;
    EXPECT_EQ(settle(host->asyncWrite(w, d2.cb()), d2), STATUS_DEVICE_PROTOCOL_ERROR);
    // The registers are restored during the reset itself, but the host's new claim is queued. The
    // full value can only be seen before runDue.
    bus.resetBus();
    EXPECT_EQ(unit->irmRegister(kCsrChannelsAvailableLo), 0xFFFFFFFFu);
    sched.runDue();  // the host claims its channel again
    EXPECT_EQ(unit->irmRegister(kCsrChannelsAvailableLo), 0xBFFFFFFFu);
}

TEST_F(UnitFixture, FcpCommandsGetANotImplementedResponse)
{
    std::uint8_t frame[512];
    FcpFrame f;
    f.data = frame;
    f.length = 512;
    Done got;
    std::uint64_t ticket;
    // The host must be waiting for a response frame before the command goes out; f and frame are
    // filled in when it arrives.
    ASSERT_EQ(host->getFcp(true, &f, got.cb(), &ticket), STATUS_PENDING);
    std::uint8_t cmd[8] = {0x01, 0xFF, 0x18, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    Done sent;
    ASSERT_EQ(settle(host->sendFcp(false, unitAddress(), cmd, 8, sent.cb()), sent), STATUS_SUCCESS);
    ASSERT_EQ(got.calls, 1);
    // length goes in as the buffer's capacity and comes back as the size of the frame, which is
    // why it is set to 512 again before the second getFcp.
    EXPECT_EQ(f.length, 8u);
    // The response repeats the command with its first byte changed from 0x01 to 0x08, the code for
    // "not implemented".
    EXPECT_EQ(frame[0], 0x08);
    EXPECT_EQ(frame[2], 0x18);
    EXPECT_EQ(f.nodeAddress, unitAddress());

    unit->setFcpHandler([](const std::vector<std::uint8_t>& c) {
        auto r = c;
        r[0] = 0x09;  // ACCEPTED
        return r;
    });
    f.length = 512;
    Done got2;
    ASSERT_EQ(host->getFcp(true, &f, got2.cb(), &ticket), STATUS_PENDING);
    Done sent2;
    settle(host->sendFcp(false, unitAddress(), cmd, 8, sent2.cb()), sent2);
    EXPECT_EQ(frame[0], 0x09);
}

TEST_F(UnitFixture, UnitsReadTheHostsRomAfterEachReset)
{
    sched.advance(100 * sim::kMillisecond);  // booted: reads the ROMs of the others
    auto peers = unit->peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_TRUE(peers[0].valid);
    EXPECT_EQ(peers[0].uniqueId, host->uniqueId());
    EXPECT_TRUE(peers[0].unitDirectories.empty());

    // Each entry has its key in the top byte and its value in the low 24 bits: 0x1200A02D is key
    // 0x12 with 0x00A02D. Quadlet 0 is reserved for the header.
    std::vector<std::uint32_t> dir{0, 0x1200A02D, 0x13010001};
    // The header holds the number of following quadlets (2) in its high half and their CRC in the
    // low half, so the entries must be final before it is computed.
    dir[0] = (2u << 16) | crc16(std::span(dir).subspan(1));
    std::uint8_t bytes[12];
    for (int i = 0; i < 3; ++i) storeBe32(bytes + 4 * i, dir[i]);
    std::uint64_t handle;
    ASSERT_EQ(host->addUnitDirectory(bytes, 12, &handle), STATUS_SUCCESS);
    EXPECT_TRUE(unit->peers()[0].unitDirectories.empty());  // not before the reset
    // The unit reads the host's ROM again only after a reset; runDue then carries out that
    // reading.
    host->busReset(0);
    sched.runDue();
    peers = unit->peers();
    ASSERT_EQ(peers.size(), 1u);
    ASSERT_EQ(peers[0].unitDirectories.size(), 1u);
    EXPECT_EQ(peers[0].unitDirectories[0], std::make_pair(0x00A02Du, 0x010001u));
}

TEST(UnitRom, ParsePeerRomRefusesBadCrcs)
{
    ManualScheduler sched;
    auto u = Unit::create(sched, testUnit());
    auto image = u->romImage();
    EXPECT_TRUE(parsePeerRom(image).valid);
    // Quadlets 0 to 4 are the bus information block and quadlet 5 is the root directory's header,
    // so this flips one bit in the directory's first entry and its CRC no longer matches.
    image[4 * 6 + 2] ^= 0x10;
    EXPECT_FALSE(parsePeerRom(image).valid);
    EXPECT_FALSE(parsePeerRom({}).valid);
}

// --- Fault injection ---------------------------------------------------------------------

struct UnitFaultCase {
    const char* name;
    AsyncFault::Kind kind;
    NTSTATUS expected;
};

TEST_F(UnitFixture, InjectedAnswers)
{
    const UnitFaultCase cases[] = {
        {"busy", AsyncFault::Kind::Busy, STATUS_DEVICE_BUSY},
        {"conflict", AsyncFault::Kind::Conflict, STATUS_DEVICE_BUSY},
        {"data error", AsyncFault::Kind::DataError, STATUS_DEVICE_DATA_ERROR},
        {"dropped response", AsyncFault::Kind::Drop, STATUS_IO_TIMEOUT},
    };
    for (const auto& c : cases) {
        AsyncFault f;
        f.kind = c.kind;
        f.begin = kWindow;
        f.end = kWindow + 64;
        unit->injectFault(f);
        std::uint8_t q[4];
        Done d;
        // A dropped response ends as a timeout, which settle reaches by advancing the clock; the
        // others are answers the unit sends.
        EXPECT_EQ(settle(hostRead(kWindow, q, 4, d), d), c.expected) << c.name;
        Done d2;
        EXPECT_EQ(settle(hostRead(kWindow, q, 4, d2), d2), STATUS_SUCCESS) << c.name;  // one request only
    }
    // Outside the faulted addresses nothing changes.
    AsyncFault f;
    f.kind = AsyncFault::Kind::Busy;
    f.begin = kWindow + 32;
    f.end = kWindow + 64;
    // A count of 0 keeps the fault active for any number of requests until clearFaults, unlike the
    // default, which is used up by one.
    f.count = 0;
    unit->injectFault(f);
    std::uint8_t q[4];
    Done d;
    EXPECT_EQ(settle(hostRead(kWindow, q, 4, d), d), STATUS_SUCCESS);
    Done d2, d3;
    EXPECT_EQ(settle(hostRead(kWindow + 32, q, 4, d2), d2), STATUS_DEVICE_BUSY);
    EXPECT_EQ(settle(hostRead(kWindow + 32, q, 4, d3), d3), STATUS_DEVICE_BUSY);  // until cleared
    unit->clearFaults();
    Done d4;
    EXPECT_EQ(settle(hostRead(kWindow + 32, q, 4, d4), d4), STATUS_SUCCESS);
}

TEST_F(UnitFixture, DelayedResponse)
{
    AsyncFault f;
    f.kind = AsyncFault::Kind::Delay;
    f.delay = 5 * sim::kMillisecond;
    unit->injectFault(f);
    std::uint8_t q[4];
    Done d;
    // Not passed to settle, which would advance the clock past the moments checked here: still
    // pending after 4 ms, complete at 5 ms.
    ASSERT_EQ(hostRead(kWindow, q, 4, d), STATUS_PENDING);
    sched.advance(4 * sim::kMillisecond);
    EXPECT_EQ(d.calls, 0);
    sched.advance(sim::kMillisecond);
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.status, STATUS_SUCCESS);
}

TEST_F(UnitFixture, UnitVanishingMidTransaction)
{
    std::uint32_t g = bus.generation();
    AsyncFault f;
    f.kind = AsyncFault::Kind::Vanish;
    unit->injectFault(f);
    std::uint8_t q[4];
    Done d;
    // The request itself makes the unit leave, so the unplugging and its bus reset have already
    // happened when hostRead returns.
    ASSERT_EQ(hostRead(kWindow, q, 4, d), STATUS_PENDING);
    EXPECT_FALSE(unit->plugged());
    EXPECT_EQ(bus.generation(), g + 1);
    // The request was started above, so STATUS_PENDING is passed in just to make settle wait for
    // d.
    EXPECT_EQ(settle(STATUS_PENDING, d), STATUS_IO_TIMEOUT);

    // A unit that leaves while its answer is on the way never answers.
    ASSERT_TRUE(unit->plug(bus));
    sched.runDue();
    AsyncFault slow;
    slow.kind = AsyncFault::Kind::Delay;
    slow.delay = 10 * sim::kMillisecond;
    unit->injectFault(slow);
    Done d2;
    ASSERT_EQ(hostRead(kWindow, q, 4, d2), STATUS_PENDING);
    // 1 ms into the 10 ms delay, so the unit is unplugged with its response still outstanding.
    sched.advance(sim::kMillisecond);
    unit->unplug();
    EXPECT_EQ(settle(STATUS_PENDING, d2), STATUS_IO_TIMEOUT);
}

TEST_F(UnitFixture, BusResetBetweenTwoTransactions)
{
    AsyncFault f;
    f.kind = AsyncFault::Kind::ResetAfter;
    unit->injectFault(f);
    std::uint32_t g = bus.generation();
    std::uint8_t q[4];
    Done d;
    // g is passed explicitly in both reads: the first completes in that generation and the reset
    // follows it, so the second is refused as stale. The default would pick up the new generation
    // and hide this.
    EXPECT_EQ(settle(hostRead(kWindow, q, 4, d, g), d), STATUS_SUCCESS);
    EXPECT_EQ(bus.generation(), g + 1);
    Done d2;
    EXPECT_EQ(settle(hostRead(kWindow, q, 4, d2, g), d2), STATUS_INVALID_GENERATION);
}

TEST_F(UnitFixture, PowerCycleResetsTheBusTwiceAndBootsAgain)
{
    // Longer than the 100 ms boot delay, so the unit has booted before its power is cut.
    sched.advance(200 * sim::kMillisecond);
    ASSERT_TRUE(unit->booted());
    std::uint32_t g = bus.generation();
    unit->powerCycle(50 * sim::kMillisecond);
    EXPECT_FALSE(unit->plugged());
    EXPECT_EQ(bus.topology()->nodeCount(), 1);
    // Leaving the bus causes one reset and coming back 50 ms later another, hence g + 1 here and g
    // + 2 below. The boot delay then starts over from the return.
    EXPECT_EQ(bus.generation(), g + 1);
    sched.advance(50 * sim::kMillisecond);
    EXPECT_TRUE(unit->plugged());
    EXPECT_FALSE(unit->booted());
    EXPECT_EQ(bus.generation(), g + 2);
    EXPECT_EQ(bus.topology()->nodeCount(), 2);
    sched.advance(100 * sim::kMillisecond);
    EXPECT_TRUE(unit->booted());
}

// The unit writes into a raw range of the host whose callback accepts a write only while a
// client waits for it (as the bus driver's range does); otherwise it answers conflict.
TEST_F(UnitFixture, RawRangeWriteIsRetriedAfterAConflict)
{
    bool waiting = false;
    int conflicts = 0, accepted = 0;
    AddressRangeSpec s;
    s.length = 4096;
    s.accessType = 15;
    s.requiredOffset = 0xFFFF00040000ull;
    s.callback = [&](AddressNotification& n) {
        AsyncRequest view;
        // Only the transaction code and the requester are taken over from the request, for
        // encodeResponsePacket to build the matching response.
        view.tcode = TCode(n.requestPacket[0] >> 4);
        view.source = n.requester;
        AsyncResponse r;
        if (waiting) {
            ++accepted;
            // One waiting client takes one write; the next write conflicts unless the test sets
            // the flag again.
            waiting = false;
        } else {
            ++conflicts;
            r.rcode = RCode::ConflictError;
        }
        n.respond = true;
        n.response = encodeResponsePacket(view, r);
    };
    AddressRangeAllocation a;
    ASSERT_EQ(host->allocateAddressRange(s, &a), STATUS_SUCCESS);

    // out and done are written by the completion, possibly long after this lambda has returned, so
    // the caller's variables must live until then.
    auto write = [&](AsyncResponse& out, bool& done) {
        AsyncRequest w;
        w.tcode = TCode::WriteBlock;
        w.destination = host->localNodeAddress();
        w.offset = 0xFFFF00040000ull;
        w.data.assign(8, 0x42);
        unit->sendRequest(std::move(w), [&](const AsyncResponse& r) {
            out = r;
            done = true;
        });
    };
    // With a client waiting: complete at once.
    waiting = true;
    AsyncResponse r1;
    bool done1 = false;
    write(r1, done1);
    ASSERT_TRUE(done1);
    EXPECT_TRUE(r1.ok());
    EXPECT_EQ(accepted, 1);

    // Without one: conflict, and the unit sends the write again until a client waits.
    AsyncResponse r2;
    bool done2 = false;
    write(r2, done2);
    EXPECT_FALSE(done2);
    EXPECT_EQ(conflicts, 1);
    sched.advance(3 * sim::kMillisecond);
    // One conflict on sending plus one for each of the three retries, which come 1 ms apart.
    EXPECT_EQ(conflicts, 4);
    waiting = true;
    sched.advance(sim::kMillisecond);
    ASSERT_TRUE(done2);
    EXPECT_TRUE(r2.ok());
    EXPECT_EQ(accepted, 2);
    // Three retries that met a conflict and the fourth that was accepted; the first attempt does
    // not count.
    EXPECT_EQ(unit->stats().retries, 4u);

    // A client held up for most of a second still gets the block; one that never waits again
    // ends the write with the conflict after a second of tries.
    AsyncResponse r3;
    bool done3 = false;
    write(r3, done3);
    sched.advance(990 * sim::kMillisecond);
    EXPECT_FALSE(done3);
    waiting = true;
    sched.advance(sim::kMillisecond);
    ASSERT_TRUE(done3);
    EXPECT_TRUE(r3.ok());
    AsyncResponse r4;
    bool done4 = false;
    write(r4, done4);
    // After 999 ms the write is still being retried; the next millisecond completes the full
    // second and ends it.
    sched.advance(999 * sim::kMillisecond);
    EXPECT_FALSE(done4);
    sched.advance(sim::kMillisecond);
    ASSERT_TRUE(done4);
    EXPECT_EQ(r4.rcode, RCode::ConflictError);
    EXPECT_EQ(accepted, 3);
}

TEST_F(UnitFixture, StreamsNeedTheBusAndAValidFormat)
{
    StreamFormat f;
    f.rate = 22050;
    // Each refusal below has one cause, since the previous field is put right before the next is
    // spoiled: an unsupported rate, a channel above 63, then a stream with neither PCM nor MIDI.
    EXPECT_EQ(unit->startTransmit(f), nullptr);
    f.rate = 48000;
    f.channel = 64;
    EXPECT_EQ(unit->startReceive(f), nullptr);
    f.channel = 2;
    f.pcmChannels = 0;
    f.midiPorts = 0;
    EXPECT_EQ(unit->startTransmit(f), nullptr);
    f.pcmChannels = 2;
    EXPECT_NE(unit->startTransmit(f), nullptr);
    unit->unplug();
    // Unplugging also ends the running transmitter. The same format that was accepted above is
    // then refused because the unit has no bus.
    EXPECT_EQ(unit->transmitter(), nullptr);
    EXPECT_EQ(unit->startReceive(f), nullptr);
}

}  // namespace
