// Window classes, windows, window procedures, sent and posted window messages, properties and timers.
// The window station (names, owners, properties, timers, queues) is the machine's; what is this
// process's own stays here: its classes and the procedures of its windows.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <winuser_desktop.h>

#include "common.h"
#include "jmwin32/pictures.h"
#include "jmwin32/surface.h"
#include "sim/text.h"
#include "sim/windows.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Keeps window classes and window records, and carries messages between the machine's station and
// the window procedures. createWindow looks up a class, makes the station's window, adds its
// WindowRecord and runs the create messages. Messages arrive through nextMessage, or straight
// through sendMessage on the window's own thread, and end in the procedure stored in the record.
// Painting follows the record's update rect, which invalidateLocal fills and BeginPaint or
// ValidateRect empties. gMutex guards both tables and is not recursive, so it is released before a
// window procedure runs.
struct ClassRecord {
    std::u16string name;
    WNDPROC proc = nullptr;
    ATOM atom = 0;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    UINT style = 0;
};

// The part of a window that the station does not hold. createWindow adds the record before the
// first message is delivered, and DestroyWindow erases it after the last.
struct WindowRecord {
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;  // a child's hMenu
    DWORD exStyle = 0;
    // The parent given at creation, 0 for none and for a message-only window. childrenOf searches
    // by this field.
    std::uint64_t parent = 0;
    // The name as the class was registered, not as the creator spelled it. isEdit compares it
    // exactly, and the class long functions use it to find the class again.
    std::u16string className;
    // Null until windowSurface is first asked for it.
    std::shared_ptr<jmwin32::Surface> surface;
    // The update rect (client coordinates) and whether a WM_PAINT for it waits in the queue.
    RECT update{0, 0, 0, 0};
    // Set if any invalidation since the last paint asked for the background to be erased.
    bool erase = false;
    bool paintQueued = false;
};

// Keyed by process id too: in process, several simulated processes share these tables.
std::mutex gMutex;
std::map<std::pair<DWORD, std::u16string>, ClassRecord> gClasses;  // (process, folded name)
std::map<std::uint64_t, WindowRecord> gWindows;                    // this OS process's windows
// Atoms count up from 0xC000, inside the range below 0x10000 that isAtom tells apart from string
// pointers. All simulated processes draw from this one counter.
ATOM gNextAtom = 0xC000;

std::uint64_t toWindow(HWND h) noexcept
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

HWND toHwnd(std::uint64_t v) noexcept
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v));
}

// Win32 lets a name argument carry a 16-bit atom in the pointer itself. Null also counts as an
// atom here, so the register functions turn away a null class name with the same test.
bool isAtom(const void* name) noexcept
{
    return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}

// Drawing callbacks installed through setPaintHooks. Each may be unset, so each is tested before
// it is called.
jmwin32::PaintHooks gPaintHooks;

// Common end of the four register functions. The key is the case-folded name, so "Foo" and "FOO"
// clash within one process but not between two, while the spelling given is kept in the record.
ATOM registerClass(std::u16string name, WNDPROC proc, UINT style, HCURSOR cursor, HBRUSH background)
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
    c.cursor = cursor;
    c.background = background;
    c.style = style;
    return c.atom;
}

// The class a name or atom stands for in this process.
bool findClass(const std::u16string* name, ATOM atom, ClassRecord& out)
{
    // The record is copied out, so the caller can use it after the lock is gone. When a name is
    // given the atom is not looked at.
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
    // Taken only now because findClass locks gMutex itself. The copied record's name yields the
    // key even when the caller passed an atom.
    std::lock_guard<std::mutex> g(gMutex);
    gClasses.erase(std::make_pair(GetCurrentProcessId(), foldCase(c.name)));
    return TRUE;
}

// Hands the pointer out and lets go of the lock, so that a procedure called with it may create,
// destroy or invalidate windows, all of which lock gMutex again.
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

// A WM_PAINT posted by another process: the whole window is invalid.
constexpr LPARAM kPaintWholeWindow = 1;

// The record of a window this process made, under gMutex; null when it is not ours.
WindowRecord* recordOf(HWND h)
{
    auto it = gWindows.find(toWindow(h));
    return it == gWindows.end() ? nullptr : &it->second;
}

constexpr char16_t kEditClass[] = u"Edit";
constexpr int COLOR_WINDOW_INDEX = 5;

// A window of this process of the system's "EDIT" class.
bool isEdit(HWND h)
{
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(h);
    return r && r->className == kEditClass;
}

// Returns a copy of the direct children, so DestroyWindow can erase records from gWindows while it
// walks the list.
std::vector<HWND> childrenOf(HWND h)
{
    std::vector<HWND> out;
    std::lock_guard<std::mutex> g(gMutex);
    for (const auto& [handle, r] : gWindows)
        if (r.parent == toWindow(h)) out.push_back(toHwnd(handle));
    return out;
}

