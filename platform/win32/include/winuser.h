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
struct POINTL {
    LONG x;
    LONG y;
};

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
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_COMMAND 0x0111
#define WM_INITMENUPOPUP 0x0117
#define WM_CTLCOLOREDIT 0x0133
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_XBUTTONDOWN 0x020B
#define WM_XBUTTONUP 0x020C
#define WM_XBUTTONDBLCLK 0x020D
#define WM_CAPTURECHANGED 0x0215
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_TIMER 0x0113
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_ACTIVATE's wParam; WM_MOUSEACTIVATE's answers; WM_SETCURSOR's hit code.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define MA_ACTIVATE 1
#define MA_NOACTIVATE 3
#define HTCLIENT 1
// Mouse messages: wParam the buttons and keys held (MK_*), lParam the client point (x low, y high
// word; WM_MOUSEWHEEL: the screen point, and the delta in wParam's high word).
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define MK_XBUTTON1 0x0020
#define MK_XBUTTON2 0x0040
#define WHEEL_DELTA 120
#define GET_WHEEL_DELTA_WPARAM(w) (static_cast<short>(HIWORD(w)))
// WM_XBUTTON*: which extended button, in wParam's high word.
#define XBUTTON1 0x0001
#define XBUTTON2 0x0002
#define GET_XBUTTON_WPARAM(w) (HIWORD(w))
#define GET_KEYSTATE_WPARAM(w) (LOWORD(w))
#define GET_X_LPARAM(l) (static_cast<int>(static_cast<short>(LOWORD(l))))
#define GET_Y_LPARAM(l) (static_cast<int>(static_cast<short>(HIWORD(l))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))

// Virtual keys.
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_XBUTTON1 0x05
#define VK_XBUTTON2 0x06
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F10 0x79
// The keypad, help and the rest of the function keys (the plug-in framework's key translation).
#define VK_HELP 0x2F
#define VK_NUMPAD0 0x60
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F12 0x7B

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_GLOBALCLASS 0x4000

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
#define WS_EX_COMPOSITED 0x02000000L
// WM_SIZE's wParam.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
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
#define GCL_STYLE (-26)
#define GA_PARENT 1
#define GA_ROOT 2

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_SWAPBUTTON 23
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37

#define RDW_INVALIDATE 0x0001
#define RDW_ERASE 0x0004
#define RDW_UPDATENOW 0x0100
#define MAKEINTATOM(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

// Clipboard formats (drag and drop data): text in the ANSI code page, a dropped file list (HDROP).
#define CF_TEXT 1
#define CF_HDROP 15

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

// The machine's foreground window (a top-level window; for a child, its top-level ancestor).
// Activating one sends WM_ACTIVATE (WA_INACTIVE, lParam the new one) to the one before and
// WM_ACTIVATE (WA_ACTIVE, lParam the one before) to it; a window of another thread gets its message
// posted. DefWindowProc's WM_ACTIVATE gives the keyboard focus to the window unless it already holds
// it in one of its children. SetForegroundWindow (a window of any process) also puts the window above
// the others. ShowWindow does not activate; SetForegroundWindow, SetActiveWindow and a
// click (synthetic input, jmwin32/testing.h) do. GetActiveWindow: the foreground window when it is the
// calling thread's, else null.
extern "C" JM_API BOOL SetForegroundWindow(HWND hWnd);
extern "C" JM_API HWND GetForegroundWindow();
extern "C" JM_API HWND SetActiveWindow(HWND hWnd);
extern "C" JM_API HWND GetActiveWindow();
extern "C" JM_API HWND GetAncestor(HWND hwnd, UINT gaFlags);
extern "C" JM_API BOOL IsChild(HWND hWndParent, HWND hWnd);

