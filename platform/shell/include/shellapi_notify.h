// The notification area of the taskbar: Shell_NotifyIconW and its record. The machine's shell keeps
// the icons (sim/shell.h); a click on one posts its callback message to its window (lParam the mouse
// message), and a restart of the shell forgets them and tells the top-level windows with the
// registered message "TaskbarCreated".
#pragma once

#include <windows.h>

#include "jmbase/guid.h"
#include "jmbase/layout.h"

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010

// The record up to its balloon's flags (the size the programs pass, 952 bytes); the two gaps the
// platform's alignment leaves before the handles are named.
struct NOTIFYICONDATAW {
    DWORD cbSize;
    DWORD reserved0;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    DWORD reserved1;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    UINT uTimeout;  // also the version (uVersion) for NIM_SETVERSION
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
};
JM_RECORD(NOTIFYICONDATAW, 952);
JM_FIELD(NOTIFYICONDATAW, cbSize, 0);
JM_FIELD(NOTIFYICONDATAW, hWnd, 8);
JM_FIELD(NOTIFYICONDATAW, uID, 16);
JM_FIELD(NOTIFYICONDATAW, uFlags, 20);
JM_FIELD(NOTIFYICONDATAW, uCallbackMessage, 24);
JM_FIELD(NOTIFYICONDATAW, hIcon, 32);
JM_FIELD(NOTIFYICONDATAW, szTip, 40);
JM_FIELD(NOTIFYICONDATAW, dwState, 296);
JM_FIELD(NOTIFYICONDATAW, szInfo, 304);
JM_FIELD(NOTIFYICONDATAW, uTimeout, 816);
JM_FIELD(NOTIFYICONDATAW, szInfoTitle, 820);
JM_FIELD(NOTIFYICONDATAW, dwInfoFlags, 948);
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;

// NIM_ADD, NIM_MODIFY or NIM_DELETE for the icon (hWnd, uID); cbSize must be 952. FALSE on
// failure: GetLastError 0 when the shell refused an icon it has (add) or has not (modify, delete),
// as Windows leaves it; else ERROR_INVALID_WINDOW_HANDLE, ERROR_INVALID_PARAMETER, ERROR_TIMEOUT
// while the shell is busy, or the error a test made the shell answer.
extern "C" [[nodiscard]] BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

#ifdef UNICODE
#define Shell_NotifyIcon Shell_NotifyIconW
#define NOTIFYICONDATA NOTIFYICONDATAW
#endif
