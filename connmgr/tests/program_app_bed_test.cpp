// The program on the default bed (and on a bed of two buses): the first idle connects the units,
// the timer polls, the frame's reactions to the bus interface coming and going, and the new-card
// finder when a host controller carries no bus device.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include "sim/desktop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "cmapp.h"
#include "program_fixture.h"

namespace {

using namespace connmgr;
using namespace connmgr::testing;

void setInstallPath(const std::string& folder)
{
    const std::u16string path = std::u16string(folder.begin(), folder.end()) + u"/";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, u"PATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// Dispatches the thread's messages while the machine runs on for ms.
void pump(ProgramBed& bed, std::int64_t ms)
{
    const std::int64_t end = bed.nowMs() + ms;
    MSG m;
    while (bed.nowMs() < end) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
    }
}

// Dispatches the thread's messages (the machine's WM_DEVICECHANGE among them) until done holds;
// false when it did not within a minute.
bool pumpUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    MSG m;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A bus interface's arrival or removal as the frame hears of it.
void busInterface(HWND frame, WPARAM event, const std::u16string& path)
{
    std::vector<BYTE> b(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * 2, 0);
    auto* d = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(b.data());
    d->dbcc_size = DWORD(b.size());
    d->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    d->dbcc_classguid = kBusInterfaceClass;
    std::memcpy(d->dbcc_name, path.c_str(), path.size() * 2);
    SendMessageW(frame, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(d));
}

class ProgramAppBed : public ProgramBed {};

TEST_F(ProgramAppBed, TheFirstIdleConnectsAndTheBusInterfaceDecidesRestarts)
{
    setInstallPath(JM_TEST_FINDER_DIR);
    CZuCMApp app;
    advancing([&] {
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(app.hostControllers, 1u);
        EXPECT_EQ(app.busDevices, 1u);
        EXPECT_TRUE(app.OnIdle(0));
        ASSERT_TRUE(app.connectionStarted);
        EXPECT_TRUE(app.timerRunning);
        EXPECT_EQ(app.frame()->timerId, kConnectionTimerId);
        EXPECT_TRUE(streaming(dsId) && streaming(rId));
        pump(*this, 4500);  // two timer ticks poll the master's clock
        const HWND frame = app.frameWindow;
        const std::u16string path = interfacePath();
        ASSERT_FALSE(path.empty());
        // A second arrival only reopens the command channel and refreshes.
        CZuConnection* before = app.connection.get();
        busInterface(frame, DBT_DEVICEARRIVAL, path);
        EXPECT_EQ(app.connection.get(), before);
        EXPECT_TRUE(app.connectionStarted);
        EXPECT_TRUE(app.connection->async().created());
        // The removal of the last bus device replaces the controller; the timer stays stopped.
        busInterface(frame, DBT_DEVICEREMOVECOMPLETE, path);
        EXPECT_NE(app.connection.get(), nullptr);
        EXPECT_FALSE(app.connectionStarted);
        EXPECT_FALSE(app.timerRunning);
        EXPECT_EQ(app.frame()->timerId, 0u);
        // The arrival while no connection was started starts it.
        busInterface(frame, DBT_DEVICEARRIVAL, path);
        EXPECT_TRUE(app.connectionStarted);
        EXPECT_EQ(app.frame()->timerId, kConnectionTimerId);
        EXPECT_TRUE(app.connection->connected());
        (void)app.ExitInstance();
        DestroyWindow(frame);
    });
    EXPECT_TRUE(sim::desktopEvents(machine).empty() || sim::desktopEvents(machine).back().call != "MessageBox");
}

class ProgramAppTwoBuses : public ProgramBed {
public:
    sim::units::BedDescription bedDescription() override { return TwoBusBed(); }
};

TEST_F(ProgramAppTwoBuses, AHostControllerWithoutBusDeviceRunsTheFinderBeforeCom)
{
    setInstallPath(JM_TEST_FINDER_DIR);
    struct Case {
        const char* exitCode;
        bool starts;
    } cases[] = {{"0", true}, {"3", true}, {"255", false}};  // 255: the exit code 0xFFFFFFFF
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        setenv("JM_TEST_FINDER_EXIT", c.exitCode, 1);
        const size_t before = sim::desktopEvents(machine).size();
        CZuCMApp app;
        advancing([&] {
            EXPECT_EQ(bool(app.InitInstance()), c.starts);
            EXPECT_EQ(app.hostControllers, 2u);
            EXPECT_EQ(app.busDevices, 1u);
            EXPECT_EQ(app.comInitialized, c.starts);
            const HWND frame = app.frameWindow;
            (void)app.ExitInstance();
            if (frame && IsWindow(frame)) DestroyWindow(frame);
        });
        const auto log = sim::desktopEvents(machine);
        bool failed = false;
        for (size_t i = before; i < log.size(); ++i) failed |= log[i].call == "MessageBox" && log[i].text == kStartupError;
        EXPECT_EQ(failed, !c.starts);
    }
    unsetenv("JM_TEST_FINDER_EXIT");
}

// The frame hears a host controller's interface come and go as the machine's Plug and Play sends it:
// the second controller's removal counts the devices again (now one of each), its return starts
// the new-card finder.
TEST_F(ProgramAppTwoBuses, TheFrameHearsAHostControllerGoAndComeBack)
{
    setInstallPath(JM_TEST_FINDER_DIR);
    const std::string runs = ::testing::TempDir() + "/connmgr_finder_runs_" + std::to_string(getpid());
    std::remove(runs.c_str());
    setenv("JM_TEST_FINDER_RUNS", runs.c_str(), 1);
    setenv("JM_TEST_FINDER_EXIT", "0", 1);
    auto finderRuns = [&] {
        std::ifstream in(runs);
        int n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n;
    };
    CZuCMApp app;
    advancing([&] {
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(finderRuns(), 1);  // two host controllers, one bus device
        EXPECT_EQ(app.hostControllers, 2u);
        const sim::Ref<sim::DeviceNode> second = buses->hostNode(1);
        ASSERT_TRUE(second);
        const sim::DeviceIdentity identity = second->identity();
        machine.devices().surpriseRemove(*second);
        EXPECT_TRUE(pumpUntil([&] { return app.hostControllers == 1u; })) << app.hostControllers;
        EXPECT_EQ(app.busDevices, 1u);
        EXPECT_EQ(finderRuns(), 1);
        (void)machine.devices().createDevice(nullptr, identity);
        EXPECT_TRUE(pumpUntil([&] { return finderRuns() == 2; })) << finderRuns();
        const HWND frame = app.frameWindow;
        (void)app.ExitInstance();
        DestroyWindow(frame);
    });
    unsetenv("JM_TEST_FINDER_RUNS");
    unsetenv("JM_TEST_FINDER_EXIT");
    std::remove(runs.c_str());
}

}  // namespace
