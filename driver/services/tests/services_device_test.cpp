// The asynchronous, address-range and FCP services through the user-mode API, over the scripted
// lower 1394 stack: what goes down, what comes back, the generation rule, bus-reset waits, the
// local host's records, address slots and ownership, raw-mode answers and waits, FCP reads and
// notifications with their cancels, and the refusal of short or inconsistent records.
#include "bus_fixture.h"

#include <wdm.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace jmdbus::testing;

// Gives each test one virtual device and an open handle h on it. The base fixture has to be set up
// before the device is added.
struct ServicesTest : BusDeviceTest {
    HANDLE h = INVALID_HANDLE_VALUE;
    void SetUp() override
    {
        BusDeviceTest::SetUp();
        addVirtualDevice();
        h = open(GUID_DEVINTERFACE_JMDBUS, true);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    // Number of request functions the scripted stack has recorded. Taken before and after a step,
    // it shows whether anything was sent down.
    size_t functionsSent()
    {
        return jmdbus::testing::with([](jmdbus::testing::State& s) { return s.functions.size(); });
    }
};

// Synchronous request on an overlapped handle.
Result call(HANDLE h, ULONG code, std::vector<UCHAR>& buffer, DWORD outSize = 0xFFFFFFFF)
{
    // An outSize of 0xFFFFFFFF means an output as long as the input buffer. Zero is a real value,
    // used by requests that return nothing.
    Pending p(h, code, buffer, outSize == 0xFFFFFFFF ? DWORD(buffer.size()) : outSize);
    Result r;
    if (p.started) {
        r = p.result(h);
    } else {
        // The request has already ended here, so its outcome is fetched without waiting.
        r.ok = GetOverlappedResult(h, &p.ov, &r.bytes, FALSE);
        r.error = r.ok ? 0 : GetLastError();
    }
    // The request worked on the copy held by p, so the caller's vector is replaced to show the
    // output.
    buffer = p.buffer;
    return r;
}

// Builds a transfer record with zeroed data behind it. A size of 0 makes the buffer fit length
// with four bytes to spare. An explicit size produces records whose length field disagrees with
// the buffer, and lets a length such as 0xFFFFFFF0 be tested without allocating that much.
std::vector<UCHAR> transfer(ULONG node, ULONG64 offset, ULONG length, bool current, ULONG generation, size_t size = 0)
{
    JMDBUS_ASYNC_TRANSFER t{};
    t.UseCurrentGeneration = current;
    t.NodeAddress = node;
    t.OffsetHigh = ULONG(offset >> 32);
    t.OffsetLow = ULONG(offset);
    t.Length = length;
    t.Generation = generation;
    auto b = bytesOf(t);
    b.resize(size ? size : sizeof t + length + 4, 0);
    return b;
}

// ---- transactions -------------------------------------------------------------------------------

TEST_F(ServicesTest, QuadletReadGoesDownWithTheRecordsFields)
{
    auto b = transfer(0xFFC1, 0xFFFFF0000400ull, 4, true, 0);
    const Result r = call(h, IOCTL_JMDBUS_ASYNC_READ, b);
    ASSERT_TRUE(r.ok) << r.error;
    // A read returns the whole record, header included, with the data from byte 36 on.
    EXPECT_EQ(r.bytes, b.size());
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 36, b.begin() + 40), (std::vector<UCHAR>{0xA0, 0xA1, 0xA2, 0xA3}));
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        const auto& rd = s.lastTransaction.u.AsyncRead;
        EXPECT_EQ(s.lastTransaction.FunctionNumber, ULONG(REQUEST_ASYNC_READ));
        EXPECT_EQ(rd.DestinationAddress.IA_Destination_Offset.Off_High, 0xFFFF);
        EXPECT_EQ(rd.DestinationAddress.IA_Destination_Offset.Off_Low, 0xF0000400u);
        EXPECT_EQ(rd.nNumberOfBytesToRead, 4u);
        // The record says generation 0, but with the current flag set the driver has to put in its
        // own.
        EXPECT_EQ(rd.ulGeneration, s.generation);
    });
}

TEST_F(ServicesTest, GenerationRule)
{
    // A stale generation in the record fails unless the driver is told to use its own.
    auto stale = transfer(0xFFC1, 0xFFFFF0000400ull, 4, false, 77);
    // Generation 77 is not the bus's, and with the flag clear the record's value counts.
    Result r = call(h, IOCTL_JMDBUS_ASYNC_WRITE, stale);
    EXPECT_FALSE(r.ok);
    auto current = transfer(0xFFC1, 0xFFFFF0000400ull, 4, true, 77);
    // First data byte of the write, found again in lastWriteData below.
    current[36] = 0x12;
    r = call(h, IOCTL_JMDBUS_ASYNC_WRITE, current);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, 0u);
    // After a reset the driver follows the new generation.
    fake1394BusReset();
    // The same record, still saying 77, must pass after the reset without any step by the client.
    r = call(h, IOCTL_JMDBUS_ASYNC_WRITE, current);
    EXPECT_TRUE(r.ok) << r.error;
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        EXPECT_EQ(s.generation, 2u);
        // The reset moved the generation to 2. A driver that kept the value from before the reset
        // would send a stale one here.
        EXPECT_EQ(s.lastTransaction.u.AsyncWrite.ulGeneration, 2u);
        EXPECT_EQ(s.lastWriteData, (std::vector<UCHAR>{0x12, 0, 0, 0}));
    });
}

// The operands must reach the stack as the quadlets the client wrote, with no byte swap on the
// way.
TEST_F(ServicesTest, LockReturnsTheOldValue)
{
    JMDBUS_ASYNC_LOCK l{};
    l.UseCurrentGeneration = 1;
    l.NodeAddress = 0xFFC1;
    l.OffsetHigh = 0xFFFF;
    l.OffsetLow = 0xF0000220;
    l.ArgumentLength = 4;
    l.DataLength = 4;
    l.LockType = JMDBUS_LOCK_COMPARE_SWAP;
    l.Argument[0] = 0x33000000;
    l.Data[0] = 0x44000000;
    auto b = bytesOf(l);
    const Result r = call(h, IOCTL_JMDBUS_ASYNC_LOCK, b);
    ASSERT_TRUE(r.ok) << r.error;
    JMDBUS_ASYNC_LOCK out;
    std::memcpy(&out, b.data(), sizeof out);
    // This old value equals neither the argument nor the data, so echoing an input back cannot
    // pass.
    EXPECT_EQ(out.Result[0], 0x11111111u);
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        const auto& k = s.lastTransaction.u.AsyncLock;
        EXPECT_EQ(k.fulTransactionType, ULONG(JMDBUS_LOCK_COMPARE_SWAP));
        EXPECT_EQ(k.Arguments[0], 0x33000000u);
        EXPECT_EQ(k.DataValues[0], 0x44000000u);
        EXPECT_EQ(k.nNumberOfArgBytes, 4u);
    });
}

