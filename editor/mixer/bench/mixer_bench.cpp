// Mixer latency figures (median, 99th percentile, maximum, with the floor of the same work measured
// in the same run), offscreen, on the recording parameter memory over the real engine:
//   1. one meter report of 48 words, from the moment a worker thread (the service's receive thread)
//      hands it to the observers until the GUI thread has handled every meter event and repainted
//      the 24 meters of the Mic, ADAT and master sections (every bar changes each round). Floor:
//      the hand-over and delivery of 24 empty posted events.
//   2. a bus switch of every strip of those sections (the output selector's signal): the re-binding
//      of the bus controls and the delivery of their first values. Floor: the same slots called
//      with the "EXT FX" tab, which re-binds nothing.
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "jmbase/bench.h"
#include "meter_rounds.h"
#include "mixer/render.h"
#include "mixer/sections.h"
#include "mixer/strips.h"
#include "qtwin/bench.h"
#include "toolkit/meter.h"

using namespace toolkit;

namespace {

using Figures = jmbase::testing::LatencyFigures;
using jmbase::testing::measureLatency;
using jmbase::testing::printLatency;

}  // namespace

int main(int argc, char** argv)
{
    qtwin::testing::BenchApplication app(argc, argv);
    if (!app.ready()) return 1;
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    QString error;
    mixer::RenderOptions mic{QStringLiteral("mic")}, adat{QStringLiteral("adat")}, master{QStringLiteral("master")};
    adat.settings = {{200, 0, 3}};  // both S/PDIF strips shown
    auto micPanel = mixer::buildPanel(mic, &bank, &error);
    auto adatPanel = mixer::buildPanel(adat, &bank, &error);
    auto masterPanel = mixer::buildPanel(master, &bank, &error);
    if (!micPanel || !adatPanel || !masterPanel) return 1;
    std::vector<MeterController*> meters;
    for (QWidget* p : {micPanel.get(), adatPanel.get(), masterPanel.get()})
        for (MeterController* m : p->findChildren<MeterController*>()) meters.push_back(m);
    std::printf("meters: %zu\n", meters.size());
    const int rounds = 2000;

    const Figures report = mixer::bench::meterReportRounds(bank, meters, rounds);
    const Figures reportFloor = mixer::bench::postedEventRounds(meters.size(), rounds);
    printLatency("meter report of 48 words to 24 meters", report, reportFloor);

    const auto switchAll = [&](int tab) {
        for (QWidget* p : {micPanel.get(), adatPanel.get(), masterPanel.get()}) mixer::showOutput(p, tab);
        QCoreApplication::sendPostedEvents();
    };
    const Figures busSwitch = measureLatency(rounds / 4, [&](int i) { switchAll(i % 10); });
    const Figures busFloor = measureLatency(rounds / 4, [&](int) { switchAll(10); });
    printLatency("bus switch re-binding every strip", busSwitch, busFloor);
    return 0;
}
