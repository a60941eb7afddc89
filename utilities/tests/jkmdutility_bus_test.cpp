// The driver utility and the bus driver on the default bed: the buffer size and transmission speed
// the utility writes are what the bus driver applies when it next connects a unit.
#include <gtest/gtest.h>

#include <afxwin.h>
#include <jmdbus/jmdbus.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>

#include "driverutility.h"
#include "jmdbus/testing/bed_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace jkmdutility;

constexpr ULONG kRate = 48000;

// What GET_STREAM_INFO shows of a stream the driver made.
struct Applied {
    ULONG speed = 0, buffers = 0, packets = 0;
    bool operator==(const Applied&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Applied& a)
{
    return o << "speed " << a.speed << ", " << a.buffers << " buffers of " << a.packets << " packets";
}

class UtilityAndBusDriver : public jmdbus::testing::BedFixture {
public:
    HANDLE manager = INVALID_HANDLE_VALUE;
    ULONG64 unitId = 0;

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
        if (HasFatalFailure()) return;
        manager = openBus();
        ASSERT_NE(manager, INVALID_HANDLE_VALUE);
        unitId = buses->bed().unit("HT470DS")->uniqueId();
        // The driver the utility checks for.
        HKEY env = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\env", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &env, nullptr),
            ERROR_SUCCESS);
        const std::u16string version = u"1.6.0";
        EXPECT_EQ(RegSetValueExW(env, u"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                                 static_cast<DWORD>((version.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(env);
    }
    void TearDown() override
    {
        afx::testing::setDialogScript(nullptr);
        if (manager != INVALID_HANDLE_VALUE) CloseHandle(manager);
        stopUnits();
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(10ms);
        BedFixture::TearDown();
    }

    ULONG send(JMDBUS_CONFIG_COMMAND& c)
    {
        DWORD got = 0;
        EXPECT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr)) << GetLastError();
        return c.Status;
    }
    // The unit connects as the connection manager connects it: its stream to the computer on
    // channel 1 and its part of the host stream on channel 0, each of 10 buffers of 4 packets, at
    // S400.
    ULONG connect()
    {
        auto c = jmdbus::testing::directCommand(JMDBUS_CMD_ADD_DEVICES, kRate);
        c->DeviceCount = 1;
        JMDBUS_DEVICE_ENTRY& d = c->Devices[0];
        d.DeviceId = unitId;
        d.DeviceNumber = 1;
        std::strcpy(d.DeviceName, "HT470DS");
        d.StreamCount = 2;
        d.Streams[0] = jmdbus::testing::streamEntry(JMDBUS_STREAM_KIND_RECEIVE, 1, 8, 1, 10, 4);
        d.Streams[1] = jmdbus::testing::streamEntry(JMDBUS_STREAM_KIND_TRANSMIT, 0, 8, 1, 10, 4);
        return send(*c);
    }
    ULONG disconnect()
    {
        auto c = jmdbus::testing::directCommand(JMDBUS_CMD_REMOVE_DEVICES, kRate);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = unitId;
        return send(*c);
    }
    // The host transmit stream and the unit's receive stream as the driver made them.
    std::pair<Applied, Applied> applied()
    {
        auto table = std::make_unique<JMDBUS_DEVICE_TABLE>();
        EXPECT_TRUE(jmdbus::testing::control(manager, IOCTL_JMDBUS_GET_DEVICE_TABLE, nullptr, 0, table.get(), sizeof *table).ok);
        const auto info = [&](ULONG64 handle) {
            auto i = std::make_unique<JMDBUS_STREAM_INFO>();
            std::memset(i.get(), 0, sizeof *i);
            i->StreamHandle = handle;
            EXPECT_NE(handle, 0u);
            EXPECT_TRUE(jmdbus::testing::control(manager, IOCTL_JMDBUS_GET_STREAM_INFO, i.get(), sizeof *i, i.get(), sizeof *i).ok);
            return Applied{i->Speed, i->BufferCount, i->PacketsPerBuffer};
        };
        return {info(table->Header.HostStream.StreamHandle), info(table->Units[0].Entry.Streams[0].StreamHandle)};
    }
    // The driver utility, elevated as its manifest asks, run by a user who picks these buttons and
    // then "Restart Later".
    void runUtility(std::vector<int> buttons)
    {
        std::deque<std::function<void(CDialog&)>> steps{
            [buttons](CDialog& dialog) {
                for (int id : buttons) EXPECT_TRUE(dialog.ClickButton(id)) << id;
                EXPECT_TRUE(dialog.ClickButton(IDOK));
            },
            [](CDialog& dialog) { EXPECT_TRUE(dialog.ClickButton(IDC_RESTART_LATER)); },
        };
        afx::testing::setDialogScript([&](CDialog& dialog) {
            if (steps.empty()) {
                ADD_FAILURE() << "a dialog the user did not expect: " << dialog.DumpControls();
                (void)dialog.ClickButton(IDCANCEL);
                return;
            }
            auto step = std::move(steps.front());
            steps.pop_front();
            step(dialog);
        });
        sim::Ref<sim::Process> utility = machine.createProcess(u"jkmdutility.exe", 32);
        utility->setElevated(true);
        {
            sim::ProcessScope scope(utility);
            EXPECT_EQ(RunDriverUtility(), 0);
        }
        afx::testing::setDialogScript(nullptr);
        EXPECT_TRUE(steps.empty()) << "dialogs that did not open: " << steps.size();
    }
};

// Connected before the utility ran: the connection manager's buffers and S400. The utility writes
// Medium and S200; at the next connection the host stream runs at S200 with Medium's first two
// values and the unit's stream takes the last two (it keeps the command's speed).
TEST_F(UtilityAndBusDriver, TheBusDriverTakesTheUtilitysValuesAtItsNextUnitConnection)
{
    ASSERT_EQ(connect(), JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(applied(), std::pair(Applied{4, 10, 4}, Applied{4, 10, 4}));
    ASSERT_EQ(disconnect(), JMDBUS_STATUS_SUCCESS);

    runUtility({IDC_BUFFER_MEDIUM, IDC_SPEED_S200});
    const BufferPreset& medium = kBufferPresets[1];
    ASSERT_EQ(connect(), JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(applied(),
              std::pair(Applied{kSpeedS200, medium.values[0], medium.values[1]}, Applied{4, medium.values[2], medium.values[3]}));
    ASSERT_EQ(disconnect(), JMDBUS_STATUS_SUCCESS);

    // Back to Small and S400: the values are deleted, and the next connection is the first one's again.
    runUtility({IDC_BUFFER_SMALL, IDC_SPEED_S400});
    ASSERT_EQ(connect(), JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(applied(), std::pair(Applied{4, 10, 4}, Applied{4, 10, 4}));
    ASSERT_EQ(disconnect(), JMDBUS_STATUS_SUCCESS);
}

}  // namespace
