// Thread message queues and device-change registrations.
#include <dbt.h>

#include "common.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Shared by both PostThreadMessage forms and PostQuitMessage. An error code from the system call
// becomes the last error with a FALSE result.
BOOL post(DWORD thread, UINT msg, WPARAM w, LPARAM l)
{
    ThreadMessage m;
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    const DWORD e = systemCalls().postThreadMessage(thread, m);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

// Waits for a message and removes it from the queue. The result has three values: -1 for a null
// msg or a failed wait, FALSE for WM_QUIT, TRUE for the rest, so a loop that only tests for
// non-zero keeps running on -1.
BOOL get(LPMSG msg, HWND hWnd, UINT lo, UINT hi)
{
    if (!msg) return fail<BOOL>(ERROR_INVALID_PARAMETER, -1);
    if (!nextMessage(hWnd, lo, hi, true, true, *msg)) return -1;
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL peek(LPMSG msg, HWND hWnd, UINT lo, UINT hi, UINT remove)
{
    if (!msg) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Unlike get, this does not wait, and WM_QUIT counts as a message found, so the caller must
    // look at the message itself.
    return nextMessage(hWnd, lo, hi, (remove & PM_REMOVE) != 0, false, *msg) ? TRUE : FALSE;
}

HDEVNOTIFY registerNotification(HANDLE recipient, LPVOID filter, DWORD flags)
{
    auto* hdr = static_cast<const DEV_BROADCAST_HDR*>(filter);
    // The size need only reach dbcc_name, since the name is not read here. The type is checked
    // before the filter is cast to the device-interface form.
    if (!hdr || hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || hdr->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))
        return fail<HDEVNOTIFY>(ERROR_INVALID_DATA, nullptr);
    const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    const GUID cls = f->dbcc_classguid;
    std::uint64_t id = 0;
    // With DEVICE_NOTIFY_ALL_INTERFACE_CLASSES the class is passed as null and the filter's GUID
    // is ignored, though the filter must still pass the check above.
    const DWORD e = systemCalls().registerDeviceNotification(reinterpret_cast<std::uintptr_t>(recipient),
                                                             (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) ? nullptr : &cls, id);
    if (e != ERROR_SUCCESS) return fail<HDEVNOTIFY>(e, nullptr);
    // The id itself is the handle's value; UnregisterDeviceNotification turns it back into a
    // number.
    return reinterpret_cast<HDEVNOTIFY>(static_cast<std::uintptr_t>(id));
}

}  // namespace

extern "C" {

UINT RegisterWindowMessageW(LPCWSTR lpString)
{
    if (!lpString || !*lpString) return fail<UINT>(ERROR_INVALID_PARAMETER, 0);
    UINT message = 0;
    if (DWORD e = systemCalls().registerWindowMessage(view(lpString), message)) return fail<UINT>(e, 0);
    return message;
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return post(idThread, Msg, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return post(idThread, Msg, wParam, lParam);
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT lo, UINT hi)
{
    return get(lpMsg, hWnd, lo, hi);
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT lo, UINT hi)
{
    return get(lpMsg, hWnd, lo, hi);
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT lo, UINT hi, UINT remove)
{
    return peek(lpMsg, hWnd, lo, hi, remove);
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT lo, UINT hi, UINT remove)
{
    return peek(lpMsg, hWnd, lo, hi, remove);
}

void PostQuitMessage(int nExitCode)
{
    // The exit code travels in wParam: -1 is sign-extended there and is -1 again when cast back to
    // int.
    post(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(nExitCode), 0);
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID filter, DWORD flags)
{
    return registerNotification(hRecipient, filter, flags);
}

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID filter, DWORD flags)
{
    return registerNotification(hRecipient, filter, flags);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY h)
{
    const DWORD e = systemCalls().unregisterDeviceNotification(reinterpret_cast<std::uintptr_t>(h));
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

}  // extern "C"
