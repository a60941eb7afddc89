// The library against the tests' own driver on the bus driver's interface class: the version check,
// a range granted in two pieces, and the bytes of every request as the driver receives them.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <setupapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include <lib1394/lib1394.h>

#include "jmnt/testing.h"
#include "jmwin32/testing.h"
#include "lib1394_testdriver.h"
#include "sim/machine.h"

namespace {

using namespace lib1394;

// Runs the library's wrappers and classes against a recording driver on a simulated machine. SetUp
// installs the driver, creates its device and opens a handle; a test then makes a library call and
// asks the driver, over that same handle, which request arrived last and with what bytes. The
// driver holds all recorded state and is new for each test, so its counters start afresh. A test
// that builds the library's classes has to set the accepted interface version first. TearDown
// closes the handle, removes the device and then looks for leaked pool memory.
class TestDriver : public ::testing::Test {
public:
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    // Declared after the machine and the process, so it is destroyed before them.
    sim::ProcessScope scope{process};
    sim::Ref<sim::DeviceNode> node;
    HANDLE h = INVALID_HANDLE_VALUE;

    void SetUp() override
    {
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"l1394test", JM_L1394_TEST_DRIVER, {kL1394TestHardwareId}, GUID_CLASS_L1394TEST, u""});
        sim::DeviceIdentity id;
        id.deviceId = kL1394TestHardwareId;
        id.instanceId = u"0";
        // The same id the driver was installed for, which is how the new device finds its driver.
        id.hardwareIds = {kL1394TestHardwareId};
        node = machine.devices().createDevice(nullptr, id);
        // The interface can be looked up only after the device has started, so the machine has to
        // settle first.
        machine.devices().waitIdle();
        const auto paths = jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS);
        ASSERT_EQ(paths.size(), 1u);
        // The path ends in the base name of the process image, here "jmdcm" for the process
        // created above.
        h = JmdBusOpen((paths[0] + u"\\jmdcm").c_str(), false);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    // Runs even when an assertion in SetUp failed, hence the test of the handle; node is set
    // before the first of those assertions. The leak check comes last because the driver may still
    // own memory until the removal has finished.
    void TearDown() override
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        machine.devices().surpriseRemove(*node);
        machine.devices().waitIdle();
        EXPECT_TRUE(jmnt::poolLeaks(machine).empty());
    }
    L1394TEST_STATE state()
    {
        L1394TEST_STATE s{};
        DWORD n = 0;
        EXPECT_TRUE(DeviceIoControl(h, IOCTL_L1394TEST_STATE, nullptr, 0, &s, sizeof s, &n, nullptr));
        return s;
    }
    // Returns the input bytes of the last request after checking its control code. The driver's
    // own test requests must not count as the last one, since state() is asked first and the bytes
    // are fetched after it. The buffer has to exceed the largest request looked at, 23928 bytes
    // for the device table.
    std::vector<BYTE> lastInput(ULONG expectedCode)
    {
        EXPECT_EQ(state().lastCode, expectedCode);
        std::vector<BYTE> b(24000);
        DWORD n = 0;
        EXPECT_TRUE(DeviceIoControl(h, IOCTL_L1394TEST_LAST_INPUT, nullptr, 0, b.data(), DWORD(b.size()), &n, nullptr));
        b.resize(n);
        return b;
    }
    // Before this call the driver reports a version that JmdBusCheckVersion refuses.
    void setVersion(ULONG v)
    {
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_L1394TEST_SET_VERSION, &v, 4, nullptr, 0, &n, nullptr));
    }
};

// Reads a quadlet in the host's little-endian order from any alignment. Past the end it gives 0,
// so an expected 0 proves something only once the size has been checked.
ULONG u32At(const std::vector<BYTE>& b, size_t offset)
{
    ULONG v = 0;
    if (offset + 4 <= b.size()) std::memcpy(&v, b.data() + offset, 4);
    return v;
}

TEST_F(TestDriver, AnotherInterfaceVersionIsRefused)
{
    EXPECT_FALSE(JmdBusCheckVersion());
    ULONG status = 0;
    try {
        C1394 lib;
    } catch (ULONG e) {
        status = e;
    }
    EXPECT_EQ(status, FWERR_DRIVER_VERSION);
    // A constructor that throws must leave no shared control object behind.
    EXPECT_EQ(C1394Ctrl::Instance(), nullptr);
    // With only the version changed the check passes, so the refusal above was due to the version
    // alone.
    setVersion(JMDBUS_INTERFACE_VERSION);
    EXPECT_TRUE(JmdBusCheckVersion());
}