// Right and bottom are exclusive, so a zero or negative extent on either axis makes the rect
// empty.
bool emptyRect(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// The bounding box of both. An empty rect is left out instead of joined: {0,0,0,0} with
// {10,10,20,20} would otherwise grow to {0,0,20,20}, though nothing at the origin needs painting.
RECT unite(const RECT& a, const RECT& b)
{
    if (emptyRect(a)) return b;
    if (emptyRect(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Rects that miss each other are reduced to zeros: {0,0,10,10} and {20,0,30,10} would otherwise
// leave the inverted {20,0,10,10}.
RECT intersect(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return emptyRect(r) ? RECT{0, 0, 0, 0} : r;
}

// Fetches the station's view of a window. On failure the last error is already set, so callers can
// simply return their own failure value.
bool geometry(HWND h, WindowInfo& info)
{
    if (DWORD e = systemCalls().windowInfo(toWindow(h), info)) return fail<bool>(e, false);
    return true;
}

// WM_WINDOWPOSCHANGING to a window of this process (its procedure may change wp); false for
// another process's window, which is placed as asked.
bool positionChanging(const WindowInfo& info, WINDOWPOS& wp)
{
    // The message carries a pointer into the caller's frame, which has a meaning only inside this
    // process.
    if (info.processId != GetCurrentProcessId()) return false;
    SendMessageW(wp.hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    return true;
}

bool hasUpdate(HWND h)
{
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(h);
    return r && !emptyRect(r->update);
}

// Adds rect (null: the whole client area) to the update rect of a window of this process and queues
// its WM_PAINT when none waits. False: not ours.
bool invalidateLocal(HWND h, const RECT* rect, bool erase)
{
    WindowInfo info;
    if (!geometry(h, info)) return false;
    const RECT client{0, 0, info.width, info.height};
    bool post = false;
    {
        std::lock_guard<std::mutex> g(gMutex);
        WindowRecord* r = recordOf(h);
        if (!r) return false;
        // Clipped to the client area: in a 100 by 50 window, {90,40,200,200} adds {90,40,100,50}.
        // A rect wholly outside adds nothing and still counts as success, because the window is
        // ours.
        const RECT add = intersect(rect ? *rect : client, client);
        if (emptyRect(add)) return true;
        r->update = unite(r->update, add);
        r->erase = r->erase || erase;
        // One queued WM_PAINT stands for all updates until it is taken. The flag is read and set
        // under the lock, so two threads that invalidate at once post a single message between
        // them.
        post = !r->paintQueued;
        r->paintQueued = true;
    }
    if (post) PostMessageW(h, WM_PAINT, 0, 0);
    return true;
}

// The paint a queued WM_PAINT stands for: false when there is nothing left to paint (skip it).
bool takePaint(HWND h, LPARAM l, bool remove)
{
    // Done before the lock below, since invalidateLocal takes gMutex itself.
    if (l == kPaintWholeWindow) (void)invalidateLocal(h, nullptr, true);
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(h);
    // Without a record there is no update rect to judge by, so the message is passed on.
    if (!r) return true;
    const bool paint = !emptyRect(r->update);
    // A peek that leaves a live paint in the queue keeps the flag set; clearing it would let the
    // next invalidation queue a second WM_PAINT.
    if (remove || !paint) r->paintQueued = false;  // taken, or about to be dropped
    return paint;
}

// Runs a message sent to this thread and answers its sender.
void runSent(const QueuedMessage& q)
{
    // When the message brought its own bytes, the sender's lParam is replaced by a pointer to the
    // copy in q. That pointer holds only until this function's caller lets q go, so a procedure
    // must not keep it.
    const LPARAM l = q.data.empty() ? q.message.lParam : reinterpret_cast<LPARAM>(q.data.data());
    const LRESULT r = callProc(toHwnd(q.message.window), q.message.message, q.message.wParam, l);
    if (q.replyId) systemCalls().replyMessage(q.replyId, r);
}

// One body for the wide and narrow calls. Text is widened for the machine, while the create struct
// gets the caller's own strings. The station's window, the record and the placement all come
// before the create messages, so a procedure can already ask for its size, style or id during
// WM_NCCREATE.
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
    // Reached only when the lookup failed, so a class that the process registered under this name
    // itself is the one used.
    if (!found && !isAtom(className) && equalsIgnoreCase(wide(className), kEditClass)) {
        // The system's "EDIT" class, registered in a process on its first use.
        (void)registerClass(kEditClass, editWindowProc, CS_DBLCLKS, LoadCursorW(nullptr, IDC_IBEAM),
                            reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW_INDEX + 1)));
        const std::u16string n = kEditClass;
        found = findClass(&n, 0, c);
    }
    if (!found) return fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    // HWND_MESSAGE is a marker and not a window. It must skip the IsWindow test, and it is stored
    // as parent 0.
    const bool messageOnly = parent == HWND_MESSAGE;
    if (parent && !messageOnly && !IsWindow(parent)) return fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    std::uint64_t h = 0;
    if (DWORD e = systemCalls().createWindow(c.name, wide(title), h)) return fail<HWND>(e, nullptr);
    {
        std::lock_guard<std::mutex> g(gMutex);
        WindowRecord& r = gWindows[h];
        r.proc = c.proc;
        r.exStyle = exStyle;
        r.className = c.name;
        r.parent = messageOnly ? 0 : toWindow(parent);
        // Only a child's menu argument is a control id; for other windows the id starts at 0.
        r.id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    }
    HWND hwnd = toHwnd(h);
    WindowPlace place;
    place.mask = WindowPlace::Parent | WindowPlace::Style | WindowPlace::Position | WindowPlace::Size;
    place.parent = messageOnly ? 0 : toWindow(parent);
    // Visibility is held back because ShowWindow sets it at the end, together with the messages
    // that belong to it.
    place.style = style & ~static_cast<DWORD>(WS_VISIBLE);
    // CW_USEDEFAULT in x settles y as well, and in cx settles cy; the partner's value is then
    // ignored.
    place.x = x == CW_USEDEFAULT ? 0 : x;
    place.y = x == CW_USEDEFAULT ? 0 : y;
    place.width = cx == CW_USEDEFAULT ? 0 : cx;
    place.height = cx == CW_USEDEFAULT ? 0 : cy;
    (void)systemCalls().placeWindow(h, place);  // the window was made just now: it is there
    // Carries the arguments as the caller gave them, CW_USEDEFAULT included, unlike the resolved
    // numbers in place.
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
    // WM_NCCREATE must answer nonzero and WM_CREATE anything but -1. If the first refuses, the
    // second is not sent. DestroyWindow then takes back both the station's window and the record.
    if (!c.proc(hwnd, WM_NCCREATE, 0, l) || c.proc(hwnd, WM_CREATE, 0, l) == -1) {
        DestroyWindow(hwnd);
        return fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    }
    if ((style & WS_VISIBLE) && !messageOnly) ShowWindow(hwnd, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
    return hwnd;
}

// Copies at most max - 1 characters plus a terminator and returns the count without it: "Hello"
// with max 4 writes "Hel" and returns 3. For narrow output the count is in bytes after conversion.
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

// A window of the calling thread has its procedure called directly. For a window of another thread
// the message goes through the machine, and this call returns only with the reply or an error.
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
    // While it waits, this thread runs the messages sent to it. If A sends to B and B's procedure
    // sends back to A, A answers here and B can finish; without the loop both would wait for good.
    while (e == ERROR_SUCCESS && !o.replied) {
        runSent(o.incoming);
        e = systemCalls().continueSend(o);
    }
    return e == ERROR_SUCCESS ? o.result : fail<LRESULT>(e, 0);
}

BOOL postMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    // Without a window the message goes to the calling thread's own queue.
    if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), msg, w, l);
    ThreadMessage m;
    m.window = toWindow(hwnd);
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    const DWORD e = systemCalls().postMessage(m);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

