// The launcher on a machine of the test's own: what it starts as a standard user and elevated, the
// one-shot tasks it registers for the Users group, and its exit codes.
#include <gtest/gtest.h>

#include <objbase.h>
#include <taskschd.h>
#include <windows.h>
#include <winreg.h>

#include <chrono>
#include <set>

#include "launcher.h"
#include "utility_fixture.h"

namespace {

using namespace jmdlaunchapp;
namespace fs = std::filesystem;

class Launcher : public utilities::testing::UtilityFixture {
public:
    Launcher() : UtilityFixture(u"jmdlaunchapp.exe", 32) {}
    void SetUp() override
    {
        UtilityFixture::SetUp();
        writeProgram(installFolder() + "/Drivers", "jmdaddvdev.exe");
        // The user programs keep running a while, as the real ones do, so that their tasks see them run.
        writeProgram(installFolder(), "jmdcm.exe", 3000);
        writeProgram(installFolder(), "jmdtray.exe", 3000);
        setInstallPath();
    }
    void TearDown() override
    {
        for (HWND w : windows_) DestroyWindow(w);
        UtilityFixture::TearDown();
    }
    std::string adder() const { return installFolder() + "/Drivers/jmdaddvdev.exe"; }
    std::string connectionManager() const { return installFolder() + "/jmdcm.exe"; }
    std::string tray() const { return installFolder() + "/jmdtray.exe"; }
    // A window standing for a running program.
    void runningWindow(const char16_t* className, const char16_t* title)
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = className;
        (void)RegisterClassW(&wc);  // once per process
        HWND w = CreateWindowExW(0, className, title, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(w);
        windows_.push_back(w);
    }
    // The running processes of an image, and whether any of them is elevated.
    int running(const std::u16string& image, bool* anyElevated = nullptr)
    {
        int n = 0;
        for (DWORD id : machine.runningProcessIds()) {
            auto p = machine.findProcess(id);
            if (!p || p->imageName() != image) continue;
            ++n;
            if (anyElevated && p->elevated()) *anyElevated = true;
        }
        return n;
    }

private:
    std::vector<HWND> windows_;
};

// A standard user: no adder; the connection manager and the tray program directly.
TEST_F(Launcher, StandardUserStartsTheTwoProgramsDirectly)
{
    EXPECT_FALSE(HasElevatedPrivileges());
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_EQ(waitForStarts(connectionManager(), 1), 1);
    EXPECT_EQ(waitForStarts(tray(), 1), 1);
    EXPECT_EQ(startsNow(adder()), 0);
    EXPECT_TRUE(events("TaskRegistered").empty());
}

// Elevated: the adder, then both programs through tasks for the Users group, started unelevated;
// each task is named "Jemora DOVodizu Launch {GUID}" and deleted again.
TEST_F(Launcher, ElevatedRunsTheAdderAndStartsTheProgramsUnelevated)
{
    process->setElevated(true);
    EXPECT_TRUE(HasElevatedPrivileges());
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_EQ(startsNow(adder()), 1) << "the adder is waited for";
    bool elevated = false;
    EXPECT_EQ(running(u"jmdcm.exe", &elevated), 1);
    EXPECT_EQ(running(u"jmdtray.exe", &elevated), 1);
    EXPECT_FALSE(elevated);
    const auto registered = events("TaskRegistered");
    const auto deleted = events("TaskDeleted");
    ASSERT_EQ(registered.size(), 2u);
    ASSERT_EQ(deleted.size(), 2u);
    std::set<std::u16string> names;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::u16string& name = registered[i].title;
        ASSERT_EQ(name.size(), std::u16string(u"Jemora DOVodizu Launch ").size() + 38) << sim::utf16ToUtf8(name);
        EXPECT_EQ(name.rfind(u"Jemora DOVodizu Launch {", 0), 0u);
        EXPECT_EQ(name.back(), u'}');
        EXPECT_EQ(deleted[i].title, name);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 2u) << "each start its own task";
    EXPECT_EQ(registered[0].text, sim::utf8ToUtf16(std::string()) + std::u16string(kInstallFolder) + u"\\jmdcm.exe");
    EXPECT_EQ(registered[1].text, std::u16string(kInstallFolder) + u"\\jmdtray.exe");
    EXPECT_EQ(waitForStarts(connectionManager(), 1), 1);
    EXPECT_EQ(waitForStarts(tray(), 1), 1);
}

// Elevated while both programs run: only the adder, 0.
TEST_F(Launcher, ElevatedWithBothRunningRunsOnlyTheAdder)
{
    process->setElevated(true);
    runningWindow(u"JMDCM_CLASSNAME", u"JMDCM");
    runningWindow(u"Jemora FW Notify Icon CLASSNAME", u"Jemora FW Notify Icon");
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_EQ(startsNow(adder()), 1);
    EXPECT_EQ(running(u"jmdcm.exe"), 0);
    EXPECT_EQ(running(u"jmdtray.exe"), 0);
    EXPECT_TRUE(events("TaskRegistered").empty());
}