TEST_F(ServicesTest, ShortAndInconsistentRecordsAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* what;
        ULONG code;
        std::vector<UCHAR> buffer;
        DWORD outSize;
    };
    // A lock operand has 4 or 8 bytes, so 3 must be refused although the record itself is long
    // enough.
    JMDBUS_ASYNC_LOCK badLock{};
    badLock.DataLength = 3;
    // The data length is valid here, so the refusal can come from the argument length alone.
    JMDBUS_ASYNC_LOCK bigArgument{};
    bigArgument.DataLength = 4;
    bigArgument.ArgumentLength = 12;
    // Names level 6 but is just the 16-byte general record, without the address and count that
    // this level needs.
    JMDBUS_LOCAL_HOST_INFO csr{};
    csr.Level = JMDBUS_HOST_INFO_CSR_CONTENTS;
    JMDBUS_HOST_INFO_CSR csrTooLong{};
    csrTooLong.Level = JMDBUS_HOST_INFO_CSR_CONTENTS;
    csrTooLong.ByteCount = 0xFFFFFFF0;  // header + data would wrap in 32 bits
    JMDBUS_HOST_INFO_CONFIG_ROM64 romNoAddress{};
    romNoAddress.Level = JMDBUS_HOST_INFO_CONFIG_ROM;
    romNoAddress.BufferLength = 64;
    // Differs from the record before it in the address alone, which is now nonzero but not mapped.
    // The driver has to survive probing it and report an error.
    JMDBUS_HOST_INFO_CONFIG_ROM64 romBadAddress = romNoAddress;
    romBadAddress.BufferAddress = 0x10;
    JMDBUS_LOCAL_HOST_INFO unknownLevel{};
    unknownLevel.Level = 7;
    // Several sizes are one byte below the minimum, such as 39 of 40, 63 of 64 and 519 of 520, so
    // an off-by-one in a check is caught. The last column is the output size, which is what counts
    // for requests without input.
    const Case cases[] = {
        {"read shorter than 40", IOCTL_JMDBUS_ASYNC_READ, std::vector<UCHAR>(39, 0), 39},
        {"read data beyond the buffer", IOCTL_JMDBUS_ASYNC_READ, transfer(0xFFC1, 0, 100, true, 0, 120), 120},
        {"write length that wraps", IOCTL_JMDBUS_ASYNC_WRITE, transfer(0xFFC1, 0, 0xFFFFFFF0, true, 0, 40), 0},
        {"lock shorter than 64", IOCTL_JMDBUS_ASYNC_LOCK, std::vector<UCHAR>(63, 0), 63},
        {"lock of 3 bytes", IOCTL_JMDBUS_ASYNC_LOCK, bytesOf(badLock), 64},
        {"lock argument of 12 bytes", IOCTL_JMDBUS_ASYNC_LOCK, bytesOf(bigArgument), 64},
        {"host info shorter than 16", IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, std::vector<UCHAR>(15, 0), 15},
        {"level 6 without its head", IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, bytesOf(csr), 16},
        {"level 6 count beyond the buffer", IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, bytesOf(csrTooLong), 24},
        {"level 5 without an address", IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, bytesOf(romNoAddress), 24},
        {"level 5 at an unmapped address", IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, bytesOf(romBadAddress), 24},
        {"level without a record", IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, bytesOf(unknownLevel), 16},
        {"maps shorter than 4056", IOCTL_JMDBUS_GET_SPEED_TOPOLOGY_MAPS, std::vector<UCHAR>(4055, 0), 4055},
        {"PHY packet shorter than 8", IOCTL_JMDBUS_SEND_PHY_PACKET, std::vector<UCHAR>(7, 0), 0},
        {"node address into 1 byte", IOCTL_JMDBUS_GET_NODE_ADDRESS, {}, 1},
        {"channels into 7 bytes", IOCTL_JMDBUS_QUERY_CHANNELS_AVAILABLE, {}, 7},
        {"allocate channel without input", IOCTL_JMDBUS_ALLOCATE_CHANNEL, {}, 4},
        {"bandwidth handle into 4 bytes", IOCTL_JMDBUS_ALLOCATE_BANDWIDTH, std::vector<UCHAR>(4, 0), 4},
        {"free bandwidth of 4 bytes", IOCTL_JMDBUS_FREE_BANDWIDTH, std::vector<UCHAR>(4, 0), 0},
        {"FCP frame shorter than 520", IOCTL_JMDBUS_61883_SEND_FCP_REQUEST, std::vector<UCHAR>(519, 0), 519},
        {"FCP read of length 0", IOCTL_JMDBUS_61883_GET_FCP_RESPONSE, std::vector<UCHAR>(520, 0), 520},
        {"FCP wait into 15 bytes", IOCTL_JMDBUS_WAIT_FCP_EVENT, {}, 15},
    };
    const size_t before = functionsSent();
    for (const Case& c : cases) {
        auto b = c.buffer;
        // The buffer grows to cover the output, but inSize below still comes from the original
        // record, so the driver sees the short input.
        if (b.size() < c.outSize) b.resize(c.outSize);
        const DWORD inSize = DWORD(c.buffer.size());
        Result r;
        r.ok = DeviceIoControl(h, c.code, b.data(), inSize, b.data(), c.outSize, &r.bytes, nullptr);
        r.error = r.ok ? 0 : GetLastError();
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }
    // The check has to come before the send: a request that reached the stack and failed there
    // would return an error as well, but would raise this count.
    EXPECT_EQ(functionsSent(), before);
    // A refused FCP frame or read that still reached the class driver would raise this count above
    // one.
    jmdbus::testing::with([](jmdbus::testing::State& s) { EXPECT_EQ(s.av61883Functions.size(), 1u); });
}

TEST_F(ServicesTest, BusServicesAndIsochronousRegisters)
{
    // More room than the 4056 bytes required; the size just below that is covered by the refusal
    // test.
    std::vector<UCHAR> maps(4056 + 4096, 0);
    Result r = call(h, IOCTL_JMDBUS_GET_SPEED_TOPOLOGY_MAPS, maps);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(maps[8], 0x5A);     // speed map codes
    EXPECT_EQ(maps[4040], 0x00);  // topology map length, as the stack wrote it
    EXPECT_EQ(maps[4041], 0x03);
    // The second quadlet of a PHY packet is the bitwise inverse of the first.
    JMDBUS_PHY_PACKET phy{0x00808000u, ~0x00808000u};
    auto p = bytesOf(phy);
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_SEND_PHY_PACKET, p).ok);
    std::vector<UCHAR> none;
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_BUS_RESET, none).ok);
    // With no input the reset type is 0; with four bytes it is taken from them, here 2, and has to
    // reach the stack unchanged.
    std::vector<UCHAR> force = {2, 0, 0, 0};
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_BUS_RESET, force).ok);
    jmdbus::testing::with([](jmdbus::testing::State& s) { EXPECT_EQ(s.busResets, (std::vector<ULONG>{0, 0, 2})); });
    std::vector<UCHAR> channels(8, 0);
    r = call(h, IOCTL_JMDBUS_QUERY_CHANNELS_AVAILABLE, channels);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 8u);
    // One 8-byte buffer serves three purposes: it carries the 100 units asked for, comes back
    // holding the handle, and is then passed as it is to the free request.
    std::vector<UCHAR> bandwidth(8, 0);
    bandwidth[0] = 100;
    r = call(h, IOCTL_JMDBUS_ALLOCATE_BANDWIDTH, bandwidth);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 8u);
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_FREE_BANDWIDTH, bandwidth).ok);
}

