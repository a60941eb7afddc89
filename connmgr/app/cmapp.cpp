// The connection manager program: start-up, the first idle, the connection's start and restart,
// the device counts and the new-card finder, the conflicting-software check, the hidden frame and
// the shut-down.
#include "cmapp.h"

#include <cfgmgr32.h>
#include <commctrl.h>
#include <objbase.h>
#include <setupapi.h>
#include <wingdi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace connmgr {

namespace {

// Set once RegisterClassW has succeeded, so ExitInstance unregisters the class only when this
// process registered it.
bool gClassRegistered = false;  // the frame's window class (unregistered at exit)

// Folds A to Z only and leaves other characters alone; OnDeviceChange passes both sides of its
// comparison through it.
std::u16string lower(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

// A REG_SZ value of at most `room` bytes, cut (never overrun) when it is longer; ERROR_FILE_NOT_FOUND
// when it is missing.
LONG readText(HKEY key, const WCHAR* name, DWORD room, std::u16string& out)
{
    // The extra zeroed character keeps the text terminated even if the stored value has no
    // terminator of its own.
    std::vector<BYTE> buffer(room + sizeof(WCHAR), 0);
    DWORD type = 0, size = room;
    LONG e = RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size);
    // The failed call has put the value's full size in `size`, which the second read uses for its
    // buffer.
    if (e == ERROR_MORE_DATA) {
        // Read whole, then cut to the room the value may take.
        std::vector<BYTE> whole(size + sizeof(WCHAR), 0);
        DWORD wholeSize = size;
        e = RegQueryValueExW(key, name, nullptr, &type, whole.data(), &wholeSize);
        if (e == ERROR_SUCCESS) {
            std::memcpy(buffer.data(), whole.data(), room);
            size = room;
        }
    }
    if (e != ERROR_SUCCESS) return e;
    // A value of another type counts as missing, so callers handle both cases with one test.
    if (type != REG_SZ) return ERROR_FILE_NOT_FOUND;
    const auto* text = reinterpret_cast<const WCHAR*>(buffer.data());
    // `size` is in bytes and may include the terminator; the text ends at the first null or at the
    // last whole character.
    size_t n = 0;
    while (n < size / sizeof(WCHAR) && text[n]) ++n;
    out.assign(text, n);
    return ERROR_SUCCESS;
}

}  // namespace

CZuCMApp* TheApp()
{
    // The cast keeps a null from AfxGetApp null, which is why the frame's handlers test the
    // result.
    return static_cast<CZuCMApp*>(AfxGetApp());
}

// ---- The device counter ----

ULONG CDetectDevice::walk(const GUID* cls, bool started, bool problemsOnly, BOOL includeNotConfigured, bool remove)
{
    // A null class searches the present devices of all setup classes; otherwise the search stays
    // within the given one. A set that can't be opened counts as no devices.
    HDEVINFO set = SetupDiGetClassDevsW(cls, nullptr, nullptr, DIGCF_PRESENT | (cls ? 0 : DIGCF_ALLCLASSES));
    if (set == INVALID_HANDLE_VALUE) return 0;
    ULONG count = 0;
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        // The description must start with the prefix, case included. A device whose description
        // can't be read is skipped; one longer than 1024 bytes is read again with the size the
        // first call reported.
        if (prefix_) {
            std::vector<BYTE> buffer(1024, 0);
            DWORD needed = 0;
            DWORD type = 0;
            if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, &type, buffer.data(), DWORD(buffer.size()), &needed)) {
                if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) continue;
                buffer.assign(needed + sizeof(WCHAR), 0);
                if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, &type, buffer.data(), needed, &needed)) continue;
            }
            buffer.insert(buffer.end(), sizeof(WCHAR), 0);  // terminated
            const auto* text = reinterpret_cast<const WCHAR*>(buffer.data());
            const size_t length = std::char_traits<char16_t>::length(prefix_);
            // The length is checked first so that memcmp stays inside the description when it is
            // shorter than the prefix.
            if (std::char_traits<char16_t>::length(text) < length || std::memcmp(text, prefix_, length * sizeof(WCHAR)) != 0) continue;
        }
        ULONG status = 0, problem = 0;
        // A device whose status can't be read fails both status filters below, but still counts
        // when neither filter is on.
        const bool known = CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0) == CR_SUCCESS;
        if (started && !(known && (status & DN_STARTED) && problem == 0)) continue;
        // Problem code 1 passes only with includeNotConfigured; a device with DN_HAS_PROBLEM and,
        // say, code 28 passes either way.
        if (problemsOnly && !(known && (status & DN_HAS_PROBLEM) && (problem != 1 || includeNotConfigured))) continue;
        // A device that could not be removed is left out of the count, so with `remove` the result
        // is the number actually removed.
        if (remove && !SetupDiRemoveDevice(set, &data)) continue;
        ++count;
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