// Elevated where no task can be registered (the scheduler's service disabled): both user starts
// fail, 3; the adder still ran.
TEST_F(Launcher, ElevatedWithoutTheSchedulerGivesThree)
{
    process->setElevated(true);
    ASSERT_EQ(setValue(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Schedule", u"Start", REG_DWORD, {4, 0, 0, 0}),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(RunLauncher(), kConnectionManagerFailed + kTrayFailed);
    EXPECT_EQ(startsNow(adder()), 1);
    EXPECT_EQ(running(u"jmdcm.exe"), 0);
}

// Exit codes of missing pieces: a missing program 1 or 2 (started directly), a missing adder 4, no
// usable install path -1.
TEST_F(Launcher, ExitCodesAddUp)
{
    fs::remove(connectionManager());
    EXPECT_EQ(RunLauncher(), kConnectionManagerFailed);  // unelevated: the tray still starts
    fs::remove(tray());
    EXPECT_EQ(RunLauncher(), kConnectionManagerFailed + kTrayFailed);
    process->setElevated(true);
    fs::remove(adder());
    runningWindow(u"JMDCM_CLASSNAME", u"JMDCM");
    runningWindow(u"Jemora FW Notify Icon CLASSNAME", u"Jemora FW Notify Icon");
    EXPECT_EQ(RunLauncher(), kAdderFailed);
    ASSERT_EQ(setValue(kMakerKey, u"Path", REG_SZ, bytesOf(u"C", false)), LONG(ERROR_SUCCESS));
    EXPECT_EQ(RunLauncher(), -1) << "a path of 2 bytes or less counts as missing";
    ASSERT_EQ(setValue(kMakerKey, u"Path", REG_DWORD, {1, 0, 0, 0}), LONG(ERROR_SUCCESS));
    EXPECT_EQ(RunLauncher(), -1);
    ASSERT_EQ(deleteTree(kMakerKey), LONG(ERROR_SUCCESS));
    EXPECT_EQ(RunLauncher(), -1);
}

// Elevated, a task whose program never runs: after 100 polls 100 ms apart the start counts as
// failed (no sooner than 9.9 s on), and the task is deleted all the same.
TEST_F(Launcher, TaskThatNeverRunsFailsAfterItsPolls)
{
    process->setElevated(true);
    fs::remove(connectionManager());
    runningWindow(u"Jemora FW Notify Icon CLASSNAME", u"Jemora FW Notify Icon");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunLauncher(), kConnectionManagerFailed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
    EXPECT_EQ(events("TaskRegistered").size(), 1u);
    EXPECT_EQ(events("TaskDeleted").size(), 1u);
}

// An install folder with or without its trailing backslash gives the same program paths.
TEST_F(Launcher, TrailingBackslashMakesNoDifference)
{
    std::u16string folder;
    ASSERT_TRUE(ReadInstallFolder(folder));
    EXPECT_EQ(folder, std::u16string(kInstallFolder) + u"\\");
    setInstallPath(std::u16string(kInstallFolder) + u"\\");
    std::u16string again;
    ASSERT_TRUE(ReadInstallFolder(again));
    EXPECT_EQ(again, folder);
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_EQ(waitForStarts(connectionManager(), 1), 1);
}

// The launcher deletes only the task it registered: another task of the service stays.
TEST_F(Launcher, OnlyItsOwnTaskIsDeleted)
{
    process->setElevated(true);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ITaskService* service = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, reinterpret_cast<void**>(&service)),
              S_OK);
    VARIANT empty;
    VariantInit(&empty);
    ASSERT_EQ(service->Connect(empty, empty, empty, empty), S_OK);
    ITaskFolder* root = nullptr;
    BSTR rootPath = SysAllocString(u"\\");
    ASSERT_EQ(service->GetFolder(rootPath, &root), S_OK);
    ITaskDefinition* definition = nullptr;
    ASSERT_EQ(service->NewTask(0, &definition), S_OK);
    IActionCollection* actions = nullptr;
    ASSERT_EQ(definition->get_Actions(&actions), S_OK);
    IAction* action = nullptr;
    ASSERT_EQ(actions->Create(TASK_ACTION_EXEC, &action), S_OK);
    IExecAction* exec = nullptr;
    ASSERT_EQ(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec)), S_OK);
    BSTR program = SysAllocString(u"C:\\Elsewhere\\other.exe");
    ASSERT_EQ(exec->put_Path(program), S_OK);
    BSTR name = SysAllocString(u"Launch 1804289383");
    VARIANT users = variantOf(u"S-1-5-32-545");
    IRegisteredTask* other = nullptr;
    ASSERT_EQ(root->RegisterTaskDefinition(name, definition, TASK_CREATE, users, empty, TASK_LOGON_GROUP, empty, &other), S_OK);

    EXPECT_EQ(RunLauncher(), 0);
    TASK_STATE state = TASK_STATE_UNKNOWN;
    EXPECT_EQ(other->get_State(&state), S_OK) << "the other task is still registered";
    EXPECT_EQ(state, TASK_STATE_READY) << "its program never started (no trigger)";
    EXPECT_EQ(root->DeleteTask(name, 0), S_OK);
    EXPECT_EQ(root->DeleteTask(name, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    other->Release();
    (void)VariantClear(&users);
    SysFreeString(name);
    SysFreeString(program);
    SysFreeString(rootPath);
    exec->Release();
    action->Release();
    actions->Release();
    definition->Release();
    root->Release();
    service->Release();
    CoUninitialize();
}

}  // namespace
