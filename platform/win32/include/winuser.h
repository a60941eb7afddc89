// Windows, messages, timers and device notifications: the part of winuser.h the system uses. Windows
// have a class, a title, properties, a window procedure, geometry, focus and a pixel surface GDI draws on.
#pragma once

#include "jmbase/base.h"

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HDC__;
using HDC = HDC__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using HDEVNOTIFY = PVOID;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// lParam of WM_CREATE/WM_NCCREATE (the W form; the A form's names are narrow).
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct SIZE {
    LONG cx;
    LONG cy;
};
using LPSIZE = SIZE*;

// BeginPaint's record: the DC, whether the background still needs erasing, the rect to paint.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_QUERYOPEN 0x0013
#define WM_ENDSESSION 0x0016
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_TIMER 0x0113
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400
#define WM_APP 0x8000

#define CW_USEDEFAULT (static_cast<int>(0x80000000))
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_TABSTOP 0x00010000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
// WM_SIZE's wParam and WM_ACTIVATE's.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_SWAPBUTTON 23

#define RDW_INVALIDATE 0x0001
#define RDW_ERASE 0x0004
#define RDW_UPDATENOW 0x0100
#define MAKEINTATOM(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004

// Thread messages: a thread has a queue after its first GetMessage or PeekMessage (or its first window).
// Messages sent to the thread run inside GetMessage and PeekMessage (whatever the filter) before a
// posted message is returned.
extern "C" JM_API BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
extern "C" JM_API BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// 0 for WM_QUIT, -1 on failure, else non-zero. hWnd: only that window's messages (null: all).
extern "C" JM_API BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
extern "C" JM_API BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
extern "C" JM_API BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
extern "C" JM_API BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
extern "C" JM_API void PostQuitMessage(int nExitCode);

// Window classes belong to the registering process (hInstance is not part of the name). Class names
// compare case-insensitively; an integer atom (MAKEINTATOM) names the class RegisterClass returned.
extern "C" JM_API ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
extern "C" JM_API ATOM RegisterClassA(const WNDCLASSA* lpWndClass);
extern "C" JM_API ATOM RegisterClassExW(const WNDCLASSEXW* lpWndClass);
extern "C" JM_API ATOM RegisterClassExA(const WNDCLASSEXA* lpWndClass);
extern "C" JM_API BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
extern "C" JM_API BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);

// A window of the calling thread: WM_NCCREATE and WM_CREATE (lParam the CREATESTRUCT) reach its
// procedure before CreateWindowEx returns (WM_NCCREATE FALSE or WM_CREATE -1 fail the call).
// Position, size, style and parent are kept (see the geometry below); WS_VISIBLE shows the window.
extern "C" JM_API HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                                       int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
extern "C" JM_API HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                                       int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// WM_DESTROY and WM_NCDESTROY reach the procedure; only the owning thread may destroy a window.
extern "C" JM_API BOOL DestroyWindow(HWND hWnd);
extern "C" JM_API BOOL IsWindow(HWND hWnd);
extern "C" JM_API DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
// SW_HIDE hides, SW_MINIMIZE (and the SHOWMIN forms) minimise and show, SW_RESTORE and the other
// forms show and restore. Answers whether the window was visible before. Works on any process's
// window; its owner hears of it: WM_SHOWWINDOW when the visible flag changed, WM_SIZE (SIZE_MINIMIZED
// or SIZE_RESTORED, lParam the size) when the minimised state did, both sent.
extern "C" JM_API BOOL ShowWindow(HWND hWnd, int nCmdShow);
extern "C" JM_API BOOL IsWindowVisible(HWND hWnd);
extern "C" JM_API BOOL IsIconic(HWND hWnd);
// Restores a minimised window (as ShowWindow with SW_SHOWNORMAL); nothing for one that is not.
extern "C" JM_API BOOL OpenIcon(HWND hWnd);
// Puts a top-level window of any process above the others and sends it WM_ACTIVATE (WA_ACTIVE), so
// that its owner activates it.
extern "C" JM_API BOOL SetForegroundWindow(HWND hWnd);