ULONG CDetectDevice::CountStarted()
{
    return walk(&class_, true, false, FALSE);
}

ULONG CDetectDevice::CountPresent()
{
    return walk(&class_, false, false, FALSE);
}

ULONG CDetectDevice::RemoveMatching(BOOL includeNotConfigured)
{
    // The search covers all classes, not class_, and takes only devices that report a problem. The
    // result is 1 or 0, not the number removed.
    if (walk(nullptr, false, true, includeNotConfigured, true) == 0) return 0;
    // Enumerating again from the root of the device tree lets Windows find the removed devices
    // anew, without a restart or replugging.
    DEVINST root = 0;
    if (CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS)
        (void)CM_Reenumerate_DevNode(root, CM_REENUMERATE_NORMAL);  // something was removed either way
    return 1;
}

ULONG CDetectDevice::ExistsAny()
{
    // Without a prefix every present device would match, so the answer is then 0 without a search.
    return prefix_ && walk(nullptr, false, false, FALSE) > 0 ? 1 : 0;
}

// ---- Document and view ----

IMPLEMENT_DYNCREATE(CZuCMDoc, CDocument)
IMPLEMENT_DYNCREATE(CZuCMView, CScrollView)

// ---- The frame ----

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_ENDSESSION()
ON_WM_TIMER()
ON_WM_CLOSE()
ON_WM_WINDOWPOSCHANGING()
END_MESSAGE_MAP()

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    // Without this style MFC leaves the title alone instead of adding the document's name to it.
    cs.style &= ~FWS_ADDTOTITLE;
    // The class must already be registered when the frame is created, so InitInstance registers it
    // before ProcessShellCommand.
    cs.lpszClass = kFrameClass;
    cs.lpszName = kFrameTitle;
    // The top left corner lies just past the screen's bottom right one: on a 1920 x 1080 screen
    // the frame starts at (1920, 1080).
    cs.x = GetSystemMetrics(SM_CXSCREEN);
    cs.y = GetSystemMetrics(SM_CYSCREEN);
    cs.dwExStyle = WS_EX_TOOLWINDOW;
    return TRUE;
}

