// The 1394 bus stack through the kernel path: a machine with the standard bed, the virtual device
// added through "\\.\1394BUS0", and the test driver on it sending IRBs and 61883 requests.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include "sim1394/bytes.h"

#include <dlfcn.h>
#include <unistd.h>
#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "1394.h"
#include "61883.h"
#include "jmnt/testing.h"
#include "ntdd1394.h"
#include "sim/machine.h"
#include "sim1394/bus_stack.h"
#include "sim/testing.h"
#include "sim/text.h"
#include "sim1394/async.h"
#include "sim1394/csr.h"
#include "simunits/unit.h"
#include "simbed/machine_buses.h"
#include "host_stream.h"
#include "sim1394/cycle.h"
#include "simunits/models.h"
#include "irb_port.h"
#include "test1394driver.h"

namespace {

using namespace sim::ieee1394;
using sim::bed::MachineBuses;
using namespace std::chrono_literals;

// {1EE622A9-0025-4619-AFCB-C422B94BE2DD}
constexpr GUID kTestClass = {0x1EE622A9, 0x0025, 0x4619, {0xAF, 0xCB, 0xC4, 0x22, 0xB9, 0x4B, 0xE2, 0xDD}};

// Builds the input of IOCTL_IEEE1394_API_REQUEST by byte offset: the request number at 0, the
// flags at 4 and the device id with its terminating null from 24 on. "JMDBUS" fills bytes 24 to 30
// and the rest stays zero. The id must fit in the buffer, as nothing checks its length here.
std::vector<BYTE> apiRequest(ULONG number, ULONG flags, const char* id)
{
    std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
    std::memcpy(&b[0], &number, 4);
    std::memcpy(&b[4], &flags, 4);
    std::memcpy(&b[24], id, std::strlen(id) + 1);
    return b;
}

// An MDL over pool-like memory the test owns.
struct Buffer {
    explicit Buffer(ULONG n) : bytes(n, 0)
    {
        mdl = IoAllocateMdl(bytes.data(), n, FALSE, FALSE, nullptr);
        MmBuildMdlForNonPagedPool(mdl);
    }
    ~Buffer() { IoFreeMdl(mdl); }
    // Must keep its size after construction: the MDL describes this storage by address, and a
    // reallocation would leave it describing freed memory.
    std::vector<std::uint8_t> bytes;
    PMDL mdl;
};

std::uint32_t be32(const std::uint8_t* p)
{
    return sim::ieee1394::loadBe32(p);
}

// Runs each test on a fresh machine whose test driver sits on the virtual device of bus 0. A
// request travels from submit or send61883 in the loaded driver module down through the bus stack,
// and the tests move bus time on with the manual clock. The members are destroyed in reverse
// order, so the clock, the process scope and the process go before the machine they refer to.
struct StackFixture : ::testing::Test {
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdaddvdev.exe");
    sim::ProcessScope scope{process};
    sim::ManualClock clock{machine};
    MachineBuses* buses = nullptr;
    void* dl = nullptr;
    JmTest1394SubmitIrbFn submit = nullptr;
    JmTest1394Send61883Fn send61883 = nullptr;
    JmTest1394LowerDeviceFn lower = nullptr;
    // Filled by the handler from SetUp; TearDown fails the test when an entry is there, even if
    // the checks in the test body passed.
    std::vector<std::string> violations;

    void SetUp() override
    {
        jmnt::setViolationHandler([this](const std::string& what) { violations.push_back(what); });
        jmnt::attachKernel(machine);
        // Known to the machine before the virtual device is added, so that the new node finds its
        // driver by the hardware id.
        machine.devices().installDriver(sim::DriverInstall{u"jm1394test", JM_1394_TEST_DRIVER, {u"V1394\\JMDBUS"}, kTestClass, u""});
        std::string error;
        buses = MachineBuses::build(machine, sim::units::BedDescription::standard(), &error);
        ASSERT_NE(buses, nullptr) << error;
        clock.advance(1s);  // the first reset is delivered, the units boot
        ASSERT_EQ(addDevice(), ERROR_SUCCESS);
        machine.devices().waitIdle();
        // RTLD_NOLOAD gives a handle only if the module is loaded already. A null result thus
        // means that the device node did not bring the driver in, and the functions found are
        // those of the very instance the kernel uses.
        dl = dlopen(JM_1394_TEST_DRIVER, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        submit = reinterpret_cast<JmTest1394SubmitIrbFn>(dlsym(dl, kSubmitIrbSymbol));
        send61883 = reinterpret_cast<JmTest1394Send61883Fn>(dlsym(dl, kSend61883Symbol));
        lower = reinterpret_cast<JmTest1394LowerDeviceFn>(dlsym(dl, kLowerDeviceSymbol));
        ASSERT_TRUE(submit && send61883 && lower);
        // The test driver sets this pointer in its start routine, so a value here shows that the
        // device was attached and started.
        ASSERT_NE(lower(), nullptr);
    }

    void TearDown() override
    {
        if (dl) dlclose(dl);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        jmnt::setViolationHandler(nullptr);
    }

    // Opens the bus, sends one API request and closes it again; the result is a Win32 error code.
    // A failed open returns its error from here too, so a missing bus shows up as
    // ERROR_FILE_NOT_FOUND without a request being sent.
    DWORD apiCall(ULONG number, ULONG flags, const char* id, const char16_t* path = u"\\\\.\\1394BUS0")
    {
        HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        auto b = apiRequest(number, flags, id);
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), static_cast<DWORD>(b.size()), nullptr, 0, &got, nullptr);
        // Read before CloseHandle, which could replace the thread's last error.
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(h);
        return error;
    }
    // Flags 6 make the device come back when the machine starts again; with flags 4 it does not,
    // as the PersistentVirtualDevice test shows.
    DWORD addDevice(const char16_t* path = u"\\\\.\\1394BUS0") { return apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE, 6, "JMDBUS", path); }
    DWORD removeDevice() { return apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, 4, "JMDBUS"); }

    // Looks for a started child only, so a device that is still starting or already removed gives
    // an empty reference. After a change, wait until the devices are idle before calling it.
    sim::Ref<sim::DeviceNode> virtualNode(std::size_t bus = 0)
    {
        auto host = buses->hostNode(bus);
        if (!host) return {};
        for (auto& c : host->children())
            if (c->identity().deviceId == u"V1394\\JMDBUS" && c->state() == sim::DeviceState::Started) return c;
        return {};
    }

    // Sends a 61883 request that the stack completes at once; its status.
    NTSTATUS call61883(AV_61883_REQUEST& request)
    {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        NTSTATUS status = STATUS_PENDING;
        PIRP irp = send61883(&request, &done, &status);
        if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
        if (!KeReadStateEvent(&done)) return STATUS_PENDING;  // (the test then fails: the IRP is left)
        IoFreeIrp(irp);
        return status;
    }

    // 0xFFC0 is the local bus number 0x3FF shifted left by six; phy id 1 gives 0xFFC1. A bus reset
    // can renumber the nodes, so the address is worked out at each call and not kept.
    std::uint16_t unitAddress(std::size_t i) { return static_cast<std::uint16_t>(0xFFC0 | buses->bed().units()[i]->phyId()); }

    // The stack refuses an asynchronous request with a stale generation, so the value must be
    // asked for again after a reset.
    ULONG generation()
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_GET_GENERATION_COUNT;
        EXPECT_EQ(submit(&irb), STATUS_SUCCESS);
        return irb.u.GetGenerationCount.GenerationCount;
    }

    // Sends an asynchronous read through the test driver. The node address is split into its
    // six-bit node number and ten-bit bus number, and the 48-bit offset into 16 high and 32 low
    // bits: 0xFFFF00040000 becomes 0xFFFF and 0x00040000. Block size 0 leaves the packet size to
    // the stack.
    NTSTATUS read(std::uint16_t node, std::uint64_t offset, PMDL mdl, ULONG length, ULONG gen, ULONG blockSize = 0)
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_ASYNC_READ;
        irb.u.AsyncRead.DestinationAddress.IA_Destination_ID.NA_Node_Number = node & 0x3F;
        irb.u.AsyncRead.DestinationAddress.IA_Destination_ID.NA_Bus_Number = node >> 6;
        irb.u.AsyncRead.DestinationAddress.IA_Destination_Offset.Off_High = static_cast<USHORT>(offset >> 32);
        irb.u.AsyncRead.DestinationAddress.IA_Destination_Offset.Off_Low = static_cast<ULONG>(offset);
        irb.u.AsyncRead.nNumberOfBytesToRead = length;
        irb.u.AsyncRead.nBlockSize = blockSize;
        irb.u.AsyncRead.Mdl = mdl;
        irb.u.AsyncRead.ulGeneration = gen;
        return submit(&irb);
    }
};