// Geometry, on one virtual screen (GetSystemMetrics(SM_CXSCREEN) x SM_CYSCREEN). A window has no
// frame: its client area is its whole rect. CreateWindowEx keeps the rect (CW_USEDEFAULT: 0), the
// style and the parent (a child's position is in its parent's client coordinates); a child is drawn
// and hit only inside its parent's client area.
extern "C" JM_API BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
extern "C" JM_API BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
extern "C" JM_API BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
extern "C" JM_API BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
extern "C" JM_API int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
// The deepest visible, not minimised window at a screen point (null: none).
extern "C" JM_API HWND WindowFromPoint(POINT Point);
// Position and size (unless SWP_NOMOVE/SWP_NOSIZE; the size's change sends WM_SIZE, a change of
// either invalidates the window), above its siblings unless SWP_NOZORDER, SWP_SHOWWINDOW and
// SWP_HIDEWINDOW. hWndInsertAfter is otherwise ignored.
extern "C" JM_API BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
extern "C" JM_API BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
extern "C" JM_API HWND GetParent(HWND hWnd);
extern "C" JM_API int GetSystemMetrics(int nIndex);

// The calling thread's keyboard focus (a window of the thread, or null): WM_KILLFOCUS (wParam the
// new focus) reaches the old one, then WM_SETFOCUS (wParam the old focus) the new one. Returns the
// previous focus; null with ERROR_ACCESS_DENIED for another thread's window.
extern "C" JM_API HWND SetFocus(HWND hWnd);
extern "C" JM_API HWND GetFocus();

// GWLP_WNDPROC, GWLP_USERDATA, GWL_STYLE and GWL_EXSTYLE of this process's windows (the style of any
// process's). Setting answers the value before.
extern "C" JM_API LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
extern "C" JM_API LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex);
extern "C" JM_API LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
extern "C" JM_API LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
// GCLP_HCURSOR and GCLP_HBRBACKGROUND of the window's class.
extern "C" JM_API ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex);
extern "C" JM_API ULONG_PTR SetClassLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

// Painting. A window this process made owns a pixel surface (jmwin32/surface.h) that GDI draws on.
// InvalidateRect adds to the window's update rect (the bounding rect of what was invalidated) and
// queues one WM_PAINT for all the invalidations until it is painted; BeginPaint hands out a DC
// clipped to the update rect, sends WM_ERASEBKGND when asked for, and validates the window;
// UpdateWindow sends WM_PAINT at once when the update rect is not empty. DefWindowProc's WM_PAINT
// validates, its WM_ERASEBKGND fills the update rect with the class's background brush.
// Another process's window is invalidated as a whole.
extern "C" JM_API BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
extern "C" JM_API BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
extern "C" JM_API BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
extern "C" JM_API BOOL UpdateWindow(HWND hWnd);
extern "C" JM_API HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
extern "C" JM_API BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);

// Rect arithmetic (right and bottom exclusive).
extern "C" JM_API BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
extern "C" JM_API BOOL SetRectEmpty(LPRECT lprc);
extern "C" JM_API BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc);
extern "C" JM_API BOOL IsRectEmpty(const RECT* lprc);
extern "C" JM_API BOOL EqualRect(const RECT* lprc1, const RECT* lprc2);
extern "C" JM_API BOOL PtInRect(const RECT* lprc, POINT pt);
extern "C" JM_API BOOL OffsetRect(LPRECT lprc, int dx, int dy);
extern "C" JM_API BOOL InflateRect(LPRECT lprc, int dx, int dy);
extern "C" JM_API BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
extern "C" JM_API BOOL UnionRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
extern "C" JM_API int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
extern "C" JM_API int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
extern "C" JM_API int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
extern "C" JM_API int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
extern "C" JM_API BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
extern "C" JM_API BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
// Any process's windows; null class or title: any.
extern "C" JM_API HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
extern "C" JM_API HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);

