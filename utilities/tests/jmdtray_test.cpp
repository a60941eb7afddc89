// The tray program on a machine of the test's own: its icon record, the icon in the notification
// area through the shell's restarts, busy answers and the control panel's switch, the menu from the
// registry, and a second start.
#include <gtest/gtest.h>

#include <jmwin32/testing.h>
#include <shellapi_notify.h>
#include <windows.h>
#include <winreg.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "sim/shell.h"
#include "sim/testing.h"
#include "tray.h"
#include "trayicon/trayicon.h"
#include "utility_fixture.h"

namespace {

using namespace jmdtray;
namespace fs = std::filesystem;

constexpr const char16_t* kMenuKey = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\Notify Icon";
constexpr const char16_t* kShowIconKey = u"\\Registry\\User\\S-1-5-21-1000\\Software\\JEMORA\\DOVodizu\\Control Panel";

// The tray's icon record for window 0x12345678 and icon 0x9ABC: the first 96 bytes (the rest is
// the tip's remainder and the balloon members, all zero).
const unsigned char kIconDataHead[96] = {
    0xB8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // cbSize 952, gap
    0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00,  // hWnd
    0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // uID 0, uFlags NIF_MESSAGE | NIF_ICON | NIF_TIP
    0x0A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // uCallbackMessage 0x800A, gap
    0xBC, 0x9A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // hIcon
    'J',  0,    'e',  0,    'm',  0,    'o',  0,    'r', 0, 'a', 0, ' ', 0, 'Q', 0, 'u', 0, 'e', 0, 'l', 0, 'l', 0, 'm', 0, 'a', 0,
    'r',  0,    'k',  0,    ' ',  0,    'F',  0,    'W', 0, ' ', 0, 'D', 0, 'r', 0, 'i', 0, 'v', 0, 'e', 0, 'r', 0, 0,   0, 0,   0,
};

TEST(TrayIconData, GoldenBytes)
{
    const NOTIFYICONDATAW data = MakeIconData(reinterpret_cast<HWND>(0x12345678), reinterpret_cast<HICON>(0x9ABC));
    std::vector<unsigned char> bytes(sizeof data);
    std::memcpy(bytes.data(), &data, sizeof data);
    ASSERT_EQ(bytes.size(), 952u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 96), std::vector<unsigned char>(kIconDataHead, kIconDataHead + 96));
    EXPECT_EQ(std::count(bytes.begin() + 96, bytes.end(), 0), 952 - 96);
    // And back: the golden bytes read as the record's fields.
    std::vector<unsigned char> golden(952, 0);
    std::memcpy(golden.data(), kIconDataHead, sizeof kIconDataHead);
    NOTIFYICONDATAW read{};
    std::memcpy(&read, golden.data(), sizeof read);
    EXPECT_EQ(read.cbSize, 952u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read.hWnd), 0x12345678u);
    EXPECT_EQ(read.uID, 0u);
    EXPECT_EQ(read.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(read.uCallbackMessage, 0x800Au);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read.hIcon), 0x9ABCu);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read.szTip)), u"Jemora Quellmark FW Driver");
}

class Tray : public utilities::testing::UtilityFixture {
public:
    Tray() : UtilityFixture(u"jmdcpl.exe", 32) {}
    void TearDown() override
    {
        stop();
        jmwin32::testing::setMenuScript(nullptr);
        UtilityFixture::TearDown();
    }

    // Starts the tray program on a thread of its own process, and waits for its window.
    void start(std::u16string commandLine = u"")
    {
        ASSERT_FALSE(thread_.joinable());
        trayProcess_ = machine.createProcess(u"jmdtray.exe", 32);
        done_ = false;
        thread_ = std::thread([this, commandLine] {
            sim::ProcessScope scope(trayProcess_);
            exitCode_ = RunTray(commandLine);
            done_ = true;
        });
        ASSERT_TRUE(waitFor([&] { return window() != nullptr; })) << "no tray window";
    }
    // Ends it through its menu's "Exit" and waits; its exit code.
    int stop()
    {
        if (!thread_.joinable()) return -1;
        if (HWND w = window()) PostMessageW(w, WM_COMMAND, IDM_EXIT, 0);
        thread_.join();
        return exitCode_;
    }
    HWND window() { return FindWindowW(trayicon::kTrayWindowClass, trayicon::kTrayWindowTitle); }
    std::vector<sim::NotifyIcon> icons() { return sim::ShellState::of(machine).icons(); }
    sim::ShellState& shell() { return sim::ShellState::of(machine); }
    static bool waitFor(const std::function<bool()>& condition)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The tray has handled everything sent to it so far (a message sent waits for the ones before).
    void settle() { (void)SendMessageW(window(), WM_NULL, 0, 0); }
    void addEntry(const std::u16string& key, const std::u16string* label, const std::u16string* path)
    {
        const std::u16string k = std::u16string(kMenuKey) + u"\\" + key;
        ASSERT_EQ(createKey(k), LONG(ERROR_SUCCESS));
        if (label) {
            ASSERT_EQ(setValue(k, u"Menu", REG_SZ, bytesOf(*label)), LONG(ERROR_SUCCESS));
        }
        if (path) {
            ASSERT_EQ(setValue(k, u"Path", REG_SZ, bytesOf(*path)), LONG(ERROR_SUCCESS));
        }
    }
    // A program on C: that notes its starts; its C: path.
    std::u16string program(const std::string& name)
    {
        writeProgram(root + "/c/Programs", name);
        return u"C:\\Programs\\" + sim::utf8ToUtf16(name);
    }

