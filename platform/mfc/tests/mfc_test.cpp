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

constexpr UINT kPrivate = WM_USER + 0x190;

struct Seen {
    std::vector<UINT> windowProc;  // messages WindowProc saw first
    std::vector<UINT> mapped;      // messages the map's handlers saw
    std::vector<UINT_PTR> timers;
    std::vector<LONG> idle;
    int ended = 0;
    bool viewCreated = false;
};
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
        if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
        cs.style &= ~FWS_ADDTOTITLE;
        cs.lpszClass = u"TEST_FRAME_CLASS";
        cs.lpszName = u"TESTFRAME";
        cs.x = GetSystemMetrics(SM_CXSCREEN);
        cs.y = GetSystemMetrics(SM_CYSCREEN);
        cs.dwExStyle = WS_EX_TOOLWINDOW;
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kPrivate || message == WM_TIMER) gSeen->windowProc.push_back(message);
        if (message == kPrivate) {
            if (lParam) SetTimer(wParam, UINT(lParam), nullptr);
            else KillTimer(wParam);
        }
        return CFrameWnd::WindowProc(message, wParam, lParam);
    }
    void OnTimer(UINT_PTR id)
    {
        gSeen->mapped.push_back(WM_TIMER);
        gSeen->timers.push_back(id);
        if (gSeen->timers.size() == 2) PostMessage(WM_CLOSE);
    }
    void OnClose()
    {
        gSeen->mapped.push_back(WM_CLOSE);
        KillTimer(7);
        CFrameWnd::OnClose();
    }
    void OnWindowPosChanging(WINDOWPOS* wp)
    {
        gSeen->mapped.push_back(WM_WINDOWPOSCHANGING);
        CFrameWnd::OnWindowPosChanging(wp);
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
    bool refuse = false;
    HWND frame = nullptr;
    BOOL InitInstance() override
    {
        if (refuse) return FALSE;
        WNDCLASSW wc = {};
        wc.lpfnWndProc = classProc;
        wc.lpszClassName = u"TEST_FRAME_CLASS";
        if (!RegisterClassW(&wc)) return FALSE;
        AddDocTemplate(new CSingleDocTemplate(128, RUNTIME_CLASS(TestDoc), RUNTIME_CLASS(TestFrame), RUNTIME_CLASS(TestView)));
        CCommandLineInfo info;
        ParseCommandLine(info);
        if (!ProcessShellCommand(info)) return FALSE;
        frame = m_pMainWnd->m_hWnd;
        m_pMainWnd->ShowWindow(SW_HIDE);
        m_pMainWnd->UpdateWindow();
        return TRUE;
    }
    BOOL OnIdle(LONG count) override
    {
        gSeen->idle.push_back(count);
        if (gSeen->idle.size() == 1) m_pMainWnd->SendMessage(kPrivate, 7, 100);  // the timer starts on the first idle
        return CWinApp::OnIdle(count);
    }
    int ExitInstance() override
    {
        ++gSeen->ended;
        return CWinApp::ExitInstance() + 40;
    }
};

struct Mfc : ::testing::Test {
    sim::Machine machine{[] {
        sim::Machine::Options o;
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
    // loop runs on the frame's thread while the clock moves on.
    std::atomic<bool> done{false};
    std::thread ticks([&] {
        while (!done) {
            if (clock.waitForTimers(1, std::chrono::milliseconds(2))) clock.advance(std::chrono::milliseconds(10));
        }
    });
    const int code = app.Run();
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
    EXPECT_TRUE(UnregisterClassW(u"TEST_FRAME_CLASS", nullptr));
}

TEST_F(Mfc, AnApplicationThatRefusesToStartOnlyExits)
{
    TestApp app;
    app.refuse = true;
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
    EXPECT_EQ(info.m_nShellCommand, CCommandLineInfo::FileOpen);
    EXPECT_FALSE(app.ProcessShellCommand(info));  // no documents from files
    TestDoc doc;
    doc.SetModifiedFlag();
    EXPECT_TRUE(doc.OnNewDocument());
    EXPECT_FALSE(doc.IsModified());
}

}  // namespace
