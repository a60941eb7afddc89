// The whole mixer window's figures (median, 99th percentile and maximum beside the floor of the
// same work measured in the same run), offscreen, the window made by the plug-in object:
//   1. a full repaint of the HT470DS window (every section and strip painted into a picture of
//      the window's size). Floor: the same for a plain widget of that size.
//   2. one meter report of 48 words from a worker thread (the service's receive thread) until
//      every meter of the window has its new bar painted (the window's bank is the recording
//      parameter memory, which delivers meter reports as the service does). Floor: as many empty
//      events posted from the same worker thread and delivered.
//   3. a window built and connected offline on the ParmBank server (useDriver 0: the connect fails
//      and the window goes on), every posted event delivered, then destroyed. Floor: a ParmBank
//      object made, initialised and released, and a plain widget of the window's size shown.
#include <QApplication>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "jmbase/bench.h"
#include "mixer/base.h"
#include "mixer/zudevwidget.h"
#include "parmbank/testing/unit_bed.h"
#include "qtwin/bench.h"
#include "rhodsp.h"
#include "toolkit/meter.h"

using namespace toolkit;

namespace {

using Figures = jmbase::testing::LatencyFigures;
using jmbase::testing::measureLatency;
using jmbase::testing::printLatency;

// The editor's side: no units listed, nothing to move.
class Host : public IZuSystem, public IZuMainWindow {
public:
    void addObserver(ISystemObserver*) override {}
    void removeObserver(ISystemObserver*) override {}
    bool getSystemStatus(ZuSystemStatus*) override { return false; }
    quint32 setDigitalIoMode(quint64, quint32) override { return 0; }
    bool getDigitalIoMode(quint64, quint32*) override { return false; }
    bool getSampleRate(quint32*) override { return false; }
    bool openUpdatePage(quint32) override { return false; }
    void resizeBy(const QSize&) override {}
    void moveBy(const QPoint&) override {}
    void showBlind(bool) override {}
    void closeSetup() override {}
    bool closeEditor() override { return true; }
    bool isBlocked() override { return false; }
};

class Empty : public QObject {
public:
    int seen = 0;

protected:
    void customEvent(QEvent*) override { ++seen; }
};

void deliver()
{
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    qtwin::testing::BenchApplication app(argc, argv);
    if (!app.ready()) return 1;
    Host host;
    RHODSP root;
    QWidget editorWindow;
    editorWindow.setAttribute(Qt::WA_DontShowOnScreen, true);
    editorWindow.resize(1000, 520);
    editorWindow.show();

    // 1 and 2: the window on the recording memory, connected.
    auto* bank = new parmbank::testing::RecordingParmBank;
    mixer::zuDevSeams().createBank = [bank]() -> IZuParmBank* {
        bank->AddRef();
        return bank;
    };
    IZuDevice* unit = nullptr;
    auto* widget = qobject_cast<ZuDevWidget*>(root.createDeviceWidget(&editorWindow, 0, &host, &host, &unit));
    if (!widget || !unit || !unit->connectDevice()) return 1;
    widget->show();  // as the editor shows the unit it selects
    deliver();
    std::vector<MeterController*> meters;
    for (MeterController* m : widget->findChildren<MeterController*>())
        if (m->isVisible()) meters.push_back(m);
    std::printf("window %dx%d, meters: %zu\n", widget->width(), widget->height(), meters.size());

    const int paints = 300;
    QImage target(widget->size(), QImage::Format_ARGB32_Premultiplied);
    const Figures repaint = measureLatency(paints, [&](int) { widget->render(&target); });
    QWidget plain;
    plain.setAttribute(Qt::WA_DontShowOnScreen, true);
    plain.resize(widget->size());
    plain.show();
    const Figures repaintFloor = measureLatency(paints, [&](int) { plain.render(&target); });
    printLatency("full repaint of the HT470DS window", repaint, repaintFloor);

    // The receive thread lives for the run; each round hands it one piece of work.
    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> work;
    bool quit = false;
    std::thread receive([&] {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            wake.wait(g, [&] { return quit || work; });
            if (quit) return;
            auto job = std::move(work);
            work = nullptr;
            g.unlock();
            job();
            g.lock();
        }
    });
    const auto onReceiveThread = [&](std::function<void()> job) {
        {
            std::lock_guard<std::mutex> g(lock);
            work = std::move(job);
        }
        wake.notify_one();
    };
    const int rounds = 1000;
    const Figures report = measureLatency(rounds, [&](int i) {
        const int want = (i & 1) ? 0x7FFF : 0x0400;
        onReceiveThread([&bank, want] { bank->reportMeter(std::vector<int32_t>(48, want)); });
        while (!std::all_of(meters.begin(), meters.end(), [&](MeterController* m) { return m->lastBar() == want; }))
            QCoreApplication::processEvents();
    });
    Empty sink;
    const Figures reportFloor = measureLatency(rounds, [&](int i) {
        const size_t n = meters.size();
        onReceiveThread([&sink, n] {
            for (size_t k = 0; k < n; ++k) QCoreApplication::postEvent(&sink, new QEvent(QEvent::User));
        });
        const int want = static_cast<int>((i + 1) * meters.size());
        while (sink.seen < want) QCoreApplication::processEvents();
    });
    {
        std::lock_guard<std::mutex> g(lock);
        quit = true;
    }
    wake.notify_one();
    receive.join();
    printLatency("meter report of 48 words to every meter of the window", report, reportFloor);
    delete widget;
    delete unit;
    deliver();
    mixer::zuDevSeams() = mixer::ZuDevSeams{};
    bank->Release();

    // 3: built and connected offline on the ParmBank server.
    if (parmbank::testing::CallExport(parmbank::testing::ParmBankModule(), "DllRegisterServer") != S_OK) return 1;
    (void)MySettings().setValue(QStringLiteral("useDriver"), 0);
    const int builds = 40;
    const Figures build = measureLatency(builds, [&](int) {
        IZuDevice* u = nullptr;
        QWidget* w = root.createDeviceWidget(&editorWindow, 0, &host, &host, &u);
        if (u) (void)u->connectDevice();
        deliver();
        delete w;
        delete u;
        deliver();
    });
    const Figures buildFloor = measureLatency(builds, [&](int) {
        auto* b = static_cast<IZuParmBank*>(createComObject(IID_IZuParmBank, CLSID_ParmBank));
        if (b) {
            (void)b->Initialize(1, 0, 0);
            b->Release();
        }
        auto* w = new QWidget(&editorWindow);
        w->resize(987, 499);
        w->show();
        deliver();
        delete w;
        deliver();
    });
    printLatency("window built and connected offline, then destroyed", build, buildFloor);
    (void)MySettings().remove(QStringLiteral("useDriver"));
    return 0;
}
