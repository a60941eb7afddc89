// The driver utility's dialogs, its registry values and the restart.
#include "driverutility.h"

#include <commctrl.h>
#include <securitybaseapi.h>
#include <winreg.h>
#include <winuser_desktop.h>

#include <cstring>
#include <string>

namespace jkmdutility {

namespace {

// Read through the 32-bit registry view, while kDriverEnvKey is used through the 64-bit one. On
// 64-bit Windows these views of SOFTWARE are stored apart, so the two keys are not parent and
// child there despite their paths.
constexpr const char16_t* kEnvKey = u"SOFTWARE\\Jemora\\DOVodizu\\env";
constexpr const char16_t* kDriverEnvKey = u"SOFTWARE\\Jemora\\DOVodizu\\DriverEnv";
constexpr const char16_t* kBufferValue = u"ibsData";
constexpr const char16_t* kSpeedValue = u"bsCustom";
constexpr unsigned kRequiredVersion[3] = {1, 5, 2};

// The radio buttons stand in the order of the setting indexes: Small, Medium, Large are 0, 1, 2,
// and S400, S200 are 0, 1.
const AFX_DLGTEMPLATE kMainDialog = {
    IDD_JKMDDRIVERUTILITY_DIALOG,
    kDialogTitle,
    {
        {AFX_DLGITEM::Icon, IDC_STATIC, u"#128", true},
        {AFX_DLGITEM::GroupBox, IDC_STATIC, u"IEEE1394 Buffer Size", true},
        {AFX_DLGITEM::AutoRadioButton, IDC_BUFFER_SMALL, u"Small [Default]", true},
        {AFX_DLGITEM::AutoRadioButton, IDC_BUFFER_MEDIUM, u"Medium"},
        {AFX_DLGITEM::AutoRadioButton, IDC_BUFFER_LARGE, u"Large"},
        {AFX_DLGITEM::GroupBox, IDC_STATIC, u"IEEE1394 Transmission Speed", true},
        {AFX_DLGITEM::AutoRadioButton, IDC_SPEED_S400, u"S400 [Default]", true},
        {AFX_DLGITEM::AutoRadioButton, IDC_SPEED_S200, u"S200"},
        {AFX_DLGITEM::DefPushButton, IDOK, u"OK", true},
        {AFX_DLGITEM::PushButton, IDCANCEL, u"Cancel"},
    },
};
const AFX_DLGTEMPLATE kRebootDialog = {
    IDD_REBOOT_REQUIRED,
    kDialogTitle,
    {
        {AFX_DLGITEM::Text, IDC_STATIC,
         u"Your computer needs to be restarted for the changes to take effect. \nDo you want to restart your computer now?", true},
        {AFX_DLGITEM::DefPushButton, IDC_RESTART_NOW, u"Restart Now", true},
        {AFX_DLGITEM::PushButton, IDC_RESTART_LATER, u"Restart Later"},
    },
};

// The templates are the program's resources: there from its start.
const bool kTemplatesRegistered = AfxRegisterDialogTemplate(&kMainDialog) && AfxRegisterDialogTemplate(&kRebootDialog);

// The leading number of text from at (0 when there is none), and where the next part starts.
unsigned versionPart(const std::u16string& text, std::size_t& at)
{
    // For "1.5.2" successive calls give 1, 5 and 2, with at moving to 2, 4 and then the end. Once
    // the text is used up each call gives 0, so "1.5" reads as 1.5.0.
    unsigned value = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        // Further digits are passed over once value has reached 100000, so a long run of digits
        // cannot overflow and value stays below 1000000.
        if (value < 100000) value = value * 10 + static_cast<unsigned>(text[at] - u'0');
        ++at;
    }
    // Whatever follows the digits is skipped up to the next dot, so "5b.2" reads as 5 and then 2.
    const std::size_t dot = text.find(u'.', at);
    at = dot == std::u16string::npos ? text.size() : dot + 1;
    return value;
}

}  // namespace

// The texts are literals, so the caller has nothing to free. An id not listed gives a null
// pointer.
const char16_t* LoadResourceString(UINT id)
{
    switch (id) {
    case IDS_VERSION_TOO_OLD:
        return u"This program cannot work with the current version of Jemora Quellmark FW Driver.\nUpdate it to V1.5.2 or later.";
    case IDS_NOT_INSTALLED:
        return u"Jemora Quellmark FW Driver is not installed.";
    case IDS_RESTART_FAILED:
        return u"Failed to restart your computer.";
    case IDS_ERROR:
        return u"Error";
    default:
        return nullptr;
    }
}

