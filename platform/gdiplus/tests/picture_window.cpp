/*
 * Paints a fixed scene with GDI+ in answer to WM_PAINT and opens the window that shows it. The
 * opener registers three window classes on its first call, creates the top-level window and forces
 * its paint at once, so the caller needs no message loop to get a picture. The optional children
 * have no painting code and show only their class brush.
 */
#include "picture_window.h"

#include <gdiplus.h>
#include <wingdi.h>

namespace jmgdiplus::tests {

namespace {

constexpr char16_t kClass[] = u"JmPictureTest";
constexpr char16_t kChildClass[] = u"JmPictureChild";
constexpr char16_t kHiddenClass[] = u"JmPictureHidden";

LRESULT CALLBACK pictureProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    using namespace Gdiplus;
    if (m != WM_PAINT) return DefWindowProcW(h, m, w, l);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    {
        // The inner block destroys the Graphics and the other GDI+ objects before EndPaint gives
        // up the DC they draw on.
        Graphics g(dc);
        (void)g.Clear(Color(255, 40, 44, 52));
        // The outline covers pixels 4 to 155 across and 4 to 95 down, a margin of 4 on each side
        // of the 160 x 100 window.
        Pen dashed(Color(255, 230, 200, 80), 1.0f);
        (void)dashed.SetDashStyle(DashStyleDash);
        (void)g.DrawRectangle(&dashed, 4, 4, 151, 91);
        SolidBrush green(Color(255, 90, 200, 120)), white(Color(255, 255, 255, 255));
        const Point triangle[] = {{12, 80}, {36, 40}, {60, 80}};
        (void)g.FillPolygon(&green, triangle, 3);
        // The edges cross one another, and FillPolygon's default alternate mode leaves the
        // pentagon in the middle unfilled.
        const Point star[] = {{96, 36}, {108, 76}, {74, 52}, {118, 52}, {84, 76}};
        (void)g.FillPolygon(&white, star, 5);
        Font font(u"Arial", 12.0f, FontStyleRegular, UnitPixel);
        const StringAlignment aligns[] = {StringAlignmentNear, StringAlignmentCenter, StringAlignmentFar};
        for (int i = 0; i < 3; ++i) {
            StringFormat format;
            (void)format.SetAlignment(aligns[i]);
            (void)g.DrawString(u"Mix", -1, &font, RectF(8, 8.0f + 10 * i, 144, 12), &format, &white);
        }
        // Pixels whose x + y divides by 5, such as (0, 0) and (1, 4), are magenta. The first copy
        // keys them out; the second keeps them at half opacity.
        Bitmap sprite(12, 12, PixelFormat32bppPARGB);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) (void)sprite.SetPixel(x, y, (x + y) % 5 == 0 ? Color(255, 255, 0, 255) : Color(255, 240, 120, 40));
        ImageAttributes key;
        (void)key.SetColorKey(Color(255, 255, 0, 255), Color(255, 255, 0, 255));
        (void)g.DrawImage(&sprite, Rect(128, 60, 12, 12), 0, 0, 12, 12, UnitPixel, &key);
        ImageAttributes alpha;
        ColorMatrix cm{};
        // The matrix starts as all zeros, so the diagonal must be set to keep the colours; the
        // alpha entry is then halved.
        for (int i = 0; i < 5; ++i) cm.m[i][i] = 1.0f;
        cm.m[3][3] = 0.5f;
        (void)alpha.SetColorMatrix(&cm);
        (void)g.DrawImage(&sprite, Rect(128, 76, 12, 12), 0, 0, 12, 12, UnitPixel, &alpha);
    }
    EndPaint(h, &ps);
    return 0;
}

bool registerClasses()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = pictureProc;
    wc.lpszClassName = kClass;
    if (!RegisterClassW(&wc)) return false;
    WNDCLASSW child{};
    child.lpfnWndProc = DefWindowProcW;
    child.lpszClassName = kChildClass;
    child.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1);
    if (!RegisterClassW(&child)) return false;
    child.lpszClassName = kHiddenClass;
    child.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOWTEXT + 1);
    return RegisterClassW(&child) != 0;
}

}  // namespace

HWND openPictureWindow(const char16_t* title, int x, int y, bool children)
{
    // The static runs the registration once per process, since registering an existing class name
    // fails; its result is kept for later calls.
    static const bool registered = registerClasses();
    if (!registered) return nullptr;
    HWND w = CreateWindowExW(0, kClass, title, WS_POPUP | WS_VISIBLE, x, y, 160, 100, nullptr, nullptr, nullptr, nullptr);
    if (!w || !UpdateWindow(w)) return nullptr;
    if (!children) return w;
    HWND shown = CreateWindowExW(0, kChildClass, u"", WS_CHILD | WS_VISIBLE, 96, 6, 40, 20, w, nullptr, nullptr, nullptr);
    // Without WS_VISIBLE it stays hidden, and its own class brush would give it away if it were
    // composed into the picture.
    HWND hidden = CreateWindowExW(0, kHiddenClass, u"", WS_CHILD, 8, 60, 30, 30, w, nullptr, nullptr, nullptr);
    if (!shown || !hidden || !UpdateWindow(shown) || !UpdateWindow(hidden)) return nullptr;
    return w;
}

}  // namespace jmgdiplus::tests