BOOL CMainFrame::OnCreateClient(CREATESTRUCTW*, CCreateContext* pContext)
{
    return CreateView(pContext, AFX_IDW_PANE_FIRST) != nullptr;
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // wParam is the timer's id and lParam its period in ms; a period of 0 stops the running timer.
    // StartConnection and RestartConnection send this with appLock held, so this branch must not
    // take that lock.
    if (message == WM_CONNMGR_SETTIMER) {
        if (lParam != 0) {
            // timerId changes only when the timer was really set, so OnTimer and the KillTimer
            // calls can take a nonzero id as a live timer.
            if (SetTimer(wParam, UINT(lParam), nullptr)) timerId = wParam;
        } else {
            if (timerId) KillTimer(timerId);
            timerId = 0;
        }
    } else if (message == WM_DEVICECHANGE) {
        if (CZuCMApp* app = TheApp()) app->OnDeviceChange(wParam, lParam);
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

void CMainFrame::BringToForeground()
{
    // Windows restricts which process may take the foreground. Sharing the input state of the
    // thread that owns it, with the lock timeout at 0 meanwhile, gets round that; the timeout is
    // put back and the threads are detached afterwards.
    const HWND foreground = GetForegroundWindow();
    const DWORD theirs = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD ours = GetCurrentThreadId();
    (void)AttachThreadInput(ours, theirs, TRUE);
    // Reading the timeout takes a pointer to `saved`, but setting it takes the value itself in the
    // pointer argument, hence the cast further down.
    DWORD saved = 0;
    (void)SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &saved, 0);
    (void)SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDCHANGE | SPIF_UPDATEINIFILE);
    (void)SetForegroundWindow(m_hWnd);
    (void)BringWindowToTop(m_hWnd);
    (void)SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(saved)),
                                SPIF_SENDCHANGE | SPIF_UPDATEINIFILE);
    (void)AttachThreadInput(ours, theirs, FALSE);
}

void CMainFrame::OnTimer(UINT_PTR nIDEvent)
{
    CZuCMApp* app = TheApp();
    if (nIDEvent != timerId || !timerId || !app) {
        CFrameWnd::OnTimer(nIDEvent);
        return;
    }
    // A tick that falls into a pending bus reset or a running request is dropped, and the next
    // period tries again. timerRunning also stops a WM_TIMER that was already queued when the
    // timer was killed.
    if (app->connection && !app->connection->busResetPending() && !app->connection->requestInProgress() && app->timerRunning)
        (void)app->connection->OnTimer();
}

void CMainFrame::OnClose()
{
    if (timerId) KillTimer(timerId);
    timerId = 0;
    CFrameWnd::OnClose();
}

void CMainFrame::OnEndSession(BOOL bEnding)
{
    // Windows may end the process as soon as this message returns, so the cleanup can't be left to
    // ExitInstance. Pointers and flags are cleared on the way, so that an ExitInstance that does
    // run repeats nothing.
    if (bEnding) {
        if (timerId) KillTimer(timerId);
        timerId = 0;
        if (CZuCMApp* app = TheApp()) {
            std::lock_guard g(app->appLock);
            for (HDEVNOTIFY& n : app->notifications) {
                if (n) (void)UnregisterDeviceNotification(n);
                n = nullptr;
            }
            // The connection goes before CoUninitialize, the reverse of the order in InitInstance.
            app->connection.reset();  // the streams stop, the units leave the driver, the preferences are saved
            if (app->comInitialized) CoUninitialize();
            app->comInitialized = false;
        }
    }
    CFrameWnd::OnEndSession(bEnding);
}

void CMainFrame::OnWindowPosChanging(WINDOWPOS* lpwndpos)
{
    // The frame never shows, moves or resizes.
    lpwndpos->flags &= ~SWP_SHOWWINDOW;
    lpwndpos->flags |= SWP_NOSIZE | SWP_NOMOVE;
}

// ---- The application ----

CZuCMApp::CZuCMApp() : CWinApp(u"jmdcm") {}

CZuCMApp::~CZuCMApp()
{
    connection.reset();
}

void CZuCMApp::StartupError()
{
    (void)MessageBoxW(nullptr, kStartupError, kMessageTitle, MB_TOPMOST | MB_ICONERROR);
}