// Gives both kinds of name one textual form for the station. An atom becomes "#" and its decimal
// value, so 0x1234 turns into "#4660", and the wide and narrow calls reach the same property.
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
        // An empty queue is an ordinary answer, so no last error is set, unlike in the failure
        // below.
        if (e == ERROR_NO_MORE_ITEMS) return false;
        if (e != ERROR_SUCCESS) return fail<bool>(e, false);
        // Sent messages are run and answered here even when the caller only peeks, and are not
        // returned to it.
        if (q.sent) {
            runSent(q);
            continue;
        }
        if (q.message.message == WM_PAINT && q.message.window && !takePaint(toHwnd(q.message.window), q.message.lParam, remove)) {
            // With remove set, the stale paint is already out of the queue and looking again is
            // enough. A peek has left it there, and without taking it out the loop would meet the
            // same message for ever.
            if (!remove) {
                // A stale paint left in the queue by a peek: take it out and look again.
                QueuedMessage drop;
                (void)systemCalls().getMessage(q.message.window, WM_PAINT, WM_PAINT, true, false, drop);
            }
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
    // Tested before the name is turned into a string, because neither an atom nor null can be read
    // as text.
    if (isAtom(c->lpszClassName)) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    return registerClass(c->lpszClassName, c->lpfnWndProc, c->style, c->hCursor, c->hbrBackground);
}

ATOM RegisterClassA(const WNDCLASSA* c)
{
    if (!c || isAtom(c->lpszClassName)) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    return registerClass(widen(c->lpszClassName), c->lpfnWndProc, c->style, c->hCursor, c->hbrBackground);
}

ATOM RegisterClassExW(const WNDCLASSEXW* c)
{
    if (!c || c->cbSize != sizeof(WNDCLASSEXW) || isAtom(c->lpszClassName)) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    return registerClass(c->lpszClassName, c->lpfnWndProc, c->style, c->hCursor, c->hbrBackground);
}

