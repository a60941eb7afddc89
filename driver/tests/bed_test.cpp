// jmdbus on a machine with the default bed (one bus: the host, an HT470DS and an HT470R), through
// the user-mode API: the virtual device added as the installation tools add it, the interface,
// unit numbers, the asynchronous services against the units, bus resets, address ranges written
// by the units, the unit directory in the host's ROM, FCP, and the driver's unload.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "1394.h"
#include "61883.h"
#include "jmdbus/testing/bed_fixture.h"
#include "sim/syscalls.h"
#include "sim1394/async.h"
#include "sim1394/bytes.h"
#include "sim1394/csr.h"

namespace {

using namespace std::chrono_literals;
using sim::bed::MachineBuses;

using Result = jmdbus::testing::BedResult;

// A request on an overlapped handle; pending ones are left to the caller.
struct Request {
    // The driver writes to ov and buffer while the request is pending, so a pending Request has to
    // stay alive, in place and with its buffer unresized until result() has collected it.
    OVERLAPPED ov{};
    std::vector<UCHAR> buffer;
    bool pending = false;
    Result immediate;

    // The buffer serves as input and output. An inSize of 0xFFFFFFFF means "as long as in", and
    // that length is taken before the buffer grows to outSize, so the padding is not passed as
    // input: an empty in with outSize 2 sends 0 input bytes and offers 2 for output.
    Request(HANDLE h, ULONG code, std::vector<UCHAR> in, DWORD outSize, DWORD inSize = 0xFFFFFFFF) : buffer(std::move(in))
    {
        const DWORD inBytes = inSize == 0xFFFFFFFF ? DWORD(buffer.size()) : inSize;
        if (buffer.size() < outSize) buffer.resize(outSize);
        // The event is manual-reset because done() polls it with a zero timeout and result() uses
        // it again later; an auto-reset event would be cleared by the first poll that found it
        // signalled.
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        immediate.ok = DeviceIoControl(h, code, buffer.empty() ? nullptr : buffer.data(), inBytes, buffer.empty() ? nullptr : buffer.data(),
                                       outSize, &immediate.bytes, &ov);
        immediate.error = immediate.ok ? 0 : GetLastError();
        pending = !immediate.ok && immediate.error == ERROR_IO_PENDING;
        // The call has completed already, so the byte count is fetched from ov without waiting.
        if (immediate.ok) GetOverlappedResult(h, &ov, &immediate.bytes, FALSE);
    }
    ~Request() { CloseHandle(ov.hEvent); }
    bool done() const { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
    // Gives back the stored outcome of a request that did not pend; otherwise it blocks until the
    // driver completes the request. It therefore belongs after done(), after a cancel, or after
    // whatever makes the driver complete the request, and h must be the handle the request was
    // sent on.
    Result result(HANDLE h)
    {
        if (!pending) return immediate;
        Result r;
        r.ok = GetOverlappedResult(h, &ov, &r.bytes, TRUE);
        r.error = r.ok ? 0 : GetLastError();
        return r;
    }
};

// A request that must not pend.
Result call(HANDLE h, ULONG code, std::vector<UCHAR>& buffer, DWORD outSize = 0xFFFFFFFF, DWORD inSize = 0xFFFFFFFF)
{
    // The caller's bytes are copied into the Request and replaced afterwards by its whole buffer,
    // so the caller's vector may come back longer: a 24-byte record with an outSize of 24 + 4096
    // returns as 4120 bytes. The byte count in the result tells how much of it the driver
    // reported.
    Request r(h, code, buffer, outSize == 0xFFFFFFFF ? DWORD(buffer.size()) : outSize, inSize);
    // A request that pends by mistake would make result() below wait for good, so it is reported
    // and cancelled first. CancelIo ends whatever else this thread has pending on h as well.
    if (r.pending) {
        ADD_FAILURE() << "request " << std::hex << code << " pends";
        CancelIo(h);
    }
    // The result is collected before the buffer is copied, because a request that pended can still
    // be written to until it has completed.
    const Result out = r.result(h);
    buffer = r.buffer;
    return out;
}

template <class T>
std::vector<UCHAR> bytesOf(const T& v, size_t extra = 0)
{
    // The extra bytes follow the record as zeros and make room for data that a call takes or
    // returns behind it. T has to be trivially copyable, as its bytes are copied raw.
    std::vector<UCHAR> out(sizeof v + extra, 0);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

std::uint32_t be32(const UCHAR* p)
{
    return sim::ieee1394::loadBe32(p);
}

std::vector<UCHAR> transfer(USHORT node, ULONG64 offset, ULONG length, bool current = true, ULONG generation = 0)
{
    // The 48-bit bus offset is split into its upper 16 and lower 32 bits: 0xFFFFF0000400 gives
    // OffsetHigh 0xFFFF and OffsetLow 0xF0000400. The generation passed in counts when current is
    // false; with current set the driver uses its own, as GenerationRuleAfterABusReset checks.
    JMDBUS_ASYNC_TRANSFER t{};
    t.UseCurrentGeneration = current;
    t.NodeAddress = node;
    t.OffsetHigh = ULONG(offset >> 32);
    t.OffsetLow = ULONG(offset);
    t.Length = length;
    t.Generation = generation;
    auto b = bytesOf(t);
    // The record proper takes 36 bytes, so the tests put and find the data at byte 36. A quadlet
    // transfer makes a buffer of 36 + 4 + 4 = 44 bytes.
    b.resize(sizeof t + length + 4, 0);  // as the access library sizes it: length + 40
    return b;
}

// The unit directory the driver adds to the host's ROM (bus order).
constexpr UCHAR kUnitDirectory[96] = {
    0x00, 0x07, 0x07, 0xE2, 0x12, 0x00, 0xA0, 0x2D, 0x13, 0x01, 0x00, 0x01, 0x81, 0x00, 0x00, 0x05, 0x03, 0x00, 0xA0, 0xDE,
    0x81, 0x00, 0x00, 0x08, 0x17, 0x00, 0x00, 0x00, 0x81, 0x00, 0x00, 0x0B, 0x00, 0x04, 0x99, 0x08, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x31, 0x2E, 0x30, 0x2E, 0x30, 0x00, 0x00, 0x00, 0x00, 0x04, 0x21, 0xEB, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x4A, 0x45, 0x4D, 0x4F, 0x52, 0x41, 0x00, 0x00, 0x00, 0x05, 0x7A, 0x0E, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x4A, 0x4D, 0x44, 0x20, 0x57, 0x69, 0x6E, 0x20, 0x44, 0x72, 0x76, 0x72,
};

// Keeps account of the handles and virtual devices a test makes, so that TearDown can undo
// whatever is left even when an ASSERT ends the test early. Handles opened with open() have to be
// closed with close(), and devices removed with removeVirtualDevice(), or TearDown would release
// them a second time.
struct BedTest : jmdbus::testing::BedFixture {
    // Open handles with the process that holds them (handle values are per process).
    std::vector<std::pair<sim::Ref<sim::Process>, HANDLE>> handles;
    struct Added {
        std::string id;
        ULONG64 instance;
    };
    std::vector<Added> added;

    void TearDown() override
    {
        // A handle value names another object, or nothing, in another process, so each handle is
        // closed inside the process that opened it. This comes before the devices are removed, so
        // that they go with no handle of the test open on them.
        for (auto& [owner, h] : handles) {
            sim::ProcessScope s(owner);
            CloseHandle(h);
        }
        // Drops the references to the owning processes before the base fixture takes the machine
        // down.
        handles.clear();
        for (auto it = added.rbegin(); it != added.rend(); ++it) apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, it->id.c_str(), it->instance);
        machine.devices().waitIdle();
        clock.advance(10ms);
        BedFixture::TearDown();
    }
    bool addVirtualDevice(const char* id = "JMDBUS", ULONG64 instance = 0)
    {
        // A device is noted in added after the call has succeeded, so TearDown does not try to
        // remove one that was refused.
        if (apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE, id, instance) != ERROR_SUCCESS) return false;
        added.push_back({id, instance});
        machine.devices().waitIdle();
        clock.advance(1s);  // the driver's reset is delivered, the units read the host's ROM again
        return true;
    }
    bool removeVirtualDevice(const char* id = "JMDBUS", ULONG64 instance = 0)
    {
        const DWORD e = apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, id, instance);
        // The entry goes whatever the call returned, so TearDown does not repeat the removal; the
        // caller learns of a failure from the return value.
        std::erase_if(added, [&](const Added& a) { return a.id == id && a.instance == instance; });
        machine.devices().waitIdle();
        return e == ERROR_SUCCESS;
    }

