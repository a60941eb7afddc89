// The frame window and its timers: classes and the GDI+ start-up per frame, the window messages
// (paint, buttons, the wheel, the edit box's colours), the modal, focus and mouse-over views,
// resizing and positions, cursors, capture, the back buffer of old systems, thread timers on the
// manual clock, and random input against nested views.
#include <winreg.h>

#include <algorithm>
#include <memory>
#include <random>

#include "fenestra_testing.h"
#include "jmcom/testing.h"
#include "jmwin32/testing.h"

namespace {

using namespace fenestra_testing;
namespace input = jmwin32::testing;

// Returns the window's class name, cut at 63 characters by the buffer. GetClassNameW gives 0 when
// it fails, which makes the result an empty string.
std::u16string classOf(HWND w)
{
    WCHAR name[64] = {};
    const int n = GetClassNameW(w, name, 64);
    return std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(n));
}

// The host is made by its member initialiser, so it stands at (100, 80) before SetUp runs. The log
// and the editor are members too and outlive the frames, which each test deletes itself before
// TearDown destroys the host.
struct Frames : ::testing::Test {
    HWND host = makeHost(100, 80, 500, 400, u"frames");
    RecordingEditor editor;
    Log log;
    void SetUp() override
    {
        // Input state outlasts a test, so keys and buttons still down from an earlier one are let
        // go here, and no window starts with the focus.
        input::resetInput();
        SetFocus(nullptr);
    }
    void TearDown() override
    {
        // The host takes its remaining child windows with it. The pump comes last, so that
        // messages still waiting don't run in the next test.
        DestroyWindow(host);
        input::resetInput();
        pump();
    }
    // Screen point of a point in a frame's window.
    static void mouseTo(CFrame* f, int x, int y)
    {
        // The injected mouse works in screen coordinates, so the window's corner is added. With a
        // frame at the host's corner (100, 80), the point (30, 40) becomes (130, 120) on the
        // screen.
        RECT r{};
        GetWindowRect(f->getSystemWindow(), &r);
        input::moveMouse(r.left + x, r.top + y);
    }
};

TEST_F(Frames, TwoFramesHaveTwoClassesAndShareOneGdiplusStartUp)
{
    // This count falls again at a shutdown: the end of the test wants both the value read here and
    // 0, so it holds only when nothing else has GDI+ running at the start.
    const int started = Gdiplus::GdiplusStartupCount();
    const int32 classes = CFrame::registeredClasses();
    auto* a = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    auto* b = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    // Both frames open at the host's corner. Moving b down by 200 keeps a from overlapping it, and
    // the pixel check below counts on that offset.
    SetWindowPos(b->getSystemWindow(), HWND_TOP, 0, 200, 0, 0, SWP_NOSIZE);
    EXPECT_EQ(CFrame::registeredClasses(), classes + 2);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // name begins with "Plugin".
    EXPECT_EQ(classOf(a->getSystemWindow()).rfind(u"Plugin", 0), 0u);
    EXPECT_NE(classOf(a->getSystemWindow()), classOf(b->getSystemWindow()));
    EXPECT_EQ(classOf(a->getSystemWindow()), a->getClassName());
    // The whole style is compared, not single bits: an added class style such as a redraw flag
    // would fail here.
    EXPECT_EQ(GetClassLongPtrW(a->getSystemWindow(), GCL_STYLE), ULONG_PTR(CS_GLOBALCLASS | CS_DBLCLKS));
    WCHAR title[16] = {};
    GetWindowTextW(a->getSystemWindow(), title, 16);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(title)), u"Window");
    EXPECT_EQ(GetParent(a->getSystemWindow()), host);
    EXPECT_EQ(GDIPlusGlobals::users(), 2);
    EXPECT_LE(Gdiplus::GdiplusStartupCount(), started + 1) << "one start-up for both";
    const int withBoth = Gdiplus::GdiplusStartupCount();
    // The frames go one at a time. The class belongs to one frame and must go with it, while GDI+
    // has to stay until the second frame is gone.
    delete a;
    EXPECT_EQ(CFrame::registeredClasses(), classes + 1);
    EXPECT_EQ(Gdiplus::GdiplusStartupCount(), withBoth) << "GDI+ keeps running for the other";
    ASSERT_TRUE(b->addView(new RecordingView(CRect(10, 10, 50, 50), log, "v")));
    pump();
    // The point (20, 220) in the host is (20, 20) in b, which was moved down by 200, and so lies
    // inside the view at 10 to 50. Blue is RecordingView's default colour.
    EXPECT_EQ(pixel(host, 20, 220), qRgb(0, 0, 255)) << "the other frame still draws";
    delete b;
    EXPECT_EQ(CFrame::registeredClasses(), classes);
    EXPECT_EQ(Gdiplus::GdiplusStartupCount(), started);
    EXPECT_EQ(GDIPlusGlobals::users(), 0);
    EXPECT_EQ(Gdiplus::GdiplusStartupCount(), 0) << "the toolkit's last user gone, GDI+ is shut down";
}