// Follows the virtual device through its whole life: added by SetUp, refused as a duplicate,
// removed, refused as missing, and added again. In between it sends malformed requests and reads
// the registry record.
TEST_F(StackFixture, AddingTheVirtualDeviceMakesANodeForItsDriverAndRemovingItTakesItAway)
{
    auto node = virtualNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->identity().hardwareIds, (std::vector<std::u16string>{u"V1394\\JMDBUS"}));
    EXPECT_EQ(node->instancePath(), u"V1394\\JMDBUS\\0001D20000000001");  // the host's EUI-64
    EXPECT_EQ(node->service(), u"jm1394test");
    // The same device again is refused; the host node keeps one child.
    EXPECT_EQ(addDevice(), ERROR_ALREADY_EXISTS);
    // Bad requests: an unknown request number, an unterminated id, a bus that does not exist.
    EXPECT_EQ(apiCall(7, 6, "JMDBUS"), ERROR_INVALID_PARAMETER);
    {
        HANDLE h = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Filled with 'A' so that no null ends the id: of the 38 bytes sent, 14 belong to the id
        // field and none is zero.
        std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 'A');
        const ULONG head[2] = {IEEE1394_API_ADD_VIRTUAL_DEVICE, 6};
        std::memcpy(&b[0], head, 8);
        DWORD got = 0;
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), 38, nullptr, 0, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // Eight bytes hold the number and the flags but no id.
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), 8, nullptr, 0, &got, nullptr));
        CloseHandle(h);
    }
    EXPECT_EQ(apiCall(1, 6, "JMDBUS", u"\\\\.\\1394BUS1"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The installation tools' record of the host controllers.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\1394ohci\\Enum", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD count = 0, size = sizeof count;
    EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size), ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);
    RegCloseKey(key);

    EXPECT_EQ(removeDevice(), ERROR_SUCCESS);
    machine.devices().waitIdle();
    EXPECT_FALSE(virtualNode());
    // The driver cleared its pointer when the device went. The function can still be called
    // because dl keeps the module loaded.
    EXPECT_EQ(lower(), nullptr);
    EXPECT_EQ(removeDevice(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // And back.
    EXPECT_EQ(addDevice(), ERROR_SUCCESS);
    machine.devices().waitIdle();
    EXPECT_TRUE(virtualNode());
    EXPECT_NE(lower(), nullptr);
}

// Reads the same ROM as one quadlet, as one block and in small blocks, and requires equal bytes
// each time. No reset happens in between, so one generation serves the whole test until it is made
// stale on purpose.
TEST_F(StackFixture, QuadletAndBlockReadsOfAUnitRomAndAStaleGenerationRefused)
{
    const ULONG gen = generation();
    Buffer q(4), block(64);
    ASSERT_EQ(read(unitAddress(0), kConfigRomBase, q.mdl, 4, gen), STATUS_SUCCESS);
    EXPECT_EQ(q.bytes[0] >> 0, 0x04u);  // bus info block length 4
    ASSERT_EQ(read(unitAddress(0), kConfigRomBase, block.mdl, 64, gen), STATUS_SUCCESS);
    EXPECT_EQ(be32(&block.bytes[4]), 0x31333934u);  // "1394"
    EXPECT_EQ(std::memcmp(q.bytes.data(), block.bytes.data(), 4), 0);
    // Block size 8: the same bytes in several packets.
    Buffer small(64);
    ASSERT_EQ(read(unitAddress(0), kConfigRomBase, small.mdl, 64, gen, 8), STATUS_SUCCESS);
    EXPECT_EQ(small.bytes, block.bytes);
    // One less than the current generation stands for an address learned before the last reset;
    // the stack must refuse it rather than reach a renumbered node.
    EXPECT_EQ(read(unitAddress(0), kConfigRomBase, q.mdl, 4, gen - 1), STATUS_INVALID_GENERATION);
    // Past the ROM: address error.
    EXPECT_EQ(read(unitAddress(0), kConfigRomBase + 0x400, q.mdl, 4, gen), STATUS_INVALID_ADDRESS);
}

TEST_F(StackFixture, BadInputGetsAnErrorStatus)
{
    const ULONG gen = generation();
    Buffer q(4);
    // A null MDL, a length beyond the MDL, an unknown request number, null records.
    EXPECT_EQ(read(unitAddress(0), kConfigRomBase, nullptr, 4, gen), STATUS_INVALID_PARAMETER);
    // The MDL covers 4 bytes, so a length of 8 would write past it.
    EXPECT_EQ(read(unitAddress(0), kConfigRomBase, q.mdl, 8, gen), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(read(unitAddress(0), kConfigRomBase, q.mdl, 0, gen), STATUS_INVALID_PARAMETER);
    // Two named request numbers, the end marker and the largest ULONG: the last two catch a
    // dispatch that does not check its range.
    for (ULONG f : {ULONG(REQUEST_CONTROL), ULONG(REQUEST_ASYNC_STREAM), ULONG(REQUEST_MAX), ULONG(0xFFFFFFFF)}) {
        IRB irb{};
        irb.FunctionNumber = f;
        EXPECT_EQ(submit(&irb), STATUS_NOT_IMPLEMENTED) << f;
    }
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_GET_LOCAL_HOST_INFO;
        irb.u.GetLocalHostInformation.nLevel = GET_HOST_UNIQUE_ID;
        EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
    }
    // Argument1 of the IRP is null, and the stack must notice before it reads FunctionNumber.
    EXPECT_EQ(submit(nullptr), STATUS_INVALID_PARAMETER);
    {
        // Descriptor count 0, a null list.
        IRB irb{};
        irb.FunctionNumber = REQUEST_ISOCH_ATTACH_BUFFERS;
        ISOCH_DESCRIPTOR d{};
        irb.u.IsochAttachBuffers.pIsochDescriptor = &d;
        EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
        irb.u.IsochAttachBuffers.pIsochDescriptor = nullptr;
        irb.u.IsochAttachBuffers.nNumberOfDescriptors = 1;
        EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
        irb.FunctionNumber = REQUEST_ISOCH_DETACH_BUFFERS;
        EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
    }
    {
        AV_61883_REQUEST r{};
        r.Function = Av61883_GetFcpResponse;
        r.Version = CURRENT_61883_DDI_VERSION;
        EXPECT_EQ(call61883(r), STATUS_INVALID_PARAMETER);  // no frame
        FCP_FRAME frame{};
        r.GetResponse.Frame = &frame;
        // One byte more than the 512 that an FCP frame can hold.
        r.GetResponse.Length = 513;
        EXPECT_EQ(call61883(r), STATUS_INVALID_PARAMETER);  // longer than a frame
        r.Function = Av61883_SendFcpRequest;
        r.SendRequest.Length = 0;
        EXPECT_EQ(call61883(r), STATUS_INVALID_PARAMETER);
        r.Version = 2;
        EXPECT_EQ(call61883(r), STATUS_INVALID_PARAMETER);
        // The good version is restored first, so that the unknown function number is what gets
        // refused.
        r.Version = CURRENT_61883_DDI_VERSION;
        r.Function = 200;
        EXPECT_EQ(call61883(r), STATUS_NOT_IMPLEMENTED);
        r.Function = Av61883_SetNotification;
        r.SetNotification.Flags = AV61883_NOTIFY_REGISTER;
        r.SetNotification.NotificationRoutine = nullptr;
        EXPECT_EQ(call61883(r), STATUS_INVALID_PARAMETER);
    }
}


// What a callback of the stack saw: how often it ran and at which IRQL.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> atDispatch{0};
    // Runs at the IRQL of the caller. Equal counts mean that each call came at DISPATCH_LEVEL.
    void hit()
    {
        ++calls;
        if (KeGetCurrentIrql() == DISPATCH_LEVEL) ++atDispatch;
    }
};

VOID onReset(PVOID context)
{
    static_cast<Seen*>(context)->hit();
}