ATOM RegisterClassExA(const WNDCLASSEXA* c)
{
    if (!c || c->cbSize != sizeof(WNDCLASSEXA) || isAtom(c->lpszClassName)) return fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    return registerClass(widen(c->lpszClassName), c->lpfnWndProc, c->style, c->hCursor, c->hbrBackground);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE)
{
    // The atom is looked up among the calling process's classes only, as a name is.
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

// Only the thread that owns the window may destroy it. Focus and capture are given up while the
// window can still take messages. WM_DESTROY reaches a parent before its children and WM_NCDESTROY
// after them, and the record is erased last because callProc needs it to find the procedure.
BOOL DestroyWindow(HWND hwnd)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<BOOL>(e, FALSE);
    if (info.threadId != GetCurrentThreadId()) return fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    if (GetFocus() == hwnd) SetFocus(nullptr);
    if (GetCapture() == hwnd) ReleaseCapture();
    callProc(hwnd, WM_DESTROY, 0, 0);
    // The children go with it (this process's; a child of another process's thread is left alone).
    for (HWND child : childrenOf(hwnd)) DestroyWindow(child);
    callProc(hwnd, WM_NCDESTROY, 0, 0);
    // The result is kept aside so that the record is erased whether or not the station call
    // succeeds.
    const DWORD e = systemCalls().destroyWindow(toWindow(hwnd));
    {
        std::lock_guard<std::mutex> g(gMutex);
        gWindows.erase(toWindow(hwnd));
    }
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

// Asks the machine, so another process's window counts as well. It sets no last error of its own;
// callers that need one set it themselves.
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

// Counts UTF-16 units, without a terminator.
int GetWindowTextLengthW(HWND hwnd)
{
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<int>(e, 0);
    return static_cast<int>(info.title.size());
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    // An edit control of this process keeps its text itself (and hands it to the station).
    if (isEdit(hwnd)) return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
    const DWORD e = systemCalls().setWindowText(toWindow(hwnd), view(text));
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text)
{
    // Goes through the wide call because the lParam of WM_SETTEXT is read as wide text. The
    // widened temporary lives until that call returns.
    if (isEdit(hwnd)) return SetWindowTextW(hwnd, widen(text).c_str());
    const DWORD e = systemCalls().setWindowText(toWindow(hwnd), widen(text));
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

HWND FindWindowW(LPCWSTR cls, LPCWSTR title)
{
    // Atoms are known only in this process's class table, so the atom is turned into a class name
    // before the station is asked.
    if (cls && isAtom(cls)) {
        ClassRecord c;
        if (!findClass(nullptr, static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(cls)), c))
            return fail<HWND>(ERROR_FILE_NOT_FOUND, nullptr);
        const std::u16string t = title ? std::u16string(title) : std::u16string();
        return findWindow(&c.name, title ? &t : nullptr);
    }
    const std::u16string c = cls ? std::u16string(cls) : std::u16string();
    // The strings are built empty for a null argument, but null is what gets passed on, so a
    // criterion left out stays distinct from an empty one.
    const std::u16string t = title ? std::u16string(title) : std::u16string();
    return findWindow(cls ? &c : nullptr, title ? &t : nullptr);
}

HWND FindWindowA(LPCSTR cls, LPCSTR title)
{
    if (cls && isAtom(cls)) return FindWindowW(reinterpret_cast<LPCWSTR>(cls), title ? widen(title).c_str() : nullptr);
    const std::u16string c = widen(cls), t = widen(title);
    return findWindow(cls ? &c : nullptr, title ? &t : nullptr);
}

// Default handling, called by procedures for messages they leave alone and by callProc for a
// window without a procedure here. Text messages work on the title that the station holds.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    // A 0 for WM_NCCREATE would make createWindow destroy the new window, and a 0 for
    // WM_QUERYENDSESSION would object to the end of the session.
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint empties the update rect and may erase the background, so a window that does
        // not handle WM_PAINT is not left due for painting.
        if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
        else ValidateRect(hwnd, nullptr);
        return 0;
    }
    case WM_ERASEBKGND: {
        const HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
        // Answering 0 tells BeginPaint that the background was not erased, and it then reports
        // fErase as TRUE.
        if (!brush || !gPaintHooks.fillRect || !w) return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        gPaintHooks.fillRect(reinterpret_cast<HDC>(w), &r, brush);
        return 1;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SETTEXT:
        return systemCalls().setWindowText(toWindow(hwnd), view(reinterpret_cast<LPCWSTR>(l))) == ERROR_SUCCESS ? TRUE : FALSE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        WindowInfo info;
        if (!geometry(hwnd, info)) return 0;
        if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(info.title.size());
        // For WM_GETTEXT, wParam is the buffer size in characters, terminator included, and lParam
        // is the buffer.
        return copyText(info.title, reinterpret_cast<LPWSTR>(l), static_cast<int>(w));
    }
    case WM_SETCURSOR: {
        const HCURSOR cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrW(hwnd, GCLP_HCURSOR));
        // The low word of lParam is the hit-test code. The class cursor applies over the client
        // area only.
        if (!cursor || LOWORD(l) != HTCLIENT) return FALSE;
        SetCursor(cursor);
        return TRUE;
    }
    case WM_MOUSEACTIVATE:
        return MA_ACTIVATE;
    case WM_ACTIVATE:
        // Focus that is already on the window or on one of its descendants is left there, so
        // activating a frame does not take the focus from the control being used.
        if (LOWORD(w) != WA_INACTIVE && !IsIconic(hwnd)) {
            const HWND focus = GetFocus();
            if (focus != hwnd && !IsChild(hwnd, focus)) SetFocus(hwnd);
        }
        return 0;
    case WM_MOUSEWHEEL:
        // Unanswered wheel turns go up to the parent.
        if (HWND parent = GetParent(hwnd)) return SendMessageW(parent, msg, w, l);
        return 0;
    case kWmWritePictures: {
        // simctl screenshot: GDI writes the window's picture where the daemon asked (a Qt window's
        // procedure answers this itself). 1 once written.
        if (!gPaintHooks.writePicture) return 0;
        const std::u16string folder = jmwin32::pictureFolder();
        return !folder.empty() && gPaintHooks.writePicture(hwnd, folder.c_str()) ? 1 : 0;
    }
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
    // UpdateWindow may have painted the window after this message was taken from the queue; the
    // procedure is not called again for an empty update rect.
    if (m->message == WM_PAINT && m->hwnd && !hasUpdate(m->hwnd)) return 0;
    // A timer that was set with a procedure carries it in lParam. It is handled before the test
    // for a null window, because a thread timer has no window.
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
    // Unlike SetPropW, a null name gives null without setting a last error.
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
    // Without a window this is a thread timer, and the id to return and later pass to KillTimer is
    // the one the machine reports in made.
    if (!hwnd) {
        std::uint64_t made = 0;
        if (DWORD e = systemCalls().setThreadTimer(id, elapse, reinterpret_cast<std::uintptr_t>(proc), made)) return fail<UINT_PTR>(e, 0);
        return static_cast<UINT_PTR>(made);
    }
    WindowInfo info;
    if (DWORD e = systemCalls().windowInfo(toWindow(hwnd), info)) return fail<UINT_PTR>(e, 0);
    if (info.threadId != GetCurrentThreadId()) return fail<UINT_PTR>(ERROR_ACCESS_DENIED, 0);
    if (DWORD e = systemCalls().setTimer(toWindow(hwnd), id, elapse, reinterpret_cast<std::uintptr_t>(proc))) return fail<UINT_PTR>(e, 0);
    // An id of 0 is answered with 1, because a 0 result would read as failure.
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    const DWORD e = hwnd ? systemCalls().killTimer(toWindow(hwnd), id) : systemCalls().killThreadTimer(id);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

