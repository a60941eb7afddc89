// The frame: its window and window class, the window messages, the modal, focus and mouse-over
// views, resizing, the cursor and the drop target.
#include "fenestra/frame.h"

#include <ole2.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "sim/text.h"

namespace Fenestra {

namespace {

// Count of frame window classes now registered: up on a successful registration, down on a
// successful unregistration. At 0, the next frame built reads the button swap setting again.
int32 gRegisteredClasses = 0;
// Needed because GetAsyncKeyState reports the physical buttons, while the button messages already
// come with the user's swap applied.
bool gButtonsSwapped = false;

// The macros keep the sign, so a point left of or above the window comes out negative, as happens
// while the mouse is captured. For the wheel message the same unpacking gives screen coordinates.
POINT clientPoint(LPARAM l)
{
    return POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
}

// The toolkit's flags of a button message's key-state word, alt from the live keys.
int32 buttonFlags(WPARAM keys)
{
    int32 flags = 0;
    if (keys & MK_LBUTTON) flags |= kLButton;
    if (keys & MK_RBUTTON) flags |= kRButton;
    if (keys & MK_MBUTTON) flags |= kMButton;
    if (keys & MK_XBUTTON1) flags |= kButton4;
    if (keys & MK_XBUTTON2) flags |= kButton5;
    if (keys & MK_CONTROL) flags |= kControl;
    if (keys & MK_SHIFT) flags |= kShift;
    // The key-state word has no bit for Alt. A negative result means the high bit is set, which is
    // the key being down.
    if (GetKeyState(VK_MENU) < 0) flags |= kAlt;
    return flags;
}

// Modifiers without any buttons, read from the live keys; the wheel message uses this.
int32 keyFlags()
{
    int32 flags = 0;
    if (GetKeyState(VK_SHIFT) < 0) flags |= kShift;
    if (GetKeyState(VK_CONTROL) < 0) flags |= kControl;
    if (GetKeyState(VK_MENU) < 0) flags |= kAlt;
    return flags;
}

// COLORREF has no alpha, so the colour's alpha is dropped.
COLORREF colorRef(const CColor& c)
{
    return RGB(c.red, c.green, c.blue);
}

// A failed query gives an empty string, which matches no class name in a comparison. Names longer
// than 63 characters are cut to fit the buffer with its terminator.
std::u16string className(HWND window)
{
    WCHAR name[64] = {};
    const int n = GetClassNameW(window, name, 64);
    return n > 0 ? std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(n)) : std::u16string();
}

}  // namespace

// Frees the last brush made while answering WM_CTLCOLOREDIT; this object owns it, as the system
// doesn't free a brush returned from that message.
CTextEditColors::~CTextEditColors()
{
    if (platformBrush) DeleteObject(platformBrush);
}

// The frame pointer sits in the window's user data. It is still null while CreateWindowExW sends
// its first messages, and again once the destructor has cleared it, so those messages get the
// default handling.
LRESULT CALLBACK frameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* frame = reinterpret_cast<CFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!frame) return DefWindowProcW(window, message, wParam, lParam);
    return frame->handleMessage(message, wParam, lParam);
}

int32 CFrame::registeredClasses()
{
    return gRegisteredClasses;
}

