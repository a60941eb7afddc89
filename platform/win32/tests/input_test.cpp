// Input state, mouse capture, double clicks, activation and focus, cursors, and the synthetic input
// of jmwin32/testing.h that drives them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "jmwin32/testing.h"
#include "sim/machine.h"

namespace {

namespace input = jmwin32::testing;
using input::Button;

// One message as logProc received it. The raw parameters are kept so that a test can compare
// packed coordinates and key flags bit for bit.
struct InputSeen {
    HWND window;
    UINT message;
    WPARAM w;
    LPARAM l;
};
// At namespace scope because logProc is a plain callback with no fixture to reach. Tests clear it
// before a step whose messages they then check by index.
std::vector<InputSeen> gInputSeen;
bool gAnswerWheel = true;

bool logged(UINT m)
{
    switch (m) {
    case WM_SETCURSOR:
    case WM_ACTIVATE:
    case WM_MOUSEACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_CAPTURECHANGED:
    case WM_MOUSEWHEEL:
        return true;
    default:
        // The key range includes the character and system-key messages. The mouse range ends at
        // WM_MBUTTONDBLCLK (0x209), so WM_MOUSEWHEEL (0x20A) falls just outside it and needs its
        // own case above.
        return (m >= WM_KEYDOWN && m <= WM_SYSCHAR) || (m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK);
    }
}

LRESULT CALLBACK logProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (logged(m)) gInputSeen.push_back({h, m, w, l});
    // A window without a parent ends the wheel message here. A child falls through to
    // DefWindowProcW, which hands the message to its parent, so one turn over a child is logged
    // once for each window it passes.
    if (m == WM_MOUSEWHEEL && gAnswerWheel && GetParent(h) == nullptr) return 0;
    return DefWindowProcW(h, m, w, l);
}

struct Input : ::testing::Test {
    // The options have to be complete before the machine is constructed, hence the lambda. With
    // the manual clock, time moves only when a test advances it, so limits such as 500 and 501 ms
    // can be told apart exactly.
    sim::Machine machine{[] {
        sim::Machine::Options o;
        o.manualClock = true;
        return o;
    }()};
    sim::ProcessScope scope{machine.createProcess(u"input_test.exe")};
    std::vector<HWND> made;

    void SetUp() override
    {
        WNDCLASSW plain{};
        plain.lpfnWndProc = logProc;
        plain.lpszClassName = u"JmInputPlain";
        plain.hCursor = LoadCursorW(nullptr, IDC_HAND);
        RegisterClassW(&plain);
        // The copy shares the procedure and the cursor, so a difference in double clicks between
        // the two classes comes from CS_DBLCLKS alone.
        WNDCLASSW doubles = plain;
        doubles.style = CS_DBLCLKS;
        doubles.lpszClassName = u"JmInputDoubles";
        RegisterClassW(&doubles);
        input::resetInput();
        // Cleared after the reset, because destroying the previous test's windows can still have
        // logged focus or activation messages.
        gInputSeen.clear();
        gAnswerWheel = true;
    }
    void TearDown() override
    {
        // Newest first, so children go before their parents. A window that the test has already
        // destroyed is still in the list; its result is ignored.
        for (auto it = made.rbegin(); it != made.rend(); ++it) DestroyWindow(*it);
        input::resetInput();
    }
    // With a parent, x and y are relative to that parent; without one they are screen coordinates.
    // The popups have no frame, so a client position is the screen position minus x and y.
    HWND make(const char16_t* cls, int x, int y, int w, int h, HWND parent = nullptr)
    {
        HWND hwnd =
            CreateWindowExW(0, cls, u"", WS_VISIBLE | (parent ? WS_CHILD : WS_POPUP), x, y, w, h, parent, nullptr, nullptr, nullptr);
        made.push_back(hwnd);
        return hwnd;
    }
    // The logged messages of one kind, in order.
    std::vector<InputSeen> only(UINT m) const
    {
        std::vector<InputSeen> out;
        for (const InputSeen& s : gInputSeen)
            if (s.message == m) out.push_back(s);
        return out;
    }
    std::vector<UINT> messages() const
    {
        std::vector<UINT> out;
        for (const InputSeen& s : gInputSeen) out.push_back(s.message);
        return out;
    }
    // The clock counts nanoseconds. The cast comes before the multiplication because an int
    // product would overflow from 2148 ms on.
    void advanceMs(int ms) { machine.clock().advance(static_cast<std::int64_t>(ms) * 1000000); }
};

