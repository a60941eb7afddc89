// Toolkit latency figures (median, 99th percentile, maximum, with the floor of the same work
// measured in the same run):
//   1. writeValue on a bound control until its paramChangeEvent has the value: the write through
//      the parameter memory (a real ParmBank when the tree has one, else the recording parameter
//      memory over the same engine), the observer's post and the GUI thread's delivery. Floor: the
//      post and delivery of the same event alone.
//   2. painting a widget of 200 controls for an update rectangle holding one of them. Floor: the
//      same paint of a widget without controls.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "editor/testing/parmbank.h"
#include "parmbank/param_table.h"
#include "qtwin/fonts.h"
#include "toolkit/buttons.h"
#include "toolkit/labels.h"

#ifdef JM_HAVE_PARMBANK
#include <objbase.h>
#endif

namespace {

struct Figures {
    double median, p99, max;
};

Figures measure(int rounds, const std::function<void(int)>& work)
{
    std::vector<double> us;
    us.reserve(rounds);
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
    std::printf("%-58s median %8.2f us  p99 %8.2f us  max %9.2f us   (floor: median %6.2f, p99 %6.2f, max %8.2f)\n", what, f.median, f.p99,
                f.max, floor.median, floor.p99, floor.max);
}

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
    const Figures bound = measure(20000, [&](int i) {
        const int v = i % 128;
        control.writeValue(v == control.last ? (v + 1) % 128 : v);
        QCoreApplication::sendPostedEvents();  // what one pass of the event loop delivers
    });
    const Figures floor = measure(20000, [&](int i) {
        QCoreApplication::postEvent(&control, new ParamChangeEvent(i % 128, QStringLiteral("-6.0dB")));
        QCoreApplication::sendPostedEvents();  // what one pass of the event loop delivers
    });
    print(label, bound, floor);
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
    auto paint = [&](Strip& strip) { return measure(5000, [&](int) { strip.render(&target, QPoint(), one, QWidget::DrawChildren); }); };
    (void)paint(full);  // warm-up: glyph caches
    const Figures floor = paint(empty);
    const Figures f = paint(full);
    print("paint of a 200-control widget, update rectangle holding one", f, floor);
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    (void)qtwin::isolateFontconfig();  // a failure only lets the machine's faces in; figures stay valid
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!qtwin::installFonts()) return 1;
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
    editor::testing::RecordingParmBank recording;
    recording.setHeldByTest(true);
    benchWriteValue(host, &recording, "writeValue -> paramChangeEvent, recording parameter memory");
    benchPaint();
    return 0;
}
