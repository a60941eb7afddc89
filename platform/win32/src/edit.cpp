// The system's "EDIT" class: a single-line text box. GDI draws it and measures its text through the
// paint hooks (jmwin32/surface.h); without GDI a character is 8 pixels wide and 16 high.
#include <algorithm>
#include <map>
#include <mutex>

#include "common.h"
#include "jmwin32/surface.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Both selection ends are positions between characters, kept within 0 and text.size(); equal ends
// mean that nothing is selected. The caret may lie on either side of the anchor, so code that
// needs them in order goes through selLow and selHigh. Whether the box is read-only is not kept
// here but in the window style.
struct Edit {
    std::u16string text;
    int anchor = 0;  // the selection's fixed end
    int caret = 0;   // its moving end
    int limit = 30000;
    int leftMargin = 0;
    int rightMargin = 0;
    HFONT font = nullptr;
    int scroll = 0;  // pixels scrolled to the left
    bool focused = false;
    bool dragging = false;
};

std::mutex gEditsMutex;
// An entry lives from WM_NCCREATE to WM_NCDESTROY; a window without one is left to DefWindowProcW.
std::map<HWND, Edit> gEdits;

constexpr int kMaxLimit = 0x7FFFFFFE;

// A copy of the control's state, and its write-back, so that no lock is held while messages go out.
bool load(HWND h, Edit& out)
{
    std::lock_guard<std::mutex> g(gEditsMutex);
    auto it = gEdits.find(h);
    if (it == gEdits.end()) return false;
    out = it->second;
    return true;
}

// Writes only to an entry that still exists, so a control destroyed while one of its messages was
// being handled does not come back into the map.
void store(HWND h, const Edit& e)
{
    std::lock_guard<std::mutex> g(gEditsMutex);
    auto it = gEdits.find(h);
    if (it != gEdits.end()) it->second = e;
}

// Width in pixels of the characters from position from up to, but not including, to; an empty or
// reversed range is 0 wide.
int textWidth(const Edit& e, int from, int to)
{
    if (to <= from) return 0;
    const jmwin32::PaintHooks hooks = jmwin32::paintHooks();
    if (hooks.textWidth) return hooks.textWidth(e.font, e.text.data() + from, to - from);
    return 8 * (to - from);
}

LONG_PTR styleOf(HWND h)
{
    return GetWindowLongPtrW(h, GWL_STYLE);
}

int innerWidth(HWND h, const Edit& e)
{
    RECT r{};
    GetClientRect(h, &r);
    // Margins wider than the box give 0, never a negative width.
    return std::max(0, static_cast<int>(r.right - r.left) - e.leftMargin - e.rightMargin);
}

// Scrolls so that the caret is inside the margins.
void keepCaretVisible(HWND h, Edit& e)
{
    const int width = std::max(0, innerWidth(h, e) - 1);  // the caret is one pixel wide
    const int x = textWidth(e, 0, e.caret);
    // With 8-pixel characters, 20 of them and a width of 100, a caret at 20 stands at x 160 and
    // sets scroll to 60; moving it to 5 (x 40) then lowers scroll to 40. The clamp below pulls the
    // text back when it has become shorter: at 10 characters (80 pixels) scroll returns to 0.
    if (x - e.scroll > width) e.scroll = x - width;
    if (x < e.scroll) e.scroll = x;
    e.scroll = std::max(0, std::min(e.scroll, std::max(0, textWidth(e, 0, static_cast<int>(e.text.size())) - width)));
    if (x - e.scroll > width) e.scroll = x - width;  // the caret itself may stand past the text's end
}

