// ShellExecute: starting the build's programs by name (see CreateProcess).
#pragma once

#include <windows.h>

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// Verb null, "open" or "runas": starts the program lpFile names with lpParameters as its command line,
// in lpDirectory. Returns a value above 32 on success, else an SE_ERR_ code. A web address (a text
// with "://") goes to the machine's shell, which records it in the machine's log
// (sim::Machine::openedAddresses) and answers above 32, or SE_ERR_NOASSOC while its failure switch
// is on (sim::Machine::setAddressOpenFails).
WINBASEAPI HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                                          INT nShowCmd);
WINBASEAPI HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                                          INT nShowCmd);

#ifdef UNICODE
#define ShellExecute ShellExecuteW
#else
#define ShellExecute ShellExecuteA
#endif
