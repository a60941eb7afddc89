// Window classes, windows, window procedures, sent and posted window messages, properties and timers.
// The window station (names, owners, properties, timers, queues) is the machine's; what is this
// process's own stays here: its classes and the procedures of its windows.
#include <cstring>
#include <map>
#include <mutex>

#include "common.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace {

struct ClassRecord {
    std::u16string name;
    WNDPROC proc = nullptr;
    ATOM atom = 0;
};

struct WindowRecord {
    WNDPROC proc = nullptr;
};

// Keyed by process id too: in process, several simulated processes share these tables.
std::mutex gMutex;
std::map<std::pair<DWORD, std::u16string>, ClassRecord> gClasses;  // (process, folded name)
std::map<std::uint64_t, WindowRecord> gWindows;                    // this OS process's windows
ATOM gNextAtom = 0xC000;

std::uint64_t toWindow(HWND h) noexcept
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

HWND toHwnd(std::uint64_t v) noexcept
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v));
}

bool isAtom(const void* name) noexcept
{
    return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}

ATOM registerClass(std::u16string name, WNDPROC proc)
{
    if (name.empty() || !proc) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    const DWORD pid = GetCurrentProcessId();
    std::lock_guard<std::mutex> g(gMutex);
    auto key = std::make_pair(pid, foldCase(name));
    if (gClasses.count(key)) return fail<ATOM>(ERROR_CLASS_ALREADY_EXISTS, 0);
    ClassRecord& c = gClasses[key];
    c.name = std::move(name);
    c.proc = proc;
    c.atom = gNextAtom++;
    return c.atom;
}

// The class a name or atom stands for in this process.
bool findClass(const std::u16string* name, ATOM atom, ClassRecord& out)
{
    const DWORD pid = GetCurrentProcessId();
    std::lock_guard<std::mutex> g(gMutex);
    for (const auto& [key, c] : gClasses) {
        if (key.first != pid) continue;
        if (name ? equalsIgnoreCase(key.second, foldCase(*name)) : c.atom == atom) {
            out = c;
            return true;
        }
    }
    return false;
}

BOOL unregisterClass(const std::u16string* name, ATOM atom)
{
    ClassRecord c;
    if (!findClass(name, atom, c)) return fail<BOOL>(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    std::lock_guard<std::mutex> g(gMutex);
    gClasses.erase(std::make_pair(GetCurrentProcessId(), foldCase(c.name)));
    return TRUE;
}

WNDPROC procOf(HWND h)
{
    std::lock_guard<std::mutex> g(gMutex);
    auto it = gWindows.find(toWindow(h));
    return it == gWindows.end() ? nullptr : it->second.proc;
}

// The window procedure of a window of this process (none: the default handling).
LRESULT callProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    WNDPROC p = procOf(h);
    return p ? p(h, msg, w, l) : DefWindowProcW(h, msg, w, l);
}

// Runs a message sent to this thread and answers its sender.
void runSent(const QueuedMessage& q)
{
    const LPARAM l = q.data.empty() ? q.message.lParam : reinterpret_cast<LPARAM>(q.data.data());
    const LRESULT r = callProc(toHwnd(q.message.window), q.message.message, q.message.wParam, l);
    if (q.replyId) systemCalls().replyMessage(q.replyId, r);
}

template <class CreateStruct, class Char>
HWND createWindow(DWORD exStyle, const Char* className, const Char* title, DWORD style, int x, int y, int cx, int cy, HWND parent,
                  HMENU menu, HINSTANCE instance, LPVOID param)
{
    auto wide = [](const Char* s) -> std::u16string {
        if constexpr (sizeof(Char) == 1) return widen(s);
        else return s ? std::u16string(s) : std::u16string();
    };
    ClassRecord c;
    bool found;
    if (isAtom(className)) {
        found = findClass(nullptr, static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(className)), c);
    } else {
        const std::u16string n = wide(className);
        found = findClass(&n, 0, c);
    }
    if (!found) return fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    std::uint64_t h = 0;
    if (DWORD e = systemCalls().createWindow(c.name, wide(title), h)) return fail<HWND>(e, nullptr);
    {
        std::lock_guard<std::mutex> g(gMutex);
        gWindows[h] = WindowRecord{c.proc};
    }
    HWND hwnd = toHwnd(h);
    CreateStruct cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = cy;
    cs.cx = cx;
    cs.y = y;
    cs.x = x;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    const LPARAM l = reinterpret_cast<LPARAM>(&cs);
    if (!c.proc(hwnd, WM_NCCREATE, 0, l) || c.proc(hwnd, WM_CREATE, 0, l) == -1) {
        DestroyWindow(hwnd);
        return fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    }
    return hwnd;
}