TEST_F(Input, MouseMovesGoUnderTheCursorOrToTheCapture)
{
    HWND a = make(u"JmInputPlain", 100, 100, 50, 50);
    HWND b = make(u"JmInputPlain", 300, 100, 50, 50);
    input::moveMouse(110, 120);
    // No message loop runs here: moveMouse has called the window procedure by the time it returns.
    // The cursor question comes before the move itself.
    ASSERT_EQ(messages(), (std::vector<UINT>{WM_SETCURSOR, WM_MOUSEMOVE}));
    EXPECT_EQ(gInputSeen[1].window, a);
    EXPECT_EQ(gInputSeen[1].l, MAKELPARAM(10, 20));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND)) << "DefWindowProc's WM_SETCURSOR took the class cursor";
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 110);
    EXPECT_EQ(p.y, 120);

    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), a);
    gInputSeen.clear();
    input::moveMouse(310, 105);
    ASSERT_EQ(messages(), (std::vector<UINT>{WM_MOUSEMOVE})) << "no WM_SETCURSOR while captured";
    EXPECT_EQ(gInputSeen[0].window, a);
    // The coordinates are relative to the capturing window even when the cursor is outside it: 310
    // - 100 = 210 and 105 - 100 = 5.
    EXPECT_EQ(gInputSeen[0].l, MAKELPARAM(210, 5));
    gInputSeen.clear();
    EXPECT_EQ(SetCapture(b), a);
    ASSERT_EQ(only(WM_CAPTURECHANGED).size(), 1u);
    EXPECT_EQ(only(WM_CAPTURECHANGED)[0].window, a);
    // The window that loses the capture is told, and its lParam names the new holder.
    EXPECT_EQ(only(WM_CAPTURECHANGED)[0].l, reinterpret_cast<LPARAM>(b));
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    // The last entry is the one to look at, as the log still holds a's message from the handover
    // to b.
    EXPECT_EQ(only(WM_CAPTURECHANGED).back().window, b);

    // A program's SetCursorPos queues its move.
    gInputSeen.clear();
    ASSERT_TRUE(SetCursorPos(320, 110));
    EXPECT_TRUE(gInputSeen.empty());
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, b);
    EXPECT_EQ(msg.lParam, MAKELPARAM(20, 10));
    DispatchMessageW(&msg);
    // Dispatching the queued move delivers just that message; unlike the direct move above, it
    // brings no WM_SETCURSOR.
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_MOUSEMOVE}));

    gInputSeen.clear();
    ASSERT_TRUE(SetCursorPos(5000, -4));
    ASSERT_TRUE(GetCursorPos(&p));
    // The position is clamped to the 1920 by 1080 screen: 5000 becomes the last column, 1919, and
    // -4 becomes 0.
    EXPECT_EQ(p.x, 1919);
    EXPECT_EQ(p.y, 0);
    EXPECT_TRUE(gInputSeen.empty()) << "nothing under the cursor";
    EXPECT_EQ(GetCursorPos(nullptr), FALSE);
}