TEST_F(TestDriver, ARangeInTwoPiecesIsFreedAndRefused)
{
    ULONG64 range = 0;
    USHORT high = 0;
    ULONG low = 0, length = 0;
    // The outputs have room for one address and one length, so a grant in two pieces cannot be
    // handed on. It has to be freed before the call fails, or it would stay allocated in the
    // driver.
    EXPECT_EQ(JmdBusAllocateAddressRange(h, &range, &high, &low, &length), ULONG(ERROR_INVALID_DATA));
    const L1394TEST_STATE s = state();
    EXPECT_EQ(s.allocations, 1u);
    EXPECT_EQ(s.frees, 1u);
    EXPECT_EQ(s.lastFreed, s.lastAllocated);
    EXPECT_EQ(range, 0u);  // outputs untouched on failure
    EXPECT_EQ(length, 0u);
}

TEST_F(TestDriver, TheWrappersRequestBytes)
{
    ASSERT_EQ(SendPhyPacket(h, 70), 0u);
    // The packet's node field has six bits, so 70 (0x46) arrives as 6, and 0x80 is the force-root
    // bit. The second quadlet is the complement of the first, as in every such packet: 0x06
    // becomes 0xF9 and 0x80 becomes 0x7F.
    EXPECT_EQ(lastInput(IOCTL_JMDBUS_SEND_PHY_PACKET), (std::vector<BYTE>{0x06, 0x80, 0, 0, 0xF9, 0x7F, 0xFF, 0xFF}));
    ASSERT_EQ(JmdBusResetBus(h), 0u);
    EXPECT_EQ(lastInput(IOCTL_JMDBUS_BUS_RESET), (std::vector<BYTE>{0, 0, 0, 0}));
    ULONG low = 1, high = 1;
    ASSERT_EQ(JmdBusGetHostUniqueId(h, &low, &high), 0u);
    auto b = lastInput(IOCTL_JMDBUS_GET_LOCAL_HOST_INFO);
    EXPECT_EQ(b.size(), 24u);
    EXPECT_EQ(u32At(b, 4), 1u);
    BYTE rom[1024];
    ASSERT_EQ(ReadLocalConfigROM(h, rom), 0u);
    b = lastInput(IOCTL_JMDBUS_GET_LOCAL_HOST_INFO);
    // 24 bytes up to the end of the length field at 20, plus the 1024 of the ROM.
    EXPECT_EQ(b.size(), 1048u);
    EXPECT_EQ(u32At(b, 4), 5u);
    EXPECT_NE(u32At(b, 12) | u32At(b, 16), 0u);  // the 64-bit buffer address at 12
    EXPECT_EQ(u32At(b, 20), 1024u);
    // Level 6, the topology map: the whole map, then the generation alone (the map's first two
    // quadlets, the second as the whole map has it).
    const auto expectTopologyRequest = [&](ULONG size, ULONG bytes) {
        b = lastInput(IOCTL_JMDBUS_GET_LOCAL_HOST_INFO);
        EXPECT_EQ(b.size(), size);
        EXPECT_EQ(u32At(b, 4), 6u);
        EXPECT_EQ(u32At(b, 8), size - 16);
        EXPECT_EQ(u32At(b, 12), 0xFFFFu);
        EXPECT_EQ(u32At(b, 16), 0xF0001000u);
        EXPECT_EQ(u32At(b, 20), bytes);
    };
    std::vector<ULONG> map(kTopologyMapQuadlets);
    ASSERT_EQ(ReadTopologyMap(h, map.data()), 0u);
    expectTopologyRequest(16172, 16140);
    ULONG generation = 0;
    ASSERT_EQ(GetTopologyGeneration(h, &generation), 0u);
    expectTopologyRequest(40, 8);
    EXPECT_EQ(generation, map[1]);
    USHORT node = 0;
    ASSERT_EQ(GetLocalNodeNumber(h, &node), 0u);
    EXPECT_EQ(lastInput(IOCTL_JMDBUS_GET_NODE_ADDRESS).size(), 2u);

    const BYTE data[3] = {7, 8, 9};
    ASSERT_EQ(JmdBusWriteAddressRangeData(h, 0x1122334455667788ull, 3, 0x40, data), 0u);
    // The range handle, the length and the offset fill 16 bytes and the data follows at once. The
    // size is still 24 + 3 = 27, so eight zero bytes trail. The read request below has the same
    // size.
    EXPECT_EQ(
        lastInput(IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA),
        (std::vector<BYTE>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 3, 0, 0, 0, 0x40, 0, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
    BYTE out[3];
    ASSERT_EQ(JmdBusReadAddressRangeData(h, 5, 3, 0x10, out), 0u);
    b = lastInput(IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA);
    EXPECT_EQ(b.size(), 27u);
    EXPECT_EQ(u32At(b, 0), 5u);
    EXPECT_EQ(u32At(b, 8), 3u);
    EXPECT_EQ(u32At(b, 12), 0x10u);

    ASSERT_EQ(JmdBusPostNotification(h, 0x805), 0u);
    EXPECT_EQ(lastInput(IOCTL_JMDBUS_POST_NOTIFICATION), (std::vector<BYTE>{0x05, 0x08, 0, 0}));
    ASSERT_EQ(JmdBusEnableDevice(h, 0x00A0DE0000470001ull), 0u);
    EXPECT_EQ(lastInput(IOCTL_JMDBUS_ENABLE_DEVICE), (std::vector<BYTE>{0x01, 0x00, 0x47, 0, 0, 0xDE, 0xA0, 0}));
    JMDBUS_DEVICE_REQUEST answer{JMDBUS_REQUEST_SET_CLOCK_SOURCE | JMDBUS_REQUEST_FAILED, 0, 9};
    ASSERT_EQ(JmdBusCompleteDeviceRequest(h, answer), 0u);
    // The request code 4 and the failed flag share the first little-endian quadlet, as its lowest
    // and its highest byte.
    EXPECT_EQ(lastInput(IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST), (std::vector<BYTE>{4, 0, 0, 0x80, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
    JMDBUS_SAMPLE_RATE_LIST rates{2, {44100, 48000}};
    ASSERT_EQ(JmdBusSetSampleRateList(h, rates), 0u);
    b = lastInput(IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST);
    // The whole fixed-size record is sent even for two rates: the count at 0, then the rates, the
    // second of them at 8.
    EXPECT_EQ(b.size(), 36u);
    EXPECT_EQ(u32At(b, 8), 48000u);
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    std::memset(c.get(), 0, sizeof *c);
    c->SubCommand = JMDBUS_CMD_SET_SAMPLE_RATE;
    EXPECT_EQ(JmdBusSendConfigCommand(h, *c), 0u);  // the echoed record: status word 0
    EXPECT_EQ(lastInput(IOCTL_JMDBUS_CONFIG_COMMAND).size(), 23888u);
    c->Status = 17;
    // A nonzero status word in the echoed record comes back raised by 4620: 17 + 4620 = 4637.
    EXPECT_EQ(JmdBusSendConfigCommand(h, *c), 4637u);
    auto t = std::make_unique<JMDBUS_DEVICE_TABLE>();
    std::memset(t.get(), 0, sizeof *t);
    EXPECT_EQ(JmdBusReadDeviceTable(h, *t), 0u);
    EXPECT_EQ(lastInput(IOCTL_JMDBUS_GET_DEVICE_TABLE).size(), 23928u);
    // The invalid handle value: refused without a driver call (the last error stays as it was).
    SetLastError(12345);
    EXPECT_EQ(JmdBusSendConfigCommand(INVALID_HANDLE_VALUE, *c), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(GetLastError(), 12345u);
}

TEST_F(TestDriver, TheClassesRequestBytes)
{
    setVersion(JMDBUS_INTERFACE_VERSION);
    // Each object below takes a pointer to its parent. Declaring parents first means the children
    // are destroyed before them.
    C1394 lib;
    C1394InterfaceRecord* record = nullptr;
    ULONG count = 0;
    ASSERT_EQ(lib.GetInterfaces(1, &record, &count), 0u);
    ASSERT_EQ(count, 1u);
    C1394Interface iface(&lib, record);
    ASSERT_EQ(iface.Open(), 0u);
    C1394BusRecord* busRecord = nullptr;
    ASSERT_EQ(iface.GetBuses(1, &busRecord, &count), 0u);
    C1394Bus bus(&iface, busRecord);
    ASSERT_EQ(bus.Open(), 0u);
    // A node 2 whose payload is 512 bytes, in the driver's generation (0: the echoed map).
    C1394NodeRecord node;
    node.nodeNumber = 2;
    node.maxPayload = 512;
    node.present = 1;
    node.generation = 0;
    C1394Device device(&bus, &node);
    ASSERT_EQ(device.Open(), 0u);
    std::vector<BYTE> block(1024, 0x5A);
    ULONG length = 1024;
    ASSERT_EQ(device.WriteBlock(0xE0000000, 0xFFFF, &length, block.data()), 0u);
    auto b = lastInput(IOCTL_JMDBUS_ASYNC_WRITE);
    // 40 + 1024 bytes, although the data already starts at 36.
    ASSERT_EQ(b.size(), 1064u);
    EXPECT_EQ(u32At(b, 4), 0u);        // the node's own generation
    EXPECT_EQ(u32At(b, 8), 0xFFC2u);   // bus 1023, node 2
    EXPECT_EQ(u32At(b, 12), 0xFFFFu);  // offset high
    EXPECT_EQ(u32At(b, 16), 0xE0000000u);
    EXPECT_EQ(u32At(b, 20), 1024u);
    // The 1024 bytes go down as one request; only the packet size tells that they need two packets
    // of 512.
    EXPECT_EQ(u32At(b, 24), 512u);  // packets of the node's payload
    EXPECT_EQ(b[36], 0x5A);
    ULONG64 old = 0;
    // Four different values make an exchange of quadlets visible: the argument fills 36 to 43 and
    // the new data 44 to 51, each with its high half first.
    ASSERT_EQ(device.Lock64(0xF0000220, 0xFFFF, 0x33333333, 0x44444444, 0x11111111, 0x22222222, &old), 0u);
    b = lastInput(IOCTL_JMDBUS_ASYNC_LOCK);
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(u32At(b, 20), 8u);
    EXPECT_EQ(u32At(b, 28), 2u);                       // compare-swap
    EXPECT_EQ(u32At(b, 36), SwapQuadlet(0x44444444));  // the argument's high quadlet first
    EXPECT_EQ(u32At(b, 40), SwapQuadlet(0x33333333));
    EXPECT_EQ(u32At(b, 44), SwapQuadlet(0x22222222));
    EXPECT_EQ(u32At(b, 48), SwapQuadlet(0x11111111));
    // An interface read in the caller's generation.
    ULONG q = 0;
    ASSERT_EQ(iface.ReadQuadlet(0xF0000400, MakeAddressHigh(1023, 5, 0xFFFF), 77, &q), 0u);
    b = lastInput(IOCTL_JMDBUS_ASYNC_READ);
    ASSERT_EQ(b.size(), 44u);
    // Bus and node share 16 bits: 1023 << 6 is 0xFFC0, plus node 5.
    EXPECT_EQ(u32At(b, 8), 0xFFC5u);
    EXPECT_EQ(u32At(b, 12), 0xFFFFu);
    EXPECT_EQ(u32At(b, 32), 77u);
    // Address spaces need one 4096-byte range; the two pieces are given back.
    C1394AddressSpace* space = nullptr;
    EXPECT_EQ(iface.AllocateAddressSpace(64, nullptr, nullptr, &space), ULONG(ERROR_INVALID_DATA));
    EXPECT_EQ(state().frees, 1u);
    // The local node: writes and locks refused with no request to the driver.
    C1394NodeRecord localNode = node;
    localNode.local = 1;
    C1394Device local(&bus, &localNode);
    ASSERT_EQ(local.Open(), 0u);
    // A write or lock that reached the driver would replace the last code recorded here.
    const L1394TEST_STATE before = state();
    length = 4;
    EXPECT_EQ(local.WriteBlock(0xF0000234, 0xFFFF, &length, block.data()), FWERR_LOCAL_NODE);
    EXPECT_EQ(local.Lock32(0xF0000234, 0xFFFF, 0, 1, &q), FWERR_LOCAL_NODE);
    EXPECT_EQ(local.Lock64(0xF0000234, 0xFFFF, 0, 0, 1, 1, &old), FWERR_LOCAL_NODE);
    EXPECT_EQ(state().lastCode, before.lastCode);
    EXPECT_EQ(state().lastInputLength, before.lastInputLength);
    // A handle to a node that is not open.
    C1394Device closed(&bus, &node);
    EXPECT_EQ(closed.ReadQuadlet(0xF0000400, 0xFFFF, &q), FWERR_NOT_OPEN);
    // The device was opened while the node was present. It looks at the caller's record on each
    // use, so the change shows at once and the record has to outlive the device.
    node.present = 0;
    EXPECT_EQ(device.ReadQuadlet(0xF0000400, 0xFFFF, &q), FWERR_NOT_PRESENT);
}

}  // namespace