// A missing key, a missing value, a value that is not REG_SZ and one too long for the buffer are
// all reported as kNotInstalled.
int CheckDriverVersion()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return kNotInstalled;
    WCHAR buffer[64] = {};
    DWORD type = 0;
    // One character is held back from the query. A registry string may be stored without its
    // terminator, and the zeroed last element then still ends the text.
    DWORD size = sizeof buffer - sizeof(WCHAR);
    const LONG e = RegQueryValueExW(key, u"version", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || type != REG_SZ) return kNotInstalled;
    const std::u16string version(reinterpret_cast<const char16_t*>(buffer));
    std::size_t at = 0;
    // The first part that differs decides, compared as a number: 1.10.0 is usable because 10 > 5,
    // 1.5.1 is too old, and 2.0 is settled at its first part. Equal in all three parts counts as
    // usable.
    for (unsigned required : kRequiredVersion) {
        const unsigned part = versionPart(version, at);
        if (part > required) return kVersionUsable;
        if (part < required) return kVersionTooOld;
    }
    return kVersionUsable;
}

// Turns the stored values into button indexes. A missing value is the default, index 0; a value
// that is present but matches no choice becomes -1, so that the dialog can show it as unselected
// instead of passing it off as the default.
TransferSettings ReadTransferSettings()
{
    TransferSettings settings;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverEnvKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return settings;
    BufferPreset data{};
    DWORD type = 0;
    DWORD size = sizeof data;
    LONG e = RegQueryValueExW(key, kBufferValue, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (e == ERROR_FILE_NOT_FOUND) {
        settings.buffer = 0;
    } else {
        settings.buffer = -1;
        // The size must match as well, since a shorter value would leave the rest of data zeroed
        // and could be compared as if it were whole.
        if (e == ERROR_SUCCESS && type == REG_BINARY && size == sizeof data) {
            for (int i = 0; i < 3; ++i)
                if (std::memcmp(&data, &kBufferPresets[i], sizeof data) == 0) settings.buffer = i;
        }
    }
    DWORD speed = 0;
    // The first query has overwritten size with the byte count of its own value, so it has to be
    // set again.
    size = sizeof speed;
    e = RegQueryValueExW(key, kSpeedValue, nullptr, &type, reinterpret_cast<BYTE*>(&speed), &size);
    if (e == ERROR_FILE_NOT_FOUND) {
        settings.speed = 0;
    } else if (e == ERROR_SUCCESS && type == REG_DWORD && size == sizeof speed && (speed == kSpeedS400 || speed == kSpeedS200)) {
        settings.speed = speed == kSpeedS200 ? 1 : 0;
    } else {
        settings.speed = -1;
    }
    RegCloseKey(key);
    return settings;
}

// Writes only the values whose bits are set in changeMask and leaves the other untouched. Defaults
// are stored by deleting the value, which ReadTransferSettings reads back as index 0. A failure in
// one part does not stop the other, and the result is true only if each requested change
// succeeded.
bool WriteTransferSettings(int buffer, unsigned changeMask, bool s200)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverEnvKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // A value already missing is what deleting it means: the default.
    auto deleted = [](LONG e) { return e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND; };
    bool ok = true;
    if (changeMask & kChangeBuffer) {
        if (buffer == 0) {
            // The registry call stands before "&& ok" so that it is made even after an earlier
            // failure; the other way round, short-circuiting would skip it.
            ok = deleted(RegDeleteValueW(key, kBufferValue)) && ok;
        } else if (buffer == 1 || buffer == 2) {
            const BufferPreset& preset = kBufferPresets[buffer];
            ok = RegSetValueExW(key, kBufferValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&preset), sizeof preset) == ERROR_SUCCESS &&
                 ok;
        } else {
            ok = false;  // no preset to store
        }
    }
    if (changeMask & kChangeSpeed) {
        if (s200) {
            const DWORD value = kSpeedS200;
            ok = RegSetValueExW(key, kSpeedValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS && ok;
        } else {
            ok = deleted(RegDeleteValueW(key, kSpeedValue)) && ok;
        }
    }
    RegCloseKey(key);
    return ok;
}

// Windows lets a process restart the machine only with the shutdown privilege enabled in its
// token, and that privilege is normally held but disabled. It is therefore switched on first, and
// nothing is attempted if that fails.
bool RestartComputer()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges{};
    const bool found = LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) != FALSE;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges returns success even when the account does not hold the privilege;
    // only GetLastError tells, and it must be read before another call such as CloseHandle can
    // change it.
    const bool enabled = found && AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    if (!enabled) return false;
    // A true result means that the restart has been started, not that it is complete.
    return ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_SOFTWARE | SHTDN_REASON_MINOR_HARDWARE_DRIVER) != FALSE;
}

// The button's id becomes the result of DoModal, which OnOK compares with IDC_RESTART_NOW.
void CjmdRebootRequiredDlg::OnButton(int id)
{
    if (id == IDC_RESTART_NOW || id == IDC_RESTART_LATER) EndDialog(id);
}