    // Opens the interface path with the given name appended; which picks among several interfaces
    // of the class. When there are too few, the result is INVALID_HANDLE_VALUE, the same as for a
    // failed open, so callers need a single check. The handle is overlapped, which Request relies
    // on to see a pending result.
    HANDLE open(const GUID& cls = GUID_DEVINTERFACE_JMDBUS, const std::u16string& name = u"\\jmdcm", size_t which = 0)
    {
        const auto paths = interfacePaths(cls);
        if (paths.size() <= which) return INVALID_HANDLE_VALUE;
        const std::u16string p = paths[which] + name;
        HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) handles.emplace_back(sim::currentProcessRef(), h);
        return h;
    }
    void close(HANDLE h)
    {
        CloseHandle(h);
        // Owner and value are both compared, since two processes may hold equal handle values for
        // different objects. The call has to be made in the process that opened the handle.
        const sim::Process* owner = &sim::currentProcess();
        std::erase_if(handles, [&](const auto& e) { return e.first.get() == owner && e.second == h; });
    }

    // A node address has the bus number in its upper ten bits (0x3FF is the local bus) and the phy
    // id in its lower six: phy id 2 gives 0xFFC2. It is worked out anew on each call because a bus
    // reset can renumber the nodes.
    USHORT unitAddress(size_t i) { return USHORT(0xFFC0 | units()[i]->phyId()); }

    // A unit's own transaction to the host; the answer it got.
    sim::ieee1394::AsyncResponse unitRequest(size_t unit, sim::ieee1394::AsyncRequest request, bool retry = true)
    {
        // The destination is filled in here, so callers leave it unset. With retry false the unit
        // takes the first answer as final, which the tests of refused requests need.
        request.destination = host().localNodeAddress();
        std::atomic<bool> done{false};
        sim::ieee1394::AsyncResponse response;
        units()[unit]->sendRequest(
            std::move(request),
            [&](const sim::ieee1394::AsyncResponse& r) {
                // The response is stored before done is set, so the loop below cannot see done
                // with the response still incomplete.
                response = r;
                done = true;
            },
            retry);
        // The transaction makes progress as simulated time passes. The clock moves in steps of 1
        // ms and stops at the answer, with 200 ms as the limit; without an answer the check below
        // fails.
        for (int i = 0; i < 200 && !done; ++i) clock.advance(1ms);
        EXPECT_TRUE(done);
        return response;
    }
};

ULONG version(HANDLE h)
{
    // A failed call and an answer of another length than four bytes both give 0, so a comparison
    // with the expected version fails in either case.
    std::vector<UCHAR> b(4, 0);
    const Result r = call(h, IOCTL_JMDBUS_GET_VERSION, b);
    ULONG v = 0;
    std::memcpy(&v, b.data(), 4);
    return r.ok && r.bytes == 4 ? v : 0;
}

// ---- the device and its interface ---------------------------------------------------------------