// On FALSE, MFC skips the message loop and calls ExitInstance, which undoes the steps already
// done. The failing steps therefore return without cleaning up, and each resource must be recorded
// in its member or flag as soon as it exists.
BOOL CZuCMApp::InitInstance()
{
    // 1.
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    (void)InitCommonControlsEx(&icc);
    if (!CWinApp::InitInstance()) return FALSE;
    // 2. One instance per session.
    mutex = CreateMutexW(nullptr, TRUE, kMutexName);
    if (!mutex) {
        StartupError();
        return FALSE;
    }
    // CreateMutexW succeeds even when the mutex exists, and only the last error tells the cases
    // apart, so no other call may come between. The second instance leaves without a message.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        secondInstance = true;
        return FALSE;
    }
    // 3.
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    // MFC puts its own window procedure in place when it creates the frame, so the class needs
    // only the default one.
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = m_hInstance;
    wc.hIcon = LoadIconW(m_hInstance, MAKEINTRESOURCEW(kResourceId));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = kFrameClass;
    if (!RegisterClassW(&wc)) {
        StartupError();
        return FALSE;
    }
    gClassRegistered = true;
    // 4.
    AddDocTemplate(new CSingleDocTemplate(kResourceId, RUNTIME_CLASS(CZuCMDoc), RUNTIME_CLASS(CMainFrame), RUNTIME_CLASS(CZuCMView)));
    CCommandLineInfo info;
    ParseCommandLine(info);
    // With no file on the command line this opens a new document, and the template creates the
    // frame and view with it.
    if (!ProcessShellCommand(info) || !frame()) return FALSE;
    // The handle is kept apart from the frame object because ExitInstance still needs it when that
    // object may be gone.
    frameWindow = frame()->m_hWnd;
    // 5.
    frame()->ShowWindow(SW_HIDE);
    frame()->UpdateWindow();
    frame()->BringToForeground();
    // 6.
    bool found = false;
    if (CheckConflictingSoftware(&found) != ERROR_SUCCESS) {
        StartupError();
        return FALSE;
    }
    // No StartupError here: the check has already shown its own message.
    if (found) return FALSE;
    // 7.
    const GUID classes[2] = {kHostControllerClass, kBusInterfaceClass};
    // Both kinds of arrival and removal reach the frame as WM_DEVICECHANGE, which WindowProc
    // passes to OnDeviceChange.
    for (int i = 0; i < 2; ++i) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = classes[i];
        notifications[i] = RegisterDeviceNotificationW(frameWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (!notifications[i]) {
            StartupError();
            return FALSE;
        }
    }
    // 8. The new-card finder's command line: the stored path ends with a backslash.
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            StartupError();
            return FALSE;
        }
        std::u16string path;
        // The room is in bytes: 260 characters, or 520 bytes.
        const LONG read = readText(key, u"PATH", 260 * sizeof(WCHAR), path);
        // The close stands first in the condition so that the key is closed even when the read
        // failed.
        if (RegCloseKey(key) != ERROR_SUCCESS || read != ERROR_SUCCESS) {
            StartupError();
            return FALSE;
        }
        path += u"drivers";
        path += u"\\jmdfnc.exe";
        // A command that is too long is cut to leave space for the terminator.
        const size_t n = std::min<size_t>(path.size(), std::size(finderCommand) - 1);
        std::memcpy(finderCommand, path.data(), n * sizeof(WCHAR));
        finderCommand[n] = 0;
    }
    // 9.
    RecountDevices();
    // With 2 controllers and 1 bus device, for example, the finder runs and start-up waits for it.
    // The counts aren't taken again here, so unless a device change updates them first, the first
    // idle doesn't start the connection and a later bus arrival does.
    if (hostControllers != busDevices && RunNewCardFinder() != 0) {
        StartupError();
        return FALSE;
    }
    // 10.
    if (FAILED(CoInitialize(nullptr))) {
        StartupError();
        return FALSE;
    }
    // FAILED lets S_FALSE through as well, and that result also has to be matched by a
    // CoUninitialize.
    comInitialized = true;
    // 11.
    if (CZuConnection::Create(&connection) != 0) {
        StartupError();
        return FALSE;
    }
    // 12.
    (void)SetPropW(frameWindow, kPropertyName, reinterpret_cast<HANDLE>(1));
    // The property goes on last, so a frame that carries it belongs to a start-up that passed the
    // steps above.
    return TRUE;
}

