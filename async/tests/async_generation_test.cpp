// The transfer build's block write held to one bus generation, against jmdbus on the default bed:
// the bus refuses a block written in a generation it has reset since, and sends one written in its
// current generation to the address, byte for byte.
#include <jmdasync1394/retry.h>

#include <mutex>
#include <vector>

#include "lib1394/testing/lib1394_testing.h"
#include "simunits/unit.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;

// The library takes this 48-bit address as two ULONGs: the low half is 0x00000100 and the high
// half, after the shift by 32, is 0x0001.
constexpr ULONG64 kBlockAddress = 0x0001'0000'0100ull;

// Unit memory that keeps every write it is given.
class Recorder final : public sim::units::CsrHandler {
public:
    struct Write {
        std::uint64_t address;
        std::uint16_t source;
        std::vector<BYTE> bytes;
    };
    sim::units::RCode read(std::uint64_t, std::uint8_t*, std::uint32_t, const sim::units::RequestInfo&) override
    {
        // Reads fail with an address error, so only block writes can succeed on this window.
        return sim::units::RCode::AddressError;
    }
    sim::units::RCode write(std::uint64_t, const std::uint8_t* data, std::uint32_t length, const sim::units::RequestInfo& info) override
    {
        // The same mutex guards taken(), so a test can read the list while the bus side may be
        // appending to it.
        std::lock_guard g(m);
        writes.push_back({info.address, info.source, std::vector<BYTE>(data, data + length)});
        return sim::units::RCode::Complete;
    }
    // Returns a copy and clears nothing, so counts add up over a test: one entry after the first
    // accepted write, two after the second.
    std::vector<Write> taken()
    {
        std::lock_guard g(m);
        return writes;
    }

private:
    std::mutex m;
    std::vector<Write> writes;
};

class WriteInGeneration : public LibraryBed {
public:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    C1394NodeRecord* record = nullptr;
    std::unique_ptr<C1394Device> device;

    void SetUp() override
    {
        LibraryBed::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
        // checked here before units() and bus are used.
        if (HasFatalFailure()) return;
        openAll();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(units()[0]->mapCsr(kBlockAddress, 64, recorder));
        record = recordOf(*units()[0]);
        ASSERT_NE(record, nullptr);
        device = std::make_unique<C1394Device>(bus.get(), record);
        ASSERT_EQ(whileAdvancing([&] { return device->Open(); }), 0u);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early, so device may still be null. It is closed
        // and destroyed before the base TearDown because it was built on the bed's bus.
        if (device && device->IsOpen()) {
            EXPECT_EQ(whileAdvancing([&] { return device->Close(); }), 0u);
        }
        device.reset();
        units()[0]->unmapCsr(kBlockAddress);
        LibraryBed::TearDown();
    }
    // Returns the library's status. length goes in as the block's size and comes back as what was
    // sent: 16 for the test's block when accepted, 0 when refused.
    ULONG write(ULONG generation, const std::vector<BYTE>& block, ULONG* length)
    {
        *length = ULONG(block.size());
        return whileAdvancing([&] {
            return jmdasync1394::WriteDeviceBlockInGeneration(device.get(), generation, ULONG(kBlockAddress), ULONG(kBlockAddress >> 32),
                                                              length, block.data());
        });
    }
};

TEST_F(WriteInGeneration, AStaleGenerationIsRefusedTheCurrentOneGoesOut)
{
    const std::vector<BYTE> block = {0x76, 0x41, 0x43, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0xF0, 0x01, 0x02, 0xF7};
    USHORT hostNode = 0;
    ASSERT_EQ(GetLocalNodeNumber(iface->driverHandle(), &hostNode), 0u);
    // The bus number fills the upper ten bits and the node number the lower six: 1023 << 6 is
    // 0xFFC0, so node 2 would give 0xFFC2.
    const USHORT host = USHORT(0xFFC0 | hostNode);  // bus 1023, as the unit sees the computer
    // Kept by value, because the record's own field changes with the reset and the old number is
    // needed afterwards.
    const ULONG first = record->generation;
    ULONG length = 0;
    ASSERT_EQ(write(first, block, &length), 0u);
    EXPECT_EQ(length, 16u);
    auto writes = recorder->taken();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, kBlockAddress);
    EXPECT_EQ(writes[0].source, host);
    EXPECT_EQ(writes[0].bytes, block);

    // After a reset the node record holds the new generation; a block in the old one is refused
    // by the bus and reaches nothing, while the record's own write goes out.
    resetAndSettle();
    const ULONG second = record->generation;
    // Fatal, because with equal numbers the next write would not be stale and its refusal would
    // prove nothing.
    ASSERT_NE(second, first);
    EXPECT_EQ(write(first, block, &length), ULONG(ERROR_BUS_RESET));
    EXPECT_EQ(length, 0u);
    // Still the one entry from before the reset, so the refused block never reached the unit's
    // memory.
    EXPECT_EQ(recorder->taken().size(), 1u);
    EXPECT_EQ(record->generation, second);  // the call leaves the record alone
    ASSERT_EQ(write(second, block, &length), 0u);
    EXPECT_EQ(length, 16u);
    writes = recorder->taken();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].address, kBlockAddress);
    EXPECT_EQ(writes[1].source, host);
    EXPECT_EQ(writes[1].bytes, block);
}

TEST_F(WriteInGeneration, BadArgumentsAndTheLocalNodeSendNothing)
{
    C1394NodeRecord* local = nullptr;
    ASSERT_EQ(bus->GetLocalDeviceOID(&local), 0u);
    C1394Device self(bus.get(), local);
    ASSERT_EQ(whileAdvancing([&] { return self.Open(); }), 0u);
    const BYTE data[4] = {1, 2, 3, 4};
    const ULONG generation = record->generation;
    // Each row spoils one thing and leaves the rest valid. The generation is the current one, so
    // staleness cannot be the reason for a refusal.
    struct Case {
        const char* what;
        C1394Device* device;
        bool withLength;
        const BYTE* data;
        ULONG status;
    } cases[] = {
        {"no device", nullptr, true, data, status::kInvalidParameter},
        {"no length", device.get(), false, data, status::kInvalidParameter},
        {"bytes without data", device.get(), true, nullptr, status::kInvalidParameter},
        {"the local node", &self, true, data, status::kLocalNode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each row, since the call may overwrite it; 4 matches the size of data.
        ULONG length = 4;
        EXPECT_EQ(whileAdvancing([&] {
                      return jmdasync1394::WriteDeviceBlockInGeneration(
                          c.device, generation, ULONG(kBlockAddress), ULONG(kBlockAddress >> 32), c.withLength ? &length : nullptr, c.data);
                  }),
                  c.status);
    }
    // The fixture, and with it the recorder, is new for each test, so an empty list covers all
    // four calls.
    EXPECT_TRUE(recorder->taken().empty());
    EXPECT_EQ(whileAdvancing([&] { return self.Close(); }), 0u);
}

}  // namespace
