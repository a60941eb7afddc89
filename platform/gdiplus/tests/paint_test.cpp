// Windows with geometry, focus and the paint cycle, painted through GDI and GDI+, and the window's
// picture against a reference.
#include <QImage>

#include <gtest/gtest.h>

#include <gdiplus.h>
#include <wingdi.h>

#include <string>
#include <vector>

#include "jmgdiplus/testing.h"
#include "picture_window.h"
#include "qtwin/testing.h"

namespace {

// The window procedure is a plain callback with no access to the fixture, so it reports through
// these two globals. SetUp empties both, and a test that wants to ignore the messages of a
// window's showing empties them again after pumping.
std::vector<std::string> gLog;
std::vector<RECT> gPaints;

LRESULT CALLBACK logProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    switch (m) {
    case WM_SETFOCUS:
        gLog.push_back("setfocus");
        return 0;
    case WM_KILLFOCUS:
        gLog.push_back("killfocus");
        return 0;
    // Logged, then passed on to DefWindowProcW, which fills the area with the class brush.
    // Returning here as the focus cases do would leave the background unpainted.
    case WM_ERASEBKGND:
        gLog.push_back("erase");
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint validates the update region and sends WM_ERASEBKGND if an invalidation asked
        // for erasing. Without it the window would stay invalid, WM_PAINT would keep coming and
        // pump() would not end.
        BeginPaint(h, &ps);
        gPaints.push_back(ps.rcPaint);
        EndPaint(h, &ps);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(h, m, w, l);
}

struct Windows : ::testing::Test {
    static void SetUpTestSuite()
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = logProc;
        wc.lpszClassName = u"JmPaintTest";
        // A class brush may be a system colour index plus one; the offset keeps index 0 distinct
        // from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        RegisterClassW(&wc);
    }
    HWND make(HWND parent, int x, int y, int w, int h, DWORD style = WS_VISIBLE)
    {
        // Without a parent the window is a bare popup, so its client area starts at its window
        // corner. With one, x and y count from the parent's client area.
        HWND hwnd =
            CreateWindowExW(0, u"JmPaintTest", u"t", style | (parent ? WS_CHILD : WS_POPUP), x, y, w, h, parent, nullptr, nullptr, nullptr);
        made.push_back(hwnd);
        return hwnd;
    }
    void pump()
    {
        // The null window handle takes messages for every window of this thread, and the loop ends
        // once none is waiting, including generated WM_PAINTs.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    void SetUp() override
    {
        gLog.clear();
        gPaints.clear();
    }
    void TearDown() override
    {
        // Children are made after their parents, so going backwards destroys them first. In the
        // other order a parent would take its children along and leave dead handles in the list.
        for (auto it = made.rbegin(); it != made.rend(); ++it) DestroyWindow(*it);
        pump();
    }
    std::vector<HWND> made;
};

TEST_F(Windows, RectsThroughSetWindowPosAndChildren)
{
    HWND top = make(nullptr, 100, 50, 300, 200);
    HWND child = make(top, 10, 20, 50, 40);
    RECT r;
    ASSERT_TRUE(GetWindowRect(child, &r));
    // The child's offset is added to the parent's corner: 100 + 10 and 50 + 20 give (110, 70), and
    // its 50 x 40 size gives (160, 110).
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{110, 70, 160, 110}));
    ASSERT_TRUE(SetWindowPos(top, nullptr, 200, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_TRUE(GetWindowRect(child, &r));
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{210, 120, 260, 160}));
    ASSERT_TRUE(SetWindowPos(child, nullptr, 0, 0, -5, 30, SWP_NOMOVE | SWP_NOZORDER));  // negative: 0
    ASSERT_TRUE(GetClientRect(child, &r));
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 0, 30}));
    POINT p{5, 5};
    // The child's corner is now at (210, 120) on the screen, so (5, 5) becomes (215, 125); taking
    // off top's corner (200, 100) leaves (15, 25).
    ASSERT_TRUE(ClientToScreen(child, &p));
    EXPECT_EQ(p.x, 215);
    ASSERT_TRUE(ScreenToClient(top, &p));
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 25);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
}

TEST_F(Windows, WindowFromPointClipsChildrenToTheirParent)
{
    HWND top = make(nullptr, 0, 0, 100, 100);
    HWND child = make(top, 80, 80, 50, 50);  // reaches out of its parent
    // Style 0 leaves out WS_VISIBLE, so the point (5, 5) inside this window must be answered with
    // top.
    HWND hidden = make(top, 0, 0, 10, 10, 0);
    HWND other = make(nullptr, 90, 90, 100, 100);
    // A null insert-after handle means HWND_TOP, which counts because SWP_NOZORDER is absent. It
    // puts top over the later-made other, so (95, 95), covered by both, finds top's child.
    ASSERT_TRUE(SetWindowPos(top, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));  // to the top
    // The child's rectangle runs from 80 to 130 but its parent ends at 100, so (105, 105) misses
    // the child and falls through to other, which spans 90 to 190.
    const struct {
        POINT at;
        HWND expected;
    } cases[] = {
        {{85, 85}, child}, {{95, 95}, child}, {{105, 105}, other}, {{5, 5}, top}, {{50, 50}, top}, {{300, 300}, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFromPoint(c.at), c.expected) << c.at.x << "," << c.at.y;
    (void)hidden;
    ShowWindow(top, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(top));
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
    ShowWindow(top, SW_RESTORE);
    EXPECT_FALSE(IsIconic(top));
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), top);
}