TEST_F(Frames, TheWheelGivesWholeNotchesAtThePointInTheWindow)
{
    auto* f = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    ASSERT_TRUE(f->addView(new RecordingView(CRect(0, 0, 200, 100), log, "v")));
    mouseTo(f, 30, 40);
    SetFocus(f->getSystemWindow());  // the wheel goes to the focus window
    log.clear();
    // A notch is 120, so these give 0, 1 and -2. The half notch is reported as 0 and not saved up:
    // carried along, the 60 would turn the last step into -180 and so into -1.
    for (int delta : {60, 120, -240}) input::wheel(delta);
    input::keyDown(VK_SHIFT);
    input::wheel(120);
    input::keyUp(VK_SHIFT);
    // The last number of a line is the buttons and modifiers; 16 is the shift key held during the
    // fourth turn.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"v wheel 30,40 0 0", "v wheel 30,40 1 0", "v wheel 30,40 -2 0", "v wheel 30,40 1 16"}));
    // While a view is pressed the wheel is ignored.
    input::mouseDown();
    // The press has logged a line of its own, so the log is cleared after it and not before. Only
    // the wheel could add one now.
    log.clear();
    input::wheel(120);
    EXPECT_TRUE(log.lines.empty());
    input::mouseUp();
    delete f;
}

TEST_F(Frames, ButtonsOfTheMessagesAndTheLiveButtons)
{
    // The test needs a count of 0 because a frame left open elsewhere would have had the swap read
    // already, and setting it below would change nothing.
    ASSERT_EQ(CFrame::registeredClasses(), 0) << "the swap is read at the process's first registration";
    SwapMouseButton(TRUE);
    auto* f = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    auto* v = new RecordingView(CRect(0, 0, 200, 100), log, "v");
    ASSERT_TRUE(f->addView(v));
    mouseTo(f, 10, 20);
    input::mouseDown(input::Button::Left);
    EXPECT_EQ(f->getCurrentMouseButtons(), kRButton) << "the physical left button of swapped buttons";
    input::mouseUp(input::Button::Left);
    // Deleting the only frame brings the class count back to 0. The next frame's registration is
    // then a first one again and reads the buttons as no longer swapped.
    delete f;
    SwapMouseButton(FALSE);

    f = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    v = new RecordingView(CRect(0, 0, 200, 100), log, "v");
    ASSERT_TRUE(f->addView(v));
    mouseTo(f, 10, 20);
    input::mouseDown(input::Button::Left);
    input::mouseDown(input::Button::Middle);
    input::keyDown(VK_SHIFT);
    input::keyDown(VK_CONTROL);
    // These flags are asked of the frame while the keys and buttons are held, not taken from a
    // logged event. Both kinds are released before the extended buttons are tried, whose expected
    // values hold nothing else.
    EXPECT_EQ(f->getCurrentMouseButtons(), kLButton | kMButton | kShift | kControl);
    input::keyUp(VK_SHIFT);
    input::keyUp(VK_CONTROL);
    input::mouseUp(input::Button::Middle);
    input::mouseUp(input::Button::Left);
    CPoint where;
    // The location comes back in the frame's coordinates: the cursor is at (110, 100) on the
    // screen and the frame's corner at (100, 80).
    ASSERT_TRUE(f->getCurrentMouseLocation(where));
    EXPECT_EQ(where, CPoint(10, 20));
    // The extended buttons' messages.
    log.clear();
    input::mouseDown(input::Button::X1);
    input::mouseUp(input::Button::X1);
    input::mouseDown(input::Button::X2);
    input::mouseUp(input::Button::X2);
    // The first extended button is 256 and the second 512. A release reports the buttons still
    // down, which is 0 here.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"v down 10,20 256", "v up 10,20 0", "v down 10,20 512", "v up 10,20 0"}));
    // A double click carries its flag; control from the message, alt from the live keys.
    log.clear();
    input::keyDown(VK_MENU);
    input::doubleClick();
    input::keyUp(VK_MENU);
    ASSERT_GE(log.lines.size(), 3u);
    // A double click arrives as press, release, press. Index 2 is therefore the second press, the
    // one that carries the double-click flag.
    EXPECT_EQ(log.lines[2], "v down 10,20 " + std::to_string(kLButton | kAlt | kDoubleClick));
    delete f;
}

