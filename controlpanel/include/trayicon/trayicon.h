// The tray icon switch the control panel and the tray program share: the user's "ShowIcon" value,
// the tray program's hidden window (class and title) and the message that shows or hides its icon.
#pragma once

#include <windows.h>

namespace trayicon {

// The tray program's window and message (wParam 1 show, 0 hide; the answer 1 on success).
inline constexpr const char16_t* kTrayWindowClass = u"Jemora FW Notify Icon CLASSNAME";
inline constexpr const char16_t* kTrayWindowTitle = u"Jemora FW Notify Icon";
inline constexpr UINT WM_NOTIFYICON_SHOW = 0x8190;

// HKCU: the key of the switch and its value.
inline constexpr const char16_t* kControlPanelKey = u"Software\\JEMORA\\DOVodizu\\Control Panel";
inline constexpr const char16_t* kShowIconValue = u"ShowIcon";

// Creates (create) or opens HKCU kControlPanelKey with access; null on failure.
[[nodiscard]] HKEY OpenControlPanelKey(REGSAM access, bool create);
// True when the key cannot be opened or the value is missing; false on any other read error;
// otherwise true only for a 4-byte REG_DWORD equal to 1.
[[nodiscard]] bool ReadShowIcon();
// Creates the key with write access and writes 1 or 0; the Win32 error.
[[nodiscard]] LONG WriteShowIcon(bool show);

}  // namespace trayicon
