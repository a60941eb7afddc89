// The framework stand-in: an application's life (first idle, the idle count, exit), the frame the
// single-document template makes (its class, title, position and tool-window style from
// PreCreateWindow, its view), WindowProc ahead of the message map, timers, and a frame whose
// WM_WINDOWPOSCHANGING handler keeps it hidden, in place and at its size.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "sim/testing.h"

namespace {

// WM_USER + 0x190 is 0x590, which no entry of the message map names, so only TestFrame::WindowProc
// acts on it. wParam is a timer id; a non-zero lParam starts that timer with lParam as its period
// in milliseconds, and zero stops it.
constexpr UINT kPrivate = WM_USER + 0x190;

// The frame, view and application write here from the thread that runs the message loop, and the
// tests check it afterwards. The vectors have no lock; idleDone is atomic because the clock thread
// reads it while the loop is running.
struct Seen {
    std::vector<UINT> windowProc;  // messages WindowProc saw first
    std::vector<UINT> mapped;      // messages the map's handlers saw
    std::vector<UINT_PTR> timers;
    std::vector<LONG> idle;
    std::atomic<bool> idleDone{false};  // the loop has had its idle time (count 1) and waits for messages
    int ended = 0;
    bool viewCreated = false;
};
// The view and frame are made from their runtime classes, which leaves no way to pass them a Seen,
// so they find it here. It must be set before a view is made, because the constructor of TestView
// uses it unchecked.
Seen* gSeen = nullptr;

class TestDoc : public CDocument {
    DECLARE_DYNCREATE(TestDoc)
};
IMPLEMENT_DYNCREATE(TestDoc, CDocument)

class TestView : public CScrollView {
    DECLARE_DYNCREATE(TestView)
public:
    TestView() { gSeen->viewCreated = true; }
    void OnDraw(HDC) override {}
};
IMPLEMENT_DYNCREATE(TestView, CScrollView)

LRESULT CALLBACK classProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProcW(h, m, w, l);
}