// The notification hears the first two resets and, once deregistered, must miss the third. Between
// them the test checks who became root: first the host through the force-root flag, then unit 0
// through a PHY configuration packet.
TEST_F(StackFixture, BusResetAndForceRootCallTheNotificationAtDispatchLevel)
{
    Seen seen;
    IRB irb{};
    irb.FunctionNumber = REQUEST_BUS_RESET_NOTIFICATION;
    irb.u.BusResetNotification.fulFlags = REGISTER_NOTIFICATION_ROUTINE;
    irb.u.BusResetNotification.ResetRoutine = onReset;
    // seen lives on the test's stack, so the routine must be deregistered before the test ends.
    irb.u.BusResetNotification.ResetContext = &seen;
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);  // twice
    const ULONG before = generation();

    IRB reset{};
    reset.FunctionNumber = REQUEST_BUS_RESET;
    reset.u.BusReset.fulFlags = BUS_RESET_FLAGS_FORCE_ROOT;
    ASSERT_EQ(submit(&reset), STATUS_SUCCESS);
    clock.advance(10ms);
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(seen.atDispatch.load(), 1);
    EXPECT_EQ(generation(), before + 1);
    // The host is root: the highest phy id of the three nodes.
    IRB addr{};
    addr.FunctionNumber = REQUEST_GET_ADDR_FROM_DEVICE_OBJECT;
    addr.u.Get1394AddressFromDeviceObject.fulFlags = USE_LOCAL_NODE;
    ASSERT_EQ(submit(&addr), STATUS_SUCCESS);
    EXPECT_EQ(addr.u.Get1394AddressFromDeviceObject.NodeAddress.NA_Node_Number, 2u);
    EXPECT_EQ(addr.u.Get1394AddressFromDeviceObject.NodeAddress.NA_Bus_Number, 0x3FFu);

    // Speed and topology maps: three self-IDs, big-endian header.
    std::vector<std::uint8_t> maps(sizeof(SPEED_MAP) + 12 + 4 * 64, 0);
    IRB m{};
    m.FunctionNumber = REQUEST_GET_SPEED_TOPOLOGY_MAPS;
    m.u.GetSpeedTopologyMaps.SpeedMap = reinterpret_cast<PSPEED_MAP>(maps.data());
    m.u.GetSpeedTopologyMaps.TopologyMap = reinterpret_cast<PTOPOLOGY_MAP>(maps.data() + sizeof(SPEED_MAP));
    ASSERT_EQ(submit(&m), STATUS_SUCCESS);
    const std::uint8_t* topo = maps.data() + sizeof(SPEED_MAP);
    EXPECT_EQ(be32(topo + 4), generation());
    EXPECT_EQ(be32(topo + 8), 0x00030003u);  // node count, self-ID count

    // A PHY configuration packet making unit 0 root, then a reset.
    IRB phy{};
    phy.FunctionNumber = REQUEST_SEND_PHY_CONFIGURATION_PACKET;
    // The packet's first byte carries the phy id, and the top bit of the second says that this id
    // is to be root. Stored little-endian, phy id 1 gives 0x8001 and the bytes 01 80 00 00. The
    // second quadlet must be the complement of the first.
    const ULONG q = static_cast<ULONG>(buses->bed().units()[0]->phyId()) | 0x8000u;
    const ULONG packet[2] = {q, ~q};
    std::memcpy(&phy.u.SendPhyConfigurationPacket.PhyConfigurationPacket, packet, 8);
    ASSERT_EQ(submit(&phy), STATUS_SUCCESS);
    reset.u.BusReset.fulFlags = 0;
    // The packet alone does not change the root yet; the reset that follows gives unit 0 the
    // highest of the three ids.
    ASSERT_EQ(submit(&reset), STATUS_SUCCESS);
    clock.advance(10ms);
    EXPECT_EQ(buses->bed().units()[0]->phyId(), 2);
    EXPECT_EQ(seen.calls.load(), seen.atDispatch.load());
    EXPECT_GE(seen.calls.load(), 2);
    // A bad inverse and unknown reset flags are refused.
    const ULONG badPacket[2] = {q, q};
    std::memcpy(&phy.u.SendPhyConfigurationPacket.PhyConfigurationPacket, badPacket, 8);
    EXPECT_NE(submit(&phy), STATUS_SUCCESS);
    reset.u.BusReset.fulFlags = 0x80;
    EXPECT_NE(submit(&reset), STATUS_SUCCESS);

    irb.u.BusResetNotification.fulFlags = DEREGISTER_NOTIFICATION_ROUTINE;
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    // Taken after the deregistration, so the next reset must leave the count as it is.
    const int calls = seen.calls.load();
    reset.u.BusReset.fulFlags = 0;
    ASSERT_EQ(submit(&reset), STATUS_SUCCESS);
    clock.advance(10ms);
    EXPECT_EQ(seen.calls.load(), calls);
}

// Reads the host's own information at several levels, then adds a unit directory to its
// configuration ROM and takes it out again. The copy of the ROM read first serves as the reference
// for the later comparisons.
TEST_F(StackFixture, LocalHostInformationLevelsAndAUnitDirectoryInTheHostRom)
{
    IRB irb{};
    irb.FunctionNumber = REQUEST_GET_LOCAL_HOST_INFO;
    GET_LOCAL_HOST_INFO1 id{};
    irb.u.GetLocalHostInformation.nLevel = GET_HOST_UNIQUE_ID;
    irb.u.GetLocalHostInformation.Information = &id;
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<std::uint64_t>(id.UniqueId.QuadPart), buses->host().uniqueId());
    GET_LOCAL_HOST_INFO2 caps{};
    irb.u.GetLocalHostInformation.nLevel = GET_HOST_CAPABILITIES;
    irb.u.GetLocalHostInformation.Information = &caps;
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_EQ(caps.HostCapabilities, 0x39u);
    std::vector<std::uint8_t> rom(1024);
    // Claims room for 100 bytes although the buffer has 1024: the call is refused and writes the
    // needed length, 1024, into r5. The same block then succeeds because it carries that length.
    GET_LOCAL_HOST_INFO5 r5{rom.data(), 100};
    irb.u.GetLocalHostInformation.nLevel = GET_HOST_CONFIG_ROM;
    irb.u.GetLocalHostInformation.Information = &r5;
    EXPECT_EQ(submit(&irb), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(r5.ConfigRomLength, 1024u);
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_EQ(be32(&rom[4]), 0x31333934u);
    std::vector<std::uint8_t> csr(1024);
    GET_LOCAL_HOST_INFO6 r6{};
    // The same 1024 bytes asked for by CSR address, which must match the ROM read by level.
    r6.CsrBaseAddress.Off_High = 0xFFFF;
    r6.CsrBaseAddress.Off_Low = 0xF0000400;
    r6.CsrDataLength = 1024;
    r6.CsrDataBuffer = csr.data();
    irb.u.GetLocalHostInformation.nLevel = GET_HOST_CSR_CONTENTS;
    irb.u.GetLocalHostInformation.Information = &r6;
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_EQ(csr, rom);
    irb.u.GetLocalHostInformation.nLevel = 9;
    EXPECT_EQ(submit(&irb), STATUS_NOT_IMPLEMENTED);

    // A unit directory: after the reset the units have read it from the host's ROM.
    Buffer dir(12);
    const std::uint8_t directory[12] = {0x00, 0x02, 0x00, 0x00, 0x12, 0x00, 0xA0, 0x2D, 0x13, 0x01, 0x00, 0x01};
    std::memcpy(dir.bytes.data(), directory, 12);
    // The stack writes the handle into this record, and the removal below passes it back in the
    // same record, so props must not be rebuilt in between.
    SET_LOCAL_HOST_PROPS3 props{SLHP_FLAG_ADD_CROM_DATA, nullptr, 12, dir.mdl};
    IRB set{};
    set.FunctionNumber = REQUEST_SET_LOCAL_HOST_PROPERTIES;
    set.u.SetLocalHostProperties.nLevel = SET_LOCAL_HOST_PROPERTIES_MODIFY_CROM;
    set.u.SetLocalHostProperties.Information = &props;
    ASSERT_EQ(submit(&set), STATUS_SUCCESS);
    EXPECT_NE(props.hCromData, nullptr);
    // The host's ROM links it from its root directory now.
    std::vector<std::uint8_t> after(1024);
    GET_LOCAL_HOST_INFO5 a5{after.data(), 1024};
    irb.u.GetLocalHostInformation.nLevel = GET_HOST_CONFIG_ROM;
    irb.u.GetLocalHostInformation.Information = &a5;
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_NE(after, rom);
    // The search leaves out the directory's first quadlet and looks for the eight bytes after it,
    // so the check does not depend on how the stack writes that quadlet.
    EXPECT_NE(std::search(after.begin(), after.end(), directory + 4, directory + 12), after.end());
    props.fulFlags = SLHP_FLAG_REMOVE_CROM_DATA;
    EXPECT_EQ(submit(&set), STATUS_SUCCESS);
    props.Mdl = nullptr;
    props.fulFlags = SLHP_FLAG_ADD_CROM_DATA;
    EXPECT_EQ(submit(&set), STATUS_INVALID_PARAMETER);
}

// Compare-swap on a unit's CHANNELS_AVAILABLE_HI (the IRM) and a code out of range.
TEST_F(StackFixture, LockCompareSwapOnTheIrm)
{
    const std::uint16_t irm = unitAddress(1);  // the highest phy id among the contenders
    std::uint8_t old[4] = {};
    IRB irb{};
    irb.FunctionNumber = REQUEST_ASYNC_LOCK;
    irb.u.AsyncLock.DestinationAddress.IA_Destination_ID.NA_Node_Number = irm & 0x3F;
    irb.u.AsyncLock.DestinationAddress.IA_Destination_ID.NA_Bus_Number = 0x3FF;
    irb.u.AsyncLock.DestinationAddress.IA_Destination_Offset.Off_High = 0xFFFF;
    irb.u.AsyncLock.DestinationAddress.IA_Destination_Offset.Off_Low = 0xF0000224;
    irb.u.AsyncLock.nNumberOfArgBytes = 4;
    irb.u.AsyncLock.nNumberOfDataBytes = 4;
    irb.u.AsyncLock.fulTransactionType = LOCK_TRANSACTION_COMPARE_SWAP;
    // The highest bit stands for channel 0, so swapping all for taken claims that channel,
    // provided the register still holds all ones.
    const std::uint8_t all[4] = {0xFF, 0xFF, 0xFF, 0xFF}, taken[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    std::memcpy(irb.u.AsyncLock.Arguments, all, 4);
    std::memcpy(irb.u.AsyncLock.DataValues, taken, 4);
    irb.u.AsyncLock.pBuffer = old;
    irb.u.AsyncLock.ulGeneration = generation();
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(old, all, 4), 0);
    // Submitted unchanged: it still expects all ones while the register holds taken, so nothing is
    // swapped. The status is success all the same, and the returned old value is what tells a
    // winner from a loser.
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);  // the second contender loses: the old value differs
    EXPECT_EQ(std::memcmp(old, taken, 4), 0);
    irb.u.AsyncLock.pBuffer = nullptr;
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
}

