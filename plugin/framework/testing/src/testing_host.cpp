/*
 * Runs an editor in a real window and passes the window's messages on to it as a plug-in host
 * would. Opening creates the window, attaches the host to it, opens the editor, fits the window to
 * the panel and starts the idle timer. From then on the window procedure turns mouse, key, timer
 * and paint messages into editor calls, and after input and idle ticks the changed parts are drawn
 * at once. The editor gets its bitmaps, menus and text boxes from the host, whose window must
 * exist by then. Closing undoes these steps in reverse, before GDI+ is shut down.
 */
#include "jframework/testing/testing_host.h"

#include <gdiplus.h>

#include <new>

#include "jframework/gui_canvas.h"

namespace JFRAMEWORK_NAMESPACE::testing {

namespace {

constexpr const char16_t* kClassName = u"JFrameworkTestHost";

void registerHostClass()
{
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = &DefWindowProcW;  // replaced per window (GWLP_WNDPROC) once the host is known
        c.lpszClassName = kClassName;
        c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        return RegisterClassW(&c) != 0;
    }();
    (void)registered;  // a second registration fails harmlessly
}

JPoint clientPoint(LPARAM l)
{
    // The halves are signed: while the mouse is captured it can be left of or above the window,
    // and a low word of 0xFFFB has to become -5, not 65531.
    return {static_cast<int16_t>(LOWORD(l)), static_cast<int16_t>(HIWORD(l))};
}

}  // namespace

// Translates a Windows key as a host reports it: letters and digits as a character, the others as
// a host key code. Letters come out in lower case whatever the modifiers. Ranges are mapped by
// offset, so VK_NUMPAD3 becomes kHostKeyNumpad0 + 3. An unlisted key leaves all fields zero.
JHostKeyEvent hostKeyEventFor(WPARAM vk)
{
    JHostKeyEvent e{0, 0, 0};
    if (vk >= 'A' && vk <= 'Z') e.character = static_cast<int32>('a' + (vk - 'A'));
    else if (vk >= '0' && vk <= '9') e.character = static_cast<int32>(vk);
    else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) e.virtualKey = static_cast<uint8>(kHostKeyNumpad0 + (vk - VK_NUMPAD0));
    else if (vk >= VK_F1 && vk <= VK_F12) e.virtualKey = static_cast<uint8>(kHostKeyF1 + (vk - VK_F1));
    else {
        switch (vk) {
        case VK_BACK:
            e.virtualKey = kHostKeyBack;
            break;
        case VK_TAB:
            e.virtualKey = kHostKeyTab;
            break;
        case VK_CLEAR:
            e.virtualKey = kHostKeyClear;
            break;
        case VK_RETURN:
            e.virtualKey = kHostKeyReturn;
            break;
        case VK_ESCAPE:
            e.virtualKey = kHostKeyEscape;
            break;
        case VK_SPACE:
            e.virtualKey = kHostKeySpace;
            break;
        case VK_END:
            e.virtualKey = kHostKeyEnd;
            break;
        case VK_HOME:
            e.virtualKey = kHostKeyHome;
            break;
        case VK_LEFT:
            e.virtualKey = kHostKeyLeft;
            break;
        case VK_UP:
            e.virtualKey = kHostKeyUp;
            break;
        case VK_RIGHT:
            e.virtualKey = kHostKeyRight;
            break;
        case VK_DOWN:
            e.virtualKey = kHostKeyDown;
            break;
        case VK_PRIOR:
            e.virtualKey = kHostKeyPageUp;
            break;
        case VK_NEXT:
            e.virtualKey = kHostKeyPageDown;
            break;
        case VK_INSERT:
            e.virtualKey = kHostKeyInsert;
            break;
        case VK_DELETE:
            e.virtualKey = kHostKeyDelete;
            break;
        case VK_HELP:
            e.virtualKey = kHostKeyHelp;
            break;
        case VK_MULTIPLY:
            e.virtualKey = kHostKeyMultiply;
            break;
        case VK_ADD:
            e.virtualKey = kHostKeyAdd;
            break;
        case VK_SEPARATOR:
            e.virtualKey = kHostKeySeparator;
            break;
        case VK_SUBTRACT:
            e.virtualKey = kHostKeySubtract;
            break;
        case VK_DECIMAL:
            e.virtualKey = kHostKeyDecimal;
            break;
        case VK_DIVIDE:
            e.virtualKey = kHostKeyDivide;
            break;
        default:
            break;
        }
    }
    return e;
}

TestEditorHost::TestEditorHost(HINSTANCE module) : module_(module ? module : GetModuleHandleW(nullptr))
{
    Gdiplus::GdiplusStartupInput input;
    // A token of zero records that the start failed, and the destructor then skips the shutdown.
    if (Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr) != Gdiplus::Ok) gdiplus_ = 0;
}

TestEditorHost::~TestEditorHost()
{
    // GDI+ objects must be gone before GdiplusShutdown, so the editor is closed first.
    close();
    if (gdiplus_) Gdiplus::GdiplusShutdown(gdiplus_);
}

JBitmapImp* TestEditorHost::createBitmapImp(const char* resourceName)
{
    bitmapRequests.emplace_back(resourceName ? resourceName : "");
    return new (std::nothrow) JWinGDIPlusBitmapImp(module_, resourceName);
}

JMatrixMenuImp* TestEditorHost::createMatrixMenuImp()
{
    ++menuRequests;
    // The menu is bound to the current window, which is why open sets window_ before it opens the
    // editor.
    return new (std::nothrow) JWinMatrixMenuImp(window_);
}

JTextEditImp* TestEditorHost::createTextEditImp()
{
    ++textEditRequests;
    return new (std::nothrow) JWinTextEditImpWithHandleEvent(window_);
}