// The parent handles the message before this returns, and may change the control from its handler.
// Callers therefore store their copy first and do not store it again afterwards, which would undo
// the parent's change.
void notifyParent(HWND h, WORD code)
{
    HWND parent = GetParent(h);
    if (!parent) return;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

// Last step of every edit of the text. The state is stored before the parent hears EN_CHANGE, so a
// handler that asks for the text gets the new one.
void changed(HWND h, Edit& e, bool notify)
{
    keepCaretVisible(h, e);
    store(h, e);
    (void)systemCalls().setWindowText(reinterpret_cast<std::uintptr_t>(h), e.text);  // the title follows the text
    InvalidateRect(h, nullptr, TRUE);
    if (notify) notifyParent(h, EN_CHANGE);
}

// Counterpart of changed for the caret, selection, font, margins or focus: the text is the same,
// so neither the title nor the parent is told.
void moved(HWND h, Edit& e)
{
    keepCaretVisible(h, e);
    store(h, e);
    InvalidateRect(h, nullptr, TRUE);
}

int selLow(const Edit& e)
{
    return std::min(e.anchor, e.caret);
}

int selHigh(const Edit& e)
{
    return std::max(e.anchor, e.caret);
}

// Replaces the selection with text, as far as the limit (and, without ES_AUTOHSCROLL, the width)
// lets it. False when something had to be refused.
bool replaceSelection(HWND h, Edit& e, std::u16string_view text, bool typed)
{
    const int lo = selLow(e), hi = selHigh(e);
    // The limit binds typed text only; EM_REPLACESEL may exceed it. The selected characters count
    // as free room: with a limit of 10, 9 characters and 2 of them selected, 10 - (9 - 2) leaves
    // room for 3. A text already over the limit leaves 0.
    const int room = typed ? std::max(0, e.limit - (static_cast<int>(e.text.size()) - (hi - lo))) : kMaxLimit;
    std::u16string add(text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(room))));
    // A single line holds no breaks, so each becomes a space, "\r\n" two of them. The length stays
    // the same, which the comparison for refused relies on.
    for (char16_t& c : add)
        if (c == u'\r' || c == u'\n') c = u' ';
    const bool autoScroll = (styleOf(h) & ES_AUTOHSCROLL) != 0;
    if (!autoScroll) {
        // Only what fits the box.
        while (!add.empty()) {
            // Measures the whole resulting text in a copy and drops characters from the end of the
            // insertion until it fits. An empty insertion ends the loop, so a plain deletion goes
            // through even when the remaining text is too wide.
            Edit trial = e;
            trial.text = e.text.substr(0, static_cast<std::size_t>(lo)) + add + e.text.substr(static_cast<std::size_t>(hi));
            if (textWidth(trial, 0, static_cast<int>(trial.text.size())) <= innerWidth(h, e)) break;
            add.pop_back();
        }
    }
    const bool refused = add.size() < text.size();
    // Nothing to insert and nothing selected: the text stays as it is and no EN_CHANGE goes out.
    // The answer is still false if characters were refused.
    if (add.empty() && lo == hi) return !refused;
    e.text = e.text.substr(0, static_cast<std::size_t>(lo)) + add + e.text.substr(static_cast<std::size_t>(hi));
    e.anchor = e.caret = lo + static_cast<int>(add.size());
    changed(h, e, true);
    return !refused;
}

