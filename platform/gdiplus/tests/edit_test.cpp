// The "EDIT" control: keys, selection, the typing limit, margins, fonts, the dialog code, focus
// notifications, automatic horizontal scrolling, and its text, selection and caret on pixels.
#include <QImage>

#include <gtest/gtest.h>

#include <gdiplus.h>
#include <wingdi.h>

#include <string>
#include <vector>

#include "jmgdiplus/testing.h"
#include "jmwin32/testing.h"

namespace {

namespace input = jmwin32::testing;

std::vector<WORD> gNotes;     // EN_* codes the parent heard
HBRUSH gEditBrush = nullptr;  // what the parent answers to WM_CTLCOLOREDIT (null: the default)
int gColourAsks = 0;

// Notes the high word of each WM_COMMAND, where a control puts its notification code, and lets
// DefWindowProcW handle what it does not answer itself.
LRESULT CALLBACK parentProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_COMMAND) gNotes.push_back(HIWORD(w));
    if (m == WM_CTLCOLOREDIT) {
        // Counted before the brush is looked at, so that a test sees the question even when the
        // default colours are used.
        ++gColourAsks;
        if (gEditBrush) {
            SetTextColor(reinterpret_cast<HDC>(w), RGB(255, 255, 0));
            SetBkColor(reinterpret_cast<HDC>(w), RGB(0, 0, 128));
            return reinterpret_cast<LRESULT>(gEditBrush);
        }
    }
    return DefWindowProcW(h, m, w, l);
}

