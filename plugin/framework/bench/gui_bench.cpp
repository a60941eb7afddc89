// Figures of the framework on the GDI+ layer in the test host (median, 99th percentile and maximum,
// each beside the floor of the same work measured in the same run):
//  - a full drawAll of a 560 x 315 panel of 40 bitmap panes through a new onscreen canvas (floor:
//    the same 41 images drawn with GDI+ into a memory context and copied to the window);
//  - one step of a dial drag: the mouse message, the dial's broadcast, the editor, the host double,
//    the dial's redraw and its copy to the window (floor: a message to a window that does nothing,
//    and one 48 x 48 image drawn and copied through an onscreen canvas);
//  - one idle tick polling 30 parameters and 8 meters with one parameter and the meters changed,
//    redrawing what changed (floor: the same tick with nothing changed).
// Run it on the offscreen platform (QT_QPA_PLATFORM=offscreen) in a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "jframework/demo/demo.h"
#include "jframework/gui_dials.h"
#include "jframework/gui_textedit.h"
#include "jframework/model_storage.h"
#include "jframework/model_vubuffer.h"
#include "jframework/testing/testing_gui.h"
#include "jframework/testing/testing_host.h"
#include "jmwin32/testing.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;

struct Figures {
    double median, p99, max;
};

Figures measure(int rounds, const std::function<void(int)>& work)
{
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work(i);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back()};
}

void print(const char* what, const Figures& f, const Figures& floor)
{
    std::printf("%-44s median %8.2f us  p99 %8.2f us  max %9.2f us   (floor: median %7.2f, p99 %7.2f, max %9.2f)\n", what, f.median, f.p99,
                f.max, floor.median, floor.p99, floor.max);
}

// 30 continuous parameters and 8 meters.
constexpr int32 kParameters = 30;
constexpr int32 kMeters = 8;
float plain(float n, float lo, float hi)
{
    return lo + n * (hi - lo);
}
float normalized(float p, float lo, float hi)
{
    return (p - lo) / (hi - lo);
}
const JValueConverters kLinear{nullptr, plain, normalized};

struct BenchPlugin {
    BenchPlugin() : effect(new JEffect(&host))
    {
        for (int32 i = 0; i < kParameters; ++i) defs[i] = {kParameterContinuous, 0.0f, 1.0f, 0.0f, "P", "", &kLinear, nullptr, 0};
        program = {"Init", values};
        effect->attachParameterStorage(new JParameterStorageBase(), defs, &program, 1, kParameters);
        effect->createVuBuffer(kMeters);
    }
    ~BenchPlugin()
    {
        effect->close();
        delete effect;
    }
    RecordingEffectWrapper host;
    JEffect* effect;
    JParameterDef defs[kParameters];
    float values[kParameters] = {};
    JProgramDef program{};
};

LRESULT CALLBACK quietProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

}  // namespace

