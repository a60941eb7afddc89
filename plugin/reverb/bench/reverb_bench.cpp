// Figures of the reverb's model and graph (median, 99th percentile and maximum, each beside the
// floor of the same work measured in the same run):
//  - ReverbGraphModel::setParameters for the hall (target under 100 us; floor: the 1909 points'
//    ramps and exponentials with their logarithms computed in a plain loop);
//  - one REV ENV redraw of the graph, 60 columns, through an onscreen canvas of the editor's window
//    (target under 0.5 ms; floor: the background and the same LED cells drawn without the model);
//  - a setter followed by that redraw (target under 0.2 ms; floor as above).
// Run it on the offscreen platform (QT_QPA_PLATFORM=offscreen) in a Release build.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "jframework/gui_win.h"
#include "jframework/testing/testing_host.h"
#include "jmbase/bench.h"
#include "jreverb/reverb_editor.h"
#include "jreverb/reverb_plugin.h"
#include "jmwin32/testing.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace jreverb;
using jmbase::testing::measureLatency;
using jmbase::testing::printLatency;

}  // namespace

int main()
{
    sim::Machine::Options options;
    options.manualClock = true;
    sim::Machine machine(options);
    sim::ProcessScope scope(machine.createProcess(u"jreverb_bench.exe"));
    machine.clock().advance(std::int64_t(1000) * 1000000);
    jmwin32::testing::resetInput();
    const int rounds = 2000;
    double sink = 0.0;

    // --- setParameters of the hall ---------------------------------------------------------------
    {
        ReverbGraphModel model;
        const ReverbGraphSettings settings = initialGraphSettings(kHall);
        const ReverbDecayTable& t = reverbDecayTable(kHall);
        const auto set = measureLatency(rounds, [&](int i) {
            ReverbGraphSettings s = settings;
            s.decay = static_cast<int16>(40 + i % 20);
            model.setParameters(s);
            sink += model.curve()[100];
        });
        std::vector<float> plain(1909);
        const auto floor = measureLatency(rounds, [&](int) {
            for (int i = 1; i < 1909; ++i) {
                const int d = static_cast<int>(i * 44.1);
                double level;
                if (d <= t.rampSamples) {
                    level = t.rampSlope * d;
                } else {
                    const int past = d - t.rampSamples;
                    const int g = std::min(past / 4000, t.segmentCount - 1);
                    level = t.segments[g].amplitude * std::exp(static_cast<double>(t.segments[g].rate) * (past - 4000 * g));
                }
                plain[static_cast<std::size_t>(i)] = static_cast<float>(20.0 * std::log10(level));
            }
            sink += plain[100];
        });
        printLatency("setParameters, hall (1909 points)", set, floor);
    }

    // --- the graph's REV ENV redraw, alone and after a setter ------------------------------------
    {
        jframework::testing::RecordingEffectWrapper effectHost;
        const ReverbVariant& variant = reverbVariant(kBuildAulix);
        JNqrPluginFactory factory(variant);
        jframework::JEffect* effect = factory.createEffect(&effectHost);
        (void)factory.createParameterStorage(effect);
        jframework::testing::TestEditorHost host;
        host.effect = effect;
        JDAX_ReverbEditor editor(&host, variant);
        host.open(&editor);
        HWND window = host.window();
        JDAX_ReverbGraph* graph = editor.graph();
        jframework::JBitmap* back = editor.getBitmap(variant.background);
        jframework::JBitmap* led = editor.getBitmap("dxrv_led.png");
        if (!graph || !back || !led) {
            std::fprintf(stderr, "the editor's graph or pictures are missing\n");
            return 1;
        }
        const auto redraw = measureLatency(rounds, [&](int) {
            jframework::JWinGDIPlusOnscreenCanvasImp imp(window);
            jframework::JOnscreenCanvas canvas(&imp);
            graph->drawActive(&canvas, GetTickCount());
        });
        std::vector<LedDot> dots;
        envelopeDots(graph->model(), dots);
        const auto floor = measureLatency(rounds, [&](int) {
            jframework::JWinGDIPlusOnscreenCanvasImp imp(window);
            jframework::JOnscreenCanvas canvas(&imp);
            jframework::JOffscreenCanvas offscreen(&canvas, kGraphRect);
            offscreen.drawBitmap(back, kGraphRect, {kGraphRect.left, kGraphRect.top});
            for (const LedDot& d : dots) offscreen.drawBitmap(led, ledDotRect(d.column, d.height), {0, 3 * (d.row - 1)});
            canvas.drawCanvas(&offscreen, kGraphRect, {kGraphRect.left, kGraphRect.top});
        });
        printLatency("REV ENV redraw, 60 columns", redraw, floor);
        const auto setter = measureLatency(rounds, [&](int i) {
            graph->setValueIfTag(kDecay, static_cast<float>(i % 64) / 63.0f);
            jframework::JWinGDIPlusOnscreenCanvasImp imp(window);
            jframework::JOnscreenCanvas canvas(&imp);
            graph->drawActive(&canvas, GetTickCount());
        });
        printLatency("setDecay + REV ENV redraw", setter, floor);
        host.close();
        effect->close();
        delete effect;
    }
    std::printf("(checksum %g)\n", sink);
    return 0;
}