// ---- bus-reset waits and the node address --------------------------------------------------------

TEST_F(ServicesTest, OneResetCompletionPerHandle)
{
    // One bus reset completes one wait on each handle. A client may therefore queue several waits
    // and use them up reset by reset, without taking those of another handle.
    HANDLE other = open(GUID_DEVINTERFACE_JMDBUS, true, u"\\jmdasync");
    // Set before the reset, so the completed wait must report the address as it is after the
    // reset.
    jmdbus::testing::with([](jmdbus::testing::State& s) { s.nodeAddress = 0xFFC2; });
    Pending a1(h, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    Pending a2(h, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    Pending b(other, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 0);
    ASSERT_TRUE(a1.started && a2.started && b.started);
    fake1394BusReset();
    ASSERT_TRUE(a1.done());
    // The second wait on the same handle stays queued for the next reset, while the wait on the
    // other handle is completed by this one.
    EXPECT_FALSE(a2.done());
    ASSERT_TRUE(b.done());
    Result r = a1.result(h);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 2u);
    // The node address is returned low byte first.
    EXPECT_EQ(a1.buffer[0] | a1.buffer[1] << 8, 0xFFC2);
    r = b.result(other);
    EXPECT_TRUE(r.ok);  // no room for the address: success without data
    EXPECT_EQ(r.bytes, 0u);
    fake1394BusReset();
    ASSERT_TRUE(a2.done());
    EXPECT_TRUE(a2.result(h).ok);
    std::vector<UCHAR> node(2, 0);
    // Asking directly gives the same address that the waits reported.
    r = call(h, IOCTL_JMDBUS_GET_NODE_ADDRESS, node);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(node[0] | node[1] << 8, 0xFFC2);
}

// Covers the three kinds of request that can stay pending on a handle: a bus-reset wait, a
// notification wait and an FCP read. They are ended first by CancelIo and then, for the reset
// wait, by closing the handle.
TEST_F(ServicesTest, ClosingAHandleCancelsItsWaits)
{
    HANDLE other = open(GUID_DEVINTERFACE_JMDBUS, true, u"\\jmdasync");
    Pending reset(other, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    Pending fcp(other, IOCTL_JMDBUS_WAIT_FCP_EVENT, {}, 16);
    std::vector<UCHAR> frame(520, 0);
    // The length field starts at byte 4 and must not be 0, or the read would be refused instead of
    // staying pending.
    frame[4] = 1;
    Pending read(other, IOCTL_JMDBUS_61883_GET_FCP_REQUEST, frame, 520);
    ASSERT_TRUE(reset.started && fcp.started && read.started);
    EXPECT_TRUE(CancelIo(other));
    for (Pending* p : {&reset, &fcp, &read}) {
        const Result r = p->result(other);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, DWORD(ERROR_OPERATION_ABORTED));
    }
    // Cancelling the caller's request is not enough; the read sent to the lower stack must be gone
    // too.
    jmdbus::testing::with([](jmdbus::testing::State& s) { EXPECT_EQ(s.pendingFcpReads, 0u); });
    Pending again(other, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    ASSERT_TRUE(again.started);
    close(other);
    // The wait was still queued when the handle closed. If closing did not end it, nothing else in
    // this test would.
    EXPECT_TRUE(again.done());
}

// ---- the local host ----------------------------------------------------------------------------

TEST_F(ServicesTest, HostUniqueIdAndConfigurationRom)
{
    JMDBUS_LOCAL_HOST_INFO id{};
    id.Level = JMDBUS_HOST_INFO_UNIQUE_ID;
    // Eight more bytes make room for the identifier, which starts at byte 12 of the record.
    auto b = bytesOf(id, 8);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b).ok);
    ULONG64 uid;
    // Offset 12 is not aligned for a 64-bit read, so the value is copied out.
    std::memcpy(&uid, b.data() + 12, 8);
    EXPECT_EQ(uid, jmdbus::testing::kHostUniqueId);

    // The ROM comes through the driver's own buffer into the caller's memory.
    std::vector<UCHAR> rom(1024, 0xEE);
    JMDBUS_HOST_INFO_CONFIG_ROM64 r64{};
    r64.Level = JMDBUS_HOST_INFO_CONFIG_ROM;
    // The record carries an address, not the data: the driver writes the image into the memory
    // this field names, and the record itself returns the status.
    r64.BufferAddress = reinterpret_cast<ULONG_PTR>(rom.data());
    r64.BufferLength = 1024;
    b = bytesOf(r64);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b).ok);
    EXPECT_EQ(b[0], 0);  // status done
    // The scripted image is i * 7 modulo 256, so a shifted or cut copy fails at the index that is
    // printed.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(rom[i], UCHAR(i * 7)) << i;

    // Too small for the image: the record says so, the request succeeds, the memory is untouched.
    std::vector<UCHAR> small(100, 0xEE);
    r64.BufferAddress = reinterpret_cast<ULONG_PTR>(small.data());
    r64.BufferLength = 100;
    b = bytesOf(r64);
    // Success of the request and success of the query are separate here: the call returns true and
    // the client has to look at the status in the first four bytes.
    const Result r = call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b);
    EXPECT_TRUE(r.ok);
    ULONG status;
    std::memcpy(&status, b.data(), 4);
    EXPECT_EQ(status, JMDBUS_HOST_INFO_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, std::vector<UCHAR>(100, 0xEE));
}

TEST_F(ServicesTest, ConfigurationRomOfA32BitCaller)
{
    // The scope makes the calls that follow run as a 32-bit process, for which the driver has to
    // read the record with the 32-bit address field.
    auto p32 = machine.createProcess(u"jmdasync32.exe", 32);
    sim::ProcessScope s(p32);
    HANDLE h32 = open(GUID_DEVINTERFACE_JMDBUS, true);
    ASSERT_NE(h32, INVALID_HANDLE_VALUE);
    std::vector<UCHAR> rom(1024, 0);
    JMDBUS_HOST_INFO_CONFIG_ROM32 r32{};
    r32.Level = JMDBUS_HOST_INFO_CONFIG_ROM;
    // Cuts the address to its low 32 bits, which is the real buffer only if that lies below 4 GiB;
    // the two outcomes are told apart below.
    r32.BufferAddress = ULONG(reinterpret_cast<ULONG_PTR>(rom.data()));
    r32.BufferLength = 1024;
    auto b = bytesOf(r32);
    const Result r = call(h32, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b);
    // A 64-bit test's memory lies above 4 GiB: the 32-bit address names nothing of the caller's.
    if (reinterpret_cast<ULONG_PTR>(rom.data()) > 0xFFFFFFFFull) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER));
    } else {
        EXPECT_TRUE(r.ok);
        // Second byte of the image, 1 * 7.
        EXPECT_EQ(rom[1], 7);
    }
    close(h32);
}