void CZuCMApp::unregisterNotifications()
{
    for (HDEVNOTIFY& n : notifications) {
        if (n) (void)UnregisterDeviceNotification(n);
        n = nullptr;
    }
}

int CZuCMApp::ExitInstance()
{
    // Cleared before the connection goes, so that a late tick does nothing.
    timerRunning = false;
    if (!secondInstance) {
        // Notifications end first, so that no new device change is sent to a connection being
        // taken down; COM is closed after the connection.
        unregisterNotifications();
        connection.reset();
        if (comInitialized) CoUninitialize();
        comInitialized = false;
        if (gClassRegistered) (void)UnregisterClassW(kFrameClass, m_hInstance);
        gClassRegistered = false;
        if (frameWindow && IsWindow(frameWindow)) (void)RemovePropW(frameWindow, kPropertyName);
        if (mutex) {
            (void)ReleaseMutex(mutex);
            // The name disappears with its last handle. Closing it after the connection is gone
            // keeps a new instance from starting while this one still holds the devices.
            CloseHandle(mutex);
        }
        mutex = nullptr;
    }
    return CWinApp::ExitInstance();
}

BOOL CZuCMApp::OnIdle(LONG lCount)
{
    if (!firstIdleDone) {
        firstIdleDone = true;
        // Equal counts are not enough, since 0 and 0 would start a connection with no hardware.
        // Results other than FWERR_INIT_FAILED let the program go on.
        if (hostControllers == busDevices && hostControllers != 0 && StartConnection() == FWERR_INIT_FAILED) {
            StartupError();
            if (frame()) frame()->SendMessage(WM_CLOSE);
        }
    }
    return CWinApp::OnIdle(lCount);
}

ULONG CZuCMApp::StartConnection()
{
    if (connectionStarted) return 0;
    std::lock_guard g(appLock);
    if (!connection) return FWERR_INIT_FAILED;
    const ULONG result = connection->Connect();
    // Other error codes also count as started: the timer runs, and later calls return 0 at once.
    if (result != FWERR_INIT_FAILED) {
        if (frame()) frame()->SendMessage(WM_CONNMGR_SETTIMER, kConnectionTimerId, kTimerPeriodMs);
        timerRunning = true;
        connectionStarted = true;
    }
    return result;
}

ULONG CZuCMApp::RestartConnection()
{
    std::lock_guard g(appLock);
    if (timerRunning) {
        timerRunning = false;
        if (frame()) frame()->SendMessage(WM_CONNMGR_SETTIMER, kConnectionTimerId, 0);
    }
    // The old connection is destroyed before its successor is created, so the two never exist
    // together. The new one is not connected: with connectionStarted false, the next bus arrival
    // goes through StartConnection.
    connection.reset();
    connectionStarted = false;
    return CZuConnection::Create(&connection) == 0 ? 0 : FWERR_ASYNC_UNAVAILABLE;
}

ULONG CZuCMApp::ReopenTransferLibrary()
{
    return connection ? connection->ReopenTransferLibrary() : 0;
}

void CZuCMApp::RecountDevices()
{
    hostControllers = CDetectDevice(kHostControllerClass).CountStarted();
    busDevices = CDetectDevice(kMediaClass, kBusDevicePrefix).CountStarted();
}

