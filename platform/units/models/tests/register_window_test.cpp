// The models' register window: the directory, the owner and data-handler registers with their
// compare_swap claims, the writes the unit sends once owned, the data port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rom_node.h"
#include "sim1394/bytes.h"
#include "simunits/models.h"
#include "simunits/register_spaces.h"
#include "simunits/register_window.h"
#include "simunits/transfer.h"

namespace {

using namespace sim::units;
using namespace sim::ieee1394;
using sim::ManualScheduler;
using Reg = RegisterWindow::Register;

// Each test gets its own bus with one computer node and one unit of the model given by GetParam().
// Simulated time moves only when a test or request() advances sched. Register traffic goes through
// request() as real bus transactions, while window gives direct access to the same registers, so a
// test can set up or check state without a lock.
struct Window : ::testing::TestWithParam<Model> {
    ManualScheduler sched;
    Bus bus{sched};
    std::shared_ptr<sim::testing::RomNode> computer = std::make_shared<sim::testing::RomNode>(sim::testing::RomNode::generalRom(0x1234));
    std::shared_ptr<Unit> unit;
    std::shared_ptr<RegisterWindow> window;
    std::uint64_t nc = 0;  // the node-controller space's bus address

    void SetUp() override
    {
        ModelOptions o;
        // Without a boot delay, the runDue() below is enough to bring the unit up, and no test has
        // to advance the clock first.
        o.bootDelay = 0;
        unit = createModelUnit(sched, GetParam(), uniqueIdOf(0x4711), o);
        ASSERT_TRUE(bus.attach(computer));
        ASSERT_TRUE(unit->plug(bus));
        sched.runDue();
        window = registerWindow(*unit);
        ASSERT_NE(window, nullptr);
        // The base comes from the unit's own directory and not from a constant, so the tests
        // follow the layout that the model reports. It needs window, hence the assertion before
        // it.
        nc = kRegisterWindow + window->directory().nodeControllerOffset;
    }

