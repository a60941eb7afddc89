// Toolkit latency figures (median, 99th percentile, maximum, with the floor of the same work
// measured in the same run):
//   1. writeValue on a bound control until its paramChangeEvent has the value: the write through
//      the parameter memory (a real ParmBank when the tree has one, else the recording parameter
//      memory over the same engine), the observer's post and the GUI thread's delivery. Floor: the
//      post and delivery of the same event alone.
//   2. painting a widget of 200 controls for an update rectangle holding one of them. Floor: the
//      same paint of a widget without controls.
//   3. one meter message for 24 attached meters, from the moment the receive thread hands it to the
//      model service's observers until the GUI thread has handled every MeterEvent: with no segment
//      count changed, and with every count changed (the repaints of 24 type-4 meters included).
//      Floor: the same hand-over and delivery of 24 empty posted events.
//   4. one mouse move of a mode-0 dial drag (48 x 48 cells, 101 rows) from the event to the
//      re-rendered face. Floor: the same move to the dial while it is not dragging.
//   5. opening the popup of a CustomComboBoxController of 63 items with its scroll bar, until its
//      first paint has run. Floor: opening and painting an empty popup window of the same size.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "jmbase/bench.h"

#include "parmbank/testing/recording_bank.h"
#include "gallery.h"
#include "parmbank/param_table.h"
#include "qtwin/bench.h"
#include "toolkit/buttons.h"
#include "toolkit/combobox.h"
#include "toolkit/dial.h"
#include "toolkit/labels.h"
#include "toolkit/meter.h"

#ifdef JM_HAVE_PARMBANK
#include <objbase.h>
#endif

using namespace toolkit;