TEST_F(BedTest, InterfaceIsEnumeratedAndAnswersTheVersion)
{
    ASSERT_TRUE(addVirtualDevice());
    const auto paths = interfacePaths(GUID_DEVINTERFACE_JMDBUS);
    ASSERT_EQ(paths.size(), 1u);
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(version(h), 37u);
    // The driver told the machine which of its records carry addresses: a client asking for the
    // handle's rules gets them (the configuration ROM buffer only at level 5).
    const auto rules = sim::systemCalls().requestPointerRules(static_cast<sim::HandleValue>(reinterpret_cast<std::uintptr_t>(h)));
    std::vector<ULONG> codes;
    for (const auto& r : rules) codes.push_back(r.code);
    // The comparison depends on the order and on the count: the code for creating buffers is
    // expected twice, as it has two rules.
    EXPECT_EQ(codes, (std::vector<ULONG>{IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, IOCTL_JMDBUS_ASIO_OPEN64,
                                         IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64, IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64}));
    auto asioOpen = std::find_if(rules.begin(), rules.end(), [](const auto& r) { return r.code == IOCTL_JMDBUS_ASIO_OPEN64; });
    ASSERT_NE(asioOpen, rules.end());
    EXPECT_EQ(asioOpen->count, 2u);
    EXPECT_EQ(asioOpen->use, sim::RequestPointerRule::Use::Kept);
    // Reads and writes: length 0 at once, length 10 in turn through the queue, no bytes either way.
    UCHAR buffer[10] = {};
    for (DWORD length : {0u, 10u}) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The count starts at 99, so that the 0 expected below must have been written by the call
        // and cannot be left over from the initialisation.
        DWORD bytes = 99;
        if (!ReadFile(h, buffer, length, &bytes, &ov)) {
            ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        }
        EXPECT_TRUE(GetOverlappedResult(h, &ov, &bytes, TRUE));
        EXPECT_EQ(bytes, 0u);
        // The read has left the manual-reset event signalled; it is cleared before the write uses
        // the same OVERLAPPED, so that the wait for the write does not end on the read's signal.
        ResetEvent(ov.hEvent);
        if (!WriteFile(h, buffer, length, &bytes, &ov)) {
            ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        }
        EXPECT_TRUE(GetOverlappedResult(h, &ov, &bytes, TRUE));
        EXPECT_EQ(bytes, 0u);
        CloseHandle(ov.hEvent);
    }
    // A code not in the table.
    std::vector<UCHAR> b(64, 0);
    EXPECT_EQ(call(h, JMDBUS_CTL_CODE(0x950), b).error, DWORD(ERROR_INVALID_PARAMETER));
    // The stream family, after the accepted-id check: a record shorter than a stream record.
    std::vector<UCHAR> streamInfo(64, 0);
    EXPECT_EQ(call(h, IOCTL_JMDBUS_GET_STREAM_INFO, streamInfo).error, DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(BedTest, LowerCaseIdGetsTheOtherInterface)
{
    // The id is compared with regard to case: the same letters in lower case still give a working
    // device, but under the other interface class and with fewer services.
    ASSERT_TRUE(addVirtualDevice("jmdbus"));
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_JMDBUS).empty());
    HANDLE h = open(GUID_DEVINTERFACE_JMDBUS_OTHER);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(version(h), 37u);
    for (ULONG code :
         {IOCTL_JMDBUS_CONFIG_COMMAND, IOCTL_JMDBUS_GET_STREAM_INFO, IOCTL_JMDBUS_ASIO_OPEN64, IOCTL_JMDBUS_WAIT_NOTIFICATION}) {
        // The buffer has the full size of a configuration command, so the refusal of that code
        // cannot be put down to a short record.
        std::vector<UCHAR> b(sizeof(JMDBUS_CONFIG_COMMAND), 0);
        EXPECT_EQ(call(h, code, b).error, DWORD(ERROR_INVALID_PARAMETER)) << std::hex << code;
    }
    // The always-served families answer: the unit's ROM through the other interface.
    auto b = transfer(unitAddress(0), sim::ieee1394::kConfigRomBase, 4);
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_ASYNC_READ, b).ok);
    // No unit directory for it.
    auto peers = units()[0]->peers();
    for (const auto& p : peers)
        if (p.phyId == (host().localNodeAddress() & 0x3F)) {
            EXPECT_TRUE(p.unitDirectories.empty());
        }
}

bool deviceNamed(sim::Machine& machine, const std::u16string& name)
{
    // CreateFileW cannot take a name under \Device directly, so a temporary link in \DosDevices
    // makes the device reachable as \\.\JmdbusProbe.
    const std::u16string link = u"\\DosDevices\\JmdbusProbe";
    machine.devices().createSymbolicLink(link, u"\\Device\\" + name);
    HANDLE h = CreateFileW(u"\\\\.\\JmdbusProbe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The link is needed for the open alone. Deleting it before the result is looked at leaves
    // nothing behind on either return, and the next probe can create the same name again.
    machine.devices().deleteSymbolicLink(link);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

TEST_F(BedTest, UnitNumbers)
{
    // The number in the device name is the driver's own and not the instance passed here:
    // instances 1 and 2 become CJmrFWBus0 and CJmrFWBus1.
    ASSERT_TRUE(addVirtualDevice("JMDBUS", 1));
    ASSERT_TRUE(addVirtualDevice("JMDBUS", 2));
    EXPECT_TRUE(deviceNamed(machine, u"CJmrFWBus0"));
    EXPECT_TRUE(deviceNamed(machine, u"CJmrFWBus1"));
    ASSERT_TRUE(removeVirtualDevice("JMDBUS", 1));
    EXPECT_FALSE(deviceNamed(machine, u"CJmrFWBus0"));
    // A freed number is not given out at once. Number 0 is free here, yet instance 3 gets 2; the
    // next device, instance 4, then gets 0.
    ASSERT_TRUE(addVirtualDevice("JMDBUS", 3));
    EXPECT_TRUE(deviceNamed(machine, u"CJmrFWBus2"));
    ASSERT_TRUE(addVirtualDevice("JMDBUS", 4));
    EXPECT_TRUE(deviceNamed(machine, u"CJmrFWBus0"));
}

// ---- asynchronous services against the units ----------------------------------------------------

struct BedServicesTest : BedTest {
    // Open on the one virtual device of the test. TearDown closes it through the handles list, so
    // a test that wants it closed earlier has to use close().
    HANDLE h = INVALID_HANDLE_VALUE;
    void SetUp() override
    {
        BedTest::SetUp();
        ASSERT_TRUE(addVirtualDevice());
        h = open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
};

TEST_F(BedServicesTest, ConfigurationRomOfAUnit)
{
    const auto rom = units()[0]->romImage();
    auto q = transfer(unitAddress(0), sim::ieee1394::kConfigRomBase, 4);
    Result r = call(h, IOCTL_JMDBUS_ASYNC_READ, q);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, q.size());
    // The bytes behind the 36-byte record are compared with the unit's own image, which shows that
    // the driver passes the data on in bus order.
    EXPECT_EQ(std::vector<UCHAR>(q.begin() + 36, q.begin() + 40), std::vector<UCHAR>(rom.begin(), rom.begin() + 4));
    // The root directory follows the bus information block; read it as one block.
    const ULONG infoLength = rom[0];
    const ULONG64 rootOffset = sim::ieee1394::kConfigRomBase + 4 * (1 + infoLength);
    auto head = transfer(unitAddress(0), rootOffset, 4);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_ASYNC_READ, head).ok);
    // The upper 16 bits of a directory's first quadlet give the number of entries that follow. It
    // has to be read on its own first, because the block read below needs the length: with 5
    // entries it asks for 4 * 6 = 24 bytes.
    const ULONG rootLength = be32(&head[36]) >> 16;
    ASSERT_GT(rootLength, 0u);
    auto block = transfer(unitAddress(0), rootOffset, 4 * (rootLength + 1));
    r = call(h, IOCTL_JMDBUS_ASYNC_READ, block);
    ASSERT_TRUE(r.ok) << r.error;
    const size_t at = 4 * (1 + infoLength);
    EXPECT_EQ(std::vector<UCHAR>(block.begin() + 36, block.begin() + 36 + 4 * (rootLength + 1)),
              std::vector<UCHAR>(rom.begin() + at, rom.begin() + at + 4 * (rootLength + 1)));
    bool vendor = false;
    // An entry has its key in the top byte and its value in the other three. Key 0x03 is the
    // vendor id, here with the value 0x00A0DE. The loop starts at 1 to pass over the length
    // quadlet.
    for (ULONG i = 1; i <= rootLength; ++i) vendor |= be32(&block[36 + 4 * i]) == 0x0300A0DEu;
    EXPECT_TRUE(vendor);
}