void CJKMDDriverUtilityDlg::errorBox(const char16_t* text)
{
    (void)MessageBoxW(m_hWnd, text, LoadResourceString(IDS_ERROR), MB_OK | MB_ICONERROR);  // one button: nothing to choose
}

BOOL CJKMDDriverUtilityDlg::OnInitDialog()
{
    HICON icon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
    (void)SetPropW(m_hWnd, kWindowProperty, reinterpret_cast<HANDLE>(1));  // without it a second start finds no dialog to front
    // Checked before any setting is read: without a usable driver the dialog is ended from here
    // and initial_ is not filled from the registry.
    switch (CheckDriverVersion()) {
    case kNotInstalled:
        errorBox(LoadResourceString(IDS_NOT_INSTALLED));
        EndDialog(IDCANCEL);
        return TRUE;
    case kVersionTooOld:
        errorBox(LoadResourceString(IDS_VERSION_TOO_OLD));
        EndDialog(IDCANCEL);
        return TRUE;
    default:
        break;
    }
    // Kept as the baseline against which OnOK decides what has changed.
    initial_ = ReadTransferSettings();
    // Adding the index to the first id relies on the button ids being consecutive and in preset
    // order. At -1 no button is checked.
    if (initial_.buffer >= 0) CheckRadioButton(IDC_BUFFER_SMALL, IDC_BUFFER_LARGE, IDC_BUFFER_SMALL + initial_.buffer);
    if (initial_.speed >= 0) CheckRadioButton(IDC_SPEED_S400, IDC_SPEED_S200, IDC_SPEED_S400 + initial_.speed);
    return TRUE;
}

// Stores only what differs from initial_, then offers a restart. With no button checked the index
// is -1, which equals the -1 of an unrecognised stored value. So if the stored buffer matches no
// preset and the user changes only the speed, the buffer bit stays clear and the custom data
// survives.
void CJKMDDriverUtilityDlg::OnOK()
{
    const int bufferButton = GetCheckedRadioButton(IDC_BUFFER_SMALL, IDC_BUFFER_LARGE);
    const int speedButton = GetCheckedRadioButton(IDC_SPEED_S400, IDC_SPEED_S200);
    const int buffer = bufferButton ? bufferButton - IDC_BUFFER_SMALL : -1;
    const int speed = speedButton ? speedButton - IDC_SPEED_S400 : -1;
    unsigned mask = 0;
    if (buffer != initial_.buffer) mask |= kChangeBuffer;
    if (speed != initial_.speed) mask |= kChangeSpeed;
    // Nothing was changed, so neither a write nor the restart question is needed.
    if (mask == 0) {
        EndDialog(IDOK);
        return;
    }
    if (!WriteTransferSettings(buffer, mask, speed == 1)) {
        // A write that failed is said, not passed over: the driver keeps its old values.
        errorBox(kWriteFailed);
        EndDialog(IDOK);
        return;
    }
    CjmdRebootRequiredDlg reboot(this);
    // RestartComputer runs only after Restart Now; Restart Later leaves the new values stored and
    // simply closes the utility.
    if (reboot.DoModal() == IDC_RESTART_NOW && !RestartComputer()) errorBox(LoadResourceString(IDS_RESTART_FAILED));
    EndDialog(IDOK);
}

void CJKMDDriverUtilityDlg::OnDestroy()
{
    (void)RemovePropW(m_hWnd, kWindowProperty);  // the window goes next; a missing property changes nothing
}

// Lets one dialog run at a time, using a named mutex as the sign that one is open. A second start
// brings the existing dialog to the front and ends with 0 as well.
int RunDriverUtility()
{
    (void)kTemplatesRegistered;
    // Opening succeeds only if the name already exists. The handle is closed at once because its
    // existence is all that matters; keeping it would hold the name beyond the first program's
    // end.
    if (HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName)) {
        CloseHandle(running);
        // The open dialog is the top-level window of the utility's title carrying the property.
        HWND dialog = FindWindowW(u"#32770", kDialogTitle);
        if (dialog && GetPropW(dialog, kWindowProperty) == reinterpret_cast<HANDLE>(1)) {
            if (IsIconic(dialog)) (void)OpenIcon(dialog);
            (void)SetForegroundWindow(dialog);
        }
        return 0;
    }
    // Held until the dialog has ended, since a later start recognises this one by it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    (void)InitCommonControlsEx(&controls);  // the dialog's controls need nothing of them here
    CJKMDDriverUtilityDlg dialog;
    (void)dialog.DoModal();  // the dialog's end is the program's end, whatever it was
    if (mutex) {
        (void)ReleaseMutex(mutex);  // created unowned: nothing to release, as the program has always done
        // Closing the last handle removes the name, so the next start opens its own dialog.
        CloseHandle(mutex);
    }
    return 0;
}

}  // namespace jkmdutility