TEST_F(ServicesTest, HostRegistersAndTheirSizeStatus)
{
    JMDBUS_HOST_INFO_CSR c{};
    c.Level = JMDBUS_HOST_INFO_CSR_CONTENTS;
    c.OffsetHigh = 0xFFFF;
    c.OffsetLow = 0xF0000400;
    c.ByteCount = 8;
    // The record's head is followed by the eight bytes asked for; the register data comes back
    // from byte 24.
    auto b = bytesOf(c, 8);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b).ok);
    EXPECT_EQ(b[24], 0x00);
    EXPECT_EQ(b[25], 0x01);
    // More than the stack gives: status 122 and offsets 12 to 35 cleared.
    c.ByteCount = 0x800;
    b = bytesOf(c, 0x800);
    const Result r = call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b);
    EXPECT_TRUE(r.ok);
    // The whole length is returned even with the error status, so the client can read the status
    // and the cleared fields.
    EXPECT_EQ(r.bytes, b.size());
    ULONG status;
    std::memcpy(&status, b.data(), 4);
    EXPECT_EQ(status, JMDBUS_HOST_INFO_STATUS_BUFFER_TOO_SMALL);
    // Offsets 12 to 35 cover the record's own fields as well as the start of the data, so both
    // must come back as zeros.
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 12, b.begin() + 36), std::vector<UCHAR>(24, 0));
}

// ---- address ranges ----------------------------------------------------------------------------

constexpr ULONG64 kSlot0 = 0xFFFF00040000ull;

// Builds an allocation record for a 64-bit caller. A required offset of 0 leaves the choice of
// slot to the driver. The record asks to be told about writes alone, and is padded to 128 bytes.
std::vector<UCHAR> allocation(ULONG kind, ULONG64 required = 0, ULONG length = 0, void* descriptors = nullptr)
{
    JMDBUS_ALLOCATE_ADDRESS_RANGE64 a{};
    a.Kind = kind;
    a.Length = length;
    a.AccessType = 15;
    a.NotifyMask = JMDBUS_RANGE_EVENT_WRITE;
    a.RequiredOffsetHigh = USHORT(required >> 32);
    a.RequiredOffsetLow = ULONG(required);
    a.DescriptorArray = reinterpret_cast<ULONG_PTR>(descriptors);
    return bytesOf(a, 128 - sizeof a);
}

// Allocates a range with no required offset and returns its handle, or 0 when the request failed.
// The tests compare the result with 0 for that reason.
ULONG64 allocate(HANDLE h, ULONG kind = JMDBUS_ADDRESS_RANGE_RAW, void* descriptors = nullptr)
{
    auto b = allocation(kind, 0, 0, descriptors);
    const Result r = call(h, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, b);
    if (!r.ok) return 0;
    ULONG64 handle;
    std::memcpy(&handle, b.data() + offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeHandle), 8);
    return handle;
}

std::vector<UCHAR> handleRecord(ULONG64 handle, size_t size = 24)
{
    // The buffer must hold 8 bytes for the copy and is cut afterwards, so a size of 7 gives a
    // record with a truncated handle.
    std::vector<UCHAR> b(size < 8 ? 8 : size, 0);
    std::memcpy(b.data(), &handle, 8);
    b.resize(size);
    return b;
}

// The record stores length before offset, the reverse of the parameters here. Write data starts at
// byte 16 of the record, but a read returns its data from byte 18, after the requester's address.
std::vector<UCHAR> rangeData(ULONG64 handle, ULONG offset, ULONG length, size_t size)
{
    JMDBUS_ADDRESS_RANGE_DATA d{handle, length, offset};
    auto b = bytesOf(d);
    b.resize(size, 0);
    return b;
}

// Offsets in the order of the scripted stack's list, where a new range goes to the end. The tests
// thus see both which slot was used and when.
std::vector<ULONG64> rangeOffsets()
{
    return jmdbus::testing::with([](jmdbus::testing::State& s) {
        std::vector<ULONG64> v;
        for (const auto& r : s.ranges) v.push_back(r.offset);
        return v;
    });
}

