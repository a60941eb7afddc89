// Figures of the channel-strip editor panel on the GDI+ layer in the test host (median, 99th
// percentile and maximum, each beside the floor of the same work measured in the same run):
//  - a full repaint of the panel through a new onscreen canvas (target: median under 4 ms; floor:
//    the panel's bitmaps drawn alone through the same kind of canvas, one image per pane);
//  - one idle tick with the three meters moving and one parameter changed, redrawing what changed
//    (target: under 0.3 ms; floor: the same tick with nothing changed);
//  - the EQ graph's redraw after one drag step of the mid marker (target: under 1 ms; floor: the
//    response model's evaluation of the same curves alone).
// Run it on the offscreen platform (QT_QPA_PLATFORM=offscreen) in a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "jframework/gui_win.h"
#include "jframework/model_vubuffer.h"
#include "jframework/testing/testing_gui.h"
#include "jframework/testing/testing_host.h"
#include "jmwin32/testing.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"
#include "jstrip/strip_table.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;
using namespace jstrip;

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
    std::printf("%-46s median %8.2f us  p99 %8.2f us  max %9.2f us   (floor: median %7.2f, p99 %7.2f, max %9.2f)\n", what, f.median, f.p99,
                f.max, floor.median, floor.p99, floor.max);
}

// The plug-in as the host layer makes it: effect, storage, core (no unit).
struct Plugin {
    Plugin()
    {
        effect = factory.createEffect(&host);
        (void)factory.createParameterStorage(effect);
        core = static_cast<StripCompCore*>(factory.createPluginCore(effect));
        effect->attachPluginCore(core);
        effect->createVuBuffer(kStereoMeterCount);
        static_cast<JT4RParameterStorage*>(effect->getParameterStorage())->setActive(true);
    }
    ~Plugin()
    {
        effect->close();
        delete effect;
    }
    JNqrPluginFactory factory{true};
    RecordingEffectWrapper host;
    JEffect* effect = nullptr;
    StripCompCore* core = nullptr;
};

// The test host that hands an edit on into the storage, as the host layer's controller does.
class Host : public TestEditorHost {
public:
    void setParameterFromEditor(int32 index, float normalized) override
    {
        TestEditorHost::setParameterFromEditor(index, normalized);
        if (effect) effect->setParameterValue(index, normalized);
        edits.clear();
    }
};

}  // namespace

int main()
{
    sim::Machine::Options options;
    options.manualClock = true;
    sim::Machine machine(options);
    sim::ProcessScope scope(machine.createProcess(u"jstrip_editor_bench.exe"));
    machine.clock().advance(std::int64_t(1000) * 1000000);
    jmwin32::testing::resetInput();
    const int rounds = 2000;

    Plugin plugin;
    Host host;
    host.effect = plugin.effect;
    JDAX_VoxcellEditor editor(&host);
    if (!host.open(&editor)) {
        std::fprintf(stderr, "the editor does not open\n");
        return 1;
    }
    HWND window = host.window();

    // --- A full repaint ----------------------------------------------------------------------------
    {
        const Figures draw = measure(rounds, [&](int) {
            JWinGDIPlusOnscreenCanvasImp imp(window);
            JOnscreenCanvas canvas(&imp);
            editor.redraw(&canvas, GetTickCount());
        });
        JBitmap* back = editor.getBitmap("vlcs_bak.png");
        std::vector<JRect> panes;
        for (int32 i = 0; i < editor.controlCount(); ++i)
            if (editor.controlAt(i)->isVisible()) panes.push_back(editor.controlAt(i)->getBounds());
        const Figures floor = measure(rounds, [&](int) {
            JWinGDIPlusOnscreenCanvasImp imp(window);
            JOnscreenCanvas canvas(&imp);
            canvas.drawBitmap(back, {0, 0, kPanelWidth, kPanelHeight}, {0, 0});
            for (const JRect& r : panes) canvas.drawBitmap(back, r, {r.left, r.top});
        });
        print("full repaint of the panel", draw, floor);
    }

    // --- One idle tick: three meters moving and one parameter changed ---------------------------------
    {
        JVuBuffer* vu = plugin.effect->getVuBuffer();
        JParameterStorageBase* storage = plugin.effect->getParameterStorage();
        const Figures tick = measure(rounds, [&](int i) {
            storage->setValue(kAttack, static_cast<float>(i % 11) / 10.0f);
            for (int32 m = 0; m < kStereoMeterCount; ++m) vu->resetLevel(m, static_cast<float>((i + m) % 30) / 29.0f);
            SendMessageW(window, WM_TIMER, TestEditorHost::kIdleTimer, 0);
        });
        const Figures floor = measure(rounds, [&](int) { SendMessageW(window, WM_TIMER, TestEditorHost::kIdleTimer, 0); });
        print("idle tick, 3 meters and 1 parameter changed", tick, floor);
    }

    // --- The EQ graph after one drag step ---------------------------------------------------------------
    {
        auto* graph = dynamic_cast<JDAX_EqGraph*>(editor.findControl(kEqualizerGraphTag));
        if (!graph) return 1;
        JRect marker{};
        graph->markerRect(2, &marker);
        JPoint p{(marker.left + marker.right) / 2, (marker.top + marker.bottom) / 2};
        ScriptedEventImp scripted;
        JEvent event(&scripted);
        (void)graph->onMouseDown(&event, p, kButtonLeft, 0, 1000);
        const Figures step = measure(rounds, [&](int i) {
            p.y += i % 2 ? 1 : -1;
            (void)graph->onMouseMove(&event, p, kButtonLeft, 0, 1000);
            JWinGDIPlusOnscreenCanvasImp imp(window);
            JOnscreenCanvas canvas(&imp);
            graph->drawNow(&canvas, 1000);
        });
        (void)graph->onMouseUp(&event, p, 0, 0, 1000);
        volatile double sink = 0;
        const Figures floor = measure(rounds, [&](int) {
            for (int32 x = 302; x < 491; ++x) {
                const double f = graph->xToFrequency(x);
                for (int32 band = 0; band < 4; ++band) sink = sink + plugin.core->getMagnitude(f, band);
            }
        });
        print("EQ graph redraw after one drag step", step, floor);
    }
    host.close();
    return 0;
}
