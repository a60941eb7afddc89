// The desktop calls of a program that shows nothing: message boxes answered at once and recorded,
// the common controls' set-up, icon tokens, and the foreground calls, recorded in the machine's
// desktop log.
#include <commctrl.h>
#include <windows.h>
#include <winuser_desktop.h>

#include <cstdio>
#include <string>

#include "common.h"

namespace sim::win32 {
namespace {

void record(const char16_t* call, std::u16string_view title, std::u16string_view text, std::uint64_t value, std::uint64_t other = 0)
{
    (void)systemCalls().recordDesktopEvent(call, title, text, value, other);
}

int messageBox(std::u16string title, std::u16string text, UINT type)
{
    record(u"MessageBox", title, text, type);
    // One line on standard error: the caption and the text with its line breaks as spaces.
    std::string line = narrow(title) + ": " + narrow(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "MessageBox %s\n", line.c_str());
    switch (type & 0x0F) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    case MB_RETRYCANCEL:
        return IDRETRY;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

std::u16string wide(LPCWSTR s)
{
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string();
}

// A token per integer resource id: never null, never a pointer.
HICON iconToken(ULONG_PTR id)
{
    return reinterpret_cast<HICON>(static_cast<ULONG_PTR>(0x7A000000u | (id & 0xFFFF)));
}

BOOL systemParameters(UINT action, PVOID param)
{
    DWORD ms = 0;
    switch (action) {
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
        if (!param) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (DWORD e = systemCalls().foregroundLockTimeout(false, ms)) return fail<BOOL>(e, FALSE);
        *static_cast<DWORD*>(param) = ms;
        return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
        ms = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(param));
        if (DWORD e = systemCalls().foregroundLockTimeout(true, ms)) return fail<BOOL>(e, FALSE);
        record(u"SystemParametersInfo", u"", u"", ms);
        return TRUE;
    default:
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    }
}

}  // namespace
}  // namespace sim::win32

using namespace sim::win32;

extern "C" {

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type)
{
    return messageBox(wide(caption), wide(text), type);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    return messageBox(caption ? widen(caption) : std::u16string(), text ? widen(text) : std::u16string(), type);
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc)
{
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    return TRUE;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name)
{
    const auto id = reinterpret_cast<ULONG_PTR>(name);
    if (id > 0xFFFF) return iconToken(0xFFFF);  // a named icon: one token for all of them
    return iconToken(id);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name)
{
    return LoadIconW(instance, reinterpret_cast<LPCWSTR>(name));
}

BOOL DestroyIcon(HICON)
{
    return TRUE;
}

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach)
{
    record(u"AttachThreadInput", u"", u"", idAttach, static_cast<std::uint64_t>(idAttachTo) | (attach ? 1ull << 32 : 0));
    if (!idAttach || !idAttachTo || idAttach == idAttachTo) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd)
{
    record(u"BringWindowToTop", u"", u"", reinterpret_cast<ULONG_PTR>(hwnd));
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID param, UINT)
{
    return systemParameters(action, param);
}

BOOL SystemParametersInfoA(UINT action, UINT, PVOID param, UINT)
{
    return systemParameters(action, param);
}

}  // extern "C"