    std::atomic<bool> done_{false};
    int exitCode_ = -1;

private:
    sim::Ref<sim::Process> trayProcess_;
    std::thread thread_;
};

TEST_F(Tray, IconShownAtStartAndRemovedAtExit)
{
    start();
    ASSERT_TRUE(waitFor([&] { return icons().size() == 1; }));
    const sim::NotifyIcon icon = icons()[0];
    EXPECT_EQ(icon.window, reinterpret_cast<std::uintptr_t>(window()));
    EXPECT_EQ(icon.id, 0u);
    EXPECT_EQ(icon.callbackMessage, 0x800Au);
    EXPECT_EQ(icon.tip, u"Jemora Quellmark FW Driver");
    EXPECT_NE(icon.icon, 0u);
    EXPECT_EQ(stop(), 0);
    EXPECT_TRUE(icons().empty());
    EXPECT_FALSE(window());
}

TEST_F(Tray, ShowIconOffStartsWithoutTheIcon)
{
    ASSERT_EQ(setValue(kShowIconKey, u"ShowIcon", REG_DWORD, {0, 0, 0, 0}), LONG(ERROR_SUCCESS));
    start();
    settle();  // WM_CREATE is over once the window answers
    EXPECT_TRUE(icons().empty());
}

// WM_NOTIFYICON_SHOW from the control panel: 1 adds, 0 removes, each answered 1; a shell that
// refuses gets 0. The control panel's switch then follows (the round trip).
TEST_F(Tray, ShowMessageAnswersAndTheSwitchRoundTrip)
{
    start();
    ASSERT_TRUE(waitFor([&] { return icons().size() == 1; }));
    EXPECT_EQ(SendMessageW(window(), WM_NOTIFYICON_SHOW, 0, 0), 1);
    EXPECT_TRUE(icons().empty());
    EXPECT_EQ(trayicon::WriteShowIcon(false), LONG(ERROR_SUCCESS));
    EXPECT_EQ(SendMessageW(window(), WM_NOTIFYICON_SHOW, 0, 0), 1) << "already gone counts as removed";
    EXPECT_EQ(SendMessageW(window(), WM_NOTIFYICON_SHOW, 1, 0), 1);
    EXPECT_EQ(icons().size(), 1u);
    EXPECT_EQ(SendMessageW(window(), WM_NOTIFYICON_SHOW, 1, 0), 1) << "already there: modified";
    EXPECT_EQ(icons().size(), 1u);
    shell().failNextRequests(sim::kNimDelete, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SendMessageW(window(), WM_NOTIFYICON_SHOW, 0, 0), 0);
    EXPECT_EQ(icons().size(), 1u);
    // The switch off, stored: a new tray starts without the icon; on again, with it.
    EXPECT_EQ(SendMessageW(window(), WM_NOTIFYICON_SHOW, 0, 0), 1);
    EXPECT_EQ(stop(), 0);
    start();
    settle();
    EXPECT_TRUE(icons().empty());
    EXPECT_FALSE(trayicon::ReadShowIcon());
    EXPECT_EQ(SendMessageW(window(), WM_NOTIFYICON_SHOW, 1, 0), 1);
    EXPECT_EQ(trayicon::WriteShowIcon(true), LONG(ERROR_SUCCESS));
    EXPECT_EQ(stop(), 0);
    start();
    EXPECT_TRUE(waitFor([&] { return icons().size() == 1; }));
}

