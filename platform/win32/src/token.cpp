// Access tokens and the end of the session: a token is a handle of the machine standing for its
// process's token; the process's privilege switches are its own (kept here, per simulated process);
// ExitWindowsEx is recorded in the machine's desktop log and never carried out.
#include <securitybaseapi.h>
#include <winuser_desktop.h>

#include <jmwin32/testing.h>

#include <map>
#include <mutex>
#include <set>

#include "common.h"

using namespace sim;
using namespace sim::win32;

namespace {

struct Token {
    DWORD processId = 0;  // the process whose privileges the token switches
    DWORD access = 0;
    bool elevated = false;
};

struct Privilege {
    const char16_t* name;
    DWORD luid;
    bool standardUser;  // held by an unelevated token too
};
constexpr Privilege kPrivileges[] = {
    {u"SeBackupPrivilege", 17, false},
    {u"SeRestorePrivilege", 18, false},
    {u"SeShutdownPrivilege", 19, true},
    {u"SeDebugPrivilege", 20, false},
};
constexpr DWORD kShutdownLuid = 19;

std::mutex tokensMutex;
std::map<HandleValue, Token> tokens;                 // by token handle
std::map<DWORD, std::set<DWORD>> enabledPrivileges;  // process id -> enabled LUIDs
bool exitWindowsFails = false;

const Privilege* privilegeOf(const LUID& luid)
{
    if (luid.HighPart != 0) return nullptr;
    for (const Privilege& p : kPrivileges)
        if (p.luid == luid.LowPart) return &p;
    return nullptr;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

void sim::win32::forgetToken(HandleValue handle)
{
    std::lock_guard lock(tokensMutex);
    tokens.erase(handle);
}

namespace jmwin32::testing {

void setExitWindowsFails(bool fails)
{
    std::lock_guard lock(tokensMutex);
    exitWindowsFails = fails;
}

}  // namespace jmwin32::testing

extern "C" {

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle)
{
    if (!TokenHandle) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *TokenHandle = nullptr;
    DWORD elevated = 0;
    if (DWORD e = systemCalls().processElevation(toValue(ProcessHandle), elevated)) return fail<BOOL>(e, FALSE);
    // The caller's own token switches the caller's privileges; another process's token keeps a set of
    // its own for this handle.
    const DWORD processId =
        ProcessHandle == GetCurrentProcess() ? GetCurrentProcessId() : 0x80000000u | static_cast<DWORD>(toValue(ProcessHandle));
    // The token's handle: an object of the machine, so that CloseHandle and handle counts see it.
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!handle) return FALSE;
    std::lock_guard lock(tokensMutex);
    tokens[toValue(handle)] = Token{processId, DesiredAccess, elevated != 0};
    *TokenHandle = handle;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                                DWORD TokenInformationLength, PDWORD ReturnLength)
{
    Token token;
    {
        std::lock_guard lock(tokensMutex);
        auto it = tokens.find(toValue(TokenHandle));
        if (it == tokens.end()) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
        token = it->second;
    }
    if (!(token.access & TOKEN_QUERY)) return fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    if (TokenInformationClass != TokenElevation || !ReturnLength) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *ReturnLength = sizeof(TOKEN_ELEVATION);
    if (!TokenInformation || TokenInformationLength < sizeof(TOKEN_ELEVATION)) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    static_cast<TOKEN_ELEVATION*>(TokenInformation)->TokenIsElevated = token.elevated ? 1 : 0;
    return TRUE;
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid)
{
    if (!lpName || !lpLuid || (lpSystemName && *lpSystemName)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    for (const Privilege& p : kPrivileges) {
        if (equalsIgnoringCase(view(lpName), p.name)) {
            *lpLuid = LUID{p.luid, 0};
            return TRUE;
        }
    }
    return fail<BOOL>(ERROR_NO_SUCH_PRIVILEGE, FALSE);
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState, DWORD, PTOKEN_PRIVILEGES,
                                  PDWORD)
{
    std::lock_guard lock(tokensMutex);
    auto it = tokens.find(toValue(TokenHandle));
    if (it == tokens.end()) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    const Token& token = it->second;
    if (!(token.access & TOKEN_ADJUST_PRIVILEGES)) return fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    std::set<DWORD>& enabled = enabledPrivileges[token.processId];
    if (DisableAllPrivileges) {
        enabled.clear();
        return fail<BOOL>(ERROR_SUCCESS, TRUE);
    }
    if (!NewState) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    bool allAssigned = true;
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = NewState->Privileges[i];
        const Privilege* p = privilegeOf(entry.Luid);
        if (!p) return fail<BOOL>(ERROR_NO_SUCH_PRIVILEGE, FALSE);
        if (!p->standardUser && !token.elevated) {
            allAssigned = false;
            continue;
        }
        if (entry.Attributes & SE_PRIVILEGE_ENABLED) {
            enabled.insert(p->luid);
        } else {
            enabled.erase(p->luid);
        }
    }
    return fail<BOOL>(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED, TRUE);
}

BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason)
{
    {
        std::lock_guard lock(tokensMutex);
        auto it = enabledPrivileges.find(GetCurrentProcessId());
        if (it == enabledPrivileges.end() || !it->second.count(kShutdownLuid)) return fail<BOOL>(ERROR_PRIVILEGE_NOT_HELD, FALSE);
        if (exitWindowsFails) return fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    }
    // Recorded for tests and simctl; the machine goes on running.
    (void)systemCalls().recordDesktopEvent(u"ExitWindowsEx", u"", u"", uFlags, dwReason);  // a record that does not arrive changes nothing
    return TRUE;
}

}  // extern "C"
