// The bus device through the user-mode API, over a scripted lower 1394 stack: interfaces and
// hardware ids, unit numbers, the dispatch of every major function and control-code family, the
// start and stop registrations, power, and the services' handling of requests and refusals that
// the lower stack's answers decide.
#include "bus_fixture.h"

namespace {

using namespace jmdbus::testing;

// Gives 0 both for a failed request and for an answer that isn't exactly four bytes long, so
// comparing the result with a nonzero version also checks the status and the byte count.
ULONG version(HANDLE h)
{
    ULONG v = 0;
    const Result r = control(h, IOCTL_JMDBUS_GET_VERSION, nullptr, 0, &v, sizeof v);
    return r.ok && r.bytes == 4 ? v : 0;
}

// ---- interfaces, ids, unit numbers ----------------------------------------------------------------

TEST_F(BusDeviceTest, InterfaceOpensWithTheExecutableNameAndAnswersTheVersion)
{
    addVirtualDevice();
    ASSERT_EQ(interfacePaths(GUID_DEVINTERFACE_JMDBUS).size(), 1u);
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_JMDBUS_OTHER).empty());
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(version(h), JMDBUS_INTERFACE_VERSION);
    // The literal pins the constant itself. Comparing the device's answer with the constant alone
    // would still pass if the header and the driver changed together.
    EXPECT_EQ(JMDBUS_INTERFACE_VERSION, 37u);
    // Three bytes are one short of the ULONG, and the request must fail outright instead of
    // returning a truncated version.
    UCHAR small[3];
    const Result r = control(h, IOCTL_JMDBUS_GET_VERSION, nullptr, 0, small, sizeof small);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(BusDeviceTest, OtherHardwareIdGetsTheOtherInterfaceAndOnlyTheAlwaysServedCodes)
{
    // A stack that refuses the generation count and the reset notification is tolerated here.
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        // Both answers are set before the device is added, because its start is what asks for
        // them.
        s.generationStatus = STATUS_INVALID_DEVICE_REQUEST;
        s.resetNotificationStatus = STATUS_INVALID_DEVICE_REQUEST;
    });
    // This id differs from kAcceptedId only in letter case. The driver is still installed for it,
    // since the other interface appears, but the accepted-id rule is case-sensitive and doesn't
    // take it.
    addVirtualDevice(u"v1394\\jmdbus");
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_JMDBUS).empty());
    HANDLE h = open(GUID_DEVINTERFACE_JMDBUS_OTHER);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(version(h), 37u);
    // The codes come from the Config, Stream and LowLatency families, which the table serves for
    // the accepted id only. For this device they fail with the same error as a code that isn't in
    // the table.
    for (ULONG code : {IOCTL_JMDBUS_CONFIG_COMMAND, IOCTL_JMDBUS_GET_STREAM_INFO, IOCTL_JMDBUS_ASIO_OPEN64, IOCTL_JMDBUS_GET_GENERATION}) {
        std::vector<UCHAR> buffer(sizeof(JMDBUS_CONFIG_COMMAND), 0);
        const Result r = control(h, code, buffer.data(), DWORD(buffer.size()), buffer.data(), DWORD(buffer.size()));
        EXPECT_FALSE(r.ok) << std::hex << code;
        EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER)) << std::hex << code;
    }
    // The always-served families answer; no unit directory, no reset of its own.
    USHORT node = 0;
    EXPECT_TRUE(control(h, IOCTL_JMDBUS_GET_NODE_ADDRESS, nullptr, 0, &node, sizeof node).ok);
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        EXPECT_TRUE(s.unitDirectories.empty());
        EXPECT_TRUE(s.busResets.empty());
        EXPECT_EQ(s.resetRegistrations, 0);
    });
}

TEST_F(BusDeviceTest, AcceptedIdFailsItsStartWhenTheStackRefusesTheGeneration)
{
    // Only the generation status is changed, so a failed start can be put down to it alone. The
    // other hardware id gets through the same refusal.
    jmdbus::testing::with([](jmdbus::testing::State& s) { s.generationStatus = STATUS_INVALID_DEVICE_REQUEST; });
    addVirtualDevice();
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_JMDBUS).empty());
}