TEST_F(Tray, ShellRefusingTheAddGetsZero)
{
    ASSERT_EQ(setValue(kShowIconKey, u"ShowIcon", REG_DWORD, {0, 0, 0, 0}), LONG(ERROR_SUCCESS));
    start();
    shell().failNextRequests(sim::kNimAdd, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SendMessageW(window(), WM_NOTIFYICON_SHOW, 1, 0), 0);
    EXPECT_TRUE(icons().empty());
}

// The shell restarts: the icons are forgotten and "TaskbarCreated" brings the tray's back.
TEST_F(Tray, ShellRestartBringsTheIconBack)
{
    start();
    ASSERT_TRUE(waitFor([&] { return icons().size() == 1; }));
    EXPECT_GE(shell().restart(machine), 1u);
    EXPECT_TRUE(waitFor([&] { return icons().size() == 1; }));
    settle();
    EXPECT_EQ(icons().size(), 1u);
}

// A busy shell: NIM_ADD answers ERROR_TIMEOUT twice; the tray tries again each second of the
// machine's clock and the icon is there after the third try.
TEST_F(Tray, TimedOutAddRetriesEachSecond)
{
    sim::ManualClock clock(machine);
    shell().failNextRequests(sim::kNimAdd, 2, ERROR_TIMEOUT);
    start();
    ASSERT_TRUE(clock.waitForTimers(1)) << "the first retry's wait";
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(icons().empty()) << "still waiting: its wait ends only at 1 s";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(clock.waitForTimers(1)) << "the second retry's wait";
    EXPECT_TRUE(icons().empty());
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(waitFor([&] { return icons().size() == 1; }));
}

// The menu from the registry table: sorted by label, entries without "Path" (or, but for the
// default, without "Menu") dropped, a missing file's item left out with its number reserved.
TEST_F(Tray, MenuFollowsTheRegistry)
{
    const std::u16string panel = program("jmdcpl.exe"), editor = program("HTEditor.exe"), other = program("other.exe");
    const std::u16string panelLabel = u"Control Panel...", editorLabel = u"HTEditor", gone = u"C:\\Programs\\gone.exe", beta = u"beta",
                         alpha = u"Alpha", zeta = u"Zeta", folder = u"C:\\Programs";
    addEntry(u"Control Panel", &panelLabel, &panel);
    addEntry(u"B", &editorLabel, &editor);
    addEntry(u"A", &alpha, &gone);
    addEntry(u"C", &zeta, nullptr);
    addEntry(u"D", nullptr, &other);
    addEntry(u"E", &beta, &other);
    addEntry(u"F", &zeta, &folder);
    const TrayMenu menu = LoadMenuEntries();
    EXPECT_EQ(menu.defaultEntry.path, panel);
    ASSERT_EQ(menu.entries.size(), 4u);
    EXPECT_EQ(menu.entries[0].label, u"Alpha");
    EXPECT_EQ(menu.entries[1].label, u"beta");
    EXPECT_EQ(menu.entries[2].label, u"HTEditor");
    EXPECT_EQ(menu.entries[3].label, u"Zeta");

    start();
    ASSERT_TRUE(waitFor([&] { return icons().size() == 1; }));
    std::vector<jmwin32::testing::PopupItem> shown;
    jmwin32::testing::setMenuScript([&](const jmwin32::testing::Popup& popup) -> UINT {
        shown = popup.items;
        return IDM_FIRST_ENTRY + 2;  // HTEditor
    });
    ASSERT_EQ(shell().click(machine, icons()[0].window, 0, WM_RBUTTONUP), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(waitForStarts(root + "/c/Programs/HTEditor.exe", 1), 1);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].id, IDM_DEFAULT_ENTRY);
    EXPECT_EQ(shown[0].text, u"Control Panel...");
    EXPECT_TRUE(shown[1].separator);
    EXPECT_EQ(shown[2].id, IDM_FIRST_ENTRY + 1);
    EXPECT_EQ(shown[2].text, u"beta");
    EXPECT_EQ(shown[3].id, IDM_FIRST_ENTRY + 2);
    EXPECT_EQ(shown[3].text, u"HTEditor");
}

