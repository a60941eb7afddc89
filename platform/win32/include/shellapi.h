// ShellExecute: starting the build's programs by name (see CreateProcess); the file lists of drops.
#pragma once

#include <windows.h>

#include "jmbase/layout.h"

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

// ShellExecuteEx: ShellExecute with its request in a record. With SEE_MASK_NOCLOSEPROCESS the new
// process's handle comes back in hProcess (null when no process was started, as for a web address),
// for the caller to wait on and close; SEE_MASK_NO_CONSOLE and SEE_MASK_FLAG_NO_UI change nothing
// here. FALSE on failure, with the error in GetLastError and an SE_ERR_ code in hInstApp.
#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_NO_CONSOLE 0x00008000
struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    DWORD padding1;  // the 64-bit layout's alignment, named
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    DWORD padding2;
    HANDLE hIcon;  // or hMonitor
    HANDLE hProcess;
};
JM_RECORD(SHELLEXECUTEINFOW, 112);
JM_FIELD(SHELLEXECUTEINFOW, fMask, 4);
JM_FIELD(SHELLEXECUTEINFOW, hwnd, 8);
JM_FIELD(SHELLEXECUTEINFOW, lpVerb, 16);
JM_FIELD(SHELLEXECUTEINFOW, lpFile, 24);
JM_FIELD(SHELLEXECUTEINFOW, lpParameters, 32);
JM_FIELD(SHELLEXECUTEINFOW, lpDirectory, 40);
JM_FIELD(SHELLEXECUTEINFOW, nShow, 48);
JM_FIELD(SHELLEXECUTEINFOW, hInstApp, 56);
JM_FIELD(SHELLEXECUTEINFOW, dwHotKey, 88);
JM_FIELD(SHELLEXECUTEINFOW, hProcess, 104);
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;
WINBASEAPI BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);

// A dropped file list: a global memory block holding DROPFILES and, at its pFiles offset, the file
// names one after the other, each terminated, and one more terminator at the end (UTF-16 when fWide,
// else in the ANSI code page).
using HDROP = HANDLE;
struct DROPFILES {
    DWORD pFiles;  // offset of the file list from the start of the block
    POINT pt;      // where the files were dropped
    BOOL fNC;      // in the non-client area
    BOOL fWide;    // the names are wide characters
};
JM_RECORD(DROPFILES, 20);
JM_FIELD(DROPFILES, pFiles, 0);
JM_FIELD(DROPFILES, pt, 4);
JM_FIELD(DROPFILES, fNC, 12);
JM_FIELD(DROPFILES, fWide, 16);
using LPDROPFILES = DROPFILES*;
// iFile 0xFFFFFFFF: the number of files. Otherwise the name of file iFile: with a null lpszFile its
// length in characters (without the terminator), else at most cch - 1 characters of it and a
// terminator, and the number copied. 0 for a file that is not there or a block that is no file list.
WINBASEAPI UINT WINAPI DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);

#ifdef UNICODE
#define DragQueryFile DragQueryFileW
#define ShellExecute ShellExecuteW
#define ShellExecuteEx ShellExecuteExW
#define SHELLEXECUTEINFO SHELLEXECUTEINFOW
#else
#define ShellExecute ShellExecuteA
#endif