TEST_F(BedServicesTest, WriteAndCompareSwapToAUnitsRegisters)
{
    // The isochronous resource manager is one of the units.
    size_t irm = units().size();
    for (size_t i = 0; i < units().size(); ++i) {
        auto b = transfer(unitAddress(i), sim::ieee1394::kCsrBandwidthAvailable, 4);
        // The resource manager is recognised by its answer: a successful read of its bandwidth
        // register that gives the initial value. The search therefore has to come before the swap
        // below, which changes that value.
        if (call(h, IOCTL_JMDBUS_ASYNC_READ, b).ok && be32(&b[36]) == sim::ieee1394::kBandwidthAvailableInitial) irm = i;
    }
    ASSERT_LT(irm, units().size());
    auto w = transfer(unitAddress(irm), sim::ieee1394::kCsrBroadcastChannel, 4);
    const UCHAR value[] = {0x80, 0x00, 0x00, 0x3F};
    std::memcpy(&w[36], value, 4);
    Result r = call(h, IOCTL_JMDBUS_ASYNC_WRITE, w);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(units()[irm]->irmRegister(sim::ieee1394::kCsrBroadcastChannel), 0x8000003Fu);

    JMDBUS_ASYNC_LOCK l{};
    l.UseCurrentGeneration = 1;
    l.NodeAddress = unitAddress(irm);
    l.OffsetHigh = 0xFFFF;
    l.OffsetLow = ULONG(sim::ieee1394::kCsrBandwidthAvailable);
    l.ArgumentLength = 4;
    l.DataLength = 4;
    l.LockType = JMDBUS_LOCK_COMPARE_SWAP;
    // The swap takes effect if the register holds oldValue, the bandwidth before any allocation,
    // and it takes 100 units away. Both operands go out high byte first: 4915 is 0x1333, sent as
    // 00 00 13 33.
    const ULONG oldValue = 4915, newValue = 4815;
    const UCHAR arg[] = {UCHAR(oldValue >> 24), UCHAR(oldValue >> 16), UCHAR(oldValue >> 8), UCHAR(oldValue)};
    const UCHAR data[] = {UCHAR(newValue >> 24), UCHAR(newValue >> 16), UCHAR(newValue >> 8), UCHAR(newValue)};
    std::memcpy(&l.Argument[0], arg, 4);
    std::memcpy(&l.Data[0], data, 4);
    auto lb = bytesOf(l);
    r = call(h, IOCTL_JMDBUS_ASYNC_LOCK, lb);
    ASSERT_TRUE(r.ok) << r.error;
    // The lock returns what the register held before, at byte 56 of the record. A value equal to
    // the argument means that the swap was made, and the register itself confirms it on the next
    // line.
    EXPECT_EQ(be32(&lb[56]), oldValue);
    EXPECT_EQ(units()[irm]->irmRegister(sim::ieee1394::kCsrBandwidthAvailable), newValue);
}

TEST_F(BedServicesTest, GenerationRuleAfterABusReset)
{
    // Taken before the reset, so that it is a generation number that was once valid and has since
    // gone stale.
    const ULONG before = host().generationCount();
    std::vector<UCHAR> none;
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_BUS_RESET, none).ok);
    clock.advance(100ms);
    ASSERT_GT(host().generationCount(), before);
    // The stale generation in the record fails with the stack's generation error...
    auto stale = transfer(unitAddress(0), sim::ieee1394::kConfigRomBase, 4, false, before);
    const Result r = call(h, IOCTL_JMDBUS_ASYNC_READ, stale);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error, 0u);
    // ... and succeeds when the driver puts in its own.
    auto current = transfer(unitAddress(0), sim::ieee1394::kConfigRomBase, 4, true, before);
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_ASYNC_READ, current).ok);
    // With the flag off, the number in the record decides: the generation read just now is
    // accepted where the one from before the reset was refused.
    auto tracked = transfer(unitAddress(0), sim::ieee1394::kConfigRomBase, 4, false, host().generationCount());
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_ASYNC_READ, tracked).ok);
}

TEST_F(BedServicesTest, OneBusResetCompletionPerHandlePerReset)
{
    HANDLE other = open(GUID_DEVINTERFACE_JMDBUS, u"\\jmdasync");
    // Two waits on one handle and one on another: the first reset completes a1 and b, one for each
    // handle, and leaves a2 for the second reset. If a reset completed all the waits of a handle,
    // a2 would be done too early.
    Request a1(h, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    Request a2(h, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    Request b(other, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    ASSERT_TRUE(a1.pending && a2.pending && b.pending);
    std::vector<UCHAR> none;
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_BUS_RESET, none).ok);
    clock.advance(100ms);
    ASSERT_TRUE(a1.done());
    ASSERT_TRUE(b.done());
    EXPECT_FALSE(a2.done());
    Result r = a1.result(h);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 2u);
    // The two bytes are a USHORT with its low byte first, unlike the big-endian data of the bus:
    // C1 FF reads as 0xFFC1.
    EXPECT_EQ(USHORT(a1.buffer[0] | a1.buffer[1] << 8), host().localNodeAddress());
    EXPECT_TRUE(b.result(other).ok);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_BUS_RESET, none).ok);
    clock.advance(100ms);
    ASSERT_TRUE(a2.done());
    EXPECT_TRUE(a2.result(h).ok);
}

