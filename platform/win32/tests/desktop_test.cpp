// The desktop calls of a program that shows nothing: message boxes and the foreground calls in the
// machine's desktop log, the foreground lock time-out, icon tokens, the common controls' set-up,
// and WM_WINDOWPOSCHANGING deciding what ShowWindow and SetWindowPos apply.
#include <gtest/gtest.h>

#include "sim/desktop.h"

#include <commctrl.h>
#include <windows.h>
#include <winuser_desktop.h>

#include "sim/machine.h"
#include "sim/testing.h"

namespace {

// Members are built in the order written, and each needs the one before it: the machine makes the
// process, and the scope takes the process for the Win32 calls in a test body. Destruction runs
// the other way, so the scope ends while its process and machine still exist.
struct Desktop : ::testing::Test {
    sim::Machine machine{[] {
        sim::Machine::Options o;
        o.manualClock = true;
        return o;
    }()};
    sim::Ref<sim::Process> process = machine.createProcess(u"desktop_test.exe");
    sim::ProcessScope scope{process};
};

TEST_F(Desktop, MessageBoxesAnswerAtOnceAndAreRecorded)
{
    // The answer follows the buttons alone: the affirmative or first one is taken, and the icon
    // and topmost bits of the first case leave it at IDOK.
    struct Case {
        UINT type;
        int answer;
    } cases[] = {{MB_OK | MB_ICONERROR | MB_TOPMOST, IDOK}, {MB_YESNO, IDYES}, {MB_RETRYCANCEL, IDRETRY}, {MB_OKCANCEL, IDOK}};
    for (const Case& c : cases) EXPECT_EQ(MessageBoxW(nullptr, u"Failed to initialize.", u"Jemora Quellmark FW Driver", c.type), c.answer);
    EXPECT_EQ(MessageBoxA(nullptr, "narrow\ntext", "caption", MB_OK), IDOK);
    const auto log = sim::desktopEvents(machine);
    // Four wide calls from the table and one narrow call make five entries, in call order, so the
    // narrow one is log[4] with its text widened and its line break kept.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].call, "MessageBox");
    EXPECT_EQ(log[0].title, u"Jemora Quellmark FW Driver");
    EXPECT_EQ(log[0].text, u"Failed to initialize.");
    EXPECT_EQ(log[0].value, std::uint64_t(MB_OK | MB_ICONERROR | MB_TOPMOST));
    EXPECT_EQ(log[0].processId, process->id());
    EXPECT_EQ(log[4].text, u"narrow\ntext");
}

TEST_F(Desktop, ForegroundCallsAreRecordedAndTheLockTimeOutKept)
{
    DWORD timeout = 0;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(timeout, 200000u);
    // For this action the new time-out travels in the pointer argument itself, not in memory it
    // points to, so a null pointer here means 0 milliseconds.
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(ULONG_PTR(0)), SPIF_SENDCHANGE));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(timeout, 0u);
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0));
    EXPECT_FALSE(SystemParametersInfoW(0x1234, 0, &timeout, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), GetCurrentThreadId(), TRUE));  // a thread with itself
    EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), GetCurrentThreadId() + 1, TRUE));
    const auto log = sim::desktopEvents(machine);
    // The five SystemParametersInfoW calls leave a single entry, while both AttachThreadInput
    // calls are logged, the refused one included: 1 + 2 = 3.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].call, "SystemParametersInfo");
    EXPECT_EQ(log[1].call, "AttachThreadInput");
    // The upper 32 bits must read 1, which agrees with the TRUE given as the attach argument.
    EXPECT_EQ(log[2].other >> 32, 1u);
}

TEST_F(Desktop, IconTokensAndCommonControls)
{
    const HICON a = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    EXPECT_NE(a, nullptr);
    // Loading the same resource number again gives the same token, so handles can be compared; a
    // different number gives a different one.
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(128)), a);
    EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), a);
    EXPECT_TRUE(DestroyIcon(a));
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&icc));
    // The structure is two DWORDs, 8 bytes, so a stated size of 4 is refused.
    icc.dwSize = 4;
    EXPECT_FALSE(InitCommonControlsEx(&icc));
    EXPECT_FALSE(InitCommonControlsEx(nullptr));
}

// A window that never shows, moves or resizes (as a hidden frame does).
LRESULT CALLBACK stayHidden(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_WINDOWPOSCHANGING) {
        auto* wp = reinterpret_cast<WINDOWPOS*>(l);
        // The edit is made in the caller's structure through the message's pointer. A request with
        // only SWP_SHOWWINDOW (0x40) leaves here as SWP_NOSIZE | SWP_NOMOVE (0x3), so nothing is
        // left to apply to visibility, place or size.
        wp->flags &= ~SWP_SHOWWINDOW;
        wp->flags |= SWP_NOSIZE | SWP_NOMOVE;
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}

TEST_F(Desktop, WindowPositionChangingDecidesWhatIsApplied)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = stayHidden;
    wc.lpszClassName = u"StayHidden";
    ASSERT_NE(RegisterClassW(&wc), 0);
    // WS_VISIBLE is absent, so the window starts hidden, and 10, 20, 30, 40 are the place and size
    // that must survive the calls below.
    HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, u"StayHidden", u"t", WS_OVERLAPPED, 10, 20, 30, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // ShowWindow returns the earlier visibility, not success, so FALSE says only that the window
    // was hidden before; the next check shows that it still is.
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_FALSE(IsWindowVisible(h));
    // The call succeeds even though the window procedure has cancelled all it asked for.
    EXPECT_TRUE(SetWindowPos(h, HWND_TOP, 100, 200, 300, 400, SWP_SHOWWINDOW));
    EXPECT_FALSE(IsWindowVisible(h));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 30);
    EXPECT_EQ(r.bottom - r.top, 40);
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE), LONG_PTR(WS_EX_TOOLWINDOW));
    EXPECT_TRUE(BringWindowToTop(h));
    EXPECT_EQ(sim::desktopEvents(machine).back().call, "BringWindowToTop");
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_TRUE(UnregisterClassW(u"StayHidden", nullptr));
}

}  // namespace