CFrame::CFrame(const CRect& size, HWND parentWindow, FenestraEditorInterface* editor)
    : CViewContainer(size, nullptr, nullptr), editor_(editor), parentWindow_(parentWindow)
{
    // A frame is its own frame and counts as attached from the start, so addView() attaches its
    // children at once instead of waiting for a parent.
    frame_ = this;
    attached_ = true;
    (void)OleInitialize(nullptr);  // S_FALSE on a thread that has it: counted either way
    GDIPlusGlobals::enter();
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // Major version 6 and up counts as composited, and so does a failed query; Windows XP, at 5.1,
    // does not. The flag picks WS_EX_COMPOSITED below and decides in paint() whether to draw
    // straight to the window or through the back buffer.
    composited_ = !GetVersionExW(&version) || version.dwMajorVersion >= 6;

    char16_t name[40];
    char narrow[40];
    // The object's address makes the class name unique among the frames alive in this process, so
    // each can register and unregister its own class.
    std::snprintf(narrow, sizeof narrow, "Plugin%p", static_cast<void*>(this));
    // Widening one character at a time works because the text is plain ASCII. The test comes after
    // the copy, so the terminator is copied too.
    for (int i = 0;; ++i) {
        name[i] = static_cast<char16_t>(narrow[i]);
        if (!narrow[i]) break;
    }
    className_ = name;
    if (gRegisteredClasses == 0) gButtonsSwapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Without CS_DBLCLKS the window would get no double-click messages, and handleMessage() could
    // not add kDoubleClick.
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = frameWindowProc;
    wc.hInstance = getInstance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(className_.c_str());
    if (RegisterClassExW(&wc)) ++gRegisteredClasses;
    window_ = CreateWindowExW(composited_ ? WS_EX_COMPOSITED : 0, wc.lpszClassName, u"Window",
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, size.width(), size.height(), parentWindow,
                              nullptr, getInstance(), nullptr);
    if (window_) {
        // From here on messages reach handleMessage(); the creation messages before this went to
        // the default procedure.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        (void)setDropActive(true);  // without OLE the frame takes no drops, and works otherwise
    } else {
        // Without a window the frame counts as closed, so idle(), setSize() and getPosition() do
        // nothing.
        open_ = false;
    }
}