// The character boundary nearest to client x.
int hit(const Edit& e, int x)
{
    // Turns client x into a distance from the text's start. With 8-pixel characters, a left margin
    // of 2 and no scroll, x 15 gives 13, which is nearest to boundary 2 (at 16). At x 14 the
    // target 12 is equally far from 8 and 16, and the strict comparison keeps the lower boundary,
    // 1.
    const int target = x - e.leftMargin + e.scroll;
    const int n = static_cast<int>(e.text.size());
    int best = 0, bestDistance = std::abs(target);
    for (int i = 1; i <= n; ++i) {
        const int d = std::abs(textWidth(e, 0, i) - target);
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

LRESULT keyDown(HWND h, Edit& e, WPARAM key)
{
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const int n = static_cast<int>(e.text.size());
    // Without Shift the anchor follows the caret and the selection ends; with Shift it stays and
    // the selection grows or shrinks.
    auto moveTo = [&](int at) {
        e.caret = std::clamp(at, 0, n);
        if (!shift) e.anchor = e.caret;
        moved(h, e);
    };
    switch (key) {
    case VK_LEFT:
        // An arrow without Shift first collapses a selection to its edge on that side, without a
        // further step: with 2 to 5 selected, Left goes to 2 and Right to 5.
        if (!shift && e.anchor != e.caret) return moveTo(selLow(e)), 0;
        return moveTo(e.caret - 1), 0;
    case VK_RIGHT:
        if (!shift && e.anchor != e.caret) return moveTo(selHigh(e)), 0;
        return moveTo(e.caret + 1), 0;
    case VK_HOME:
        return moveTo(0), 0;
    case VK_END:
        return moveTo(n), 0;
    case VK_DELETE:
        if (styleOf(h) & ES_READONLY) return 0;
        if (e.anchor == e.caret) {
            if (e.caret >= n) return 0;
            // With no selection, selects the character after the caret, so that one removal path
            // serves both cases. Back does the same with the character before it.
            e.anchor = e.caret + 1;
        }
        replaceSelection(h, e, u"", false);
        return 0;
    default:
        return 0;
    }
}

LRESULT character(HWND h, Edit& e, WPARAM c)
{
    if (styleOf(h) & ES_READONLY) return 0;
    if (c == 8) {  // Back
        if (e.anchor == e.caret) {
            if (e.caret == 0) return 0;
            e.anchor = e.caret - 1;
        }
        replaceSelection(h, e, u"", false);
        return 0;
    }
    if (c < 32 || c == 127) return 0;  // control characters (Return, Escape, Tab) do nothing here
    const char16_t ch = static_cast<char16_t>(c);
    if (!replaceSelection(h, e, std::u16string_view(&ch, 1), true)) notifyParent(h, EN_MAXTEXT);
    return 0;
}

void paint(HWND h, const Edit& e)
{
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even when no hook draws: they clear the update region, which
    // would otherwise keep asking for WM_PAINT.
    HDC dc = BeginPaint(h, &ps);
    const jmwin32::PaintHooks hooks = jmwin32::paintHooks();
    if (dc && hooks.drawEdit) {
        jmwin32::EditPicture p;
        GetClientRect(h, &p.client);
        p.font = e.font;
        // Points into the caller's copy, which outlives the drawEdit call even if the parent
        // changes the control while it answers WM_CTLCOLOREDIT.
        p.text = e.text.data();
        p.length = static_cast<int>(e.text.size());
        p.selStart = selLow(e);
        p.selEnd = selHigh(e);
        p.caret = e.caret;
        p.scroll = e.scroll;
        p.leftMargin = e.leftMargin;
        p.rightMargin = e.rightMargin;
        p.focused = e.focused;
        p.readOnly = (styleOf(h) & ES_READONLY) != 0;
        // The parent may colour an editable control: it sets the DC's colours and answers the brush.
        if (HWND parent = GetParent(h); parent && !p.readOnly)
            p.background =
                reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
        hooks.drawEdit(dc, p);
    }
    EndPaint(h, &ps);
}

}  // namespace

namespace sim::win32 {

LRESULT editWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_NCCREATE) {
        std::lock_guard<std::mutex> g(gEditsMutex);
        // Assigns a fresh state, so a handle value used before starts with nothing of the earlier
        // control.
        gEdits[h] = Edit{};
        return TRUE;
    }
    Edit e;
    if (!load(h, e)) return DefWindowProcW(h, msg, w, l);
    switch (msg) {
    case WM_CREATE: {
        const int n = GetWindowTextLengthW(h);
        std::u16string text(static_cast<std::size_t>(n) + 1, u'\0');
        // The buffer has one place more for the closing zero; the resize then cuts it to the
        // characters really copied.
        text.resize(static_cast<std::size_t>(GetWindowTextW(h, text.data(), n + 1)));
        e.text = std::move(text);
        store(h, e);
        return 0;
    }
    case WM_NCDESTROY: {
        std::lock_guard<std::mutex> g(gEditsMutex);
        gEdits.erase(h);
        return 0;
    }
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<LPCWSTR>(l);
        // A null pointer empties the box. Neither the limit nor the width check applies to text
        // set this way.
        e.text = text ? std::u16string(text) : std::u16string();
        e.anchor = e.caret = 0;
        e.scroll = 0;
        changed(h, e, true);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(l);
        if (!out || w == 0) return 0;
        const std::size_t k = std::min<std::size_t>(e.text.size(), w - 1);
        std::copy_n(e.text.data(), k, out);
        out[k] = 0;
        return static_cast<LRESULT>(k);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(e.text.size());
    case WM_SETFONT:
        e.font = reinterpret_cast<HFONT>(w);
        moved(h, e);
        // moved has just invalidated the control, so a zero redraw flag takes that back.
        if (!l) ValidateRect(h, nullptr);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(e.font);
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case EM_GETSEL: {
        const auto lo = static_cast<DWORD>(selLow(e)), hi = static_cast<DWORD>(selHigh(e));
        if (w) *reinterpret_cast<DWORD*>(w) = lo;
        if (l) *reinterpret_cast<DWORD*>(l) = hi;
        // The packed answer has 16 bits for each end, so position 70000 reads as 65535 there; the
        // two pointers receive the full values.
        return static_cast<LRESULT>(MAKELPARAM(std::min<DWORD>(lo, 0xFFFF), std::min<DWORD>(hi, 0xFFFF)));
    }
    case EM_SETSEL: {
        const int n = static_cast<int>(e.text.size());
        const int start = static_cast<int>(w), end = static_cast<int>(l);
        if (start == -1) {
            e.anchor = e.caret;  // no selection; the caret stays
        } else {
            // Start 0 with end -1 selects everything. A start greater than the end is kept as
            // given, which puts the caret on the left of the anchor.
            e.anchor = std::clamp(start, 0, n);
            e.caret = end < 0 ? n : std::clamp(end, 0, n);
        }
        moved(h, e);
        return 0;
    }
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<LPCWSTR>(l);
        replaceSelection(h, e, text ? std::u16string_view(text) : std::u16string_view(), false);
        return 0;
    }
    case EM_LIMITTEXT:
        // Zero asks for the largest limit. Text already longer than the new limit is not cut.
        e.limit = w == 0 || w > static_cast<WPARAM>(kMaxLimit) ? kMaxLimit : static_cast<int>(w);
        store(h, e);
        return 0;
    case EM_GETLIMITTEXT:
        return e.limit;
    case EM_SETMARGINS:
        // 0xFFFF is taken as no margin, not as a width of 65535 pixels; a side whose flag is
        // missing keeps its margin.
        if (w & EC_LEFTMARGIN) e.leftMargin = LOWORD(l) == 0xFFFF ? 0 : LOWORD(l);
        if (w & EC_RIGHTMARGIN) e.rightMargin = HIWORD(l) == 0xFFFF ? 0 : HIWORD(l);
        moved(h, e);
        return 0;
    case EM_GETMARGINS:
        return MAKELPARAM(e.leftMargin, e.rightMargin);
    case EM_SETREADONLY: {
        const LONG_PTR style = styleOf(h);
        SetWindowLongPtrW(h, GWL_STYLE, w ? (style | ES_READONLY) : (style & ~static_cast<LONG_PTR>(ES_READONLY)));
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case WM_SETFOCUS:
        e.focused = true;
        moved(h, e);
        notifyParent(h, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        e.focused = false;
        e.dragging = false;
        moved(h, e);
        notifyParent(h, EN_KILLFOCUS);
        return 0;
    case WM_KEYDOWN:
        return keyDown(h, e, w);
    case WM_CHAR:
        return character(h, e, w);
    case WM_LBUTTONDOWN:
        if (GetFocus() != h) SetFocus(h);
        // SetFocus runs WM_SETFOCUS on this same control, which stores focused = true. The copy
        // loaded before that is stale, and storing it would lose the focus mark; the control may
        // also be gone by now.
        if (!load(h, e)) return 0;
        e.caret = hit(e, GET_X_LPARAM(l));
        if (!(w & MK_SHIFT)) e.anchor = e.caret;
        e.dragging = true;
        moved(h, e);
        SetCapture(h);
        return 0;
    case WM_MOUSEMOVE:
        if (!e.dragging || !(w & MK_LBUTTON)) return 0;
        e.caret = hit(e, GET_X_LPARAM(l));
        moved(h, e);
        return 0;
    case WM_LBUTTONUP:
        if (e.dragging) {
            e.dragging = false;
            // Stored before the capture is released, so that messages caused by the release
            // already find the drag ended.
            store(h, e);
            if (GetCapture() == h) ReleaseCapture();
        }
        return 0;
    case WM_LBUTTONDBLCLK:
        // A double click selects the whole text, not one word.
        e.anchor = 0;
        e.caret = static_cast<int>(e.text.size());
        moved(h, e);
        return 0;
    case WM_PAINT:
        paint(h, e);
        return 0;
    default:
        return DefWindowProcW(h, msg, w, l);
    }
}

}  // namespace sim::win32

extern "C" int GetDlgCtrlID(HWND h)
{
    return static_cast<int>(GetWindowLongPtrW(h, GWLP_ID));
}
