// Process tokens (elevation, privileges), the recorded ExitWindowsEx, the elevation a manifest asks
// for, the user's sort order of lstrcmpW and the registry's reflection switches.
#include <gtest/gtest.h>

#include <securitybaseapi.h>
#include <shellapi.h>
#include <windows.h>
#include <winreg.h>
#include <winuser_desktop.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "jmwin32/testing.h"
#include "sim/desktop.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace {

struct Tokens : ::testing::Test {
    // The order of these members matters: process is created from machine and scope takes process.
    // Destruction runs in reverse, so the scope ends before the process reference and the machine
    // go.
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"token_test.exe", 32);
    sim::ProcessScope scope{process};

    // Opens a new token on each call, so the answer reflects the process's elevation at that
    // moment. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value; after a failed query the zeroed struct makes the result 0.
    DWORD elevation(HANDLE process = GetCurrentProcess())
    {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
        TOKEN_ELEVATION e{};
        DWORD size = 0;
        EXPECT_TRUE(GetTokenInformation(token, TokenElevation, &e, sizeof e, &size));
        EXPECT_EQ(size, sizeof e);
        CloseHandle(token);
        return e.TokenIsElevated;
    }
    // SeShutdownPrivilege (or name) switched on in this process's token; GetLastError afterwards.
    DWORD enable(const char16_t* name = SE_SHUTDOWN_NAME, DWORD access = TOKEN_ADJUST_PRIVILEGES)
    {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
        // TOKEN_PRIVILEGES has room for one entry in itself, so a single privilege needs no larger
        // buffer.
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid));
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges also returns TRUE when the token lacks the privilege, and only the
        // last error then says ERROR_NOT_ALL_ASSIGNED. That error is read before CloseHandle,
        // which could replace it; 0xFFFFFFFF marks a call that failed outright.
        const BOOL ok = AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
        const DWORD e = ok ? GetLastError() : 0xFFFFFFFF;
        CloseHandle(token);
        return e;
    }
};

TEST_F(Tokens, ElevationIsTheProcesssOwn)
{
    EXPECT_EQ(elevation(), 0u);
    process->setElevated(true);
    EXPECT_EQ(elevation(), 1u);
    HANDLE token = nullptr;
    // A handle opened for adjusting only: the information query must fail on the handle's access,
    // although the process may open its own token for query.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_ELEVATION e{};
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &e, sizeof e, &size)) << "no query access";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(token);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Two bytes are too few for the 4-byte TOKEN_ELEVATION; the call fails but still reports the
    // size needed.
    EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &e, 2, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, sizeof e);
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, &e, sizeof e, &size));
    CloseHandle(token);
    EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &e, sizeof e, &size)) << "a closed token";
    HANDLE none = nullptr;
    // A handle value this test never opened.
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x7777), TOKEN_QUERY, &none));
}

TEST_F(Tokens, PrivilegesAndTheRecordedRestart)
{
    LUID luid{};
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SUCH_PRIVILEGE));
    // The first argument names the system to look the privilege up on; a name other than null is
    // expected to fail here even for a privilege that exists.
    EXPECT_FALSE(LookupPrivilegeValueW(u"OTHERHOST", SE_SHUTDOWN_NAME, &luid));
    // Not switched on: the restart is refused.
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_SOFTWARE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(enable(SE_SHUTDOWN_NAME, TOKEN_QUERY), 0xFFFFFFFFu) << "no adjust access";
    EXPECT_EQ(enable(SE_DEBUG_NAME), DWORD(ERROR_NOT_ALL_ASSIGNED)) << "a standard user holds no debug privilege";
    // The privilege stays on after enable closes its handle, because the state belongs to the
    // process's token and not to the handle. The restart below depends on this.
    EXPECT_EQ(enable(), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_SOFTWARE | SHTDN_REASON_MINOR_HARDWARE_DRIVER));
    std::vector<sim::DesktopEvent> restarts;
    // The machine's event list is filtered by call name. Finding exactly one entry also shows that
    // the attempt refused above left no record.
    for (const auto& e : sim::desktopEvents(machine))
        if (e.call == "ExitWindowsEx") restarts.push_back(e);
    ASSERT_EQ(restarts.size(), 1u);
    // EWX_REBOOT is 2, so value holds the flags of the call.
    EXPECT_EQ(restarts[0].value, 2u);
    EXPECT_EQ(restarts[0].other, 0x30009u);
    EXPECT_EQ(restarts[0].processId, process->id());
    // The shutdown privilege is still on, so this switch alone makes the call fail. It is set back
    // at once to keep it from affecting later calls.
    jmwin32::testing::setExitWindowsFails(true);
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    jmwin32::testing::setExitWindowsFails(false);
    process->setElevated(true);
    // The same request gave ERROR_NOT_ALL_ASSIGNED before the process was elevated.
    EXPECT_EQ(enable(SE_DEBUG_NAME), DWORD(ERROR_SUCCESS));
}