CFrame::~CFrame()
{
    (void)setModalView(nullptr);  // the modal view goes without forget: its creator holds it
    // Any type without a system cursor of its own selects the saved one, so the cursor from before
    // the first setCursor() call comes back.
    setCursor(kCursorDefault);
    (void)setDropActive(false);
    setDrawContext(nullptr);
    // The children go while the window still exists, because removing a view asks for a repaint of
    // its area and tells the frame to drop its pointers to it.
    removeAll(true);
    // Balances the constructor's OleInitialize. It must follow setDropActive(false), since
    // revoking the drop target still needs OLE.
    OleUninitialize();
    if (backBuffer_) backBuffer_->forget();
    backBuffer_ = nullptr;
    if (window_) {
        // Cleared before DestroyWindow so that the messages it sends, WM_DESTROY among them, don't
        // enter a frame that is half taken down.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
    // A class can't be unregistered while a window of it exists, so this comes after
    // DestroyWindow.
    if (UnregisterClassW(reinterpret_cast<LPCWSTR>(className_.c_str()), getInstance())) --gRegisteredClasses;
    GDIPlusGlobals::exit();
    // The base destructor runs next and calls through frame_ when it is set; null keeps it from
    // calling into a frame whose own part is already gone.
    frame_ = nullptr;
}

// Answers to its own name and then asks the base, so a frame also passes as "CViewContainer" and
// "CView". The static casts in the container code rest on this chain. A null name gives false.
bool CFrame::isTypeOf(const char* type) const
{
    return type && (std::strcmp(type, "CFrame") == 0 || CViewContainer::isTypeOf(type));
}

// Opening and closing are refused: the window lives from constructor to destructor, and open_ is
// just a flag.
bool CFrame::open(CPoint*)
{
    return false;
}

bool CFrame::close()
{
    return false;
}

bool CFrame::isOpen() const
{
    return open_;
}

// Shows or hides nothing. The flag gates idle(), setSize() and getPosition().
void CFrame::setOpenFlag(bool state)
{
    open_ = state;
}

bool CFrame::getOpenFlag() const
{
    return open_;
}

// Turns dirty marks into repaint requests. setDirty() alone paints nothing, so a view marked dirty
// shows its change after the next idle call here.
void CFrame::idle()
{
    if (open_) invalidateDirtyViews();
}

void CFrame::doIdleStuff()
{
    if (editor_) editor_->doIdleStuff();
}

// Milliseconds that wrap to 0 after about 49.7 days; take differences in unsigned 32-bit
// arithmetic.
unsigned long CFrame::getTicks() const
{
    return GetTickCount();
}

int32 CFrame::getKnobMode() const
{
    return editor_ ? editor_->getKnobMode() : 0;
}

void CFrame::beginEdit(int32 tag)
{
    if (editor_) editor_->beginEdit(tag);
}

void CFrame::endEdit(int32 tag)
{
    if (editor_) editor_->endEdit(tag);
}

void CFrame::setDrawContext(CDrawContext* context)
{
    // The new context is remembered before the old one is forgotten, so passing the context
    // already held can't destroy it in between.
    if (context) context->remember();
    if (drawContext_) drawContext_->forget();
    drawContext_ = context;
}

// --- drawing and invalidation ---------------------------------------------------------------------

void CFrame::draw(CDrawContext* context)
{
    drawRect(context, size_);
}

void CFrame::drawRect(CDrawContext* context, const CRect& updateRect)
{
    firstDraw_ = false;
    CDrawContext* made = nullptr;
    // Draws on the context given, else on the one held by setDrawContext(), else on a temporary
    // one over the window, which is released at the end.
    CDrawContext* c = context ? context : drawContext_;
    if (!c) c = made = new CDrawContext(this, nullptr, window_);
    CRect oldClip;
    c->getClipRect(oldClip);
    CRect clip = updateRect;
    // The update area can narrow the caller's clip but not widen it. The old clip is put back
    // after drawing.
    clip.bound(oldClip);
    c->setClipRect(clip);
    if (!updateRect.isEmpty()) CViewContainer::drawRect(c, updateRect);
    c->setClipRect(oldClip);
    if (made) made->forget();
}

// The last stop of the invalidation chain: child containers have already moved the rectangle into
// the frame's coordinates, and here it goes to Windows. The erase that TRUE asks for costs
// nothing, as WM_ERASEBKGND paints nothing.
void CFrame::invalidRect(CRect rect)
{
    if (!visible_ || !window_) return;
    RECT r{rect.left, rect.top, rect.right, rect.bottom};
    InvalidateRect(window_, &r, TRUE);
}

void CFrame::invalid()
{
    invalidRect(size_);
    // The whole frame has just been asked to repaint, so the mark goes; otherwise the next idle()
    // would ask again.
    setDirty(false);
}

// Marks the direct children that overlap the rectangle instead of repainting at once; the next
// idle() sends the requests.
void CFrame::invalidate(const CRect& rect)
{
    for (Node* n = first_; n; n = n->next)
        if (n->view->getViewSize().rectOverlap(rect)) n->view->setDirty(true);
}

// --- views ----------------------------------------------------------------------------------------

bool CFrame::setModalView(CView* view)
{
    // There is one modal view at a time, and it must not already sit in a container. To swap it,
    // set null first.
    if (view && (modalView_ || view->isAttached())) return false;
    if (modalView_) (void)CViewContainer::removeView(modalView_, false);  // it was a child
    modalView_ = view;
    if (view) return addView(view);
    return true;
}

CView* CFrame::getModalView() const
{
    return modalView_;
}

bool CFrame::removeView(CView* view, bool withForget)
{
    if (view && view == modalView_) modalView_ = nullptr;
    return CViewContainer::removeView(view, withForget);
}

// The base walk calls CViewContainer::removeView directly, so this class's removeView() doesn't
// run and modalView_ has to be cleared here. Focus and mouse-over views may lie deeper than the
// direct children, so they are cleared up front as well.
bool CFrame::removeAll(bool withForget)
{
    modalView_ = nullptr;
    focusView_ = nullptr;
    mouseOverView_ = nullptr;
    return CViewContainer::removeAll(withForget);
}

// The new view is stored before the old one's loseFocus() runs, so the old view already sees its
// successor. focusChanging_ makes a setFocusView() call from inside loseFocus() do nothing.
// takeFocus() is left to the caller, as in the container's focus walk.
void CFrame::setFocusView(CView* view)
{
    if (view == focusView_ || focusChanging_) return;
    focusChanging_ = true;
    CView* old = focusView_;
    focusView_ = view;
    if (view && view->wantsFocus()) view->setDirty(true);
    if (old && old->wantsFocus()) {
        old->setDirty(true);
        old->loseFocus();
    }
    focusChanging_ = false;
}

CView* CFrame::getFocusView() const
{
    return focusView_;
}

// Called by a container as it removes a view. The pointers are just dropped: the view gets no
// loseFocus() or onMouseExited().
void CFrame::onViewRemoved(CView* view)
{
    if (focusView_ == view) focusView_ = nullptr;
    if (mouseOverView_ == view) mouseOverView_ = nullptr;
}

bool CFrame::advanceNextFocusView(CView* oldFocus, bool reverse)
{
    // A modal view keeps the focus walk to itself. A container walks its own children; a single
    // view takes the focus once, and asking again when it has it gives false.
    if (modalView_) {
        if (modalView_->isTypeOf("CViewContainer"))
            return static_cast<CViewContainer*>(modalView_)->advanceNextFocusView(oldFocus, reverse);
        if (oldFocus == modalView_) return false;
        setFocusView(modalView_);
        return true;
    }
    // From nothing or from a direct child, the base walk suffices. At the end the focus is cleared
    // instead of wrapping, so the next Tab starts again at the first view.
    if (!oldFocus || isChild(oldFocus)) {
        if (CViewContainer::advanceNextFocusView(oldFocus, reverse)) return true;
        setFocusView(nullptr);
        return false;
    }
    CView* current = oldFocus;
    // The old focus is nested, so climb. Each ancestor container looks for a view after the branch
    // just left. With A inside P inside the frame, P is searched after A, and then the frame is
    // searched after P.
    for (CView* parent = oldFocus->getParentView(); parent && parent != this; parent = parent->getParentView()) {
        if (parent->isTypeOf("CViewContainer") && static_cast<CViewContainer*>(parent)->advanceNextFocusView(current, reverse)) return true;
        current = parent;
    }
    if (CViewContainer::advanceNextFocusView(isChild(current) ? current : nullptr, reverse)) return true;
    setFocusView(nullptr);
    return false;
}

CMouseObserver* CFrame::getMouseObserver() const
{
    return mouseObserver_;
}

// Keeps the bare pointer and counts no reference, so the observer must stay alive until it is
// replaced or set to null.
void CFrame::setMouseObserver(CMouseObserver* observer)
{
    mouseObserver_ = observer;
}

// --- the mouse and keys ---------------------------------------------------------------------------

void CFrame::mouseExited(CView* view, CPoint where, int32 buttons)
{
    // The point came by value, so converting it leaves the caller's copy in frame coordinates.
    view->frameToLocal(where);
    view->onMouseExited(where, buttons);
    if (mouseObserver_) mouseObserver_->onMouseExited(view, this);
}

CMouseEventResult CFrame::onMouseDown(CPoint& where, const int32& buttons)
{
    mouseDownView_ = nullptr;
    // A press drops the focus first; a view that wants it has to take it while handling the press.
    setFocusView(nullptr);
    if (CView* over = mouseOverView_) {
        // Cleared before the callback, so a nested call can't send the same view a second exit.
        mouseOverView_ = nullptr;
        mouseExited(over, where, buttons);
    }
    // While a modal view is set, presses outside it reach no other view. They return as not
    // handled, so the window doesn't capture the mouse either.
    if (modalView_) {
        if (!modalView_->isVisible() || !modalView_->hitTest(where, buttons)) return kMouseEventNotHandled;
        const CMouseEventResult result = modalView_->onMouseDown(where, buttons);
        if (result == kMouseEventHandled) mouseDownView_ = modalView_;
        return result;
    }
    return CViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult CFrame::onMouseUp(CPoint& where, const int32& buttons)
{
    return CViewContainer::onMouseUp(where, buttons);
}

CMouseEventResult CFrame::onMouseMoved(CPoint& where, const int32& buttons)
{
    // No enter or exit tracking happens while a modal view is set.
    if (modalView_) return modalView_->onMouseMoved(where, buttons);
    // A pressed view comes first. As long as it handles the moves, the mouse-over view stays
    // unchanged; once it declines, the base forgets the press and the tracking below resumes.
    const CMouseEventResult result = CViewContainer::onMouseMoved(where, buttons);
    if (result == kMouseEventHandled) return result;
    CView* now = getViewAt(where, true);
    if (now != mouseOverView_) {
        if (CView* old = mouseOverView_) {
            mouseOverView_ = nullptr;
            mouseExited(old, where, buttons);
        }
        mouseOverView_ = now;
        if (now) {
            CPoint local = where;
            now->frameToLocal(local);
            now->onMouseEntered(local, buttons);
            if (mouseObserver_) mouseObserver_->onMouseEntered(now, this);
        }
        // The move that changes the view counts as handled: the new view gets an enter now and its
        // first onMouseMoved() with the next message.
        return kMouseEventHandled;
    }
    if (now) {
        CPoint local = where;
        now->frameToLocal(local);
        return now->onMouseMoved(local, buttons);
    }
    return result;
}

bool CFrame::onWheel(const CPoint& where, const float& distance, const int32& buttons)
{
    // The wheel is ignored while a view holds the mouse press.
    if (mouseDownView_) return false;
    if (modalView_) return modalView_->onWheel(where, distance, buttons);
    return CViewContainer::onWheel(where, distance, buttons);
}

// The focus view is asked first, then the modal view. Tab moves the focus if neither took it,
// backwards with Shift, and counts as taken even when no view was found.
int32 CFrame::onKeyDown(VstKeyCode& keyCode)
{
    int32 result = kKeyNotTaken;
    if (focusView_) result = focusView_->onKeyDown(keyCode);
    if (result == kKeyNotTaken && modalView_) result = modalView_->onKeyDown(keyCode);
    if (result == kKeyNotTaken && keyCode.virt == VKEY_TAB) {
        (void)advanceNextFocusView(focusView_, (keyCode.modifier & MODIFIER_SHIFT) != 0);  // a walk that found nothing cleared the focus
        result = kKeyTaken;
    }
    return result;
}

int32 CFrame::onKeyUp(VstKeyCode& keyCode)
{
    int32 result = kKeyNotTaken;
    if (focusView_) result = focusView_->onKeyUp(keyCode);
    if (result == kKeyNotTaken && modalView_) result = modalView_->onKeyUp(keyCode);
    return result;
}

bool CFrame::getCurrentMouseLocation(CPoint& where) const
{
    POINT p{0, 0};
    RECT r{0, 0, 0, 0};
    // On failure the caller's point stays unchanged. The window has no border or caption, so its
    // window rectangle is also its client area.
    if (!window_ || !GetCursorPos(&p) || !GetWindowRect(window_, &r)) return false;
    where = CPoint(p.x - r.left, p.y - r.top);
    return true;
}

// With swapped buttons, holding the physical right button sets VK_RBUTTON here and is reported as
// kLButton, which agrees with what the mouse messages say.
int32 CFrame::getCurrentMouseButtons() const
{
    int32 buttons = 0;
    if (GetAsyncKeyState(VK_LBUTTON) < 0) buttons |= gButtonsSwapped ? kRButton : kLButton;
    if (GetAsyncKeyState(VK_MBUTTON) < 0) buttons |= kMButton;
    if (GetAsyncKeyState(VK_RBUTTON) < 0) buttons |= gButtonsSwapped ? kLButton : kRButton;
    if (GetAsyncKeyState(VK_SHIFT) < 0) buttons |= kShift;
    if (GetAsyncKeyState(VK_CONTROL) < 0) buttons |= kControl;
    if (GetAsyncKeyState(VK_MENU) < 0) buttons |= kAlt;
    return buttons;
}

void CFrame::setCursor(CCursorType type)
{
    // Saved on the first call alone, so later changes don't overwrite the cursor that
    // kCursorDefault brings back.
    if (!cursorSaved_) {
        savedCursor_ = GetCursor();
        cursorSaved_ = true;
    }
    LPCWSTR id = nullptr;
    switch (type) {
    case kCursorWait:
        id = IDC_WAIT;
        break;
    case kCursorHSize:
        id = IDC_SIZEWE;
        break;
    case kCursorVSize:
        id = IDC_SIZENS;
        break;
    case kCursorSizeAll:
        id = IDC_SIZEALL;
        break;
    case kCursorNESWSize:
        id = IDC_SIZENESW;
        break;
    case kCursorNWSESize:
        id = IDC_SIZENWSE;
        break;
    case kCursorNotAllowed:
        id = IDC_NO;
        break;
    case kCursorHand:
        id = IDC_HAND;
        break;
    default:
        break;
    }
    SetCursor(id ? LoadCursorW(nullptr, id) : savedCursor_);
}

// --- geometry -------------------------------------------------------------------------------------

bool CFrame::setPosition(int32, int32)
{
    return false;
}

// Finds the outermost window that closely wraps the frame and reports its corner. The climb ends
// at a window with a caption, at one without a parent, or where the parent differs by more than 60
// pixels. A 400x300 frame in a 410x330 parent climbs; in an 800x600 parent it stops.
bool CFrame::getPosition(int32& x, int32& y) const
{
    if (!open_ || !window_) return false;
    HWND outer = window_;
    for (HWND parent = GetParent(outer); parent && !(GetWindowLongPtrW(outer, GWL_STYLE) & WS_CAPTION); parent = GetParent(outer)) {
        RECT a{}, b{};
        GetWindowRect(outer, &a);
        GetWindowRect(parent, &b);
        const LONG dw = (b.right - b.left) - (a.right - a.left);
        const LONG dh = (b.bottom - b.top) - (a.bottom - a.top);
        if (dw > 60 || dw < -60 || dh > 60 || dh < -60) break;
        outer = parent;
    }
    RECT r{};
    GetWindowRect(outer, &r);
    POINT p{r.left, r.top};
    // Relative to the parent's client area if there is a parent, else in screen coordinates.
    if (HWND parent = GetParent(outer)) ScreenToClient(parent, &p);
    x = p.x;
    y = p.y;
    return true;
}

// Reports the rectangle of the parent window, not of the frame's own, in the grandparent's client
// coordinates when there is one. On false the caller's rectangle is unchanged.
bool CFrame::getSize(CRect* rect) const
{
    if (!rect || !window_) return false;
    HWND parent = GetParent(window_);
    if (!parent) return false;
    RECT r{};
    GetWindowRect(parent, &r);
    POINT points[2] = {{r.left, r.top}, {r.right, r.bottom}};
    if (HWND grand = GetParent(parent)) {
        ScreenToClient(grand, &points[0]);
        ScreenToClient(grand, &points[1]);
    }
    *rect = CRect(points[0].x, points[0].y, points[1].x, points[1].y);
    return true;
}

bool CFrame::getSize(CRect& rect) const
{
    return getSize(&rect);
}

bool CFrame::setSize(int32 width, int32 height)
{
    if (!open_ || !window_ || (width == size_.width() && height == size_.height())) return false;
    if (backBuffer_) backBuffer_->forget();
    // The buffer has the old size; the next paint() that needs one makes it anew.
    backBuffer_ = nullptr;
    int32 dw = 0, dh = 0;
    HWND current = window_;
    const int32 frameBorder = 2 * GetSystemMetrics(SM_CYDLGFRAME);
    while (dw != frameBorder) {
        HWND parent = GetParent(current);
        if (!parent || className(parent) == u"MDIClient") break;
        RECT a{}, b{};
        GetWindowRect(current, &a);
        GetWindowRect(parent, &b);
        // dw and dh add up the borders of the wrapping windows. For a new size of 500x400 with a
        // wrapper 4 pixels larger each way, the frame window gets 500x400 and the wrapper 504x404.
        // The rectangles are read before this call, so the differences are those of the old
        // layout.
        SetWindowPos(current, HWND_TOP, 0, 0, width + dw, height + dh, SWP_NOMOVE);
        dw += (b.right - b.left) - (a.right - a.left);
        dh += (b.bottom - b.top) - (a.bottom - a.top);
        if (dw > 80 || dh > 80) return true;  // the host's own window: the frame keeps its size
        if (dw < 0) dw = 0;
        if (dh < 0) dh = 0;
        current = parent;
    }
    SetWindowPos(current, HWND_TOP, 0, 0, width + dw, height + dh, SWP_NOMOVE);
    CRect r = size_;
    r.right = r.left + width;
    r.bottom = r.top + height;
    // Keeps the top left corner and lets the container autosize its children to the new size.
    setViewSize(r, true);
    return true;
}

// --- drops ----------------------------------------------------------------------------------------

bool CFrame::setDropActive(bool active)
{
    if (!active && !dropActive_) return true;
    if (!window_) return false;
    // A window can hold one drop registration, so the old target is revoked before a new one is
    // registered.
    if (dropTarget_) {
        (void)RevokeDragDrop(window_);  // its reference goes with it
        dropTarget_ = nullptr;
    }
    if (active) {
        dropTarget_ = new (std::nothrow) CDropTarget(this);
        if (dropTarget_ && FAILED(RegisterDragDrop(window_, dropTarget_))) {
            // Never registered: a reference taken and given back brings it to 0, and it goes.
            dropTarget_->AddRef();
            dropTarget_->Release();
            dropTarget_ = nullptr;
        }
    }
    dropActive_ = active;
    return true;
}

bool CFrame::isDropActive() const
{
    return dropActive_;
}

// --- the window -----------------------------------------------------------------------------------

void CFrame::paint()
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // BeginPaint is skipped when the window has nothing to update.
    if (GetUpdateRgn(window_, region, FALSE) == NULLREGION) {
        DeleteObject(region);
        return;
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window_, &ps);
    const CRect update(ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom);
    if (!composited_) {
        if (!backBuffer_) backBuffer_ = new COffscreenContext(this, size_.width(), size_.height(), kBlackCColor);
        // Without composition the views draw into the back buffer and the finished update area is
        // copied over in one go, which avoids flicker. Both sides use frame coordinates, so source
        // and destination corners are the same.
        drawRect(backBuffer_, update);
        CDrawContext* target = new CDrawContext(this, dc, window_);
        backBuffer_->copyFrom(target, update, update.topLeft());
        target->forget();
    } else {
        CDrawContext* context = new CDrawContext(this, dc, window_);
        drawRect(context, update);
        // Released before EndPaint, as it draws on the device context that EndPaint gives back.
        context->forget();
    }
    EndPaint(window_, &ps);
    DeleteObject(region);
}

LRESULT CFrame::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        paint();
        return 0;
    case WM_ERASEBKGND:
        // Claims the background is erased, so Windows doesn't fill it before paint() draws over
        // it.
        return 1;
    case WM_SETCURSOR:
        // Handled here because the default procedure would offer the message to the parent window
        // first, which could choose its own cursor.
        SetCursor(reinterpret_cast<HCURSOR>(GetClassLongPtrW(window_, GCLP_HCURSOR)));
        return 1;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDBLCLK: {
        int32 buttons = buttonFlags(wParam);
        if (message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK || message == WM_XBUTTONDBLCLK)
            buttons |= kDoubleClick;
        const POINT p = clientPoint(lParam);
        CPoint where(p.x, p.y);
        // Capture keeps moves and the release coming when the mouse leaves the window; it is taken
        // only if a view handled the press.
        if (onMouseDown(where, buttons) == kMouseEventHandled) SetCapture(window_);
        // Windows expects TRUE for the X button messages when they are processed, unlike the other
        // buttons.
        return message == WM_XBUTTONDOWN || message == WM_XBUTTONDBLCLK ? TRUE : 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP: {
        const POINT p = clientPoint(lParam);
        CPoint where(p.x, p.y);
        // The key-state word of a release no longer holds the button let go, so the flags name
        // those still down.
        onMouseUp(where, buttonFlags(wParam));
        ReleaseCapture();
        return message == WM_XBUTTONUP ? TRUE : 0;
    }
    case WM_MOUSEMOVE: {
        const POINT p = clientPoint(lParam);
        CPoint where(p.x, p.y);
        onMouseMoved(where, buttonFlags(wParam));
        return 0;
    }
    case WM_MOUSEWHEEL: {
        RECT r{};
        // Wheel messages carry screen coordinates, unlike the other mouse messages, so the
        // window's corner is subtracted.
        GetWindowRect(window_, &r);
        const POINT screen = clientPoint(lParam);
        const CPoint where(screen.x - r.left, screen.y - r.top);
        // Integer division gives whole notches: 240 becomes 2, -120 becomes -1, and less than one
        // notch becomes 0.
        const float distance = static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
        onWheel(where, distance, keyFlags());
        return 0;
    }
    case WM_CTLCOLOREDIT: {
        // An edit control asks its parent window for colours, and the focus view answers if it has
        // them. With no focus view the cast gives null and the default handling applies.
        auto* colours = dynamic_cast<CTextEditColors*>(focusView_);
        if (!colours) break;
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, colorRef(colours->getFontColor()));
        SetBkColor(dc, colorRef(colours->getBackColor()));
        // A new brush is made per message, so the previous one is freed first or it would leak.
        if (colours->platformBrush) DeleteObject(colours->platformBrush);
        colours->platformBrush = CreateSolidBrush(colorRef(colours->getBackColor()));
        return reinterpret_cast<LRESULT>(colours->platformBrush);
    }
    case WM_DESTROY:
        // Arrives here when something other than the frame's destructor destroys the window; a
        // closed frame then ignores idle() and setSize().
        open_ = false;
        parentWindow_ = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace Fenestra
