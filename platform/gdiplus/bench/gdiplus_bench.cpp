// BitBlt of a 560 x 315 memory DC into a window surface, and 40 DrawImage calls of 48 x 48 frames.
#include <benchmark/benchmark.h>

#include <gdiplus.h>
#include <wingdi.h>

namespace {

LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProcW(h, m, w, l);
}

HWND benchWindow()
{
    static HWND window = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = u"JmGdiBench";
        RegisterClassW(&wc);
        return CreateWindowExW(0, u"JmGdiBench", u"bench", WS_POPUP, 0, 0, 560, 315, nullptr, nullptr, nullptr, nullptr);
    }();
    return window;
}

void BM_BitBltIntoWindow(benchmark::State& state)
{
    HDC window = GetDC(benchWindow());
    HDC memory = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(window, 560, 315);
    HGDIOBJ old = SelectObject(memory, bitmap);
    for (auto _ : state) benchmark::DoNotOptimize(BitBlt(window, 0, 0, 560, 315, memory, 0, 0, SRCCOPY));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(benchWindow(), window);
}
BENCHMARK(BM_BitBltIntoWindow)->Unit(benchmark::kMicrosecond);

void BM_DrawImage40Frames(benchmark::State& state)
{
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    (void)Gdiplus::GdiplusStartup(&token, &input, nullptr);
    Gdiplus::Bitmap strip(48, 48 * 40, Gdiplus::PixelFormat32bppPARGB);
    Gdiplus::Bitmap target(560, 315, Gdiplus::PixelFormat32bppPARGB);
    Gdiplus::Graphics g(&target);
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i) (void)g.DrawImage(&strip, (i % 10) * 50, (i / 10) * 50, 0, i * 48, 48, 48, Gdiplus::UnitPixel);
    }
    Gdiplus::GdiplusShutdown(token);
}
BENCHMARK(BM_DrawImage40Frames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
