// The tool-help snapshot of a process's threads: CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD)
// takes the machine's list of the calling process's threads at one instant (sim::Process::
// threadIds: the threads made by CreateThread until they end, and any thread that asked for its
// own thread object, and the caller); Thread32First and Thread32Next walk it. The snapshot
// is a handle CloseHandle closes. Other snapshot kinds are refused (ERROR_NOT_SUPPORTED).
#pragma once

#include "windows.h"

#define TH32CS_SNAPTHREAD 0x00000004

typedef struct tagTHREADENTRY32 {
    DWORD dwSize;  // the caller sets sizeof(THREADENTRY32); a smaller one is refused
    DWORD cntUsage;
    DWORD th32ThreadID;
    DWORD th32OwnerProcessID;
    LONG tpBasePri;
    LONG tpDeltaPri;
    DWORD dwFlags;
} THREADENTRY32, *PTHREADENTRY32, *LPTHREADENTRY32;

// th32ProcessID is ignored for threads, as on Windows: the snapshot holds the calling process's.
extern "C" JM_API HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// FALSE with ERROR_NO_MORE_FILES after the last thread; ERROR_INVALID_HANDLE for a handle that is
// no thread snapshot, ERROR_INVALID_PARAMETER for a null entry or a short dwSize.
extern "C" JM_API BOOL WINAPI Thread32First(HANDLE hSnapshot, LPTHREADENTRY32 lpte);
extern "C" JM_API BOOL WINAPI Thread32Next(HANDLE hSnapshot, LPTHREADENTRY32 lpte);