TEST_F(Input, ButtonsAndSwappedButtons)
{
    HWND a = make(u"JmInputPlain", 0, 0, 100, 100);
    input::moveMouse(10, 10);
    // Swapping changes the message and the MK_ flag but not the asynchronous key. With swapped
    // buttons, the physical left one sends WM_RBUTTONDOWN with MK_RBUTTON while GetAsyncKeyState
    // still reports VK_LBUTTON.
    struct Case {
        bool swapped;
        Button physical;
        UINT down;
        WPARAM keys;
        int asyncKey;
    } cases[] = {
        {false, Button::Left, WM_LBUTTONDOWN, MK_LBUTTON, VK_LBUTTON},   {false, Button::Right, WM_RBUTTONDOWN, MK_RBUTTON, VK_RBUTTON},
        {false, Button::Middle, WM_MBUTTONDOWN, MK_MBUTTON, VK_MBUTTON}, {true, Button::Left, WM_RBUTTONDOWN, MK_RBUTTON, VK_LBUTTON},
        {true, Button::Right, WM_LBUTTONDOWN, MK_LBUTTON, VK_RBUTTON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.down);
        // SwapMouseButton returns the previous setting, so this holds only because the end of the
        // loop body swaps back.
        EXPECT_EQ(SwapMouseButton(c.swapped), FALSE) << "each case starts unswapped";
        EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), c.swapped ? 1 : 0);
        gInputSeen.clear();
        input::mouseDown(c.physical);
        EXPECT_EQ(GetAsyncKeyState(c.asyncKey), static_cast<SHORT>(0x8000)) << "the physical button";
        input::mouseUp(c.physical);
        EXPECT_EQ(GetAsyncKeyState(c.asyncKey), 0);
        std::vector<InputSeen> buttons;
        // A press can also activate and focus the window. Those messages are dropped so that
        // exactly one press and one release remain.
        for (const InputSeen& s : gInputSeen)
            if (s.message != WM_ACTIVATE && s.message != WM_MOUSEACTIVATE && s.message != WM_SETFOCUS) buttons.push_back(s);
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0].window, a);
        EXPECT_EQ(buttons[0].message, c.down);
        EXPECT_EQ(buttons[0].w, c.keys);
        EXPECT_EQ(buttons[0].l, MAKELPARAM(10, 10));
        // Each button's release message is numbered one above its press, for example 0x201 and
        // 0x202 for the left one. Its key mask is 0 because the released button no longer counts
        // as held.
        EXPECT_EQ(buttons[1].message, c.down + 1);
        EXPECT_EQ(buttons[1].w, 0u);
        SwapMouseButton(FALSE);
    }
}

TEST_F(Input, DoubleClicksOnlyWhereTheClassAsksWithinTimeAndDistance)
{
    HWND d = make(u"JmInputDoubles", 0, 0, 100, 100);
    HWND p = make(u"JmInputPlain", 200, 0, 100, 100);
    EXPECT_EQ(GetDoubleClickTime(), 500u);
    // Both limits are tested from each side: 500 ms and 2 pixels still make a double click, 501 ms
    // or 3 pixels do not. The last case is quick and on the spot, but its class lacks CS_DBLCLKS.
    struct Case {
        HWND window;
        int waitMs;
        int dx;
        UINT second;
    } cases[] = {
        {d, 0, 0, WM_LBUTTONDBLCLK}, {d, 500, 2, WM_LBUTTONDBLCLK}, {d, 501, 0, WM_LBUTTONDOWN},
        {d, 0, 3, WM_LBUTTONDOWN},   {p, 0, 0, WM_LBUTTONDOWN},
    };
    for (const Case& c : cases) {
        RECT r;
        GetWindowRect(c.window, &r);
        input::moveMouse(r.left + 10, 10);
        input::click();
        advanceMs(c.waitMs);
        input::moveMouse(r.left + 10 + c.dx, 10);
        // The first click is left out of the log, so presses[0] below is the second press.
        gInputSeen.clear();
        input::click();
        input::click();  // a third press after a double click starts over
        std::vector<UINT> presses;
        for (const InputSeen& s : gInputSeen)
            if (s.message == WM_LBUTTONDOWN || s.message == WM_LBUTTONDBLCLK) presses.push_back(s.message);
        ASSERT_EQ(presses.size(), 2u);
        EXPECT_EQ(presses[0], c.second) << c.waitMs << " ms, " << c.dx << " px";
        // Checked only after a double click. In the other cases the second press counts as a new
        // first click, so the third may pair with it.
        if (c.second == WM_LBUTTONDBLCLK) {
            EXPECT_EQ(presses[1], static_cast<UINT>(WM_LBUTTONDOWN));
        }
        // Longer than the 500 ms limit, so the last click here cannot pair with the first one of
        // the next case.
        advanceMs(1000);
    }
}

