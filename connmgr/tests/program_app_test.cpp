// The program's application object and hidden frame on a machine without 1394 hardware: the
// start-up and its failures, the second instance, the conflicting-software check, the frame's
// class, title, place and style, the foreground calls, WindowProc's reactions and bad
// WM_DEVICECHANGE records, the end of the session.
#include <gtest/gtest.h>

#include "jmnt/testing.h"
#include "sim/desktop.h"

#include <cfgmgr32.h>
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cmapp.h"
#include "connmgr_testing.h"

namespace {

using namespace connmgr;
using namespace connmgr::testing;

// One of the keys under HKEY_LOCAL_MACHINE that CheckConflictingSoftware looks at; the tests plant
// an installed product here.
const WCHAR kUninstall0[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\InstallShield_{5A1C0E27-3B94-4D6E-A8F0-2C7B91D34E58}";

// Each test starts with an install path in the registry, because InitInstance fails without one.
// The tests then judge the program by its public fields, its window and the machine's log of
// desktop calls.
class ProgramApp : public MachineTest {
public:
    void SetUp() override { setInstallPath(u"C:\\Program Files\\Jemora\\"); }
    // Creates the key when it is missing, so it also repairs what a failure case has deleted. The
    // size counts bytes, two for each character, with the terminator.
    void setInstallPath(const std::u16string& path)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, u"PATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD((path.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // With withVersion false an existing "DisplayVersion" is left as it is, not removed, so a
    // caller that wants none must delete the key first.
    void setUninstall(const WCHAR* key, const std::u16string& version, const std::u16string& name, bool withVersion = true)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        if (withVersion) {
            ASSERT_EQ(RegSetValueExW(k, u"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                                     DWORD((version.size() + 1) * 2)),
                      ERROR_SUCCESS);
        }
        ASSERT_EQ(RegSetValueExW(k, u"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), DWORD((name.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // The log keeps growing during a test, so the tests compare the number of boxes before and
    // after a step.
    std::vector<sim::DesktopEvent> boxes()
    {
        std::vector<sim::DesktopEvent> out;
        for (auto& e : sim::desktopEvents(machine))
            if (e.call == "MessageBox") out.push_back(e);
        return out;
    }
    static bool startupError(const sim::DesktopEvent& e)
    {
        return e.text == kStartupError && e.title == kMessageTitle && e.value == std::uint64_t(MB_TOPMOST | MB_ICONERROR);
    }
    // The app's end as the framework has it: ExitInstance, then the frame goes.
    void finish(CZuCMApp& app)
    {
        // Read before ExitInstance, so that the window can still be destroyed if the application
        // clears its field. The handle is null if the start failed before a window was made.
        const HWND frame = app.frameWindow;
        (void)app.ExitInstance();
        if (frame && IsWindow(frame)) DestroyWindow(frame);
    }
};

TEST_F(ProgramApp, StartsWithAHiddenFrameOutsideTheScreen)
{
    CZuCMApp app;
    ASSERT_TRUE(app.InitInstance());
    const HWND h = FindWindowW(kFrameClass, kFrameTitle);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h, app.frameWindow);
    EXPECT_FALSE(IsWindowVisible(h));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(h, &r));
    // The left edge equals the screen's width, one past the last visible column: on a screen 1920
    // wide the columns end at 1919. The same holds for the top edge and the height.
    EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(r.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE), LONG_PTR(WS_EX_TOOLWINDOW));
    // With this style MFC would put a document name into the title, and the search by kFrameTitle
    // would no longer find the window.
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & FWS_ADDTOTITLE, 0);
    EXPECT_EQ(GetPropW(h, kPropertyName), reinterpret_cast<HANDLE>(1));
    EXPECT_TRUE(app.comInitialized);
    EXPECT_NE(app.connection, nullptr);
    EXPECT_FALSE(app.connectionStarted);
    // The command is the registry's PATH with "drivers\jmdfnc.exe" put straight after it, so PATH
    // has to end in a backslash.
    EXPECT_EQ(std::u16string(app.finderCommand), u"C:\\Program Files\\Jemora\\drivers\\jmdfnc.exe");
    EXPECT_TRUE(boxes().empty());
    // BringToForeground: attach, save the time-out and set it to 0, foreground, top, restore, detach.
    std::vector<std::string> calls;
    // Takes the whole log, not just the calls looked for, so one extra desktop call or another
    // order fails the test.
    for (auto& e : sim::desktopEvents(machine)) calls.push_back(e.call);
    const std::vector<std::string> expected{"AttachThreadInput", "SystemParametersInfo", "SetForegroundWindow",
                                            "BringWindowToTop",  "SystemParametersInfo", "AttachThreadInput"};
    EXPECT_EQ(calls, expected);
    DWORD timeout = 0;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0));
    // Had the second SystemParametersInfo call not put the saved time-out back, this would read 0.
    EXPECT_EQ(timeout, 200000u);

    // No counts (no 1394 hardware): the first idle starts nothing.
    EXPECT_TRUE(app.OnIdle(0));
    EXPECT_FALSE(app.connectionStarted);
    EXPECT_EQ(app.frame()->timerId, 0u);

    HANDLE mutex = app.mutex;
    ASSERT_NE(mutex, nullptr);
    finish(app);
    EXPECT_EQ(app.mutex, nullptr);
    EXPECT_EQ(app.connection, nullptr);
    // The mutex is gone with the instance: a new one is the first again.
    HANDLE again = CreateMutexW(nullptr, TRUE, kMutexName);
    // CreateMutexW returns a handle in both cases; only the last error tells whether the name
    // existed, so it must be read before another call changes it.
    EXPECT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
}