TEST_F(Tray, OnlyTheDefaultEntryGivesOneItem)
{
    const std::u16string panel = program("jmdcpl.exe"), label = u"Control Panel";
    addEntry(u"Control Panel", &label, &panel);
    start();
    ASSERT_TRUE(waitFor([&] { return icons().size() == 1; }));
    std::vector<jmwin32::testing::PopupItem> shown;
    jmwin32::testing::setMenuScript([&](const jmwin32::testing::Popup& popup) -> UINT {
        shown = popup.items;
        return IDM_DEFAULT_ENTRY;
    });
    ASSERT_EQ(shell().click(machine, icons()[0].window, 0, WM_RBUTTONUP), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(waitForStarts(root + "/c/Programs/jmdcpl.exe", 1), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, IDM_DEFAULT_ENTRY);
}

// A double-click starts the default program; one whose file is missing fails silently.
TEST_F(Tray, DoubleClickStartsTheDefaultProgram)
{
    const std::u16string panel = program("jmdcpl.exe");
    addEntry(u"Control Panel", nullptr, &panel);  // the default entry needs no label
    start();
    ASSERT_TRUE(waitFor([&] { return icons().size() == 1; }));
    ASSERT_EQ(shell().click(machine, icons()[0].window, 0, WM_LBUTTONDBLCLK), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(waitForStarts(root + "/c/Programs/jmdcpl.exe", 1), 1);

    const std::u16string missing = u"C:\\Programs\\missing.exe";
    addEntry(u"Control Panel", nullptr, &missing);
    ASSERT_EQ(shell().click(machine, icons()[0].window, 0, WM_LBUTTONDBLCLK), DWORD(ERROR_SUCCESS));
    settle();
    EXPECT_TRUE(messageBoxes().empty());
    EXPECT_FALSE(done_);
    EXPECT_EQ(startsNow(root + "/c/Programs/jmdcpl.exe"), 1);
}

// An entry whose program's manifest asks for administrator rights (the driver utility): CreateProcess
// refuses it to the unelevated tray with ERROR_ELEVATION_REQUIRED, and the shell starts it with the
// user's consent; a refused consent starts nothing and shows nothing.
TEST_F(Tray, AnEntryThatAsksForAdministratorRightsStartsWithConsent)
{
    const std::u16string utility = program("jkmdutility.exe"), label = u"Driver Utility";
    std::ofstream(root + "/c/Programs/jkmdutility.exe.manifest")
        << "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>\n";
    addEntry(u"Driver Utility", &label, &utility);
    start();
    ASSERT_TRUE(waitFor([&] { return icons().size() == 1; }));
    jmwin32::testing::setMenuScript([](const jmwin32::testing::Popup&) -> UINT { return IDM_FIRST_ENTRY; });
    ASSERT_EQ(shell().click(machine, icons()[0].window, 0, WM_RBUTTONUP), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(waitForStarts(root + "/c/Programs/jkmdutility.exe", 1), 1);
    auto consents = events("Consent");
    ASSERT_EQ(consents.size(), 1u);
    EXPECT_EQ(consents[0].value, 1u) << "granted";
    EXPECT_EQ(sim::utf16ToUtf8(consents[0].text), root + "/c/Programs/jkmdutility.exe");

    machine.setElevationConsent(false);
    ASSERT_EQ(shell().click(machine, icons()[0].window, 0, WM_RBUTTONUP), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(waitFor([&] { return events("Consent").size() == 2; }));
    EXPECT_EQ(events("Consent")[1].value, 0u) << "refused";
    settle();
    EXPECT_EQ(startsNow(root + "/c/Programs/jkmdutility.exe"), 1) << "a refused consent starts nothing";
    EXPECT_TRUE(messageBoxes().empty());
    EXPECT_FALSE(done_);
}

// A second start with "/R" (either case) posts the reload to the running instance's window; with
// another command line nothing; both end with 0 at once.
TEST_F(Tray, SecondStartPostsTheReload)
{
    // The running instance: the program's mutex and a window of its class and title on this thread.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    ASSERT_TRUE(mutex);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = trayicon::kTrayWindowClass;
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND first =
        CreateWindowExW(0, trayicon::kTrayWindowClass, trayicon::kTrayWindowTitle, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(first);
    for (const char16_t* line : {u"/R", u"/r", u"/x", u"", u"/R /R"}) {
        SCOPED_TRACE(sim::utf16ToUtf8(line));
        sim::ProcessScope scope(machine.createProcess(u"jmdtray.exe", 32));
        EXPECT_EQ(RunTray(line), 0);
    }
    MSG msg{};
    int reloads = 0;
    while (PeekMessageW(&msg, first, 0, 0, PM_REMOVE)) reloads += msg.message == WM_NOTIFYICON_RELOAD;
    EXPECT_EQ(reloads, 2);
    DestroyWindow(first);
    CloseHandle(mutex);
    EXPECT_TRUE(icons().empty());
}

// "/R" with no instance running starts a normal one.
TEST_F(Tray, ReloadWithoutAnInstanceStartsOne)
{
    start(u"/R");
    EXPECT_TRUE(waitFor([&] { return icons().size() == 1; }));
    EXPECT_EQ(stop(), 0);
}

}  // namespace