class TestFrame : public CFrameWnd {
    DECLARE_DYNCREATE(TestFrame)
public:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override
    {
        // The base goes first so that the values set below are the last word on the window.
        if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
        // With this style a frame adds the document's title to its own, and the test could no
        // longer find the window by the exact name TESTFRAME.
        cs.style &= ~FWS_ADDTOTITLE;
        cs.lpszClass = u"TEST_FRAME_CLASS";
        cs.lpszName = u"TESTFRAME";
        // The left and top edges lie just past the last column and row of the primary screen, so
        // the frame starts outside it.
        cs.x = GetSystemMetrics(SM_CXSCREEN);
        cs.y = GetSystemMetrics(SM_CYSCREEN);
        // Assigned rather than or-ed in, so any extended style from the base is dropped and the
        // test can compare for equality.
        cs.dwExStyle = WS_EX_TOOLWINDOW;
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Only these two kinds are recorded, which keeps the positions predictable: the private
        // message at index 0, the first timer message at index 1.
        if (message == kPrivate || message == WM_TIMER) gSeen->windowProc.push_back(message);
        if (message == kPrivate) {
            // The first idle sends 7 and 100, so this sets timer 7 to 100 ms. With a null callback
            // the expiry arrives as WM_TIMER at this window.
            if (lParam) SetTimer(wParam, UINT(lParam), nullptr);
            else KillTimer(wParam);
        }
        return CFrameWnd::WindowProc(message, wParam, lParam);
    }
    void OnTimer(UINT_PTR id)
    {
        gSeen->mapped.push_back(WM_TIMER);
        gSeen->timers.push_back(id);
        // Testing for exactly 2 posts the close once even if a third timer message was already
        // queued. Posting lets this handler return before the window goes away.
        if (gSeen->timers.size() == 2) PostMessage(WM_CLOSE);
    }
    void OnClose()
    {
        gSeen->mapped.push_back(WM_CLOSE);
        // Stopped while the window still exists; the base call below is what ends the frame.
        KillTimer(7);
        CFrameWnd::OnClose();
    }
    void OnWindowPosChanging(WINDOWPOS* wp)
    {
        gSeen->mapped.push_back(WM_WINDOWPOSCHANGING);
        CFrameWnd::OnWindowPosChanging(wp);
        // Changed after the base call so that it cannot undo the edits. SetWindowPos in the test
        // still succeeds, but without the show flag and with the no-size and no-move flags it
        // leaves the frame as it was.
        wp->flags &= ~SWP_SHOWWINDOW;
        wp->flags |= SWP_NOSIZE | SWP_NOMOVE;
    }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(TestFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(TestFrame, CFrameWnd)
ON_WM_TIMER()
ON_WM_CLOSE()
ON_WM_WINDOWPOSCHANGING()
END_MESSAGE_MAP()

class TestApp : public CWinApp {
public:
    // Set before start-up to make InitInstance fail at once, before it registers a class or makes
    // a frame.
    bool refuse = false;
    HWND frame = nullptr;
    BOOL InitInstance() override
    {
        if (refuse) return FALSE;
        WNDCLASSW wc = {};
        wc.lpfnWndProc = classProc;
        wc.lpszClassName = u"TEST_FRAME_CLASS";
        // The class must exist before ProcessShellCommand, since the frame made there names it in
        // PreCreateWindow.
        if (!RegisterClassW(&wc)) return FALSE;
        AddDocTemplate(new CSingleDocTemplate(128, RUNTIME_CLASS(TestDoc), RUNTIME_CLASS(TestFrame), RUNTIME_CLASS(TestView)));
        CCommandLineInfo info;
        ParseCommandLine(info);
        if (!ProcessShellCommand(info)) return FALSE;
        // m_pMainWnd is set by the shell command above, so it may be used only after that
        // succeeded. The handle is kept because the pointer is null again once the frame has
        // closed.
        frame = m_pMainWnd->m_hWnd;
        m_pMainWnd->ShowWindow(SW_HIDE);
        m_pMainWnd->UpdateWindow();
        return TRUE;
    }
    BOOL OnIdle(LONG count) override
    {
        gSeen->idle.push_back(count);
        // Tests how many calls were recorded, not count, because count starts at 0 again after
        // messages and the timer would be set again. SendMessage returns only after WindowProc has
        // run, so the private message is recorded before any timer message.
        if (gSeen->idle.size() == 1) m_pMainWnd->SendMessage(kPrivate, 7, 100);  // the timer starts on the first idle
        const BOOL more = CWinApp::OnIdle(count);
        if (!more) gSeen->idleDone = true;
        return more;
    }
    int ExitInstance() override
    {
        ++gSeen->ended;
        // The test expects 40 from Run and AfxWinMain, that is 0 from the base plus 40, which
        // shows that the exit code came through this override.
        return CWinApp::ExitInstance() + 40;
    }
};

// The order of the members matters: the clock and the process need the machine, and the scope
// needs the process. They are destroyed in the reverse order.
struct Mfc : ::testing::Test {
    sim::Machine machine{[] {
        sim::Machine::Options o;
        // Time stands still until a test calls clock.advance, so no timer fires before the test is
        // ready for it.
        o.manualClock = true;
        return o;
    }()};
    sim::ManualClock clock{machine};
    sim::Ref<sim::Process> process = machine.createProcess(u"mfc_test.exe");
    sim::ProcessScope scope{process};
    Seen seen;
    void SetUp() override { gSeen = &seen; }
    void TearDown() override { gSeen = nullptr; }
};

TEST_F(Mfc, TheApplicationsLifeAndItsHiddenFrame)
{
    TestApp app;
    ASSERT_TRUE(app.InitInstance());
    HWND h = app.frame;
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(seen.viewCreated);
    EXPECT_EQ(FindWindowW(u"TEST_FRAME_CLASS", u"TESTFRAME"), h);
    EXPECT_FALSE(IsWindowVisible(h));  // the template's SW_SHOW was kept from it
    RECT r{};
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(r.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE), LONG_PTR(WS_EX_TOOLWINDOW));
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & FWS_ADDTOTITLE, 0);
    // Neither moved, sized nor shown by anyone.
    EXPECT_TRUE(SetWindowPos(h, HWND_TOP, 1, 2, 300, 400, SWP_SHOWWINDOW));
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_FALSE(IsWindowVisible(h));