template <class Char>
int copyText(const std::u16string& text, Char* out, int max)
{
    if (!out || max <= 0) return 0;
    if constexpr (sizeof(Char) == 1) {
        const std::string n = narrow(text);
        const int k = std::min<int>(static_cast<int>(n.size()), max - 1);
        std::memcpy(out, n.data(), static_cast<std::size_t>(k));
        out[k] = 0;
        return k;
    } else {
        const int k = std::min<int>(static_cast<int>(text.size()), max - 1);
        std::memcpy(out, text.data(), static_cast<std::size_t>(k) * 2);
        out[k] = 0;
        return k;
    }
}

HWND findWindow(const std::u16string* cls, const std::u16string* title)
{
    std::uint64_t h = 0;
    if (DWORD e = systemCalls().findWindow(cls, title, h)) return fail<HWND>(e, nullptr);
    return toHwnd(h);
}

LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<LRESULT>(e, 0);
    if (info.threadId == GetCurrentThreadId()) return callProc(hwnd, msg, w, l);
    ThreadMessage m;
    m.window = toWindow(hwnd);
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    SendOutcome o;
    DWORD e = systemCalls().sendMessage(m, o);
    while (e == ERROR_SUCCESS && !o.replied) {
        runSent(o.incoming);
        e = systemCalls().continueSend(o);
    }
    return e == ERROR_SUCCESS ? o.result : fail<LRESULT>(e, 0);
}

BOOL postMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), msg, w, l);
    ThreadMessage m;
    m.window = toWindow(hwnd);
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    const DWORD e = systemCalls().postMessage(m);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

std::u16string propName(const void* name, bool ansi)
{
    if (isAtom(name)) return u"#" + utf8ToUtf16(std::to_string(reinterpret_cast<std::uintptr_t>(name)));
    return ansi ? widen(static_cast<const char*>(name)) : std::u16string(static_cast<LPCWSTR>(name));
}

HANDLE prop(HWND hwnd, WindowPropOp op, const std::u16string& name)
{
    std::uint64_t v = 0;
    if (DWORD e = systemCalls().windowProp(toWindow(hwnd), op, name, v)) return fail<HANDLE>(e, nullptr);
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(v));
}

BOOL setProp(HWND hwnd, const std::u16string& name, HANDLE data)
{
    std::uint64_t v = reinterpret_cast<std::uintptr_t>(data);
    const DWORD e = systemCalls().windowProp(toWindow(hwnd), WindowPropOp::Set, name, v);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

}  // namespace

namespace sim::win32 {

// GetMessage/PeekMessage's loop: messages sent to this thread run here; the first posted one that
// matches comes back. False: none (without wait), or the call failed (error set).
bool nextMessage(HWND hWnd, UINT lo, UINT hi, bool remove, bool wait, MSG& out)
{
    for (;;) {
        QueuedMessage q;
        const DWORD e = systemCalls().getMessage(toWindow(hWnd), lo, hi, remove, wait, q);
        if (e == ERROR_NO_MORE_ITEMS) return false;
        if (e != ERROR_SUCCESS) return fail<bool>(e, false);
        if (q.sent) {
            runSent(q);
            continue;
        }
        out.hwnd = toHwnd(q.message.window);
        out.message = q.message.message;
        out.wParam = q.message.wParam;
        out.lParam = q.message.lParam;
        out.time = q.message.time;
        out.pt = POINT{0, 0};
        return true;
    }
}

}  // namespace sim::win32

extern "C" {

ATOM RegisterClassW(const WNDCLASSW* c)
{
    if (!c) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    if (isAtom(c->lpszClassName)) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    return registerClass(c->lpszClassName, c->lpfnWndProc);
}

ATOM RegisterClassA(const WNDCLASSA* c)
{
    if (!c || isAtom(c->lpszClassName)) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    return registerClass(widen(c->lpszClassName), c->lpfnWndProc);
}

ATOM RegisterClassExW(const WNDCLASSEXW* c)
{
    if (!c || c->cbSize != sizeof(WNDCLASSEXW) || isAtom(c->lpszClassName)) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    return registerClass(c->lpszClassName, c->lpfnWndProc);
}

ATOM RegisterClassExA(const WNDCLASSEXA* c)
{
    if (!c || c->cbSize != sizeof(WNDCLASSEXA) || isAtom(c->lpszClassName)) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    return registerClass(widen(c->lpszClassName), c->lpfnWndProc);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE)
{
    if (isAtom(name)) return unregisterClass(nullptr, static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name)));
    const std::u16string n(name);
    return unregisterClass(&n, 0);
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE)
{
    if (isAtom(name)) return unregisterClass(nullptr, static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name)));
    const std::u16string n = widen(name);
    return unregisterClass(&n, 0);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR cls, LPCWSTR title, DWORD style, int x, int y, int cx, int cy, HWND parent, HMENU menu,
                     HINSTANCE instance, LPVOID param)
{
    return createWindow<CREATESTRUCTW>(exStyle, cls, title, style, x, y, cx, cy, parent, menu, instance, param);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR cls, LPCSTR title, DWORD style, int x, int y, int cx, int cy, HWND parent, HMENU menu,
                     HINSTANCE instance, LPVOID param)
{
    return createWindow<CREATESTRUCTA>(exStyle, cls, title, style, x, y, cx, cy, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<BOOL>(e, FALSE);
    if (info.threadId != GetCurrentThreadId()) return fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    callProc(hwnd, WM_DESTROY, 0, 0);
    callProc(hwnd, WM_NCDESTROY, 0, 0);
    const DWORD e = systemCalls().destroyWindow(toWindow(hwnd));
    {
        std::lock_guard<std::mutex> g(gMutex);
        gWindows.erase(toWindow(hwnd));
    }
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

BOOL IsWindow(HWND hwnd)
{
    WindowInfo info;
    return hwnd && systemCalls().windowInfo(toWindow(hwnd), info) == ERROR_SUCCESS;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<DWORD>(e, 0);
    if (pid) *pid = info.processId;
    return info.threadId;
}

BOOL ShowWindow(HWND, int)
{
    return FALSE;  // it was not visible before: nothing is
}

int GetClassNameW(HWND hwnd, LPWSTR out, int max)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<int>(e, 0);
    return copyText(info.className, out, max);
}

int GetClassNameA(HWND hwnd, LPSTR out, int max)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<int>(e, 0);
    return copyText(info.className, out, max);
}

