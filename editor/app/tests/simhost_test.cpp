// The editor on a simhost daemon with the default bed and the bus driver. The test process joins
// the daemon and plays the connection manager's part of listing the units in the driver: its main
// window with the test plug-ins gets access, shows a button per unit, follows a unit unplugged
// (simctl unplug) and plugged in again, and hands the units to a second program that plays the host
// extension and takes them back. Then HTEditor itself runs on the daemon: its window is listed,
// simctl screenshot writes it, a second start ends at once, and simctl stop ends it cleanly.
#include <QTest>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daemon.h"
#include "jmwin32/testing.h"
#include "mainwindow.h"
#include "qtwin/guitime.h"
#include "qtwin/testing.h"
#include "selectdevice.h"
#include "sim/machine.h"

namespace {

using namespace std::chrono_literals;

constexpr ULONG64 kDs = 0x0003DB0001000001ull;  // the default bed's HT470DS and HT470R
constexpr ULONG64 kR = 0x0003DB0001000002ull;

// Runs the GUI thread's event loop (real time: the daemon's clock) until done, at most 30 s.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(10);
    }
    return true;
}

JMDBUS_DEVICE_ENTRY unitEntry(ULONG64 id, ULONG model, const char* name, ULONG rxChannel)
{
    JMDBUS_DEVICE_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.DeviceId = id;
    e.DeviceNumber = static_cast<ULONG>(id & 0xFF);
    e.ModelId = model;
    std::strcpy(e.DeviceName, name);
    std::strcpy(e.ModelName, name);
    e.StreamCount = 2;
    for (ULONG k = 0; k < 2; ++k) {
        JMDBUS_STREAM_ENTRY& s = e.Streams[k];
        s.Kind = k == 0 ? JMDBUS_STREAM_KIND_RECEIVE : JMDBUS_STREAM_KIND_TRANSMIT;
        s.Channel = k == 0 ? rxChannel : 0;
        s.ChannelCount = 8;
        s.BufferCount = 10;
        s.PacketsPerBuffer = 8;
    }
    return e;
}

// The connection manager's direct commands on its own handle.
struct Manager {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Manager()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    ULONG send(ULONG sub, std::initializer_list<JMDBUS_DEVICE_ENTRY> units)
    {
        static JMDBUS_CONFIG_COMMAND c;
        std::memset(&c, 0, sizeof c);
        c.SubCommand = sub;
        c.Direct = JMDBUS_COMMAND_DIRECT;
        c.SampleRate = 48000;
        c.WordClockMaster = -1;
        c.BusSpeed = 4;
        for (const auto& u : units) c.Devices[c.DeviceCount++] = u;
        DWORD got = 0;
        if (!DeviceIoControl(handle, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr)) return GetLastError();
        if (sub == JMDBUS_CMD_ADD_DEVICES) {
            ULONG64 all = 0;
            if (!DeviceIoControl(handle, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &got, nullptr)) return GetLastError();
        }
        return c.Status;
    }
};