// The default handling: WM_CLOSE destroys the window, WM_QUERYENDSESSION answers TRUE, others 0.
extern "C" JM_API LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
extern "C" JM_API LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
extern "C" JM_API LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
extern "C" JM_API LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// To a window of this thread: its procedure runs at once. Of another thread (any process): the call
// waits until that thread's message calls have run it and returns its result; messages sent to this
// thread meanwhile are run while it waits. 0 when the window does not exist or its thread ends first.
extern "C" JM_API LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
extern "C" JM_API LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
extern "C" JM_API BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
extern "C" JM_API BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Runs msg's window procedure (WM_TIMER with a TIMERPROC in lParam: that procedure). Its result.
extern "C" JM_API LRESULT DispatchMessageW(const MSG* lpMsg);
extern "C" JM_API LRESULT DispatchMessageA(const MSG* lpMsg);
// There is no keyboard: nothing to translate (FALSE).
extern "C" JM_API BOOL TranslateMessage(const MSG* lpMsg);

// Window properties, readable by every process.
extern "C" JM_API BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
extern "C" JM_API BOOL SetPropA(HWND hWnd, LPCSTR lpString, HANDLE hData);
extern "C" JM_API HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
extern "C" JM_API HANDLE GetPropA(HWND hWnd, LPCSTR lpString);
extern "C" JM_API HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);
extern "C" JM_API HANDLE RemovePropA(HWND hWnd, LPCSTR lpString);

// WM_TIMER to the window every uElapse ms (at least 10) on the machine's clock; the next one only after
// the last was taken. hWnd null: a thread timer (its id is returned). Returns the id, 0 on failure.
extern "C" JM_API UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
extern "C" JM_API BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Device-interface arrival and removal for a window (WM_DEVICECHANGE, sent: wParam the event, lParam
// the DEV_BROADCAST_DEVICEINTERFACE_W); filter: a DEV_BROADCAST_DEVICEINTERFACE_W (<dbt.h>).
extern "C" JM_API HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
extern "C" JM_API HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
extern "C" JM_API BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);

#ifdef UNICODE
#define PostThreadMessage PostThreadMessageW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define RegisterDeviceNotification RegisterDeviceNotificationW
#define WNDCLASS WNDCLASSW
#define WNDCLASSEX WNDCLASSEXW
#define CREATESTRUCT CREATESTRUCTW
#define RegisterClass RegisterClassW
#define RegisterClassEx RegisterClassExW
#define UnregisterClass UnregisterClassW
#define CreateWindowEx CreateWindowExW
#define GetClassName GetClassNameW
#define GetWindowText GetWindowTextW
#define SetWindowText SetWindowTextW
#define FindWindow FindWindowW
#define DefWindowProc DefWindowProcW
#define CallWindowProc CallWindowProcW
#define SendMessage SendMessageW
#define PostMessage PostMessageW
#define DispatchMessage DispatchMessageW
#define SetProp SetPropW
#define GetProp GetPropW
#define RemoveProp RemovePropW
#define GetWindowLongPtr GetWindowLongPtrW
#define SetWindowLongPtr SetWindowLongPtrW
#define GetClassLongPtr GetClassLongPtrW
#define SetClassLongPtr SetClassLongPtrW
#else
#define PostThreadMessage PostThreadMessageA
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define RegisterDeviceNotification RegisterDeviceNotificationA
#define WNDCLASS WNDCLASSA
#define WNDCLASSEX WNDCLASSEXA
#define CREATESTRUCT CREATESTRUCTA
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define CreateWindowEx CreateWindowExA
#define GetClassName GetClassNameA
#define GetWindowText GetWindowTextA
#define SetWindowText SetWindowTextA
#define FindWindow FindWindowA
#define DefWindowProc DefWindowProcA
#define CallWindowProc CallWindowProcA
#define SendMessage SendMessageA
#define PostMessage PostMessageA
#define DispatchMessage DispatchMessageA
#define SetProp SetPropA
#define GetProp GetPropA
#define RemoveProp RemovePropA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define GetClassLongPtr GetClassLongPtrW
#define SetClassLongPtr SetClassLongPtrW
#endif
#define CreateWindowW(cls, name, style, x, y, w, h, parent, menu, inst, param) \
    CreateWindowExW(0, cls, name, style, x, y, w, h, parent, menu, inst, param)
#define CreateWindowA(cls, name, style, x, y, w, h, parent, menu, inst, param) \
    CreateWindowExA(0, cls, name, style, x, y, w, h, parent, menu, inst, param)
