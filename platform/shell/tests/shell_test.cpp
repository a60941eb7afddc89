// The machine's shell: Shell_NotifyIconW's answers and record check, clicks on an icon, registered
// window messages, the shell's restart, and the Task Scheduler's refusals.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shellapi_notify.h>
#include <taskschd.h>
#include <windows.h>

#include "sim/machine.h"
#include "sim/shell.h"

namespace {

// Drives the shell's notification icons and the task service through their public calls, against a
// simulated machine built afresh for each test. The fixture supplies a process, a window and a
// valid icon record; tests change one field at a time and check both the answer and the last
// error. Icon state is read back from ShellState, which also plays the user's click, a busy shell
// and a restart. The task test stands apart from the fixture and goes through COM, where each
// refusal depends on the steps before it.
struct Shell : ::testing::Test {
    // Order matters: the process needs the machine and the scope needs the process, and
    // destruction runs in reverse, so the scope ends first.
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"shell_test.exe", 32);
    sim::ProcessScope scope{process};
    HWND window = nullptr;

    void SetUp() override
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"ShellTestWindow";
        (void)RegisterClassW(&wc);  // once per process
        window = CreateWindowExW(0, u"ShellTestWindow", u"shell test", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(window);
    }
    void TearDown() override { DestroyWindow(window); }
    // The record starts zeroed, so setting szTip[0] alone gives a terminated one-character tip.
    // Different ids make separate icons on the same window.
    NOTIFYICONDATAW data(UINT id = 1)
    {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = window;
        d.uID = id;
        d.uFlags = NIF_MESSAGE | NIF_TIP;
        d.uCallbackMessage = WM_APP + 5;
        d.szTip[0] = u'T';
        return d;
    }
    std::vector<sim::NotifyIcon> icons() { return sim::ShellState::of(machine).icons(); }
};

TEST_F(Shell, NotifyIconAnswers)
{
    NOTIFYICONDATAW d = data();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    ASSERT_EQ(icons().size(), 1u);
    EXPECT_EQ(icons()[0].tip, u"T");
    EXPECT_EQ(icons()[0].processId, process->id());
    // 77 is a marker: reading 0 afterwards proves that the failed call wrote the last error rather
    // than leaving it alone.
    SetLastError(77);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d)) << "already there";
    EXPECT_EQ(GetLastError(), 0u) << "the shell says not why";
    d.szTip[0] = u'U';
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
    EXPECT_EQ(icons()[0].tip, u"U");
    // With no flags set the modify succeeds but ignores the new tip, so 'U' must survive the 'V'
    // written into the record.
    d.uFlags = 0;
    d.szTip[0] = u'V';
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
    EXPECT_EQ(icons()[0].tip, u"U") << "without NIF_TIP the tip stays";
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &d));
    // The window and id are still good here, so the refusal comes from the size alone, and unlike
    // a duplicate add it does set an error code.
    d.cbSize = 956;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d)) << "another record size";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    d = data();
    d.hWnd = reinterpret_cast<HWND>(0x123456);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    d = data();
    EXPECT_FALSE(Shell_NotifyIconW(7, &d));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
    // A busy shell: the next two adds time out, then it answers.
    sim::ShellState::of(machine).failNextRequests(sim::kNimAdd, 2, ERROR_TIMEOUT);
    // First of the two arranged timeouts. The modify that follows fails only because the icon was
    // deleted, hence error 0, and does not use up the second timeout; that falls to the next add,
    // and the third add succeeds.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &d)) << "other requests are not affected";
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
}

TEST_F(Shell, ClickPostsTheCallback)
{
    NOTIFYICONDATAW d = data(3);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    auto& shell = sim::ShellState::of(machine);
    EXPECT_EQ(shell.click(machine, reinterpret_cast<std::uintptr_t>(window), 3, WM_RBUTTONUP), DWORD(ERROR_SUCCESS));
    // No icon has id 4, so this click must post nothing.
    EXPECT_EQ(shell.click(machine, reinterpret_cast<std::uintptr_t>(window), 4, WM_RBUTTONUP), DWORD(ERROR_NOT_FOUND));
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_APP + 5));
    // The callback carries the icon's id in wParam and the mouse message in lParam.
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(msg.lParam, LPARAM(WM_RBUTTONUP));
    // An empty queue shows that the good click posted once and the failed one not at all.
    EXPECT_FALSE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
}