TEST_F(Windows, FocusMessagesInOrder)
{
    HWND a = make(nullptr, 0, 0, 10, 10), b = make(nullptr, 0, 0, 10, 10);
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(GetFocus(), a);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(SetFocus(b), b);  // already: nothing sent
    EXPECT_EQ(SetFocus(nullptr), b);
    // The log doesn't name the receiver: a gains the focus, a loses it before b gains it, and b
    // loses it to null.
    EXPECT_EQ(gLog, (std::vector<std::string>{"setfocus", "killfocus", "setfocus", "killfocus"}));
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(Windows, InvalidationsMergeIntoOnePaint)
{
    HWND w = make(nullptr, 0, 0, 100, 100);
    pump();  // the paint of its showing
    gPaints.clear();
    gLog.clear();
    RECT a{10, 10, 20, 20}, b{50, 40, 60, 45};
    ASSERT_TRUE(InvalidateRect(w, &a, TRUE));
    ASSERT_TRUE(InvalidateRect(w, &b, FALSE));
    pump();
    ASSERT_EQ(gPaints.size(), 1u);
    // The paint rectangle is the bounding box of both invalidations: the smaller left and top, 10
    // and 10, and the larger right and bottom, 60 and 45.
    EXPECT_EQ((std::vector<LONG>{gPaints[0].left, gPaints[0].top, gPaints[0].right, gPaints[0].bottom}),
              (std::vector<LONG>{10, 10, 60, 45}));
    // One request to erase is enough; the later FALSE doesn't withdraw it.
    EXPECT_EQ(gLog, (std::vector<std::string>{"erase"}));
    // Validated before the queue is read: the paint is dropped.
    ASSERT_TRUE(InvalidateRect(w, nullptr, FALSE));
    ASSERT_TRUE(ValidateRect(w, nullptr));
    pump();
    EXPECT_EQ(gPaints.size(), 1u);
    // UpdateWindow paints at once.
    ASSERT_TRUE(InvalidateRect(w, &a, FALSE));
    // WM_PAINT goes straight to the window procedure, so the count rises before any pumping. That
    // paint validates the window, and the pump after it adds nothing.
    ASSERT_TRUE(UpdateWindow(w));
    EXPECT_EQ(gPaints.size(), 2u);
    pump();
    EXPECT_EQ(gPaints.size(), 2u);
}

TEST_F(Windows, TheUpdateRegionIsTheUpdateRect)
{
    HWND w = make(nullptr, 0, 0, 100, 100);
    pump();
    // GetUpdateRgn fills an existing region rather than creating one, so any small rectangle will
    // do to start with.
    HRGN region = CreateRectRgn(0, 0, 1, 1);
    EXPECT_EQ(GetUpdateRgn(w, region, FALSE), NULLREGION);
    RECT box{1, 1, 1, 1};
    EXPECT_EQ(GetRgnBox(region, &box), NULLREGION);
    RECT a{10, 10, 20, 20}, b{50, 40, 60, 45};
    ASSERT_TRUE(InvalidateRect(w, &a, FALSE));
    ASSERT_TRUE(InvalidateRect(w, &b, FALSE));
    EXPECT_EQ(GetUpdateRgn(w, region, FALSE), SIMPLEREGION);
    ASSERT_EQ(GetRgnBox(region, &box), SIMPLEREGION);
    EXPECT_EQ((std::vector<LONG>{box.left, box.top, box.right, box.bottom}), (std::vector<LONG>{10, 10, 60, 45}));
    // The point (30, 30) lies in neither a nor b, only in the box around them.
    EXPECT_TRUE(PtInRegion(region, 30, 30));  // one rect for all invalidations
    pump();
    EXPECT_EQ(GetUpdateRgn(w, region, FALSE), NULLREGION);
    EXPECT_EQ(GetUpdateRgn(nullptr, region, FALSE), ERROR);
    EXPECT_EQ(GetUpdateRgn(w, nullptr, FALSE), ERROR);
    DeleteObject(region);
}

TEST_F(Windows, BitBltOfAMemoryDcIntoTheWindowSurface)
{
    HWND w = make(nullptr, 0, 0, 8, 4);
    pump();
    HDC window = GetDC(w);
    ASSERT_NE(window, nullptr);
    HDC memory = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(window, 8, 4);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT left{0, 0, 4, 4};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(memory, &left, red);
    // Source columns 0 to 3 are red and land on window columns 2 to 5; source columns 4 and 5 are
    // black and land on 6 and 7. Window columns 0 and 1 keep what was there.
    ASSERT_TRUE(BitBlt(window, 2, 0, 6, 4, memory, 0, 0, SRCCOPY));
    const QImage picture = jmgdiplus::testing::composeWindow(w);
    ASSERT_EQ(picture.size(), QSize(8, 4));
    EXPECT_EQ(picture.pixel(1, 1), 0xFFFFFFFFu);  // the class background
    EXPECT_EQ(picture.pixel(2, 1), 0xFFFF0000u);
    EXPECT_EQ(picture.pixel(5, 3), 0xFFFF0000u);
    EXPECT_EQ(picture.pixel(6, 3), 0xFF000000u);  // the bitmap's black rest
    // The bitmap has to leave the memory DC before it is deleted, as GDI doesn't delete a bitmap
    // that is still selected.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteObject(red);
    DeleteDC(memory);
    ReleaseDC(w, window);
}

TEST(WindowPicture, PaintedThroughGdiPlusMatchesTheReference)
{
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    // The window's paint uses GDI+, so it is opened after the startup and destroyed before the
    // shutdown.
    HWND w = jmgdiplus::tests::openPictureWindow(u"picture", 0, 0, false);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(qtwin::testing::compareWithReference(jmgdiplus::testing::composeWindow(w), QStringLiteral("gdiplus_window.png")));
    DestroyWindow(w);
    Gdiplus::GdiplusShutdown(token);
}

}  // namespace
