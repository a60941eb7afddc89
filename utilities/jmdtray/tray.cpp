// The tray program's window, icon and menu.
#include "tray.h"

#include <shellapi.h>
#include <winreg.h>
#include <winuser_desktop.h>

#include <algorithm>

namespace jmdtray {

namespace {

constexpr const char16_t* kWindowClass = trayicon::kTrayWindowClass;
constexpr const char16_t* kWindowTitle = trayicon::kTrayWindowTitle;  // string 103

// The tray's state: the window's entries and the registered shell message.
struct TrayState {
    TrayMenu menu;
    UINT taskbarCreated = 0;
    HANDLE mutex = nullptr;
};
TrayState* state = nullptr;

// A REG_SZ value as text; false when it is missing or of another type.
bool readText(HKEY key, const char16_t* name, std::u16string& out)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::u16string text(size / sizeof(char16_t) + 1, u'\0');
    DWORD capacity = static_cast<DWORD>(text.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &capacity) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    text.resize(capacity / sizeof(char16_t));
    while (!text.empty() && text.back() == 0) text.pop_back();
    out = std::move(text);
    return true;
}

// One subkey's entry; false when it has no "Path" (or, but for the default entry, no "Menu").
bool LoadMenuEntry(HKEY parent, const std::u16string& name, TrayMenu& menu)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return false;
    TrayMenuEntry entry;
    const bool isDefault = lstrcmpW(name.c_str(), kDefaultEntry) == 0;
    const bool hasLabel = readText(key, u"Menu", entry.label);
    const bool hasPath = readText(key, u"Path", entry.path);
    RegCloseKey(key);
    if (!hasPath || (!isDefault && !hasLabel)) return false;
    if (isDefault) {
        menu.defaultEntry = std::move(entry);
    } else {
        menu.entries.push_back(std::move(entry));
    }
    return true;
}

bool CompareMenuEntryLabels(const TrayMenuEntry& a, const TrayMenuEntry& b)
{
    return lstrcmpW(a.label.c_str(), b.label.c_str()) < 0;
}

bool isFile(const std::u16string& path)
{
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RunProgram(HWND window, const std::u16string& path)
{
    if (path.empty()) return;
    std::u16string commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    // A program that cannot start is passed over silently, as the menu has always done.
    if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return;
    }
    // A program whose manifest asks for administrator rights (the driver utility) cannot be started
    // by CreateProcess from the unelevated tray: the shell starts it, asking for consent as the
    // machine's consent setting says. A refusal is passed over silently too.
    if (GetLastError() == ERROR_ELEVATION_REQUIRED)
        (void)ShellExecuteW(window, u"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);  // its answer is the refusal or the start
}

void ShowTrayMenu(HWND window)
{
    state->menu = LoadMenuEntries();
    HMENU popup = CreatePopupMenu();
    if (!popup) return;
    for (const MenuItem& item : MenuItems(state->menu)) {
        if (item.command == 0) {
            (void)AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);  // a missing separator leaves the items usable
        } else {
            (void)AppendMenuW(popup, MF_STRING, item.command, item.label.c_str());
        }
    }
    POINT at{};
    if (!GetCursorPos(&at)) at = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    (void)SetForegroundWindow(window);  // so that the menu closes when the user clicks elsewhere
    (void)TrackPopupMenu(popup, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, at.x, at.y, 0, window, nullptr);  // the choice arrives as WM_COMMAND
    (void)PostMessageW(window, WM_NULL, 0, 0);
    (void)DestroyMenu(popup);
}

}  // namespace

TrayMenu LoadMenuEntries()
{
    TrayMenu menu;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMenuKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return menu;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256] = {};
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        (void)LoadMenuEntry(key, std::u16string(reinterpret_cast<const char16_t*>(name), length), menu);  // an incomplete entry is left out
    }
    RegCloseKey(key);
    std::stable_sort(menu.entries.begin(), menu.entries.end(), CompareMenuEntryLabels);
    return menu;
}

std::vector<MenuItem> MenuItems(const TrayMenu& menu)
{
    std::vector<MenuItem> items;
    const bool withDefault = !menu.defaultEntry.label.empty() && isFile(menu.defaultEntry.path);
    if (withDefault) items.push_back({IDM_DEFAULT_ENTRY, menu.defaultEntry.label});
    bool first = true;
    for (std::size_t n = 0; n < menu.entries.size(); ++n) {
        const TrayMenuEntry& entry = menu.entries[n];
        if (entry.label.empty() || !isFile(entry.path)) continue;  // its number stays reserved
        if (first && withDefault) items.push_back({0, u""});
        first = false;
        items.push_back({static_cast<UINT>(IDM_FIRST_ENTRY + n), entry.label});
    }
    return items;
}

NOTIFYICONDATAW MakeIconData(HWND window, HICON icon)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 0;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_NOTIFYICON_CALLBACK;
    data.hIcon = icon;
    const std::u16string_view tip(kTip);
    std::copy_n(tip.begin(), std::min<std::size_t>(tip.size(), 127), data.szTip);
    return data;
}

