// The process status calls: the machine's processes by id, and a process's main module by name. A
// process of the machine has one module as far as these calls tell, its program, whose base name is
// the process's image name ("jmdcm.exe").
#pragma once

#include "windows.h"

#ifndef PROCESS_VM_READ
#define PROCESS_VM_READ 0x0010
#endif

// The ids of the running processes; cb is the array's size in bytes, *lpcbNeeded the bytes written
// (all of them fit when it is less than cb).
extern "C" JM_API BOOL WINAPI EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
// A process's modules: its main module only (a token for GetModuleBaseNameW).
extern "C" JM_API BOOL WINAPI EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
// The base name of the process's main module, cut to nSize - 1 characters; the characters written.
extern "C" JM_API DWORD WINAPI GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize);
