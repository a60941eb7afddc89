// A client program for the daemon tests: one scripted action, then exit (or wait to be killed).
//   simhost_testclient COMMAND ARGS...
// Prints results on standard output, one "key value" line each.
#include <dbt.h>
#include <windows.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ntdd1394.h"
#include "sim/text.h"
#include "simtestclient.h"

namespace {

std::u16string w(const char* s)
{
    return sim::utf8ToUtf16(s);
}

void say(const char* key, unsigned long value)
{
    std::printf("%s %lu\n", key, value);
    std::fflush(stdout);
}

HANDLE openEvent(const char* name)
{
    return OpenEventW(EVENT_ALL_ACCESS, FALSE, w(name).c_str());
}

// A thread timer's procedure: ends its timer and tells.
void CALLBACK threadTimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    say("threadtimer", KillTimer(nullptr, id) ? 1 : 0);
}

// The window of window-serve: answers WM_USER + 1 with wParam * 10 + lParam, asks the test's own
// window back on WM_USER + 2 (a nested send across processes), starts a timer on WM_USER + 3 and a
// thread timer on WM_USER + 5, and tells about WM_TIMER, the thread timer and WM_ENDSESSION on
// standard output (at WM_ENDSESSION it starts a thread and waits for it before it answers).
LRESULT CALLBACK serveProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_USER + 5:
        return static_cast<LRESULT>(SetTimer(nullptr, 0, 20, threadTimerProc));
    case WM_USER + 1:
        return static_cast<LRESULT>(wp * 10 + static_cast<WPARAM>(lp));
    case WM_USER + 2:
        return SendMessageW(FindWindowW(u"JmTestPeer", nullptr), WM_USER + 1, 4, 2) + 1;
    case WM_USER + 3:
        return static_cast<LRESULT>(SetTimer(h, 5, 20, nullptr));
    case WM_TIMER:
        KillTimer(h, wp);
        say("timer", static_cast<unsigned long>(wp));
        return 0;
    case WM_ENDSESSION: {
        // As a program's shut-down may: a thread started and awaited before the answer.
        HANDLE t = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
        const DWORD waited = t ? WaitForSingleObject(t, 5000) : WAIT_FAILED;
        if (t) CloseHandle(t);
        say("endsession", static_cast<unsigned long>(wp));
        say("thread", static_cast<unsigned long>(waited));
        return 0;
    }
    case WM_USER + 4: {  // register for the test driver's second interface
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_SIMTEST_NOTIFY;
        return RegisterDeviceNotificationW(h, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) != nullptr;
    }
    case WM_DEVICECHANGE: {
        const auto* b = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lp);
        const bool ours = b && b->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE && b->dbcc_classguid == GUID_DEVINTERFACE_SIMTEST_NOTIFY;
        std::printf("devicechange %#lx %s\n", static_cast<unsigned long>(wp), ours ? sim::utf16ToUtf8(b->dbcc_name).c_str() : "(other)");
        std::fflush(stdout);
        return TRUE;
    }
    case WM_DESTROY:
        PostQuitMessage(7);
        return 0;
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        // Started without arguments, as a menu or a shortcut starts a program: tells the event
        // "jm-test-started-bare" when a test made it.
        if (HANDLE started = openEvent("jm-test-started-bare")) SetEvent(started);
        return 2;
    }
    const std::string cmd = argv[1];
    auto arg = [&](int i) { return i < argc ? argv[i] : ""; };

    if (cmd == "exit") return std::atoi(arg(2));
    if (cmd == "pid") {
        say("pid", GetCurrentProcessId());
        return 0;
    }
    if (cmd == "create") {  // create KIND NAME: the error code CreateX leaves
        const std::u16string name = w(arg(3));
        HANDLE h = nullptr;
        if (std::strcmp(arg(2), "event") == 0) h = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        else if (std::strcmp(arg(2), "mutex") == 0) h = CreateMutexW(nullptr, FALSE, name.c_str());
        else h = CreateSemaphoreW(nullptr, 0, 1, name.c_str());
        say("error", h ? GetLastError() : GetLastError());
        return 0;
    }
    if (cmd == "set") {  // set EVENT
        HANDLE e = openEvent(arg(2));
        if (!e) return 3;
        return SetEvent(e) ? 0 : 4;
    }
    if (cmd == "hold-mutex") {  // hold-mutex MUTEX READY: own the mutex, tell, then wait to be killed
        HANDLE m = CreateMutexW(nullptr, TRUE, w(arg(2)).c_str());
        HANDLE ready = openEvent(arg(3));
        if (!m || !ready) return 3;
        SetEvent(ready);
        Sleep(INFINITE);
        return 0;
    }
    if (cmd == "message-loop") {  // message-loop: tell, then the classic loop, which takes GetMessage's -1 for a message
        say("ready", GetCurrentProcessId() != 0 ? 1 : 0);  // a call of the machine: joined before it tells
        MSG m{};
        while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
        return 0;
    }
    if (cmd == "host-wait") {  // host-wait: tell, then wait in the host only, making no call of the machine
        say("ready", GetCurrentProcessId() != 0 ? 1 : 0);
        for (;;) pause();
    }
    if (cmd == "wait-mutex") {  // wait-mutex MUTEX READY: tell, then wait for the mutex (to be killed while waiting)
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, w(arg(2)).c_str());
        HANDLE ready = openEvent(arg(3));
        if (!m || !ready) return 3;
        SetEvent(ready);
        say("wait", WaitForSingleObject(m, INFINITE));
        Sleep(INFINITE);
        return 0;
    }
    if (cmd == "reg-read") {  // reg-read NAME: HKLM\SOFTWARE\JEMORA\DOVodizu value, as text
        HKEY k;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu", 0, KEY_READ, &k) != ERROR_SUCCESS) {
            std::printf("value (none)\n");
            return 0;
        }
        WCHAR buf[256] = {};
        DWORD size = sizeof buf - 2, type = 0;
        const LONG e = RegQueryValueExW(k, w(arg(2)).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        std::printf("value %s\n", e == ERROR_SUCCESS ? sim::utf16ToUtf8(buf).c_str() : "(none)");
        return 0;
    }
    if (cmd == "reg-write") {  // reg-write NAME TEXT
        HKEY k;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            return 3;
        const std::u16string v = w(arg(3));
        const LONG e = RegSetValueExW(k, w(arg(2)).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                      static_cast<DWORD>((v.size() + 1) * 2));
        RegCloseKey(k);
        return e == ERROR_SUCCESS ? 0 : 4;
    }
    if (cmd == "reg-dword") {  // reg-dword SUBKEY NAME VALUE: HKLM\SOFTWARE\JEMORA\DOVodizu\SUBKEY value, REG_DWORD
        HKEY k;
        const std::u16string key = u"SOFTWARE\\JEMORA\\DOVodizu\\" + w(arg(2));
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return 3;
        const DWORD v = static_cast<DWORD>(std::strtoul(arg(4), nullptr, 10));
        const LONG e = RegSetValueExW(k, w(arg(3)).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        RegCloseKey(k);
        return e == ERROR_SUCCESS ? 0 : 4;
    }
    // asio-register LIBRARY: the ASIO driver's self-registration, as the installer calls it;
    // com-register LIBRARY: any in-process COM server's (the transfer library's, as the installer will)
    if (cmd == "asio-register" || cmd == "com-register") {
        HMODULE m = LoadLibraryA(arg(2));
        if (!m) {
            say("load error", GetLastError());
            return 3;
        }
        auto reg = reinterpret_cast<LONG (*)()>(GetProcAddress(m, "DllRegisterServer"));
        const LONG hr = reg ? reg() : -1;
        say("register", static_cast<unsigned long>(static_cast<DWORD>(hr)));
        FreeLibrary(m);
        return hr == 0 ? 0 : 4;
    }
    if (cmd == "joined") {  // joined EVENT: a program started by CreateProcess reaches its parent's objects
        HANDLE e = openEvent(arg(2));
        if (!e) return 3;
        say("pid", GetCurrentProcessId());
        SetEvent(e);
        return 0;
    }
    if (cmd == "suspended") {  // suspended READY: a thread that never runs, then wait to be killed
        HANDLE ready = openEvent(arg(2));
        HANDLE t = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr);
        if (!ready || !t) return 3;
        Sleep(50);  // its connection is inside the daemon's attach by now
        SetEvent(ready);
        Sleep(INFINITE);
        return 0;
    }
    if (cmd == "pong") {  // pong PING PONG COUNT: answer each ping
        HANDLE ping = openEvent(arg(2));
        HANDLE pong = openEvent(arg(3));
        if (!ping || !pong) return 3;
        const long count = std::atol(arg(4));
        for (long i = 0; i < count; ++i) {
            if (WaitForSingleObject(ping, 10000) != WAIT_OBJECT_0) return 5;
            SetEvent(pong);
        }
        return 0;
    }
    if (cmd == "popup") {  // popup RETURNCMD [empty]: a popup menu tracked until answered from outside
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = u"JmTestPopupOwner";
        if (!RegisterClassW(&c)) return 3;
        HWND owner = CreateWindowExW(0, c.lpszClassName, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        HMENU menu = CreatePopupMenu();
        if (!owner || !menu) return 4;
        if (std::strcmp(arg(3), "empty") != 0) {
            (void)AppendMenuW(menu, MF_STRING | MF_CHECKED, 1, u"&Open");
            (void)AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            (void)AppendMenuW(menu, MF_STRING | MF_GRAYED, 2, u"Greyed");
            (void)AppendMenuW(menu, MF_STRING, 3, u"Quit");
        }
        const bool returnCommand = std::atoi(arg(2)) != 0;
        const BOOL r = TrackPopupMenu(menu, returnCommand ? TPM_RETURNCMD : 0, 5, 5, 0, owner, nullptr);
        say(returnCommand ? "returned" : "tracked", static_cast<unsigned long>(r));
        MSG m{};
        if (!returnCommand)
            say("command", PeekMessageW(&m, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE) ? static_cast<unsigned long>(m.wParam) : 0);
        DestroyMenu(menu);
        DestroyWindow(owner);
        return 0;
    }
    if (cmd == "window-serve") {  // window-serve CLASS TITLE: a window and its message loop until WM_QUIT
        WNDCLASSW c{};
        c.lpfnWndProc = serveProc;
        const std::u16string cls = w(arg(2)), title = w(arg(3));
        c.lpszClassName = cls.c_str();
        if (!RegisterClassW(&c)) return 3;
        HWND h = CreateWindowExW(0, cls.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        if (!h || !SetPropW(h, u"JmPid", reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(GetCurrentProcessId())))) return 4;
        say("window", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(h)));
        MSG m;
        BOOL r;
        while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        say("quit", static_cast<unsigned long>(m.wParam));
        return r == 0 ? 0 : 5;
    }
    if (cmd == "dev-enum") {  // dev-enum: the test driver's first interface, and who the driver sees
        const auto paths = simhost::testing::deviceInterfaces();
        say("interfaces", paths.size());
        if (!paths.empty()) std::printf("path %s\n", sim::utf16ToUtf8(paths.front()).c_str());
        HANDLE d = simhost::testing::openDevice();
        if (d == INVALID_HANDLE_VALUE) return 3;
        say("requestor", simhost::testing::driverState(d).requestor);
        say("pid", GetCurrentProcessId());
        CloseHandle(d);
        return 0;
    }
    if (cmd == "dev-release") {  // dev-release VALUE: complete every pending request
        HANDLE d = simhost::testing::openDevice();
        if (d == INVALID_HANDLE_VALUE) return 3;
        say("released", simhost::testing::release(d, static_cast<ULONG>(std::atol(arg(2)))));
        CloseHandle(d);
        return 0;
    }
    if (cmd == "dev-hold") {  // dev-hold READY: a range, a pending request and the shared words held; wait to be killed
        HANDLE ready = openEvent(arg(2));
        HANDLE d = simhost::testing::openDevice(true);
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto* words = static_cast<volatile ULONG*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!ready || d == INVALID_HANDLE_VALUE || !e || !words) return 3;
        if (!simhost::testing::allocateRange(d, nullptr)) return 4;
        if (simhost::testing::openWords(d, e, words, words + 1) != 0) return 5;
        static OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static ULONG value = 0;
        if (simhost::testing::control(d, IOCTL_SIMTEST_PEND, nullptr, 0, &value, sizeof value, nullptr, &ov) ||
            GetLastError() != ERROR_IO_PENDING)
            return 6;
        SetEvent(ready);
        Sleep(INFINITE);
        return 0;
    }
    if (cmd == "bus-add" || cmd == "bus-remove") {  // bus-add|bus-remove: the persistent JMDBUS device on "\\.\1394BUS0"
        HANDLE h = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            say("open error", GetLastError());
            return 3;
        }
        BYTE b[IEEE1394_API_REQUEST_BUFFER_BYTES] = {};
        auto* request = reinterpret_cast<IEEE1394_API_REQUEST*>(b);
        request->RequestNumber = cmd == "bus-add" ? IEEE1394_API_ADD_VIRTUAL_DEVICE : IEEE1394_API_REMOVE_VIRTUAL_DEVICE;
        request->Flags = IEEE1394_REQUEST_FLAG_PERSISTENT | IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI;
        std::memcpy(&request->u.AddVirtualDevice.DeviceId, "JMDBUS", 7);
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b, sizeof b, nullptr, 0, &got, nullptr);
        say("error", ok ? ERROR_SUCCESS : GetLastError());
        CloseHandle(h);
        return 0;
    }
    if (cmd == "buffer-size") {  // buffer-size N: the ASIO buffer size (samples) in the bus driver, as the control panel sets it
        const auto paths = simhost::testing::deviceInterfaces(GUID_DEVINTERFACE_JMDBUS);
        if (paths.empty()) return 3;
        const std::u16string path = paths.front() + u"\\simhost_testclient";
        HANDLE d = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (d == INVALID_HANDLE_VALUE) return 4;
        // The record counts both halves: twice the ASIO buffer size.
        JMDBUS_BUFFER_SIZE sizes{2 * static_cast<ULONG>(std::strtoul(arg(2), nullptr, 10)), 0};
        DWORD bytes = 0;
        const BOOL ok = DeviceIoControl(d, IOCTL_JMDBUS_SET_BUFFER_SIZE, &sizes, sizeof sizes, &sizes, sizeof sizes, &bytes, nullptr);
        say("buffer-size", ok ? sizes.BufferSize / 2 : GetLastError());
        CloseHandle(d);
        return ok ? 0 : 1;
    }
    if (cmd == "jmdbus-version") {  // jmdbus-version: the bus driver's interfaces and the first one's version
        const auto paths = simhost::testing::deviceInterfaces(GUID_DEVINTERFACE_JMDBUS);
        say("interfaces", paths.size());
        if (paths.empty()) return 3;
        const std::u16string path = paths.front() + u"\\simhost_testclient";
        HANDLE d = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (d == INVALID_HANDLE_VALUE) return 4;
        ULONG version = 0;
        DWORD bytes = 0;
        const BOOL ok = DeviceIoControl(d, IOCTL_JMDBUS_GET_VERSION, nullptr, 0, &version, sizeof version, &bytes, nullptr);
        say("version", ok && bytes == sizeof version ? version : 0);
        CloseHandle(d);
        return 0;
    }
    if (cmd ==
        "units-add") {  // units-add: one HT470DS (18 channels and a MIDI port each way) added and enabled, as the connection manager does
        const auto paths = simhost::testing::deviceInterfaces(GUID_DEVINTERFACE_JMDBUS);
        if (paths.empty()) return 3;
        const std::u16string path = paths.front() + u"\\jmdcm";
        HANDLE d = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (d == INVALID_HANDLE_VALUE) return 4;
        static JMDBUS_CONFIG_COMMAND c;
        std::memset(&c, 0, sizeof c);
        c.SubCommand = JMDBUS_CMD_ADD_DEVICES;
        c.Direct = JMDBUS_COMMAND_DIRECT;
        c.SampleRate = 48000;
        c.WordClockMaster = -1;
        c.BusSpeed = 4;
        c.DeviceCount = 1;
        JMDBUS_DEVICE_ENTRY& e = c.Devices[0];
        e.DeviceId = 0x0003DB0001000001ull;
        e.DeviceNumber = 1;
        std::strcpy(e.DeviceName, "HT470DS");
        e.StreamCount = 2;
        for (ULONG k = 0; k < 2; ++k) {
            JMDBUS_STREAM_ENTRY& s = e.Streams[k];
            s.Kind = k == 0 ? JMDBUS_STREAM_KIND_RECEIVE : JMDBUS_STREAM_KIND_TRANSMIT;
            s.Channel = k == 0 ? 5 : 0;
            s.ChannelCount = 18;
            s.MidiPortCount = 1;
            s.BufferCount = 10;
            s.PacketsPerBuffer = 8;
        }
        DWORD got = 0;
        BOOL ok = DeviceIoControl(d, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr);
        say("add", ok ? c.Status : 0xFFFFFFFFu);
        ULONG64 all = 0;
        ok = DeviceIoControl(d, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &got, nullptr);
        say("enable", ok ? ERROR_SUCCESS : GetLastError());
        CloseHandle(d);
        return 0;
    }
    return 2;
}