TEST_F(ServicesTest, SlotsAreAllocatedInOrderAndReused)
{
    JMDBUS_ADDRESS_RANGE_DESCRIPTOR d{};
    // The driver fills in the descriptor through the pointer in the record; together the fields
    // checked below spell the first slot, 0xFFFF00040000, with 4096 bytes.
    const ULONG64 first = allocate(h, JMDBUS_ADDRESS_RANGE_RAW, &d);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(d.OffsetHigh, 0xFFFF);
    EXPECT_EQ(d.Length, 4096);
    EXPECT_EQ(d.OffsetLow, 0x00040000u);
    const ULONG64 second = allocate(h);
    ASSERT_NE(second, 0u);
    // Slots lie 0x1000 apart, which is the 4096 bytes of one store.
    EXPECT_EQ(rangeOffsets(), (std::vector<ULONG64>{kSlot0, kSlot0 + 0x1000}));
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        EXPECT_TRUE(s.ranges[0].raw);
        EXPECT_EQ(s.ranges[0].length, 4096u);
        // All three kinds are registered, 1 + 2 + 4, although the record asked for writes alone:
        // in raw mode the driver must see reads and locks too in order to answer them.
        EXPECT_EQ(s.ranges[0].notificationOptions, 7u);
        EXPECT_EQ(s.ranges[0].accessType, 15u);
    });
    auto f = handleRecord(first, 8);
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_FREE_ADDRESS_RANGE, f).ok);
    EXPECT_NE(allocate(h), 0u);
    // The new range took the freed first slot instead of a third one, and stands last in the list
    // because it was added last.
    EXPECT_EQ(rangeOffsets(), (std::vector<ULONG64>{kSlot0 + 0x1000, kSlot0}));
    // A freed handle names nothing any more.
    EXPECT_EQ(call(h, IOCTL_JMDBUS_FREE_ADDRESS_RANGE, f).error, DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(ServicesTest, RefusedSlotsAreSkippedAndTriedAgain)
{
    // The stack turns down the first two slots, as if other software held these addresses.
    jmdbus::testing::with([](jmdbus::testing::State& s) { s.refusedOffsets = {kSlot0, kSlot0 + 0x1000}; });
    ASSERT_NE(allocate(h), 0u);
    EXPECT_EQ(rangeOffsets(), (std::vector<ULONG64>{kSlot0 + 0x2000}));
    jmdbus::testing::with([](jmdbus::testing::State& s) { s.refusedOffsets.clear(); });
    ASSERT_NE(allocate(h), 0u);
    // The search starts from the first slot again, so a refusal is not remembered once the address
    // has become free.
    EXPECT_EQ(rangeOffsets().back(), kSlot0);
}

TEST_F(ServicesTest, AllSixtyFourSlotsUsed)
{
    for (int i = 0; i < 64; ++i) ASSERT_NE(allocate(h), 0u) << i;
    auto b = allocation(JMDBUS_ADDRESS_RANGE_RAW);
    // The 64 slots cover 0x40000 to 0x7FFFF in the low part. One more request has to fail with an
    // error of its own, not with the invalid-parameter code used for bad records.
    const Result r = call(h, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, DWORD(ERROR_NO_SYSTEM_RESOURCES));
}

TEST_F(ServicesTest, RequiredOffsets)
{
    struct Case {
        const char* what;
        ULONG kind;
        ULONG64 offset;
        bool ok;
    };
    // The address 0x000100000000 appears twice, refused for a raw range and accepted for a backed
    // one, so the limit on the high part depends on the kind.
    const Case cases[] = {
        {"below the register space", JMDBUS_ADDRESS_RANGE_RAW, 0xFFFF00001000ull, false},
        {"in the register space", JMDBUS_ADDRESS_RANGE_RAW, 0xFFFFF0000000ull, true},
        {"raw with another high part", JMDBUS_ADDRESS_RANGE_RAW, 0x000100000000ull, false},
        {"backed with another high part", 0, 0x000100000000ull, true},
        {"raw in the low space", JMDBUS_ADDRESS_RANGE_RAW, 0x000000100000ull, true},
    };
    for (const Case& c : cases) {
        // With a required offset the record also gives the length, here 64, which is registered as
        // asked and not rounded up to a slot of 4096.
        auto b = allocation(c.kind, c.offset, 64);
        const Result r = call(h, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, b);
        EXPECT_EQ(bool(r.ok), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER)) << c.what;
        }
    }
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        // The accepted cases alone may leave a range behind; a refused one that was registered
        // first would make this count larger.
        ASSERT_EQ(s.ranges.size(), 3u);
        EXPECT_EQ(s.ranges[0].offset, 0xFFFFF0000000ull);
        EXPECT_EQ(s.ranges[0].length, 64u);
    });
}

TEST_F(ServicesTest, AllocationRecordSizeFollowsTheCallersBitness)
{
    auto b = allocation(JMDBUS_ADDRESS_RANGE_RAW);
    // 55 bytes are too few for the record of a 64-bit caller, although the 32-bit record used
    // below is complete at its own smaller size.
    EXPECT_EQ(control(h, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, b.data(), 55, b.data(), 55).error, DWORD(ERROR_INVALID_PARAMETER));
    auto p32 = machine.createProcess(u"jmdasync32.exe", 32);
    sim::ProcessScope s(p32);
    HANDLE h32 = open(GUID_DEVINTERFACE_JMDBUS, true);
    JMDBUS_ALLOCATE_ADDRESS_RANGE32 a{};
    a.Kind = JMDBUS_ADDRESS_RANGE_RAW;
    a.NotifyMask = 2;
    // No padding here: the bare 32-bit record is enough when the caller is a 32-bit process.
    auto b32 = bytesOf(a);
    auto short32 = std::vector<UCHAR>(b32.begin(), b32.begin() + 47);
    EXPECT_EQ(call(h32, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, short32).error, DWORD(ERROR_INVALID_PARAMETER));
    const Result r = call(h32, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, b32);
    EXPECT_TRUE(r.ok) << r.error;
    JMDBUS_ALLOCATE_ADDRESS_RANGE32 out;
    std::memcpy(&out, b32.data(), sizeof out);
    EXPECT_EQ(out.RangeCount, 1u);
    // The handle has to fit the 32-bit field and still be usable, so zero would mean that it was
    // lost.
    EXPECT_NE(out.RangeHandle, 0u);
    close(h32);
    // The 32-bit client's last handle is gone: so is its range.
    EXPECT_TRUE(rangeOffsets().empty());
}

TEST_F(ServicesTest, RangesBelongToTheProcessThatAllocatedThem)
{
    // Ownership goes by process, not by handle: any handle of the allocating process may use the
    // range, and the range lives until the last of them is closed.
    const ULONG64 range = allocate(h);
    ASSERT_NE(range, 0u);
    // A second handle of the same process serves the range.
    HANDLE second = open(GUID_DEVINTERFACE_JMDBUS, true, u"\\jmdcm");
    auto read = rangeData(range, 0, 4, 24);
    EXPECT_TRUE(call(second, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, read).ok);
    // Another process is refused for every code of the range.
    {
        auto intruder = machine.createProcess(u"intruder.exe");
        // Calls inside this block run as the second process; at its end the first process is
        // current again.
        sim::ProcessScope s(intruder);
        HANDLE foreign = open(GUID_DEVINTERFACE_JMDBUS, true, u"\\intruder");
        ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
        auto r = rangeData(range, 0, 4, 24);
        // Access denied, and not the invalid parameter that an unknown handle gives, shows that
        // the range was found and its owner compared.
        EXPECT_EQ(call(foreign, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, r).error, DWORD(ERROR_ACCESS_DENIED));
        auto w = rangeData(range, 0, 4, 24);
        EXPECT_EQ(call(foreign, IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, w).error, DWORD(ERROR_ACCESS_DENIED));
        // Sized with full room for the store, so the refusal cannot come from a length check.
        auto wait = handleRecord(range, 24 + 4096);
        EXPECT_EQ(call(foreign, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, wait).error, DWORD(ERROR_ACCESS_DENIED));
        auto f = handleRecord(range, 8);
        EXPECT_EQ(call(foreign, IOCTL_JMDBUS_FREE_ADDRESS_RANGE, f).error, DWORD(ERROR_ACCESS_DENIED));
        close(foreign);
    }
    EXPECT_EQ(rangeOffsets().size(), 1u);
    // Its last handle on the device gone (a crashed client), the process's ranges are freed.
    close(second);
    // One handle of the process is still open, so closing the other must not free the range.
    EXPECT_EQ(rangeOffsets().size(), 1u);
    close(h);
    EXPECT_TRUE(rangeOffsets().empty());
}

