// jkmdutility: the driver utility. A dialog for the IEEE 1394 buffer size and transmission speed the
// bus driver applies when it connects units (two values of HKLM SOFTWARE\JEMORA\DOVodizu\DriverEnv,
// 64-bit view), and the offer to restart Windows afterwards.
#pragma once

#include <afxwin.h>

#include <cstdint>

namespace jkmdutility {

// Dialog and control ids, strings.
constexpr UINT IDD_JKMDDRIVERUTILITY_DIALOG = 102;
constexpr UINT IDD_REBOOT_REQUIRED = 129;
constexpr UINT IDR_MAINFRAME = 128;
constexpr int IDC_BUFFER_SMALL = 1000;
constexpr int IDC_BUFFER_MEDIUM = 1001;
constexpr int IDC_BUFFER_LARGE = 1002;
constexpr int IDC_SPEED_S400 = 1003;
constexpr int IDC_SPEED_S200 = 1004;
constexpr int IDC_RESTART_NOW = 6;
constexpr int IDC_RESTART_LATER = 7;

constexpr const char16_t* kMutexName = u"Jkmd_Driver_Utility_Mutex-Object";
constexpr const char16_t* kWindowProperty = u"Jkmd_Driver_Utility_Dlg_091120";
constexpr const char16_t* kDialogTitle = u"Jemora Quellmark FW Driver Utility";

// The string table: 130 the version too old, 131 not installed, 132 the restart failed, 142 the
// caption of every error box; null for another id.
const char16_t* LoadResourceString(UINT id);
constexpr UINT IDS_VERSION_TOO_OLD = 130;
constexpr UINT IDS_NOT_INSTALLED = 131;
constexpr UINT IDS_RESTART_FAILED = 132;
constexpr UINT IDS_ERROR = 142;
// The box a failed settings write shows (caption 142, error icon).
constexpr const char16_t* kWriteFailed = u"Failed to write the IEEE1394 settings.";

// Buffer presets, as "ibsData" holds them (four 32-bit values).
struct BufferPreset {
    std::uint32_t values[4];
};
inline constexpr BufferPreset kBufferPresets[3] = {{{5, 4, 10, 4}}, {{8, 8, 16, 8}}, {{3, 24, 6, 24}}};
constexpr DWORD kSpeedS200 = 2;
constexpr DWORD kSpeedS400 = 4;

enum DriverVersion { kVersionUsable = 0, kNotInstalled = 1, kVersionTooOld = 2 };
[[nodiscard]] int CheckDriverVersion();

struct TransferSettings {
    int buffer = 0;  // 0 Small, 1 Medium, 2 Large, -1 none of them
    int speed = 0;   // 0 S400, 1 S200, -1 none
};
[[nodiscard]] TransferSettings ReadTransferSettings();

constexpr unsigned kChangeBuffer = 1;
constexpr unsigned kChangeSpeed = 2;
// True when every write the mask asks for succeeded.
[[nodiscard]] bool WriteTransferSettings(int buffer, unsigned changeMask, bool s200);
// Switches SeShutdownPrivilege on and asks Windows to restart; true on success.
[[nodiscard]] bool RestartComputer();

class CjmdRebootRequiredDlg : public CDialog {
public:
    explicit CjmdRebootRequiredDlg(CWnd* pParent = nullptr) : CDialog(IDD_REBOOT_REQUIRED, pParent) {}
    void OnButton(int id) override;
};

class CJKMDDriverUtilityDlg : public CDialog {
public:
    explicit CJKMDDriverUtilityDlg(CWnd* pParent = nullptr) : CDialog(IDD_JKMDDRIVERUTILITY_DIALOG, pParent) {}
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnDestroy() override;
    const TransferSettings& Initial() const { return initial_; }

private:
    void errorBox(const char16_t* text);
    TransferSettings initial_;
};

// The program: a second start fronts the open dialog and ends; the first runs the dialog under the
// program's mutex. The program's exit code (0).
int RunDriverUtility();

}  // namespace jkmdutility