// A reset that comes while a handle has no wait queued (its last wait had completed, the next was
// not yet sent) is not lost: the handle's next wait pends and is completed at once with the node
// address, and the one after it waits for the next reset. A handle's first wait waits, whatever
// came before.
TEST_F(BedServicesTest, AResetBetweenTwoWaitsOfAHandleCompletesTheNextAtOnce)
{
    std::vector<UCHAR> none;
    // The clock has to move on after the request for the reset to run its course and reach the
    // waits; the tests look at their waits after these 100 ms.
    auto reset = [&] {
        ASSERT_TRUE(call(h, IOCTL_JMDBUS_BUS_RESET, none).ok);
        clock.advance(100ms);
    };
    Request first(h, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    ASSERT_TRUE(first.pending);
    reset();
    ASSERT_TRUE(first.done());
    EXPECT_TRUE(first.result(h).ok);
    reset();
    reset();  // two resets while no wait of h is queued: one completion tells of both
    Request next(h, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    ASSERT_TRUE(next.pending);  // the library's watcher takes a wait that does not pend for its end
    ASSERT_TRUE(next.done());
    const Result r = next.result(h);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, 2u);
    EXPECT_EQ(USHORT(next.buffer[0] | next.buffer[1] << 8), host().localNodeAddress());
    Request after(h, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    EXPECT_TRUE(after.pending);
    HANDLE fresh = open(GUID_DEVINTERFACE_JMDBUS, u"\\jmdasync");
    Request firstOfFresh(fresh, IOCTL_JMDBUS_WAIT_BUS_RESET, {}, 2);
    EXPECT_TRUE(firstOfFresh.pending);
    // Time passes here without a reset. A completion now would mean that the second missed reset
    // was counted separately, or that a new handle inherits resets from before its first wait.
    clock.advance(100ms);
    EXPECT_FALSE(after.done());
    EXPECT_FALSE(firstOfFresh.done());
    reset();
    ASSERT_TRUE(after.done());
    EXPECT_TRUE(after.result(h).ok);
    ASSERT_TRUE(firstOfFresh.done());
    EXPECT_TRUE(firstOfFresh.result(fresh).ok);
}

TEST_F(BedServicesTest, NodeAddressMapsAndPhyPacket)
{
    std::vector<UCHAR> node(2, 0);
    Result r = call(h, IOCTL_JMDBUS_GET_NODE_ADDRESS, node);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 2u);
    EXPECT_EQ(USHORT(node[0] | node[1] << 8), host().localNodeAddress());
    // One byte is too short for a node address, and the call is refused instead of returning half
    // of it.
    std::vector<UCHAR> one(1, 0);
    EXPECT_EQ(call(h, IOCTL_JMDBUS_GET_NODE_ADDRESS, one).error, DWORD(ERROR_INVALID_PARAMETER));

    std::vector<UCHAR> maps(JMDBUS_SPEED_TOPOLOGY_MAPS_MIN_LENGTH + 1024, 0);
    r = call(h, IOCTL_JMDBUS_GET_SPEED_TOPOLOGY_MAPS, maps);
    ASSERT_TRUE(r.ok) << r.error;
    // Topology map (big-endian as on the bus): node count 3 at offset 8 of the map.
    const UCHAR* topology = maps.data() + JMDBUS_TOPOLOGY_MAP_OFFSET;
    // The three nodes are the host and its two units. The quadlet before the count holds the
    // generation, which has to match the host's.
    EXPECT_EQ(topology[8] << 8 | topology[9], 3);
    EXPECT_EQ(be32(topology + 4), host().generationCount());

    // Force a unit to be root: the PHY packet, then a reset.
    const ULONG q = ULONG(units()[0]->phyId()) | JMDBUS_PHY_FORCE_ROOT;
    // The second quadlet of a PHY packet is the bitwise complement of the first, by which a
    // receiver checks it.
    JMDBUS_PHY_PACKET phy{q, ~q};
    auto p = bytesOf(phy);
    r = call(h, IOCTL_JMDBUS_SEND_PHY_PACKET, p);
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<UCHAR> none;
    // The packet has no effect on the phy ids until this reset, in which the nodes are numbered
    // anew; with three nodes the root gets 2.
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_BUS_RESET, none).ok);
    clock.advance(100ms);
    EXPECT_EQ(units()[0]->phyId(), 2);  // the root has the highest phy id
    // The host's address is read again because the reset may have renumbered the host as well.
    r = call(h, IOCTL_JMDBUS_GET_NODE_ADDRESS, node);
    EXPECT_EQ(USHORT(node[0] | node[1] << 8), host().localNodeAddress());
}

TEST_F(BedServicesTest, LocalHostRecords)
{
    JMDBUS_LOCAL_HOST_INFO id{};
    id.Level = JMDBUS_HOST_INFO_UNIQUE_ID;
    auto b = bytesOf(id, 8);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b).ok);
    ULONG64 uid;
    // The id lies at byte 12, which is not aligned for a 64-bit value, so it is copied out instead
    // of being read through a pointer.
    std::memcpy(&uid, &b[12], 8);
    EXPECT_EQ(uid, host().uniqueId());

    // The host's ROM carries the driver's unit directory byte for byte.
    std::vector<UCHAR> rom(1024, 0);
    JMDBUS_HOST_INFO_CONFIG_ROM64 r64{};
    r64.Level = JMDBUS_HOST_INFO_CONFIG_ROM;
    // The record carries the address of rom, and the driver writes the ROM there rather than into
    // the record, so rom must not be resized or released before the call returns.
    r64.BufferAddress = reinterpret_cast<ULONG_PTR>(rom.data());
    r64.BufferLength = ULONG(rom.size());
    b = bytesOf(r64);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b).ok);
    // The place of the directory depends on what else is in the host's ROM, so the whole buffer is
    // searched for it.
    EXPECT_NE(std::search(rom.begin(), rom.end(), std::begin(kUnitDirectory), std::end(kUnitDirectory)), rom.end());

    // Level 6 of more than the host has: the record's status, the fields cleared.
    JMDBUS_HOST_INFO_CSR c{};
    c.Level = JMDBUS_HOST_INFO_CSR_CONTENTS;
    c.OffsetHigh = 0xFFFF;
    c.OffsetLow = 0xF0000400;
    c.ByteCount = 4;
    b = bytesOf(c, 4);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b).ok);
    // The requested bytes follow at byte 24 of the record. They are compared with the ROM read
    // above, since 0xFFFFF0000400 is where the ROM starts.
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 24, b.begin() + 28), std::vector<UCHAR>(rom.begin(), rom.begin() + 4));
    c.ByteCount = 0x10000;
    b = bytesOf(c, 0x10000);
    const Result r = call(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b);
    // A successful call does not yet mean that there is data: the record has a status of its own
    // in its first four bytes, and the 24 bytes from byte 12 on are compared with zeros when it
    // reports a short buffer.
    if (r.ok) {
        ULONG status;
        std::memcpy(&status, b.data(), 4);
        if (status == JMDBUS_HOST_INFO_STATUS_BUFFER_TOO_SMALL) {
            EXPECT_EQ(std::vector<UCHAR>(b.begin() + 12, b.begin() + 36), std::vector<UCHAR>(24, 0));
        }
    }
}

