// The launcher's starts: directly, or through a Task Scheduler task that runs the program for the
// Users group at once.
#include "launcher.h"

#include <objbase.h>
#include <securitybaseapi.h>
#include <taskschd.h>
#include <winreg.h>

#include <cstdio>

#include "sim/text.h"

namespace jmdlaunchapp {

namespace {

// Starts up to three programs from the install folder and adds the failures up into one exit code.
// RunLauncher checks for elevation, reads the folder and passes each program to LaunchProgram,
// which either creates the process directly or goes through a temporary scheduled task. The task
// route makes a fresh name, sets up COM, registers a task that fires on registration, waits until
// it is seen running and deletes it. Steps report by HRESULT or bool, and diagnostics go through
// one printing helper.
constexpr const char16_t* kInstallKey = u"SOFTWARE\\Jemora\\DOVodizu";
constexpr const char16_t* kAdder = u"Drivers\\jmdaddvdev.exe";
constexpr const char16_t* kConnectionManager = u"jmdcm.exe";
constexpr const char16_t* kTray = u"jmdtray.exe";
// The well-known SID of the built-in Users group; unlike the group's name, it is the same on every
// language version of Windows.
constexpr const char16_t* kUsersGroup = u"S-1-5-32-545";

// The diagnostic lines go to the standard output, which nobody sees.
void say(const char* format, unsigned value = 0)
{
    // The format may hold at most one conversion, since a single unsigned value is passed; a
    // format without one ignores it.
    std::printf(format, value);
    std::fflush(stdout);
}

// Releases a COM reference when it goes out of scope.
template <class T>
struct Ref {
    // Owned reference, null until a call fills it through out(). out() releases nothing, so each
    // Ref is filled once.
    T* p = nullptr;
    ~Ref()
    {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// A BSTR for the scope.
struct Text {
    BSTR b;
    explicit Text(const char16_t* s) : b(SysAllocString(s)) {}
    ~Text() { SysFreeString(b); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
};

// Needs COM initialised on this thread by the caller. S_OK means the task was both seen running
// and deleted afterwards.
HRESULT runTask(const std::u16string& taskName, const std::u16string& programPath)
{
    Ref<ITaskService> service;
    HRESULT hr =
        CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, reinterpret_cast<void**>(service.out()));
    if (FAILED(hr)) {
        say("\nFailed to create an instance of ITaskService: %x", static_cast<unsigned>(hr));
        return hr;
    }
    VARIANT empty;
    VariantInit(&empty);
    // Four empty variants mean the local computer and the current user's credentials. The same
    // empty variant later stands for the password, which a group logon does not have.
    hr = service->Connect(empty, empty, empty, empty);
    if (FAILED(hr)) {
        say("\nITaskService::Connect failed: %x", static_cast<unsigned>(hr));
        return hr;
    }
    Ref<ITaskFolder> root;
    {
        Text path(u"\\");
        hr = service->GetFolder(path.b, root.out());
    }
    if (FAILED(hr)) {
        say("\nCannot get Root Folder pointer: %x", static_cast<unsigned>(hr));
        return hr;
    }
    Text name(taskName.c_str());
    (void)root->DeleteTask(name.b, 0);  // a task of the same name would be in the way; none is the usual case
    Ref<ITaskDefinition> task;
    hr = service->NewTask(0, task.out());
    if (FAILED(hr)) {
        say("\nFailed to create a task definition: %x", static_cast<unsigned>(hr));
        return hr;
    }
    {
        Ref<ITaskSettings> settings;
        hr = task->get_Settings(settings.out());
        // By default a task does not start on battery power, so without this a laptop running
        // unplugged would never launch the program.
        if (SUCCEEDED(hr)) hr = settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
        if (FAILED(hr)) {
            say("\nCannot put setting information: %x", static_cast<unsigned>(hr));
            return hr;
        }
    }
    {
        Ref<ITriggerCollection> triggers;
        Ref<ITrigger> trigger;
        hr = task->get_Triggers(triggers.out());
        // A registration trigger fires as soon as the task is saved, which is why no explicit run
        // call follows.
        if (SUCCEEDED(hr)) hr = triggers->Create(TASK_TRIGGER_REGISTRATION, trigger.out());
        if (FAILED(hr)) {
            say("\nCannot create the trigger: %x", static_cast<unsigned>(hr));
            return hr;
        }
    }
    {
        Ref<IActionCollection> actions;
        Ref<IAction> action;
        Ref<IExecAction> exec;
        // Each step runs only if the one before succeeded, so a null reference is never used and
        // hr keeps the first failure. The path belongs to the exec interface, hence the
        // QueryInterface from the general action.
        hr = task->get_Actions(actions.out());
        if (SUCCEEDED(hr)) hr = actions->Create(TASK_ACTION_EXEC, action.out());
        if (SUCCEEDED(hr)) hr = action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.out()));
        if (SUCCEEDED(hr)) {
            Text path(programPath.c_str());
            hr = exec->put_Path(path.b);
        }
        if (SUCCEEDED(hr)) {
            Text arguments(u"");
            hr = exec->put_Arguments(arguments.b);
        }
        if (FAILED(hr)) {
            say("\nCannot put the action information: %x", static_cast<unsigned>(hr));
            return hr;
        }
    }
    Ref<IRegisteredTask> registered;
    {
        VARIANT users = variantOf(kUsersGroup);
        VARIANT sddl = variantOf(u"");
        // TASK_CREATE fails if the name already exists, so the delete above has to come first.
        // With TASK_LOGON_GROUP the task runs for members of the group given by SID instead of
        // with this process's elevated token.
        hr = root->RegisterTaskDefinition(name.b, task.p, TASK_CREATE, users, empty, TASK_LOGON_GROUP, sddl, registered.out());
        (void)VariantClear(&users);  // our own copies: nothing can fail
        (void)VariantClear(&sddl);
    }
    if (FAILED(hr)) {
        say("\nError saving the Task: %x", static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT result = E_FAIL;
    // Polls up to 100 times with 100 ms pauses, so about 10 seconds at most. A failed state query
    // counts as not running yet and is tried again.
    for (int i = 0; i < 100; ++i) {
        TASK_STATE state = TASK_STATE_UNKNOWN;
        if (SUCCEEDED(registered->get_State(&state)) && state == TASK_STATE_RUNNING) {
            result = S_OK;
            break;
        }
        Sleep(100);
    }
    say(result == S_OK ? "\nTask is running\n" : "\nTask didn't start\n");
    // Only this start's own task is deleted: its name is unique to it.
    hr = root->DeleteTask(name.b, 0);
    // A failed delete becomes the result even if the program was seen running.
    if (FAILED(hr)) {
        say("\nError deleting the Task: %x", static_cast<unsigned>(hr));
        return hr;
    }
    return result;
}

}  // namespace

// Any failure to open or query the token reads as not elevated, so the caller then takes the
// unelevated route.
bool HasElevatedPrivileges()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != FALSE;
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

// With wait set, this blocks without a time limit until the program ends. The program's own exit
// code is not looked at: S_OK means it started and, if asked, finished.
HRESULT LaunchByCreateProcess(const std::u16string& path, bool wait)
{
    // CreateProcessW may write to its command line, so it gets a modifiable buffer instead of a
    // literal. The program itself is named by the first argument.
    std::u16string commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return E_FAIL;
    HRESULT hr = S_OK;
    if (wait && WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0) hr = E_FAIL;
    // Closing the handles does not end the program; it only gives up this process's references to
    // it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return hr;
}

std::u16string NewTaskName()
{
    GUID id{};
    std::u16string name = u"Jemora DOVodizu Launch ";
    LPOLESTR text = nullptr;
    if (SUCCEEDED(CoCreateGuid(&id)) && SUCCEEDED(StringFromCLSID(id, &text)) && text) {
        name += reinterpret_cast<const char16_t*>(text);
        // StringFromCLSID allocates the text with the COM task allocator, so it must be freed here
        // after the copy.
        CoTaskMemFree(text);
    } else {
        // Without a GUID the time makes the name this start's own.
        name += sim::utf8ToUtf16(std::to_string(GetTickCount64()));
    }
    return name;
}

// Pairs each successful CoInitializeEx with one CoUninitialize. The work sits in runTask so that
// its COM references are released on return, before COM is shut down.
HRESULT RunAsUserTask(const std::u16string& taskName, const std::u16string& programPath)
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        say("\nCoInitializeEx failed: %x", static_cast<unsigned>(hr));
        return hr;
    }
    // Sets security for the whole process and must precede the COM calls that depend on it, so it
    // stands between initialisation and runTask.
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE,
                              nullptr);
    if (FAILED(hr)) {
        say("\nCoInitializeSecurity failed: %x", static_cast<unsigned>(hr));
        CoUninitialize();
        return hr;
    }
    hr = runTask(taskName, programPath);
    CoUninitialize();
    return hr;
}