// Bandwidth and channel results reach the request block, and the handle frees what it took.
TEST_F(StackFixture, IsochronousResourceResultsReachTheRequestBlock)
{
    IRB bw{};
    bw.FunctionNumber = REQUEST_ISOCH_ALLOCATE_BANDWIDTH;
    // At 400 Mbit/s a byte costs one bandwidth unit, so 692 bytes leave 4915 - 692 = 4223 units.
    bw.u.IsochAllocateBandwidth.nMaxBytesPerFrameRequested = 692;
    bw.u.IsochAllocateBandwidth.fulSpeed = SPEED_FLAGS_400;
    ASSERT_EQ(submit(&bw), STATUS_SUCCESS);
    EXPECT_NE(bw.u.IsochAllocateBandwidth.hBandwidth, nullptr);
    EXPECT_EQ(bw.u.IsochAllocateBandwidth.BytesPerFrameAvailable, 4915u - 692u);
    IRB ch{};
    ch.FunctionNumber = REQUEST_ISOCH_ALLOCATE_CHANNEL;
    ch.u.IsochAllocateChannel.nRequestedChannel = 7;
    ASSERT_EQ(submit(&ch), STATUS_SUCCESS);
    EXPECT_EQ(ch.u.IsochAllocateChannel.Channel, 7u);
    IRB q{};
    q.FunctionNumber = REQUEST_ISOCH_QUERY_RESOURCES;
    q.u.IsochQueryResources.fulSpeed = SPEED_FLAGS_400;
    ASSERT_EQ(submit(&q), STATUS_SUCCESS);
    EXPECT_EQ(q.u.IsochQueryResources.BytesPerFrameAvailable, 4915u - 692u);
    // Channel n is bit 63 - n of the mask, so channel 7 is bit 56; zero means taken.
    EXPECT_EQ(q.u.IsochQueryResources.ChannelsAvailable.QuadPart & (1ll << (63 - 7)), 0);
    IRB free{};
    free.FunctionNumber = REQUEST_ISOCH_FREE_BANDWIDTH;
    free.u.IsochFreeBandwidth.hBandwidth = bw.u.IsochAllocateBandwidth.hBandwidth;
    EXPECT_EQ(submit(&free), STATUS_SUCCESS);
    // The members of u share storage, so the block is cleared before it is used for another
    // request.
    free = IRB{};
    free.FunctionNumber = REQUEST_ISOCH_FREE_CHANNEL;
    free.u.IsochFreeChannel.nChannel = 7;
    EXPECT_EQ(submit(&free), STATUS_SUCCESS);
    // Asks again with the same block; its results are overwritten, and the full 4915 shows that
    // the handle returned what it held.
    ASSERT_EQ(submit(&q), STATUS_SUCCESS);
    EXPECT_EQ(q.u.IsochQueryResources.BytesPerFrameAvailable, 4915u);
}

// The lock codes through the IRB path, on a backed range of the host's own (served from its memory).
TEST_F(StackFixture, LockCodesOnABackedRange)
{
    // The range below is served from this memory, so it must stay alive until the range is freed.
    Buffer store(8);
    ADDRESS_RANGE where{};
    IRB a{};
    a.FunctionNumber = REQUEST_ALLOCATE_ADDRESS_RANGE;
    a.u.AllocateAddressRange.Mdl = store.mdl;
    a.u.AllocateAddressRange.nLength = 8;
    a.u.AllocateAddressRange.fulAccessType = ACCESS_FLAGS_TYPE_LOCK | ACCESS_FLAGS_TYPE_READ;
    // No address is required, so the stack picks one and returns it in where, which the lock
    // requests then use.
    a.u.AllocateAddressRange.p1394AddressRange = &where;
    ASSERT_EQ(submit(&a), STATUS_SUCCESS);
    const std::uint16_t self = buses->host().localNodeAddress();
    struct Case {
        ULONG code;
        // arg and data go out in the request; after is what memory must hold then. Bounded add
        // changes nothing once the old value equals arg: 0x10 with arg 0x20 gives 0x15, with arg
        // 0x10 it stays. Wrap add starts over at data in that case and gives 5. Little add sees
        // the bytes 00 00 00 10 as 0x10000000 and 05 00 00 00 as 5; the sum is stored as 05 00 00
        // 10, which reads as 0x05000010.
        std::uint32_t arg, data, after;
    };
    // Old value 0x10 each time (big-endian in memory).
    const Case cases[] = {
        {LOCK_TRANSACTION_MASK_SWAP, 0xFFFF0000, 0x00005600, 0x00005610},  // data | (old & ~arg)
        {LOCK_TRANSACTION_COMPARE_SWAP, 0x10, 0x99, 0x99},
        {LOCK_TRANSACTION_COMPARE_SWAP, 0x11, 0x99, 0x10},
        {LOCK_TRANSACTION_FETCH_ADD, 0, 5, 0x15},
        {LOCK_TRANSACTION_LITTLE_ADD, 0, 0x05000000, 0x05000010},
        {LOCK_TRANSACTION_BOUNDED_ADD, 0x20, 5, 0x15},
        {LOCK_TRANSACTION_BOUNDED_ADD, 0x10, 5, 0x10},
        {LOCK_TRANSACTION_WRAP_ADD, 0x20, 5, 0x15},
        {LOCK_TRANSACTION_WRAP_ADD, 0x10, 5, 0x05},
    };
    // Writes v big-endian, as the bus carries it: 0x5600 becomes 00 00 56 00.
    auto bytes = [](std::uint32_t v, std::uint8_t* p) {
        p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case starts from the same value, so the order of the cases does not matter.
        bytes(0x10, store.bytes.data());
        std::uint8_t old[4] = {};
        IRB irb{};
        irb.FunctionNumber = REQUEST_ASYNC_LOCK;
        auto& l = irb.u.AsyncLock;
        l.DestinationAddress.IA_Destination_ID.NA_Node_Number = self & 0x3F;
        l.DestinationAddress.IA_Destination_ID.NA_Bus_Number = 0x3FF;
        l.DestinationAddress.IA_Destination_Offset.Off_High = where.AR_Off_High;
        l.DestinationAddress.IA_Destination_Offset.Off_Low = where.AR_Off_Low;
        // The two plain adds carry data alone; the other codes need an argument of the same size
        // as the data.
        const bool withArg = c.code != LOCK_TRANSACTION_FETCH_ADD && c.code != LOCK_TRANSACTION_LITTLE_ADD;
        l.nNumberOfArgBytes = withArg ? 4 : 0;
        l.nNumberOfDataBytes = 4;
        l.fulTransactionType = c.code;
        bytes(c.arg, reinterpret_cast<std::uint8_t*>(l.Arguments));
        bytes(c.data, reinterpret_cast<std::uint8_t*>(l.DataValues));
        l.pBuffer = old;
        l.ulGeneration = generation();
        ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
        // The old value comes back whether or not the memory changed.
        EXPECT_EQ(be32(old), 0x10u);
        EXPECT_EQ(be32(store.bytes.data()), c.after);
    }
    // A code out of range and an argument size that does not match.
    std::uint8_t old[4] = {};
    IRB irb{};
    irb.FunctionNumber = REQUEST_ASYNC_LOCK;
    irb.u.AsyncLock.DestinationAddress.IA_Destination_ID.NA_Node_Number = self & 0x3F;
    irb.u.AsyncLock.DestinationAddress.IA_Destination_ID.NA_Bus_Number = 0x3FF;
    // First the sizes agree and the code 7 is wrong; then the code is good and 8 argument bytes
    // face 4 data bytes.
    irb.u.AsyncLock.nNumberOfDataBytes = 4;
    irb.u.AsyncLock.nNumberOfArgBytes = 4;
    irb.u.AsyncLock.pBuffer = old;
    irb.u.AsyncLock.fulTransactionType = 7;
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
    irb.u.AsyncLock.fulTransactionType = LOCK_TRANSACTION_COMPARE_SWAP;
    irb.u.AsyncLock.nNumberOfArgBytes = 8;
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
    HANDLE h = a.u.AllocateAddressRange.hAddressRange;
    IRB f{};
    f.FunctionNumber = REQUEST_FREE_ADDRESS_RANGE;
    f.u.FreeAddressRange.pAddressRange = &h;
    EXPECT_EQ(submit(&f), STATUS_SUCCESS);
}

