// The test effect's editor (jmtestfx: the framework's demo panel behind the host layer's wrappers)
// in a vst3host editor window, each figure beside its floor, measured in turns in the same run:
//  - a full repaint through the frame: the frame's window invalidated and updated (its WM_PAINT:
//    the frame, the view's control and the panel's drawAll onto the window); target: median under
//    4 ms; floor: the same panel's drawAll through the framework's test host (its WM_PAINT);
//  - one 20 ms view tick with nothing changed: the machine's clock on by 20 ms and the thread's
//    timers run (the view's tick with its hover move, the panel's idle and the frame's idle, and
//    the controller's timer); target: under 0.1 ms; floor: the panel's onIdle alone.
// The processor takes its service from the host extension (ht_extension_u, as vst3host --extension
// runs it); the panel of the floor is the same class on the demo's own plug-in, in this program.
// Run it on the offscreen platform (QT_QPA_PLATFORM=offscreen) in a Release build.
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jframework/demo/demo.h"
#include "jframework/gui_win.h"
#include "jframework/testing/testing_host.h"
#include "jmbase/bench.h"
#include "jmwin32/testing.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "vst3host/classes.h"
#include "vst3host/editorhost.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;
using jmbase::testing::latencyFigures;
using jmbase::testing::printLatency;
using jmbase::testing::timeMicroseconds;

constexpr int kRounds = 2000;

int fail(const std::string& what)
{
    std::fprintf(stderr, "quellmark_editor_bench: %s\n", what.c_str());
    return 1;
}

void repaint(HWND window)
{
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

}  // namespace

int main()
{
    sim::Machine::Options options;
    options.manualClock = true;
    sim::Machine machine(options);
    sim::ProcessScope scope(machine.createProcess(u"quellmark_editor_bench.exe"));
    machine.clock().advance(std::int64_t(1000) * 1000000);
    jmwin32::testing::resetInput();

    std::string error;
    vst3host::ExtensionHost extension;
    vst3host::ClassManager classes;
    if (!classes.addModule(HTEXT_MODULE, &error) || !classes.addModule(JMTESTFX_MODULE, &error) || !extension.start(HTEXT_MODULE, &error) ||
        !extension.startDeviceIntegration(&error))
        return fail(error);
    const vst3host::Module& fx = *classes.modules()[1];
    const vst3host::ClassInfo* cls = fx.findClass("Test FX", kVstAudioEffectClass);
    if (!cls) return fail("the test effect has no \"Test FX\"");
    auto plugin = vst3host::Plugin::create(fx, *cls, &error, &classes);
    if (!plugin) return fail(error);
    int result = 0;
    {
        IPlugView* view = plugin->controller()->createView("editor");
        if (!view) return fail("\"Test FX\" has no editor");
        vst3host::EditorWindow window(u"Test FX");
        const bool opened = window.open(view, &error);
        view->release();  // the window holds it while open
        if (!opened) return fail(error);
        const auto pass = [&](int ms) {
            machine.clock().advance(std::int64_t(ms) * 1000000);
            vst3host::dispatchMessages();
        };
        pass(100);
        // The frame's window: the one the view's parent shows at its top left.
        RECT r{};
        GetWindowRect(window.parent(), &r);
        HWND frame = WindowFromPoint({r.left + 4, r.top + 4});
        if (!frame || frame == window.parent()) return fail("the view made no frame window");

        // The floor's panel in the framework's test host, beside the host window; its own idle
        // timer stops, so that the clock moves only the host's timers below.
        jframework::demo::DemoPlugin demoPlugin;
        jframework::testing::TestEditorHost testHost;
        testHost.effect = demoPlugin.effect();
        jframework::demo::DemoEditor demo(&testHost);
        if (!testHost.open(&demo, r.right + 40, r.top)) return fail("the demo panel does not open in the test host");
        KillTimer(testHost.window(), jframework::testing::TestEditorHost::kIdleTimer);
        testHost.pump();

        std::vector<double> through, direct;
        through.reserve(kRounds);
        direct.reserve(kRounds);
        for (int i = 0; i < kRounds; ++i) {
            through.push_back(timeMicroseconds([&] { repaint(frame); }));
            direct.push_back(timeMicroseconds([&] { repaint(testHost.window()); }));
        }
        printLatency("full repaint of the demo panel through the frame", latencyFigures(through), latencyFigures(direct));

        jframework::JWinGDIEventImp imp(testHost.window());
        jframework::JEvent event(&imp);
        std::vector<double> ticks, idle;
        ticks.reserve(kRounds);
        idle.reserve(kRounds);
        for (int i = 0; i < kRounds; ++i) {
            ticks.push_back(timeMicroseconds([&] { pass(20); }));
            idle.push_back(timeMicroseconds([&] {
                jframework::JPoint p{0, 0};
                imp.getCurrentMousePosition(&p);
                demo.onIdle(&event, p, imp.getMouseButtons(), imp.getModifiers(), imp.getTime());
            }));
        }
        printLatency("one 20 ms view tick, nothing changed", latencyFigures(ticks), latencyFigures(idle));
        if (demo.needsRedraw()) result = fail("the floor's panel had something to draw");
        testHost.close();
        window.close();
    }
    // Timer messages posted before the editor's and the controller's timers stopped still name the
    // module's code: they go before it unloads.
    plugin.reset();
    vst3host::dispatchMessages();
    return result;
}