int AddTrayIcon(HWND window)
{
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_TRAY_LARGE));
    NOTIFYICONDATAW data = MakeIconData(window, icon);
    int result = 0;
    for (;;) {
        if (Shell_NotifyIconW(NIM_ADD, &data)) {
            result = 1;
            break;
        }
        const DWORD e = GetLastError();
        if (e != ERROR_SUCCESS && e != ERROR_TIMEOUT) break;
        // The shell may have added it before it timed out.
        if (Shell_NotifyIconW(NIM_MODIFY, &data)) {
            result = 1;
            break;
        }
        Sleep(1000);
    }
    (void)DestroyIcon(icon);
    return result;
}

int DeleteTrayIcon(HWND window)
{
    NOTIFYICONDATAW data = MakeIconData(window, nullptr);
    data.uFlags = 0;
    for (;;) {
        if (Shell_NotifyIconW(NIM_DELETE, &data)) return 1;
        const DWORD e = GetLastError();
        if (e == ERROR_SUCCESS) return 1;
        if (e != ERROR_TIMEOUT) return 0;
        if (Shell_NotifyIconW(NIM_MODIFY, &data)) return 1;
        Sleep(1000);
    }
}

LRESULT CALLBACK TrayWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (state && state->taskbarCreated != 0 && message == state->taskbarCreated) {
        (void)AddTrayIcon(hWnd);  // the shell restarted: the icon again (a refusal leaves it off)
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        state->taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
        if (trayicon::ReadShowIcon()) (void)AddTrayIcon(hWnd);  // without the shell the window still serves
        return 0;
    case WM_WINDOWPOSCHANGING: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        pos->flags &= ~SWP_SHOWWINDOW;
        pos->flags |= SWP_NOMOVE | SWP_NOSIZE;
        return 0;
    }
    case WM_NOTIFYICON_CALLBACK:
        if (static_cast<UINT>(lParam) == WM_LBUTTONDBLCLK) {
            state->menu = LoadMenuEntries();
            RunProgram(hWnd, state->menu.defaultEntry.path);
        } else if (static_cast<UINT>(lParam) == WM_RBUTTONUP) {
            ShowTrayMenu(hWnd);
        }
        return 0;
    case WM_NOTIFYICON_SHOW:
        return wParam ? AddTrayIcon(hWnd) : DeleteTrayIcon(hWnd);
    case WM_NOTIFYICON_RELOAD:
        return 0;
    case WM_COMMAND: {
        const UINT command = LOWORD(wParam);
        if (command == IDM_EXIT) {
            DestroyWindow(hWnd);
            return 0;
        }
        if (command == IDM_DEFAULT_ENTRY) {
            RunProgram(hWnd, state->menu.defaultEntry.path);
            return 0;
        }
        if (command >= IDM_FIRST_ENTRY && command - IDM_FIRST_ENTRY < state->menu.entries.size()) {
            RunProgram(hWnd, state->menu.entries[command - IDM_FIRST_ENTRY].path);
            return 0;
        }
        return DefWindowProcW(hWnd, message, wParam, lParam);
    }
    case WM_DESTROY:
        (void)DeleteTrayIcon(hWnd);  // the icon goes with the window, or is forgotten with the shell
        state->menu = TrayMenu{};
        if (state->mutex) {
            (void)ReleaseMutex(state->mutex);  // created unowned: nothing to release, as the program has always done
            CloseHandle(state->mutex);
            state->mutex = nullptr;
        }
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hWnd, message, wParam, lParam);
    }
}

int RunTray(std::u16string_view commandLine)
{
    if (HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName)) {
        CloseHandle(running);
        if (commandLine == u"/R" || commandLine == u"/r") {
            if (HWND first = FindWindowW(kWindowClass, kWindowTitle)) (void)PostMessageW(first, WM_NOTIFYICON_RELOAD, 0, 0);
        }
        return 0;
    }
    TrayState tray;
    state = &tray;
    tray.mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &TrayWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_TRAY_LARGE));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(5 + 1));  // COLOR_WINDOW + 1
    wc.lpszClassName = kWindowClass;
    wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_TRAY_SMALL));
    (void)RegisterClassExW(&wc);  // registered once per process; a second run finds it there
    HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, WS_DISABLED | WS_CAPTION, GetSystemMetrics(SM_CXSCREEN),
                                  GetSystemMetrics(SM_CYSCREEN), 0, 0, nullptr, nullptr, instance, nullptr);
    if (!window) {
        if (tray.mutex) CloseHandle(tray.mutex);
        state = nullptr;
        return 1;
    }
    (void)ShowWindow(window, SW_HIDE);  // hidden from the start; it refuses to be shown anyway
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    state = nullptr;
    return static_cast<int>(msg.wParam);
}

}  // namespace jmdtray