// Input state, kept by this process (the synthetic input of jmwin32/testing.h sets it). Key states:
// 0x8000 while down (mouse buttons VK_LBUTTON, VK_RBUTTON, VK_MBUTTON by the physical button),
// GetKeyState also 0x0001 toggled by every press. SwapMouseButton makes the physical right button the
// primary one (its messages are WM_LBUTTON*); GetSystemMetrics(SM_SWAPBUTTON) answers the setting. A
// second press of the same button on the same window of a CS_DBLCLKS class within the double-click
// time and 4 x 4 pixels is a WM_*BUTTONDBLCLK.
extern "C" JM_API SHORT GetAsyncKeyState(int vKey);
extern "C" JM_API SHORT GetKeyState(int nVirtKey);
extern "C" JM_API BOOL SwapMouseButton(BOOL fSwap);
extern "C" JM_API UINT GetDoubleClickTime();
extern "C" JM_API BOOL SetDoubleClickTime(UINT uInterval);
// Mouse capture: mouse messages go to the capture window (client coordinates of it) wherever the
// cursor is. Taking or releasing it sends WM_CAPTURECHANGED (lParam the new capture) to the one before.
extern "C" JM_API HWND SetCapture(HWND hWnd);
extern "C" JM_API BOOL ReleaseCapture();
extern "C" JM_API HWND GetCapture();

// Cursors. LoadCursor(null, IDC_*) answers the system cursor of that id (one handle per id for the
// process's life); SetCursor answers the one before; ShowCursor counts (the cursor shows while the
// count is >= 0) and answers the new count. A mouse move sends WM_SETCURSOR (wParam the window, lParam
// HTCLIENT | WM_MOUSEMOVE << 16) to the window under the cursor unless one has the capture;
// DefWindowProc's WM_SETCURSOR sets the class cursor when there is one. The cursor position is on the
// virtual screen; SetCursorPos moves it there (clamped to the screen) and posts WM_MOUSEMOVE to the
// capture or the window under it.
#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)
extern "C" JM_API HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
extern "C" JM_API HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
extern "C" JM_API HCURSOR SetCursor(HCURSOR hCursor);
extern "C" JM_API HCURSOR GetCursor();
extern "C" JM_API int ShowCursor(BOOL bShow);
extern "C" JM_API BOOL GetCursorPos(LPPOINT lpPoint);
extern "C" JM_API BOOL SetCursorPos(int X, int Y);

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
extern "C" JM_API int GetWindowTextLengthW(HWND hWnd);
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
// A message number for a name, the same in every process of the machine (0xC000 to 0xFFFF, names
// compared without case); 0 on failure.
extern "C" JM_API UINT RegisterWindowMessageW(LPCWSTR lpString);
extern "C" JM_API BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Runs msg's window procedure (WM_TIMER with a TIMERPROC in lParam: that procedure). Its result.
extern "C" JM_API LRESULT DispatchMessageW(const MSG* lpMsg);
extern "C" JM_API LRESULT DispatchMessageA(const MSG* lpMsg);
// There is no keyboard: nothing to translate (FALSE).
extern "C" JM_API BOOL TranslateMessage(const MSG* lpMsg);

// The system's "EDIT" class (single line): the text (also the window's title), a selection with the
// caret at its moving end, a limit on typed text (30000 at first; EM_LIMITTEXT 0: the most), left and
// right margins, WM_SETFONT/WM_GETFONT (null: the default GUI font), and keys: Left, Right, Home and
// End move the caret (with Shift they extend the selection), Delete and Back remove, WM_CHAR inserts
// printable characters over the selection. ES_AUTOHSCROLL scrolls the text to keep the caret in view
// (without it, text that would not fit is refused); ES_READONLY refuses changes. A click moves the
// caret (a drag selects, a double click selects all). The parent hears WM_COMMAND with
// MAKEWPARAM(id, EN_*) and the control in lParam: EN_SETFOCUS, EN_KILLFOCUS, EN_CHANGE (after each
// change, WM_SETTEXT too), EN_MAXTEXT (typing refused at the limit). WM_GETDLGCODE answers
// DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS. The selection shows only while it has the focus.
#define ES_LEFT 0x0000L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETREADONLY 0x00CF
#define EM_SETMARGINS 0x00D3
#define EM_GETMARGINS 0x00D4
#define EM_GETLIMITTEXT 0x00D5
#define EC_LEFTMARGIN 0x0001
#define EC_RIGHTMARGIN 0x0002
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_MAXTEXT 0x0501
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_WANTCHARS 0x0080
extern "C" JM_API int GetDlgCtrlID(HWND hWnd);