TEST_F(ProgramApp, ASecondStartEndsSilentlyAndLeavesTheFirstAlone)
{
    CZuCMApp first;
    ASSERT_TRUE(first.InitInstance());
    const HWND h = first.frameWindow;
    {
        // The second instance has to live in a process of its own. It is declared after the scope
        // object and so destroyed before it, which keeps its destructor inside that process too.
        sim::Ref<sim::Process> other = machine.createProcess(u"jmdcm.exe");
        sim::ProcessScope s(other);
        CZuCMApp second;
        EXPECT_FALSE(second.InitInstance());
        // Tells this quiet end from a failed start, which also makes InitInstance return false.
        EXPECT_TRUE(second.secondInstance);
        (void)second.ExitInstance();
    }
    EXPECT_TRUE(boxes().empty());
    // The second start must not have taken the mark off the first instance's window.
    EXPECT_EQ(GetPropW(h, kPropertyName), reinterpret_cast<HANDLE>(1));
    HANDLE probe = CreateMutexW(nullptr, FALSE, kMutexName);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));  // the first instance's mutex is still there
    CloseHandle(probe);
    finish(first);
}

TEST_F(ProgramApp, StartUpFailuresShowFailedToInitialize)
{
    // arrange breaks one thing the start needs. A failed ASSERT inside it leaves only the lambda,
    // not the test.
    struct Case {
        const char* what;
        void (*arrange)(ProgramApp&);
    } cases[] = {
        {"window class taken",
         [](ProgramApp&) {
             // Takes the frame's class name first, so that the program's own registration fails.
             // The class is unregistered at the end of each round, or the later cases would fail
             // for this reason instead of their own.
             WNDCLASSW wc = {};
             wc.lpfnWndProc = &DefWindowProcW;
             wc.lpszClassName = kFrameClass;
             ASSERT_NE(RegisterClassW(&wc), 0);
         }},
        {"no install key", [](ProgramApp&) { ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kInstallKey), ERROR_SUCCESS); }},
        {"no PATH value",
         [](ProgramApp&) {
             HKEY k = nullptr;
             ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
             ASSERT_EQ(RegDeleteValueW(k, u"PATH"), ERROR_SUCCESS);
             RegCloseKey(k);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back the key or value that the case before has deleted.
        setInstallPath(u"C:\\Jemora\\");
        const size_t before = boxes().size();
        c.arrange(*this);
        {
            CZuCMApp app;
            EXPECT_FALSE(app.InitInstance());
            // These failures come before COM is started, so there must be nothing to undo.
            EXPECT_FALSE(app.comInitialized);
            finish(app);
        }
        const auto b = boxes();
        ASSERT_EQ(b.size(), before + 1);
        EXPECT_TRUE(startupError(b.back()));
        (void)UnregisterClassW(kFrameClass, nullptr);
    }
}

