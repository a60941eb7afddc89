// A frame's paint: a 560 x 315 frame with 40 views, each drawing a 48 x 48 bitmap background,
// painted through WM_PAINT (the update region, BeginPaint, a drawing context on the paint DC, the
// container's walk with its clips, EndPaint), beside the floor measured in turns with it in the
// same run: the 40 DrawImage calls alone on a Graphics of the window's DC. Target: under 3 ms
// median. Counters frame_* and floor_* (median, p99, max in microseconds).
#include <benchmark/benchmark.h>

#include <gdiplus.h>
#include <windows.h>

#include <vector>

#include "fenestra/frame.h"
#include "jmbase/bench.h"

namespace {

using namespace Fenestra;

LRESULT CALLBACK hostProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProcW(h, m, w, l);
}

void BM_FramePaint(benchmark::State& state)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = hostProc;
    wc.lpszClassName = u"FenestraBenchHost";
    RegisterClassW(&wc);
    HWND host =
        CreateWindowExW(0, u"FenestraBenchHost", u"bench", WS_POPUP | WS_VISIBLE, 0, 0, 560, 315, nullptr, nullptr, nullptr, nullptr);
    auto* frame = new CFrame(CRect(0, 0, 560, 315), host, nullptr);
    auto* tile = new CBitmap(CResourceDescription("tile"));
    if (tile->getWidth() != 48) {
        state.SkipWithError("the tile picture is missing");
        return;
    }
    std::vector<CRect> places;
    for (int i = 0; i < 40; ++i) {
        const CRect r(10 + (i % 10) * 54, 10 + (i / 10) * 74, 10 + (i % 10) * 54 + 48, 10 + (i / 10) * 74 + 48);
        places.push_back(r);
        auto* v = new CView(r);
        v->setBackground(tile);
        (void)frame->addView(v);  // 40 views in a frame: never refused
    }
    HWND window = frame->getSystemWindow();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    HDC dc = GetDC(window);
    auto* graphics = new Gdiplus::Graphics(dc);
    std::vector<double> paints, floors;
    paints.reserve(1 << 16);
    floors.reserve(1 << 16);
    for (auto _ : state) {
        paints.push_back(jmbase::testing::timeMicroseconds([&] {
            InvalidateRect(window, nullptr, FALSE);
            UpdateWindow(window);
        }));
        floors.push_back(jmbase::testing::timeMicroseconds([&] {
            for (const CRect& r : places)
                benchmark::DoNotOptimize(
                    graphics->DrawImage(tile->getBitmap(), Gdiplus::Rect(r.left, r.top, 48, 48), 0, 0, 48, 48, Gdiplus::UnitPixel));
        }));
    }
    delete graphics;
    ReleaseDC(window, dc);
    tile->forget();
    delete frame;
    DestroyWindow(host);
    const auto p = jmbase::testing::latencyFigures(paints);
    const auto f = jmbase::testing::latencyFigures(floors);
    jmbase::testing::reportLatency(state, "frame_", p);
    jmbase::testing::reportLatency(state, "floor_", f);
    jmbase::testing::printLatency("frame paint, 560 x 315 with 40 bitmap views", p, f);
}
BENCHMARK(BM_FramePaint)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