namespace {

using Figures = jmbase::testing::LatencyFigures;
using jmbase::testing::latencyFigures;
using jmbase::testing::measureLatency;
using jmbase::testing::printLatency;

class Probe : public AbstractController {
public:
    explicit Probe(QWidget* owner) : AbstractController(owner) {}
    void paramChangeEvent(ParamChangeEvent* e) override { last = e->value(); }
    int last = -1;
};

void benchWriteValue(QWidget& host, IZuParmBank* bank, const char* label)
{
    Probe control(&host);
    control.setParameter(parmbank::ChSendBus1Level, 0, bank);
    QCoreApplication::sendPostedEvents(&control);
    const Figures bound = measureLatency(20000, [&](int i) {
        const int v = i % 128;
        control.writeValue(v == control.last ? (v + 1) % 128 : v);
        QCoreApplication::sendPostedEvents();  // what one pass of the event loop delivers
    });
    const Figures floor = measureLatency(20000, [&](int i) {
        QCoreApplication::postEvent(&control, new ParamChangeEvent(i % 128, QStringLiteral("-6.0dB")));
        QCoreApplication::sendPostedEvents();  // what one pass of the event loop delivers
    });
    printLatency(label, bound, floor);
    control.setParameter(0, 0, nullptr);
}

class Strip : public AbstractControllerWidget {
public:
    explicit Strip(int controls)
    {
        resize(400, 500);
        for (int i = 0; i < controls; ++i) {
            auto* label = new LabelController(this, QRect((i % 10) * 40, (i / 10) * 25, 38, 22));
            label->setText(QStringLiteral("Ch %1").arg(i));
            label->background = QColor(50, 50, 50);
            label->textColor = Qt::white;
            label->setFont(QFont(QStringLiteral("Arial"), 8));
            addController(label);
        }
    }
};

void benchPaint()
{
    Strip full(200), empty(0);
    QImage target(400, 500, QImage::Format_ARGB32_Premultiplied);
    const QRegion one(QRect(5 * 40 + 2, 7 * 25 + 2, 20, 10));  // inside control 75
    auto paint = [&](Strip& strip) {
        return measureLatency(5000, [&](int) { strip.render(&target, QPoint(), one, QWidget::DrawChildren); });
    };
    (void)paint(full);  // warm-up: glyph caches
    const Figures floor = paint(empty);
    const Figures f = paint(full);
    printLatency("paint of a 200-control widget, update rectangle holding one", f, floor);
}

// The receive thread of the benchmark: it spins (as a thread that has just received a message is
// awake) until asked, then runs one delivery and notes when it began.
class ReceiveThread {
public:
    explicit ReceiveThread(std::function<void()> work) : work_(std::move(work)), thread_([this] { run(); }) {}
    ~ReceiveThread()
    {
        quit_ = true;
        thread_.join();
    }
    // One delivery; returns when the receive thread has handed it over, with its start time.
    std::chrono::steady_clock::time_point deliver()
    {
        const int round = ++asked_;
        while (done_.load(std::memory_order_acquire) != round) {}
        return start_;
    }

private:
    void run()
    {
        int seen = 0;
        while (!quit_.load(std::memory_order_relaxed)) {
            if (asked_.load(std::memory_order_acquire) == seen) continue;
            ++seen;
            start_ = std::chrono::steady_clock::now();
            work_();
            done_.store(seen, std::memory_order_release);
        }
    }
    std::function<void()> work_;
    std::atomic<int> asked_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> quit_{false};
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

Figures measureDeliveries(int rounds, ReceiveThread& receive, const std::function<void(int)>& before)
{
    std::vector<double> us;
    us.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        before(i);
        const auto start = receive.deliver();
        QCoreApplication::sendPostedEvents();  // what one pass of the event loop delivers
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return latencyFigures(std::move(us));
}

class Sink : public QObject {
public:
    void customEvent(QEvent*) override { ++events; }
    int events = 0;
};

void benchMeters(const toolkit::gallery::Skins& skins)
{
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    AbstractControllerWidget strip;
    strip.resize(24 * 14, 130);
    for (int i = 0; i < MeterController::kMeterSlots; ++i) {
        auto* meter = new MeterController(&strip, QPoint(i * 14, 4), skins.meterLit(4), skins.meterUnlit(4), 4);
        meter->attachMeter(static_cast<quint16>(i), &bank);
        strip.addController(meter);
    }
    strip.show();
    QCoreApplication::processEvents();
    std::vector<int32_t> quiet(48, 3000), other(48, 3001), full(48, 32768), none(48, 0);
    const std::vector<int32_t>* words = &quiet;
    ReceiveThread receive([&] { bank.reportMeter(*words); });
    (void)receive.deliver();
    QCoreApplication::sendPostedEvents();
    const Figures same = measureDeliveries(20000, receive, [&](int i) { words = i % 2 ? &quiet : &other; });  // same counts
    const Figures changed = measureDeliveries(2000, receive, [&](int i) { words = i % 2 ? &full : &none; });
    Sink sink;
    ReceiveThread plain([&] {
        for (int i = 0; i < MeterController::kMeterSlots; ++i) QCoreApplication::postEvent(&sink, new QEvent(MeterEvent::kType));
    });
    const Figures floor = measureDeliveries(20000, plain, [](int) {});
    printLatency("meter message to 24 meters, no count changed", same, floor);
    printLatency("meter message to 24 meters, every count changed (repaints)", changed, floor);
}

void benchDialDrag()
{
    QWidget host;
    host.resize(100, 100);
    CDial dial(&host);
    dial.setGeometry(10, 10, 48, 48);
    dial.setRange(0, 100);
    dial.setNSubImages(101);
    dial.setCombinedImage(QPixmap::fromImage(toolkit::gallery::knobGrid(48, 101, 1, false)));
    host.show();
    QCoreApplication::processEvents();
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), QPointF(dial.mapToGlobal(p)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(&dial, &e);
    };
    // Two places a few degrees apart (a real drag moves a little at a time): 240 and about 254
    // degrees, values 80 and 84.
    const QPoint a(47, 24), b(47, 30);
    const Figures floor = measureLatency(20000, [&](int i) { send(QEvent::MouseMove, i % 2 ? a : b, Qt::LeftButton); });  // not dragging
    send(QEvent::MouseButtonPress, a, Qt::LeftButton);
    int changes = 0;
    QObject::connect(&dial, &QAbstractSlider::valueChanged, [&] { ++changes; });
    const Figures moves = measureLatency(20000, [&](int i) { send(QEvent::MouseMove, i % 2 ? a : b, Qt::LeftButton); });
    send(QEvent::MouseButtonRelease, a, Qt::NoButton);
    if (changes < 20000) std::printf("(the dial turned on %d of 20000 moves)\n", changes);
    printLatency("mode-0 dial drag: one move to the re-rendered face", moves, floor);
}

void benchComboPopup(const toolkit::gallery::Skins& skins)
{
    AbstractControllerWidget host;
    host.resize(200, 60);
    auto* combo = new CustomComboBoxController(&host, QRect(10, 10, 120, 18), QPoint(103, 1), skins.comboButton(), 16, 0, true);
    combo->setListLayout(QSize(141, 130), QRect(1, 1, 118, 128), QRect(124, 1, 14, 128), skins.scrollUp(), skins.scrollDown(),
                         skins.sliderTop(), skins.sliderBottom(), skins.sliderGrip(), skins.sliderFill(), true);
    for (int i = 0; i < 63; ++i) combo->addItem(QStringLiteral("Scene %1").arg(i + 1));
    combo->setCurrentIndex(40, false);
    host.addController(combo);
    host.show();
    QCoreApplication::processEvents();
    auto close = [](QWidget* w) {
        if (w) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    const Figures floor = measureLatency(300, [&](int) {
        auto* popup = new QWidget(&host, Qt::Popup);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setGeometry(QRect(host.mapToGlobal(QPoint(10, 29)), QSize(141, 130)));
        popup->show();
        QCoreApplication::processEvents();  // its first paint
        popup->close();
    });
    close(nullptr);
    std::vector<double> us;
    for (int i = 0; i < 300; ++i) {
        const auto start = std::chrono::steady_clock::now();
        combo->slotOpenPopup();
        QCoreApplication::processEvents();  // its first paint
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        close(combo->popupWindow());
    }
    printLatency("open a 63-item scrolling list with its scroll bar", latencyFigures(std::move(us)), floor);
}

}  // namespace

int main(int argc, char** argv)
{
    qtwin::testing::BenchApplication app(argc, argv);
    if (!app.ready()) return 1;
    QWidget host;

#ifdef JM_HAVE_PARMBANK
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // S_FALSE on a later call is fine
    IZuParmBank* real = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER, IID_IZuParmBank, reinterpret_cast<void**>(&real))) &&
        SUCCEEDED(real->Initialize(0, 0, 0))) {
        benchWriteValue(host, real, "writeValue -> paramChangeEvent, ParmBank");
        real->Release();
    } else {
        std::printf("ParmBank could not be created\n");
    }
#endif
    parmbank::testing::RecordingParmBank recording;
    recording.setHeldByTest(true);
    benchWriteValue(host, &recording, "writeValue -> paramChangeEvent, recording parameter memory");
    benchPaint();
    toolkit::gallery::Skins skins;
    if (!skins.ok()) return 1;
    benchMeters(skins);
    benchDialDrag();
    benchComboPopup(skins);
    return 0;
}