    // Sends one request from the computer to the unit and waits for its answer in simulated time,
    // stepping the clock a millisecond at a time for at most 100 steps. A request answered at once
    // leaves the clock where it was.
    AsyncResponse request(AsyncRequest r)
    {
        // The physical id is looked up for each request because a bus reset can renumber the
        // nodes.
        r.destination = nodeAddress(std::uint8_t(unit->phyId()));
        // This is what the caller sees if no answer arrives within the loop, so a lost request
        // fails ok() and does not look like an empty success.
        AsyncResponse out = AsyncResponse::of(Outcome::NoAck);
        bool done = false;
        bus.transact(*computer, std::move(r), [&](const AsyncResponse& a) {
            out = a;
            done = true;
        });
        for (int i = 0; i < 100 && !done; ++i) sched.advance(sim::kMillisecond);
        return out;
    }
    AsyncResponse read(std::uint64_t offset, std::uint32_t length)
    {
        AsyncRequest r;
        // A 4-byte access must use the quadlet transaction code; other lengths go as block
        // requests. write() makes the same choice from the size of its data.
        r.tcode = length == 4 ? TCode::ReadQuadlet : TCode::ReadBlock;
        r.offset = offset;
        r.length = length;
        return request(r);
    }
    AsyncResponse write(std::uint64_t offset, std::vector<std::uint8_t> data)
    {
        AsyncRequest r;
        r.tcode = data.size() == 4 ? TCode::WriteQuadlet : TCode::WriteBlock;
        r.offset = offset;
        r.data = std::move(data);
        return request(r);
    }
    // compare_swap of 8 bytes; the old value.
    std::uint64_t swap(std::uint64_t offset, std::uint64_t arg, std::uint64_t data, RCode* rcode = nullptr)
    {
        AsyncRequest r;
        r.tcode = TCode::Lock;
        r.extTcode = 2;
        r.offset = offset;
        r.length = 8;
        // The payload holds both operands, the compare value in bytes 0 to 7 and the new value in
        // bytes 8 to 15, each big-endian with its high quadlet first. The register changes only if
        // it equals arg.
        r.data.resize(16);
        storeBe32(&r.data[0], std::uint32_t(arg >> 32));
        storeBe32(&r.data[4], std::uint32_t(arg));
        storeBe32(&r.data[8], std::uint32_t(data >> 32));
        storeBe32(&r.data[12], std::uint32_t(data));
        const AsyncResponse a = request(r);
        // Stored before the failure return below, so a caller can learn why a lock was refused.
        // The returned 0 alone cannot be told from a register that holds 0.
        if (rcode) *rcode = a.rcode;
        if (!a.ok() || a.data.size() != 8) return 0;
        return (std::uint64_t(loadBe32(&a.data[0])) << 32) | loadBe32(&a.data[4]);
    }
    std::uint64_t computerAddress(std::uint64_t offset)
    {
        // A 1394 address has the node id in its top 16 bits and the offset in the low 48. Node
        // 0xFFC0 with offset 0xFFFFF0100000 gives 0xFFC0FFFFF0100000. The result holds only until
        // the ids change, so compute it after the nodes are attached.
        return (std::uint64_t(nodeAddress(std::uint8_t(bus.phyIdOf(*computer)))) << 48) | offset;
    }
};

// The directory is eight big-endian words, an offset and a size for each of four spaces. The fifth
// word, bytes 0x10 to 0x13, reads 0x100 and is the node controller's offset.
TEST(RegisterDirectory, GoldenBytes)
{
    const std::vector<std::uint8_t> golden = {0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0,
                                              0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0};
    EXPECT_EQ(RegisterDirectory{}.encode(), golden);
    // Eight different values make a swapped or shifted field show up.
    const RegisterDirectory d = RegisterDirectory::fromWords({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(d.configurationOffset, 1u);
    EXPECT_EQ(d.coreSize, 4u);
    EXPECT_EQ(d.nodeControllerOffset, 5u);
    EXPECT_EQ(d.nodeApplicationSize, 8u);
}

// A model unit's window serves the directory of its register spaces and passes the rest to them.
TEST_P(Window, DirectoryServedAtWindowOffsetZero)
{
    auto spaces = registerSpaces(*unit);
    ASSERT_NE(spaces, nullptr);
    const auto words = spaces->directory();
    const AsyncResponse a = read(kRegisterWindow, 32);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.data, RegisterDirectory::fromWords(words).encode());
    // Byte 0x10 is word 4, the node-controller offset, so single words can be read as well as the
    // whole directory.
    const AsyncResponse q = read(kRegisterWindow + 0x10, 4);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(loadBe32(q.data.data()), kNodeControllerOffset);
    EXPECT_EQ(write(kRegisterWindow, {0, 0, 0, 0}).rcode, RCode::TypeError);
    // The spaces behind it.
    const AsyncResponse core = read(kRegisterWindow + words[2], 16);
    ASSERT_TRUE(core.ok());
    std::vector<std::uint8_t> image = spaces->image();
    // The image is indexed by offset from the window's start, so words[2] locates the core space
    // both on the bus and in the image.
    EXPECT_TRUE(std::equal(core.data.begin(), core.data.end(), image.begin() + words[2]));
    EXPECT_TRUE(read(nc + kSelectionRegister, 4).ok());
    EXPECT_EQ(read(kRegisterWindow + spaces->end() + 0x100, 4).rcode, RCode::AddressError);
}

// The whole node-controller space in one block read (as the register-space server loads it),
// the owner and data-handler registers showing the window's values.
TEST_P(Window, NodeControllerSpaceReadWholeShowsTheRegisters)
{
    const std::uint64_t mine = computerAddress(0xFFFFF0100000ull);
    // Claiming the owner first gives it a value that differs from the unclaimed data handler, so
    // the block read must show each register's own state.
    EXPECT_EQ(swap(nc + kOwnerRegister, kUnowned, mine), kUnowned);
    const AsyncResponse a = read(nc, kNodeControllerSize);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.data.size(), kNodeControllerSize);
    EXPECT_EQ(loadBe32(&a.data[0]), std::uint32_t(mine >> 32));
    EXPECT_EQ(loadBe32(&a.data[4]), std::uint32_t(mine));
    EXPECT_EQ(loadBe32(&a.data[kDataHandlerRegister]), std::uint32_t(kUnowned >> 32));
    // Byte 4 of the record is the length of the nickname, which starts out as long as the model's
    // name.
    EXPECT_EQ(a.data[kNicknameRecord + 4], std::strlen(modelInfo(GetParam()).name));
    // The data port alone is written, never read.
    EXPECT_EQ(read(nc + kDataPort, 4).rcode, RCode::AddressError);
}

// A host write that changes a node-controller register makes the unit write the space-changed
// word to its owner a millisecond later; the window's own registers and the data port send none.
TEST_P(Window, EventWordsReachTheOwner)
{
    const std::uint64_t mine = computerAddress(0xFFFFF0100000ull);
    EXPECT_EQ(swap(nc + kOwnerRegister, kUnowned, mine), kUnowned);
    // Rebuilt from the computer's whole request log on each call, so the counts below are
    // cumulative.
    auto words = [&] {
        std::vector<std::uint32_t> out;
        for (const auto& r : computer->requests())
            if (r.isWrite() && r.offset == 0xFFFFF0100000ull && r.data.size() == 4) out.push_back(loadBe32(r.data.data()));
        return out;
    };
    EXPECT_TRUE(write(nc + kDataPort, {1}).ok());
    EXPECT_TRUE(write(nc + kSelectionRegister, {0, 0, 0, 1}).ok());
    // A second change inside the millisecond's delay adds no second word: three writes so far, one
    // of them to the data port, give one word in all.
    EXPECT_TRUE(write(nc + kSelectionRegister, {0, 0, 0, 2}).ok());
    sched.advance(2 * sim::kMillisecond);
    EXPECT_EQ(words(), (std::vector<std::uint32_t>{kSpaceChangedWord}));
    // A change made at the unit itself, with no host write, also notifies the owner.
    registerSpaces(*unit)->frontPanelChange();
    sched.advance(2 * sim::kMillisecond);
    EXPECT_EQ(words().size(), 2u);
}

// The nickname record and the transfer protocol's name block are one state.
TEST_P(Window, NicknameSharedWithTheNameBlock)
{
    auto transfer = unit->protocol<TransferUnit>();
    ASSERT_NE(transfer, nullptr);
    transfer->setNickname("Stage left");
    AsyncResponse a = read(nc + kNicknameRecord, 36);
    ASSERT_TRUE(a.ok());
    // "Stage left" has 10 characters, so the length byte is 10 and the text fills bytes 5 to 14.
    EXPECT_EQ(a.data[4], 10);
    EXPECT_EQ(std::string(a.data.begin() + 5, a.data.begin() + 15), "Stage left");
    std::vector<std::uint8_t> record(36, 0);
    record[4] = 3;
    record[5] = 'B', record[6] = 'u', record[7] = 's';
    EXPECT_TRUE(write(nc + kNicknameRecord, record).ok());
    std::uint8_t text[8] = {};
    // The name block has the same layout as the record: 8 bytes cover the four leading bytes, the
    // length 3 and "Bus".
    ASSERT_EQ(transfer->read(kUnitNameOffset + kUnitNameTextOffset, text, 8), RCode::Complete);
    EXPECT_EQ(text[4], 3);
    EXPECT_EQ(std::string(text + 5, text + 8), "Bus");
}

// Both registers go through the same sequence, starting unowned. Each pass ends with the register
// claimed, so that the bus reset at the end has something to clear.
TEST_P(Window, OwnerAndDataHandlerClaimsAndResets)
{
    for (Reg reg : {Reg::Owner, Reg::DataHandler}) {
        const std::uint64_t at = nc + (reg == Reg::Owner ? kOwnerRegister : kDataHandlerRegister);
        const std::uint64_t mine = computerAddress(0xFFFFF0100000ull);
        // Read atomically, claim, and a second claim from unowned fails.
        EXPECT_EQ(swap(at, kUnowned, kUnowned), kUnowned);
        EXPECT_EQ(swap(at, kUnowned, mine), kUnowned);
        EXPECT_EQ(window->value(reg), mine);
        // The compare value no longer matches, so the lock returns the present holder and leaves
        // the register alone. A claimant has won only if the old value it gets back is kUnowned.
        EXPECT_EQ(swap(at, kUnowned, 0x1111), mine);
        EXPECT_EQ(window->value(reg), mine);
        // Quadlet and block reads.
        AsyncResponse hi = read(at, 4), lo = read(at + 4, 4), both = read(at, 8);
        ASSERT_TRUE(hi.ok() && lo.ok() && both.ok());
        EXPECT_EQ(loadBe32(hi.data.data()), std::uint32_t(mine >> 32));
        EXPECT_EQ(loadBe32(lo.data.data()), std::uint32_t(mine));
        EXPECT_EQ(loadBe32(both.data.data() + 4), std::uint32_t(mine));
        // Only 8-byte compare_swap at the register's start; no writes.
        RCode rc{};
        swap(at + 4, 0, 0, &rc);
        EXPECT_EQ(rc, RCode::TypeError);
        EXPECT_EQ(write(at, {0, 0, 0, 0}).rcode, RCode::TypeError);
        // A hook between two locks: the second lock finds another owner.
        window->set(reg, kUnowned);
        // The count of 1 lets one lock pass before the other owner's value is put in. The first
        // swap below therefore still reads kUnowned, and the claim after it fails as if another
        // node had got in between.
        window->setBeforeLock(reg, 0x0000FFC2FFFF0000ull, 1);
        EXPECT_EQ(swap(at, kUnowned, kUnowned), kUnowned);
        EXPECT_EQ(swap(at, kUnowned, mine), 0x0000FFC2FFFF0000ull);
        EXPECT_EQ(window->value(reg), 0x0000FFC2FFFF0000ull);
        window->set(reg, mine);
    }
    // Six locks are sent to each register, but the one at + 4, refused with TypeError, is not
    // counted.
    EXPECT_EQ(window->lockCount(Reg::Owner), 5u);
    bus.resetBus();
    sched.runDue();
    EXPECT_EQ(window->value(Reg::Owner), kUnowned);
    EXPECT_EQ(window->value(Reg::DataHandler), kUnowned);
}

// Sending depends on the register's value alone: with it unowned the call returns false and
// nothing goes out. The values are set directly here, without a lock.
TEST_P(Window, EventsAndDataGoToTheClaimedAddressesOnly)
{
    EXPECT_FALSE(window->sendEvent(0x12345678));
    EXPECT_FALSE(window->sendData({1}));
    window->set(Reg::Owner, computerAddress(0xFFFFF0100000ull));
    window->set(Reg::DataHandler, computerAddress(0xFFFFF0200000ull));
    EXPECT_TRUE(window->sendEvent(0x12345678));
    EXPECT_TRUE(window->sendData({9, 8, 7}));
    // Five bytes and an empty message are refused, and neither shows up among the writes counted
    // below.
    EXPECT_FALSE(window->sendData({1, 2, 3, 4, 5}));
    EXPECT_FALSE(window->sendData({}));
    sched.runDue();
    std::vector<AsyncRequest> writes;
    for (const auto& r : computer->requests())
        if (r.isWrite()) writes.push_back(r);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].tcode, TCode::WriteQuadlet);
    // The low 48 bits of the register value become the offset of the write; the top 16 select the
    // node.
    EXPECT_EQ(writes[0].offset, 0xFFFFF0100000ull);
    EXPECT_EQ(writes[0].data, (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(writes[1].tcode, TCode::WriteBlock);
    EXPECT_EQ(writes[1].offset, 0xFFFFF0200000ull);
    EXPECT_EQ(writes[1].data, (std::vector<std::uint8_t>{9, 8, 7}));
}

// Each accepted write is kept as its own entry with its own length. The 8-byte write is refused
// and leaves no entry.
TEST_P(Window, DataPortWritesAreRecorded)
{
    EXPECT_TRUE(write(nc + kDataPort, {1, 2, 3, 4}).ok());
    EXPECT_TRUE(write(nc + kDataPort, {5, 6}).ok());
    EXPECT_EQ(write(nc + kDataPort, {1, 2, 3, 4, 5, 6, 7, 8}).rcode, RCode::TypeError);
    EXPECT_EQ(read(nc + kDataPort, 4).rcode, RCode::AddressError);
    EXPECT_EQ(window->dataPortWrites(), (std::vector<std::vector<std::uint8_t>>{{1, 2, 3, 4}, {5, 6}}));
}

// Other window accesses go to the register spaces' handler once one is set.
TEST_P(Window, OtherAccessesReachTheSpacesHandler)
{
    // Records the offsets it is handed, which shows both what the window passes on and that
    // offsets arrive relative to the window's start.
    struct Spaces : CsrHandler {
        std::vector<std::uint64_t> seen;
        RCode read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, const RequestInfo&) override
        {
            seen.push_back(offset);
            std::fill_n(out, length, 0xAB);
            return RCode::Complete;
        }
        RCode write(std::uint64_t offset, const std::uint8_t*, std::uint32_t, const RequestInfo&) override
        {
            seen.push_back(offset);
            return RCode::Complete;
        }
    };
    auto spaces = std::make_shared<Spaces>();
    window->setSpaces(spaces);
    EXPECT_TRUE(read(nc + 0x08, 4).ok());
    EXPECT_TRUE(write(kRegisterWindow + 0x1000, {1, 2, 3, 4}).ok());
    // 0x1C + 8 ends at 0x24, beyond the 0x20 bytes of the directory. The window refuses it itself,
    // so 0x1C is missing from the offsets seen.
    EXPECT_EQ(read(kRegisterWindow + 0x1C, 8).rcode, RCode::AddressError);  // runs past the directory
    EXPECT_EQ(spaces->seen, (std::vector<std::uint64_t>{window->directory().nodeControllerOffset + 0x08u, 0x1000u}));
}

// Each TEST_P above runs once for each of these models, while the plain directory test runs once.
// A model added here must meet every expectation of the fixture's tests.
INSTANTIATE_TEST_SUITE_P(Models, Window, ::testing::Values(Model::HT470DS, Model::HT470R, Model::TARVO));

}  // namespace