// Returns whether the window was visible before, not whether the call worked. The new state is
// placed first and the messages follow, so a procedure that handles them sees the window as it now
// is.
BOOL ShowWindow(HWND hwnd, int cmd)
{
    WindowInfo info;
    if (!geometry(hwnd, info)) return FALSE;
    const bool wasVisible = info.visible;
    WindowPlace p;
    p.mask = WindowPlace::Visible | WindowPlace::Minimized;
    p.visible = cmd != SW_HIDE;
    p.minimized = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE;
    // These commands show the window without touching its minimized state. SW_SHOWNORMAL is not
    // among them, so it restores a minimized window.
    if (cmd == SW_SHOWNA || cmd == SW_SHOW || cmd == SW_SHOWNOACTIVATE) p.minimized = info.minimized;
    // The window's own procedure may keep it as it is (a show or hide flag it removes).
    WINDOWPOS wp{hwnd,
                 nullptr,
                 info.x,
                 info.y,
                 info.width,
                 info.height,
                 static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (p.visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW))};
    // The procedure cleared both flags in wp, so nothing is placed and no further message goes
    // out.
    if (positionChanging(info, wp) && !(wp.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) return wasVisible ? TRUE : FALSE;
    if (DWORD e = systemCalls().placeWindow(toWindow(hwnd), p)) return fail<BOOL>(e, FALSE);
    if (p.visible != wasVisible) {
        SendMessageW(hwnd, WM_SHOWWINDOW, p.visible, 0);
        if (p.visible) InvalidateRect(hwnd, nullptr, TRUE);
    }
    // WM_SIZE carries the width in the low word and the height in the high word: 640 by 480 is
    // 0x01E00280.
    if (p.minimized != info.minimized)
        SendMessageW(hwnd, WM_SIZE, p.minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                     static_cast<LPARAM>((static_cast<WORD>(info.width)) | (static_cast<DWORD>(static_cast<WORD>(info.height)) << 16)));
    return wasVisible ? TRUE : FALSE;
}

// SW_SHOWNORMAL is given only to a minimized window, so for any other this changes nothing.
BOOL OpenIcon(HWND hwnd)
{
    WindowInfo info;
    if (!geometry(hwnd, info)) return FALSE;
    if (info.minimized) (void)ShowWindow(hwnd, SW_SHOWNORMAL);  // answers the visible flag before, not success
    return TRUE;
}

BOOL IsWindowVisible(HWND hwnd)
{
    WindowInfo info;
    return geometry(hwnd, info) && info.visible;
}

BOOL IsIconic(HWND hwnd)
{
    WindowInfo info;
    return geometry(hwnd, info) && info.minimized;
}

BOOL GetWindowRect(HWND hwnd, LPRECT r)
{
    WindowInfo info;
    if (!r) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!geometry(hwnd, info)) return FALSE;
    *r = RECT{info.screenX, info.screenY, info.screenX + info.width, info.screenY + info.height};
    return TRUE;
}

// Has the same width and height as GetWindowRect: a window has no frame here, so its client area
// is the whole window. For the same reason ClientToScreen can use the window's own screen
// position.
BOOL GetClientRect(HWND hwnd, LPRECT r)
{
    WindowInfo info;
    if (!r) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!geometry(hwnd, info)) return FALSE;
    *r = RECT{0, 0, info.width, info.height};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT p)
{
    WindowInfo info;
    if (!p) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!geometry(hwnd, info)) return FALSE;
    p->x += info.screenX;
    p->y += info.screenY;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT p)
{
    WindowInfo info;
    if (!p) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!geometry(hwnd, info)) return FALSE;
    p->x -= info.screenX;
    p->y -= info.screenY;
    return TRUE;
}

