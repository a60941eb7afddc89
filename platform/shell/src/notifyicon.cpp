// Shell_NotifyIconW: the record's members to the machine's shell.
#include <shellapi_notify.h>

#include <string>

#include "sim/syscalls.h"

extern "C" BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData)
{
    if (!lpData || lpData->cbSize != sizeof(NOTIFYICONDATAW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string tip;
    if (lpData->uFlags & NIF_TIP) {
        for (std::size_t i = 0; i < 128 && lpData->szTip[i]; ++i) tip += static_cast<char16_t>(lpData->szTip[i]);
    }
    const DWORD e = sim::systemCalls().notifyIcon(dwMessage, lpData->uFlags, reinterpret_cast<std::uintptr_t>(lpData->hWnd), lpData->uID,
                                                  lpData->uCallbackMessage, reinterpret_cast<std::uintptr_t>(lpData->hIcon), tip);
    // The shell refuses an icon it has (add) or has not (modify, delete) without saying why: the last
    // error is then 0, as on Windows; a busy shell's time-out and the other failures keep theirs.
    SetLastError(e == ERROR_ALREADY_EXISTS || e == ERROR_NOT_FOUND ? DWORD(ERROR_SUCCESS) : e);
    return e == ERROR_SUCCESS ? TRUE : FALSE;
}