DWORD CZuCMApp::RunNewCardFinder()
{
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    WCHAR command[260] = {};
    // CreateProcessW may write to its command line, so it gets a copy and finderCommand stays
    // intact for the next run.
    std::memcpy(command, finderCommand, sizeof command);
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi)) return GetLastError();
    DWORD result = 0;
    // The calling thread handles no messages until the finder ends, however long that takes.
    const DWORD wait = WaitForSingleObject(pi.hProcess, INFINITE);
    if (wait != WAIT_OBJECT_0) {
        result = wait;
    } else {
        DWORD code = 0;
        // Exit code 0xFFFFFFFF is reported as 6; any other exit code leaves the result at 0.
        if (!GetExitCodeProcess(pi.hProcess, &code)) result = GetLastError();
        else if (code == 0xFFFFFFFFu) result = 6;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

LONG CZuCMApp::CheckConflictingSoftware(bool* found)
{
    *found = false;
    static const WCHAR* const kConflicting[] = {u"1.6.0", u"1.6.1", u"1.6.2"};
    for (const WCHAR* keyName : kUninstallKeys) {
        HKEY key = nullptr;
        const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key);
        if (opened == ERROR_FILE_NOT_FOUND) continue;
        if (opened != ERROR_SUCCESS) return opened;
        std::u16string version, name;
        LONG e = readText(key, u"DisplayVersion", 260, version);
        if (e == ERROR_SUCCESS) e = readText(key, u"DisplayName", 260, name);
        if (e != ERROR_SUCCESS) {
            RegCloseKey(key);
            // An entry without a version or name can't be judged and is passed over; other
            // registry errors end the check and make start-up fail.
            if (e == ERROR_FILE_NOT_FOUND) continue;
            return e;
        }
        if (version.size() > 5) version.resize(5);
        for (const WCHAR* v : kConflicting) {
            if (version != v) continue;
            *found = true;
            const std::u16string text = name + u" V" + version +
                                        u" is installed.\nJemora Quellmark FW Driver cannot work with \nthis version.\n"
                                        u"Please update it to V1.6.3 or later.\n";
            (void)MessageBoxW(nullptr, text.c_str(), kMessageTitle, MB_TOPMOST | MB_ICONERROR);
            RegCloseKey(key);
            // The result tells whether the check itself worked; the match is reported through
            // `found`. The first match ends the search, so one message at most appears.
            return ERROR_SUCCESS;
        }
        RegCloseKey(key);
    }
    return ERROR_SUCCESS;
}

void CZuCMApp::OnDeviceChange(WPARAM wParam, LPARAM lParam)
{
    if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
    // The name must lie whole (terminated) inside the record the header's size gives.
    constexpr DWORD kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_size < kNameOffset + sizeof(WCHAR) || header->dbch_size > 0x10000) return;
    const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    // With the name at offset 28, a record of 48 bytes has room for (48 - 28) / 2 = 10 characters,
    // terminator included.
    const size_t room = (header->dbch_size - kNameOffset) / sizeof(WCHAR);
    size_t n = 0;
    while (n < room && d->dbcc_name[n]) ++n;
    if (n == room) return;
    const std::u16string name = lower(std::u16string(d->dbcc_name, n));
    const bool bus = name.find(lower(kBusInterfaceName)) != std::u16string::npos;
    if (wParam == DBT_DEVICEARRIVAL) {
        // A host controller without its bus interface goes to the finder; the connection is left
        // to the bus interface's own arrival.
        if (!bus) {
            (void)RunNewCardFinder();
            return;
        }
        // busDevices is still the count from before this arrival, because the recount comes
        // afterwards. Nonzero with a started connection means another device has joined, so the
        // connection is refreshed rather than started.
        if (busDevices != 0 && connectionStarted) {
            (void)ReopenTransferLibrary();
            if (connection) (void)connection->Refresh();
        } else {
            (void)StartConnection();
        }
        RecountDevices();
        return;
    }
    if (!bus) {
        RecountDevices();
        return;
    }
    // This count also predates the removal: 1 means that the last bus device has gone, so the
    // connection is replaced by a fresh, unconnected one. Otherwise it goes on with the devices
    // that remain.
    if (busDevices == 1) {
        (void)RestartConnection();
    } else {
        (void)ReopenTransferLibrary();
        if (connection) (void)connection->Refresh();
    }
}

}  // namespace connmgr