TEST_F(Input, ClicksActivateAndFocusKeysGoToTheFocus)
{
    HWND a = make(u"JmInputPlain", 0, 0, 100, 100);
    HWND b = make(u"JmInputPlain", 200, 0, 100, 100);
    HWND child = make(u"JmInputPlain", 10, 10, 20, 20, b);
    EXPECT_EQ(GetForegroundWindow(), nullptr) << "showing does not activate";
    EXPECT_TRUE(SetForegroundWindow(a));
    EXPECT_EQ(GetFocus(), a);
    EXPECT_EQ(GetActiveWindow(), a);

    // The child's origin on the screen is (200 + 10, 0 + 10), so it covers 210 to 230 across and
    // 10 to 30 down.
    input::moveMouse(215, 15);  // over the child
    gInputSeen.clear();
    input::click();
    // The window under the cursor is asked first, then a is deactivated before b is activated,
    // then the focus moves, and only then does the press arrive. The indexed checks below depend
    // on this order.
    const std::vector<UINT> expected = {WM_MOUSEACTIVATE, WM_ACTIVATE,    WM_ACTIVATE, WM_KILLFOCUS,
                                        WM_SETFOCUS,      WM_LBUTTONDOWN, WM_LBUTTONUP};
    ASSERT_EQ(messages(), expected);
    EXPECT_EQ(gInputSeen[0].window, child);
    EXPECT_EQ(gInputSeen[1].window, a);
    EXPECT_EQ(gInputSeen[1].w, static_cast<WPARAM>(WA_INACTIVE));
    EXPECT_EQ(gInputSeen[2].window, b);
    EXPECT_EQ(gInputSeen[2].w, static_cast<WPARAM>(WA_CLICKACTIVE));
    EXPECT_EQ(gInputSeen[2].l, reinterpret_cast<LPARAM>(a));
    EXPECT_EQ(gInputSeen[3].window, a);
    EXPECT_EQ(gInputSeen[4].window, b);
    EXPECT_EQ(GetForegroundWindow(), b);
    // The focus goes to the activated top-level window, not to the child that was clicked.
    EXPECT_EQ(GetFocus(), b);

    // Keys go to the focus; a focused child keeps the focus when its window is activated again.
    SetFocus(child);
    gInputSeen.clear();
    input::keyDown(VK_SHIFT);
    input::pressKey('A');
    input::keyUp(VK_SHIFT);
    input::pressKey(VK_RETURN);
    // Shift sends no WM_CHAR of its own but is still down when A is pressed, so the character at
    // index 2 is a capital. The WM_CHAR messages come from pressKey, as no loop here calls
    // TranslateMessage.
    const std::vector<UINT> keys = {WM_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP};
    ASSERT_EQ(messages(), keys);
    for (const InputSeen& s : gInputSeen) EXPECT_EQ(s.window, child);
    EXPECT_EQ(gInputSeen[2].w, static_cast<WPARAM>(u'A'));
    EXPECT_EQ(gInputSeen[3].l, static_cast<LPARAM>(0xC0000001u)) << "up: previous state and transition bits";
    EXPECT_EQ(gInputSeen[6].w, 13u);
    SetForegroundWindow(a);
    // Given a child, SetForegroundWindow activates the child's top-level window, b.
    SetForegroundWindow(child);
    EXPECT_EQ(GetForegroundWindow(), b);
    EXPECT_EQ(GetFocus(), b) << "the focus went to a when it was activated";
    SetFocus(child);
    SetForegroundWindow(b);
    EXPECT_EQ(GetFocus(), child);

    gInputSeen.clear();
    input::keyDown(VK_MENU);
    input::pressKey('F');
    input::keyUp(VK_MENU);
    // While Alt is held, F arrives as system key messages, and no WM_SYSCHAR follows although
    // logged() would record one.
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSKEYUP}));
    // Bit 29 of lParam says that Alt was down during the key press.
    EXPECT_EQ(gInputSeen[1].l & (LPARAM(1) << 29), LPARAM(1) << 29);

    // This takes the focused child with it. Neither the foreground nor the focus passes on to a,
    // which still exists.
    DestroyWindow(b);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(Input, KeyStatesAndTheWheel)
{
    HWND top = make(u"JmInputPlain", 0, 0, 100, 100);
    HWND child = make(u"JmInputPlain", 0, 0, 50, 50, top);
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);
    input::keyDown(VK_CAPITAL);
    // The high bit means held down and the low bit means toggled on. GetAsyncKeyState below
    // reports only the high one.
    EXPECT_EQ(GetKeyState(VK_CAPITAL), static_cast<SHORT>(0x8001));
    EXPECT_EQ(GetAsyncKeyState(VK_CAPITAL), static_cast<SHORT>(0x8000));
    input::keyUp(VK_CAPITAL);
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 1) << "still toggled";
    input::pressKey(VK_CAPITAL);
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);
    // Key codes outside the 0 to 255 table read as neither down nor toggled.
    EXPECT_EQ(GetKeyState(-1), 0);
    EXPECT_EQ(GetAsyncKeyState(300), 0);
    EXPECT_TRUE(gInputSeen.empty()) << "no focus and no active window: key messages go nowhere";

    SetFocus(child);
    input::moveMouse(20, 30);
    // Drops the messages of the focus change and the move, leaving only what the Ctrl and wheel
    // steps cause.
    gInputSeen.clear();
    input::keyDown(VK_CONTROL);
    input::wheel(-WHEEL_DELTA);
    input::keyUp(VK_CONTROL);
    const auto turns = only(WM_MOUSEWHEEL);
    ASSERT_EQ(turns.size(), 2u) << "the child leaves it to DefWindowProc, which hands it to the parent";
    EXPECT_EQ(turns[0].window, child);
    EXPECT_EQ(turns[1].window, top);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(turns[0].w), -WHEEL_DELTA);
    // The low word carries the keys held during the turn, the high word the signed distance; a
    // negative one turns towards the user.
    EXPECT_EQ(LOWORD(turns[0].w), MK_CONTROL);
    EXPECT_EQ(turns[0].l, MAKELPARAM(20, 30)) << "screen coordinates";
}

