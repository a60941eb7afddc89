// The Windows platform layer over Win32 and GDI+. Failed GDI+ calls leave their status in the pen,
// brush, graphics or path object and draw nothing; no error goes upward, so the statuses the
// drawing calls answer are dropped on purpose ((void) below).
#include "jframework/gui_win.h"

#include <objidl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "jframework/gui_canvas.h"
#include "jframework/gui_editor.h"
#include "jframework/gui_menus.h"
#include "jframework/gui_textedit.h"

namespace JFRAMEWORK_NAMESPACE {

namespace {

// Bounds for coordinates handed to the system by setMousePosition and popup. clampCoordinate pulls
// anything outside to the nearest end, so 70000 becomes 65535 and -70000 becomes -65536, while
// values inside pass unchanged.
constexpr int32 kCoordinateMin = -65536;
constexpr int32 kCoordinateMax = 65535;

int32 clampCoordinate(int32 v)
{
    return std::clamp(v, kCoordinateMin, kCoordinateMax);
}

// ANSI bytes (the machine's code page) to wide text.
std::u16string toWide(const char* text)
{
    if (!text || !*text) return {};
    // The first call only measures. Because the length is given as -1, the count includes the
    // terminator, so "Cut" yields 4 and the string is cut back to 3 below. A count of 1 or less
    // means no text or a failed conversion, and both give an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// Wide text to at most kMaxTextLength ANSI bytes, terminated.
void toAnsi(const char16_t* text, char* out)
{
    // Terminating first means that each early return, a failed conversion included, leaves an
    // empty string rather than old bytes.
    out[0] = 0;
    if (!text || !*text) return;
    // One wide character can need several bytes in a multibyte code page, hence the larger buffer.
    // The last byte is held back from the conversion so that it stays zero.
    char buffer[kTextBufferSize * 4] = {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
    if (n <= 0) return;
    copyTextField(out, buffer);
}

// Screen position of the window's outer rectangle, used to turn screen coordinates into
// window-relative ones. If the query fails the zeroed rectangle stands, and the results are then
// plain screen coordinates.
JPoint windowTopLeft(HWND window)
{
    RECT r{0, 0, 0, 0};
    GetWindowRect(window, &r);
    return {r.left, r.top};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Input

JWinGDIEventImp::JWinGDIEventImp(HWND window) : window_(window), swapped_(GetSystemMetrics(SM_SWAPBUTTON) != 0) {}

// Answers the live cursor position, the same as getCurrentMousePosition; no position stored with
// an event is consulted.
void JWinGDIEventImp::getMousePosition(JPoint* out)
{
    getCurrentMousePosition(out);
}

// Subtracts the window's origin from the screen cursor. With the window at (300, 200) and the
// cursor at (310, 250) the answer is (10, 50). Values go negative or beyond the window's size when
// the cursor is outside it.
void JWinGDIEventImp::getCurrentMousePosition(JPoint* out)
{
    POINT p{0, 0};
    GetCursorPos(&p);
    const JPoint origin = windowTopLeft(window_);
    *out = {p.x - origin.x, p.y - origin.y};
}

// Polls the buttons as they are at the moment of the call. The top bit (0x8000) of
// GetAsyncKeyState means "down now"; the other bits are masked away. The result is a set of flags,
// 0 when nothing is pressed.
int32 JWinGDIEventImp::getMouseButtons()
{
    // The physical buttons: with swapped buttons the physical right one is the primary (left).
    const bool left = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
    const bool right = (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0;
    int32 buttons = 0;
    if (left) buttons |= swapped_ ? kButtonRight : kButtonLeft;
    if ((GetAsyncKeyState(VK_MBUTTON) & 0x8000) != 0) buttons |= kButtonMiddle;
    if (right) buttons |= swapped_ ? kButtonLeft : kButtonRight;
    return buttons;
}

// Polled like the buttons, so it reflects the keyboard at the time of the call and not at the time
// of a queued message. VK_MENU is Windows' name for the Alt key.
int32 JWinGDIEventImp::getModifiers()
{
    int32 modifiers = 0;
    if (GetAsyncKeyState(VK_SHIFT) & 0x8000) modifiers |= kModifierShift;
    if (GetAsyncKeyState(VK_CONTROL) & 0x8000) modifiers |= kModifierControl;
    if (GetAsyncKeyState(VK_MENU) & 0x8000) modifiers |= kModifierAlt;
    return modifiers;
}

// Milliseconds since the system started. The 32-bit count wraps to 0 after about 49.7 days, so
// compare times by unsigned subtraction, which stays right across one wrap, and not with
// less-than.
uint32 JWinGDIEventImp::getTime()
{
    return GetTickCount();
}

int32 JWinGDIEventImp::getDoubleClickTime()
{
    return static_cast<int32>(GetDoubleClickTime());
}

void JWinGDIEventImp::setDefaultCursor()
{
    setCursor(kDefaultCursor);
}

// Any kind other than the pointing hand gives the arrow.
void JWinGDIEventImp::setCursor(int32 kind)
{
    HCURSOR cursor = LoadCursorW(nullptr, kind == kPointingHandCursor ? IDC_HAND : IDC_ARROW);
    // The cursor is stored in the window class because default handling of WM_SETCURSOR takes it
    // from there; a bare SetCursor would be undone at the next mouse move. The class is shared, so
    // other windows of the same class get this cursor too.
    SetClassLongPtrW(window_, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(cursor));
    POINT p{0, 0};
    GetCursorPos(&p);
    // The class cursor only shows at the next mouse move, so it is applied at once as well, but
    // only when this very window is under the mouse. Over another window, a child included, the
    // visible cursor is left alone.
    if (WindowFromPoint(p) == window_) SetCursor(cursor);
}

// Windows keeps a display counter and not a flag: each show adds one, each hide takes one away,
// and the cursor is visible while the count is 0 or more. Calls to showCursor and hideCursor must
// therefore balance.
void JWinGDIEventImp::showCursor()
{
    ShowCursor(TRUE);
}

void JWinGDIEventImp::hideCursor()
{
    ShowCursor(FALSE);
}

// Takes a window-relative point, the inverse of getCurrentMousePosition. Nothing is sent to the
// system when the cursor is already there.
void JWinGDIEventImp::setMousePosition(const JPoint& point)
{
    JPoint current{0, 0};
    getCurrentMousePosition(&current);
    if (current == point) return;
    const JPoint origin = windowTopLeft(window_);
    // Clamping comes before the origin is added, so an extreme input cannot overflow the sum.
    SetCursorPos(clampCoordinate(point.x) + origin.x, clampCoordinate(point.y) + origin.y);
}

// ---------------------------------------------------------------------------------------------
// Bitmaps

JWinGDIPlusBitmapImp::JWinGDIPlusBitmapImp(HINSTANCE module, const char* name)
{
    // The name is stored before anything can fail, so it is kept even when no image gets loaded.
    // Each early return below leaves the object usable, with a size of 0 by 0.
    copyTextField(name_, name);
    const std::u16string wide = toWide(name);
    if (wide.empty()) return;
    HRSRC resource = FindResourceW(module, wide.c_str(), u"PNG");
    if (!resource) return;
    HGLOBAL loaded = LoadResource(module, resource);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, resource);
    if (!bytes) return;
    // CreateStreamOnHGlobal needs a movable global block, which resource memory is not, so the
    // bytes are copied into one.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block) return;
    if (void* p = GlobalLock(block)) {
        std::memcpy(p, bytes, size);
        GlobalUnlock(block);
    }
    // TRUE hands the block to the stream, which frees it on its last release. Only when the stream
    // could not be made does the block still belong to this code, and then it is freed here.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream_))) {
        GlobalFree(block);
        stream_ = nullptr;
        return;
    }
    // GDI+ may go on reading from the stream after construction, so stream_ is held in the object
    // until the destructor and not released here.
    image_ = new (std::nothrow) Gdiplus::Image(stream_);
}

JWinGDIPlusBitmapImp::~JWinGDIPlusBitmapImp()
{
    if (stream_) stream_->Release();
    delete image_;
}

// A missing image and one that GDI+ could not decode both report 0, so callers need no separate
// check for a failed load. getHeight follows the same rule.
int32 JWinGDIPlusBitmapImp::getWidth()
{
    return image_ && image_->GetLastStatus() == Gdiplus::Ok ? static_cast<int32>(image_->GetWidth()) : 0;
}

int32 JWinGDIPlusBitmapImp::getHeight()
{
    return image_ && image_->GetLastStatus() == Gdiplus::Ok ? static_cast<int32>(image_->GetHeight()) : 0;
}

// ---------------------------------------------------------------------------------------------
// Popup menu

int32 JWinMatrixMenuImp::escapeMenuText(const char* source, char* destination, int32 length)
{
    // Menus treat a single '&' as the mark of a shortcut letter, so each one is doubled to show
    // literally. The destination must hold length + 1 bytes, because destination[length] is
    // written too. "a&b" with length 3 gives "a&&"; with length 2 only one byte is left for the
    // pair, so the result is "a". A null source gives an empty string.
    int32 written = 0;
    if (!destination || length < 0) return 0;
    for (const char* s = source; s && *s && written < length; ++s) {
        if (*s == '&') {
            if (length - written < 2) break;  // never half an "&&"
            destination[written++] = '&';
        }
        destination[written++] = *s;
    }
    destination[written] = 0;
    destination[length] = 0;
    return written;
}

// Builds a native menu from the items, shows it and handles the choice before returning, since
// TrackPopupMenu runs its own message loop until the menu closes. The outcome goes out through
// setSelection and the owner's dispatchFocusLost; the return value is false whether or not
// something was chosen, and finishPopup has nothing left to do.
bool JWinMatrixMenuImp::popup(JEvent*, const JPoint& point, int32, int32, uint32)
{
    const int32 count = getItemCount();
    std::vector<std::array<char, kTextBufferSize>> texts(static_cast<std::size_t>(count));
    HMENU menu = CreatePopupMenu();
    if (!menu) return false;
    const int32 rows = getRowsPerColumn();
    for (int32 i = 0; i < count; ++i) {
        char* buffer = texts[static_cast<std::size_t>(i)].data();
        std::memset(buffer, 0, kTextBufferSize);
        char item[kTextBufferSize] = {};
        getItemText(i, item, kMaxTextLength);
        escapeMenuText(item, buffer, kMaxTextLength);
        std::u16string wide = toWide(buffer);
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE;
        info.fType = MFT_STRING;
        // Starts a new column after each full one. With 4 rows per column, items 4 and 8 get the
        // break; item 0 never does, and 0 rows means a single column.
        if (rows != 0 && i > 0 && i % rows == 0) info.fType |= MFT_MENUBREAK;
        info.fState = (isChecked(i) ? MFS_CHECKED : MFS_UNCHECKED) | (isEnabled(i) ? MFS_ENABLED : MFS_GRAYED);
        // TrackPopupMenu answers 0 when nothing is chosen, so the ids start at kFirstCommand,
        // which must not be 0. The choice is turned back into an index by subtracting it: item 2
        // has id kFirstCommand + 2.
        info.wID = kFirstCommand + static_cast<UINT>(i);
        // An item without text is still inserted, just without a string, so menu positions stay
        // equal to item indexes.
        if (!wide.empty()) {
            info.fMask |= MIIM_STRING;
            info.dwTypeData = wide.data();
            info.cch = static_cast<UINT>(wide.size());
        }
        InsertMenuItemW(menu, static_cast<UINT>(i), TRUE, &info);
    }
    JPoint at{0, 0};
    computePopupPosition(point, &at);
    POINT screen{clampCoordinate(at.x), clampCoordinate(at.y)};
    // The computed position is relative to the window's client area, whereas TrackPopupMenu
    // expects screen coordinates.
    ClientToScreen(window_, &screen);
    JMatrixMenu* owner = getOwner();
    // Must come before TrackPopupMenu, which does not return until the menu has closed.
    if (owner && owner->getEditor()) owner->getEditor()->beforePopup();
    const int32 placement = getPlacement();
    const UINT align = placement == kPlaceTopCentre || placement == kPlaceBottomCentre ? TPM_CENTERALIGN : TPM_LEFTALIGN;
    const UINT command =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTBUTTON | align, screen.x, screen.y, 0, window_, nullptr));
    // The selection is set before the owner is told, so a handler run by dispatchFocusLost already
    // sees the new value. A cancelled menu leaves the selection as it was and reports false.
    if (command != 0) setSelection(static_cast<int32>(command - kFirstCommand));
    if (owner) owner->dispatchFocusLost(command != 0);
    DestroyMenu(menu);
    return false;
}

bool JWinMatrixMenuImp::finishPopup(bool)
{
    return false;
}

// ---------------------------------------------------------------------------------------------
// Text box

namespace {
// Smallest size of the text box in pixels. Smaller hit rectangles are widened around their middle
// in open, which relies on both numbers being even: half is taken on each side.
constexpr int32 kMinBoxHeight = 14;
constexpr int32 kMinBoxWidth = 28;
}  // namespace

// The window goes before the font, because an edit control uses the font it was given without
// owning it.
JWinTextEditImp::~JWinTextEditImp()
{
    if (edit_) DestroyWindow(edit_);
    if (font_) DeleteObject(font_);
}

// The rectangle is relative to the parent window's top left corner, and all zero while no box is
// open.
void JWinTextEditImp::getEditorRect(JRect* out)
{
    *out = {0, 0, 0, 0};
    if (!edit_) return;
    RECT r{0, 0, 0, 0};
    GetWindowRect(edit_, &r);
    const JPoint origin = windowTopLeft(parent_);
    *out = {r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
}

// Changes only the stored text. An open box keeps what it shows, since open reads this text once
// when it creates the window.
void JWinTextEditImp::setText(const char* text)
{
    copyTextField(text_, text);
}

// Answers the stored text. What the user is typing gets here only through close(true).
void JWinTextEditImp::getText(char* buffer, int32 length)
{
    copyGetterText(buffer, length, text_);
}

// Places an edit control over the owner's hit rectangle, fills it with the stored text and gives
// it the focus. Returns false when a box is already open, when there is no owner or when the
// window cannot be created; in the last case edit_ stays null, so a later call may try again.
bool JWinTextEditImp::open(JEvent* event, const JPoint&, int32, int32, uint32)
{
    if (edit_ || !owner_) return false;
    JRect r = owner_->getHitRect();
    if (event) event->rectToDevice(r);
    // A rectangle from 10 to 18 is 8 high; its middle is 14, so the box runs from 7 to 21. The
    // width is treated the same way: 100 to 120 becomes 96 to 124.
    if (r.height() < kMinBoxHeight) {
        const int32 middle = (r.top + r.bottom) / 2;
        r.top = middle - kMinBoxHeight / 2;
        r.bottom = middle + kMinBoxHeight / 2;
    }
    if (r.width() < kMinBoxWidth) {
        const int32 middle = (r.left + r.right) / 2;
        r.left = middle - kMinBoxWidth / 2;
        r.right = middle + kMinBoxWidth / 2;
    }
    const std::u16string wide = toWide(text_);
    edit_ = CreateWindowExW(0, u"EDIT", wide.c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, r.left, r.top, r.width(), r.height(), parent_,
                            nullptr, nullptr, nullptr);
    if (!edit_) return false;
    // The control answers null while it uses the system font, so the stock GUI font then serves as
    // the pattern. Only the height is changed below, and a positive lfHeight means the height of
    // the character cell, here the full box.
    HFONT own = reinterpret_cast<HFONT>(SendMessageW(edit_, WM_GETFONT, 0, 0));
    if (!own) own = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW font{};
    GetObjectW(own, sizeof font, &font);
    font.lfHeight = r.height();
    font_ = CreateFontIndirectW(&font);
    if (font_) SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    // Links the window to this object. The subclass's staticWindowProc reads this pointer back, so
    // it must be in place before that procedure is installed.
    SetWindowLongPtrW(edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SendMessageW(edit_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    // Selects all the text, so that the first key typed replaces it.
    SendMessageW(edit_, EM_SETSEL, 0, -1);
    // Keeps typed text within what the stored field is meant to hold.
    SendMessageW(edit_, EM_LIMITTEXT, kMaxTextLength, 0);
    SetFocus(edit_);
    return true;
}

// With accept the typed text replaces the stored one, even by an empty string; without it the
// stored text stays. The return value is false in either case, also when no box was open.
bool JWinTextEditImp::close(bool accept)
{
    if (!edit_) return false;
    if (accept) {
        char16_t wide[kTextBufferSize] = {};
        GetWindowTextW(edit_, wide, kTextBufferSize);
        toAnsi(wide, text_);
    }
    // Destroying the window sends messages that can lead back here. As edit_ is already null, such
    // a nested call returns at the first line instead of destroying the window twice.
    HWND edit = edit_;
    edit_ = nullptr;  // the box counts as closed while its window goes
    DestroyWindow(edit);
    if (font_) DeleteObject(font_);
    font_ = nullptr;
    return false;
}

// Has to run before the base destructor destroys the window; otherwise messages sent during that
// destruction would reach windowProc on an object whose derived part is gone.
JWinTextEditImpWithHandleEvent::~JWinTextEditImpWithHandleEvent()
{
    restoreWindowProc();
}

// Opens the box through the base class, then puts staticWindowProc in front of the control's own
// procedure, which is kept in previous_ for passing messages on. The focus set by the base call
// comes before this and so does not pass through windowProc.
bool JWinTextEditImpWithHandleEvent::open(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!JWinTextEditImp::open(event, point, buttons, modifiers, time)) return false;
    if (!previous_)
        previous_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            getEditWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&JWinTextEditImpWithHandleEvent::staticWindowProc)));
    return true;
}

bool JWinTextEditImpWithHandleEvent::close(bool accept)
{
    // Comes first for two reasons: the base call clears the window handle that restoring needs,
    // and the focus loss caused by destroying the window would otherwise be reported to the owner
    // as another cancel.
    restoreWindowProc();
    return JWinTextEditImp::close(accept);
}

void JWinTextEditImpWithHandleEvent::restoreWindowProc()
{
    if (previous_ && getEditWindow()) SetWindowLongPtrW(getEditWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    // Cleared even when there is no window, so that the next open installs the procedure again.
    previous_ = nullptr;
}

LRESULT CALLBACK JWinTextEditImpWithHandleEvent::staticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Windows calls a plain function, so the object is fetched from the window's user data. The
    // pointer was stored by the base class and is read as the derived one, which requires both to
    // share the same address.
    auto* self = reinterpret_cast<JWinTextEditImpWithHandleEvent*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) return self->windowProc(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT JWinTextEditImpWithHandleEvent::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Taken before the switch, because the owner's reaction may close the box, and that clears
    // previous_.
    WNDPROC previous = previous_;
    JTextEdit* edit = owner();
    switch (message) {
    case WM_KEYDOWN:
        // Accepts the text; Escape and a loss of focus report false instead. The key message then
        // goes on to the control if the box is still open.
        if (wParam == VK_RETURN || wParam == VK_CANCEL) {
            if (edit) edit->dispatchFocusLost(true);
        } else if (wParam == VK_ESCAPE) {
            if (edit) edit->dispatchFocusLost(false);
        }
        break;
    case WM_KILLFOCUS:
        if (edit) edit->dispatchFocusLost(false);
        break;
    case WM_GETDLGCODE:
        // Asks a surrounding dialog to pass every key on, so that Return and Escape arrive here
        // and are not used up by its default buttons.
        return DLGC_WANTALLKEYS;
    default:
        break;
    }
    if (!isOpen() || getEditWindow() != window) return 0;  // the handling closed the box
    return previous ? CallWindowProcW(previous, window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Canvases

// Saves the graphics' clip and, while the clip path has points, replaces the clip by it (its
// region, made when the clip changed); the destructor puts the saved clip back.
class JWinClipGuard {
public:
    // Without graphics the guard does nothing, and callers must test graphics() before drawing.
    explicit JWinClipGuard(JWinGDIPlusCanvasImp* canvas) : graphics_(canvas->getGraphics())
    {
        if (!graphics_) return;
        (void)graphics_->GetClip(&saved_);
        if (canvas->clip_.GetPointCount() > 0) (void)graphics_->SetClip(&canvas->clipRegion_, Gdiplus::CombineModeReplace);
    }
    ~JWinClipGuard()
    {
        if (graphics_) (void)graphics_->SetClip(&saved_, Gdiplus::CombineModeReplace);
    }
    // A copy would put the saved clip back a second time, possibly in the middle of another
    // drawing call.
    JWinClipGuard(const JWinClipGuard&) = delete;
    JWinClipGuard& operator=(const JWinClipGuard&) = delete;

    Gdiplus::Graphics* graphics() const { return graphics_; }

private:
    Gdiplus::Graphics* graphics_;
    Gdiplus::Region saved_;
};

JWinGDIPlusCanvasImp::JWinGDIPlusCanvasImp()
    : pen_(Gdiplus::Color(255, 0, 0, 0), 1.0f), brush_(Gdiplus::Color(255, 0, 0, 0)), face_(u"Arial")
{
    (void)pen_.SetLineCap(Gdiplus::LineCapFlat, Gdiplus::LineCapFlat, Gdiplus::DashCapFlat);
}

JWinGDIPlusCanvasImp::~JWinGDIPlusCanvasImp() = default;

// The new canvas is returned without being kept here, and is null when memory runs out.
JCanvasImp* JWinGDIPlusCanvasImp::createOffscreen(const JRect& rect)
{
    return new (std::nothrow) JWinGDIPlusOffscreenCanvasImp(this, rect);
}

// Only records the clip; it takes effect when a drawing call creates its JWinClipGuard. Each
// setter replaces the previous shape and must end with clipChanged, or the guard would use an
// outdated region.
void JWinGDIPlusCanvasImp::setClipRect(const JRect& r)
{
    (void)clip_.Reset();
    (void)clip_.AddRectangle(Gdiplus::Rect(r.left, r.top, r.width(), r.height()));
    clipChanged();
}

void JWinGDIPlusCanvasImp::setClipEllipse(const JRect& r)
{
    (void)clip_.Reset();
    (void)clip_.AddEllipse(Gdiplus::Rect(r.left - 1, r.top - 1, r.width() + 1, r.height() + 1));
    clipChanged();
}

void JWinGDIPlusCanvasImp::resetClip()
{
    (void)clip_.Reset();
    clipChanged();
}

// Rebuilds the region from the path: first everything, then cut down to the path if it has points.
// An empty path therefore means no clipping, not that nothing is drawn.
void JWinGDIPlusCanvasImp::clipChanged()
{
    (void)clipRegion_.MakeInfinite();
    if (clip_.GetPointCount() > 0) (void)clipRegion_.Intersect(&clip_);
}

// Sets the area to fully transparent instead of painting over it as fillRect does. Clear fills the
// whole current clip, so the clip is first narrowed to the rectangle; the guard undoes that
// afterwards.
void JWinGDIPlusCanvasImp::clearRect(const JRect& r)
{
    JWinClipGuard guard(this);
    if (!guard.graphics()) return;
    (void)guard.graphics()->IntersectClip(Gdiplus::Rect(r.left, r.top, r.width(), r.height()));
    (void)guard.graphics()->Clear(Gdiplus::Color(0, 0, 0, 0));
}

// Pen and brush share one colour, so outlines, fills and text all change together.
void JWinGDIPlusCanvasImp::setColor(const JColor& c, uint8 alpha)
{
    const Gdiplus::Color color(alpha, c.red, c.green, c.blue);
    (void)pen_.SetColor(color);
    (void)brush_.SetColor(color);
}

void JWinGDIPlusCanvasImp::setLineWidth(int32 pixels)
{
    (void)pen_.SetWidth(static_cast<Gdiplus::REAL>(pixels));
}

// Style 1 is dashed; any other value is solid.
void JWinGDIPlusCanvasImp::setLineStyle(int32 style)
{
    (void)pen_.SetDashStyle(style == 1 ? Gdiplus::DashStyleDash : Gdiplus::DashStyleSolid);
}

void JWinGDIPlusCanvasImp::moveTo(const JPoint& point)
{
    position_ = point;
}

// Draws from the current position and then moves it to the end point, so successive calls form a
// connected line. The position advances even when there is no graphics to draw on.
void JWinGDIPlusCanvasImp::lineTo(const JPoint& point)
{
    {
        JWinClipGuard guard(this);
        if (guard.graphics()) (void)guard.graphics()->DrawLine(&pen_, position_.x, position_.y, point.x, point.y);
    }
    position_ = point;
}

void JWinGDIPlusCanvasImp::drawRect(const JRect& r)
{
    JWinClipGuard guard(this);
    // DrawRectangle also draws on the line at left + width, so one pixel is taken off to stay
    // inside. A rectangle from 0 to 10 is outlined on pixels 0 to 9, the same ones fillRect covers
    // with the full width.
    if (guard.graphics()) (void)guard.graphics()->DrawRectangle(&pen_, r.left, r.top, r.width() - 1, r.height() - 1);
}

void JWinGDIPlusCanvasImp::fillRect(const JRect& r)
{
    JWinClipGuard guard(this);
    if (guard.graphics()) (void)guard.graphics()->FillRectangle(&brush_, r.left, r.top, r.width(), r.height());
}

void JWinGDIPlusCanvasImp::drawPolygon(const JPoint* points, int32 count)
{
    if (!points || count <= 0) return;
    // points_ is a scratch buffer shared with fillPolygon that only grows. Points left from a
    // larger polygon do no harm, because count and not the buffer's size is passed on.
    if (points_.size() < static_cast<std::size_t>(count)) points_.resize(static_cast<std::size_t>(count));
    for (int32 i = 0; i < count; ++i) points_[static_cast<std::size_t>(i)] = Gdiplus::Point(points[i].x, points[i].y);
    JWinClipGuard guard(this);
    if (guard.graphics()) (void)guard.graphics()->DrawPolygon(&pen_, points_.data(), count);
}

void JWinGDIPlusCanvasImp::fillPolygon(const JPoint* points, int32 count)
{
    if (!points || count <= 0) return;
    if (points_.size() < static_cast<std::size_t>(count)) points_.resize(static_cast<std::size_t>(count));
    for (int32 i = 0; i < count; ++i) points_[static_cast<std::size_t>(i)] = Gdiplus::Point(points[i].x, points[i].y);
    JWinClipGuard guard(this);
    // Alternate filling leaves areas enclosed an even number of times empty, such as the centre of
    // a star drawn in one stroke.
    if (guard.graphics()) (void)guard.graphics()->FillPolygon(&brush_, points_.data(), count, Gdiplus::FillModeAlternate);
}

void JWinGDIPlusCanvasImp::setFont(const char* face, int32 size, int32 style)
{
    face_ = toWide(face);
    fontSize_ = static_cast<float>(size);
    // Other bits are dropped. The remaining ones go straight to GDI+ as its font style, so these
    // constants must keep the GDI+ values.
    fontStyle_ = style & (kFontBold | kFontItalic | kFontUnderline);
}

void JWinGDIPlusCanvasImp::setFontByIndex(int32 index, int32 style)
{
    // Valid indexes are 0 to 4; anything else falls back to the first size.
    const int32 i = index >= 0 && index < 5 ? index : 0;
    setFont("Arial", kFontTableSizes[i], style);
}

// The size given to setFont, cut to an integer, and not a measured line height.
int32 JWinGDIPlusCanvasImp::getFontHeight()
{
    return static_cast<int32>(fontSize_);
}

// Both results are set to 0 first and stay so without graphics, for empty text or if measuring
// fails. The empty layout rectangle puts no limit on the text, so it is measured as unwrapped.
void JWinGDIPlusCanvasImp::measure(const Gdiplus::Font& font, const std::u16string& text, int32* width, float* height)
{
    Gdiplus::RectF bounds(0, 0, 0, 0);
    *width = 0;
    *height = 0;
    Gdiplus::Graphics* g = getGraphics();
    if (!g || text.empty()) return;
    const Gdiplus::StringFormat format;
    if (g->MeasureString(text.c_str(), static_cast<INT>(text.size()), &font, Gdiplus::RectF(0, 0, 0, 0), &format, &bounds) != Gdiplus::Ok)
        return;
    *width = static_cast<int32>(std::ceil(bounds.Width));
    *height = bounds.Height;
}

int32 JWinGDIPlusCanvasImp::getTextWidth(const char* text)
{
    const Gdiplus::Font font(face_.c_str(), fontSize_, fontStyle_, Gdiplus::UnitPixel);
    int32 width = 0;
    float height = 0;
    measure(font, toWide(text), &width, &height);
    return width;
}

// Draws one text inside rect. The position is worked out from the measured size and the font's
// metrics, then DrawString gets a box of just that size. If several alignment bits are set, left
// wins over centre and right, and top wins over centre and bottom.
void JWinGDIPlusCanvasImp::drawText(const char* text, const JRect& rect, int32 alignment)
{
    const std::u16string wide = toWide(text);
    if (wide.empty()) return;
    // The guard saves the clip, which is then replaced by the text rectangle, so text is bounded
    // by rect and not by the canvas's clip path. The saved clip returns at the end.
    JWinClipGuard guard(this);
    Gdiplus::Graphics* g = guard.graphics();
    if (!g) return;
    (void)g->SetClip(Gdiplus::Rect(rect.left, rect.top, rect.width(), rect.height()), Gdiplus::CombineModeReplace);
    const Gdiplus::Font font(face_.c_str(), fontSize_, fontStyle_, Gdiplus::UnitPixel);
    int32 w = 0;
    float h = 0;
    measure(font, wide, &w, &h);
    Gdiplus::FontFamily family;
    (void)font.GetFamily(&family);
    // Font metrics come in design units and are scaled to pixels, with 0.5 added. With size 16, em
    // 2048, ascent 1536 and descent 512 this gives 12.5 and 4.5. If no family was found em may be
    // 0, and the test avoids dividing by it.
    const float em = family.GetEmHeight(fontStyle_);
    const float ascent = em > 0 ? family.GetCellAscent(fontStyle_) * fontSize_ / em + 0.5f : 0.0f;
    const float descent = em > 0 ? family.GetCellDescent(fontStyle_) * fontSize_ / em + 0.5f : 0.0f;
    Gdiplus::StringFormat format;
    float x;
    if (alignment & kAlignLeft) {
        x = static_cast<float>(rect.left);
        (void)format.SetAlignment(Gdiplus::StringAlignmentNear);
    } else if (alignment & kAlignHCenter) {
        // Equals the middle of the rectangle less half the text width: from 10 to 110 with a width
        // of 40, x is (120 - 40) / 2 = 40.
        x = static_cast<float>(rect.left + rect.right - w) / 2.0f;
        (void)format.SetAlignment(Gdiplus::StringAlignmentCenter);
    } else if (alignment & kAlignRight) {
        x = static_cast<float>(rect.right - w);
        (void)format.SetAlignment(Gdiplus::StringAlignmentFar);
    } else {
        // Without a horizontal flag the text is placed as if centred.
        x = static_cast<float>(rect.left + rect.right - w) / 2.0f;
    }
    // Continuing with size 16, ascent 12.5 and descent 4.5: in a rectangle from 0 to 40, top is 0
    // + 16 - 17 = -1 and bottom is 40 - 16 = 24. Vertical centring takes the mean, 11.5, which is
    // also used when no vertical flag is set.
    const float top = static_cast<float>(rect.top) + fontSize_ - ascent - descent;
    const float bottom = static_cast<float>(rect.bottom) - fontSize_;
    float y;
    if (alignment & kAlignTop) y = top;
    else if (alignment & kAlignVCenter) y = (top + bottom) / 2.0f;
    else if (alignment & kAlignBottom) y = bottom;
    else y = (top + bottom) / 2.0f;
    (void)g->DrawString(wide.c_str(), static_cast<INT>(wide.size()), &font, Gdiplus::RectF(x, y, static_cast<float>(w), h), &format,
                        &brush_);
}

// Null for a null source or a canvas of another platform layer; drawImage then skips the drawing.
// The overload for bitmaps works alike.
Gdiplus::Image* JWinGDIPlusCanvasImp::imageOf(JCanvasImp* source)
{
    auto* canvas = dynamic_cast<JWinGDIPlusCanvasImp*>(source);
    return canvas ? canvas->getOffscreenBitmap() : nullptr;
}

Gdiplus::Image* JWinGDIPlusCanvasImp::imageOf(JBitmapImp* bitmap)
{
    auto* imp = dynamic_cast<JWinGDIPlusBitmapImp*>(bitmap);
    return imp ? imp->getImage() : nullptr;
}

// Common end of all the copy and bitmap calls: scales the block s of the image into d, with
// optional colour key or alpha in the attributes.
void JWinGDIPlusCanvasImp::drawImage(Gdiplus::Image* image, const JRect& d, const JRect& s, const Gdiplus::ImageAttributes* attributes)
{
    if (image) {
        JWinClipGuard guard(this);
        if (guard.graphics())
            (void)guard.graphics()->DrawImage(image, Gdiplus::Rect(d.left, d.top, d.width(), d.height()), s.left, s.top, s.width(),
                                              s.height(), Gdiplus::UnitPixel, attributes);
    }
    // Runs even when there was no image, so an onscreen canvas still brings the area d of its
    // memory bitmap to the window.
    afterCopy(d);
}

namespace {

// A block of the destination's size starting at the source point, so the copy is not scaled.
// Destination (10, 10, 30, 20) with source (5, 0) gives (5, 0, 25, 10).
JRect sourceBlock(const JRect& destination, const JPoint& source)
{
    return {source.x, source.y, source.x + destination.width(), source.y + destination.height()};
}

void setKey(Gdiplus::ImageAttributes& attributes, const JColor& key)
{
    // The lower and upper bound are the same colour, so only exact matches become transparent.
    const Gdiplus::Color k(255, key.red, key.green, key.blue);
    (void)attributes.SetColorKey(k, k);
}

void setAlpha(Gdiplus::ImageAttributes& attributes, uint8 alpha)
{
    Gdiplus::ColorMatrix m{};
    // An identity matrix keeps the colours, and the fourth diagonal entry then scales the alpha.
    // An alpha of 128 gives about 0.5, so opaque pixels become half transparent and already
    // translucent ones fade in proportion.
    for (int i = 0; i < 5; ++i) m.m[i][i] = 1.0f;
    m.m[3][3] = static_cast<float>(alpha) / 255.0f;
    (void)attributes.SetColorMatrix(&m);
}

}  // namespace

void JWinGDIPlusCanvasImp::copyOffscreen(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint)
{
    drawImage(imageOf(source), destination, sourceBlock(destination, sourcePoint), nullptr);
}

void JWinGDIPlusCanvasImp::copyOffscreenKeyed(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, const JColor& key)
{
    Gdiplus::ImageAttributes attributes;
    setKey(attributes, key);
    drawImage(imageOf(source), destination, sourceBlock(destination, sourcePoint), &attributes);
}

void JWinGDIPlusCanvasImp::copyOffscreenAlpha(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, uint8 alpha)
{
    Gdiplus::ImageAttributes attributes;
    setAlpha(attributes, alpha);
    drawImage(imageOf(source), destination, sourceBlock(destination, sourcePoint), &attributes);
}

// Takes the source rectangle as given, so a size other than the destination's leads to scaling.
void JWinGDIPlusCanvasImp::copyOffscreenStretched(JCanvasImp* source, const JRect& destination, const JRect& sourceRect)
{
    drawImage(imageOf(source), destination, sourceRect, nullptr);
}

void JWinGDIPlusCanvasImp::drawBitmap(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint)
{
    drawImage(imageOf(bitmap), destination, sourceBlock(destination, sourcePoint), nullptr);
}

void JWinGDIPlusCanvasImp::drawBitmapKeyed(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor& key)
{
    Gdiplus::ImageAttributes attributes;
    setKey(attributes, key);
    drawImage(imageOf(bitmap), destination, sourceBlock(destination, sourcePoint), &attributes);
}

void JWinGDIPlusCanvasImp::drawBitmapAlpha(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8 alpha)
{
    Gdiplus::ImageAttributes attributes;
    setAlpha(attributes, alpha);
    drawImage(imageOf(bitmap), destination, sourceBlock(destination, sourcePoint), &attributes);
}

void JWinGDIPlusCanvasImp::drawBitmapStretched(JBitmapImp* bitmap, const JRect& destination, const JRect& sourceRect)
{
    drawImage(imageOf(bitmap), destination, sourceRect, nullptr);
}

// Sets up double buffering: drawing goes to a bitmap in a memory context, and afterCopy brings
// parts of it to the window. The bitmap has the size of the client area at this moment and is not
// resized here.
JWinGDIPlusOnscreenCanvasImp::JWinGDIPlusOnscreenCanvasImp(HWND window) : window_(window), windowDc_(GetDC(window))
{
    memoryDc_ = CreateCompatibleDC(windowDc_);
    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    pen_ = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    brush_ = CreateSolidBrush(RGB(0, 0, 0));
    LOGFONTW font{};
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    std::memcpy(font.lfFaceName, u"Arial", sizeof u"Arial");
    font_ = CreateFontIndirectW(&font);
    // Made from the window's context on purpose: a fresh memory context holds a monochrome bitmap,
    // and one made from it would be monochrome too.
    bitmap_ = CreateCompatibleBitmap(windowDc_, client.right - client.left, client.bottom - client.top);
    // The objects replaced here are kept, because the destructor must select them back before it
    // can delete its own.
    oldPen_ = SelectObject(memoryDc_, pen_);
    oldBrush_ = SelectObject(memoryDc_, brush_);
    oldFont_ = SelectObject(memoryDc_, font_);
    oldBitmap_ = SelectObject(memoryDc_, bitmap_);
    // Created after the bitmap is selected, so that it draws on that bitmap.
    graphics_.reset(new (std::nothrow) Gdiplus::Graphics(memoryDc_));
}

JWinGDIPlusOnscreenCanvasImp::~JWinGDIPlusOnscreenCanvasImp()
{
    // The graphics object goes first since it uses the memory context. Then the original objects
    // are selected back, as GDI does not delete a pen, brush, font or bitmap properly while a
    // context still holds it.
    graphics_.reset();
    if (oldPen_) SelectObject(memoryDc_, oldPen_);
    if (oldBrush_) SelectObject(memoryDc_, oldBrush_);
    if (oldFont_) SelectObject(memoryDc_, oldFont_);
    if (oldBitmap_) SelectObject(memoryDc_, oldBitmap_);
    DeleteObject(pen_);
    DeleteObject(brush_);
    DeleteObject(font_);
    DeleteObject(bitmap_);
    DeleteDC(memoryDc_);
    ReleaseDC(window_, windowDc_);
}

// Called at the end of each drawImage. Lines, fills and text change only the memory bitmap and
// show up in the window once a copy covers their area.
void JWinGDIPlusOnscreenCanvasImp::afterCopy(const JRect& d)
{
    // GDI+ may hold back drawing, and BitBlt knows nothing of it, so pending work must reach the
    // bitmap first.
    if (graphics_) (void)graphics_->Flush();
    if (d.isEmpty()) return;
    BitBlt(windowDc_, d.left, d.top, d.width(), d.height(), memoryDc_, d.left, d.top, SRCCOPY);
}

JWinGDIPlusOffscreenCanvasImp::JWinGDIPlusOffscreenCanvasImp(JWinGDIPlusCanvasImp*, const JRect& rect)
{
    // Negative sizes count as 0. Premultiplied alpha keeps transparency, so the canvas can be laid
    // over another one; it starts fully transparent.
    bitmap_.reset(new (std::nothrow)
                      Gdiplus::Bitmap(std::max(rect.width(), 0), std::max(rect.height(), 0), Gdiplus::PixelFormat32bppPARGB));
    if (bitmap_) graphics_.reset(new (std::nothrow) Gdiplus::Graphics(bitmap_.get()));
    if (graphics_) (void)graphics_->Clear(Gdiplus::Color(0, 0, 0, 0));
}

JWinGDIPlusOffscreenCanvasImp::~JWinGDIPlusOffscreenCanvasImp()
{
    // The graphics draws on the bitmap, so it must be gone before the bitmap is.
    graphics_.reset();
    bitmap_.reset();
}

// ---------------------------------------------------------------------------------------------
// Key translation

int32 translateVstKeyToKeyCode(const JHostKeyEvent& event)
{
    // Works out a code from the virtual key first, but a known control character further down
    // overrides it. Keys known by neither stay kKeyNone.
    int32 code = kKeyNone;
    const int32 v = event.virtualKey;
    switch (v) {
    case kHostKeyBack:
        code = kKeyBackSpace;
        break;
    case kHostKeyTab:
        code = kKeyTab;
        break;
    case kHostKeyClear:
        code = kKeyClear;
        break;
    case kHostKeyReturn:
        code = kKeyReturn;
        break;
    case kHostKeyEscape:
        code = kKeyEscape;
        break;
    case kHostKeySpace:
        code = kKeySpace;
        break;
    case kHostKeyEnd:
        code = kKeyEnd;
        break;
    case kHostKeyHome:
        code = kKeyHome;
        break;
    case kHostKeyLeft:
        code = kKeyLeft;
        break;
    case kHostKeyUp:
        code = kKeyUp;
        break;
    case kHostKeyRight:
        code = kKeyRight;
        break;
    case kHostKeyDown:
        code = kKeyDown;
        break;
    case kHostKeyPageUp:
        code = kKeyPageUp;
        break;
    case kHostKeyPageDown:
        code = kKeyPageDown;
        break;
    case kHostKeyEnter:
        code = kKeyEnter;
        break;
    case kHostKeyInsert:
        code = kKeyInsert;
        break;
    case kHostKeyDelete:
        code = kKeyDelete;
        break;
    case kHostKeyHelp:
        code = kKeyHelp;
        break;
    case kHostKeyMultiply:
        code = kKeyMultiply;
        break;
    case kHostKeyAdd:
        code = kKeyAdd;
        break;
    case kHostKeySeparator:
        code = kKeySeparator;
        break;
    case kHostKeySubtract:
        code = kKeySubtract;
        break;
    case kHostKeyDecimal:
        code = kKeyDecimal;
        break;
    case kHostKeyDivide:
        code = kKeyDivide;
        break;
    case kHostKeyEquals:
        code = kKeyEquals;
        break;
    default:
        // Numpad digits and F1 to F12 form unbroken runs in both numberings, so the offset carries
        // over: the host's numpad 7 becomes kKeyNumpad0 + 7. Both sets of constants have to stay
        // consecutive.
        if (v >= kHostKeyNumpad0 && v <= kHostKeyNumpad0 + 9) code = kKeyNumpad0 + (v - kHostKeyNumpad0);
        else if (v >= kHostKeyF1 && v <= kHostKeyF1 + 11) code = kKeyF1 + (v - kHostKeyF1);
        break;
    }
    // The character has the last word, so a host that sends only character 13 and no known virtual
    // key still yields kKeyReturn. Ordinary characters leave the code found above.
    switch (event.character) {
    case 3:
        return kKeyEnter;
    case 8:
        return kKeyBackSpace;
    case 9:
        return kKeyTab;
    case 13:
        return kKeyReturn;
    case 27:
        return kKeyEscape;
    case 32:
        return kKeySpace;
    case 127:
        return kKeyDelete;
    default:
        return code;
    }
}

int32 translateVstKeyToChar(const JHostKeyEvent& event)
{
    // Here the virtual key decides and the character is only the fallback, the reverse of
    // translateVstKeyToKeyCode. Keys without a character of their own in this list, such as the
    // arrows, pass on whatever the host sent.
    const int32 v = event.virtualKey;
    switch (v) {
    case kHostKeyBack:
        return 8;
    case kHostKeyTab:
        return 9;
    case kHostKeyReturn:
        return 13;
    case kHostKeyEscape:
        return 27;
    case kHostKeySpace:
        return 32;
    case kHostKeyEnter:
        return 3;
    case kHostKeyDelete:
        return 127;
    case kHostKeyMultiply:
        return '*';
    case kHostKeyAdd:
        return '+';
    case kHostKeySeparator:
        return ',';
    case kHostKeySubtract:
        return '-';
    case kHostKeyDecimal:
        return '.';
    case kHostKeyDivide:
        return '/';
    case kHostKeyEquals:
        return '=';
    default:
        // Turns the offset into a digit: numpad 7 gives '0' + 7, which is '7'.
        if (v >= kHostKeyNumpad0 && v <= kHostKeyNumpad0 + 9) return '0' + (v - kHostKeyNumpad0);
        return event.character;
    }
}

}  // namespace JFRAMEWORK_NAMESPACE
