// The shell's special folders: SHGetFolderPath for the user's application-data folder and the
// documents folder all users share.
#pragma once

#include <windows.h>

#define CSIDL_APPDATA 0x001A
#define CSIDL_COMMON_DOCUMENTS 0x002E
#define CSIDL_FLAG_CREATE 0x8000

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// CSIDL_APPDATA (with or without CSIDL_FLAG_CREATE): the machine user's application-data folder, a
// real folder of this computer (sim::Machine::appDataFolder); CSIDL_COMMON_DOCUMENTS: the
// documents folder all users share (sim::Machine::commonDocumentsFolder); made when missing, copied into
// pszPath (MAX_PATH characters) with its terminating NUL. E_FAIL when the machine has none or it
// cannot be made, E_INVALIDARG for another folder or a null pszPath, and
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when the path does not fit.
WINBASEAPI HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

#ifdef UNICODE
#define SHGetFolderPath SHGetFolderPathW
#endif
