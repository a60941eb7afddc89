/*
 * Gives plug-in editors real windows to live in and pumps the messages they need. One kind of
 * window holds a single view and takes its size from it; the other lays out the views and pictures
 * of a skin template and grows around them. Both act as the frame the views call to be resized,
 * and both pass wheel and key messages on to a view. A view gets its frame before it is attached,
 * and is removed, parted from its frame and released before its parent window is destroyed. The
 * window finds its object through its user data, which is cleared before the window goes.
 */
#include "vst3host/editorhost.h"

#include <gdiplus.h>
#include <objidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vst3host {

using namespace Quellmark;

namespace {

constexpr const char16_t* kHostClass = u"Vst3HostEditor";
constexpr const char16_t* kParentClass = u"Vst3HostEditorParent";
constexpr const char16_t* kMdiClientClass = u"MDIClient";
constexpr const char16_t* kPaneClass = u"Vst3HostPane";

LRESULT CALLBACK parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

void registerClasses()
{
    // A function-local static, so the classes are registered at the first window made and not
    // again, however many windows follow.
    static const bool registered = [] {
        WNDCLASSW host{};
        host.lpfnWndProc = &DefWindowProcW;  // replaced per window once the host is known
        host.lpszClassName = kHostClass;
        host.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        WNDCLASSW parent{};
        parent.lpfnWndProc = &parentProc;
        parent.lpszClassName = kParentClass;
        // The system's MDI client class, which the window system here does not have: the host's
        // multiple-document frame, where an editor frame's resize walk stops.
        WNDCLASSW mdi{};
        mdi.lpfnWndProc = &DefWindowProcW;
        mdi.lpszClassName = kMdiClientClass;
        WNDCLASSW pane{};
        pane.lpfnWndProc = &DefWindowProcW;  // replaced per window, as the host window's
        pane.lpszClassName = kPaneClass;
        pane.hbrBackground = CreateSolidBrush(RGB(0x30, 0x33, 0x38));  // the host's window colour, kept for the process
        pane.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        return RegisterClassW(&host) != 0 && RegisterClassW(&parent) != 0 && RegisterClassW(&mdi) != 0 && RegisterClassW(&pane) != 0;
    }();
    (void)registered;  // a second registration fails harmlessly
}

// The host toolkit's virtual key (VKEY) of a Win32 key, 0 for one the character names.
int16 vstVirtualKey(WPARAM vk)
{
    switch (vk) {
    case VK_BACK:
        return 1;
    case VK_TAB:
        return 2;
    case VK_RETURN:
        return 4;
    case VK_ESCAPE:
        return 6;
    case VK_SPACE:
        return 7;
    case VK_END:
        return 9;
    case VK_HOME:
        return 10;
    case VK_LEFT:
        return 11;
    case VK_UP:
        return 12;
    case VK_RIGHT:
        return 13;
    case VK_DOWN:
        return 14;
    case VK_PRIOR:
        return 15;
    case VK_NEXT:
        return 16;
    case VK_DELETE:
        return 22;
    default:
        return 0;
    }
}

char16 vstCharacter(WPARAM vk)
{
    // Letters go out in lower case whatever the shift state, which travels in the modifiers: the
    // key 'C' gives 'c'. Digit key codes equal their characters and pass unchanged.
    if (vk >= 'A' && vk <= 'Z') return static_cast<char16>('a' + (vk - 'A'));
    if (vk >= '0' && vk <= '9') return static_cast<char16>(vk);
    return 0;
}

int16 vstModifiers()
{
    // The high bit of GetKeyState() means the key is down. The bits add up: shift with control
    // gives 1 | 4 = 5.
    int16 m = 0;
    if (GetKeyState(VK_SHIFT) & 0x8000) m |= 1;    // shift
    if (GetKeyState(VK_MENU) & 0x8000) m |= 2;     // alternate
    if (GetKeyState(VK_CONTROL) & 0x8000) m |= 4;  // command (the control key here)
    return m;
}

}  // namespace

void dispatchMessages()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

void runMessages(int ms)
{
    const DWORD start = GetTickCount();
    dispatchMessages();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32 ms. With ms at zero or below, the queue is emptied once and the loop does not run.
    while (static_cast<int>(GetTickCount() - start) < ms) {
        Sleep(1);
        dispatchMessages();
    }
}