// Each test gets a fresh parent and empty records. The records are globals because the window
// procedure has no access to the fixture.
struct Edits : ::testing::Test {
    HWND parent = nullptr;
    void SetUp() override
    {
        WNDCLASSW c{};
        c.lpfnWndProc = parentProc;
        c.lpszClassName = u"JmEditParent";
        c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        // This runs before each test with the same class name, so the result is not checked: an
        // earlier test may have registered it already.
        RegisterClassW(&c);
        // A popup at (0, 0) without a frame: screen, client and picture coordinates are the same,
        // which the mouse positions and pixel probes below rely on.
        parent = CreateWindowExW(0, u"JmEditParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
        input::resetInput();
        gNotes.clear();
        gEditBrush = nullptr;
        gColourAsks = 0;
    }
    void TearDown() override
    {
        // Destroying the parent takes its remaining children with it; the pump then drains what is
        // still queued for this thread.
        DestroyWindow(parent);
        pump();
    }
    HWND edit(DWORD style, int width, const char16_t* text = u"")
    {
        // The box stands at (10, 10) and is 20 high, hence the 10s added in the tests. For a child
        // window the menu argument carries the control's id, 77.
        return CreateWindowExW(0, u"EDIT", text, WS_CHILD | WS_VISIBLE | style, 10, 10, width, 20, parent, reinterpret_cast<HMENU>(77),
                               nullptr, nullptr);
    }
    // Runs until the queue is empty, pending paints included, so a test must call it before it
    // looks at pixels.
    static void pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    static std::u16string text(HWND e)
    {
        WCHAR buffer[512];
        const int n = GetWindowTextW(e, buffer, 512);
        return std::u16string(buffer, static_cast<std::size_t>(n));
    }
    static std::pair<DWORD, DWORD> selection(HWND e)
    {
        // Starting from 99 makes an unanswered EM_GETSEL fail the comparison instead of passing
        // for an empty selection at 0.
        DWORD lo = 99, hi = 99;
        SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
        return {lo, hi};
    }
};

TEST_F(Edits, KeysEditTheTextAndMoveTheSelection)
{
    HWND e = edit(ES_AUTOHSCROLL, 200, u"start");
    EXPECT_EQ(text(e), u"start");
    EXPECT_EQ(GetDlgCtrlID(e), 77);
    SetFocus(e);
    // From 0 to -1 selects the whole text, so the typing below replaces "start".
    SendMessageW(e, EM_SETSEL, 0, -1);
    EXPECT_EQ(selection(e), std::make_pair(DWORD(0), DWORD(5)));
    gNotes.clear();
    input::typeText(u"hello");
    // One step presses key (0: none), with Shift if asked, then types type (null: nothing). text,
    // lo and hi are what the box must hold afterwards; each step builds on the one before.
    struct Step {
        BYTE key;
        bool shift;
        const char16_t* type;
        const char16_t* text;
        DWORD lo, hi;
    } steps[] = {
        {0, false, nullptr, u"hello", 5, 5},      {VK_LEFT, true, nullptr, u"hello", 4, 5}, {VK_LEFT, true, nullptr, u"hello", 3, 5},
        {0, false, u"X", u"helX", 4, 4},          {VK_HOME, false, nullptr, u"helX", 0, 0}, {VK_DELETE, false, nullptr, u"elX", 0, 0},
        {VK_RIGHT, false, nullptr, u"elX", 1, 1}, {VK_END, true, nullptr, u"elX", 1, 3},    {VK_LEFT, false, nullptr, u"elX", 1, 1},
        {VK_BACK, false, nullptr, u"lX", 0, 0},   {VK_BACK, false, nullptr, u"lX", 0, 0},   {VK_END, false, nullptr, u"lX", 2, 2},
        {VK_DELETE, false, nullptr, u"lX", 2, 2}, {VK_RETURN, false, nullptr, u"lX", 2, 2}, {VK_ESCAPE, false, nullptr, u"lX", 2, 2},
    };
    // From "hello", two Shift+Left select 3 to 5 and X replaces them: "helX". Home and Delete
    // leave "elX". Right and Shift+End select 1 to 3, a plain Left collapses that to its start,
    // and Back then removes the e. Back at the start, Delete at the end, Return and Escape change
    // nothing.
    for (const Step& s : steps) {
        if (s.shift) input::keyDown(VK_SHIFT);
        if (s.key) input::pressKey(s.key);
        if (s.shift) input::keyUp(VK_SHIFT);
        if (s.type) input::typeText(s.type);
        EXPECT_EQ(text(e), s.text) << int(s.key);
        EXPECT_EQ(selection(e), std::make_pair(s.lo, s.hi)) << int(s.key);
    }
    // One EN_CHANGE per change: 5 typed, X, Delete, Back.
    EXPECT_EQ(std::count(gNotes.begin(), gNotes.end(), EN_CHANGE), 8);

    gNotes.clear();
    // Setting the text from outside puts the caret at the start and reports a single EN_CHANGE,
    // unlike typing, which reports each character.
    EXPECT_TRUE(SetWindowTextW(e, u"set"));
    EXPECT_EQ(text(e), u"set");
    EXPECT_EQ(SendMessageW(e, WM_GETTEXTLENGTH, 0, 0), 3);
    EXPECT_EQ(selection(e), std::make_pair(DWORD(0), DWORD(0)));
    EXPECT_EQ(gNotes, (std::vector<WORD>{EN_CHANGE}));
    // Replaces just the "e" of "set", so two characters take the place of one.
    SendMessageW(e, EM_SETSEL, 1, 2);
    SendMessageW(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"OO"));
    EXPECT_EQ(text(e), u"sOOt");
    WCHAR small[3];
    // The size counts the terminator, the result does not: a buffer of 3 holds 2 characters and
    // the null.
    EXPECT_EQ(SendMessageW(e, WM_GETTEXT, 3, reinterpret_cast<LPARAM>(small)), 2);
    EXPECT_EQ(std::u16string(small), u"sO");

    // The box still has the focus, so the keys do reach it; read-only is what keeps the text as it
    // was.
    SendMessageW(e, EM_SETREADONLY, TRUE, 0);
    input::typeText(u"zz");
    input::pressKey(VK_BACK);
    EXPECT_EQ(text(e), u"sOOt");
}

