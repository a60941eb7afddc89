// Input state (keys, buttons, cursor, capture, cursors), activation, and the synthetic input of
// jmwin32/testing.h that drives them. The state is this process's; activation is the machine's
// (the window station's foreground window).
#include <cstdlib>
#include <mutex>

#include "common.h"
#include "jmwin32/testing.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Handles cross to the machine's calls as 64-bit numbers. Going through uintptr_t, which is
// unsigned, widens a 32-bit handle with zeros; null becomes 0.
std::uint64_t toWindow(HWND h) noexcept
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

HWND toHwnd(std::uint64_t v) noexcept
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v));
}

// The system cursors: one object per id, their addresses the handles.
struct Cursor {
    WORD id;
};
constexpr WORD kCursorIds[] = {32512, 32513, 32514, 32515, 32642, 32643, 32644, 32645, 32646, 32648, 32649};
// LoadCursorW gives out the addresses of these elements as HCURSORs, so the array must stay in
// static storage: a handle then holds until the process ends, and one id always gives the same
// handle.
Cursor gCursors[] = {{32512}, {32513}, {32514}, {32515}, {32642}, {32643}, {32644}, {32645}, {32646}, {32648}, {32649}};
static_assert(sizeof kCursorIds / sizeof kCursorIds[0] == sizeof gCursors / sizeof gCursors[0]);

// The last button press, which mouseDown compares with the next one to find a double click. A null
// window means there is no first click to pair with, since mouseDown returns early when it has no
// target.
struct Click {
    HWND window = nullptr;
    UINT button = 0;  // the logical button's down message
    int key = 0;      // the physical button's key (the two extended buttons share their messages)
    DWORD time = 0;
    POINT at{0, 0};
};

struct Input {
    // Guards all the fields below. It is not recursive: code holding it must not call isDown,
    // cursorPos, buttonsSwapped or the like, nor send a message whose handler may do so.
    std::mutex mutex;
    // Indexed by virtual key. Mouse buttons are kept as physical ones; a swap is applied only when
    // messages and MK_ flags are built.
    bool down[256] = {};
    bool toggled[256] = {};
    POINT cursor{0, 0};
    // May name a window destroyed since; captureWindow filters that out.
    HWND capture = nullptr;
    bool swapped = false;
    UINT doubleClickTime = 500;
    Click lastClick;
    HCURSOR current = nullptr;
    int showCount = 0;
};

Input& input()
{
    static Input* state = new Input;  // used until the process ends, by windows destroyed at exit too
    return *state;
}

// A key outside 0 to 255 counts as up; the range test must come before the index.
bool isDown(int vk)
{
    std::lock_guard<std::mutex> g(input().mutex);
    return vk >= 0 && vk < 256 && input().down[vk];
}

HWND rootOf(HWND h)
{
    for (;;) {
        HWND parent = GetParent(h);
        if (!parent) return h;
        h = parent;
    }
}

bool ownThread(HWND h)
{
    return GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId();
}

// Sent to a window of this thread, posted to another thread's.
void notify(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if (ownThread(h)) SendMessageW(h, msg, w, l);
    else PostMessageW(h, msg, w, l);
}