    // The timer of the first idle fires twice; the second closes the frame, which ends the loop. The
    // loop runs on the frame's thread while the clock moves on, once the loop has had its idle time
    // (a timer message before its second idle call would start the idle count anew).
    std::atomic<bool> done{false};
    // Run keeps the test's own thread busy, so a second one has to move the clock. It captures
    // locals by reference and must therefore be joined before they go out of scope.
    std::thread ticks([&] {
        while (!done) {
            // Steps of 10 ms mean that the 100 ms timer fires after ten of them and the second
            // time after twenty.
            if (clock.waitForTimers(1, std::chrono::milliseconds(2)) && seen.idleDone) clock.advance(std::chrono::milliseconds(10));
        }
    });
    const int code = app.Run();
    // Must come before the join, as this flag is the only thing that ends the other thread's loop.
    done = true;
    ticks.join();
    EXPECT_EQ(code, 40);
    EXPECT_EQ(seen.ended, 1);
    ASSERT_GE(seen.idle.size(), 2u);
    EXPECT_EQ(seen.idle[0], 0);
    EXPECT_EQ(seen.idle[1], 1);
    ASSERT_GE(seen.timers.size(), 2u);  // one more may have been queued before the close
    for (UINT_PTR id : seen.timers) EXPECT_EQ(id, 7u);
    // WindowProc saw the private message and each timer before the map's handler did.
    ASSERT_GE(seen.windowProc.size(), 3u);
    EXPECT_EQ(seen.windowProc[0], kPrivate);
    EXPECT_EQ(seen.windowProc[1], UINT(WM_TIMER));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    std::vector<UINT> closes;
    for (UINT m : seen.mapped)
        if (m == WM_CLOSE) closes.push_back(m);
    EXPECT_EQ(closes.size(), 1u);
    // A class cannot be unregistered while a window of it exists, so this also confirms that the
    // frame is gone.
    EXPECT_TRUE(UnregisterClassW(u"TEST_FRAME_CLASS", nullptr));
}

TEST_F(Mfc, AnApplicationThatRefusesToStartOnlyExits)
{
    TestApp app;
    app.refuse = true;
    // InitInstance returns FALSE, so the message loop is skipped and ExitInstance alone supplies
    // the 40.
    EXPECT_EQ(AfxWinMain(0, nullptr), 40);
    EXPECT_EQ(seen.ended, 1);
    EXPECT_TRUE(seen.idle.empty());
}

TEST_F(Mfc, TheCommandLineAndTheDocument)
{
    TestApp app;
    WCHAR flag[] = u"/quiet";
    WCHAR file[] = u"some.doc";
    WCHAR* argv[] = {flag, file};
    app.m_argc = 2;
    app.m_argv = argv;
    CCommandLineInfo info;
    app.ParseCommandLine(info);
    // The file name is what turns the command into FileOpen; the argument with the slash does not
    // ask for one.
    EXPECT_EQ(info.m_nShellCommand, CCommandLineInfo::FileOpen);
    EXPECT_FALSE(app.ProcessShellCommand(info));  // no documents from files
    TestDoc doc;
    // Marked as modified first, so that OnNewDocument has something to clear.
    doc.SetModifiedFlag();
    EXPECT_TRUE(doc.OnNewDocument());
    EXPECT_FALSE(doc.IsModified());
}

}  // namespace

// ---- Dialogs ----