TEST_F(BedServicesTest, UnitDirectoryIsVisibleToTheUnitsAndGoesWithTheDevice)
{
    const int hostPhy = host().localNodeAddress() & 0x3F;
    // Looks at the host as unit 0 knows it from reading the ROM over the bus. The pair is the
    // specifier id and version, the entries with keys 0x12 and 0x13 of kUnitDirectory.
    auto hasDirectory = [&] {
        for (const auto& p : units()[0]->peers())
            if (p.phyId == hostPhy && p.valid)
                return std::find(p.unitDirectories.begin(), p.unitDirectories.end(), std::make_pair(0x00A02Du, 0x010001u)) !=
                       p.unitDirectories.end();
        return false;
    };
    EXPECT_TRUE(hasDirectory());
    // The handle is closed first so that the device can be removed with nothing open on it.
    close(h);
    ASSERT_TRUE(removeVirtualDevice());
    std::vector<UCHAR> rom(1024, 0);
    std::uint32_t length = 1024;
    ASSERT_EQ(host().getConfigRom(rom.data(), &length), STATUS_SUCCESS);
    EXPECT_EQ(std::search(rom.begin(), rom.end(), std::begin(kUnitDirectory), std::end(kUnitDirectory)), rom.end());
}

// ---- address ranges written by the units --------------------------------------------------------

constexpr ULONG64 kSlot0 = 0xFFFF00040000ull;

ULONG64 allocate(HANDLE h, ULONG kind = JMDBUS_ADDRESS_RANGE_RAW, JMDBUS_ADDRESS_RANGE_DESCRIPTOR* d = nullptr)
{
    // Allocates a range that units may read, write, lock and broadcast to, with notice of writes
    // alone. A failed call returns 0, which the tests take as "no range". When d is given, the
    // driver stores the bus address and length of the range there.
    JMDBUS_ALLOCATE_ADDRESS_RANGE64 a{};
    a.Kind = kind;
    a.AccessType = JMDBUS_RANGE_ACCESS_READ | JMDBUS_RANGE_ACCESS_WRITE | JMDBUS_RANGE_ACCESS_LOCK | JMDBUS_RANGE_ACCESS_BROADCAST;
    a.NotifyMask = JMDBUS_RANGE_EVENT_WRITE;
    a.DescriptorArray = reinterpret_cast<ULONG_PTR>(d);
    // The record is padded with zeros to 128 bytes in all, and the handle is read back from the
    // same buffer.
    auto b = bytesOf(a, 128 - sizeof a);
    if (!call(h, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, b).ok) return 0;
    ULONG64 handle;
    std::memcpy(&handle, &b[offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeHandle)], 8);
    return handle;
}

std::vector<UCHAR> handleRecord(ULONG64 handle, size_t size = 24)
{
    // The buffer starts with at least 8 bytes so that the copy of the handle fits, and is then cut
    // or kept at the size asked for: 8 bytes to free a range, 24 for a wait.
    std::vector<UCHAR> b(std::max<size_t>(size, 8), 0);
    std::memcpy(b.data(), &handle, 8);
    b.resize(size);
    return b;
}

sim::ieee1394::AsyncRequest blockWrite(ULONG64 offset, std::vector<std::uint8_t> data)
{
    sim::ieee1394::AsyncRequest r;
    r.tcode = sim::ieee1394::TCode::WriteBlock;
    r.offset = offset;
    // The length is taken before the data is moved away on the next line; in the other order it
    // would be 0.
    r.length = std::uint32_t(data.size());
    r.data = std::move(data);
    return r;
}

TEST_F(BedServicesTest, SlotsAreAllocatedAndReused)
{
    JMDBUS_ADDRESS_RANGE_DESCRIPTOR d{};
    const ULONG64 first = allocate(h, JMDBUS_ADDRESS_RANGE_RAW, &d);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(d.OffsetHigh, 0xFFFF);
    EXPECT_EQ(d.OffsetLow, 0x00040000u);
    EXPECT_EQ(d.Length, 4096);
    JMDBUS_ADDRESS_RANGE_DESCRIPTOR d2{};
    ASSERT_NE(allocate(h, JMDBUS_ADDRESS_RANGE_RAW, &d2), 0u);
    // Slots are 4096 bytes apart, so the second one is at 0x00040000 + 0x1000 = 0x00041000. Once
    // the first is freed, the third allocation takes its address again.
    EXPECT_EQ(d2.OffsetLow, 0x00041000u);
    auto f = handleRecord(first, 8);
    EXPECT_TRUE(call(h, IOCTL_JMDBUS_FREE_ADDRESS_RANGE, f).ok);
    JMDBUS_ADDRESS_RANGE_DESCRIPTOR d3{};
    ASSERT_NE(allocate(h, JMDBUS_ADDRESS_RANGE_RAW, &d3), 0u);
    EXPECT_EQ(d3.OffsetLow, 0x00040000u);
}

