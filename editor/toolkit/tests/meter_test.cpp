// The level meter: segment counts at and around every threshold, painting of the bar and the peak
// mark, the words a meter index reads, repaints only on a changed count, the balance of the model
// service's references and registrations, and once end to end on a real ParmBank.
#include <QPainter>
#include <QTemporaryDir>

#include <thread>

#include "parmbank/testing/recording_bank.h"
#include "fixture.h"
#include "toolkit/meter.h"

#ifdef JM_HAVE_PARMBANK
#include <objbase.h>

#include <chrono>

#include "parmbank/testing/unit_bed.h"
#endif

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using parmbank::testing::RecordingParmBank;
using qtwin::testing::processEvents;

const QColor kLit(250, 200, 0), kUnlit(30, 30, 30);

class MeterSkins {
public:
    explicit MeterSkins(int height = 24)
    {
        QImage lit(8, height, QImage::Format_ARGB32);
        lit.fill(kLit);
        lit.save(litPath());
        QImage unlit(8, height, QImage::Format_ARGB32);
        unlit.fill(kUnlit);
        unlit.save(unlitPath());
    }
    QString litPath() const { return dir.filePath(QStringLiteral("lit.png")); }
    QString unlitPath() const { return dir.filePath(QStringLiteral("unlit.png")); }
    QTemporaryDir dir;
};

TEST(MeterSegments, EveryThresholdCountsAndTheCountsAroundIt)
{
    for (int type = 0; type <= 4; ++type) {
        const auto table = MeterController::thresholds(type);
        ASSERT_FALSE(table.empty());
        for (size_t k = 0; k < table.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", threshold " << table[k]);
            EXPECT_EQ(MeterController::segments(type, table[k] - 1), static_cast<int>(k));
            EXPECT_EQ(MeterController::segments(type, table[k]), static_cast<int>(k + 1));
            EXPECT_EQ(MeterController::segments(type, table[k] + 1), static_cast<int>(k + 1));
        }
    }
    struct Case {
        int type, value, count;
    };
    const Case cases[] = {
        {0, 0, 0},     {0, 4090, 1},   {0, 7863, 2},   {0, 32768, 2},  {1, 32768, 4},  {2, 0, 0},      {2, 2037, 1},
        {2, 7862, 10}, {2, 7863, 11},  {2, 32767, 11}, {2, 32768, 12}, {2, 65535, 12}, {2, -1, 12},  // -1 is 65535
        {2, 70000, 3},                                                                               // 70000 & 0xFFFF = 4464
        {3, 8170, 30}, {3, 32768, 31}, {4, 8170, 59},  {4, 32768, 60}, {5, 32768, 0},  {-1, 32768, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MeterController::segments(c.type, c.value), c.count) << c.type << " " << c.value;
    EXPECT_EQ(MeterController::thresholds(2).size(), 12u);
    EXPECT_EQ(MeterController::thresholds(3).size(), 31u);
    EXPECT_EQ(MeterController::thresholds(4).size(), 60u);
    EXPECT_EQ(MeterController::fullCount(2), 12);
    EXPECT_EQ(MeterController::fullCount(3), 31);
    EXPECT_EQ(MeterController::fullCount(4), 60);
}

// The rows of the meter's column that show the lit picture.
std::vector<int> litRows(QWidget* host, const MeterController& meter)
{
    const QImage shown = qtwin::testing::renderWidget(host);
    std::vector<int> rows;
    for (int y = 0; y < meter.rect().height(); ++y)
        if (shown.pixelColor(meter.rect().x() + 4, meter.rect().y() + y) == kLit) rows.push_back(y);
    return rows;
}

std::vector<int> span(int from, int to)
{
    std::vector<int> out;
    for (int y = from; y <= to; ++y) out.push_back(y);
    return out;
}

TEST(MeterPaint, ATypeTwoMeterShowsItsBarAndPeakMark)
{
    MeterSkins skins;
    Host host;
    auto* meter = new MeterController(&host, QPoint(20, 20), skins.litPath(), skins.unlitPath(), 2);
    host.addController(meter);
    EXPECT_EQ(meter->rect(), QRect(20, 20, 8, 24));
    struct Case {
        int bar, peak;
        std::vector<int> lit;
    };
    std::vector<int> barAndMark = span(3, 4);
    barAndMark.push_back(23);
    const Case cases[] = {
        {7863, 0, span(3, 23)},       // 11 segments: 21 pixels
        {0, 32768, span(0, 5)},       // a full peak: the 6-pixel mark at the top
        {32768, 32768, span(0, 23)},  // full height
        {2037, 7863, barAndMark},     // one segment (1 pixel) and a 2-pixel mark at 21
        {0, 2037, span(23, 23)},      // a peak of one segment: a 1-pixel mark
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bar << " / " << c.peak);
        MeterEvent e(c.bar, c.peak);
        QApplication::sendEvent(meter, &e);
        EXPECT_EQ(litRows(&host, *meter), c.lit);
        EXPECT_EQ(meter->lastBar(), c.bar);
        EXPECT_EQ(meter->lastPeak(), c.peak);
    }
}