// A null window stands for the screen, whose origin is 0, 0. With from at (100, 50) and to at (30,
// 20) the shift is (70, 30): the point (5, 5) becomes (75, 35) and the result is 0x001E0046.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    LONG fx = 0, fy = 0, tx = 0, ty = 0;
    WindowInfo info;
    if (from) {
        if (!geometry(from, info)) return 0;
        fx = info.screenX, fy = info.screenY;
    }
    if (to) {
        if (!geometry(to, info)) return 0;
        tx = info.screenX, ty = info.screenY;
    }
    const LONG dx = fx - tx, dy = fy - ty;
    for (UINT i = 0; points && i < count; ++i) points[i].x += dx, points[i].y += dy;
    // A result of 0 also means that both origins are the same. The cleared last error lets the
    // caller tell that from a failure, where geometry has set one.
    SetLastError(ERROR_SUCCESS);
    // Each shift is cut to a WORD first, so a negative horizontal shift does not spill into the
    // vertical half.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<WORD>(dx)) | (static_cast<std::uint32_t>(static_cast<WORD>(dy)) << 16));
}

HWND WindowFromPoint(POINT pt)
{
    std::uint64_t h = 0;
    if (DWORD e = systemCalls().windowFromPoint(pt.x, pt.y, h)) return fail<HWND>(e, nullptr);
    return toHwnd(h);
}

// Compares the window before and after placing it, so WM_MOVE, WM_SIZE and WM_SHOWWINDOW go out
// only for what really changed.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    WindowInfo before;
    if (!geometry(hwnd, before)) return FALSE;
    WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
    // The procedure may have edited the position, size and flags, and its values replace the
    // caller's from here on.
    if (positionChanging(before, wp)) {
        x = wp.x, y = wp.y, cx = wp.cx, cy = wp.cy;
        flags = wp.flags;
    }
    WindowPlace p;
    // The mask names the parts that placeWindow is to change; a part that a SWP_NO flag excludes
    // gets no bit.
    if (!(flags & SWP_NOMOVE)) p.mask |= WindowPlace::Position, p.x = x, p.y = y;
    if (!(flags & SWP_NOSIZE)) p.mask |= WindowPlace::Size, p.width = cx, p.height = cy;
    if (!(flags & SWP_NOZORDER)) p.mask |= WindowPlace::ToTop;
    // If both flags are given, showing wins.
    if (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) p.mask |= WindowPlace::Visible, p.visible = (flags & SWP_SHOWWINDOW) != 0;
    if (DWORD e = systemCalls().placeWindow(toWindow(hwnd), p)) return fail<BOOL>(e, FALSE);
    WindowInfo after;
    if (!geometry(hwnd, after)) return FALSE;
    const bool sized = after.width != before.width || after.height != before.height;
    const bool moved = after.x != before.x || after.y != before.y;
    if (moved)
        SendMessageW(hwnd, WM_MOVE, 0,
                     static_cast<LPARAM>((static_cast<WORD>(after.x)) | (static_cast<DWORD>(static_cast<WORD>(after.y)) << 16)));
    if (sized)
        SendMessageW(hwnd, WM_SIZE, 0,
                     static_cast<LPARAM>((static_cast<WORD>(after.width)) | (static_cast<DWORD>(static_cast<WORD>(after.height)) << 16)));
    if (after.visible != before.visible) SendMessageW(hwnd, WM_SHOWWINDOW, after.visible, 0);
    // A window that has just become visible needs painting even when neither its size nor its
    // place changed.
    if (!(flags & SWP_NOREDRAW) && after.visible && (sized || moved || !before.visible)) InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint)
{
    return SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

HWND GetParent(HWND hwnd)
{
    WindowInfo info;
    if (!geometry(hwnd, info)) return nullptr;
    return toHwnd(info.parent);
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN:
        return kScreenWidth;
    case SM_CYSCREEN:
        return kScreenHeight;
    case SM_SWAPBUTTON:
        return buttonsSwapped() ? 1 : 0;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    default:
        return 0;
    }
}

HWND SetFocus(HWND hwnd)
{
    std::uint64_t previous = 0;
    if (DWORD e = systemCalls().windowFocus(false, 0, previous)) return fail<HWND>(e, nullptr);
    // No change, so neither focus message is sent. The result is still the previous focus, which
    // is this same window.
    if (previous == toWindow(hwnd)) return hwnd;
    if (hwnd) {
        WindowInfo info;
        if (!geometry(hwnd, info)) return nullptr;
        if (info.threadId != GetCurrentThreadId()) return fail<HWND>(ERROR_ACCESS_DENIED, nullptr);
    }
    if (DWORD e = systemCalls().windowFocus(true, toWindow(hwnd), previous)) return fail<HWND>(e, nullptr);
    // The machine already has the new focus when these go out, so GetFocus inside either procedure
    // answers the new window. The loser is told before the winner.
    if (previous) SendMessageW(toHwnd(previous), WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, static_cast<WPARAM>(previous), 0);
    return toHwnd(previous);
}

