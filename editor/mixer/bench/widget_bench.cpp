// Figures of the whole mixer window (median, 99th percentile, maximum, with the floor of the same
// work measured in the same run), offscreen, on the recording parameter memory over the real
// engine and the scripted system:
//   1. a full repaint of the window (grabbed into an image). Floor: the grab of an empty widget of
//      the same size.
//   2. one meter report of 48 words from a worker thread (the service's receive thread) until every
//      meter of the window has taken its new bar (each changed meter repaints at once). Floor: as
//      many empty events posted from a worker thread and delivered.
//   3. a window built, shown and connected (identification, dumps, meters on), its posted values
//      delivered, then deleted. Floor: the memory initialised and an empty top-level widget shown
//      and deleted.
#include <QApplication>
#include <QStyleFactory>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "editor/testing/parmbank.h"
#include "editor/testing/system.h"
#include "jmbase/bench.h"
#include "meter_rounds.h"
#include "mixer/zudevwidget.h"
#include "qtwin/fonts.h"
#include "toolkit/meter.h"

namespace {

using Figures = jmbase::testing::LatencyFigures;
using jmbase::testing::measureLatency;
using jmbase::testing::printLatency;

void deliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    (void)qtwin::isolateFontconfig();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!qtwin::installFonts()) return 1;
    editor::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    editor::testing::ScriptedSystem system;
    editor::testing::ScriptedMainWindow mainWindow;
    mixer::zuDevSeams().createBank = [&]() -> IZuParmBank* {
        bank.AddRef();
        return &bank;
    };
    const quint64 unit = 0x000A0B0C11223344ull;
    IZuParmBank* published = nullptr;
    const auto makeWindow = [&] {
        auto w = std::make_unique<ZuDevWidget>(nullptr, 2, unit, &mainWindow, &system, &published);
        w->setAttribute(Qt::WA_DontShowOnScreen, true);
        w->show();
        if (!w->connectDevice()) return std::unique_ptr<ZuDevWidget>();
        deliverPosted();
        return w;
    };
    std::unique_ptr<ZuDevWidget> window = makeWindow();
    if (!window) return 1;
    // The meters on show (the hidden S/PDIF strips' meters wait for their mode).
    std::vector<MeterController*> meters;
    for (MeterController* m : window->findChildren<MeterController*>()) {
        auto* owner = qobject_cast<QWidget*>(m->parent());
        if (owner && owner->isVisible()) meters.push_back(m);
    }
    std::printf("window %dx%d, meters: %zu\n", window->width(), window->height(), meters.size());
    const int rounds = 1000;

    const Figures repaint = measureLatency(rounds / 4, [&](int) { (void)window->grab(); });
    QWidget empty;
    empty.setAttribute(Qt::WA_DontShowOnScreen, true);
    empty.resize(window->size());
    empty.show();
    const Figures repaintFloor = measureLatency(rounds / 4, [&](int) { (void)empty.grab(); });
    printLatency("full repaint of the mixer window", repaint, repaintFloor);

    const Figures report = mixer::bench::meterReportRounds(bank, meters, rounds);
    const Figures reportFloor = mixer::bench::postedEventRounds(meters.size(), rounds);
    printLatency("meter report of 48 words to every meter of the window", report, reportFloor);

    window.reset();
    deliverPosted();
    const Figures build = measureLatency(rounds / 20, [&](int) {
        std::unique_ptr<ZuDevWidget> w = makeWindow();
        w.reset();
        deliverPosted();
        bank.clearLogs();
    });
    const Figures buildFloor = measureLatency(rounds / 20, [&](int) {
        (void)bank.Initialize(1, 0, 0);
        auto w = std::make_unique<QWidget>();
        w->setAttribute(Qt::WA_DontShowOnScreen, true);
        w->resize(987, 499);
        w->show();
        w.reset();
        deliverPosted();
    });
    printLatency("mixer window built, connected and deleted", build, buildFloor);
    mixer::zuDevSeams() = mixer::ZuDevSeams{};
    return 0;
}