TEST(MeterPaint, TypesZeroAndOneAndBadPicturesDrawNothing)
{
    MeterSkins skins;
    Host host;
    for (int type : {0, 1, 7}) {
        MeterController meter(&host, QPoint(20, 20), skins.litPath(), skins.unlitPath(), type);
        MeterEvent e(32768, 32768);
        QApplication::sendEvent(&meter, &e);
        QImage target(50, 50, QImage::Format_ARGB32);
        target.fill(Qt::transparent);
        QPainter p(&target);
        meter.paint(&p);
        p.end();
        EXPECT_EQ(target.pixelColor(24, 30).alpha(), 0) << type;
    }
    // Missing pictures and pictures smaller than the control: nothing read outside them.
    MeterSkins small(4);
    MeterController bad(&host, QPoint(0, 0), QStringLiteral("/nonexistent.png"), small.unlitPath(), 4);
    MeterController shortLit(&host, QPoint(0, 0), small.litPath(), QString(), 2);
    shortLit.setRect(QRect(0, 0, 8, 40));
    for (MeterController* m : {&bad, &shortLit}) {
        MeterEvent e(32768, 32768);
        QApplication::sendEvent(m, &e);
        QImage target(50, 50, QImage::Format_ARGB32);
        target.fill(Qt::transparent);
        QPainter p(&target);
        m->paint(&p);
    }
}

class CountingMeter : public MeterController {
public:
    using MeterController::MeterController;
    void paint(QPainter* painter) override
    {
        ++paints;
        MeterController::paint(painter);
    }
    int paints = 0;
};

class Meter : public ::testing::Test {
protected:
    Meter() { bank.setHeldByTest(true); }
    // The words of one meter message: meter i's bar and peak at 2i and 2i + 1.
    static std::vector<int32_t> words(int count, int meter, int32_t bar, int32_t peak)
    {
        std::vector<int32_t> w(count, 0);
        if (2 * meter + 1 < count) {
            w[2 * meter] = bar;
            w[2 * meter + 1] = peak;
        }
        return w;
    }
    MeterSkins skins;
    RecordingParmBank bank;
    Host host;
};