// A read into a user buffer: the MDL over the locked pages of the calling process.
TEST_F(StackFixture, ReadIntoLockedUserPages)
{
    std::vector<std::uint8_t> user(16, 0);
    PMDL mdl = IoAllocateMdl(user.data(), 16, FALSE, FALSE, nullptr);
    // Write access, because the read from the bus stores into these pages. The lock pairs with
    // MmUnlockPages below, which must come before IoFreeMdl.
    ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
    EXPECT_EQ(read(unitAddress(1), kConfigRomBase, mdl, 16, generation()), STATUS_SUCCESS);
    EXPECT_EQ(be32(&user[4]), 0x31333934u);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

struct RangeSeen : Seen {
    bool answer = true;
    int conflicts = 0;  // answers with a conflict error before answering complete
    std::vector<std::uint8_t> request;
    // The callback hands the stack a pointer to these bytes, so they live here and not in the
    // callback's own frame, which is gone once it returns.
    std::uint8_t response[16] = {};
};

// Plays the driver that answers requests itself. It keeps the packet, then fills in a write
// response and hands it back through the two output pointers. Returning early leaves those
// untouched, and the sender gets no answer.
VOID onRawRequest(PNOTIFICATION_INFO info)
{
    auto* seen = static_cast<RangeSeen*>(info->Context);
    seen->hit();
    const auto* p = static_cast<const std::uint8_t*>(info->RequestPacket);
    seen->request.assign(p, p + 16);  // a quadlet write: the data is at 12
    if (!seen->answer) return;
    // A write response: tcode 2, rcode complete.
    std::memset(seen->response, 0, sizeof seen->response);
    // The tcode takes the upper four bits, so 2 becomes 0x20. The rcode stays 0, complete, from
    // the memset unless a conflict is due.
    seen->response[0] = TCODE_WRITE_RESPONSE << 4;
    if (seen->conflicts > 0) {
        --seen->conflicts;
        seen->response[5] = RCODE_CONFLICT_ERROR << 4;  // rcode in bits 15-12 of the u16 at 4
    }
    *info->ResponsePacket = seen->response;
    *info->ResponseLength = sizeof seen->response;
}

// Nothing to answer: the stack has already served the access from the MDL.
VOID onBackedAccess(PNOTIFICATION_INFO info)
{
    static_cast<RangeSeen*>(info->Context)->hit();
}

// Tests the two kinds of address range with writes from a unit. The raw range hands each packet to
// a callback that answers it; the backed range is served from an MDL and the callback just hears
// of it.
TEST_F(StackFixture, AddressRangesRawAndBacked)
{
    RangeSeen raw;
    ADDRESS_RANGE where[2] = {};
    IRB irb{};
    irb.FunctionNumber = REQUEST_ALLOCATE_ADDRESS_RANGE;
    irb.u.AllocateAddressRange.nLength = 16;
    irb.u.AllocateAddressRange.fulAccessType = ACCESS_FLAGS_TYPE_WRITE;
    irb.u.AllocateAddressRange.Callback = reinterpret_cast<PVOID>(&onRawRequest);
    irb.u.AllocateAddressRange.Context = &raw;
    irb.u.AllocateAddressRange.Required1394Offset.Off_High = 0xFFFF;
    irb.u.AllocateAddressRange.Required1394Offset.Off_Low = 0x00040000;
    irb.u.AllocateAddressRange.p1394AddressRange = where;
    ASSERT_EQ(submit(&irb), STATUS_SUCCESS);
    // Copied before the block is submitted again, as the stack may write to it.
    HANDLE rawHandle = irb.u.AllocateAddressRange.hAddressRange;
    EXPECT_EQ(irb.u.AllocateAddressRange.AddressesReturned, 1u);
    EXPECT_EQ(where[0].AR_Off_Low, 0x00040000u);
    // The same offset again: taken.
    EXPECT_EQ(submit(&irb), STATUS_ADDRESS_ALREADY_EXISTS);

    // A unit writes a quadlet into it.
    auto unit = buses->bed().units()[0];
    // Sends one quadlet write from the unit and lets 200 ms pass. The result is 0 for a good
    // response, 1 for a failure and -1 if none came in that time. The value is shared because the
    // unit's callback may run after this function has returned.
    auto write = [&](std::uint64_t offset) {
        sim::ieee1394::AsyncRequest req;
        req.tcode = sim::ieee1394::TCode::WriteQuadlet;
        req.destination = buses->host().localNodeAddress();
        req.offset = offset;
        req.data = {0x12, 0x34, 0x56, 0x78};
        auto result = std::make_shared<std::atomic<int>>(-1);
        unit->sendRequest(
            req, [result](const sim::ieee1394::AsyncResponse& r) { *result = r.ok() ? 0 : 1; }, false);
        clock.advance(200ms);
        return result->load();
    };
    EXPECT_EQ(write(0xFFFF00040000ull), 0);
    EXPECT_EQ(raw.calls.load(), 1);
    EXPECT_EQ(raw.atDispatch.load(), 1);
    ASSERT_GE(raw.request.size(), 16u);
    EXPECT_EQ(raw.request[0] >> 4, TCODE_WRITE_REQUEST_QUADLET);
    EXPECT_EQ(std::memcmp(&raw.request[12], "\x12\x34\x56\x78", 4), 0);
    // No answer: the unit times out.
    raw.answer = false;
    // The callback stays silent, so the unit's own time-out must end the request within the 200
    // ms.
    EXPECT_EQ(write(0xFFFF00040000ull), 1);
    // Conflict while the driver has no request waiting: the unit sends again and gets complete.
    raw.answer = true;
    raw.conflicts = 3;
    const int before = raw.calls.load();
    {
        sim::ieee1394::AsyncRequest req;
        req.tcode = sim::ieee1394::TCode::WriteQuadlet;
        req.destination = buses->host().localNodeAddress();
        req.offset = 0xFFFF00040000ull;
        req.data = {1, 2, 3, 4};
        auto result = std::make_shared<std::atomic<int>>(-1);
        // Unlike write(), this passes true as the last argument, and the unit repeats the request
        // on a conflict: three conflicts and one complete answer make the four calls checked
        // below.
        unit->sendRequest(
            req, [result](const sim::ieee1394::AsyncResponse& r) { *result = r.ok() ? 0 : 1; }, true);
        clock.advance(200ms);
        EXPECT_EQ(result->load(), 0);
    }
    EXPECT_EQ(raw.calls.load() - before, 4);
    EXPECT_EQ(raw.conflicts, 0);

    // Backed: served from the MDL, then notified.
    RangeSeen backed;
    Buffer store(64);
    IRB b{};
    b.FunctionNumber = REQUEST_ALLOCATE_ADDRESS_RANGE;
    b.u.AllocateAddressRange.Mdl = store.mdl;
    b.u.AllocateAddressRange.nLength = 64;
    b.u.AllocateAddressRange.fulAccessType = ACCESS_FLAGS_TYPE_WRITE | ACCESS_FLAGS_TYPE_READ;
    b.u.AllocateAddressRange.fulNotificationOptions = NOTIFY_FLAGS_AFTER_WRITE;
    b.u.AllocateAddressRange.Callback = reinterpret_cast<PVOID>(&onBackedAccess);
    b.u.AllocateAddressRange.Context = &backed;
    b.u.AllocateAddressRange.p1394AddressRange = where;
    ASSERT_EQ(submit(&b), STATUS_SUCCESS);
    // Joins the two halves into a 48-bit offset; where now holds the address the stack chose for
    // the backed range.
    const std::uint64_t at = std::uint64_t(where[0].AR_Off_High) << 32 | where[0].AR_Off_Low;
    EXPECT_EQ(write(at + 8), 0);
    EXPECT_EQ(std::memcmp(&store.bytes[8], "\x12\x34\x56\x78", 4), 0);
    EXPECT_EQ(backed.calls.load(), 1);
    EXPECT_EQ(backed.atDispatch.load(), 1);

    // FIFO mode, no callback in raw mode, no out array: refused.
    IRB bad = b;
    bad.u.AllocateAddressRange.FifoSListHead = &bad;
    EXPECT_EQ(submit(&bad), STATUS_NOT_SUPPORTED);
    bad = irb;
    bad.u.AllocateAddressRange.Callback = nullptr;
    EXPECT_EQ(submit(&bad), STATUS_INVALID_PARAMETER);

    IRB f{};
    f.FunctionNumber = REQUEST_FREE_ADDRESS_RANGE;
    f.u.FreeAddressRange.nAddressesToFree = 1;
    f.u.FreeAddressRange.p1394AddressRange = where;
    f.u.FreeAddressRange.pAddressRange = &rawHandle;
    EXPECT_EQ(submit(&f), STATUS_SUCCESS);
    EXPECT_EQ(submit(&f), STATUS_INVALID_PARAMETER);
    HANDLE backedHandle = b.u.AllocateAddressRange.hAddressRange;
    f.u.FreeAddressRange.pAddressRange = &backedHandle;
    EXPECT_EQ(submit(&f), STATUS_SUCCESS);
}

struct FcpSeen : Seen {
    AV61883_NOTIFICATION last{};
};

// Copies the record before it counts the call, so a test that sees the count finds last filled in.
// The copy can be read after the routine has returned.
VOID onFcpNotification(PVOID context, PAV61883_NOTIFICATION n)
{
    auto* seen = static_cast<FcpSeen*>(context);
    seen->last = *n;
    seen->hit();
}

// FCP: a pending response read completed by the unit's answer, another one cancelled exactly once;
// the notification routine of function 22 hears the arrival at DISPATCH_LEVEL.
TEST_F(StackFixture, FcpReadPendsUntilTheResponseOrItsCancellation)
{
    FcpSeen notified;
    AV_61883_REQUEST reg{};
    reg.Function = Av61883_SetNotification;
    reg.Version = CURRENT_61883_DDI_VERSION;
    reg.SetNotification.Flags = AV61883_NOTIFY_REGISTER;
    reg.SetNotification.NotificationRoutine = onFcpNotification;
    reg.SetNotification.Context = &notified;
    ASSERT_EQ(call61883(reg), STATUS_SUCCESS);

    FCP_FRAME frame{};
    AV_61883_REQUEST get{};
    get.Function = Av61883_GetFcpResponse;
    get.Version = CURRENT_61883_DDI_VERSION;
    get.GetResponse.Frame = &frame;
    get.GetResponse.Length = sizeof frame;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    NTSTATUS status = STATUS_PENDING;
    // Sent before the command, so the read is already waiting when the answer comes. It must
    // neither complete nor touch status until then.
    PIRP irp = send61883(&get, &done, &status);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(status, STATUS_PENDING);

    // An AV/C command to the unit: its answer arrives in the host's FCP response register.
    FCP_FRAME command{};
    command.ctype = 1;  // status inquiry
    command.payload[0] = 0xFF;
    command.payload[1] = 0xFF;
    AV_61883_REQUEST send{};
    send.Function = Av61883_SendFcpRequest;
    send.Version = CURRENT_61883_DDI_VERSION;
    send.SendRequest.NodeAddress.NA_Node_Number = unitAddress(0) & 0x3F;
    send.SendRequest.NodeAddress.NA_Bus_Number = 0x3FF;
    send.SendRequest.Frame = &command;
    send.SendRequest.Length = 8;
    EXPECT_EQ(call61883(send), STATUS_SUCCESS);
    clock.advance(50ms);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_TRUE(KeReadStateEvent(&done));
    IoFreeIrp(irp);
    // The stack fills in the sender and replaces Length by the size of the response.
    EXPECT_EQ(get.GetResponse.NodeAddress.NA_Node_Number, unitAddress(0) & 0x3Fu);
    EXPECT_GT(get.GetResponse.Length, 0u);
    EXPECT_EQ(notified.calls.load(), 1);
    EXPECT_EQ(notified.atDispatch.load(), 1);
    EXPECT_EQ(notified.last.NotificationType, static_cast<ULONG>(AV61883_NOTIFY_FCP_RESPONSE));
    EXPECT_EQ(notified.last.NodeAddress, static_cast<ULONG>(unitAddress(0)));
    EXPECT_EQ(notified.last.Length, get.GetResponse.Length);
    reg.SetNotification.Flags = AV61883_NOTIFY_DEREGISTER;
    EXPECT_EQ(call61883(reg), STATUS_SUCCESS);
    EXPECT_EQ(call61883(reg), STATUS_INVALID_PARAMETER);  // not registered any more

    // The next read pends; cancelling it completes it once with STATUS_CANCELLED.
    get.GetResponse.Length = sizeof frame;
    // A notification event stays signalled until it is cleared; without this the next check of
    // done would see the first read's signal. Length was set back above because the first
    // completion changed it.
    KeClearEvent(&done);
    status = STATUS_PENDING;
    irp = send61883(&get, &done, &status);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(status, STATUS_PENDING);
    // TRUE means that a cancel routine was found and called; it completes the IRP before the call
    // returns, as the status on the next line shows.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(status, STATUS_CANCELLED);
    // Calling it again on the same IRP is allowed here because the driver's completion routine
    // kept the IRP alive until IoFreeIrp.
    EXPECT_FALSE(IoCancelIrp(irp));  // no cancel routine any more: completed once
    IoFreeIrp(irp);

    // A function that is only recorded.
    AV_61883_REQUEST connect{};
    connect.Function = Av61883_Connect;
    connect.Version = CURRENT_61883_DDI_VERSION;
    connect.Parameters[0] = 0x5A;
    EXPECT_EQ(call61883(connect), STATUS_SUCCESS);
    auto recorded = buses->recorded61883(0);
    // Of the requests sent in this test the connect alone is recorded: notifications, reads and
    // commands are carried out and leave no entry.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].Function, static_cast<ULONG>(Av61883_Connect));
    EXPECT_EQ(recorded[0].Parameters[0], 0x5A);
}


// A response arriving while the read is cancelled on another thread: each read completes exactly
// once, with the frame or with STATUS_CANCELLED.
TEST_F(StackFixture, FcpReadCancelledWhileItsResponseArrivesCompletesOnce)
{
    FCP_FRAME command{};
    command.ctype = 1;
    AV_61883_REQUEST send{};
    send.Function = Av61883_SendFcpRequest;
    send.Version = CURRENT_61883_DDI_VERSION;
    send.SendRequest.NodeAddress.NA_Node_Number = unitAddress(0) & 0x3F;
    send.SendRequest.NodeAddress.NA_Bus_Number = 0x3FF;
    send.SendRequest.Frame = &command;
    send.SendRequest.Length = 8;
    int completed = 0, cancelled = 0;
    // Each round sends one read, one command and one cancellation from a second thread. Which of
    // response and cancellation wins may vary from round to round; exactly one of them must
    // complete the IRP.
    for (int i = 0; i < 200; ++i) {
        FCP_FRAME frame{};
        AV_61883_REQUEST get{};
        get.Function = Av61883_GetFcpResponse;
        get.Version = CURRENT_61883_DDI_VERSION;
        get.GetResponse.Frame = &frame;
        get.GetResponse.Length = sizeof frame;
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        NTSTATUS status = STATUS_PENDING;
        PIRP irp = send61883(&get, &done, &status);
        ASSERT_NE(irp, nullptr);
        // Holds the thread back until the command is about to be sent, so that the time to start a
        // thread does not decide the race.
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            while (!go) std::this_thread::yield();
            // Between 0 and 6 yields, to shift the cancellation against the response.
            for (int k = 0; k < i % 7; ++k) std::this_thread::yield();
            IoCancelIrp(irp);
        });
        go = true;
        EXPECT_EQ(call61883(send), STATUS_SUCCESS);
        clock.advance(1ms);
        // The thread uses irp, so it must have ended before the IRP is freed. By now either the
        // response or the cancellation has completed the read.
        canceller.join();
        ASSERT_TRUE(KeReadStateEvent(&done));
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED) << status;
        (status == STATUS_SUCCESS ? completed : cancelled)++;
        IoFreeIrp(irp);
        // A response that found no read waits for the next one: take it.
        get.GetResponse.Length = sizeof frame;
        KeClearEvent(&done);
        status = STATUS_PENDING;
        irp = send61883(&get, &done, &status);
        // If the response lost to the cancellation, the stack still holds it and this read takes
        // it at once. Otherwise the read pends and is cancelled. Either way the next round starts
        // with no response left over.
        if (!KeReadStateEvent(&done)) IoCancelIrp(irp);
        EXPECT_TRUE(KeReadStateEvent(&done));
        IoFreeIrp(irp);
    }
    EXPECT_EQ(completed + cancelled, 200);
}