// A program whose manifest asks for administrator rights: refused to an unelevated CreateProcess,
// elevated by ShellExecute when consent is given (recorded either way), started by an elevated
// process; a program without one inherits its parent's elevation.
TEST_F(Tokens, ManifestAsksForElevation)
{
    namespace fs = std::filesystem;
    // The process id in the folder name keeps test runs going on at the same time apart.
    const fs::path folder = fs::temp_directory_path() / ("jm_token_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Both programs are copies of one that exits at once with 0, so they differ only in the
    // manifest written beside admin. The copies have no extension, while the calls below ask for
    // admin.exe and plain.exe.
    fs::copy_file("/bin/true", folder / "admin", fs::copy_options::overwrite_existing);
    fs::copy_file("/bin/true", folder / "plain", fs::copy_options::overwrite_existing);
    std::ofstream(folder / "admin.manifest") << "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>\n";
    // The starts below pass bare file names; this registry value is what tells the machine about
    // the folder.
    ASSERT_EQ(machine.registry().setString(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", u"Path", sim::utf8ToUtf16(folder.string())),
              DWORD(ERROR_SUCCESS));
    // Starts a program and waits for it, returning ERROR_SUCCESS or the error of CreateProcessW.
    // On failure child is left as it was.
    auto start = [&](const char16_t* name, sim::Ref<sim::Process>* child = nullptr) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write into its command line, so it gets a modifiable copy.
        std::u16string line = name;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return GetLastError();
        // Looked up while the process handle is still open; the reference lets the caller ask for
        // the elevation after the handles are closed.
        if (child) *child = machine.findProcess(pi.dwProcessId);
        (void)WaitForSingleObject(pi.hProcess, 20000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return DWORD(ERROR_SUCCESS);
    };
    sim::Ref<sim::Process> child;
    EXPECT_EQ(start(u"admin.exe"), DWORD(ERROR_ELEVATION_REQUIRED));
    EXPECT_EQ(start(u"plain.exe", &child), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->elevated());
    machine.setElevationConsent(false);
    // ShellExecuteW reports through its return value: above 32 means started, anything else is an
    // error code.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ShellExecuteW(nullptr, u"open", u"admin.exe", nullptr, nullptr, SW_SHOWNORMAL)),
              std::uintptr_t(SE_ERR_ACCESSDENIED));
    machine.setElevationConsent(true);
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(ShellExecuteW(nullptr, u"open", u"admin.exe", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(ShellExecuteW(nullptr, u"open", u"plain.exe", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
    std::vector<std::uint64_t> consents;
    for (const auto& e : sim::desktopEvents(machine))
        if (e.call == "Consent") consents.push_back(e.value);
    // The refusal gives 0 and the consent 1, in call order. Neither plain.exe nor the
    // CreateProcessW refused earlier adds an entry.
    EXPECT_EQ(consents, (std::vector<std::uint64_t>{0, 1})) << "a program without the manifest needs no consent";
    // ShellExecuteEx "runas" keeps the elevated process's handle for the caller to wait on; refused
    // consent fails the call with ERROR_CANCELLED.
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    // Without SEE_MASK_NOCLOSEPROCESS the call would hand back no process handle to wait on.
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE;
    // The verb asks for elevation even though plain.exe has no manifest; consent is still given
    // from above.
    run.lpVerb = u"runas";
    run.lpFile = u"plain.exe";
    ASSERT_TRUE(ShellExecuteExW(&run));
    ASSERT_NE(run.hProcess, nullptr);
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(run.hInstApp), 32u);
    EXPECT_EQ(WaitForSingleObject(run.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(run.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(CloseHandle(run.hProcess));
    machine.setElevationConsent(false);
    run.lpFile = u"admin.exe";
    EXPECT_FALSE(ShellExecuteExW(&run));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
    // The struct is reused and still held the first run's closed handle, so null here shows that
    // the failing call cleared it.
    EXPECT_EQ(run.hProcess, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(run.hInstApp), std::uintptr_t(SE_ERR_ACCESSDENIED));
    machine.setElevationConsent(true);
    consents.clear();
    // With an elevated caller CreateProcessW itself can start admin.exe, which it refused at the
    // start of this test.
    process->setElevated(true);
    EXPECT_EQ(start(u"admin.exe", &child), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->elevated());
    EXPECT_EQ(start(u"plain.exe", &child), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(child->elevated()) << "inherited";
    fs::remove_all(folder);
}

TEST(SortOrder, LstrcmpW)
{
    EXPECT_EQ(lstrcmpW(u"abc", u"abc"), 0);
    EXPECT_LT(lstrcmpW(u"Alpha", u"beta"), 0) << "case is not the first difference";
    EXPECT_GT(lstrcmpW(u"beta", u"Alpha"), 0);
    // Case decides only when the letters are equal. By code unit the order would be the reverse,
    // as 'a' is 0x61 and 'A' is 0x41.
    EXPECT_LT(lstrcmpW(u"abc", u"ABC"), 0) << "lower case before upper case";
    EXPECT_LT(lstrcmpW(u"ab", u"abc"), 0);
    // Accented letters also match across case, although U+00E9 is above U+00C9 by code unit.
    EXPECT_LT(lstrcmpW(u"\u00e9t\u00e9", u"\u00c9T\u00c9Z"), 0);
    // Null pointers are accepted: null sorts before a string and equals another null.
    EXPECT_LT(lstrcmpW(nullptr, u""), 0);
    EXPECT_EQ(lstrcmpW(nullptr, nullptr), 0);
}

TEST(Reflection, SwitchPerOpenKey)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"reflection.exe"));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Reflected", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              LONG(ERROR_SUCCESS));
    // Starts as TRUE so that the check passes only if the query really writes FALSE.
    BOOL disabled = TRUE;
    EXPECT_EQ(RegQueryReflectionKey(key, &disabled), LONG(ERROR_SUCCESS));
    EXPECT_FALSE(disabled);
    EXPECT_EQ(RegDisableReflectionKey(key), LONG(ERROR_SUCCESS));
    EXPECT_EQ(RegQueryReflectionKey(key, &disabled), LONG(ERROR_SUCCESS));
    EXPECT_TRUE(disabled);
    EXPECT_EQ(RegEnableReflectionKey(key), LONG(ERROR_SUCCESS));
    EXPECT_EQ(RegQueryReflectionKey(key, &disabled), LONG(ERROR_SUCCESS));
    EXPECT_FALSE(disabled);
    EXPECT_EQ(RegQueryReflectionKey(key, nullptr), LONG(ERROR_INVALID_PARAMETER));
    // Reflection is left disabled when the key is closed, and the query on the closed key must
    // then fail instead of reporting that state.
    EXPECT_EQ(RegDisableReflectionKey(key), LONG(ERROR_SUCCESS));
    RegCloseKey(key);
    EXPECT_NE(RegQueryReflectionKey(key, &disabled), LONG(ERROR_SUCCESS)) << "a closed key";
    EXPECT_NE(RegDisableReflectionKey(reinterpret_cast<HKEY>(0x4444)), LONG(ERROR_SUCCESS));
}

}  // namespace