TEST_F(ProgramApp, OlderProductsStopTheStartWithTheUpdateMessage)
{
    struct Case {
        std::u16string version;
        bool withVersion;
        bool conflict;
        std::u16string shown;  // the version the message names
    } cases[] = {
        {u"1.6.2.1", true, true, u"1.6.2"},
        {u"1.6.3", true, false, u""},
        {u"1.6.0", true, true, u"1.6.0"},
        {u"", false, false, u""},                                      // no "DisplayVersion": no conflict
        {u"1.6.1" + std::u16string(300, u'9'), true, true, u"1.6.1"},  // an over-long value is cut
    };
    // This object is never started; the check works without InitInstance.
    CZuCMApp app;
    // Starts as true so that the check has to write false itself.
    bool found = true;
    EXPECT_EQ(app.CheckConflictingSoftware(&found), ERROR_SUCCESS);  // no keys at all
    EXPECT_FALSE(found);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version.begin(), c.version.end()).substr(0, 10));
        (void)RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstall0);  // the case before
        setUninstall(kUninstall0, c.version, u"HT Driver", c.withVersion);
        const size_t before = boxes().size();
        // A conflict is no error: the result stays ERROR_SUCCESS and only found reports it. The
        // check shows the message itself.
        EXPECT_EQ(app.CheckConflictingSoftware(&found), ERROR_SUCCESS);
        EXPECT_EQ(found, c.conflict);
        const auto b = boxes();
        ASSERT_EQ(b.size(), before + (c.conflict ? 1 : 0));
        if (c.conflict) {
            EXPECT_EQ(b.back().title, kMessageTitle);
            EXPECT_EQ(b.back().text, u"HT Driver V" + c.shown +
                                         u" is installed.\nJemora Quellmark FW Driver cannot work with \nthis version.\n"
                                         u"Please update it to V1.6.3 or later.\n");
        }
    }
    // A conflict ends the start after the message, without "Failed to initialize.".
    setUninstall(kUninstall0, u"1.6.2", u"HT Driver");
    const size_t before = boxes().size();
    {
        CZuCMApp starting;
        EXPECT_FALSE(starting.InitInstance());
        finish(starting);
    }
    // Exactly one more box: the conflict's own message, with no start-up error after it.
    ASSERT_EQ(boxes().size(), before + 1);
    EXPECT_FALSE(startupError(boxes().back()));
}

// The device counter's removal: present devices of every class whose description has the prefix
// and that have a problem go, the root is re-enumerated; others stay.
TEST_F(ProgramApp, RemoveMatchingTakesAwayTheDevicesWithThePrefixAndAProblem)
{
    jmnt::attachKernel(machine);
    // Both devices are made the same way and differ only in id and description, so the description
    // alone must decide which one goes.
    auto add = [&](const char16_t* id, const char16_t* description) {
        sim::DeviceIdentity identity;
        identity.deviceId = id;
        identity.instanceId = u"0";
        identity.hardwareIds = {id};
        identity.description = description;
        return machine.devices().createDevice(nullptr, identity);
    };
    // No driver package binds them: both have a problem (28), only one the bus device's description.
    auto broken = add(u"JMTEST\\BROKENBUS", u"Jemora Quellmark FW Bus (unconfigured)");
    auto other = add(u"JMTEST\\OTHER", u"Another Device");
    machine.devices().waitIdle();
    // Without a problem the device would not qualify for removal, and the rest of the test would
    // prove nothing.
    ASSERT_TRUE(broken->status() & DN_HAS_PROBLEM);
    // The text is only the beginning of the broken device's description, which goes on with
    // "(unconfigured)".
    CDetectDevice bus(GUID{}, u"Jemora Quellmark FW Bus");
    EXPECT_EQ(bus.ExistsAny(), 1u);
    EXPECT_EQ(bus.RemoveMatching(FALSE), 1u);
    // The removal is given time to finish before the states are read.
    machine.devices().waitIdle();
    EXPECT_EQ(broken->state(), sim::DeviceState::Removed);
    EXPECT_NE(other->state(), sim::DeviceState::Removed);
    EXPECT_EQ(bus.ExistsAny(), 0u);
    EXPECT_EQ(bus.RemoveMatching(TRUE), 0u);  // nothing left to remove
}