TEST_F(Meter, AMeterIndexReadsItsTwoWordsOnlyWhenBothAreThere)
{
    struct Case {
        quint16 index;
        int count;
        bool delivered;
    };
    for (const Case& c : {Case{0, 2, true}, Case{0, 1, false}, Case{5, 12, true}, Case{5, 11, false}, Case{23, 48, true},
                          Case{23, 47, false}, Case{24, 50, false}, Case{100, 300, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.index << " of " << c.count);
        MeterController meter(&host, QPoint(0, 0), skins.litPath(), skins.unlitPath(), 2);
        meter.attachMeter(c.index, &bank);
        std::vector<int32_t> w(c.count, 0);
        if (c.count > 0) w.back() = 32768;
        if (2 * c.index + 1 < c.count) {
            w[2 * c.index] = 7863;
            w[2 * c.index + 1] = 32768;
        }
        bank.reportMeter(w);
        processEvents();
        EXPECT_EQ(meter.lastBar(), c.delivered ? 7863 : 0);
        EXPECT_EQ(meter.lastPeak(), c.delivered ? 32768 : 0);
    }
    MeterController meter(&host, QPoint(0, 0), skins.litPath(), skins.unlitPath(), 2);
    meter.meterChanged(nullptr, 10);  // no words: nothing
    processEvents();
    EXPECT_EQ(meter.lastBar(), 0);
}

TEST_F(Meter, TheReceiveThreadOnlyPostsAndTheGuiThreadApplies)
{
    auto* meter = new MeterController(&host, QPoint(20, 20), skins.litPath(), skins.unlitPath(), 2);
    host.addController(meter);
    meter->attachMeter(3, &bank);
    std::thread receive([&] { bank.reportMeter(words(48, 3, 7863, 32768)); });
    receive.join();
    EXPECT_EQ(meter->lastBar(), 0);  // posted, not applied on that thread
    processEvents();
    EXPECT_EQ(meter->lastBar(), 7863);
    EXPECT_EQ(meter->barCount(), 11);
    EXPECT_EQ(meter->peakCount(), 12);
}

TEST_F(Meter, ItRepaintsOnlyWhenACountChanges)
{
    auto* meter = new CountingMeter(&host, QPoint(20, 20), skins.litPath(), skins.unlitPath(), 2);
    host.addController(meter);
    meter->attachMeter(1, &bank);
    processEvents();
    meter->paints = 0;
    struct Step {
        int32_t bar, peak;
        int paints;  // after the step
    };
    const Step series[] = {
        {0, 0, 0},       {100, 0, 0},     {2037, 0, 1},    {2100, 0, 1}, {3000, 2000, 1}, {3000, 2037, 2},
        {3266, 2037, 3}, {3266, 2037, 3}, {3300, 2100, 3}, {0, 0, 4},    {0, 0, 4},
    };
    for (const Step& s : series) {
        bank.reportMeter(words(48, 1, s.bar, s.peak));
        processEvents();
        EXPECT_EQ(meter->paints, s.paints) << s.bar << " / " << s.peak;
    }
}

TEST_F(Meter, AttachAndDestructionBalanceReferencesAndRegistrations)
{
    RecordingParmBank other;
    other.setHeldByTest(true);
    const ULONG before = bank.refCount();
    {
        MeterController meter(&host, QPoint(0, 0), skins.litPath(), skins.unlitPath(), 2);
        meter.attachMeter(0, nullptr);  // no service: only the index
        EXPECT_EQ(meter.service(), nullptr);
        meter.attachMeter(2, &bank);
        EXPECT_EQ(bank.refCount(), before + 1);
        EXPECT_EQ(bank.meterObservers().size(), 1u);
        meter.attachMeter(4, &bank);  // again: still one registration, one reference
        EXPECT_EQ(meter.meterIndex(), 4);
        EXPECT_EQ(bank.refCount(), before + 1);
        EXPECT_EQ(bank.meterObservers().size(), 1u);
        meter.attachMeter(4, &other);  // moved to another service
        EXPECT_EQ(bank.refCount(), before);
        EXPECT_TRUE(bank.meterObservers().empty());
        EXPECT_EQ(other.meterObservers().size(), 1u);
        other.reportMeter(words(10, 4, 0, 0));  // posted, then the meter goes
    }
    processEvents();
    EXPECT_TRUE(other.meterObservers().empty());
    EXPECT_EQ(other.refCount(), 1u);
    other.reportMeter(words(10, 4, 5000, 5000));  // reaches nobody
    processEvents();
}

// On a real ParmBank connected to a simulated HT470DS in process (the bed on this test's machine),
// with the unit's meters on, a bound meter moves.
TEST(MeterOnParmBank, AUnitsMeterWordsMoveABoundMeter)
{
#ifndef JM_HAVE_PARMBANK
    GTEST_SKIP() << "the ParmBank COM server is not part of this tree yet (no ParmBank target)";
#else
    using namespace std::chrono_literals;
    parmbank::testing::UnitBed bed(qtwin::testing::testMachine());
    ASSERT_TRUE(bed.ready()) << bed.error();
    MeterSkins skins;
    Host host;
    IZuParmBank* bank = nullptr;
    ASSERT_EQ(bed.connectedParmBank("HT470DS", &bank), S_OK);
    IModelService* service = nullptr;
    ASSERT_EQ(bank->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&service)), S_OK);
    auto* meter = new MeterController(&host, QPoint(20, 20), skins.litPath(), skins.unlitPath(), 2);
    host.addController(meter);
    meter->attachMeter(0, service);
    // The unit's words stand above zero, so that the bar shows them.
    bed.endpoint("HT470DS")->withMemory([](sim::units::Ht470ParmMemory& m) { m.SetMeterWords(std::vector<std::uint32_t>(80, 0x1FFFFF)); });
    ASSERT_EQ(bed.call([&] { return service->StartMeters(); }), S_OK);
    // The unit sends its meter words while meters are on; step the machine's clock until the
    // meter shows them (bounded: five simulated seconds).
    EXPECT_TRUE(bed.settle(
        [&] {
            processEvents();
            return meter->lastBar() != 0 || meter->lastPeak() != 0;
        },
        5s));
    (void)bed.call([&] { return service->StopMeters(); });  // ends the meter traffic; the test is over either way
    host.clearControllers(true);
    processEvents();
    service->Release();
    bed.run([&] {
        (void)bank->Disconnect();  // the unit stays; nothing to check
        bank->Release();
    });
#endif
}

}  // namespace
