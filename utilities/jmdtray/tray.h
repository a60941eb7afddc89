// jmdtray: the driver's icon in the notification area. A hidden window receives the icon's messages:
// a double-click starts the registered default program (the control panel), a right-click opens a
// menu of the programs registered under HKLM SOFTWARE\JEMORA\DOVodizu\Notify Icon; the control
// panel shows and hides the icon through WM_NOTIFYICON_SHOW.
#pragma once

#include <shellapi_notify.h>
#include <windows.h>

#include <string>
#include <vector>

#include "trayicon/trayicon.h"

namespace jmdtray {

constexpr UINT WM_NOTIFYICON_CALLBACK = WM_APP + 0x0A;  // 0x800A
constexpr UINT WM_NOTIFYICON_RELOAD = WM_APP + 0x0C;    // 0x800C
using trayicon::WM_NOTIFYICON_SHOW;                     // 0x8190

constexpr const char16_t* kMutexName = u"Task Tray Icon Application Mutex-Object";
constexpr UINT IDI_TRAY_LARGE = 107;
constexpr UINT IDI_TRAY_SMALL = 108;
constexpr UINT IDM_EXIT = 105;
constexpr UINT IDM_DEFAULT_ENTRY = 4096;
constexpr UINT IDM_FIRST_ENTRY = 4097;
constexpr const char16_t* kTip = u"Jemora Quellmark FW Driver";  // string 200
constexpr const char16_t* kMenuKey = u"SOFTWARE\\JEMORA\\DOVodizu\\Notify Icon";
constexpr const char16_t* kDefaultEntry = u"Control Panel";

// One program of the menu: its label and program path.
struct TrayMenuEntry {
    std::u16string label;
    std::u16string path;
};

// The entries of the registry: the default entry (empty path: none) and the others, sorted by label
// (stable, lstrcmpW).
struct TrayMenu {
    TrayMenuEntry defaultEntry;
    std::vector<TrayMenuEntry> entries;
};
[[nodiscard]] TrayMenu LoadMenuEntries();
// The popup's items, as ShowTrayMenu inserts them: (command, label), a separator as (0, "").
struct MenuItem {
    UINT command;
    std::u16string label;
};
[[nodiscard]] std::vector<MenuItem> MenuItems(const TrayMenu& menu);

// The icon's record for window (icon 107, tip string 200, callback WM_NOTIFYICON_CALLBACK).
[[nodiscard]] NOTIFYICONDATAW MakeIconData(HWND window, HICON icon);
// Add and remove the icon, retrying each second while the shell answers ERROR_TIMEOUT; 1 done, 0
// given up.
[[nodiscard]] int AddTrayIcon(HWND window);
[[nodiscard]] int DeleteTrayIcon(HWND window);

LRESULT CALLBACK TrayWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// The program: commandLine is what follows the program's name. Its exit code.
int RunTray(std::u16string_view commandLine);

}  // namespace jmdtray