void TestEditorHost::resizeEditor(int32 width, int32 height)
{
    RecordingEditorWrapper::resizeEditor(width, height);
    // A popup window without a frame has a client area of the same size, so the panel's width and
    // height can be used directly.
    if (window_) SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TestEditorHost::open(JGuiEditor* editor, int x, int y, bool visible)
{
    if (window_ || !editor) return false;
    registerHostClass();
    // Starts at 1 by 1 because the panel's size is known only after the editor has opened.
    window_ = CreateWindowExW(0, kClassName, u"", WS_POPUP, x, y, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!window_) return false;
    // Stored before the procedure is replaced, since windowProc finds its host through this value.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TestEditorHost::windowProc));
    editor_ = editor;
    editor->open({0, 0});
    int32 width = 0, height = 0;
    editor->getSize(&width, &height);
    SetWindowPos(window_, nullptr, 0, 0, width > 0 ? width : 1, height > 0 ? height : 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetTimer(window_, kIdleTimer, kIdleInterval, nullptr);
    if (visible) {
        ShowWindow(window_, SW_SHOW);
        SetForegroundWindow(window_);
    }
    InvalidateRect(window_, nullptr, FALSE);
    UpdateWindow(window_);
    pump();
    return true;
}

void TestEditorHost::close()
{
    if (!window_) return;
    KillTimer(window_, kIdleTimer);
    // Closed while the window still exists, because the menus and text boxes were made with its
    // handle. The editor is not deleted here.
    if (editor_) editor_->close();
    editor_ = nullptr;
    HWND window = window_;
    // Cleared before DestroyWindow, so that messages sent during the destruction go to the default
    // procedure and a nested close returns at once.
    window_ = nullptr;
    DestroyWindow(window);
    pump();
}

void TestEditorHost::pump()
{
    MSG msg;
    // Takes the messages of every window of this thread, not just the host's, and returns when
    // none is waiting.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TestEditorHost::drawChanges()
{
    if (!window_ || !editor_ || !editor_->needsRedraw()) return;
    JWinGDIPlusOnscreenCanvasImp imp(window_);
    JOnscreenCanvas canvas(&imp);
    // Around a focused pane the editor copies the panel from a new offscreen surface: everything is
    // drawn then, not only what changed.
    RECT client{0, 0, 0, 0};
    if (editor_->getFocusPane()) GetClientRect(window_, &client);
    editor_->drawAll(&canvas, GetTickCount(), {client.left, client.top, client.right, client.bottom});
}

LRESULT CALLBACK TestEditorHost::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TestEditorHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Covers the time before open has set editor_ and the time after close has cleared it.
    if (!self || self->window_ != window || !self->editor_) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT TestEditorHost::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    JWinGDIEventImp imp(window_);
    JEvent event(&imp);
    JGuiEditor* editor = editor_;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        if (GetFocus() != window_) SetFocus(window_);
        // Keeps moves and the release coming to this window when a drag leaves it.
        SetCapture(window_);
        editor->onMouseDown(&event, clientPoint(lParam), imp.getMouseButtons(), imp.getModifiers(), imp.getTime());
        drawChanges();
        return 0;
    case WM_MOUSEMOVE:
        editor->onMouseMove(&event, clientPoint(lParam), imp.getMouseButtons(), imp.getModifiers(), imp.getTime());
        drawChanges();
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        editor->onMouseUp(&event, clientPoint(lParam), imp.getMouseButtons(), imp.getModifiers(), imp.getTime());
        // With two buttons held, the first release keeps the capture; only the last one gives it
        // up.
        if (imp.getMouseButtons() == 0 && GetCapture() == window_) ReleaseCapture();
        drawChanges();
        return 0;
    case WM_MOUSEWHEEL: {
        POINT p{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
        // Unlike the other mouse messages, the wheel message carries screen coordinates.
        ScreenToClient(window_, &p);
        // Passes whole notches of 120: a delta of 240 gives 2 and -120 gives -1.
        editor->onMouseWheel(&event, {p.x, p.y}, GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA, imp.getModifiers());
        drawChanges();
        return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        const JHostKeyEvent key = hostKeyEventFor(wParam);
        const int32 code = translateVstKeyToKeyCode(key);
        const int32 character = translateVstKeyToChar(key);
        if (code == kKeyNone && character == 0) break;  // modifiers and keys the host does not deliver
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        // Bit 30 tells that the key was already down. It is set in key-up messages too, so the
        // release is tested first below.
        const bool repeat = (lParam & (LPARAM(1) << 30)) != 0;
        if (up) editor->onKeyUp(&event, character, imp.getModifiers(), code, imp.getTime());
        else if (repeat) editor->onKeyRepeat(&event, character, imp.getModifiers(), code, imp.getTime());
        else editor->onKeyDown(&event, character, imp.getModifiers(), code, imp.getTime());
        drawChanges();
        return 0;
    }
    case WM_TIMER:
        // Timers other than the host's own are left to the default procedure.
        if (wParam != kIdleTimer) break;
        {
            ++idleTicks;
            JPoint p{0, 0};
            imp.getCurrentMousePosition(&p);
            editor->onIdle(&event, p, imp.getMouseButtons(), imp.getModifiers(), imp.getTime());
            drawChanges();
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint marks the area as painted, without which the message would keep coming, and
        // yields its rectangle. The drawing then uses a canvas of its own on the window, not the
        // paint DC.
        BeginPaint(window_, &ps);
        EndPaint(window_, &ps);
        ++paints;
        JWinGDIPlusOnscreenCanvasImp canvasImp(window_);
        JOnscreenCanvas canvas(&canvasImp);
        editor->drawAll(&canvas, imp.getTime(), {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;  // the panel covers the window
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace JFRAMEWORK_NAMESPACE::testing