// Popup menus of this process. Items are strings or separators with a command id, checked and
// greyed (or disabled) states, and column breaks (MFT_MENUBREAK/MFT_MENUBARBREAK start a new column).
// TrackPopupMenu sends WM_INITMENUPOPUP to the owner, lays the popup out (20-pixel rows, 9 for a
// separator, columns 8 pixels per character of their longest text plus 40, placed by the alignment
// flags at the point and kept on the screen) and asks the menu script of jmwin32/testing.h for the
// answer, as a person choosing an item would; without a script every popup is cancelled, but on a
// simhost machine, where it stays open on the screen until answered from outside (simctl menu; the
// thread's other messages are handled meanwhile, the owner's end cancels). A greyed or
// disabled item, a separator and an id not in the menu cancel too. With TPM_RETURNCMD the command
// (0: cancelled) is answered; otherwise WM_COMMAND (wParam the id) is posted to the owner and the
// answer is TRUE when an item was chosen.
#define MF_STRING 0x00000000L
#define MF_BYCOMMAND 0x00000000L
#define MF_ENABLED 0x00000000L
#define MF_UNCHECKED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MFT_STRING MF_STRING
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_SEPARATOR MF_SEPARATOR
#define MFS_ENABLED MF_ENABLED
#define MFS_UNCHECKED MF_UNCHECKED
#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100
#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
struct MENUITEMINFOA {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
using LPCMENUITEMINFOW = const MENUITEMINFOW*;
using LPCMENUITEMINFOA = const MENUITEMINFOA*;
struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;
extern "C" JM_API HMENU CreatePopupMenu();
extern "C" JM_API BOOL DestroyMenu(HMENU hMenu);
extern "C" JM_API BOOL IsMenu(HMENU hMenu);
extern "C" JM_API int GetMenuItemCount(HMENU hMenu);
// uIDNewItem is the command id (MF_POPUP: the submenu); lpNewItem the text unless MF_SEPARATOR.
extern "C" JM_API BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
extern "C" JM_API BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
// Before the item at position item (fByPosition; past the end: appended) or before the item with
// command item. MIIM_STRING/MIIM_TYPE text, MIIM_ID, MIIM_STATE, MIIM_FTYPE, MIIM_SUBMENU, MIIM_DATA.
extern "C" JM_API BOOL InsertMenuItemW(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOW lpmi);
extern "C" JM_API BOOL InsertMenuItemA(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOA lpmi);
extern "C" JM_API BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);
extern "C" JM_API BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS lptpm);

// Window properties, readable by every process.
extern "C" JM_API BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
extern "C" JM_API BOOL SetPropA(HWND hWnd, LPCSTR lpString, HANDLE hData);
extern "C" JM_API HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
extern "C" JM_API HANDLE GetPropA(HWND hWnd, LPCSTR lpString);
extern "C" JM_API HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);
extern "C" JM_API HANDLE RemovePropA(HWND hWnd, LPCSTR lpString);

// WM_TIMER to the window every uElapse ms (at least 10) on the machine's clock; the next one only after
// the last was taken. Returns the id, 0 on failure. hWnd null: a thread timer, whose WM_TIMER (hwnd
// null) goes to the calling thread's queue; nIDEvent names one of the thread's timers to restart it,
// any other value (0 too) makes a new timer with a new id (never 0), as Windows does. KillTimer(null,
// id) ends one of the calling thread's timers.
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
#define LoadCursor LoadCursorW
#define AppendMenu AppendMenuW
#define InsertMenuItem InsertMenuItemW
#define MENUITEMINFO MENUITEMINFOW
#define SendMessage SendMessageW
#define PostMessage PostMessageW
#define RegisterWindowMessage RegisterWindowMessageW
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
#define LoadCursor LoadCursorA
#define AppendMenu AppendMenuA
#define InsertMenuItem InsertMenuItemA
#define MENUITEMINFO MENUITEMINFOA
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