int main()
{
    sim::Machine::Options options;
    options.manualClock = true;
    sim::Machine machine(options);
    sim::ProcessScope scope(machine.createProcess(u"jframework_gui_bench.exe"));
    machine.clock().advance(std::int64_t(1000) * 1000000);
    jmwin32::testing::resetInput();
    const int rounds = 2000;

    // --- A full drawAll of 40 bitmap panes -------------------------------------------------------
    {
        BenchPlugin plugin;
        TestEditorHost host;
        host.effect = plugin.effect;
        TestGuiEditor editor(&host);
        editor.build = [](TestGuiEditor& e) {
            e.addControl(JBitmapPicture::create(&e, {0, 0, demo::kDemoWidth, demo::kDemoHeight}, kNoTag, e.getBitmap("demo_back"), {0, 0}));
            for (int32 i = 0; i < 40; ++i) {
                const int32 x = 8 + (i % 10) * 54, y = 8 + (i / 10) * 74;
                e.addControl(JBitmapPicture::create(&e, {x, y, x + 48, y + 48}, kNoTag, e.getBitmap("tile"), {0, 0}));
            }
        };
        host.open(&editor);
        HWND window = host.window();
        const Figures draw = measure(rounds, [&](int) {
            JWinGDIPlusOnscreenCanvasImp imp(window);
            JOnscreenCanvas canvas(&imp);
            editor.redraw(&canvas, GetTickCount());
        });
        JWinGDIPlusBitmapImp back(nullptr, "demo_back"), tile(nullptr, "tile");
        const Figures floor = measure(rounds, [&](int) {
            HDC dc = GetDC(window);
            HDC memory = CreateCompatibleDC(dc);
            HBITMAP bitmap = CreateCompatibleBitmap(dc, demo::kDemoWidth, demo::kDemoHeight);
            HGDIOBJ old = SelectObject(memory, bitmap);
            {
                Gdiplus::Graphics g(memory);
                (void)g.DrawImage(back.getImage(), Gdiplus::Rect(0, 0, demo::kDemoWidth, demo::kDemoHeight), 0, 0, demo::kDemoWidth,
                                  demo::kDemoHeight, Gdiplus::UnitPixel, nullptr);
                BitBlt(dc, 0, 0, demo::kDemoWidth, demo::kDemoHeight, memory, 0, 0, SRCCOPY);
                for (int32 i = 0; i < 40; ++i) {
                    const int32 x = 8 + (i % 10) * 54, y = 8 + (i / 10) * 74;
                    (void)g.DrawImage(tile.getImage(), Gdiplus::Rect(x, y, 48, 48), 0, 0, 48, 48, Gdiplus::UnitPixel, nullptr);
                    BitBlt(dc, x, y, 48, 48, memory, x, y, SRCCOPY);
                }
            }
            SelectObject(memory, old);
            DeleteObject(bitmap);
            DeleteDC(memory);
            ReleaseDC(window, dc);
        });
        print("drawAll, 560 x 315, 40 bitmap panes", draw, floor);
        host.close();
    }

    // --- One step of a dial drag on the demo panel ---------------------------------------------------
    {
        demo::DemoPlugin plugin;
        TestEditorHost host;
        host.effect = plugin.effect();
        demo::DemoEditor editor(&host);
        host.open(&editor);
        HWND window = host.window();
        const JPoint centre{(demo::kDialRect.left + demo::kDialRect.right) / 2, (demo::kDialRect.top + demo::kDialRect.bottom) / 2};
        jmwin32::testing::moveMouse(centre.x, centre.y);
        jmwin32::testing::mouseDown();
        host.pump();
        const Figures step = measure(rounds, [&](int i) {
            const int x = centre.x + ((i % 40) < 20 ? -20 : 20);
            const int y = centre.y - 20 + (i % 20);
            SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
            if (host.edits.size() > 1000) host.edits.clear();
        });
        jmwin32::testing::mouseUp();
        host.pump();
        WNDCLASSW c{};
        c.lpfnWndProc = quietProc;
        c.lpszClassName = u"JFrameworkBenchQuiet";
        RegisterClassW(&c);
        HWND quiet = CreateWindowExW(0, u"JFrameworkBenchQuiet", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        JWinGDIPlusBitmapImp strip(nullptr, "dial_strip");
        const Figures floor = measure(rounds, [&](int i) {
            SendMessageW(quiet, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(i % 50, 5));
            JWinGDIPlusOnscreenCanvasImp imp(window);
            imp.drawBitmap(&strip, demo::kDialRect, {0, 48 * (i % 11)});
        });
        DestroyWindow(quiet);
        print("dial drag step (message to the window's pixels)", step, floor);
        host.close();
    }

    // --- One idle tick over 30 parameters and 8 meters ---------------------------------------------
    {
        BenchPlugin plugin;
        TestEditorHost host;
        host.effect = plugin.effect;
        TestGuiEditor editor(&host);
        editor.build = [](TestGuiEditor& e) {
            e.addControl(JBitmapPicture::create(&e, {0, 0, demo::kDemoWidth, demo::kDemoHeight}, kNoTag, e.getBitmap("demo_back"), {0, 0}));
            JBitmap* dial = e.getBitmap("dial_strip");
            JBitmap* meter = e.getBitmap("meter_strip");
            for (int32 i = 0; i < kParameters; ++i) {
                const int32 x = 8 + (i % 10) * 54, y = 8 + (i / 10) * 56;
                auto* d = new JAnimDial(&e, {x, y, x + 48, y + 48}, i);
                d->getFilmstrip().setActiveFilmstrip(dial, 11, 48, {0, 0});
                e.addControl(d);
            }
            for (int32 i = 0; i < kMeters; ++i) {
                auto* m = new JAnimVuMeter(&e, {8 + 20 * i, 200, 20 + 20 * i, 280}, i);
                m->getFilmstrip().setActiveFilmstrip(meter, 16, 80, {0, 0});
                e.addMeterToRoot(m);
            }
        };
        host.open(&editor);
        HWND window = host.window();
        JVuBuffer* vu = plugin.effect->getVuBuffer();
        const Figures tick = measure(rounds, [&](int i) {
            plugin.effect->setHostParameter(i % kParameters, static_cast<float>(i % 11) / 10.0f);
            for (int32 m = 0; m < kMeters; ++m) vu->resetLevel(m, static_cast<float>((i + m) % 16) / 15.0f);
            SendMessageW(window, WM_TIMER, TestEditorHost::kIdleTimer, 0);
        });
        const Figures floor = measure(rounds, [&](int) { SendMessageW(window, WM_TIMER, TestEditorHost::kIdleTimer, 0); });
        print("idle tick, 30 parameters, 8 meters, redrawn", tick, floor);
        host.close();
    }
    return 0;
}