EditorWindow::EditorWindow(const std::u16string& title, bool mdi, bool visible)
{
    registerClasses();
    HWND owner = nullptr;
    if (mdi) {
        mdi_ = CreateWindowExW(0, kMdiClientClass, u"", WS_POPUP | (visible ? WS_VISIBLE : 0), 0, 0, 1200, 900, nullptr, nullptr, nullptr,
                               nullptr);
        owner = mdi_;
    }
    // The test is on the handle, not on the mdi flag: if the frame could not be made, the host
    // window becomes an ordinary top-level window.
    const DWORD style = (mdi_ ? WS_CHILD : WS_OVERLAPPEDWINDOW) | WS_CAPTION | (visible ? WS_VISIBLE : 0);
    window_ =
        CreateWindowExW(0, kHostClass, reinterpret_cast<LPCWSTR>(title.c_str()), style, 40, 40, 200, 100, owner, nullptr, nullptr, nullptr);
    if (!window_) return;
    // The object goes into the user data before the procedure is swapped, so hostProc() finds it
    // from its first message on. Messages sent during creation went to DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditorWindow::hostProc));
    RECT client{};
    GetClientRect(window_, &client);
    // The plug-in view is attached to this child and not to the host window, so focus, keys and
    // close requests of the host window stay with handle(). It starts out filling the client area.
    child_ = CreateWindowExW(0, kParentClass, u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, client.right, client.bottom, window_,
                             nullptr, nullptr, nullptr);
}