TEST_F(ProgramApp, TheFrameReactsToItsMessagesAndIgnoresBadDeviceChanges)
{
    CZuCMApp app;
    ASSERT_TRUE(app.InitInstance());
    const HWND h = app.frameWindow;
    CMainFrame* frame = app.frame();
    // The private timer message.
    SendMessageW(h, WM_CONNMGR_SETTIMER, 1, 2000);
    EXPECT_EQ(frame->timerId, 1u);
    // The message carries the timer's id and its period in milliseconds; a period of 0 stops the
    // timer.
    SendMessageW(h, WM_CONNMGR_SETTIMER, 1, 0);
    EXPECT_EQ(frame->timerId, 0u);
    // Never shown, moved or sized.
    ShowWindow(h, SW_SHOW);
    SetWindowPos(h, HWND_TOP, 0, 0, 640, 480, SWP_SHOWWINDOW);
    EXPECT_FALSE(IsWindowVisible(h));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN));

    // Bad records change nothing (the counts would be read again on a removal).
    struct Record {
        // The header declares room for one character of the name. rest lies right behind it, so a
        // longer name runs on into it.
        DEV_BROADCAST_DEVICEINTERFACE_W head;
        WCHAR rest[40];
    };
    // Copies at most 40 characters into a zeroed record. The name starts at byte 28 of 112, which
    // leaves room for 42, so at least two zeros end it. size is only what the record claims and
    // may be less than what is there.
    auto record = [](DWORD type, const std::u16string& name, DWORD size) {
        Record rec = {};
        rec.head.dbcc_size = size;
        rec.head.dbcc_devicetype = type;
        for (size_t i = 0; i < name.size() && i < 40; ++i) (&rec.head.dbcc_name[0])[i] = name[i];
        return rec;
    };
    const DWORD full = sizeof(Record);
    const std::u16string other = u"\\\\?\\PCI#VEN_1234#3&1#{6bdd1fc1-810f-11d0-bec7-08002be2092f}";
    // The name past the record claims 28 + 20 bytes, room for 10 characters, but has 30 with no
    // terminator within that size. The size of 8 ends before the name begins. For the null header,
    // lParam is 0 and rec is not sent.
    struct Bad {
        const char* what;
        WPARAM event;
        Record rec;
        bool null;
    } bad[] = {
        {"another header type", DBT_DEVICEREMOVECOMPLETE, record(2, other, full), false},
        {"a null header", DBT_DEVICEREMOVECOMPLETE, {}, true},
        {"a name past the record", DBT_DEVICEREMOVECOMPLETE, record(DBT_DEVTYP_DEVICEINTERFACE, std::u16string(30, u'x'), 28 + 20), false},
        {"a size shorter than the header", DBT_DEVICEREMOVECOMPLETE, record(DBT_DEVTYP_DEVICEINTERFACE, other, 8), false},
        {"another event", 0x0007, record(DBT_DEVTYP_DEVICEINTERFACE, other, full), false},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(b.what);
        // A count this machine cannot give: with no 1394 hardware a new count would turn it into
        // 0, as the good record below does.
        app.hostControllers = 99;
        SendMessageW(h, WM_DEVICECHANGE, b.event, b.null ? 0 : reinterpret_cast<LPARAM>(&b.rec));
        EXPECT_EQ(app.hostControllers, 99u);
    }
    // The removal of another interface counts the devices again.
    Record good = record(DBT_DEVTYP_DEVICEINTERFACE, other, full);
    SendMessageW(h, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&good));
    EXPECT_EQ(app.hostControllers, 0u);

    // The end of the session: the controller goes, the notifications are unregistered, COM ends.
    SendMessageW(h, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(app.connection, nullptr);
    EXPECT_EQ(app.notifications[0], nullptr);
    EXPECT_FALSE(app.comInitialized);
    // ExitInstance now runs on an application that has already been shut down, so the clean-up has
    // to bear being done twice.
    finish(app);
}

}  // namespace
