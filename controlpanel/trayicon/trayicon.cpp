// The tray icon switch in the user's registry.
#include "trayicon/trayicon.h"

namespace trayicon {

// Gives null on any failure, so callers never see the error code; a key that is returned is theirs
// to close. With create false a missing key is not made, so a read leaves the registry as it was.
HKEY OpenControlPanelKey(REGSAM access, bool create)
{
    HKEY key = nullptr;
    const LONG e = create ? RegCreateKeyExW(HKEY_CURRENT_USER, kControlPanelKey, 0, nullptr, 0, access, nullptr, &key, nullptr)
                          : RegOpenKeyExW(HKEY_CURRENT_USER, kControlPanelKey, 0, access, &key);
    return e == ERROR_SUCCESS ? key : nullptr;
}

// A key that can't be opened or a missing value means shown. Any other query error, another type
// or a number other than 1 means hidden.
bool ReadShowIcon()
{
    HKEY key = OpenControlPanelKey(KEY_READ, false);
    if (!key) return true;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG e = RegQueryValueExW(key, kShowIconValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (e == ERROR_FILE_NOT_FOUND) return true;
    if (e != ERROR_SUCCESS) return false;
    return type == REG_DWORD && size == sizeof value && value == 1;
}

LONG WriteShowIcon(bool show)
{
    HKEY key = OpenControlPanelKey(KEY_WRITE, true);
    // The opener's own error is lost by now, so one code stands for all of its failures.
    if (!key) return ERROR_ACCESS_DENIED;
    const DWORD value = show ? 1 : 0;
    const LONG e = RegSetValueExW(key, kShowIconValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return e;
}

}  // namespace trayicon
