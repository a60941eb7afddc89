// The 1394 bus stack through the kernel path: a machine with the standard bed, the virtual device
// added through "\\.\1394BUS0", and the test driver on it sending IRBs and 61883 requests.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "1394.h"
#include "61883.h"
#include "jmnt/testing.h"
#include "ntdd1394.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "sim1394/csr.h"
#include "sim1394/machine_buses.h"
#include "test1394driver.h"

namespace {

using namespace sim::ieee1394;
using namespace std::chrono_literals;

// {1EE622A9-0025-4619-AFCB-C422B94BE2DD}
constexpr GUID kTestClass = {0x1EE622A9, 0x0025, 0x4619, {0xAF, 0xCB, 0xC4, 0x22, 0xB9, 0x4B, 0xE2, 0xDD}};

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
    std::vector<std::uint8_t> bytes;
    PMDL mdl;
};

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct StackFixture : ::testing::Test {
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}}};
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdaddvdev.exe");
    sim::ProcessScope scope{process};
    sim::ManualClock clock{machine};
    MachineBuses* buses = nullptr;
    void* dl = nullptr;
    JmTest1394SubmitIrbFn submit = nullptr;
    JmTest1394Send61883Fn send61883 = nullptr;
    JmTest1394LowerDeviceFn lower = nullptr;
    std::vector<std::string> violations;

    void SetUp() override
    {
        jmnt::setViolationHandler([this](const std::string& what) { violations.push_back(what); });
        jmnt::attachKernel(machine);
        machine.devices().installDriver(sim::DriverInstall{u"jm1394test", JM_1394_TEST_DRIVER, {u"V1394\\JMDBUS"}, kTestClass, u""});
        std::string error;
        buses = MachineBuses::build(machine, sim::units::BedDescription::standard(), &error);
        ASSERT_NE(buses, nullptr) << error;
        clock.advance(1s);  // the first reset is delivered, the units boot
        ASSERT_EQ(addDevice(), ERROR_SUCCESS);
        machine.devices().waitIdle();
        dl = dlopen(JM_1394_TEST_DRIVER, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        submit = reinterpret_cast<JmTest1394SubmitIrbFn>(dlsym(dl, kSubmitIrbSymbol));
        send61883 = reinterpret_cast<JmTest1394Send61883Fn>(dlsym(dl, kSend61883Symbol));
        lower = reinterpret_cast<JmTest1394LowerDeviceFn>(dlsym(dl, kLowerDeviceSymbol));
        ASSERT_TRUE(submit && send61883 && lower);
        ASSERT_NE(lower(), nullptr);
    }

    void TearDown() override
    {
        if (dl) dlclose(dl);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
        jmnt::setViolationHandler(nullptr);
    }

    DWORD apiCall(ULONG number, ULONG flags, const char* id, const char16_t* path = u"\\\\.\\1394BUS0")
    {
        HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        auto b = apiRequest(number, flags, id);
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), static_cast<DWORD>(b.size()), nullptr, 0, &got, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(h);
        return error;
    }
    DWORD addDevice() { return apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE, 6, "JMDBUS"); }
    DWORD removeDevice() { return apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, 4, "JMDBUS"); }

    sim::Ref<sim::DeviceNode> virtualNode()
    {
        auto host = buses->hostNode(0);
        for (auto& c : host->children())
            if (c->identity().deviceId == u"V1394\\JMDBUS" && c->state() == sim::DeviceState::Started) return c;
        return {};
    }

    std::uint16_t unitAddress(std::size_t i) { return static_cast<std::uint16_t>(0xFFC0 | buses->bed().units()[i]->phyId()); }

    ULONG generation()
    {
        IRB irb{};
        irb.FunctionNumber = REQUEST_GET_GENERATION_COUNT;
        EXPECT_EQ(submit(&irb), STATUS_SUCCESS);
        return irb.u.GetGenerationCount.GenerationCount;
    }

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
        std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 'A');
        const ULONG head[2] = {IEEE1394_API_ADD_VIRTUAL_DEVICE, 6};
        std::memcpy(&b[0], head, 8);
        DWORD got = 0;
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), 38, nullptr, 0, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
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
    EXPECT_EQ(lower(), nullptr);
    EXPECT_EQ(removeDevice(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // And back.
    EXPECT_EQ(addDevice(), ERROR_SUCCESS);
    machine.devices().waitIdle();
    EXPECT_TRUE(virtualNode());
    EXPECT_NE(lower(), nullptr);
}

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
    EXPECT_EQ(read(unitAddress(0), kConfigRomBase, q.mdl, 8, gen), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(read(unitAddress(0), kConfigRomBase, q.mdl, 0, gen), STATUS_INVALID_PARAMETER);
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
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        NTSTATUS s = STATUS_PENDING;
        ASSERT_NE(send61883(&r, &done, &s), nullptr);
        EXPECT_EQ(s, STATUS_INVALID_PARAMETER);  // no frame
        r.Version = 2;
        send61883(&r, &done, &s);
        EXPECT_EQ(s, STATUS_INVALID_PARAMETER);
        r.Version = CURRENT_61883_DDI_VERSION;
        r.Function = 200;
        send61883(&r, &done, &s);
        EXPECT_EQ(s, STATUS_NOT_IMPLEMENTED);
    }
}

}  // namespace
