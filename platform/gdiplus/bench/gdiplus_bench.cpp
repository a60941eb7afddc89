// The drawing paths of the plug-in canvases, each beside its floor (the same pixels moved without
// GDI or GDI+ around them) in the same run: BitBlt of a 560 x 315 memory DC into a window surface
// (floor: the rows copied), 40 DrawImage calls of 48 x 48 PNG frames (floor: QPainter drawing the
// same blocks), and a DrawString of a short label. Each reports the median, 99th percentile and
// maximum of its iterations (counters median_us, p99_us, max_us).
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <gdiplus.h>
#include <objidl.h>
#include <wingdi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "jmwin32/surface.h"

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

struct Started {
    ULONG_PTR token = 0;
    Started()
    {
        Gdiplus::GdiplusStartupInput input;
        (void)Gdiplus::GdiplusStartup(&token, &input, nullptr);  // the bench draws nothing without it and shows as much
    }
    ~Started() { Gdiplus::GdiplusShutdown(token); }
};

// Times each iteration of work and reports the distribution.
template <class F>
void timed(benchmark::State& state, F&& work)
{
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
}

void BM_BitBltIntoWindow(benchmark::State& state)
{
    HDC window = GetDC(benchWindow());
    HDC memory = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(window, 560, 315);
    HGDIOBJ old = SelectObject(memory, bitmap);
    timed(state, [&] { benchmark::DoNotOptimize(BitBlt(window, 0, 0, 560, 315, memory, 0, 0, SRCCOPY)); });
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(benchWindow(), window);
}
BENCHMARK(BM_BitBltIntoWindow)->Unit(benchmark::kMicrosecond);

void BM_BitBltFloorRowCopy(benchmark::State& state)
{
    std::vector<std::uint32_t> from(560 * 315, 0xFF000000u);
    auto surface = jmwin32::windowSurface(benchWindow());
    timed(state, [&] {
        for (int y = 0; y < 315; ++y) std::memcpy(surface->pixels.data() + y * surface->width, from.data() + y * 560, 560 * 4);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_BitBltFloorRowCopy)->Unit(benchmark::kMicrosecond);

// A 48 x 48 x 40 filmstrip with alpha, as PNG bytes on a stream, decoded by GDI+.
Gdiplus::Image* filmstrip()
{
    QImage strip(48, 48 * 40, QImage::Format_ARGB32);
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < 48; ++x) strip.setPixel(x, y, qRgba(x * 5, y % 256, 128, (x + y) % 256));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        strip.save(&buffer, "PNG");
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(png.size()));
    std::memcpy(GlobalLock(block), png.constData(), static_cast<std::size_t>(png.size()));
    (void)GlobalUnlock(block);  // the only lock
    IStream* stream = nullptr;
    (void)CreateStreamOnHGlobal(block, TRUE, &stream);  // a null stream gives an empty image, which the numbers would show
    Gdiplus::Image* image = Gdiplus::Image::FromStream(stream);
    if (stream) stream->Release();
    return image;
}

void BM_DrawImage40Frames(benchmark::State& state)
{
    Started s;
    Gdiplus::Image* strip = filmstrip();
    Gdiplus::Bitmap target(560, 315, Gdiplus::PixelFormat32bppPARGB);
    Gdiplus::Graphics g(&target);
    timed(state, [&] {
        for (int i = 0; i < 40; ++i) (void)g.DrawImage(strip, (i % 10) * 50, (i / 10) * 50, 0, i * 48, 48, 48, Gdiplus::UnitPixel);
    });
    delete strip;
}
BENCHMARK(BM_DrawImage40Frames)->Unit(benchmark::kMicrosecond);

void BM_DrawImageFloorQPainter(benchmark::State& state)
{
    QImage strip(48, 48 * 40, QImage::Format_ARGB32_Premultiplied);
    strip.fill(0x80402010u);
    QImage target(560, 315, QImage::Format_ARGB32_Premultiplied);
    target.fill(0);
    timed(state, [&] {
        QPainter p(&target);
        for (int i = 0; i < 40; ++i) p.drawImage(QPoint((i % 10) * 50, (i / 10) * 50), strip, QRect(0, i * 48, 48, 48));
    });
}
BENCHMARK(BM_DrawImageFloorQPainter)->Unit(benchmark::kMicrosecond);

void BM_DrawStringLabel(benchmark::State& state)
{
    Started s;
    Gdiplus::Bitmap target(560, 315, Gdiplus::PixelFormat32bppPARGB);
    Gdiplus::Graphics g(&target);
    Gdiplus::Font font(u"Arial", 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::SolidBrush brush(Gdiplus::Color(255, 0, 0, 0));
    timed(state, [&] { (void)g.DrawString(u"Reverb 1 -12.5 dB", -1, &font, Gdiplus::RectF(10, 10, 200, 20), nullptr, &brush); });
}
BENCHMARK(BM_DrawStringLabel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