TEST_F(Edits, LimitMarginsFontsDialogCodeAndFocus)
{
    HWND e = edit(ES_AUTOHSCROLL, 200);
    EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 30000);
    SendMessageW(e, EM_LIMITTEXT, 255, 0);
    EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 255);
    gNotes.clear();
    SetFocus(e);
    EXPECT_EQ(gNotes, (std::vector<WORD>{EN_SETFOCUS}));
    // 255 of the 300 characters fit; each of the other 45 is refused with its own EN_MAXTEXT.
    input::typeText(std::u16string(300, u'w'));
    EXPECT_EQ(text(e).size(), 255u);
    EXPECT_EQ(std::count(gNotes.begin(), gNotes.end(), EN_MAXTEXT), 45);
    // 255 - 10 selected + 2 typed = 247.
    SendMessageW(e, EM_SETSEL, 0, 10);
    input::typeText(u"ab");
    EXPECT_EQ(text(e).size(), 247u) << "typing over a selection makes room";
    SetWindowTextW(e, std::u16string(300, u'q').c_str());
    EXPECT_EQ(text(e).size(), 300u) << "the limit is on typing only";

    // The low word is the left margin, the high word the right one.
    SendMessageW(e, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(3, 5));
    EXPECT_EQ(SendMessageW(e, EM_GETMARGINS, 0, 0), MAKELPARAM(3, 5));
    // Without EC_RIGHTMARGIN the 9 is ignored and the right margin stays 5.
    SendMessageW(e, EM_SETMARGINS, EC_LEFTMARGIN, MAKELPARAM(0, 9));
    EXPECT_EQ(SendMessageW(e, EM_GETMARGINS, 0, 0), MAKELPARAM(0, 5));

    EXPECT_EQ(SendMessageW(e, WM_GETFONT, 0, 0), 0) << "the default font";
    LOGFONTW lf{};
    lf.lfHeight = -20;
    HFONT font = CreateFontIndirectW(&lf);
    SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EXPECT_EQ(SendMessageW(e, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    EXPECT_EQ(SendMessageW(e, WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS);

    gNotes.clear();
    SetFocus(parent);
    EXPECT_EQ(gNotes, (std::vector<WORD>{EN_KILLFOCUS}));
    // The box goes first, as it still uses the font.
    DestroyWindow(e);
    DeleteObject(font);
}

TEST_F(Edits, ClicksPlaceTheCaretAndADoubleClickSelectsAll)
{
    HWND e = edit(ES_AUTOHSCROLL, 200, u"iiiiiiiiii");
    // The box covers x from 10 to 209, so 208 is still inside it.
    input::moveMouse(10 + 200 - 2, 15);  // right of the text's end
    input::click();
    EXPECT_EQ(GetFocus(), e);
    EXPECT_EQ(selection(e), std::make_pair(DWORD(10), DWORD(10)));
    // Press at the left edge, move to the right end, release: the selection follows the drag from
    // 0 to 10, and the release must give the mouse capture back.
    input::moveMouse(10, 15);
    input::mouseDown();
    input::moveMouse(10 + 200 - 2, 15);
    input::mouseUp();
    EXPECT_EQ(selection(e), std::make_pair(DWORD(0), DWORD(10))) << "dragged over the whole text";
    EXPECT_EQ(GetCapture(), nullptr);
    input::moveMouse(15, 15);
    // Two clicks at the same spot make the double click.
    input::click();
    input::click();
    EXPECT_EQ(selection(e), std::make_pair(DWORD(0), DWORD(10)));
}

// The box's pixels: caret and highlight only with the focus, the text scrolled to keep the caret in
// view, and without ES_AUTOHSCROLL no more text than fits.
TEST_F(Edits, TextSelectionAndCaretOnPixels)
{
    HWND e = edit(ES_AUTOHSCROLL, 60);
    SetFocus(e);
    input::typeText(u"a long line that does not fit");
    pump();
    QImage picture = jmgdiplus::testing::composeWindow(parent);
    ASSERT_FALSE(picture.isNull());
    // Cuts the box out of the parent's picture, so that x and y below count from the box's own
    // corner.
    const QImage box = picture.copy(10, 10, 60, 20);
    int caretColumn = -1;
    for (int x = 0; x < box.width(); ++x) {
        bool black = true;
        // A column is taken for the caret when its ten top pixels are all pure black. The
        // rightmost one is kept, and -1, when there is none, fails the check below.
        for (int y = 0; y < 10; ++y) black = black && box.pixel(x, y) == 0xFF000000u;
        if (black) caretColumn = x;
    }
    EXPECT_GE(caretColumn, 50) << "scrolled: the caret stands at the right end of the box";
    SendMessageW(e, EM_SETSEL, 0, -1);
    pump();
    picture = jmgdiplus::testing::composeWindow(parent);
    // Two pixels right of the box's left edge and five below its top.
    EXPECT_EQ(picture.pixel(12, 15), 0xFF0078D7u) << "the selection is highlighted";
    SetFocus(parent);
    pump();
    picture = jmgdiplus::testing::composeWindow(parent);
    EXPECT_NE(picture.pixel(12, 15), 0xFF0078D7u) << "no highlight without the focus";

    HWND fixed = edit(0, 60);
    SetFocus(fixed);
    input::typeText(u"a long line that does not fit");
    const std::u16string kept = text(fixed);
    EXPECT_LT(kept.size(), 20u);
    EXPECT_GT(kept.size(), 3u);
    // The text has 29 characters, and each one that did not fit gave an EN_MAXTEXT: with 10 kept,
    // 19. The notes are not cleared in this test, so the count also shows that the scrolling box
    // refused nothing.
    EXPECT_EQ(std::count(gNotes.begin(), gNotes.end(), EN_MAXTEXT), static_cast<long>(29 - kept.size()));
}

// The parent colours an editable control: WM_CTLCOLOREDIT before each paint, with the paint DC;
// its brush fills the box and the DC's colours draw the text. Without an answer the system's.
TEST_F(Edits, TheParentsColoursPaintTheBox)
{
    HWND plain = edit(0, 100, u"WWW");
    pump();
    EXPECT_GE(gColourAsks, 1);
    QImage picture = jmgdiplus::testing::composeWindow(parent);
    // Near the box's lower right corner, clear of the three letters, so that the background alone
    // is probed.
    EXPECT_EQ(picture.pixel(10 + 95, 10 + 18), 0xFFFFFFFFu) << "the window colour";
    DestroyWindow(plain);

    // Set before the box exists, so that its first paint already gets this brush.
    gEditBrush = CreateSolidBrush(RGB(0, 0, 128));
    HWND coloured = edit(0, 100, u"WWW");
    pump();
    picture = jmgdiplus::testing::composeWindow(parent);
    EXPECT_EQ(picture.pixel(10 + 95, 10 + 18), 0xFF000080u) << "the parent's brush";
    int yellow = 0;  // text pixels (antialiased: mostly between the two colours)
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 40; ++x) {
            const QRgb c = picture.pixel(x, y);
            // Adds 1 for a pixel much nearer to the text's (255, 255, 0) than to the background's
            // (0, 0, 128).
            yellow += qRed(c) > 160 && qGreen(c) > 160 && qBlue(c) < 120;
        }
    EXPECT_GT(yellow, 10) << "the parent's text colour";
    const int asked = gColourAsks;
    InvalidateRect(coloured, nullptr, TRUE);
    pump();
    EXPECT_EQ(gColourAsks, asked + 1) << "asked again before each paint";
    // A read-only box keeps the system's colours and asks nothing.
    HWND readOnly = edit(ES_READONLY, 100, u"WWW");
    pump();
    // The new read-only box has been painted by now, yet the count has not moved.
    EXPECT_EQ(gColourAsks, asked + 1);
    DestroyWindow(readOnly);
    DestroyWindow(coloured);
    // The boxes that were painted with the brush are gone by now. The global is reset so that it
    // holds no deleted handle.
    DeleteObject(gEditBrush);
    gEditBrush = nullptr;
}

}  // namespace