TEST_F(Frames, CaptureOnlyWhenTheViewHandlesThePress)
{
    auto* f = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    auto* v = new RecordingView(CRect(0, 0, 200, 100), log, "v");
    ASSERT_TRUE(f->addView(v));
    mouseTo(f, 5, 5);
    struct Case {
        CMouseEventResult answer;
        bool captured;
    };
    // Capture follows the view's answer. The third answer also says the press was handled, but as
    // the view wants no moves or release, the frame must not hold the mouse for it.
    for (const Case& c : {Case{kMouseEventHandled, true}, Case{kMouseEventNotHandled, false},
                          Case{kMouseDownEventHandledButDontNeedMovedOrUpEvents, false}}) {
        SCOPED_TRACE(c.answer);
        v->downAnswer = c.answer;
        input::mouseDown();
        EXPECT_EQ(GetCapture() == f->getSystemWindow(), c.captured);
        // The release ends the capture of the first case. Without it, the next case would start
        // with the mouse still held and couldn't show that its own answer takes none.
        input::mouseUp();
        EXPECT_EQ(GetCapture(), nullptr);
    }
    delete f;
}

TEST_F(Frames, TheModalViewTakesTheEventsItIsHitBy)
{
    auto* f = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    auto* modal = new RecordingView(CRect(0, 0, 100, 100), log, "modal");
    auto* other = new RecordingView(CRect(0, 0, 10, 10), log, "other");
    // The child fills the half of the frame that the modal view leaves free, so a press at (150,
    // 50) would reach it if the modal view didn't shut it out.
    auto* child = new RecordingView(CRect(100, 0, 200, 100), log, "child");
    ASSERT_TRUE(f->addView(child));
    ASSERT_TRUE(f->setModalView(modal));
    EXPECT_FALSE(f->setModalView(other)) << "a modal view is set";
    EXPECT_EQ(f->getModalView(), modal);
    EXPECT_FALSE(f->setModalView(child)) << "neither is an attached view taken";
    // The handlers are called directly with frame coordinates, so neither the cursor nor window
    // messages play a part in this test.
    CPoint inside(20, 20), outside(150, 50);
    log.clear();
    EXPECT_EQ(f->onMouseDown(inside, kLButton), kMouseEventHandled);
    EXPECT_EQ(f->onMouseDown(outside, kLButton), kMouseEventNotHandled) << "not hit: not for the child either";
    // Moves aren't tested against the modal view's area as presses are: this point is outside it
    // and the view is still told.
    CPoint move(150, 50);
    EXPECT_EQ(f->onMouseMoved(move, 0), kMouseEventHandled);
    VstKeyCode key{'k', 0, 0};
    modal->keyAnswer = kKeyTaken;
    EXPECT_EQ(f->onKeyDown(key), kKeyTaken);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"modal down 20,20 2", "modal moved 150,50 0", "modal key 0"}));
    ASSERT_TRUE(f->setModalView(nullptr));
    EXPECT_EQ(f->getModalView(), nullptr);
    EXPECT_EQ(modal->getNbReference(), 1) << "removed without forget: the creator's reference is left";
    EXPECT_FALSE(modal->isAttached());
    // The modal view is set again so that the frame is deleted while it has one. The count read
    // after that must still be 1, which also makes it valid to look at the view then.
    ASSERT_TRUE(f->setModalView(modal));
    // This view was refused and never belonged to the frame, so the test has to release it. The
    // child was added and goes with the frame.
    other->forget();
    delete f;
    EXPECT_EQ(modal->getNbReference(), 1);
    modal->forget();
}