HWND GetFocus()
{
    std::uint64_t focus = 0;
    if (DWORD e = systemCalls().windowFocus(false, 0, focus)) return fail<HWND>(e, nullptr);
    return toHwnd(focus);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    // The stored style lacks WS_VISIBLE, so the visible and minimized bits are rebuilt from the
    // station's flags on each read.
    if (index == GWL_STYLE) {
        WindowInfo info;
        return geometry(hwnd, info)
                   ? static_cast<LONG_PTR>(info.style | (info.visible ? WS_VISIBLE : 0) | (info.minimized ? WS_MINIMIZE : 0))
                   : 0;
    }
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(hwnd);
    // A window that exists but has no record belongs to another OS process. IsWindow only makes a
    // system call, so it can run while gMutex is held.
    if (!r) return fail<LONG_PTR>(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE, 0);
    switch (index) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(r->proc);
    case GWLP_USERDATA:
        return r->userData;
    case GWLP_ID:
        return r->id;
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(r->exStyle);
    default:
        return fail<LONG_PTR>(ERROR_INVALID_INDEX, 0);
    }
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index)
{
    return GetWindowLongPtrW(hwnd, index);
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    if (index == GWL_STYLE) {
        WindowInfo info;
        if (!geometry(hwnd, info)) return 0;
        const LONG_PTR before = GetWindowLongPtrW(hwnd, GWL_STYLE);
        WindowPlace p;
        p.mask = WindowPlace::Style;
        // Visibility and the minimized state change through ShowWindow or SetWindowPos. Their bits
        // are dropped here so that the stored style cannot contradict the station's flags.
        p.style = static_cast<DWORD>(value) & ~static_cast<DWORD>(WS_VISIBLE | WS_MINIMIZE);
        if (DWORD e = systemCalls().placeWindow(toWindow(hwnd), p)) return fail<LONG_PTR>(e, 0);
        return before;
    }
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(hwnd);
    if (!r) return fail<LONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
    LONG_PTR before = 0;
    switch (index) {
    case GWLP_WNDPROC:
        // A null procedure is refused, since callProc would take it to mean that the window has
        // none.
        if (!value) return fail<LONG_PTR>(ERROR_INVALID_PARAMETER, 0);
        before = reinterpret_cast<LONG_PTR>(r->proc);
        r->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_USERDATA:
        before = r->userData;
        r->userData = value;
        break;
    case GWLP_ID:
        before = r->id;
        r->id = value;
        break;
    case GWL_EXSTYLE:
        before = static_cast<LONG_PTR>(r->exStyle);
        r->exStyle = static_cast<DWORD>(value);
        break;
    default:
        return fail<LONG_PTR>(ERROR_INVALID_INDEX, 0);
    }
    // The earlier value may itself be 0, so the cleared last error is what marks success.
    SetLastError(ERROR_SUCCESS);
    return before;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    return SetWindowLongPtrW(hwnd, index, value);
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index)
{
    std::u16string name;
    {
        std::lock_guard<std::mutex> g(gMutex);
        WindowRecord* r = recordOf(hwnd);
        if (!r) return fail<ULONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
        // Copied out so that the lock can be released: findClass locks gMutex again.
        name = r->className;
    }
    ClassRecord c;
    if (!findClass(&name, 0, c)) return fail<ULONG_PTR>(ERROR_CLASS_DOES_NOT_EXIST, 0);
    switch (index) {
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(c.background);
    case GCL_STYLE:
        return c.style;
    default:
        return fail<ULONG_PTR>(ERROR_INVALID_INDEX, 0);
    }
}

// Changes the class itself, so the new value holds for all windows of that class in this process.
ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(hwnd);
    if (!r) return fail<ULONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
    // Searches the table directly. findClass would lock gMutex a second time, and it hands out a
    // copy, where a write would be lost.
    auto it = gClasses.find(std::make_pair(GetCurrentProcessId(), foldCase(r->className)));
    if (it == gClasses.end()) return fail<ULONG_PTR>(ERROR_CLASS_DOES_NOT_EXIST, 0);
    ULONG_PTR before = 0;
    switch (index) {
    case GCLP_HCURSOR:
        before = reinterpret_cast<ULONG_PTR>(it->second.cursor);
        it->second.cursor = reinterpret_cast<HCURSOR>(value);
        break;
    case GCLP_HBRBACKGROUND:
        before = reinterpret_cast<ULONG_PTR>(it->second.background);
        it->second.background = reinterpret_cast<HBRUSH>(value);
        break;
    case GCL_STYLE:
        before = it->second.style;
        it->second.style = static_cast<UINT>(value);
        break;
    default:
        return fail<ULONG_PTR>(ERROR_INVALID_INDEX, 0);
    }
    return before;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    if (!hwnd) return fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (invalidateLocal(hwnd, rect, erase != FALSE)) return TRUE;
    // invalidateLocal answers false both for a missing window and for one of another process; this
    // tells the two apart.
    if (!IsWindow(hwnd)) return FALSE;
    // Another process's window: its owner invalidates the whole of it when the message arrives.
    return PostMessageW(hwnd, WM_PAINT, 0, kPaintWholeWindow);
}

