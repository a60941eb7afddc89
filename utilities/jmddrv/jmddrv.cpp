// jmddrv: the Control Panel applet of the driver. One item, which files itself under the Control
// Panel's hardware category and starts the driver's control panel program jmdcpl when opened.
#include <cpl.h>
#include <shellapi.h>
#include <windows.h>
#include <winuser_desktop.h>

#include <string>

#include "jmbase/export.h"

namespace {

// Resources of the applet.
constexpr int IDI_APPLET = 102;
constexpr int IDS_NAME = 101;
constexpr int IDS_INFO = 102;
constexpr const char16_t* kItemName = u"Jemora Quellmark FW Driver";  // string 101
constexpr const char16_t* kLaunchFailed = u"Control Panel could not be launched.";

// The category the item belongs to (4: hardware and sound), stored under the applet's own name.
constexpr DWORD kCategory = 4;
constexpr const char16_t* kCategoryValue = u"%SystemRoot%\\System32\\jmddrv.cpl";
constexpr const char16_t* kCategoryKeyVista =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Extended Properties\\System.ControlPanel.Category";
constexpr const char16_t* kCategoryKeyXp =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Extended Properties\\{305CA226-D286-468e-B848-2B2E8E697B74} 2";

// The install folder, in the 32-bit view of the driver key (the applet is a 64-bit module).
constexpr const char16_t* kInstallKey = u"Software\\Wow6432Node\\JEMORA\\DOVodizu";
constexpr const char16_t* kProgram = u"\\jmdcpl.exe";

void SetCplCategory()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) return;
    const char16_t* keyName = nullptr;
    if (version.dwMajorVersion >= 6) {
        keyName = kCategoryKeyVista;
    } else if (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1) {
        keyName = kCategoryKeyXp;
    } else {
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG e = RegQueryValueExW(key, kCategoryValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A longer value is someone else's: left as it is. The right number: nothing to do.
    const bool keep = e == ERROR_MORE_DATA || (e == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value == kCategory);
    if (!keep) {
        // A failed write leaves the item uncategorised; the applet works without it.
        (void)RegSetValueExW(key, kCategoryValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kCategory), sizeof kCategory);
    }
    RegCloseKey(key);
}

// Starts "<Path>\jmdcpl.exe"; false when the key, the value or the start fails, and when the
// program's path would not fit in MAX_PATH characters.
bool LaunchControlPanel()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BOOL reflectionDisabled = TRUE;
    const bool restoreReflection = RegQueryReflectionKey(key, &reflectionDisabled) == ERROR_SUCCESS && !reflectionDisabled &&
                                   RegDisableReflectionKey(key) == ERROR_SUCCESS;
    WCHAR path[MAX_PATH + 1] = {};
    DWORD type = 0;
    DWORD size = sizeof path - sizeof(WCHAR);  // room for a terminator the value may lack
    const LONG e = RegQueryValueExW(key, u"Path", nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    if (restoreReflection) (void)RegEnableReflectionKey(key);  // the key closes next; its switch goes with it
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || type != REG_SZ) return false;
    std::u16string program(reinterpret_cast<const char16_t*>(path), size / sizeof(WCHAR));
    while (!program.empty() && program.back() == 0) program.pop_back();
    program += kProgram;
    if (program.size() > MAX_PATH) return false;  // no room for the program's path: refused, nothing cut
    std::u16string commandLine;                   // empty: the program gets no arguments
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace

extern "C" JM_EXPORT LONG APIENTRY CPlApplet(HWND hwndCpl, UINT msg, LPARAM, LPARAM lParam2)
{
    switch (msg) {
    case CPL_INIT:
        return 1;
    case CPL_GETCOUNT:
        return 1;
    case CPL_INQUIRE: {
        auto* info = reinterpret_cast<CPLINFO*>(lParam2);
        if (info) {
            info->idIcon = IDI_APPLET;
            info->idName = IDS_NAME;
            info->idInfo = IDS_INFO;
            info->lData = 0;
        }
        SetCplCategory();
        return 0;
    }
    case CPL_DBLCLK:
        if (!LaunchControlPanel()) (void)MessageBoxW(hwndCpl, kLaunchFailed, kItemName, MB_OK | MB_ICONWARNING);  // one button: OK
        return 0;
    default:
        return 0;
    }
}
