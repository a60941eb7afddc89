// The thread timers (SetTimer without a window), the dialog-frame metric, the extended mouse
// buttons of the synthetic input, and the dropped file lists (DragQueryFileW).
#include <gtest/gtest.h>

#include <shellapi.h>
#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

#include "jmwin32/testing.h"
#include "sim/machine.h"
#include "sim/testing.h"

namespace {

namespace input = jmwin32::testing;

std::vector<UINT_PTR> gFired;

void CALLBACK recordTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD)
{
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(msg, UINT(WM_TIMER));
    gFired.push_back(id);
}

struct Manual : ::testing::Test {
    sim::Machine machine{[] {
        sim::Machine::Options o;
        o.manualClock = true;
        return o;
    }()};
    sim::Ref<sim::Process> process = machine.createProcess(u"shell_test.exe");
    sim::ProcessScope scope{process};
    void SetUp() override { gFired.clear(); }
    void advanceMs(int ms) { machine.clock().advance(static_cast<std::int64_t>(ms) * 1000000); }
    // Takes and dispatches every message waiting in this thread's queue.
    void pump()
    {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
};

TEST_F(Manual, ThreadTimersGetTheirOwnIdsAndFireAtTheirPeriods)
{
    const UINT_PTR a = SetTimer(nullptr, 0, 30, recordTimer);
    const UINT_PTR b = SetTimer(nullptr, 0, 50, recordTimer);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    advanceMs(29);
    pump();
    EXPECT_TRUE(gFired.empty());
    advanceMs(1);
    pump();
    EXPECT_EQ(gFired, std::vector<UINT_PTR>{a});
    advanceMs(20);  // 50: b; a at 60
    pump();
    advanceMs(10);
    pump();
    EXPECT_EQ(gFired, (std::vector<UINT_PTR>{a, b, a}));
    // Not taken, a timer's message waits once: 300 ms give one of each.
    gFired.clear();
    advanceMs(300);
    pump();
    ASSERT_EQ(gFired.size(), 2u);
    // The thread's own id restarts its timer; an id it has no timer of makes a new one.
    EXPECT_EQ(SetTimer(nullptr, a, 100, recordTimer), a);
    const UINT_PTR c = SetTimer(nullptr, 12345, 100, nullptr);
    EXPECT_NE(c, 0u);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    // Without a procedure the thread takes the message itself.
    gFired.clear();
    advanceMs(100);
    MSG m;
    std::vector<UINT_PTR> plain;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(m.hwnd, nullptr);
        if (m.lParam == 0) plain.push_back(m.wParam);
        DispatchMessageW(&m);
    }
    EXPECT_EQ(plain, std::vector<UINT_PTR>{c});
    // Another thread cannot end them; this one can, once.
    std::thread other([&] {
        sim::ProcessScope s(process);
        EXPECT_FALSE(KillTimer(nullptr, b));
    });
    other.join();
    EXPECT_TRUE(KillTimer(nullptr, a));
    EXPECT_TRUE(KillTimer(nullptr, b));
    EXPECT_TRUE(KillTimer(nullptr, c));
    EXPECT_FALSE(KillTimer(nullptr, c));
    gFired.clear();
    advanceMs(500);
    pump();
    EXPECT_TRUE(gFired.empty());
}

TEST_F(Manual, AThreadsTimersEndWithIt)
{
    std::thread t([&] {
        sim::ProcessScope s(process);
        EXPECT_NE(SetTimer(nullptr, 0, 10, recordTimer), 0u);
    });
    t.join();
    advanceMs(100);  // its timer finds the thread gone and goes
    EXPECT_EQ(machine.clock().pendingTimers(), 0u);
}

TEST(Metrics, TheDialogFrame)
{
    EXPECT_EQ(GetSystemMetrics(SM_CYDLGFRAME), 3);
    EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 3);
}

struct ShellSeen {
    UINT message;
    WPARAM w;
};
std::vector<ShellSeen> gButtons;

LRESULT CALLBACK buttonProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m >= WM_XBUTTONDOWN && m <= WM_XBUTTONDBLCLK) gButtons.push_back({m, w});
    return DefWindowProcW(h, m, w, l);
}