TEST_F(Shell, RegisteredMessagesAndTheRestart)
{
    const UINT created = RegisterWindowMessageW(u"TaskbarCreated");
    EXPECT_GE(created, 0xC000u);
    // The names differ only in case and must give the same number, as registered message names are
    // compared without regard to case.
    EXPECT_EQ(RegisterWindowMessageW(u"taskbarcreated"), created);
    EXPECT_NE(RegisterWindowMessageW(u"Another"), created);
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
    NOTIFYICONDATAW d = data();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    EXPECT_EQ(sim::ShellState::of(machine).restart(machine), 1u);
    // The restart forgets the icons, and the broadcast message checked below is what tells a
    // window to add its icon again.
    EXPECT_TRUE(icons().empty());
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, created);
}

TEST(TaskScheduler, Refusals)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"tasks.exe", 32));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ITaskService* service = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, reinterpret_cast<void**>(&service)),
              S_OK);
    BSTR root = SysAllocString(u"\\");
    ITaskFolder* folder = nullptr;
    // Asked before Connect on purpose; the same call succeeds once connected.
    EXPECT_EQ(service->GetFolder(root, &folder), SCHED_E_SERVICE_NOT_CONNECTED);
    VARIANT empty;
    VariantInit(&empty);
    VARIANT remote = variantOf(u"\\\\OTHER");
    EXPECT_EQ(service->Connect(remote, empty, empty, empty), E_ACCESSDENIED) << "the local machine only";
    ASSERT_EQ(service->Connect(empty, empty, empty, empty), S_OK);
    ASSERT_EQ(service->GetFolder(root, &folder), S_OK);
    ITaskDefinition* definition = nullptr;
    ASSERT_EQ(service->NewTask(0, &definition), S_OK);
    BSTR name = SysAllocString(u"T");
    VARIANT other = variantOf(u"S-1-5-32-544");
    // The definition has no action yet, but the group is judged first, so the answer is
    // E_ACCESSDENIED and not E_INVALIDARG.
    EXPECT_EQ(folder->RegisterTaskDefinition(name, definition, TASK_CREATE, other, empty, TASK_LOGON_GROUP, empty, nullptr), E_ACCESSDENIED)
        << "the Administrators group";
    VARIANT users = variantOf(u"S-1-5-32-545");
    EXPECT_EQ(folder->RegisterTaskDefinition(name, definition, TASK_CREATE, users, empty, TASK_LOGON_GROUP, empty, nullptr), E_INVALIDARG)
        << "no action";
    // Not found proves that the two refused registrations left no task behind.
    EXPECT_EQ(folder->DeleteTask(name, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    IActionCollection* actions = nullptr;
    ASSERT_EQ(definition->get_Actions(&actions), S_OK);
    IAction* action = nullptr;
    EXPECT_EQ(actions->Create(static_cast<TASK_ACTION_TYPE>(5), &action), E_INVALIDARG);
    ASSERT_EQ(actions->Create(TASK_ACTION_EXEC, &action), S_OK);
    IExecAction* exec = nullptr;
    // The query adds a reference to the same action, so exec and action are each released at the
    // end.
    ASSERT_EQ(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec)), S_OK);
    BSTR program = SysAllocString(u"C:\\x.exe");
    ASSERT_EQ(exec->put_Path(program), S_OK);
    // The path set through exec reaches the registration because the collection holds that same
    // action. Without a registration trigger no program is started.
    EXPECT_EQ(folder->RegisterTaskDefinition(name, definition, TASK_CREATE, users, empty, TASK_LOGON_GROUP, empty, nullptr), S_OK);
    // Lacking TASK_UPDATE, a second registration must not replace the first.
    EXPECT_EQ(folder->RegisterTaskDefinition(name, definition, TASK_CREATE, users, empty, TASK_LOGON_GROUP, empty, nullptr),
              HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(folder->DeleteTask(name, 0), S_OK);
    SysFreeString(program);
    exec->Release();
    action->Release();
    actions->Release();
    (void)VariantClear(&users);
    (void)VariantClear(&other);
    (void)VariantClear(&remote);
    SysFreeString(name);
    definition->Release();
    folder->Release();
    SysFreeString(root);
    service->Release();
    // Comes last, after every interface pointer has been released.
    CoUninitialize();
}

}  // namespace