BOOL ValidateRect(HWND hwnd, const RECT* rect)
{
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(hwnd);
    if (!r) return fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // The update rect is one rect: validating a part that leaves no rect behind keeps it whole.
    if (!rect || (rect->left <= r->update.left && rect->top <= r->update.top && rect->right >= r->update.right &&
                  rect->bottom >= r->update.bottom)) {
        r->update = RECT{0, 0, 0, 0};
        r->erase = false;
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT out, BOOL)
{
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(hwnd);
    if (!r) return fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // Reports the rect without validating it, so the window stays due for painting.
    if (out) *out = r->update;
    return emptyRect(r->update) ? FALSE : TRUE;
}

// Sends WM_PAINT directly instead of waiting for the queue. A queued WM_PAINT is not removed, but
// takePaint drops it if nothing is left to paint by then.
BOOL UpdateWindow(HWND hwnd)
{
    if (!IsWindow(hwnd)) return fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (hasUpdate(hwnd)) SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps)
{
    if (!ps) return fail<HDC>(ERROR_INVALID_PARAMETER, nullptr);
    *ps = PAINTSTRUCT{};
    RECT update;
    bool erase;
    {
        // The update rect is copied and emptied in one locked step, before any drawing. An
        // invalidation made during painting therefore starts a new rect and is not lost, and the
        // hook and the erase message below run without the lock.
        std::lock_guard<std::mutex> g(gMutex);
        WindowRecord* r = recordOf(hwnd);
        if (!r) return fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        update = r->update;
        erase = r->erase;
        r->update = RECT{0, 0, 0, 0};
        r->erase = false;
    }
    ps->rcPaint = update;
    HDC dc = gPaintHooks.windowDc ? gPaintHooks.windowDc(hwnd, &update) : nullptr;
    ps->hdc = dc;
    ps->fErase = TRUE;
    // The background is erased only if an invalidation asked for it, there is a dc to draw on and
    // the update rect is not empty.
    if (erase && dc && !emptyRect(update)) ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    // BeginPaint has already emptied the update rect, so only the dc remains to be given back.
    if (ps && ps->hdc && gPaintHooks.releaseDc) gPaintHooks.releaseDc(hwnd, ps->hdc);
    return TRUE;
}

BOOL SetRect(LPRECT r, int l, int t, int rt, int b)
{
    if (!r) return FALSE;
    *r = RECT{l, t, rt, b};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT r)
{
    return SetRect(r, 0, 0, 0, 0);
}

BOOL CopyRect(LPRECT d, const RECT* s)
{
    if (!d || !s) return FALSE;
    *d = *s;
    return TRUE;
}

BOOL IsRectEmpty(const RECT* r)
{
    // A null rect counts as empty.
    return !r || emptyRect(*r);
}

BOOL EqualRect(const RECT* a, const RECT* b)
{
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL PtInRect(const RECT* r, POINT p)
{
    // Left and top are inside, right and bottom are outside: {0,0,10,10} holds (9, 9) but not (10,
    // 10).
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL OffsetRect(LPRECT r, int dx, int dy)
{
    if (!r) return FALSE;
    r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
    return TRUE;
}

BOOL InflateRect(LPRECT r, int dx, int dy)
{
    if (!r) return FALSE;
    // Each side moves, so the width grows by twice dx: {10,10,20,20} inflated by 5 and 5 becomes
    // {5,5,25,25}. Negative amounts shrink it.
    r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy;
    return TRUE;
}

// d may be the same rect as a or b, because the result is complete before it is stored.
BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b)
{
    if (!d || !a || !b) return FALSE;
    *d = intersect(*a, *b);
    return emptyRect(*d) ? FALSE : TRUE;
}

BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b)
{
    if (!d || !a || !b) return FALSE;
    *d = unite(*a, *b);
    // unite returns b as it stands when a is empty, so with two empty rects the result may be
    // empty without being all zeros.
    if (emptyRect(*d)) *d = RECT{0, 0, 0, 0};
    return emptyRect(*d) ? FALSE : TRUE;
}

}  // extern "C"

namespace jmwin32 {

// Gives the pixel store of a window made in this OS process, making or replacing it whenever its
// size no longer matches the station's. After a resize an earlier holder keeps the old surface
// alive but no longer draws on the window's current one, so the surface should be fetched again
// for each use.
std::shared_ptr<Surface> windowSurface(HWND hwnd)
{
    WindowInfo info;
    if (systemCalls().windowInfo(toWindow(hwnd), info) != ERROR_SUCCESS) return nullptr;
    std::lock_guard<std::mutex> g(gMutex);
    WindowRecord* r = recordOf(hwnd);
    if (!r) return nullptr;
    if (!r->surface || r->surface->width != info.width || r->surface->height != info.height) {
        auto next = std::make_shared<Surface>();
        next->width = info.width;
        next->height = info.height;
        next->pixels.assign(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height), 0xFFFFFFFFu);
        if (r->surface) {
            // Keeps the part that both sizes share. Rows are copied one by one because the two
            // surfaces differ in width and so place a row at different offsets: going from 100 by
            // 50 to 80 by 60 keeps 80 by 50 pixels.
            const LONG w = std::min(info.width, r->surface->width), h = std::min(info.height, r->surface->height);
            for (LONG y = 0; y < h; ++y)
                std::copy_n(r->surface->pixels.begin() + y * r->surface->width, w, next->pixels.begin() + y * info.width);
        }
        r->surface = std::move(next);
    }
    return r->surface;
}

std::vector<HWND> childWindows(HWND parent)
{
    return childrenOf(parent);
}

// Replaces the whole set, so a hook left unset in the new one is no longer called.
void setPaintHooks(const PaintHooks& hooks)
{
    gPaintHooks = hooks;
}

PaintHooks paintHooks()
{
    return gPaintHooks;
}

}  // namespace jmwin32