// Makes top the foreground window; answers the one before.
HWND activate(HWND top, WORD how)
{
    std::uint64_t previous = 0;
    // The first argument true sets the foreground window and returns the earlier one in previous;
    // GetForegroundWindow passes false to read only. On failure no window is told anything.
    if (DWORD e = systemCalls().windowForeground(true, toWindow(top), previous)) return fail<HWND>(e, nullptr);
    const HWND before = toHwnd(previous);
    // Activating the window already in front sends no WM_ACTIVATE.
    if (before == top) return before;
    // The window losing activation hears of it before the one gaining it, and each gets the other
    // in lParam. The foreground has already changed when these handlers run.
    if (before && IsWindow(before)) notify(before, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
    if (top) notify(top, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(before));
    return before;
}

// Builds wParam's MK_ flags from the physical buttons: with the buttons swapped, holding the right
// one gives MK_LBUTTON. Callers change the key state first, so a down message includes its own
// button and an up message does not.
WPARAM mouseKeys()
{
    std::lock_guard<std::mutex> g(input().mutex);
    const Input& in = input();
    const bool left = in.swapped ? in.down[VK_RBUTTON] : in.down[VK_LBUTTON];
    const bool right = in.swapped ? in.down[VK_LBUTTON] : in.down[VK_RBUTTON];
    WPARAM k = 0;
    if (left) k |= MK_LBUTTON;
    if (right) k |= MK_RBUTTON;
    if (in.down[VK_MBUTTON]) k |= MK_MBUTTON;
    if (in.down[VK_XBUTTON1]) k |= MK_XBUTTON1;
    if (in.down[VK_XBUTTON2]) k |= MK_XBUTTON2;
    if (in.down[VK_SHIFT]) k |= MK_SHIFT;
    if (in.down[VK_CONTROL]) k |= MK_CONTROL;
    return k;
}

POINT cursorPos()
{
    std::lock_guard<std::mutex> g(input().mutex);
    return input().cursor;
}

HWND captureWindow()
{
    std::lock_guard<std::mutex> g(input().mutex);
    HWND c = input().capture;
    return c && IsWindow(c) ? c : nullptr;
}

// The window mouse messages go to: the capture, else the window under the cursor.
HWND mouseTarget(POINT& client)
{
    const POINT screen = cursorPos();
    HWND target = captureWindow();
    if (!target) target = WindowFromPoint(screen);
    // Without a target the point stays in screen coordinates. With a capture it may be negative or
    // beyond the client area.
    client = screen;
    if (target) ScreenToClient(target, &client);
    return target;
}

// The cursor to (x, y), clamped to the screen. A synthetic move sends its messages at once; a
// program's SetCursorPos queues the WM_MOUSEMOVE, as Windows does, so that a handler that sets the
// cursor is not entered again from inside itself.
void moveTo(LONG x, LONG y, bool post)
{
    x = std::clamp<LONG>(x, 0, kScreenWidth - 1);
    y = std::clamp<LONG>(y, 0, kScreenHeight - 1);
    {
        // The block ends the lock before mouseTarget, which takes the same mutex again through
        // cursorPos and captureWindow and would otherwise deadlock.
        std::lock_guard<std::mutex> g(input().mutex);
        input().cursor = POINT{x, y};
    }
    POINT client;
    HWND target = mouseTarget(client);
    if (!target) return;
    if (post) {
        PostMessageW(target, WM_MOUSEMOVE, mouseKeys(), MAKELPARAM(client.x, client.y));
        return;
    }
    // A captured mouse sends no WM_SETCURSOR, so the capturing window keeps the cursor it chose.
    if (!captureWindow()) SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    SendMessageW(target, WM_MOUSEMOVE, mouseKeys(), MAKELPARAM(client.x, client.y));
}

int buttonKey(jmwin32::testing::Button b)
{
    switch (b) {
    case jmwin32::testing::Button::Left:
        return VK_LBUTTON;
    case jmwin32::testing::Button::Right:
        return VK_RBUTTON;
    case jmwin32::testing::Button::X1:
        return VK_XBUTTON1;
    case jmwin32::testing::Button::X2:
        return VK_XBUTTON2;
    default:
        return VK_MBUTTON;
    }
}

// What a button's messages carry in wParam's high word: which extended button, 0 for the others.
WPARAM buttonWord(jmwin32::testing::Button b)
{
    switch (b) {
    case jmwin32::testing::Button::X1:
        return static_cast<WPARAM>(XBUTTON1) << 16;
    case jmwin32::testing::Button::X2:
        return static_cast<WPARAM>(XBUTTON2) << 16;
    default:
        return 0;
    }
}

// The down message of a physical button (WM_LBUTTONDOWN for the primary one).
UINT downMessage(jmwin32::testing::Button b)
{
    // The callers reckon from this message: mouseUp adds 1 for the up message and mouseDown adds 2
    // for the double click, as in WM_LBUTTONDOWN 0x201, WM_LBUTTONUP 0x202, WM_LBUTTONDBLCLK
    // 0x203.
    const bool swapped = buttonsSwapped();
    switch (b) {
    case jmwin32::testing::Button::Left:
        return swapped ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    case jmwin32::testing::Button::Right:
        return swapped ? WM_LBUTTONDOWN : WM_RBUTTONDOWN;
    case jmwin32::testing::Button::X1:
    case jmwin32::testing::Button::X2:
        return WM_XBUTTONDOWN;
    default:
        return WM_MBUTTONDOWN;
    }
}

// vk indexes the arrays unchecked, so it must be below 256; the callers pass a BYTE or a result of
// buttonKey.
void setKey(int vk, bool down)
{
    std::lock_guard<std::mutex> g(input().mutex);
    // Only a change from up to down flips the toggle; a repeated down of a held key leaves it
    // alone.
    if (down && !input().down[vk]) input().toggled[vk] = !input().toggled[vk];
    input().down[vk] = down;
}

// The window keys go to: the focus, else the active window.
HWND keyTarget()
{
    if (HWND f = GetFocus()) return f;
    return GetActiveWindow();
}

void sendKey(BYTE vk, bool down)
{
    // Read before setKey overwrites it; it becomes bit 30, the key's previous state.
    const bool wasDown = isDown(vk);
    setKey(vk, down);
    // Mouse buttons passed as keys change the state only; their messages come from mouseDown and
    // mouseUp.
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON || vk == VK_XBUTTON1 || vk == VK_XBUTTON2) return;
    HWND target = keyTarget();
    if (!target) return;
    const bool alt = isDown(VK_MENU);
    // Alt+A is a system key, but Ctrl+Alt+A is an ordinary one. Alt's own release is still a
    // system key because vk is tested too, although alt already reads as up by then.
    const bool sys = vk == VK_MENU || vk == VK_F10 || (alt && !isDown(VK_CONTROL));
    const UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // The low word is a repeat count of 1; bit 29 tells that Alt is down, bit 31 that the key is
    // going up. Releasing a held A without Alt gives 0xC0000001.
    LPARAM l = 1;
    if (alt) l |= LPARAM(1) << 29;
    if (wasDown) l |= LPARAM(1) << 30;
    if (!down) l |= LPARAM(1) << 31;
    SendMessageW(target, msg, vk, static_cast<LPARAM>(static_cast<DWORD>(l)));
}