TEST_F(Manual, ExtendedButtonsSayWhichAndHoldTheirKeyFlags)
{
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = buttonProc;
    wc.lpszClassName = u"JmShellButtons";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, u"JmShellButtons", u"", WS_POPUP | WS_VISIBLE, 100, 100, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    input::resetInput();
    input::moveMouse(110, 110);
    gButtons.clear();
    input::mouseDown(input::Button::X1);
    EXPECT_NE(GetKeyState(VK_XBUTTON1) & 0x8000, 0);
    input::mouseDown(input::Button::X2);
    input::mouseUp(input::Button::X1);
    input::mouseUp(input::Button::X2);
    ASSERT_EQ(gButtons.size(), 4u);
    EXPECT_EQ(gButtons[0].message, UINT(WM_XBUTTONDOWN));
    EXPECT_EQ(gButtons[0].w, MAKEWPARAM(MK_XBUTTON1, XBUTTON1));
    EXPECT_EQ(gButtons[1].w, MAKEWPARAM(MK_XBUTTON1 | MK_XBUTTON2, XBUTTON2));
    EXPECT_EQ(gButtons[2].message, UINT(WM_XBUTTONUP));
    EXPECT_EQ(gButtons[2].w, MAKEWPARAM(MK_XBUTTON2, XBUTTON1));
    EXPECT_EQ(gButtons[3].w, MAKEWPARAM(0, XBUTTON2));
    // A second press of the same button is a double click; of the other one it is not.
    gButtons.clear();
    input::click(input::Button::X1);
    input::click(input::Button::X2);
    input::click(input::Button::X2);
    ASSERT_EQ(gButtons.size(), 6u);
    EXPECT_EQ(gButtons[2].message, UINT(WM_XBUTTONDOWN));
    EXPECT_EQ(gButtons[4].message, UINT(WM_XBUTTONDBLCLK));
    EXPECT_EQ(GET_XBUTTON_WPARAM(gButtons[4].w), XBUTTON2);
    DestroyWindow(h);
    input::resetInput();
}

// A file list block as the shell makes one.
HGLOBAL fileList(const std::vector<std::string>& names, bool wide, bool terminated = true)
{
    std::vector<std::uint8_t> b(sizeof(DROPFILES));
    DROPFILES header{};
    header.pFiles = sizeof header;
    header.fWide = wide;
    std::memcpy(b.data(), &header, sizeof header);
    for (const auto& n : names) {
        for (char c : n) {
            b.push_back(std::uint8_t(c));
            if (wide) b.push_back(0);
        }
        if (terminated) b.insert(b.end(), wide ? 2 : 1, 0);
    }
    if (terminated) b.insert(b.end(), wide ? 2 : 1, 0);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b.size());
    std::memcpy(GlobalLock(h), b.data(), b.size());
    (void)GlobalUnlock(h);
    return h;
}

TEST(DragQueryFile, ReadsTheListAsTheShellWritesIt)
{
    const DROPFILES golden{20, {3, 4}, FALSE, TRUE};
    const std::uint8_t bytes[20] = {20, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&golden, bytes, sizeof bytes), 0);
    DROPFILES decoded{};
    std::memcpy(&decoded, bytes, sizeof bytes);
    EXPECT_EQ(decoded.pFiles, 20u);
    EXPECT_EQ(decoded.pt.y, 4);
    EXPECT_EQ(decoded.fWide, TRUE);

    HGLOBAL wide = fileList({"one", "second"}, true);
    const auto drop = static_cast<HDROP>(wide);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 6u);
    char16_t buffer[8] = {};
    EXPECT_EQ(DragQueryFileW(drop, 1, reinterpret_cast<LPWSTR>(buffer), 4), 3u);  // cut, terminated
    EXPECT_EQ(std::u16string(buffer), u"sec");
    EXPECT_EQ(DragQueryFileW(drop, 2, reinterpret_cast<LPWSTR>(buffer), 8), 0u);
    EXPECT_EQ(DragQueryFileW(drop, 0, reinterpret_cast<LPWSTR>(buffer), 0), 0u);
    GlobalFree(wide);
    HGLOBAL narrow = fileList({"ansi.txt"}, false);
    EXPECT_EQ(DragQueryFileW(static_cast<HDROP>(narrow), 0, reinterpret_cast<LPWSTR>(buffer), 8), 7u);
    EXPECT_EQ(std::u16string(buffer), u"ansi.tx");
    GlobalFree(narrow);
    // A list without terminators ends with the block; a block too short for the header holds none.
    HGLOBAL cut = fileList({"abc"}, true, false);
    EXPECT_EQ(DragQueryFileW(static_cast<HDROP>(cut), 0xFFFFFFFF, nullptr, 0), 1u);
    EXPECT_EQ(DragQueryFileW(static_cast<HDROP>(cut), 0, nullptr, 0), 3u);
    GlobalFree(cut);
    HGLOBAL tiny = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4);
    EXPECT_EQ(DragQueryFileW(static_cast<HDROP>(tiny), 0xFFFFFFFF, nullptr, 0), 0u);
    GlobalFree(tiny);
    EXPECT_EQ(DragQueryFileW(nullptr, 0xFFFFFFFF, nullptr, 0), 0u);
}

}  // namespace