// A block write request as a unit would send it, with the header fields low byte first. Label 3
// shifted left by 10 is 0x0C00, so the second byte is 0x0C. Byte 12, the extended tcode, stays
// zero.
std::vector<UCHAR> writeBlock(ULONG64 destination, const std::vector<UCHAR>& data, USHORT source = 0xFFC1)
{
    std::vector<UCHAR> p(16 + data.size(), 0);
    p[0] = UCHAR(TCODE_WRITE_REQUEST_BLOCK << 4);
    p[1] = 0x0C;  // tlabel 3
    p[2] = 0xC0;
    p[3] = 0xFF;
    p[4] = UCHAR(destination >> 32);
    p[5] = UCHAR(destination >> 40);
    p[6] = UCHAR(source);
    p[7] = UCHAR(source >> 8);
    const ULONG low = ULONG(destination);
    std::memcpy(p.data() + 8, &low, 4);
    p[14] = UCHAR(data.size());
    p[15] = UCHAR(data.size() >> 8);
    if (!data.empty()) std::memcpy(p.data() + 16, data.data(), data.size());
    return p;
}

std::vector<UCHAR> readBlock(ULONG64 destination, USHORT length)
{
    // An empty write gives the right header; the tcode and the length are then replaced, since a
    // read names a length without carrying data.
    auto p = writeBlock(destination, {});
    p[0] = UCHAR(TCODE_READ_REQUEST_BLOCK << 4);
    p[14] = UCHAR(length);
    p[15] = UCHAR(length >> 8);
    return p;
}

// The code is in the upper half of byte 5. A response too short to have one gives 0xFF, which
// matches no four-bit code.
UCHAR rcodeOf(const std::vector<UCHAR>& response)
{
    return response.size() >= 6 ? response[5] >> 4 : 0xFF;
}

TEST_F(ServicesTest, UnitWriteIntoARawRangeWithAWaitPending)
{
    const ULONG64 range = allocate(h);
    // The output takes 22 bytes of event fields, the 4096-byte store and one byte more; 22 + 4096
    // is refused in the test of the record checks.
    Pending wait(h, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range), 23 + 4096);
    ASSERT_TRUE(wait.started);
    const std::vector<UCHAR> data = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto packet = writeBlock(kSlot0 + 0x10, data);
    std::vector<UCHAR> response;
    // Preset to a value that is no response code, so a result that was never written does not pass
    // as complete, which is 0.
    ULONG rcode = 99;
    ASSERT_TRUE(fake1394Access(0, packet.data(), ULONG(packet.size()), &response, &rcode));
    EXPECT_EQ(rcode, ULONG(RCODE_RESPONSE_COMPLETE));
    EXPECT_EQ(rcodeOf(response), RCODE_RESPONSE_COMPLETE);
    // The wait has to be finished by the time the access returns, without another request from the
    // client.
    ASSERT_TRUE(wait.done());
    const Result r = wait.result(h);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 23u + 4096);
    JMDBUS_ADDRESS_RANGE_EVENT e;
    std::memcpy(&e, wait.buffer.data(), sizeof e);
    EXPECT_EQ(ULONG(e.Offset), 0x10u);
    EXPECT_EQ(ULONG(e.Kind), ULONG(JMDBUS_RANGE_EVENT_WRITE));
    EXPECT_EQ(ULONG(e.Length), 8u);
    EXPECT_EQ(USHORT(e.Requester), 0xFFC1);
    // The event carries the whole store, so the written bytes are found at 22 plus their offset
    // 0x10 and not directly behind the event fields.
    EXPECT_EQ(std::vector<UCHAR>(wait.buffer.begin() + 22 + 0x10, wait.buffer.begin() + 22 + 0x18), data);
}

TEST_F(ServicesTest, UnitWriteWithoutAWaitIsAnsweredConflictAndKept)
{
    const ULONG64 range = allocate(h);
    const auto packet = writeBlock(kSlot0 + 0x20, {9, 9, 9, 9}, 0xFFC3);
    std::vector<UCHAR> response;
    ULONG rcode = 99;
    ASSERT_TRUE(fake1394Access(0, packet.data(), ULONG(packet.size()), &response, &rcode));
    // With nobody waiting, the write could not be reported, so the unit is told to try again
    // instead of being told that it succeeded.
    EXPECT_EQ(rcode, ULONG(RCODE_CONFLICT_ERROR));
    EXPECT_EQ(rcodeOf(response), RCODE_CONFLICT_ERROR);
    // The unit sends it again once a wait is queued; it is delivered then.
    Pending wait(h, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range), 23 + 4096);
    ASSERT_TRUE(fake1394Access(0, packet.data(), ULONG(packet.size()), &response, &rcode));
    EXPECT_EQ(rcode, ULONG(RCODE_RESPONSE_COMPLETE));
    // The same packet now completes, since a queued wait can take the event.
    EXPECT_TRUE(wait.result(h).ok);
    auto read = rangeData(range, 0x20, 4, 24);
    const Result r = call(h, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, read);
    ASSERT_TRUE(r.ok);
    // A read reports the node that accessed the range last, in bytes 16 and 17, and that moves the
    // data to byte 18.
    EXPECT_EQ(read[16] | read[17] << 8, 0xFFC3);  // the last requester
    EXPECT_EQ(std::vector<UCHAR>(read.begin() + 18, read.begin() + 22), (std::vector<UCHAR>{9, 9, 9, 9}));
}

// A unit writes into a raw range while a client reads the same bytes: every read sees one write
// whole (the client's copy takes the store's lock, as the unit's access does).
TEST_F(ServicesTest, ClientReadsOfARawRangeSeeEachUnitWriteWhole)
{
    const ULONG64 range = allocate(h);
    constexpr ULONG kLength = 256;
    std::atomic<bool> stop{false};
    std::thread unit([&] {
        // The access routine runs at DISPATCH_LEVEL, as from the bus stack; staying there also keeps
        // this thread from taking the kernel's locks on every return to PASSIVE_LEVEL, which would
        // order it before the client for a sanitizer.
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        // The fill value runs from 1 to 250 and starts over, so it is never the zero of a fresh
        // store, and neighbouring writes always differ.
        for (UCHAR v = 1; !stop; v = UCHAR(v % 250 + 1)) {
            // Every byte of one write has the same value, so two different values in one read
            // prove that it mixed two writes.
            const auto packet = writeBlock(kSlot0 + 0x100, std::vector<UCHAR>(kLength, v), USHORT(0xFFC0 | (v & 0xF)));
            fake1394Access(0, packet.data(), ULONG(packet.size()), nullptr, nullptr);
        }
        KeLowerIrql(irql);
    });
    int torn = 0;
    // Ends at the first torn read, as one is enough to fail the test.
    for (int i = 0; i < 3000 && torn == 0; ++i) {
        auto read = rangeData(range, 0x100, kLength, JMDBUS_ADDRESS_RANGE_READ_DATA_OFFSET + kLength);
        ASSERT_TRUE(call(h, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, read).ok);
        const UCHAR* data = read.data() + JMDBUS_ADDRESS_RANGE_READ_DATA_OFFSET;
        // Compares with the first byte read, not with an expected value, because it is not known
        // which write the read meets. A store not yet written is all zeros and counts as whole.
        torn += std::count(data, data + kLength, data[0]) != long(kLength);
    }
    // Must be set before the join, since the unit's thread loops until it sees the flag.
    stop = true;
    unit.join();
    EXPECT_EQ(torn, 0) << "a read mixed two writes";
}