TEST_F(BedServicesTest, UnitWriteIsDeliveredToAPendingWait)
{
    const ULONG64 range = allocate(h);
    ASSERT_NE(range, 0u);
    // The output has room for the event header and the full store of 4096 bytes. The wait is
    // queued before the unit writes, because a raw range answers a write without a queued wait
    // with a conflict error.
    Request wait(h, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range), 24 + 4096);
    ASSERT_TRUE(wait.pending);
    const std::vector<std::uint8_t> data = {'v', 'A', 'C', 'P', 0, 1, 2, 3};
    const auto response = unitRequest(0, blockWrite(kSlot0 + 0x100, data));
    // The store begins at byte 22 of the buffer, so the bytes written at offset 0x100 are found at
    // 22 + 256 = 278. Byte 22 itself is offset 0, which the write did not touch.
    EXPECT_TRUE(response.ok());
    ASSERT_TRUE(wait.done());
    const Result r = wait.result(h);
    ASSERT_TRUE(r.ok);
    JMDBUS_ADDRESS_RANGE_EVENT e;
    std::memcpy(&e, wait.buffer.data(), sizeof e);
    EXPECT_EQ(ULONG(e.Offset), 0x100u);
    EXPECT_EQ(ULONG(e.Kind), ULONG(JMDBUS_RANGE_EVENT_WRITE));
    EXPECT_EQ(ULONG(e.Length), 8u);
    EXPECT_EQ(USHORT(e.Requester), unitAddress(0));
    // The whole store comes with the event.
    EXPECT_EQ(std::vector<UCHAR>(wait.buffer.begin() + 22 + 0x100, wait.buffer.begin() + 22 + 0x108),
              std::vector<UCHAR>(data.begin(), data.end()));
    EXPECT_EQ(wait.buffer[22], 0);
}

TEST_F(BedServicesTest, UnitWriteWithoutAWaitIsRetriedUntilOneIsQueued)
{
    const ULONG64 range = allocate(h);
    ASSERT_NE(range, 0u);
    std::atomic<bool> done{false};
    sim::ieee1394::AsyncResponse response;
    auto request = blockWrite(kSlot0 + 0x20, {1, 2, 3, 4});
    request.destination = host().localNodeAddress();
    units()[1]->sendRequest(request, [&](const sim::ieee1394::AsyncResponse& r) {
        response = r;
        done = true;
    });
    clock.advance(3ms);
    EXPECT_FALSE(done);  // answered with conflict error, sent again after the unit's retry delay
    // A retry count above 0 shows that the unit did get an answer and is trying again, and is not
    // still waiting for its first one.
    EXPECT_GT(units()[1]->stats().retries, 0u);
    Request wait(h, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range), 24 + 4096);
    // The next retry after the wait is queued should succeed; ten steps of 1 ms leave room for the
    // unit's retry delay.
    for (int i = 0; i < 10 && !done; ++i) clock.advance(1ms);
    ASSERT_TRUE(done);
    EXPECT_TRUE(response.ok());
    EXPECT_TRUE(wait.result(h).ok);
    // The data, and who sent it, through the read-data code.
    JMDBUS_ADDRESS_RANGE_DATA rd{range, 4, 0x20};
    auto b = bytesOf(rd, 8 + 4);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, b).ok);
    // On a read the node address of the last writer stands at bytes 16 and 17 and the data starts
    // at 18. On a write through the matching code the data starts at byte 16, as the next test
    // shows.
    EXPECT_EQ(USHORT(b[16] | b[17] << 8), unitAddress(1));
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 18, b.begin() + 22), (std::vector<UCHAR>{1, 2, 3, 4}));
}

TEST_F(BedServicesTest, UnitReadsTheStoreUpToItsLastByte)
{
    const ULONG64 range = allocate(h);
    // Offset 4088 plus 8 bytes ends exactly at the end of the store, 4096, and is allowed. The
    // unit's later read of 8 bytes at 4092 would end at 4100 and gets an address error.
    JMDBUS_ADDRESS_RANGE_DATA wd{range, 8, 4088};
    auto b = bytesOf(wd, 8);
    for (int i = 0; i < 8; ++i) b[16 + i] = UCHAR(0x60 + i);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, b).ok);
    sim::ieee1394::AsyncRequest read;
    read.tcode = sim::ieee1394::TCode::ReadBlock;
    read.offset = kSlot0 + 4088;
    read.length = 8;
    auto response = unitRequest(0, read, false);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response.data, (std::vector<std::uint8_t>{0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67}));
    read.offset = kSlot0 + 4092;
    response = unitRequest(0, read, false);
    EXPECT_EQ(response.rcode, sim::ieee1394::RCode::AddressError);
    // A compare-swap of the last quadlet.
    sim::ieee1394::AsyncRequest lock;
    lock.tcode = sim::ieee1394::TCode::Lock;
    lock.extTcode = LOCK_TRANSACTION_COMPARE_SWAP;
    lock.offset = kSlot0 + 4092;
    lock.length = 4;
    // The lock data is the compare value followed by the new value, four bytes each. The compare
    // value matches what the client stored at 4092 (0x60 + 4 and on), and the old bytes come back
    // in the response.
    lock.data = {0x64, 0x65, 0x66, 0x67, 0xAA, 0xBB, 0xCC, 0xDD};
    response = unitRequest(0, lock, false);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response.data, (std::vector<std::uint8_t>{0x64, 0x65, 0x66, 0x67}));
}

TEST_F(BedServicesTest, BackedRangeIsServedByTheStackAndReported)
{
    // Kind 0 leaves the store to the bus stack: a write is accepted whether or not a wait is
    // queued, where a raw range would make the unit try again.
    const ULONG64 range = allocate(h, 0);
    ASSERT_NE(range, 0u);
    Request wait(h, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range), 24 + 4096);
    const auto response = unitRequest(0, blockWrite(kSlot0 + 0x40, {7, 7, 7, 7}));
    EXPECT_TRUE(response.ok());
    ASSERT_TRUE(wait.done());
    ASSERT_TRUE(wait.result(h).ok);
    JMDBUS_ADDRESS_RANGE_EVENT e;
    std::memcpy(&e, wait.buffer.data(), sizeof e);
    EXPECT_EQ(ULONG(e.Kind), ULONG(JMDBUS_RANGE_EVENT_WRITE));
    EXPECT_EQ(ULONG(e.Offset), 0x40u);
    EXPECT_EQ(wait.buffer[22 + 0x40], 7);
    // Without a wait the stack still stores the bytes; the client reads them.
    const auto again = unitRequest(0, blockWrite(kSlot0 + 0x44, {8, 8}));
    EXPECT_TRUE(again.ok());
    JMDBUS_ADDRESS_RANGE_DATA rd{range, 2, 0x44};
    auto b = bytesOf(rd, 8 + 2);
    ASSERT_TRUE(call(h, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, b).ok);
    EXPECT_EQ(b[18], 8);
    EXPECT_EQ(b[19], 8);
}