// Runs a stream in each direction at once, at both rates, with the host's descriptors going
// through IRBs. The far ends check what arrives: the unit's receiver tests the host's packets, the
// host's listener those of the unit.
TEST_F(StackFixture, IsochronousTalkAndListenThroughIrbsAt441And48kHz)
{
    using sim::units::Model;
    auto ds = buses->bed().unit("HT470DS");
    auto& host = buses->host();
    for (std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        sim::testing::IrbPort::callbacks = 0;
        sim::testing::IrbPort::callbacksAtDispatch = 0;
        // Declared before the talker and the listener, so it is destroyed after them; both work
        // through it.
        sim::testing::IrbPort port(submit, host);
        // Host talker → the HT470DS's listener.
        auto in = ds->startReceive(sim::units::receiveFormat(Model::HT470DS, 0, rate));
        ASSERT_TRUE(in);
        sim::testing::HostTalkerConfig tc;
        tc.channel = 0;
        tc.rate = rate;
        tc.pcmChannels = 18;
        tc.midiSlots = 1;
        sim::testing::HostTalker talker(port, tc);
        // Unit talker → host listener.
        ASSERT_TRUE(ds->startTransmit(sim::units::transmitFormat(Model::HT470DS, 1, rate)));
        sim::testing::HostListenerConfig lc;
        lc.rate = rate;
        lc.pcmChannels = 18;
        lc.midiSlots = 1;
        lc.channel = 1;
        sim::testing::HostListener listener(port, lc);
        listener.expectSignal(&sim::units::unitSample);

        const auto q = CycleTime::fromRaw(host.queryCycleTime());
        // Starts in the next second, with the cycle rounded down to a multiple of 16 plus 2: cycle
        // 35 gives 32 | 2 = 34. The seconds wrap at 128, so 127 becomes 0. The start thus lies
        // about a second ahead.
        const CycleTime talkAt{(q.seconds + 1) % 128, (q.cycle & ~0xFu) | 2, 0};
        ASSERT_EQ(talker.start(talkAt.raw()), STATUS_SUCCESS);
        const CycleTime listenAt = CycleTime::fromCycleIndex(host.bus().cycleIndexNow() + 16);
        ASSERT_EQ(listener.start(listenAt.raw()), STATUS_SUCCESS);
        clock.advance(2s);

        const auto rs = in->stats();
        // Of the 2 s that pass, the talker uses about the last one: some 8000 cycles with a packet
        // each, less a margin for the start.
        EXPECT_GT(rs.packets, 7000u);
        EXPECT_EQ(rs.dbcErrors, 0u);
        EXPECT_EQ(rs.sytErrors, 0u);
        EXPECT_EQ(rs.cadenceErrors, 0u);
        EXPECT_EQ(rs.formatErrors, 0u);
        // Channel 17 is the last of the 18, so an error in the slot layout would show here.
        auto got = in->samples(17);
        ASSERT_GT(got.size(), 1000u);
        for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(got[i], sim::testing::hostSample(17, i)) << i;
        EXPECT_EQ(talker.callbackErrors(), 0u);
        // Each completed group's time stamp is the cycle of its last packet: one group of 8 every 8 cycles.
        const auto& times = talker.completionTimes();
        ASSERT_GT(times.size(), 100u);
        // Adding the wrap length first keeps the difference positive when the counter starts over:
        // with the wrap at W, going from W - 3 to 5 gives 5 + W - (W - 3) = 8.
        for (std::size_t i = 1; i < times.size(); ++i)
            ASSERT_EQ((CycleTime::fromRaw(times[i]).cycleInWrap() + kCyclesPerWrap - CycleTime::fromRaw(times[i - 1]).cycleInWrap()) %
                          kCyclesPerWrap,
                      8u)
                << i;

        const auto& ls = listener.stats();
        EXPECT_TRUE(ls.started);
        // The first packet taken must be from the start cycle itself, not an earlier or later one.
        EXPECT_EQ(ls.firstStamp, listenAt.stamp16());
        // The listener starts 16 cycles, or 2 ms, after the request and so runs for close to 16000
        // cycles.
        EXPECT_GT(ls.packets, 15000u);
        EXPECT_EQ(ls.stampErrors, 0u);
        EXPECT_EQ(ls.dbcErrors, 0u);
        EXPECT_EQ(ls.sytErrors, 0u);
        EXPECT_EQ(ls.cadenceErrors, 0u);
        EXPECT_EQ(ls.formatErrors, 0u);
        EXPECT_EQ(ls.sampleErrors, 0u);

        EXPECT_GT(sim::testing::IrbPort::callbacks.load(), 0);
        EXPECT_EQ(sim::testing::IrbPort::callbacksAtDispatch.load(), sim::testing::IrbPort::callbacks.load());
        talker.stop();
        listener.stop();
        ds->stopTransmit();
        ds->stopReceive();
    }
}