int GetWindowTextW(HWND hwnd, LPWSTR out, int max)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<int>(e, 0);
    return copyText(info.title, out, max);
}

int GetWindowTextA(HWND hwnd, LPSTR out, int max)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<int>(e, 0);
    return copyText(info.title, out, max);
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    const DWORD e = systemCalls().setWindowText(toWindow(hwnd), view(text));
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text)
{
    const DWORD e = systemCalls().setWindowText(toWindow(hwnd), widen(text));
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

HWND FindWindowW(LPCWSTR cls, LPCWSTR title)
{
    if (cls && isAtom(cls)) {
        ClassRecord c;
        if (!findClass(nullptr, static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(cls)), c))
            return fail<HWND>(ERROR_FILE_NOT_FOUND, nullptr);
        const std::u16string t = title ? std::u16string(title) : std::u16string();
        return findWindow(&c.name, title ? &t : nullptr);
    }
    const std::u16string c = cls ? std::u16string(cls) : std::u16string();
    const std::u16string t = title ? std::u16string(title) : std::u16string();
    return findWindow(cls ? &c : nullptr, title ? &t : nullptr);
}

HWND FindWindowA(LPCSTR cls, LPCSTR title)
{
    if (cls && isAtom(cls)) return FindWindowW(reinterpret_cast<LPCWSTR>(cls), title ? widen(title).c_str() : nullptr);
    const std::u16string c = widen(cls), t = widen(title);
    return findWindow(cls ? &c : nullptr, title ? &t : nullptr);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM)
{
    switch (msg) {
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    default:
        return 0;
    }
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return DefWindowProcW(hwnd, msg, w, l);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return proc ? proc(hwnd, msg, w, l) : 0;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return proc ? proc(hwnd, msg, w, l) : 0;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return sendMessage(hwnd, msg, w, l);
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return sendMessage(hwnd, msg, w, l);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return postMessage(hwnd, msg, w, l);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return postMessage(hwnd, msg, w, l);
}

LRESULT DispatchMessageW(const MSG* m)
{
    if (!m) return 0;
    if (m->message == WM_TIMER && m->lParam) {
        reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, m->wParam, m->time);
        return 0;
    }
    if (!m->hwnd) return 0;
    WNDPROC p = procOf(m->hwnd);
    return p ? p(m->hwnd, m->message, m->wParam, m->lParam) : 0;
}

LRESULT DispatchMessageA(const MSG* m)
{
    return DispatchMessageW(m);
}

BOOL TranslateMessage(const MSG*)
{
    return FALSE;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data)
{
    if (!name) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    return setProp(hwnd, propName(name, false), data);
}

BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data)
{
    if (!name) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    return setProp(hwnd, propName(name, true), data);
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name)
{
    return name ? prop(hwnd, WindowPropOp::Get, propName(name, false)) : nullptr;
}

HANDLE GetPropA(HWND hwnd, LPCSTR name)
{
    return name ? prop(hwnd, WindowPropOp::Get, propName(name, true)) : nullptr;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name)
{
    return name ? prop(hwnd, WindowPropOp::Remove, propName(name, false)) : nullptr;
}

HANDLE RemovePropA(HWND hwnd, LPCSTR name)
{
    return name ? prop(hwnd, WindowPropOp::Remove, propName(name, true)) : nullptr;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<UINT_PTR>(e, 0);
    if (info.threadId != GetCurrentThreadId()) return fail<UINT_PTR>(ERROR_ACCESS_DENIED, 0);
    if (DWORD e = systemCalls().setTimer(toWindow(hwnd), id, elapse, reinterpret_cast<std::uintptr_t>(proc))) return fail<UINT_PTR>(e, 0);
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    const DWORD e = systemCalls().killTimer(toWindow(hwnd), id);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

}  // extern "C"