// Tells whether a kernel device of this name exists by trying to open it. User mode can't open a
// \Device path through CreateFileW directly, so a temporary link under \DosDevices makes it
// reachable as \\.\JmdbusProbe.
bool deviceNamed(sim::Machine& machine, const std::u16string& name)
{
    const std::u16string link = u"\\DosDevices\\JmdbusProbe";
    machine.devices().createSymbolicLink(link, u"\\Device\\" + name);
    HANDLE h = CreateFileW(u"\\\\.\\JmdbusProbe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The link goes before the result is looked at, so neither outcome leaves it behind and the
    // next probe can use the same name.
    machine.devices().deleteSymbolicLink(link);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Closed at once, because an open handle would hold on to the device that a test may be about
    // to remove.
    CloseHandle(h);
    return true;
}

TEST_F(BusDeviceTest, UnitNumbersNameTheDevices)
{
    const int first = addVirtualDevice();
    addVirtualDevice();
    EXPECT_TRUE(deviceNamed(machine, u"CJmrFWBus0"));
    EXPECT_TRUE(deviceNamed(machine, u"CJmrFWBus1"));
    EXPECT_FALSE(deviceNamed(machine, u"CJmrFWBus2"));
    // After the first goes, the next device takes 2 (chosen at the last creation), the one after it 0.
    fake1394RemoveChild(first);
    // Removal is carried out by the machine after the child is taken away, so the name may be
    // probed only once the machine is idle.
    machine.devices().waitIdle();
    EXPECT_FALSE(deviceNamed(machine, u"CJmrFWBus0"));
    addVirtualDevice();
    EXPECT_TRUE(deviceNamed(machine, u"CJmrFWBus2"));
    addVirtualDevice();
    EXPECT_TRUE(deviceNamed(machine, u"CJmrFWBus0"));
    // Four devices were added and one removed, which leaves units 1, 2 and 0 with one interface
    // each.
    EXPECT_EQ(interfacePaths(GUID_DEVINTERFACE_JMDBUS).size(), 3u);
}

// ---- dispatch ------------------------------------------------------------------------------------

TEST_F(BusDeviceTest, ReadsAndWritesCompleteWithNoBytes)
{
    addVirtualDevice();
    HANDLE h = open();
    UCHAR buffer[10] = {};
    for (DWORD length : {0u, 10u}) {
        // Starting from 99 shows that the zero comes from the call and isn't just an untouched
        // variable.
        DWORD bytes = 99;
        EXPECT_TRUE(ReadFile(h, buffer, length, &bytes, nullptr)) << length;
        EXPECT_EQ(bytes, 0u);
        bytes = 99;
        EXPECT_TRUE(WriteFile(h, buffer, length, &bytes, nullptr)) << length;
        EXPECT_EQ(bytes, 0u);
    }
    EXPECT_TRUE(control(h, IOCTL_JMDBUS_QUEUE_SYNC, nullptr, 0, nullptr, 0).ok);
}

TEST_F(BusDeviceTest, StatusOfEveryFamilyBeforeItsBuild)
{
    addVirtualDevice();
    HANDLE h = open();
    struct Case {
        ULONG code;
        DWORD error;
    };
    // The error tells the kinds of refusal apart: a table entry without an implementation, a
    // pass-through entry that is turned down on purpose, and a code for which the lookup finds no
    // entry.
    const Case cases[] = {
        // Reserved codes.
        {IOCTL_JMDBUS_RESERVED_90B, ERROR_INVALID_FUNCTION},
        {IOCTL_JMDBUS_RESERVED_A0A, ERROR_INVALID_FUNCTION},
        // Pass-through 61883 requests that would carry caller handles or pointers.
        {IOCTL_JMDBUS_61883_CONNECT, ERROR_NOT_SUPPORTED},
        {IOCTL_JMDBUS_61883_DISCONNECT, ERROR_NOT_SUPPORTED},
        {IOCTL_JMDBUS_61883_CREATE_PLUG, ERROR_NOT_SUPPORTED},
        {IOCTL_JMDBUS_61883_DELETE_PLUG, ERROR_NOT_SUPPORTED},
        {IOCTL_JMDBUS_61883_GET_PLUG_HANDLE, ERROR_NOT_SUPPORTED},
        {IOCTL_JMDBUS_61883_GET_PLUG_STATE, ERROR_NOT_SUPPORTED},
        {IOCTL_JMDBUS_61883_SET_FCP_NOTIFY, ERROR_NOT_SUPPORTED},
        {IOCTL_JMDBUS_61883_SET_UNIT_DIRECTORY, ERROR_NOT_SUPPORTED},
        // Not in the table at all, and the child-device codes on the bus device.
        {JMDBUS_CTL_CODE(0x999), ERROR_INVALID_PARAMETER},
        {0x00220000, ERROR_INVALID_PARAMETER},
        {IOCTL_JMDBUS_PDO_GET_KIND, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // The buffer is new and zeroed for each case, so nothing one request writes can reach the
        // next. Its size makes a short buffer an unlikely cause of the refusal.
        std::vector<UCHAR> buffer(24000, 0);
        const Result r = control(h, c.code, buffer.data(), DWORD(buffer.size()), buffer.data(), DWORD(buffer.size()));
        EXPECT_FALSE(r.ok) << std::hex << c.code;
        EXPECT_EQ(r.error, c.error) << std::hex << c.code;
    }
    // One recorded 61883 function, the registration made at start, means that none of the refused
    // pass-through requests reached the lower stack.
    jmdbus::testing::with(
        [](jmdbus::testing::State& s) { EXPECT_TRUE(s.av61883Functions.size() == 1) << "only the registration went down"; });
}

TEST_F(BusDeviceTest, InternalControlAndUnknownMajorFunctionsAreRefused)
{
    // The requests go straight to the function device, because user mode has no call that sends
    // these as raw major functions. GET_VERSION succeeds as an ordinary device control, so its
    // refusal here is due to the major function and not to the code.
    const int index = addVirtualDevice();
    // Major function numbers of the kernel: 0x0F internal device control, 0x05 query information,
    // 0x09 flush buffers.
    EXPECT_EQ(fake1394SendToFunction(index, 0x0F, IOCTL_JMDBUS_GET_VERSION), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(fake1394SendToFunction(index, 0x05, 0), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(fake1394SendToFunction(index, 0x09, 0), STATUS_NOT_IMPLEMENTED);
}

// ---- start, stop, power ---------------------------------------------------------------------------

constexpr UCHAR kUnitDirectoryHead[] = {0x00, 0x07, 0x07, 0xE2, 0x12, 0x00, 0xA0, 0x2D, 0x13, 0x01, 0x00, 0x01};

TEST_F(BusDeviceTest, StartMakesTheRegistrationsAndRemovalUndoesThem)
{
    const int index = addVirtualDevice();
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        EXPECT_EQ(s.resetRegistrations, 1);
        EXPECT_EQ(s.avRegistrations, 1);
        // Guards the index into the list below. Inside the lambda a failed ASSERT leaves just the
        // lambda, so the removal half of the test still runs.
        ASSERT_EQ(s.unitDirectories.size(), 1u);
        EXPECT_EQ(s.unitDirectories[0].size(), 96u);
        // Compares the first 12 of the 96 bytes; the rest of the directory isn't checked here.
        EXPECT_TRUE(std::equal(std::begin(kUnitDirectoryHead), std::end(kUnitDirectoryHead), s.unitDirectories[0].begin()));
        // The units read the new directory after the driver's own reset.
        EXPECT_EQ(s.busResets, std::vector<ULONG>{0});
    });
    fake1394RemoveChild(index);
    machine.devices().waitIdle();
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        EXPECT_EQ(s.resetRegistrations, 0);
        EXPECT_EQ(s.avRegistrations, 0);
        EXPECT_TRUE(s.unitDirectories.empty());
    });
}