TEST_F(ServicesTest, ReadEndingAtTheEndOfTheStoreIsServed)
{
    const ULONG64 range = allocate(h);
    // The client fills the last eight bytes of the store, 4088 to 4095, for the unit to read back.
    auto w = rangeData(range, 4088, 8, 24);
    for (int i = 0; i < 8; ++i) w[16 + i] = UCHAR(0x70 + i);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, w).ok);
    std::vector<UCHAR> response;
    ULONG rcode = 99;
    const auto atEnd = readBlock(kSlot0 + 4088, 8);
    ASSERT_TRUE(fake1394Access(0, atEnd.data(), ULONG(atEnd.size()), &response, &rcode));
    EXPECT_EQ(rcode, ULONG(RCODE_RESPONSE_COMPLETE));
    // Header of 16 bytes plus the 8 asked for.
    ASSERT_EQ(response.size(), 24u);
    EXPECT_EQ(response[16], 0x70);
    EXPECT_EQ(response[23], 0x77);
    // 4092 + 8 is 4100, four bytes past the store, so the read is refused whole and not shortened.
    const auto past = readBlock(kSlot0 + 4092, 8);
    ASSERT_TRUE(fake1394Access(0, past.data(), ULONG(past.size()), &response, &rcode));
    EXPECT_EQ(rcode, ULONG(RCODE_ADDRESS_ERROR));
}

TEST_F(ServicesTest, BackedRangeReportsWithTheWholeStore)
{
    // Kind 0 asks for a range whose accesses the bus stack answers from memory; the driver just
    // hears of them afterwards and builds no response.
    const ULONG64 range = allocate(h, 0);
    jmdbus::testing::with([](jmdbus::testing::State& s) { EXPECT_FALSE(s.ranges[0].raw); });
    auto w = rangeData(range, 0, 4, 24);
    // Marks the first byte of the store, well away from the unit's write at 0x40.
    w[16] = 0xAB;
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, w).ok);
    Pending wait(h, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range), 23 + 4096);
    const auto packet = writeBlock(kSlot0 + 0x40, {0, 0, 0, 0});
    EXPECT_FALSE(fake1394Access(0, packet.data(), ULONG(packet.size()), nullptr, nullptr));  // the stack answers itself
    ASSERT_TRUE(wait.done());
    EXPECT_TRUE(wait.result(h).ok);
    JMDBUS_ADDRESS_RANGE_EVENT e;
    std::memcpy(&e, wait.buffer.data(), sizeof e);
    EXPECT_EQ(ULONG(e.Offset), 0x40u);
    EXPECT_EQ(ULONG(e.Kind), ULONG(JMDBUS_RANGE_EVENT_WRITE));
    // Byte 22 is the start of the store, so the mark shows that the event brings the whole store
    // and not just the bytes the unit wrote.
    EXPECT_EQ(wait.buffer[22], 0xAB);
}

TEST_F(ServicesTest, RangeDataRecordsAreChecked)
{
    const ULONG64 range = allocate(h);
    struct Case {
        const char* what;
        ULONG code;
        std::vector<UCHAR> buffer;
        DWORD out;
    };
    // Both kinds of bound are tried, the record's and the store's. 4094 + 4 is 4098, past the
    // store; 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and look valid. The last case requires an
    // offset but gives length 0.
    const Case cases[] = {
        {"write shorter than 24", IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, rangeData(range, 0, 4, 23), 0},
        {"write data beyond the record", IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, rangeData(range, 0, 64, 24), 0},
        {"write beyond the store", IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, rangeData(range, 4094, 4, 24), 0},
        {"write offset that wraps", IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, rangeData(range, 0xFFFFFFFE, 4, 24), 0},
        {"read beyond the record", IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, rangeData(range, 0, 64, 24), 24},
        {"read length that wraps", IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, rangeData(range, 0, 0xFFFFFFF0, 24), 24},
        {"unknown handle", IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, rangeData(range + 1, 0, 4, 24), 24},
        {"wait shorter than 24", IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range, 23), 4200},
        {"wait without room for the store", IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range, 24), 22 + 4096},
        {"free shorter than 8", IOCTL_JMDBUS_FREE_ADDRESS_RANGE, handleRecord(range, 7), 0},
        {"allocation of another length", IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, allocation(JMDBUS_ADDRESS_RANGE_RAW, 0xFFFFF0000000ull, 0),
         0},
    };
    for (const Case& c : cases) {
        auto b = c.buffer;
        // Taken before the buffer grows for the output, so the driver is told the record's real
        // length.
        const DWORD in = DWORD(b.size());
        if (b.size() < c.out) b.resize(c.out);
        OVERLAPPED ov{};
        // The handle is overlapped and a wait accepted by mistake would stay pending; the event
        // lets the test notice that and go on instead of hanging.
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        const BOOL ok = DeviceIoControl(h, c.code, b.data(), in, b.data(), c.out, &bytes, &ov);
        const DWORD error = ok ? 0 : GetLastError();
        if (error == ERROR_IO_PENDING) {
            ADD_FAILURE() << c.what << ": pending";
            CancelIo(h);
            // The cancelled request must have ended before ov and the buffer go out of scope,
            // since it still writes to both.
            GetOverlappedResult(h, &ov, &bytes, TRUE);
        }
        CloseHandle(ov.hEvent);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }
}

// ---- FCP -----------------------------------------------------------------------------------------

TEST_F(ServicesTest, FcpReadCompletesOnceWithTheFrame)
{
    std::vector<UCHAR> frame(520, 0);
    // A nonzero length is required for the read to be accepted; the frame that arrives sets its
    // own length below.
    frame[4] = 1;
    Pending read(h, IOCTL_JMDBUS_61883_GET_FCP_RESPONSE, frame, 520);
    ASSERT_TRUE(read.started);
    // The read stays pending until a frame arrives.
    EXPECT_FALSE(read.done());
    const UCHAR bytes[] = {0x09, 0xFF, 0x00, 0x01};
    ASSERT_TRUE(fake1394CompleteFcpRead(0xFFC1, bytes, sizeof bytes));
    const Result r = read.result(h);
    ASSERT_TRUE(r.ok);
    // The full 520-byte record is returned although the frame has four bytes; the client has to
    // take the count from byte 4.
    EXPECT_EQ(r.bytes, 520u);
    EXPECT_EQ(read.buffer[0] | read.buffer[1] << 8, 0xFFC1);
    EXPECT_EQ(read.buffer[4], 4);
    EXPECT_EQ(std::vector<UCHAR>(read.buffer.begin() + 8, read.buffer.begin() + 12), std::vector<UCHAR>(bytes, bytes + 4));
    // A response read must go down as the function for responses; the request variant takes the
    // same record and would be easy to mix up.
    jmdbus::testing::with([](jmdbus::testing::State& s) { EXPECT_EQ(s.av61883Functions.back(), ULONG(Av61883_GetFcpResponse)); });
}