TEST_F(Input, CursorsAndTheClock)
{
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    ASSERT_NE(arrow, nullptr);
    ASSERT_NE(hand, nullptr);
    EXPECT_NE(arrow, hand);
    // A system cursor has one handle however often it is loaded. The GetCursor comparisons in
    // these tests rely on that.
    EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), arrow);
    // IDC_HAND is a number carried in a pointer, not a text, so the same value works for the ANSI
    // call after a cast.
    EXPECT_EQ(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)), hand);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_EQ(LoadCursorW(nullptr, u"Arrow"), nullptr);
    EXPECT_EQ(SetCursor(arrow), nullptr);
    EXPECT_EQ(SetCursor(hand), arrow);
    EXPECT_EQ(GetCursor(), hand);
    // ShowCursor returns a counter that starts at 0. Each hide needs its own show, so two of each
    // bring it back to 0.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);

    // The class cursor, replaced through SetClassLongPtr, is shown on the next move.
    HWND w = make(u"JmInputPlain", 0, 0, 100, 100);
    EXPECT_EQ(SetClassLongPtrW(w, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(arrow)), reinterpret_cast<ULONG_PTR>(hand));
    // With no cursor set, the arrow found after the move can only have come from the class.
    SetCursor(nullptr);
    input::moveMouse(5, 5);
    EXPECT_EQ(GetCursor(), arrow);
    // The cursor belongs to the class and not to w, so it is put back for any other window of that
    // class.
    SetClassLongPtrW(w, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(hand));

    const DWORD t0 = GetTickCount();
    advanceMs(1234);
    // Unsigned subtraction gives the right distance even if the tick count wraps between the two
    // readings.
    EXPECT_EQ(GetTickCount() - t0, 1234u);
}

}  // namespace