// Changes a descriptor step by step and submits the same block again. The resource takes buffers
// of up to two slots of 4096 bytes, which sets the limits the cases go past.
TEST_F(StackFixture, DescriptorsBeyondTheirBufferOrSlotAreRefused)
{
    sim::testing::IrbPort port(submit, buses->host());
    IsochResourceSpec spec;
    spec.flags = RESOURCE_USED_IN_LISTENING | RESOURCE_USE_PACKET_BASED;
    spec.channel = 5;
    spec.maxBytesPerFrame = 4096;
    spec.numberOfBuffers = 4;
    spec.maxBufferSize = 2 * 4096;
    std::uint64_t h = 0;
    ASSERT_EQ(port.allocateResources(spec, &h), STATUS_SUCCESS);
    std::vector<std::uint8_t> mem(3 * 4096);
    Buffer small(8);
    IRB irb{};
    ISOCH_DESCRIPTOR d{};
    irb.FunctionNumber = REQUEST_ISOCH_ATTACH_BUFFERS;
    irb.u.IsochAttachBuffers.hResource = reinterpret_cast<HANDLE>(h);
    irb.u.IsochAttachBuffers.nNumberOfDescriptors = 1;
    irb.u.IsochAttachBuffers.pIsochDescriptor = &d;
    d.ulLength = 4096;  // no MDL
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
    d.Mdl = small.mdl;  // shorter than the length
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
    PMDL big = IoAllocateMdl(mem.data(), static_cast<ULONG>(mem.size()), FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(big);
    d.Mdl = big;
    d.ulLength = 100;  // less than one slot
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
    // The MDL covers these 12288 bytes, so the refusal must come from the resource's limit of
    // 8192.
    d.ulLength = 3 * 4096;  // beyond the resource's buffer size
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);
    d.ulLength = 4096;
    // One slot fits the limits. That it is accepted also shows that the refused tries left nothing
    // attached.
    EXPECT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);  // attached already
    irb.FunctionNumber = REQUEST_ISOCH_DETACH_BUFFERS;
    EXPECT_EQ(submit(&irb), STATUS_SUCCESS);
    EXPECT_EQ(submit(&irb), STATUS_INVALID_PARAMETER);  // not attached
    EXPECT_EQ(port.freeResources(h), STATUS_SUCCESS);
    EXPECT_EQ(port.freeResources(h), STATUS_INVALID_PARAMETER);
    IoFreeMdl(big);
}

// A persistent virtual device comes back when the machine starts again from its registry file;
// one added without the flag, or removed, does not.
// Each host controller enables a device interface of its setup class when it starts and disables it
// when it goes; a registration for the class hears both.
TEST(HostControllerInterface, ArrivesWithTheStartAndGoesWithTheRemoval)
{
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    auto process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope(process);
    sim::ManualClock clock(machine);
    jmnt::attachKernel(machine);
    // Registered before the bed is built, so the arrival of the host's interface is heard. 0x77 is
    // the recipient and comes back in the change.
    const std::uint64_t registration = machine.devices().registerNotification(process->id(), 0x77, &kHostControllerClass);
    std::string error;
    MachineBuses* buses = MachineBuses::build(machine, sim::units::BedDescription::standard(), &error);
    ASSERT_NE(buses, nullptr) << error;
    machine.devices().waitIdle();
    const auto interfaces = machine.devices().interfaces(kHostControllerClass, true);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].devInst, buses->hostNode(0)->devInst());
    // rfind from position 0 finds the text at the very start or not at all, so this tests the
    // prefix.
    EXPECT_EQ(interfaces[0].path.rfind(u"\\\\?\\JM1394#OHCI#", 0), 0u);
    auto changes = machine.devices().takeDeviceChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].event, static_cast<DWORD>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(changes[0].recipient, 0x77u);
    EXPECT_EQ(changes[0].name, interfaces[0].path);

    // No handle is open on the host, so the removal can finish within waitIdle.
    machine.devices().surpriseRemove(*buses->hostNode(0));
    machine.devices().waitIdle();
    EXPECT_TRUE(machine.devices().interfaces(kHostControllerClass, true).empty());
    changes = machine.devices().takeDeviceChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].event, static_cast<DWORD>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(changes[0].name, interfaces[0].path);
    EXPECT_TRUE(machine.devices().unregisterNotification(registration));
}

// Services\1394ohci\Enum as the installation tools read it: "Count" and the instance paths.
std::vector<std::u16string> enumRecord()
{
    std::vector<std::u16string> paths;
    HKEY key;
    // A missing key gives the one entry "(no key)", so it cannot be taken for an empty record,
    // which gives an empty list.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\1394ohci\\Enum", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {u"(no key)"};
    DWORD count = 0, size = sizeof count;
    if (RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS) count = 0;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR text[200] = {};
        // 398 of the 400 bytes are offered, so the last character stays zero and the text ends
        // even if the value fills the room.
        size = sizeof text - sizeof(WCHAR);
        const std::u16string name = sim::utf8ToUtf16(std::to_string(i));
        // A name that cannot be read is left out, so a gap shows as a list shorter than Count.
        if (RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name.c_str()), nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) ==
            ERROR_SUCCESS)
            paths.emplace_back(reinterpret_cast<const char16_t*>(text));
    }
    RegCloseKey(key);
    return paths;
}