TEST_F(Frames, TheViewUnderTheMouseIsTrackedAndTold)
{
    // The frame is given the address of this local object, so it must be deleted before the test
    // returns.
    struct Observer : CMouseObserver {
        std::vector<std::string> calls;
        void onMouseEntered(CView*, CFrame*) override { calls.push_back("entered"); }
        void onMouseExited(CView*, CFrame*) override { calls.push_back("exited"); }
    } observer;
    auto* f = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    f->setMouseObserver(&observer);
    // The box starts at x = 100, so its view covers 110 to 150 by 10 to 50 in the frame. The
    // frame's point (120, 20) is (20, 20) to that view.
    auto* box = new CViewContainer(CRect(100, 0, 200, 100), f);
    ASSERT_TRUE(box->addView(new RecordingView(CRect(10, 10, 50, 50), log, "b")));
    ASSERT_TRUE(f->addView(new RecordingView(CRect(0, 0, 50, 50), log, "a")));
    ASSERT_TRUE(f->addView(box));
    // The first point enters a and the second only moves within it. The third leaves a and enters
    // b, and the fourth leaves b for the bare box, which isn't reported as entered.
    for (CPoint p : {CPoint(10, 10), CPoint(12, 10), CPoint(120, 20), CPoint(180, 90)}) {
        CPoint where = p;
        (void)f->onMouseMoved(where, 0);
    }
    // Each view is told points in its parent's coordinates, so the third point is 120,20 to a but
    // 20,20 to b. Entering gives no moved line of its own.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"a entered 10,10", "a moved 12,10 0", "a exited 120,20", "b entered 20,20", "b exited 80,90"}));
    // The move inside a is missing here: the observer hears of changes of the view only.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"entered", "exited", "entered", "exited"}));
    CPoint p(120, 20);
    (void)f->onMouseMoved(p, 0);
    EXPECT_NE(f->getMouseOverView(), nullptr);
    log.clear();
    CPoint down(120, 20);
    (void)f->onMouseDown(down, kLButton);  // a press forgets the view under the mouse
    EXPECT_EQ(f->getMouseOverView(), nullptr);
    // The exit has to come before the line of the press itself, which is why the first entry is
    // checked.
    EXPECT_EQ(log.lines.front(), "b exited 20,20");
    delete f;
}

