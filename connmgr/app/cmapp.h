// The connection manager program jmdcm: the application object CZuCMApp (start-up, first idle,
// the connection's start and restart, the device counts, the new-card finder, the conflicting
// software check, shut-down), the hidden frame CMainFrame (device-change notifications, the
// connection timer), the device counter CDetectDevice, and the empty document and view the
// single-document frame needs. Everything here runs on the program's user-interface thread.
#pragma once

#include <afxwin.h>
#include <dbt.h>

#include <memory>
#include <mutex>
#include <string>

#include "connmgr/connection.h"

namespace connmgr {

inline constexpr UINT WM_CONNMGR_SETTIMER = WM_USER + 0x190;
inline constexpr UINT_PTR kConnectionTimerId = 1;
inline constexpr UINT kResourceId = 128;
inline constexpr WCHAR kMutexName[] = u"Zu_CONNECTION_MANAGER_080509_Mutex-Object";
inline constexpr WCHAR kPropertyName[] = u"Zu_CONNECTION_MANAGER_080509";
inline constexpr WCHAR kFrameClass[] = u"JMDCM_CLASSNAME";
inline constexpr WCHAR kFrameTitle[] = u"JMDCM";
inline constexpr WCHAR kMessageTitle[] = u"Jemora Quellmark FW Driver";
inline constexpr WCHAR kStartupError[] = u"Failed to initialize.";
inline constexpr WCHAR kBusDevicePrefix[] = u"Jemora Quellmark FW Bus";
inline constexpr WCHAR kBusInterfaceName[] = u"\\\\?\\V1394#JMDBUS#";
inline constexpr WCHAR kInstallKey[] = u"SOFTWARE\\JEMORA\\DOVodizu";
inline constexpr const WCHAR* kUninstallKeys[2] = {
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\InstallShield_{5A1C0E27-3B94-4D6E-A8F0-2C7B91D34E58}",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\InstallShield_{C3E8F602-71AD-4B5C-9E14-8D0B6F2A7C39}"};
// The 1394 host controllers' setup class and device interface class.
inline constexpr GUID kHostControllerClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
// The media setup class (the driver package's bus device).
inline constexpr GUID kMediaClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID kBusInterfaceClass = {0x1EE622A9, 0x0025, 0x4619, {0xAF, 0xCB, 0xC4, 0x22, 0xB9, 0x4B, 0xE2, 0xDD}};

// Counts or removes the present devices of a setup class, optionally only those whose device
// description begins with a prefix.
class CDetectDevice {
public:
    CDetectDevice(const GUID& setupClass, const WCHAR* prefix = nullptr) : class_(setupClass), prefix_(prefix) {}
    virtual ~CDetectDevice() = default;
    // Devices started without a problem.
    virtual ULONG CountStarted();
    virtual ULONG CountPresent();
    // Removes the devices of every class with the prefix and a problem (problem 1, not configured,
    // only with the switch), then has the root re-enumerated; 1 when one was removed.
    virtual ULONG RemoveMatching(BOOL includeNotConfigured);
    // 1 when a present device of any class has the prefix.
    virtual ULONG ExistsAny();

private:
    ULONG walk(const GUID* cls, bool started, bool problemsOnly, BOOL includeNotConfigured, bool remove = false);
    GUID class_;
    const WCHAR* prefix_;
};

class CZuCMDoc : public CDocument {
    DECLARE_DYNCREATE(CZuCMDoc)
};

class CZuCMView : public CScrollView {
    DECLARE_DYNCREATE(CZuCMView)
public:
    void OnDraw(HDC) override {}
};

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    BOOL OnCreateClient(CREATESTRUCTW* lpcs, CCreateContext* pContext) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void BringToForeground();

    void OnTimer(UINT_PTR nIDEvent);
    void OnClose();
    void OnEndSession(BOOL bEnding);
    void OnWindowPosChanging(WINDOWPOS* lpwndpos);

    UINT_PTR timerId = 0;  // the running timer, 0 none

    DECLARE_MESSAGE_MAP()
};

class CZuCMApp : public CWinApp {
public:
    CZuCMApp();
    ~CZuCMApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL OnIdle(LONG lCount) override;

    ULONG StartConnection();
    ULONG RestartConnection();
    ULONG ReopenTransferLibrary();
    void RecountDevices();
    DWORD RunNewCardFinder();
    // 0 (found set when an older product is installed; its message was shown) or a registry error.
    LONG CheckConflictingSoftware(bool* found);
    // WM_DEVICECHANGE of the frame.
    void OnDeviceChange(WPARAM wParam, LPARAM lParam);
    void StartupError();

    CMainFrame* frame() const { return static_cast<CMainFrame*>(m_pMainWnd); }

    std::unique_ptr<CZuConnection> connection;
    HANDLE mutex = nullptr;
    bool secondInstance = false;
    bool comInitialized = false;
    bool firstIdleDone = false;
    bool timerRunning = false;
    bool connectionStarted = false;
    HDEVNOTIFY notifications[2] = {};
    WCHAR finderCommand[260] = {};
    ULONG hostControllers = 0;
    ULONG busDevices = 0;
    std::recursive_mutex appLock;
    HWND frameWindow = nullptr;  // kept for the property's removal at exit

private:
    void unregisterNotifications();
};

CZuCMApp* TheApp();

}  // namespace connmgr