EditorWindow::~EditorWindow()
{
    // The view must leave while its parent window still exists.
    close();
    if (window_) {
        // With the user data cleared, the messages DestroyWindow() sends go to DefWindowProcW and
        // no longer reach this object.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    // The frame goes last, as it is the parent of the host window.
    if (mdi_) DestroyWindow(mdi_);
    dispatchMessages();
}

tresult EditorWindow::queryInterface(const TUID iid, void** obj)
{
    // No reference is counted for the pointer given out: it holds good as long as this window
    // object does, and close() takes the frame back from the view.
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IPlugFrame::iid) || iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult EditorWindow::resizeView(IPlugView* view, ViewRect* newSize)
{
    // While view_ is empty any view passes. That lets a view ask for a size from inside
    // attached(), when open() has not stored it yet; afterwards only the held view may ask.
    if (!newSize || !window_ || (view_ && view != view_)) return kInvalidArgument;
    const int32 width = newSize->getWidth(), height = newSize->getHeight();
    if (width <= 0 || height <= 0) return kInvalidArgument;
    RECT outer{}, inner{};
    GetWindowRect(window_, &outer);
    GetClientRect(window_, &inner);
    // The asked size is that of the client area, so the borders and caption are added. With an
    // outer size of 216 x 139 around a client area of 200 x 100, dw is 16 and dh is 39, and a view
    // of 400 x 300 makes a window of 416 x 339.
    const int32 dw = (outer.right - outer.left) - (inner.right - inner.left);
    const int32 dh = (outer.bottom - outer.top) - (inner.bottom - inner.top);
    SetWindowPos(window_, nullptr, 0, 0, width + dw, height + dh, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(child_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Told last, when both windows already have the new size.
    if (view) (void)view->onSize(newSize);  // the view keeps its size when it takes none
    return kResultOk;
}

bool EditorWindow::open(IPlugView* view, std::string* error)
{
    const auto fail = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!window_ || !child_) return fail("the host window cannot be made");
    if (!view) return fail("the plug-in has no editor");
    // One view at a time: close() must come before another open().
    if (view_) return fail("the window holds a view already");
    if (view->isPlatformTypeSupported(kPlatformTypeHWND) != kResultOk) return fail("the editor takes no \"HWND\"");
    (void)view->setFrame(this);  // a view without a frame keeps the size it had
    if (view->attached(child_, kPlatformTypeHWND) != kResultOk) {
        (void)view->setFrame(nullptr);  // as above
        return fail("the editor refused the window");
    }
    // The reference is taken only after the view accepted the window, so every failure above
    // leaves the caller's count as it was. close() drops it.
    view->addRef();
    view_ = view;
    ViewRect size{};
    // Runs after view_ is set and fits both windows to the view's own size. A view that reports
    // none, or an empty one, leaves them as they are.
    if (view->getSize(&size) == kResultOk && size.getWidth() > 0 && size.getHeight() > 0) (void)resizeView(view, &size);
    // Comes after view_ is set, so that the focus message this causes finds the view and reaches
    // its onFocus().
    SetFocus(window_);
    dispatchMessages();
    return true;
}

void EditorWindow::close()
{
    if (!view_) return;
    IPlugView* view = view_;
    // Emptied before the view is called: messages handled during removed() find no view, and a
    // close() made from inside it returns at once.
    view_ = nullptr;
    (void)view->removed();  // a view that fails to close is let go all the same
    (void)view->setFrame(nullptr);
    view->release();
    dispatchMessages();
}

LRESULT CALLBACK EditorWindow::hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<EditorWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Without an object, or with one that holds another window, the message gets the system's
    // default handling.
    if (!self || self->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT EditorWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if (view_) (void)view_->onFocus(message == WM_SETFOCUS);  // the view's answer changes nothing here
        return 0;
    case WM_MOUSEWHEEL:
        // One notch of the wheel is WHEEL_DELTA, so a delta of -240 reaches the view as -2.0.
        if (view_) (void)view_->onWheel(static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA);  // as above
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: {
        const char16 character = vstCharacter(wParam);
        const int16 virt = vstVirtualKey(wParam);
        // Keys that neither table knows, such as the function keys, and all keys while no view is
        // held, go on to DefWindowProcW.
        if (!view_ || (character == 0 && virt == 0)) break;
        if (message == WM_KEYDOWN) (void)view_->onKeyDown(character, virt, vstModifiers());  // as above
        else (void)view_->onKeyUp(character, virt, vstModifiers());
        return 0;
    }
    case WM_CLOSE:
        // The message ends here because DefWindowProcW would destroy the window. Only the view
        // goes; the window stays until the destructor, and open() can fill it again.
        close();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// --- pane windows ----------------------------------------------------------------------------------

struct PaneWindow::Picture {
    SkinPlaced place;
    std::unique_ptr<Gdiplus::Image> image;
    // The height of one frame in a picture whose frames are stacked: 300 pixels with 3 frames give
    // 100. paint() shows no more than the first.
    int32 frameHeight = 0;
};

namespace {

// A picture member decoded through GDI+ (null when it does not decode).
std::unique_ptr<Gdiplus::Image> decodePicture(const std::string& bytes)
{
    // GDI+ must be running before this is called. An empty member still asks for one byte, since a
    // movable block of size zero has no memory to lock.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1);
    if (!block) return nullptr;
    if (!bytes.empty()) std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    (void)GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, which frees it with its last reference. Only when no
    // stream was made is it freed here.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        GlobalFree(block);
        return nullptr;
    }
    auto image = std::make_unique<Gdiplus::Image>(stream);
    // Drops this function's reference only; GDI+ holds its own on the stream for as long as the
    // image needs the data.
    stream->Release();
    if (image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0) return nullptr;
    return image;
}

// A template's "size" ("w,h"); 100 x 100 when it has none that reads.
void templateSize(const SkinTemplate& t, int32& width, int32& height)
{
    width = height = 100;
    const auto at = t.attributes.find("size");
    if (at == t.attributes.end()) return;
    int w = 0, h = 0;
    char rest = 0;
    // The extra character catches trailing text: "640,480" reads two fields and is taken,
    // "640,480px" reads three and "640" one, so both leave 100 x 100. Zero, negative and sizes
    // above 8192 are refused too.
    if (std::sscanf(at->second.c_str(), "%d,%d%c", &w, &h, &rest) == 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192) {
        width = w;
        height = h;
    }
}

}  // namespace

PaneWindow::PaneWindow(const Skin& skin, const SkinTemplate& t, const std::u16string& title)
{
    registerClasses();
    Gdiplus::GdiplusStartupInput input;
    (void)Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);  // without it the pictures draw nothing
    for (const SkinPlaced& p : placedViews(t)) {
        // Plug-in views are only noted here, as making them needs the builder that open()
        // receives. Everything else placed is looked up as a picture.
        if (p.kind == SkinPlaced::Kind::PlugView) {
            views_.push_back(p);
            continue;
        }
        const SkinPicture* picture = nullptr;
        // The search runs to the end, so the last picture of a name wins.
        for (const SkinPicture& sp : skin.pictures)
            if (sp.name == p.name) picture = &sp;
        const SkinMember* member = picture ? skin.container.find(picture->member) : nullptr;
        auto image = member ? decodePicture(std::string(member->bytes.data(), member->bytes.size())) : nullptr;
        // A picture that is not listed, has no member or does not decode is left out, and the rest
        // of the pane is still built.
        if (!image) continue;
        // A count of frames below one is taken as one, which also keeps the division from meeting
        // zero.
        const int32 frameHeight = static_cast<int32>(image->GetHeight()) / std::max<int32>(1, picture->frames);
        pictures_.push_back(std::unique_ptr<Picture>(new Picture{p, std::move(image), frameHeight}));
    }
    templateSize(t, width_, height_);
    window_ = CreateWindowExW(0, kPaneClass, reinterpret_cast<LPCWSTR>(title.c_str()), WS_OVERLAPPEDWINDOW | WS_CAPTION | WS_CLIPCHILDREN,
                              60, 60, width_, height_, nullptr, nullptr, nullptr, nullptr);
    if (!window_) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PaneWindow::proc));
    // The window was made with the template's size as its outer size; this enlarges it until the
    // client area has that size.
    fitWindow();
}