TEST_F(Frames, PaintDrawsWhatWasInvalidatedAndAnEmptyRegionNothing)
{
    auto* f = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    ASSERT_TRUE(f->addView(new RecordingView(CRect(0, 0, 50, 50), log, "a", CColor{255, 0, 0, 255})));
    ASSERT_TRUE(f->addView(new RecordingView(CRect(100, 0, 150, 50), log, "b")));
    EXPECT_TRUE(f->firstDraw());
    pump();
    EXPECT_FALSE(f->firstDraw());
    EXPECT_EQ(pixel(host, 10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(pixel(host, 110, 10), qRgb(0, 0, 255));
    EXPECT_EQ(pixel(host, 60, 60), qRgb(0, 0, 0)) << "the frame's black background";
    log.clear();
    // The pump has painted the whole window and left no update region. A paint message sent by
    // hand then has nothing to draw, so no view may be called.
    SendMessageW(f->getSystemWindow(), WM_PAINT, 0, 0);
    EXPECT_TRUE(log.lines.empty()) << "nothing waits to be painted";
    // A nonzero answer tells Windows that the background is dealt with, so it isn't filled before
    // the frame paints over it.
    EXPECT_EQ(SendMessageW(f->getSystemWindow(), WM_ERASEBKGND, 0, 0), 1);
    // Views are numbered in the order they were added, so 1 is b. Its area doesn't touch a, which
    // must stay out of the log.
    f->getView(1)->invalid();
    pump();
    EXPECT_EQ(log.lines, std::vector<std::string>{"b draw"});
    // Dirty views are invalidated by the idle processing.
    log.clear();
    // Setting the flag alone doesn't repaint anything; idle() turns it into an invalidated area
    // and the pump then paints it. The view's draw clears the flag again.
    f->getView(0)->setDirty(true);
    f->idle();
    pump();
    EXPECT_EQ(log.lines, std::vector<std::string>{"a draw"});
    // The rectangle lies within b's 100 to 150 by 0 to 50 and clear of a. There is no pump before
    // the checks, since drawing would clear the flag they look at.
    f->invalidate(CRect(120, 10, 130, 20));
    EXPECT_TRUE(f->getView(1)->isDirty());
    EXPECT_FALSE(f->getView(0)->isDirty());
    delete f;
}

TEST_F(Frames, ResizingWalksUpTheHostWindows)
{
    const auto width = [](HWND w) {
        RECT r{};
        GetWindowRect(w, &r);
        return r.right - r.left;
    };
    // A wrapper that adds 2 x the dialog frame stops the walk there: it and the frame follow.
    HWND snug = childWindow(host, u"FenestraSnug", 10, 10, 306, 206);
    auto* f = new CFrame(CRect(0, 0, 300, 200), snug, &editor);
    EXPECT_FALSE(f->setSize(300, 200)) << "unchanged";
    // Both sizes grow by the same 50: the frame goes from 300 to 350 and its wrapper from 306 to
    // 356. The host beyond the wrapper keeps its 500.
    ASSERT_TRUE(f->setSize(350, 250));
    EXPECT_EQ(f->getViewSize(), CRect(0, 0, 350, 250));
    EXPECT_EQ(width(f->getSystemWindow()), 350);
    EXPECT_EQ(width(snug), 356);
    EXPECT_EQ(width(host), 500);
    delete f;
    // A window more than 80 pixels larger belongs to the host: the walk ends, the frame keeps its size.
    HWND loose = childWindow(host, u"FenestraLoose", 10, 10, 320, 220);
    f = new CFrame(CRect(0, 0, 300, 200), loose, &editor);
    // The wrapper is only 20 wider than the frame and grows from 320 to 370. The host is 180 wider
    // than the wrapper, so the walk ends there. The call still reports success, though the frame
    // itself stays at 300 by 200.
    ASSERT_TRUE(f->setSize(350, 250));
    EXPECT_EQ(f->getViewSize(), CRect(0, 0, 300, 200));
    EXPECT_EQ(width(loose), 370);
    EXPECT_EQ(width(host), 500);
    delete f;
    // An MDI client ends it before it is touched.
    HWND mdi = childWindow(host, u"MDIClient", 0, 0, 400, 300);
    f = new CFrame(CRect(0, 0, 300, 200), mdi, &editor);
    // Here the frame's direct parent is the MDI client, so the frame is resized and the parent
    // keeps its 400.
    ASSERT_TRUE(f->setSize(320, 210));
    EXPECT_EQ(f->getViewSize(), CRect(0, 0, 320, 210));
    EXPECT_EQ(width(f->getSystemWindow()), 320);
    EXPECT_EQ(width(mdi), 400);
    // The size of the frame window's parent in its grandparent's coordinates.
    CRect size;
    ASSERT_TRUE(f->getSize(size));
    EXPECT_EQ(size, CRect(0, 0, 400, 300));
    EXPECT_FALSE(f->setPosition(1, 1));
    // A destroyed window ends the frame's open state.
    DestroyWindow(f->getSystemWindow());
    // Only the window is gone; the frame object lives on. Its calls must answer false instead of
    // using the dead handle, and it still has to be deleted.
    EXPECT_FALSE(f->isOpen());
    EXPECT_FALSE(f->setSize(10, 10));
    int32 x = 0, y = 0;
    EXPECT_FALSE(f->getPosition(x, y));
    delete f;
}

TEST_F(Frames, ThePositionIsTheOuterWindowsWithinSixtyPixels)
{
    SetWindowLongPtrW(host, GWL_STYLE, WS_POPUP | WS_VISIBLE | WS_CAPTION);
    HWND outer = childWindow(host, u"FenestraTestHost", 20, 30, 400, 300);
    HWND inner = childWindow(outer, u"FenestraTestHost", 5, 5, 350, 260);
    auto* f = new CFrame(CRect(0, 0, 300, 200), inner, &editor);
    // The start value -1 is none of the expected positions, so an answer that was never written
    // would show.
    int32 x = -1, y = -1;
    ASSERT_TRUE(f->getPosition(x, y));
    // The widths go 300, 350, 400, 500. The steps of 50 are followed and the last one of 100
    // isn't, so the result is the outer window's place in the host.
    EXPECT_EQ(x, 20) << "inner and outer within 60 pixels of their children; the host more than that";
    EXPECT_EQ(y, 30);
    // A step of 70 ends the walk at once, which leaves the frame window's own position. It is
    // moved to (7, 9) so that this can't be mistaken for another window's place.
    SetWindowPos(inner, HWND_TOP, 0, 0, 370, 260, SWP_NOMOVE);  // now 70 wider than the frame
    SetWindowPos(f->getSystemWindow(), HWND_TOP, 7, 9, 0, 0, SWP_NOSIZE);
    ASSERT_TRUE(f->getPosition(x, y));
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
    // The size goes back to 350 first, so that the caption alone can end the walk. The captioned
    // window still counts, hence its own (5, 5) and not the outer window's (20, 30).
    SetWindowPos(inner, HWND_TOP, 0, 0, 350, 260, SWP_NOMOVE);
    SetWindowLongPtrW(inner, GWL_STYLE, WS_CHILD | WS_VISIBLE | WS_CAPTION);  // a caption ends the walk there
    ASSERT_TRUE(f->getPosition(x, y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
    delete f;
}

TEST_F(Frames, CursorsByType)
{
    auto* f = new CFrame(CRect(0, 0, 100, 100), host, &editor);
    // The I-beam is none of the cursors in the table, so a restored cursor can't be mistaken for a
    // set one. It is set after the frame is made, so the frame can't have saved it in its
    // constructor.
    HCURSOR before = LoadCursorW(nullptr, IDC_IBEAM);
    SetCursor(before);
    struct Case {
        CCursorType type;
        WORD id;  // 0: the saved cursor
    };
    // The numbers are the system's identifiers for its predefined cursors. Copy, default and the
    // unknown type 42 have none and bring back the saved cursor.
    const Case cases[] = {{kCursorWait, 32514},
                          {kCursorHSize, 32644},
                          {kCursorVSize, 32645},
                          {kCursorSizeAll, 32646},
                          {kCursorNESWSize, 32643},
                          {kCursorNWSESize, 32642},
                          {kCursorNotAllowed, 32648},
                          {kCursorHand, 32649},
                          {kCursorCopy, 0},
                          {kCursorDefault, 0},
                          {static_cast<CCursorType>(42), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        f->setCursor(c.type);
        // Loading a predefined cursor gives a shared handle, the same one each time, so the
        // handles can be compared.
        EXPECT_EQ(GetCursor(), c.id ? LoadCursorW(nullptr, MAKEINTRESOURCEW(c.id)) : before);
    }
    // The last case has already put the saved cursor back. Another one is set here so that the
    // restoring on deletion can be seen.
    f->setCursor(kCursorHand);
    delete f;
    EXPECT_EQ(GetCursor(), before) << "the frame's end restores it";
}

TEST_F(Frames, OldSystemsDrawThroughABackBuffer)
{
    auto* f = new CFrame(CRect(0, 0, 100, 100), host, &editor);
    // With this style the system buffers the window's painting itself, so the frame needs no back
    // buffer even after it has painted.
    EXPECT_EQ(GetWindowLongPtrW(f->getSystemWindow(), GWL_EXSTYLE) & WS_EX_COMPOSITED, WS_EX_COMPOSITED);
    pump();
    EXPECT_EQ(f->getBackBuffer(), nullptr);
    delete f;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char16_t xp[] = u"5.1";
    // The size is in bytes and takes in the terminating zero, as a REG_SZ value should: four
    // characters of two bytes, 8 in all.
    ASSERT_EQ(RegSetValueExW(key, u"CurrentVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(xp), sizeof xp), ERROR_SUCCESS);
    // The value has to be written before the frame is made, because the extended style is chosen
    // when its window is created.
    f = new CFrame(CRect(0, 0, 100, 100), host, &editor);
    EXPECT_EQ(GetWindowLongPtrW(f->getSystemWindow(), GWL_EXSTYLE) & WS_EX_COMPOSITED, 0);
    ASSERT_TRUE(f->addView(new RecordingView(CRect(10, 10, 40, 40), log, "v", CColor{255, 0, 0, 255})));
    pump();
    ASSERT_NE(f->getBackBuffer(), nullptr);
    EXPECT_EQ(f->getBackBuffer()->getWidth(), 100);
    EXPECT_EQ(pixel(host, 20, 20), qRgb(255, 0, 0)) << "copied from the back buffer";
    EXPECT_EQ(pixel(host, 80, 80), qRgb(0, 0, 0));
    ASSERT_TRUE(f->setSize(120, 100));
    // The buffer was 100 wide and no longer fits the window of 120. Nothing is pumped before the
    // check, as a paint could make a new one.
    EXPECT_EQ(f->getBackBuffer(), nullptr) << "a resize lets it go";
    delete f;
    // The value must go again, or frames made later would still be set up as on the old system.
    ASSERT_EQ(RegDeleteValueW(key, u"CurrentVersion"), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A view that edits text in the frame's "EDIT" child, with its colours.
class TextView : public RecordingView, public CTextEditColors {
public:
    using RecordingView::RecordingView;
    CColor getFontColor() const override { return CColor{255, 255, 0, 255}; }
    CColor getBackColor() const override { return CColor{0, 0, 128, 255}; }
};

TEST_F(Frames, TheEditBoxTakesTheFocusViewsColours)
{
    auto* f = new CFrame(CRect(0, 0, 200, 100), host, &editor);
    auto* text = new TextView(CRect(0, 0, 100, 30), log, "text");
    ASSERT_TRUE(f->addView(text));
    HWND box = CreateWindowExW(0, u"EDIT", u"WWW", WS_CHILD | WS_VISIBLE, 120, 10, 60, 20, f->getSystemWindow(), nullptr, nullptr, nullptr);
    pump();
    // The box covers 120 to 180 by 10 to 30, so this point is near its lower right corner, away
    // from the text, and shows plain background.
    EXPECT_EQ(pixel(host, 120 + 55, 10 + 18), qRgb(255, 255, 255)) << "no focus view: the system's colours";
    f->setFocusView(text);
    // The box was painted before the focus view was set, so it is invalidated, background
    // included, to ask for its colours again.
    InvalidateRect(box, nullptr, TRUE);
    pump();
    EXPECT_EQ(pixel(host, 120 + 55, 10 + 18), qRgb(0, 0, 128)) << "the focus view's background";
    HBRUSH first = text->platformBrush;
    EXPECT_NE(first, nullptr);
    InvalidateRect(box, nullptr, TRUE);
    pump();
    EXPECT_NE(text->platformBrush, nullptr);
    DestroyWindow(box);
    delete f;
}

TEST_F(Frames, TwoThreadTimersHaveTwoIdsAndFireAtTheirPeriods)
{
    // The target is declared before the timers and so destroyed after them; they hold its address
    // and would otherwise call a dead object.
    struct Target : CBaseObject {
        std::vector<UINT_PTR> fired;
        CMessageResult notify(CBaseObject* sender, CMessageText message) override
        {
            if (message != kMsgTimer) return kMessageUnknown;
            // The cast relies on the check above: the sender of a timer message is the timer
            // itself.
            fired.push_back(static_cast<CFenestraTimer*>(sender)->getTimerId());
            return kMessageNotified;
        }
    } target;
    CFenestraTimer fast(&target, 20);
    auto slow = std::make_unique<CFenestraTimer>(&target, 100);
    ASSERT_TRUE(fast.start());
    ASSERT_TRUE(slow->start());
    EXPECT_FALSE(fast.start()) << "running already";
    ASSERT_NE(fast.getTimerId(), 0u);
    ASSERT_NE(slow->getTimerId(), 0u);
    EXPECT_NE(fast.getTimerId(), slow->getTimerId());
    const UINT_PTR f = fast.getTimerId(), s = slow->getTimerId();
    advanceMs(19);
    EXPECT_TRUE(target.fired.empty());
    advanceMs(1);
    EXPECT_EQ(target.fired, std::vector<UINT_PTR>{f});
    // The clock moves in steps of one period because Windows doesn't queue a timer message for
    // each period missed, so one jump of 80 ms could bring fewer. The fast timer fires at 20, 40,
    // 60, 80 and 100 ms, the slow one at 100.
    for (int i = 0; i < 4; ++i) advanceMs(20);  // to 100 ms
    EXPECT_EQ(std::count(target.fired.begin(), target.fired.end(), f), 5);
    EXPECT_EQ(std::count(target.fired.begin(), target.fired.end(), s), 1);
    // A new period restarts a running timer; an unchanged one changes nothing.
    EXPECT_FALSE(slow->setPeriod(100));
    ASSERT_TRUE(slow->setPeriod(50));
    EXPECT_TRUE(slow->isRunning());
    target.fired.clear();
    // With the fast timer stopped, whatever fires in the next 50 ms comes from the slow one.
    ASSERT_TRUE(fast.stop());
    EXPECT_FALSE(fast.stop());
    advanceMs(50);
    // The identifier is read again instead of using s, since the restart may have given the timer
    // another one.
    EXPECT_EQ(target.fired, std::vector<UINT_PTR>{slow->getTimerId()});
    // A timer's end stops it: nothing fires after.
    slow.reset();
    target.fired.clear();
    // This is ten periods of the slow timer, and the fast one is still stopped, so anything that
    // fires came from the destroyed timer.
    advanceMs(500);
    EXPECT_TRUE(target.fired.empty());
}

TEST_F(Frames, RandomEventsAgainstNestedViewsLeaveNothingBehind)
{
    const int classes = CFrame::registeredClasses();
    const int started = Gdiplus::GdiplusStartupCount();
    auto* f = new CFrame(CRect(0, 0, 300, 200), host, &editor);
    RecordingListener listener;
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(53);
    // Nested containers with views and controls that answer at random.
    std::vector<RecordingView*> views;
    auto* outer = new CViewContainer(CRect(10, 10, 290, 190), f);
    auto* inner = new CViewContainer(CRect(20, 20, 200, 150), f);
    inner->setUseBackBuffer(true);
    for (int i = 0; i < 6; ++i) {
        // Each view is 40 by 30 and set off by 25 and 15 from the one before, so neighbours in the
        // same container overlap and a point can hit two of them.
        auto* v = new RecordingView(CRect(i * 25, i * 15, i * 25 + 40, i * 15 + 30), log, "v" + std::to_string(i));
        v->setWantsFocus(i % 2 == 0);
        views.push_back(v);
        ASSERT_TRUE((i < 3 ? inner : outer)->addView(v));
    }
    ASSERT_TRUE(inner->addView(new FillControl(CRect(100, 80, 170, 120), &listener, 3)));
    ASSERT_TRUE(outer->addView(inner));
    ASSERT_TRUE(f->addView(outer));
    const CMouseEventResult answers[] = {kMouseEventHandled, kMouseEventNotHandled, kMouseDownEventHandledButDontNeedMovedOrUpEvents,
                                         kMouseEventNotImplemented};
    const input::Button buttons[] = {input::Button::Left, input::Button::Right, input::Button::Middle, input::Button::X1,
                                     input::Button::X2};
    const BYTE keys[] = {VK_SHIFT, VK_CONTROL, VK_MENU, VK_TAB, 'A'};
    for (int i = 0; i < 10000; ++i) {
        for (RecordingView* v : views) {
            // The answers are drawn anew at each step, so a view can take a press and then refuse
            // the moves that follow it.
            v->downAnswer = answers[random() % 4];
            v->moveAnswer = answers[random() % 4];
        }
        listener.modifierAnswer = static_cast<int32>(random() % 2);
        switch (random() % 9) {
        case 0:
        case 1:
        case 2:
            // The range is -10 to 309 by -10 to 209 for a frame of 300 by 200, so some moves end
            // outside it on each side.
            mouseTo(f, static_cast<int>(random() % 320) - 10, static_cast<int>(random() % 220) - 10);
            break;
        case 3:
            input::mouseDown(buttons[random() % 5]);
            break;
        case 4:
            // The button is picked without regard to what is down, so releases without a press
            // occur too.
            input::mouseUp(buttons[random() % 5]);
            break;
        case 5:
            // Between -240 and 240: up to two notches either way, parts of a notch and 0 included.
            input::wheel(static_cast<int>(random() % 481) - 240);
            break;
        case 6: {
            const BYTE k = keys[random() % 5];
            if (random() % 2) input::keyDown(k);
            else input::keyUp(k);
            // Besides the injected keys, the frame's handlers are called directly, with or without
            // the tab key and with a random modifier byte.
            VstKeyCode code{0, static_cast<std::uint8_t>(random() % 2 ? VKEY_TAB : 0), static_cast<std::uint8_t>(random() % 2)};
            (void)(random() % 2 ? f->onKeyDown(code) : f->onKeyUp(code));  // whatever the views answer
            break;
        }
        case 7:
            views[random() % views.size()]->setDirty(true);
            // This only invalidates. Painting waits until the pump's turn comes, so several
            // changes can gather in one paint.
            f->idle();
            break;
        default:
            pump();
            break;
        }
        // Every 500th step, twenty times in all, text is dragged to (50, 50), in whatever state
        // the random input has left the views.
        if (i % 500 == 0) (void)jmcom::testing::dragText(f->getSystemWindow(), POINT{50, 50}, "random", DROPEFFECT_COPY);
    }
    pump();
    log.clear();
    // The frame is deleted with whatever buttons, keys and capture the run left behind; the input
    // is reset only afterwards. The view pointers are dead from here on.
    delete f;
    input::resetInput();
    EXPECT_EQ(CFrame::registeredClasses(), classes);
    EXPECT_EQ(Gdiplus::GdiplusStartupCount(), started);
}

TEST_F(Frames, AThousandFramesOpenedAndClosedLeaveNoClassOrStartUp)
{
    const int classes = CFrame::registeredClasses();
    const int started = Gdiplus::GdiplusStartupCount();
    for (int i = 0; i < 1000; ++i) {
        auto* f = new CFrame(CRect(0, 0, 120, 80), host, &editor);
        auto* modal = new FillControl(CRect(0, 0, 120, 80));
        ASSERT_TRUE(f->setModalView(modal));
        auto* box = new CViewContainer(CRect(0, 0, 60, 40), f);
        ASSERT_TRUE(box->addView(new RecordingView(CRect(0, 0, 10, 10), log, "v")));
        ASSERT_TRUE(f->addView(box));
        // Only every hundredth frame gets its messages run. The others are deleted with their
        // first paint still due.
        if (i % 100 == 0) pump();
        delete f;
        modal->forget();  // the frame let go of its modal view without forget
    }
    pump();
    log.clear();
    EXPECT_EQ(CFrame::registeredClasses(), classes);
    EXPECT_EQ(Gdiplus::GdiplusStartupCount(), started);
    EXPECT_EQ(GDIPlusGlobals::users(), 0);
    EXPECT_EQ(Gdiplus::GdiplusStartupCount(), 0) << "the toolkit's last user gone, GDI+ is shut down";
}

}  // namespace
