// Process status: EnumProcesses, OpenProcess and the main module's base name.
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common.h"

using namespace sim;
using namespace sim::win32;

namespace {

// The token EnumProcessModules hands out for a process's main module.
HMODULE const kMainModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));

}  // namespace

extern "C" {

// The requested access goes on to the system call, which decides. Success also resets the last
// error; failure returns null with the error set.
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId)
{
    HandleValue h = 0;
    if (const DWORD e = systemCalls().openProcess(dwProcessId, dwDesiredAccess, h)) return fail<HANDLE>(e, nullptr);
    SetLastError(ERROR_SUCCESS);
    return toHandle(h);
}

BOOL WINAPI EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded)
{
    // A null list is accepted only with cb 0. *lpcbNeeded then comes back as 0, not as the size a
    // full list would take.
    if (!lpcbNeeded || (!lpidProcess && cb)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::vector<DWORD> ids;
    if (const DWORD e = systemCalls().enumerateProcesses(ids)) return fail<BOOL>(e, FALSE);
    // Only whole ids are stored: cb 10 has room for 2 of 4 bytes each. The count reported is what
    // was stored, so a caller whose buffer came back full should retry with a larger one.
    const std::size_t n = std::min<std::size_t>(ids.size(), cb / sizeof(DWORD));
    if (n) std::memcpy(lpidProcess, ids.data(), n * sizeof(DWORD));
    *lpcbNeeded = static_cast<DWORD>(n * sizeof(DWORD));
    return TRUE;
}

BOOL WINAPI EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded)
{
    if (!lpcbNeeded) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::u16string name;
    // The name itself is not used; the query serves to reject a handle that has no process image
    // behind it.
    if (const DWORD e = systemCalls().processImageName(toValue(hProcess), name)) return fail<BOOL>(e, FALSE);
    *lpcbNeeded = sizeof(HMODULE);
    // A process shows one module, its main one. With a null or short buffer the call still
    // succeeds and only reports the size needed.
    if (lphModule && cb >= sizeof(HMODULE)) *lphModule = kMainModule;
    return TRUE;
}

DWORD WINAPI GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize)
{
    if (!lpBaseName || !nSize) return fail<DWORD>(ERROR_INVALID_PARAMETER, 0);
    // Null also stands for the main module. Another value cannot have come from
    // EnumProcessModules.
    if (hModule && hModule != kMainModule) return fail<DWORD>(ERROR_INVALID_HANDLE, 0);
    std::u16string name;
    if (const DWORD e = systemCalls().processImageName(toValue(hProcess), name)) return fail<DWORD>(e, 0);
    // Keeps what follows the last separator: C:\apps\tool.exe becomes tool.exe. A name without a
    // separator stays whole.
    const std::size_t cut = name.find_last_of(u"\\/");
    if (cut != std::u16string::npos) name = name.substr(cut + 1);
    // Cuts a long name to fit: tool.exe with nSize 5 gives "tool" and returns 4.
    const std::size_t n = std::min<std::size_t>(name.size(), nSize - 1);
    std::memcpy(lpBaseName, name.data(), n * sizeof(WCHAR));
    lpBaseName[n] = 0;
    return static_cast<DWORD>(n);
}

}  // extern "C"