namespace {

// The true on a control starts a group: 10 and 11 form one, 20 and 21 the next, and button 30 ends
// the second. Checking a radio button clears only the others of its group.
const AFX_DLGTEMPLATE kOuterTemplate = {
    901,
    u"Outer",
    {
        {AFX_DLGITEM::AutoRadioButton, 10, u"A", true},
        {AFX_DLGITEM::AutoRadioButton, 11, u"B"},
        {AFX_DLGITEM::AutoRadioButton, 20, u"C", true},
        {AFX_DLGITEM::AutoRadioButton, 21, u"D"},
        {AFX_DLGITEM::PushButton, 30, u"Inner...", true},
        {AFX_DLGITEM::DefPushButton, IDOK, u"OK"},
        {AFX_DLGITEM::PushButton, IDCANCEL, u"Cancel"},
    },
};
const AFX_DLGTEMPLATE kInnerTemplate = {
    902, u"Inner", {{AFX_DLGITEM::Text, IDC_STATIC, u"Sure?", true}, {AFX_DLGITEM::PushButton, 6, u"Yes"}}};
// Runs during static initialization, after the templates above it in this file. If the first
// registration fails, the second is not tried.
const bool kRegistered = AfxRegisterDialogTemplate(&kOuterTemplate) && AfxRegisterDialogTemplate(&kInnerTemplate);

class Inner : public CDialog {
public:
    Inner(CWnd* parent) : CDialog(902, parent) {}
    // Any button ends the dialog with its own id, so Yes makes DoModal return 6.
    void OnButton(int id) override { EndDialog(id); }
};

class Outer : public CDialog {
public:
    Outer() : CDialog(901) {}
    BOOL OnInitDialog() override
    {
        // Checks 21 within the range 20 to 21 and leaves the first group with no check, as the
        // first dump shows.
        CheckRadioButton(20, 21, 21);
        return TRUE;
    }
    void OnButton(int id) override
    {
        if (id != 30) return;
        Inner inner(this);
        // The inner dialog runs its whole life inside this click, so the outer script's
        // ClickButton(30) returns only after innerResult is set.
        innerResult = static_cast<int>(inner.DoModal());
    }
    int innerResult = 0;
};

struct Dialogs : ::testing::Test {
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"dialogs.exe", 32)};
    // The script captures locals of the test by reference, so it must not outlive the test.
    void TearDown() override { afx::testing::setDialogScript(nullptr); }
};

TEST_F(Dialogs, ScriptedUserClicksThroughNestedDialogs)
{
    ASSERT_TRUE(kRegistered);
    std::vector<std::string> dumps;
    int step = 0;
    afx::testing::setDialogScript([&](CDialog& d) {
        dumps.push_back(d.DumpControls());
        // The script runs once for each dialog, and the click on 30 enters it again for the inner
        // one. step is raised before any click, so that nested call sees 1 and takes the other
        // branch.
        if (step++ == 0) {
            EXPECT_FALSE(d.ClickButton(99)) << "no such control";
            EXPECT_TRUE(d.ClickButton(11));
            EXPECT_TRUE(d.ClickButton(10));
            EXPECT_TRUE(d.ClickButton(30));
            EXPECT_TRUE(d.ClickButton(IDOK));
        } else {
            EXPECT_TRUE(d.ClickButton(6));
        }
    });
    Outer outer;
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(outer.innerResult, 6);
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0],
              "dialog 901 \"Outer\"\n10 radio \"A\"\n11 radio \"B\"\n20 radio \"C\"\n21 radio \"D\" checked\n30 button \"Inner...\"\n"
              "1 defbutton \"OK\"\n2 button \"Cancel\"\n");
    EXPECT_EQ(dumps[1], "dialog 902 \"Inner\"\n-1 text \"Sure?\"\n6 button \"Yes\"\n");
    // The clicks: 10 took the first group's check from 11; the second group kept 21.
    EXPECT_EQ(outer.GetCheckedRadioButton(10, 11), 10);
    EXPECT_EQ(outer.GetCheckedRadioButton(20, 21), 21);
    EXPECT_EQ(outer.IsDlgButtonChecked(11), UINT(BST_UNCHECKED));
    EXPECT_FALSE(outer.GetSafeHwnd()) << "the window is gone";
}

TEST_F(Dialogs, CloseCancelsAndUnknownTemplatesFail)
{
    // Posted, not sent, so the close is handled by the dialog's own loop after the script has
    // returned.
    afx::testing::setDialogScript([](CDialog& d) { PostMessageW(d.GetSafeHwnd(), WM_CLOSE, 0, 0); });
    Outer outer;
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    CDialog unknown(12345);
    EXPECT_EQ(unknown.DoModal(), -1);
    // A different template under the id 901 of the outer dialog; registering it must fail and
    // leave the first in place.
    const AFX_DLGTEMPLATE other = {901, u"Other", {}};
    EXPECT_FALSE(AfxRegisterDialogTemplate(&other)) << "the id is taken";
}

}  // namespace