TEST_F(BusDeviceTest, RemovalGoesThroughWhenTheStackRefusesTheDeregistrations)
{
    const int index = addVirtualDevice();
    jmdbus::testing::with([](jmdbus::testing::State& s) {
        // The refusals are switched on after the start, so the registrations exist and just their
        // undoing fails.
        s.av61883Status = STATUS_NOT_SUPPORTED;
        s.resetNotificationStatus = STATUS_NOT_SUPPORTED;
    });
    fake1394RemoveChild(index);
    machine.devices().waitIdle();
    // The name being gone shows that removal ran to its end and didn't stop at the first refused
    // step.
    EXPECT_FALSE(deviceNamed(machine, u"CJmrFWBus0"));
    // The unit directory is taken out all the same.
    jmdbus::testing::with([](jmdbus::testing::State& s) { EXPECT_TRUE(s.unitDirectories.empty()); });
}

TEST_F(BusDeviceTest, PowerTransitionsMoveTheUnitDirectoryOnlyFromVersion61)
{
    const int index = addVirtualDevice();
    auto directories = [] { return jmdbus::testing::with([](jmdbus::testing::State& s) { return s.unitDirectories.size(); }); };
    // No "Version": the directory stays through sleep.
    ASSERT_TRUE(fake1394SetPower(index, false));
    // Without the record isWindowsVersion answers false to each test, so the driver behaves as on
    // a system older than 6.1.
    EXPECT_EQ(directories(), 1u);
    ASSERT_TRUE(fake1394SetPower(index, true));
    EXPECT_EQ(directories(), 1u);

    // Only the major number at offset 4 and the minor at offset 8 are filled in. 6.1 is the lowest
    // version that passes the "6.1 or later" test, so this checks the boundary itself.
    std::vector<UCHAR> record(284, 0);
    const ULONG major = 6, minor = 1;
    std::memcpy(record.data() + 4, &major, 4);
    std::memcpy(record.data() + 8, &minor, 4);
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    // The device is already running when the value is written, and its next power change follows
    // it. The version is therefore not fixed when the device starts.
    EXPECT_EQ(RegSetValueExW(k, u"Version", 0, REG_BINARY, record.data(), DWORD(record.size())), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_TRUE(fake1394SetPower(index, false));
    // From 6.1 on, the directory is taken out on power-down and added again on power-up, so the
    // count goes from 1 to 0 and back to 1.
    EXPECT_EQ(directories(), 0u);
    ASSERT_TRUE(fake1394SetPower(index, true));
    EXPECT_EQ(directories(), 1u);
}

}  // namespace