// A card put in while the machine runs gets a bus of its own: its host controller starts, its
// interface arrives, Enum lists it and its "\\.\1394BUS1" takes the virtual device, whose driver
// loads. Taken out, the bus's devices depart as on an unplugged card (the interface with them), the
// other bus runs on, and a number whose devices are still open is not given to the next card.
TEST_F(StackFixture, ACardPutInAndTakenOutWhileTheMachineRuns)
{
    // The arrival of bus 0's host came before this; the line below also empties the queue, so the
    // single change expected later belongs to the new card.
    const std::uint64_t registration = machine.devices().registerNotification(process->id(), 0x55, &kHostControllerClass);
    (void)machine.devices().takeDeviceChanges();
    ASSERT_EQ(buses->addCard(), 1u);
    ASSERT_TRUE(buses->hostNode(1));
    EXPECT_EQ(buses->hostNode(1)->state(), sim::DeviceState::Started);
    EXPECT_EQ(buses->hostNode(1)->instancePath(), u"JM1394\\OHCI\\1");
    EXPECT_EQ(enumRecord(), (std::vector<std::u16string>{u"JM1394\\OHCI\\0", u"JM1394\\OHCI\\1"}));
    auto changes = machine.devices().takeDeviceChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].event, static_cast<DWORD>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(changes[0].name.rfind(u"\\\\?\\JM1394#OHCI#1#", 0), 0u);
    // Ids must differ per card, because the virtual device's instance path is built from its
    // host's id.
    EXPECT_NE(buses->host(1).uniqueId(), buses->host(0).uniqueId());
    EXPECT_TRUE(buses->bed().bus(1).isAttached(buses->host(1)));

    ASSERT_EQ(addDevice(u"\\\\.\\1394BUS1"), ERROR_SUCCESS);
    machine.devices().waitIdle();
    sim::Ref<sim::DeviceNode> child = virtualNode(1);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->instancePath(), u"V1394\\JMDBUS\\0001D20000000002");

    ASSERT_TRUE(buses->removeCard(1));
    EXPECT_EQ(child->state(), sim::DeviceState::Removed);
    EXPECT_EQ(buses->hostNode(1)->state(), sim::DeviceState::Removed);
    EXPECT_FALSE(buses->bed().present(1));
    EXPECT_FALSE(buses->bed().bus(1).isAttached(buses->host(1)));
    EXPECT_EQ(enumRecord(), (std::vector<std::u16string>{u"JM1394\\OHCI\\0"}));
    changes = machine.devices().takeDeviceChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].event, static_cast<DWORD>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(CreateFileW(u"\\\\.\\1394BUS1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Bus 0 and its device run on.
    EXPECT_TRUE(virtualNode(0));
    // Adding the device again is refused, which shows that bus 0's stack still answers and still
    // has it.
    EXPECT_EQ(addDevice(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    std::string error;
    EXPECT_FALSE(buses->removeCard(1, &error));
    EXPECT_EQ(error, "no card holds bus 1");

    // Put in again under the same number (and id); a handle on it stays open while it is taken out.
    ASSERT_EQ(buses->addCard(), 1u);
    EXPECT_EQ(buses->host(1).uniqueId(), 0x0001D20000000002u);
    EXPECT_EQ(buses->hostNode(1)->state(), sim::DeviceState::Started);
    // The same device instance: its persistent virtual device comes back with the start.
    machine.devices().waitIdle();
    EXPECT_TRUE(virtualNode(1));
    EXPECT_EQ(addDevice(u"\\\\.\\1394BUS1"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The interface list holds both hosts, so the device instance picks the one of bus 1.
    std::u16string hostInterface;
    for (const auto& i : machine.devices().interfaces(kHostControllerClass, true))
        if (i.devInst == buses->hostNode(1)->devInst()) hostInterface = i.path;
    // The open handle keeps the host from reaching Removed: it stops at SurpriseRemoved, and
    // removeCard gives up after its 50 ms.
    HANDLE open = CreateFileW(hostInterface.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(buses->removeCard(1, &error, 50ms));
    EXPECT_EQ(error, "the devices of bus 1 are still open; they go when their last handle closes");
    EXPECT_EQ(buses->hostNode(1)->state(), sim::DeviceState::SurpriseRemoved);
    EXPECT_EQ(enumRecord(), (std::vector<std::u16string>{u"JM1394\\OHCI\\0"}));
    // A host that is just SurpriseRemoved still holds its number, so the new card becomes bus 2
    // and not bus 1.
    EXPECT_EQ(buses->addCard(), 2u) << "bus 1's number is still taken";
    // Bus 2's path is the second entry, since the record numbers its values by position.
    EXPECT_EQ(enumRecord(), (std::vector<std::u16string>{u"JM1394\\OHCI\\0", u"JM1394\\OHCI\\2"}));
    // Taken before the handle is closed, so that the wait below is on this node and not on
    // whatever holds the bus afterwards.
    sim::Ref<sim::DeviceNode> held = buses->hostNode(1);
    CloseHandle(open);
    EXPECT_TRUE(machine.devices().waitRemoved(*held));

    // The bed's own card with its units: they are unplugged with it.
    const auto units = buses->bed().units(0);
    ASSERT_EQ(units.size(), 2u);
    ASSERT_TRUE(buses->removeCard(0));
    for (const auto& u : units) EXPECT_EQ(u->bus(), nullptr) << u->name();
    EXPECT_FALSE(virtualNode(0));
    EXPECT_EQ(enumRecord(), (std::vector<std::u16string>{u"JM1394\\OHCI\\2"}));
    EXPECT_TRUE(machine.devices().unregisterNotification(registration));
}

TEST(PersistentVirtualDevice, ComesBackWithTheMachineUntilRemoved)
{
    // The process id keeps test runs at the same time from sharing the file; a leftover under the
    // same name is deleted first.
    const std::string file = ::testing::TempDir() + "/stack_persistent_" + std::to_string(getpid()) + ".reg";
    std::remove(file.c_str());
    // Starts a machine from the registry file, runs body on it and shuts it down at the end of the
    // scope. The file is what carries state from one run to the next.
    auto run = [&](auto&& body) {
        sim::Machine machine{sim::Machine::Options{file, 1252, true, {}, {}, {}}};
        auto process = machine.createProcess(u"jmdaddvdev.exe");
        sim::ProcessScope scope(process);
        sim::ManualClock clock(machine);
        jmnt::attachKernel(machine);
        MachineBuses* buses = MachineBuses::build(machine, sim::units::BedDescription::standard());
        ASSERT_NE(buses, nullptr);
        machine.devices().waitIdle();
        // No driver is installed for these devices here, so a node counts unless it is Removed,
        // where the fixture's virtualNode asks for Started.
        auto present = [&](const char16_t* id) {
            for (auto& c : buses->hostNode(0)->children())
                if (c->identity().deviceId == id && c->state() != sim::DeviceState::Removed) return true;
            return false;
        };
        auto call = [&](ULONG number, ULONG flags, const char* id) {
            HANDLE h = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            auto b = apiRequest(number, flags, id);
            DWORD got = 0;
            // 38 bytes reach 14 past the start of the id at 24, enough for both ids with their
            // nulls.
            const BOOL ok = DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), 38, nullptr, 0, &got, nullptr);
            CloseHandle(h);
            // present() looks at the node tree, so the change must have settled before call
            // returns.
            machine.devices().waitIdle();
            return ok != FALSE;
        };
        body(present, call);
    };
    // First start: there is no saved state yet, so the device is absent. One device is added with
    // flags 6, the other with 4, and both are present while this machine runs.
    run([](auto present, auto call) {
        EXPECT_FALSE(present(u"V1394\\JMDBUS"));
        EXPECT_TRUE(call(IEEE1394_API_ADD_VIRTUAL_DEVICE, 6, "JMDBUS"));
        EXPECT_TRUE(call(IEEE1394_API_ADD_VIRTUAL_DEVICE, 4, "OTHER"));
        EXPECT_TRUE(present(u"V1394\\JMDBUS"));
        EXPECT_TRUE(present(u"V1394\\OTHER"));
    });
    // Second start: of the two devices, the one added with flags 6 is back. Removing it must also
    // clear what was saved for it, which the third start checks.
    run([](auto present, auto call) {
        EXPECT_TRUE(present(u"V1394\\JMDBUS"));
        EXPECT_FALSE(present(u"V1394\\OTHER"));
        EXPECT_TRUE(call(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, 4, "JMDBUS"));
        EXPECT_FALSE(present(u"V1394\\JMDBUS"));
    });
    run([](auto present, auto) { EXPECT_FALSE(present(u"V1394\\JMDBUS")); });
    std::remove(file.c_str());
}

}  // namespace