TEST_F(BedServicesTest, RangesBelongToTheirProcessAndGoWithItsLastHandle)
{
    const ULONG64 range = allocate(h);
    ASSERT_NE(range, 0u);
    HANDLE second = open(GUID_DEVINTERFACE_JMDBUS, u"\\jmdcm");
    JMDBUS_ADDRESS_RANGE_DATA rd{range, 4, 0};
    auto b = bytesOf(rd, 8 + 4);
    EXPECT_TRUE(call(second, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, b).ok);
    {
        auto other = machine.createProcess(u"jmdcpl.exe", 32);
        // While s lives, the calls are made as the other process, so open() records that process
        // as the owner and the driver sees a foreign client.
        sim::ProcessScope s(other);
        HANDLE foreign = open(GUID_DEVINTERFACE_JMDBUS, u"\\jmdcpl");
        ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
        auto r = bytesOf(rd, 8 + 4);
        EXPECT_EQ(call(foreign, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, r).error, DWORD(ERROR_ACCESS_DENIED));
        auto f = handleRecord(range, 8);
        EXPECT_EQ(call(foreign, IOCTL_JMDBUS_FREE_ADDRESS_RANGE, f).error, DWORD(ERROR_ACCESS_DENIED));
        auto w = handleRecord(range, 24);
        EXPECT_EQ(call(foreign, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, w, 24 + 4096).error, DWORD(ERROR_ACCESS_DENIED));
        // Closed while the scope is still in force, since the handle belongs to the other process.
        // The end of that process's last handle leaves the range of the first one alone, as the
        // next write shows.
        close(foreign);
    }
    // The unit's write still lands (the range is alive) ...
    Request wait(second, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, handleRecord(range), 24 + 4096);
    EXPECT_TRUE(unitRequest(0, blockWrite(kSlot0, {1, 2, 3, 4})).ok());
    EXPECT_TRUE(wait.result(second).ok);
    // ... until the process's last handle is closed: then the address is free again.
    close(h);
    close(second);
    // Sent without retry, so the first answer is the one that counts: nobody serves the address
    // any more.
    const auto response = unitRequest(0, blockWrite(kSlot0, {1, 2, 3, 4}), false);
    EXPECT_FALSE(response.ok());
    HANDLE again = open();
    JMDBUS_ADDRESS_RANGE_DESCRIPTOR d{};
    // Getting the first slot again shows that the driver took the range back with the last handle,
    // without a call to free it.
    ASSERT_NE(allocate(again, JMDBUS_ADDRESS_RANGE_RAW, &d), 0u);
    EXPECT_EQ(d.OffsetLow, 0x00040000u);
}

// ---- FCP ---------------------------------------------------------------------------------------

TEST_F(BedServicesTest, FcpCommandAndItsResponse)
{
    // The unit sends the command back with its first byte changed. The opcode 0x30 found in the
    // response below therefore shows that the command reached the unit intact.
    units()[0]->setFcpHandler([](const std::vector<std::uint8_t>& command) {
        std::vector<std::uint8_t> response = command;
        response[0] = 0x09;  // ACCEPTED
        return response;
    });
    std::vector<UCHAR> frame(sizeof(JMDBUS_FCP_FRAME), 0);
    frame[4] = 1;
    // The read and the event wait are queued before the command is sent, so both are in place when
    // the unit's response arrives.
    Request read(h, IOCTL_JMDBUS_61883_GET_FCP_RESPONSE, frame, DWORD(frame.size()));
    ASSERT_TRUE(read.pending);
    Request event(h, IOCTL_JMDBUS_WAIT_FCP_EVENT, {}, 16);
    ASSERT_TRUE(event.pending);
    JMDBUS_FCP_FRAME command{};
    command.NodeAddress = unitAddress(0);
    command.Length = 8;
    const UCHAR avc[8] = {0x00, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(command.Frame, avc, 8);
    auto c = bytesOf(command);
    Result r = call(h, IOCTL_JMDBUS_61883_SEND_FCP_REQUEST, c);
    ASSERT_TRUE(r.ok) << r.error;
    // The send returns before the unit has answered; the response arrives as the clock moves on,
    // within 20 ms at most.
    for (int i = 0; i < 20 && !read.done(); ++i) clock.advance(1ms);
    ASSERT_TRUE(read.done());
    r = read.result(h);
    ASSERT_TRUE(r.ok) << r.error;
    JMDBUS_FCP_FRAME got;
    std::memcpy(&got, read.buffer.data(), sizeof got);
    EXPECT_EQ(got.NodeAddress, unitAddress(0));
    EXPECT_EQ(got.Length, 8u);
    EXPECT_EQ(got.Frame[0], 0x09);
    EXPECT_EQ(got.Frame[2], 0x30);
    ASSERT_TRUE(event.done());
    r = event.result(h);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 16u);
}

TEST_F(BedServicesTest, FcpReadCancelledOnce)
{
    std::vector<UCHAR> frame(sizeof(JMDBUS_FCP_FRAME), 0);
    frame[4] = 1;
    Request read(h, IOCTL_JMDBUS_61883_GET_FCP_REQUEST, frame, DWORD(frame.size()));
    ASSERT_TRUE(read.pending);
    Request event(h, IOCTL_JMDBUS_WAIT_FCP_EVENT, {}, 16);
    ASSERT_TRUE(event.pending);
    // One CancelIo ends both requests, as this thread sent them both on h. result() then returns
    // the abort error instead of blocking.
    EXPECT_TRUE(CancelIo(h));
    EXPECT_EQ(read.result(h).error, DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(event.result(h).error, DWORD(ERROR_OPERATION_ABORTED));
    // The pass-through codes are refused.
    for (ULONG code : {IOCTL_JMDBUS_61883_CONNECT, IOCTL_JMDBUS_61883_DISCONNECT, IOCTL_JMDBUS_61883_CREATE_PLUG,
                       IOCTL_JMDBUS_61883_DELETE_PLUG, IOCTL_JMDBUS_61883_GET_PLUG_HANDLE, IOCTL_JMDBUS_61883_GET_PLUG_STATE,
                       IOCTL_JMDBUS_61883_SET_FCP_NOTIFY, IOCTL_JMDBUS_61883_SET_UNIT_DIRECTORY}) {
        std::vector<UCHAR> b(64, 0);
        EXPECT_EQ(call(h, code, b).error, DWORD(ERROR_NOT_SUPPORTED)) << std::hex << code;
    }
    // The empty record shows that none of the refused codes was handed on to the 61883 layer of
    // the bus.
    EXPECT_TRUE(buses->recorded61883(0).empty());
}

}  // namespace