// The character a key gives, 0 for none.
char16_t keyChar(BYTE vk, bool shift)
{
    // Letter keys have the codes of the capitals, so without shift 65 ("A") becomes 97 ("a"). The
    // Caps Lock toggle is not consulted.
    if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(shift ? vk : vk + 32);
    // A shifted digit falls through to the switch and gives 0, no character.
    if (vk >= '0' && vk <= '9' && !shift) return vk;
    switch (vk) {
    case VK_BACK:
        return 8;
    case VK_TAB:
        return 9;
    case VK_RETURN:
        return 13;
    case VK_ESCAPE:
        return 27;
    case VK_SPACE:
        return u' ';
    default:
        return 0;
    }
}

}  // namespace

namespace sim::win32 {

bool buttonsSwapped()
{
    std::lock_guard<std::mutex> g(input().mutex);
    return input().swapped;
}

}  // namespace sim::win32

extern "C" {

// The request is recorded before the handle is checked, so a failed call leaves its record too.
BOOL SetForegroundWindow(HWND hwnd)
{
    (void)systemCalls().recordDesktopEvent(u"SetForegroundWindow", u"", u"", reinterpret_cast<ULONG_PTR>(hwnd), 0);
    if (!IsWindow(hwnd)) return fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // A child window brings its whole top-level window forward.
    const HWND top = rootOf(hwnd);
    WindowPlace p;
    p.mask = WindowPlace::ToTop;
    if (DWORD e = systemCalls().placeWindow(toWindow(top), p)) return fail<BOOL>(e, FALSE);
    activate(top, WA_ACTIVE);
    return TRUE;
}

HWND GetForegroundWindow()
{
    std::uint64_t h = 0;
    if (DWORD e = systemCalls().windowForeground(false, 0, h)) return fail<HWND>(e, nullptr);
    return toHwnd(h);
}

HWND SetActiveWindow(HWND hwnd)
{
    if (hwnd && !IsWindow(hwnd)) return fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    if (hwnd && !ownThread(hwnd)) return fail<HWND>(ERROR_ACCESS_DENIED, nullptr);
    // Null leaves no window in the foreground; a child stands for its root.
    const HWND before = activate(hwnd ? rootOf(hwnd) : nullptr, WA_ACTIVE);
    // The foreground is shared by the whole machine, so the window before may belong to another
    // thread; the caller then gets null.
    return before && ownThread(before) ? before : nullptr;
}

HWND GetActiveWindow()
{
    const HWND f = GetForegroundWindow();
    return f && ownThread(f) ? f : nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags)
{
    if (!IsWindow(hwnd)) return fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    if (flags == GA_PARENT) return GetParent(hwnd);
    if (flags == GA_ROOT) return rootOf(hwnd);
    return fail<HWND>(ERROR_INVALID_PARAMETER, nullptr);
}

BOOL IsChild(HWND parent, HWND hwnd)
{
    if (!parent || !hwnd) return FALSE;
    // The climb starts at the parent, so a window is not its own child.
    for (HWND h = GetParent(hwnd); h; h = GetParent(h))
        if (h == parent) return TRUE;
    return FALSE;
}

SHORT GetAsyncKeyState(int vk)
{
    return isDown(vk) ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetKeyState(int vk)
{
    if (vk < 0 || vk >= 256) return 0;
    std::lock_guard<std::mutex> g(input().mutex);
    // Bit 15 is "down", bit 0 the toggle. From a fresh state, a press gives 0x8001, its release 1,
    // the next press 0x8000 and its release 0.
    return static_cast<SHORT>((input().down[vk] ? 0x8000 : 0) | (input().toggled[vk] ? 1 : 0));
}

BOOL SwapMouseButton(BOOL swap)
{
    std::lock_guard<std::mutex> g(input().mutex);
    const bool before = input().swapped;
    input().swapped = swap != FALSE;
    return before ? TRUE : FALSE;
}

UINT GetDoubleClickTime()
{
    std::lock_guard<std::mutex> g(input().mutex);
    return input().doubleClickTime;
}

BOOL SetDoubleClickTime(UINT interval)
{
    std::lock_guard<std::mutex> g(input().mutex);
    // 0 restores the default of 500 ms, and longer times are capped: 9000 becomes 5000.
    input().doubleClickTime = interval ? std::min<UINT>(interval, 5000) : 500;
    return TRUE;
}

HWND SetCapture(HWND hwnd)
{
    if (hwnd && !IsWindow(hwnd)) return fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    HWND before;
    {
        // The exchange is done under the lock, but WM_CAPTURECHANGED goes out after it, since the
        // handler may call GetCapture or SetCapture.
        std::lock_guard<std::mutex> g(input().mutex);
        before = input().capture;
        input().capture = hwnd;
    }
    if (before && before != hwnd && IsWindow(before)) SendMessageW(before, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return before && IsWindow(before) ? before : nullptr;
}

BOOL ReleaseCapture()
{
    (void)SetCapture(nullptr);  // answers the window before: not asked for here
    return TRUE;
}

HWND GetCapture()
{
    return captureWindow();
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    const auto id = reinterpret_cast<ULONG_PTR>(name);
    // A name whose upper bits are all zero is an integer id, not a pointer to text. Text is never
    // read here, which is why LoadCursorA can pass its pointer on with a mere cast.
    if (!instance && (id >> 16) == 0) {
        for (Cursor& c : gCursors)
            if (c.id == id) return reinterpret_cast<HCURSOR>(&c);
    }
    return fail<HCURSOR>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);  // no module has cursor resources
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    return LoadCursorW(instance, reinterpret_cast<LPCWSTR>(name));
}

HCURSOR SetCursor(HCURSOR cursor)
{
    std::lock_guard<std::mutex> g(input().mutex);
    const HCURSOR before = input().current;
    input().current = cursor;
    return before;
}

HCURSOR GetCursor()
{
    std::lock_guard<std::mutex> g(input().mutex);
    return input().current;
}

int ShowCursor(BOOL show)
{
    std::lock_guard<std::mutex> g(input().mutex);
    // Answers the count after the change: from 0, the first ShowCursor(FALSE) gives -1.
    return show ? ++input().showCount : --input().showCount;
}

BOOL GetCursorPos(LPPOINT p)
{
    if (!p) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *p = cursorPos();
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    moveTo(x, y, true);
    return TRUE;
}

}  // extern "C"

namespace jmwin32::testing {

void moveMouse(int x, int y)
{
    moveTo(x, y, false);
}

void mouseDown(Button b)
{
    // Set before anything is sent, so handlers and mouseKeys already see the button down, and it
    // holds even when no window is hit.
    setKey(buttonKey(b), true);
    POINT client;
    HWND target = mouseTarget(client);
    if (!target) return;
    UINT msg = downMessage(b);
    // A click activates its top-level window unless the mouse is captured, that window is already
    // in front, or the target answers MA_NOACTIVATE.
    if (!captureWindow()) {
        const HWND top = rootOf(target);
        if (GetForegroundWindow() != top &&
            SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(HTCLIENT, msg)) != MA_NOACTIVATE)
            activate(top, WA_CLICKACTIVE);
        // The activation handlers may have destroyed the target.
        if (!IsWindow(target)) return;
    }
    const DWORD now = GetTickCount();
    const POINT screen = cursorPos();
    const bool doubles = (GetClassLongPtrW(target, GCL_STYLE) & CS_DBLCLKS) != 0;
    {
        std::lock_guard<std::mutex> g(input().mutex);
        Click& last = input().lastClick;
        // A double click needs the same window, message and physical button, within the time and 2
        // pixels each way. The unsigned difference survives the tick count wrapping: 0x10 after
        // 0xFFFFFFF0 is 32 ms.
        if (doubles && last.window == target && last.button == msg && last.key == buttonKey(b) &&
            now - last.time <= input().doubleClickTime && std::abs(screen.x - last.at.x) <= 2 && std::abs(screen.y - last.at.y) <= 2) {
            // Forgetting the pair makes a third quick press a plain one that can start a new pair.
            last = Click{};
            msg += 2;  // WM_*BUTTONDBLCLK
        } else {
            last = Click{target, msg, buttonKey(b), now, screen};
        }
    }
    SendMessageW(target, msg, mouseKeys() | buttonWord(b), MAKELPARAM(client.x, client.y));
}

void mouseUp(Button b)
{
    setKey(buttonKey(b), false);
    POINT client;
    // Looked up anew, so the release may reach another window than the press unless the press's
    // handler set the capture.
    HWND target = mouseTarget(client);
    if (target) SendMessageW(target, downMessage(b) + 1, mouseKeys() | buttonWord(b), MAKELPARAM(client.x, client.y));
}

void click(Button b)
{
    mouseDown(b);
    mouseUp(b);
}

void doubleClick(Button b)
{
    // A window with CS_DBLCLKS gets down, up, double click, up; others get two plain clicks.
    click(b);
    click(b);
}

void wheel(int delta)
{
    HWND target = GetFocus();
    const POINT screen = cursorPos();
    if (!target) target = WindowFromPoint(screen);
    // The wheel goes to the focus first, and its point stays in screen coordinates. The WORD cast
    // keeps a negative delta's bits: -120 becomes 0xFF88 in the high word.
    if (target)
        SendMessageW(target, WM_MOUSEWHEEL, mouseKeys() | (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16),
                     MAKELPARAM(screen.x, screen.y));
}

void keyDown(BYTE vk)
{
    sendKey(vk, true);
}

void keyUp(BYTE vk)
{
    sendKey(vk, false);
}

void pressKey(BYTE vk)
{
    sendKey(vk, true);
    // The character follows the key-down and precedes the key-up; with Ctrl or Alt held none is
    // sent.
    const char16_t c = keyChar(vk, isDown(VK_SHIFT));
    if (c && !isDown(VK_CONTROL) && !isDown(VK_MENU))
        if (HWND target = keyTarget()) SendMessageW(target, WM_CHAR, c, 1);
    sendKey(vk, false);
}

void typeText(std::u16string_view text)
{
    // Sends characters only, with no key messages or key state. The target is asked for each time,
    // since a handler may move the focus.
    for (char16_t c : text)
        if (HWND target = keyTarget()) SendMessageW(target, WM_CHAR, c, 1);
}

void resetInput()
{
    // Restores the starting values silently: the window losing the capture gets no
    // WM_CAPTURECHANGED, and focus and foreground stay as they are.
    std::lock_guard<std::mutex> g(input().mutex);
    Input& in = input();
    std::fill(std::begin(in.down), std::end(in.down), false);
    std::fill(std::begin(in.toggled), std::end(in.toggled), false);
    in.cursor = POINT{0, 0};
    in.capture = nullptr;
    in.swapped = false;
    in.doubleClickTime = 500;
    in.lastClick = Click{};
    in.current = nullptr;
    in.showCount = 0;
}

}  // namespace jmwin32::testing
