// The desktop calls of a program that shows nothing: message boxes, the
// common-control set-up, icon tokens, the foreground calls and the foreground lock time-out, and the
// WINDOWPOS record that ShowWindow and SetWindowPos send with WM_WINDOWPOSCHANGING.
//
// Nothing is drawn: a message box answers at once (IDOK, IDYES or IDRETRY: its first button) and is
// recorded in the machine's desktop log (sim/desktop.h) with one line on standard
// error; AttachThreadInput, SystemParametersInfo's foreground lock time-out, SetForegroundWindow and
// BringWindowToTop are recorded there too, in order.
#pragma once

#include <windows.h>

// WM_WINDOWPOSCHANGING's lParam: what ShowWindow or SetWindowPos is about to apply. The procedure
// may change the flags and values; what it leaves is applied (SWP_NOMOVE and SWP_NOSIZE keep the
// place, a removed SWP_SHOWWINDOW or SWP_HIDEWINDOW keeps the visible flag).
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;
#define WM_WINDOWPOSCHANGING 0x0046

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x00000040L
#define MB_TOPMOST 0x00040000L
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
extern "C" JM_API int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
extern "C" JM_API int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Icons: LoadIcon answers a token per resource id (or per IDI_* with a null instance), never null
// for an integer id; DestroyIcon accepts any token.
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_ERROR MAKEINTRESOURCEW(32513)
extern "C" JM_API HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
extern "C" JM_API HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
extern "C" JM_API BOOL DestroyIcon(HICON hIcon);

// The foreground calls. AttachThreadInput fails for a thread with itself or a zero id.
extern "C" JM_API BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach);
extern "C" JM_API BOOL BringWindowToTop(HWND hWnd);
#define SPI_GETFOREGROUNDLOCKTIMEOUT 0x2000
#define SPI_SETFOREGROUNDLOCKTIMEOUT 0x2001
#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDCHANGE 0x0002
// The foreground lock time-out (the machine's, 200000 ms at first): GET writes it to *pvParam (a
// DWORD), SET takes it from pvParam itself. Other actions: FALSE with ERROR_INVALID_PARAMETER.
extern "C" JM_API BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
extern "C" JM_API BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

// The end of the session: recorded in the machine's desktop log as "ExitWindowsEx" (value the flags,
// other the reason) and never carried out. The caller must have switched SeShutdownPrivilege on in
// its token (AdjustTokenPrivileges, <securitybaseapi.h>): else ERROR_PRIVILEGE_NOT_HELD.
#define EWX_LOGOFF 0x00000000
#define EWX_SHUTDOWN 0x00000001
#define EWX_REBOOT 0x00000002
#define EWX_FORCE 0x00000004
#define EWX_POWEROFF 0x00000008
#define SHTDN_REASON_MAJOR_SOFTWARE 0x00030000
#define SHTDN_REASON_MINOR_HARDWARE_DRIVER 0x00000009
extern "C" [[nodiscard]] JM_API BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);

#ifdef UNICODE
#define MessageBox MessageBoxW
#define LoadIcon LoadIconW
#define SystemParametersInfo SystemParametersInfoW
#else
#define MessageBox MessageBoxA
#define LoadIcon LoadIconA
#define SystemParametersInfo SystemParametersInfoA
#endif