TEST(EditorSimhost, TheEditorOnTheDaemon)
{
    qtwin::GuiTime::useClock(nullptr);  // the daemon's time is real time
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    {
        simhost::testing::Child add = daemon.client({"bus-add"});
        ASSERT_EQ(add.wait(), 0) << daemon.logText();
    }
    {
        simhost::testing::ClientScope scope(daemon.socket);
        ASSERT_TRUE(scope) << scope.error;
        ASSERT_TRUE(eventually([] { return !jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS).empty(); }));
        QTest::qWait(1000);  // the driver's reset: the units read the host's ROM again
        const std::u16string path = jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS).front();
        Manager manager;
        manager.handle = CreateFileW((path + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(manager.handle, INVALID_HANDLE_VALUE);
        const JMDBUS_DEVICE_ENTRY ds = unitEntry(kDs, 0x100012, "HT470DS", 5);
        const JMDBUS_DEVICE_ENTRY r = unitEntry(kR, 0x100011, "HT470R", 6);
        ASSERT_EQ(manager.send(JMDBUS_CMD_ADD_DEVICES, {ds, r}), JMDBUS_STATUS_SUCCESS);

        auto* window = new MainWindow(QStringLiteral(JM_EDITOR_TEST_PLUGINS));
        ASSERT_TRUE(window->init());
        window->show();
        const auto calls = [&](int i) { return window->units().at(i)->widget->property("calls").toStringList(); };
        ASSERT_EQ(window->units().size(), 2);
        ASSERT_TRUE(eventually([&] { return calls(0).contains(QStringLiteral("connectDevice")) && !window->accessLost(); }));
        EXPECT_EQ(window->selector()->buttonCount(), 2);
        EXPECT_EQ(calls(0).last(), QStringLiteral("connectDevice"));
        QWidget* rWidget = window->units().at(1)->widget;

        // The HT470R leaves the bus; the connection manager takes it out of the driver's list.
        EXPECT_NE(daemon.simctl({"unplug", "HT470R"}).find("HT470R"), std::string::npos);
        ASSERT_EQ(manager.send(JMDBUS_CMD_REMOVE_DEVICES, {r}), JMDBUS_STATUS_SUCCESS);
        ASSERT_TRUE(eventually([&] { return window->units().size() == 1; }));
        EXPECT_EQ(window->selector()->buttonCount(), 1);
        EXPECT_EQ(window->parkedUnits().value(kR)->widget, rWidget);
        (void)daemon.simctl({"plug", "HT470R"});
        ASSERT_EQ(manager.send(JMDBUS_CMD_ADD_DEVICES, {r}), JMDBUS_STATUS_SUCCESS);
        ASSERT_TRUE(eventually([&] { return window->units().size() == 2; }));
        EXPECT_EQ(window->units().at(1)->widget, rWidget);
        EXPECT_EQ(window->selector()->buttonCount(), 2);

        // The host extension asks for the units, holds them for a second and gives them back.
        simhost::testing::Child host =
            simhost::testing::Child::spawn(HTEDITOR_TESTCLIENT_EXE, {"host", "1000"}, daemon.clientEnvironment(), daemon.log);
        std::string acquired;
        ASSERT_TRUE(eventually([&] { return window->accessLost(); }));
        EXPECT_EQ(calls(0).last(), QStringLiteral("disconnectDevice"));
        EXPECT_EQ(calls(1).last(), QStringLiteral("disconnectDevice"));
        ASSERT_TRUE(eventually([&] { return !window->accessLost(); }));
        EXPECT_EQ(calls(0).last(), QStringLiteral("connectDevice"));
        EXPECT_EQ(calls(1).last(), QStringLiteral("connectDevice"));
        acquired = host.readLine();
        EXPECT_EQ(acquired.rfind("acquire 0 ms ", 0), 0u) << acquired;
        EXPECT_EQ(host.readLine(), "released");
        EXPECT_EQ(host.wait(), 0);
        delete window;  // its switcher lets the units go for the program below
    }

    // The program alone: a copy of HTEditor in a folder of its own, without the build's plugins
    // folder (the mixer plug-ins on the daemon are the acceptance run's).
    const std::string program = daemon.dir.path + "/editor/HTEditor";
    std::filesystem::create_directories(daemon.dir.path + "/editor");
    std::filesystem::copy_file(HTEDITOR_EXE, program, std::filesystem::copy_options::overwrite_existing);
    simhost::testing::Child editor = simhost::testing::Child::spawn(program, {}, daemon.clientEnvironment(), daemon.log);
    ASSERT_TRUE(eventually([&] { return daemon.simctl({"status"}).find("ZE Zoruro") != std::string::npos; }, 60s))
        << daemon.simctl({"status"}) << daemon.logText();
    const std::string dir = daemon.dir.path + "/pictures";
    const std::string report = daemon.simctl({"screenshot", "HTEditor", dir});
    EXPECT_NE(report.find("1 of 1 windows"), std::string::npos) << report;
    EXPECT_TRUE(std::filesystem::exists(dir + "/ZE Zoruro.png")) << report;

    simhost::testing::Child second = simhost::testing::Child::spawn(program, {}, daemon.clientEnvironment(), daemon.log);
    EXPECT_EQ(second.wait(60s), 0) << "a second start ends";
    EXPECT_EQ(waitpid(editor.pid, nullptr, WNOHANG), 0) << "the first runs on";

    EXPECT_EQ(daemon.stop(), 0) << daemon.logText();
    EXPECT_EQ(editor.wait(), 0) << "the end of the session ends the editor\n" << daemon.logText();
    qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
}

}  // namespace