void PaneWindow::fitWindow()
{
    // The template's size at least, and every view's place inside.
    int32 width = width_, height = height_;
    // The child's lower right corner is turned from screen into client coordinates. In a template
    // of 400 x 300, a view of 100 x 50 at 350,10 ends at 450,60, so the client area becomes 450 x
    // 300. The size is worked out afresh each time, so the window shrinks again when a view does.
    for (const Place& p : places_) {
        RECT r{};
        GetWindowRect(p.child, &r);
        POINT corner{r.right, r.bottom};
        ScreenToClient(window_, &corner);
        width = std::max<int32>(width, corner.x);
        height = std::max<int32>(height, corner.y);
    }
    RECT outer{}, inner{};
    GetWindowRect(window_, &outer);
    GetClientRect(window_, &inner);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    if (inner.right == width && inner.bottom == height) return;
    SetWindowPos(window_, nullptr, 0, 0, width + (outer.right - outer.left) - inner.right,
                 height + (outer.bottom - outer.top) - inner.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PaneWindow::sizePlace(const Place& place, int32 width, int32 height)
{
    // The child is sized first because fitWindow() reads its rectangle back from the window.
    SetWindowPos(place.child, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    fitWindow();
}

PaneWindow::~PaneWindow()
{
    close();
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    // The images are GDI+ objects and must be gone before GDI+ is shut down.
    pictures_.clear();
    if (gdiplus_) Gdiplus::GdiplusShutdown(gdiplus_);
    dispatchMessages();
}

tresult PaneWindow::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IPlugFrame::iid) || iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PaneWindow::resizeView(IPlugView* view, ViewRect* newSize)
{
    if (!newSize || !view || newSize->getWidth() <= 0 || newSize->getHeight() <= 0) return kInvalidArgument;
    // Only a view already in places_ can be resized. One that asks during attached() is refused,
    // and open() reads its size right afterwards instead.
    for (Place& p : places_) {
        if (p.view != view) continue;
        sizePlace(p, newSize->getWidth(), newSize->getHeight());
        (void)view->onSize(newSize);  // the view keeps its size when it takes none
        return kResultOk;
    }
    return kInvalidArgument;
}

void PaneWindow::open(IViewBuilder* builder)
{
    // Does nothing while views are open, so a second call makes no second set; close() empties the
    // list and allows a new one.
    if (!window_ || !places_.empty()) return;
    for (const SkinPlaced& v : views_) {
        IPlugView* view = nullptr;
        // The rectangle holds edges, not a size: a place at 10,20 of 100 x 50 gives 10, 20, 110,
        // 70.
        const ViewRect rect{v.x, v.y, v.x + v.width, v.y + v.height};
        if (!builder || builder->createView(v.name.c_str(), &rect, &view) != kResultOk || !view) continue;
        HWND child = CreateWindowExW(0, kParentClass, u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, v.x, v.y, v.width, v.height, window_,
                                     nullptr, nullptr, nullptr);
        if (child && view->isPlatformTypeSupported(kPlatformTypeHWND) == kResultOk) {
            (void)view->setFrame(this);  // a view without a frame keeps its size
            if (view->attached(child, kPlatformTypeHWND) == kResultOk) {
                // The reference that came with createView() passes to the place, and close()
                // releases it. The place must be listed before sizePlace(), since fitWindow()
                // measures the listed children.
                places_.push_back(Place{v.name, child, view});
                // A view of another size than its place takes its own (the window grows to hold it).
                ViewRect size{};
                if (view->getSize(&size) == kResultOk && size.getWidth() > 0 && size.getHeight() > 0 &&
                    (size.getWidth() != v.width || size.getHeight() != v.height))
                    sizePlace(places_.back(), size.getWidth(), size.getHeight());
                continue;
            }
            (void)view->setFrame(nullptr);  // as above
        }
        // Reached only when the view was not attached: its child window and its reference are
        // given back, and the loop goes on with the next view. The pane is shown even if none
        // succeeds.
        if (child) DestroyWindow(child);
        view->release();
    }
    ShowWindow(window_, SW_SHOW);
    InvalidateRect(window_, nullptr, TRUE);
    SetFocus(window_);
    dispatchMessages();
}

void PaneWindow::close()
{
    std::vector<Place> places;
    // The list is emptied before any view is called, so messages handled during removed() find no
    // key view and a resize request is refused.
    places.swap(places_);
    for (Place& p : places) {
        (void)p.view->removed();  // a view that fails to close is let go all the same
        (void)p.view->setFrame(nullptr);
        p.view->release();
        DestroyWindow(p.child);
    }
    // Hidden, not destroyed: open() can fill and show the same window again.
    if (window_) ShowWindow(window_, SW_HIDE);
    dispatchMessages();
}

void PaneWindow::setTitle(const std::u16string& title)
{
    if (window_) SetWindowTextW(window_, reinterpret_cast<LPCWSTR>(title.c_str()));
}

std::vector<std::string> PaneWindow::views() const
{
    std::vector<std::string> names;
    for (const Place& p : places_) names.push_back(p.name);
    return names;
}

IPlugView* PaneWindow::keyView() const
{
    // Wheel and keys go to the view named "editor", or without one to the view opened last; with
    // no view open the result is null.
    for (const Place& p : places_)
        if (p.name == "editor") return p.view;
    return places_.empty() ? nullptr : places_.back().view;
}

void PaneWindow::paint()
{
    PAINTSTRUCT ps{};
    // BeginPaint() and EndPaint() must pair up even when there is no device context, or the window
    // would be asked to paint again and again.
    HDC dc = BeginPaint(window_, &ps);
    if (dc) {
        Gdiplus::Graphics g(dc);
        for (const auto& p : pictures_) {
            // The part drawn is the smaller of place and picture, from the top left corner. A
            // place of 80 x 60 with a picture of 100 x 300 in 3 frames takes 80 x 60 out of the
            // first frame. Later pictures cover earlier ones.
            const int32 w = std::min<int32>(p->place.width, static_cast<int32>(p->image->GetWidth()));
            const int32 h = std::min<int32>(p->place.height, p->frameHeight);
            (void)g.DrawImage(p->image.get(), p->place.x, p->place.y, 0, 0, w, h, Gdiplus::UnitPixel);  // a failed picture draws nothing
        }
    }
    EndPaint(window_, &ps);
}

LRESULT CALLBACK PaneWindow::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<PaneWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || self->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT PaneWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        paint();
        return 0;
    case WM_MOUSEWHEEL:
        if (IPlugView* v = keyView())
            (void)v->onWheel(static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA);  // as the editor's
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: {
        const char16 character = vstCharacter(wParam);
        const int16 virt = vstVirtualKey(wParam);
        IPlugView* v = keyView();
        if (!v || (character == 0 && virt == 0)) break;
        if (message == WM_KEYDOWN) (void)v->onKeyDown(character, virt, vstModifiers());  // as above
        else (void)v->onKeyUp(character, virt, vstModifiers());
        return 0;
    }
    case WM_CLOSE: {
        // The owner may end this window in the call: nothing of it is touched afterwards.
        const std::function<void()> closed = onUserClose;
        // The call runs on the copy, which outlives onUserClose if the owner deletes this object
        // during it. Without a callback the window closes its views and hides.
        if (closed) closed();
        else close();
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace vst3host
