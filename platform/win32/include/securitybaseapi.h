// Access tokens: one per process, elevated or not (a process inherits its parent's elevation;
// ShellExecute's elevation gives an elevated one), with the privileges a program switches on before
// it uses them (SeShutdownPrivilege for ExitWindowsEx).
#pragma once

#include <windows.h>

#include "jmbase/layout.h"

#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_QUERY 0x0008
#define TOKEN_ADJUST_PRIVILEGES 0x0020

#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001L
#define SE_PRIVILEGE_ENABLED 0x00000002L
#define SE_PRIVILEGE_REMOVED 0x00000004L

#define SE_SHUTDOWN_NAME u"SeShutdownPrivilege"
#define SE_DEBUG_NAME u"SeDebugPrivilege"

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
JM_RECORD(LUID, 8);
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
JM_RECORD(LUID_AND_ATTRIBUTES, 12);

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
JM_RECORD(TOKEN_PRIVILEGES, 16);
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenPrivileges = 3, TokenElevationType = 18, TokenElevation = 20 };

struct TOKEN_ELEVATION {
    DWORD TokenIsElevated;
};
JM_RECORD(TOKEN_ELEVATION, 4);

// The token of a process (GetCurrentProcess() for the caller's own): a handle CloseHandle closes.
WINBASEAPI_NODISCARD BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// TokenElevation only (TOKEN_QUERY access); the others fail with ERROR_INVALID_PARAMETER. A short
// buffer: ERROR_INSUFFICIENT_BUFFER with *ReturnLength the size needed.
WINBASEAPI_NODISCARD BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                                     LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength);
// The privilege names the machine knows (SeShutdownPrivilege, SeDebugPrivilege, SeBackupPrivilege,
// SeRestorePrivilege); ERROR_NO_SUCH_PRIVILEGE for another. The system name must be null.
WINBASEAPI_NODISCARD BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);
// Switches privileges of the token's process on or off (TOKEN_ADJUST_PRIVILEGES access). Every
// token holds SeShutdownPrivilege; only an elevated one holds the others. TRUE with GetLastError
// ERROR_NOT_ALL_ASSIGNED when one of them is not held (the rest are set); ERROR_SUCCESS otherwise.
WINBASEAPI_NODISCARD BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                                       DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);

#ifdef UNICODE
#define LookupPrivilegeValue LookupPrivilegeValueW
#endif