HRESULT LaunchAsUserTask(const std::u16string& path)
{
    return RunAsUserTask(NewTaskName(), path);
}

// The wait flag has no effect on the task route, which returns once the program is seen running.
HRESULT LaunchProgram(const std::u16string& path, bool wait, bool asUser)
{
    return asUser ? LaunchAsUserTask(path) : LaunchByCreateProcess(path, wait);
}

bool ReadInstallFolder(std::u16string& folder)
{
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (e != ERROR_SUCCESS) {
        say("\nFailed to open registory key: %x", static_cast<unsigned>(e));
        return false;
    }
    // Holds 260 characters plus a terminator. A longer value makes the query fail with
    // ERROR_MORE_DATA, so a path is refused, not cut.
    WCHAR buffer[261] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer - sizeof(WCHAR);  // room for a terminator the value may lack
    e = RegQueryValueExW(key, u"Path", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // Two bytes are just a terminator, so an empty path is refused. If the query itself succeeded,
    // the log shows ERROR_INVALID_DATA instead of a misleading 0.
    if (e != ERROR_SUCCESS || type != REG_SZ || size <= 2) {
        say("\nFailed to get FW Driver installation folder path: %x", static_cast<unsigned>(e == ERROR_SUCCESS ? ERROR_INVALID_DATA : e));
        return false;
    }
    folder.assign(reinterpret_cast<const char16_t*>(buffer), size / sizeof(WCHAR));
    while (!folder.empty() && folder.back() == 0) folder.pop_back();
    if (folder.empty()) return false;
    if (folder.back() != u'\\') folder += u'\\';
    return true;
}

int RunLauncher()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) {
        say("\nFailed to get version infomation: %x", static_cast<unsigned>(GetLastError()));
        return -1;
    }
    // Token elevation exists from Windows version 6 on, so older systems skip the query and count
    // as not elevated.
    const bool elevated = version.dwMajorVersion >= 6 && HasElevatedPrivileges();
    std::u16string folder;
    if (!ReadInstallFolder(folder)) return -1;
    int result = 0;
    if (elevated) {
        say("\nLaunch VDevice Connector...");
        // Waits for this program to end before the other two are started. The failure parts are 4,
        // 1 and 2, so each sum is unambiguous: 6 means this one and the tray failed.
        if (FAILED(LaunchProgram(folder + kAdder, true, false))) result += kAdderFailed;
    }
    // An existing window means the program is already running; it is skipped and adds nothing to
    // the result.
    if (!FindWindowW(u"JMDCM_CLASSNAME", u"JMDCM")) {
        say("\nLaunch Connection Manager...");
        if (FAILED(LaunchProgram(folder + kConnectionManager, false, elevated))) result += kConnectionManagerFailed;
    }
    if (!FindWindowW(u"Jemora FW Notify Icon CLASSNAME", u"Jemora FW Notify Icon")) {
        say("\nLaunch Task Tray Icon application...");
        if (FAILED(LaunchProgram(folder + kTray, false, elevated))) result += kTrayFailed;
    }
    say("\nReturn value of main() is %d\n", static_cast<unsigned>(result));
    return result;
}

}  // namespace jmdlaunchapp