TEST_F(ServicesTest, FcpFramesGoDown)
{
    std::vector<UCHAR> frame(520, 0);
    // The target node 0xFFC1, low byte first; the length follows at byte 4 and the frame at byte
    // 8.
    frame[0] = 0xC1;
    frame[1] = 0xFF;
    frame[4] = 3;
    frame[8] = 0x01;
    frame[9] = 0x02;
    frame[10] = 0x03;
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_61883_SEND_FCP_REQUEST, frame).ok);
    // Low byte 1 and high byte 2 give 0x0201, or 513, one more than the 512 bytes a frame may
    // have.
    frame[4] = 0x01;
    frame[5] = 0x02;  // 513 bytes: more than a frame
    EXPECT_EQ(call(h, IOCTL_JMDBUS_61883_SEND_FCP_RESPONSE, frame).error, DWORD(ERROR_INVALID_PARAMETER));
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        // One entry means that the oversized frame was refused before it was sent, and its three
        // bytes show that the length field, not the record size, decides what goes down.
        ASSERT_EQ(s.fcpSent.size(), 1u);
        EXPECT_EQ(s.fcpSent[0], (std::vector<UCHAR>{1, 2, 3}));
    });
}

TEST_F(ServicesTest, NotificationsCompleteOneWaitEach)
{
    // The values differ from each other, so fields copied into the wrong output words would be
    // noticed.
    AV61883_NOTIFICATION n{AV61883_NOTIFY_FCP_RESPONSE, 0xFFC1, 8, 1};
    Pending wait(h, IOCTL_JMDBUS_WAIT_FCP_EVENT, {}, 16);
    ASSERT_TRUE(wait.started);
    fake1394Notify(&n);
    // A different length tells the second notification from the first; the wait has to return 8,
    // not 12.
    n.Length = 12;
    fake1394Notify(&n);  // no wait left: dropped
    const Result r = wait.result(h);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 16u);
    ULONG words[4];
    std::memcpy(words, wait.buffer.data(), 16);
    EXPECT_EQ(words[0], ULONG(AV61883_NOTIFY_FCP_RESPONSE));
    EXPECT_EQ(words[1], 0xFFC1u);
    EXPECT_EQ(words[2], 8u);
    Pending next(h, IOCTL_JMDBUS_WAIT_FCP_EVENT, {}, 16);
    // Notifications are not stored: the dropped one must not complete a wait that is queued later.
    // A client that wants each of them has to keep waits queued.
    EXPECT_FALSE(next.done());
    // Ends the wait that is still pending, so the test leaves no request behind.
    EXPECT_TRUE(CancelIo(h));
    EXPECT_EQ(next.result(h).error, DWORD(ERROR_OPERATION_ABORTED));
}

TEST_F(ServicesTest, NotificationRacingACancelCompletesTheWaitOnce)
{
    AV61883_NOTIFICATION n{AV61883_NOTIFY_FCP_REQUEST, 0xFFC1, 8, 1};
    int delivered = 0, cancelled = 0;
    // Which side wins depends on timing, so the race is run 200 times with a new wait each time.
    for (int i = 0; i < 200; ++i) {
        Pending wait(h, IOCTL_JMDBUS_WAIT_FCP_EVENT, {}, 16);
        ASSERT_TRUE(wait.started);
        std::atomic<bool> go{false};
        std::thread notifier([&] {
            sim::ProcessScope s(process);
            while (!go) std::this_thread::yield();
            fake1394Notify(&n);
        });
        // Releases the thread just before the cancel, to bring the two as close together as
        // possible.
        go = true;
        CancelIo(h);
        // The notification has run to its end before the result is judged, so a late second
        // completion would fall into this round and not the next.
        notifier.join();
        const Result r = wait.result(h);
        if (r.ok) ++delivered;
        else if (r.error == ERROR_OPERATION_ABORTED) ++cancelled;
        else ADD_FAILURE() << r.error;
    }
    // Every wait ended exactly once (a second completion is a kernel-rule violation the fixture sees).
    EXPECT_EQ(delivered + cancelled, 200);
}

// The same race for an FCP read, where two requests are involved: the caller's and the one sent to
// the lower stack. The cancel goes through the lower one, so its completion and the cancel can
// meet there.
TEST_F(ServicesTest, FcpReadRacingItsCompletionEndsOnce)
{
    std::vector<UCHAR> frame(520, 0);
    frame[4] = 1;
    const UCHAR bytes[] = {1, 2, 3, 4};
    int ok = 0, cancelled = 0;
    for (int i = 0; i < 200; ++i) {
        Pending read(h, IOCTL_JMDBUS_61883_GET_FCP_REQUEST, frame, 520);
        ASSERT_TRUE(read.started);
        std::atomic<bool> go{false};
        std::thread completer([&] {
            sim::ProcessScope s(process);
            while (!go) std::this_thread::yield();
            // The return value is ignored, because the cancel may already have removed the read.
            fake1394CompleteFcpRead(0xFFC1, bytes, 4);
        });
        go = true;
        CancelIo(h);
        completer.join();
        const Result r = read.result(h);
        if (r.ok) ++ok;
        else if (r.error == ERROR_OPERATION_ABORTED) ++cancelled;
        else ADD_FAILURE() << r.error;
    }
    EXPECT_EQ(ok + cancelled, 200);
    // After the last round no lower request may remain, whichever side won.
    jmdbus::testing::with([](jmdbus::testing::State& s) { EXPECT_EQ(s.pendingFcpReads, 0u); });
}

TEST_F(ServicesTest, FcpWaitWithoutTheRegistrationIsNotSupported)
{
    // A second device whose stack refuses the 61883 registration.
    jmdbus::testing::with([](jmdbus::testing::State& s) { s.av61883Status = STATUS_NOT_SUPPORTED; });
    addVirtualDevice();
    HANDLE second = open(GUID_DEVINTERFACE_JMDBUS, true, u"\\jmdcm", 1);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    std::vector<UCHAR> out(16, 0);
    // A wait that no notification could ever complete must be refused at once instead of staying
    // pending.
    Result r = call(second, IOCTL_JMDBUS_WAIT_FCP_EVENT, out);
    if (!r.ok && r.error == ERROR_NOT_SUPPORTED) return;
    // The interface order may put the first device second.
    CancelIo(second);
    // If index 1 turned out to be the registered device, index 0 is the one without the
    // registration, and the same refusal is expected there.
    HANDLE first = open(GUID_DEVINTERFACE_JMDBUS, true, u"\\jmdcm", 0);
    r = call(first, IOCTL_JMDBUS_WAIT_FCP_EVENT, out);
    EXPECT_EQ(r.error, DWORD(ERROR_NOT_SUPPORTED));
}

}  // namespace
