// The General page on a driver client whose answers the test chooses: the rate list and its order,
// the slider's range and the changes it sends (drag, click, key, wheel), the latency texts, the
// controls without units, the clock sources and their marks, the notifications, refused changes.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <jmdbus/jmdbus.h>

#include <memory>
#include <vector>

#include "comboboxex.h"
#include "cplapp.h"
#include "cplsheet.h"
#include "generalpage.h"
#include "qtwin/testing.h"
#include "routingdialog.h"
#include "scripted_client.h"

namespace {

using jmdcpl::QCPSheet;
using jmdcpl::QGeneralPage;
using jmdcpl::testing::EmptyAsync;
using jmdcpl::testing::ScriptedClient;
using qtwin::testing::advanceGui;
using qtwin::testing::ModalWatcher;
using qtwin::testing::processEvents;

// Runs the control panel dialog on a ScriptedClient, which answers from fields the test sets and
// records the commands it receives. A test prepares the client's status and buffer sizes, calls
// attach() to build the dialog on them, then works the widgets or delivers notifications, and
// compares what the page shows with what was sent. A notification names what has changed and the
// page reads it from the client again, so the client's state must be altered before deliver().
// Refreshing must never send a command; several tests check that the recorded lists stay empty.
constexpr std::uint64_t kDs = 0x0003DB0011000001ull;
// The second unit in twoUnits(), at index 1 of the master combo; kDs is at index 0 and is the
// master.
constexpr std::uint64_t kR = 0x0003DB0011000002ull;

// Builds one unit. Each source is a name with a flag for its lock, which becomes status 1 or 0,
// and current is an index into the same list.
zusystem::ZuSystemUnit unit(std::uint64_t id, const char* name, std::vector<std::pair<const char*, bool>> sources, std::uint32_t current)
{
    // Zeroed first, so that the names copied below end in a zero: strncpy adds none when it stops
    // at its limit.
    zusystem::ZuSystemUnit u{};
    u.deviceId = id;
    u.modelId = 0x100012;
    std::strncpy(u.unitName, name, sizeof u.unitName - 1);
    u.clockSourceCount = std::uint32_t(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::strncpy(u.clockSourceNames[i], sources[i].first, 31);
        u.clockSourceStatus[i] = sources[i].second ? 1 : 0;
    }
    u.clockSourceIndex = current;
    return u;
}

// The state that most indexes in the tests refer to: the HT470DS is master with its source 0
// current and sources 0 and 2 locked, and 48 kHz is the second of four rates.
zusystem::ZuSystemStatus twoUnits(std::uint32_t rate = 48000, std::vector<std::uint32_t> rates = {44100, 48000, 88200, 96000})
{
    zusystem::ZuSystemStatus s{};
    s.sampleRate = rate;
    s.wordClockMaster = kDs;
    s.rateCount = std::uint32_t(rates.size());
    // Copied in the order given, so a test can hand the page an unsorted list.
    for (std::size_t i = 0; i < rates.size(); ++i) s.rates[i] = rates[i];
    s.unitCount = 2;
    s.units[0] = unit(kDs, "HT470DS", {{"Internal", true}, {"Word Clock", false}, {"S/PDIF", true}}, 0);
    s.units[1] = unit(kR, "HT470R", {{"Internal", true}, {"ADAT", false}}, 1);
    return s;
}

struct GeneralScripted : ::testing::Test {
    std::unique_ptr<ScriptedClient> client = std::make_unique<ScriptedClient>();
    EmptyAsync vek;
    std::unique_ptr<jmdcpl::JemoraFWControlPanelDialog> dialog;  // its timer shows the deferred messages
    QCPSheet* sheet = nullptr;
    ModalWatcher watcher{QMessageBox::Ok};

    void SetUp() override { client->status = twoUnits(); }
    // The dialog goes while the client it was attached to and the watcher still exist. Left to the
    // members' own order, the watcher, declared last, would be destroyed before it.
    void TearDown() override { dialog.reset(); }
    // Called by each test and not from SetUp(), because the client's answers have to be in place
    // before AttachDriver() reads them. After dialog.reset() it may be called again on the same
    // client, whose recorded commands are then kept.
    void attach()
    {
        dialog = std::make_unique<jmdcpl::JemoraFWControlPanelDialog>();
        sheet = dialog->Sheet();
        ASSERT_EQ(dialog->AttachDriver(client.get(), &vek), 0);
        dialog->show();
        processEvents();
    }
    QGeneralPage* page() { return sheet->GeneralPage(); }
    template <class W>
    W* child(const char* name)
    {
        auto* w = page()->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* combo(const char* name) { return child<QComboBox>(name); }
    QSlider* slider() { return child<QSlider>("ASIOBufferSizeSlider"); }
    QString text(const char* label) { return child<QLabel>(label)->text(); }
    QStringList items(const char* name)
    {
        QStringList t;
        for (int i = 0; i < combo(name)->count(); ++i) t << combo(name)->itemText(i);
        return t;
    }
    // Sends a notification through the client and lets the page handle it before returning, so the
    // widgets can be checked straight away.
    void deliver(std::uint32_t flags, std::vector<std::uint64_t> ids = {}, std::uint32_t value = 0)
    {
        client->notify(flags, value, std::move(ids));
        processEvents();
    }
    // Forgets the earlier records and moves the GUI's time on by 1000 ms, so that a deferred
    // message comes up and the watcher answers it. The result holds just the messages of that
    // second.
    std::vector<QString> shown()
    {
        watcher.clear();
        advanceGui(std::chrono::milliseconds(1000));
        std::vector<QString> texts;
        for (const auto& r : watcher.records()) texts.push_back(r.text);
        return texts;
    }
    QPoint handleCentre() { return sliderPart(QStyle::SC_SliderHandle).center(); }
    QPoint grooveCentre() { return sliderPart(QStyle::SC_SliderGroove).center(); }
    // A part of the slider as the widget's style places it.
    QRect sliderPart(QStyle::SubControl part)
    {
        // Filled in by hand, since QSlider keeps its own initStyleOption() protected. It takes the
        // current slider position, so the rectangle is right in the middle of a drag as well.
        QStyleOptionSlider o;
        o.initFrom(slider());
        o.orientation = Qt::Horizontal;
        o.minimum = slider()->minimum();
        o.maximum = slider()->maximum();
        o.sliderPosition = slider()->sliderPosition();
        o.sliderValue = slider()->value();
        o.upsideDown = false;
        return slider()->style()->subControlRect(QStyle::CC_Slider, &o, part, slider());
    }
};

TEST_F(GeneralScripted, TheRatesAreListedAscendingWithTheirTexts)
{
    // Unsorted on purpose: 96 kHz is third here and has to become the fourth and last item.
    client->status = twoUnits(96000, {48000, 44100, 96000, 88200});
    attach();
    EXPECT_EQ(items("FSCombo"), (QStringList{"44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz"}));
    EXPECT_EQ(combo("FSCombo")->currentText(), QStringLiteral("96 kHz"));
    // The item's data is the rate in Hz, which must have moved along with its text when the list
    // was sorted.
    EXPECT_EQ(combo("FSCombo")->itemData(1).toUInt(), 48000u);
    EXPECT_TRUE(client->rates.empty()) << "filling and selecting send nothing";
    // A rate the list does not hold selects the first.
    client->status.sampleRate = 32000;
    deliver(JMDBUS_NOTIFY_SAMPLE_RATE);
    EXPECT_EQ(combo("FSCombo")->currentIndex(), 0);
    EXPECT_TRUE(client->rates.empty());
}

TEST_F(GeneralScripted, TheSliderRangeAndPosition)
{
    struct Case {
        std::uint32_t current, minimum;
        int minimumPosition, position;
        const char* shown;
    };
    // Both sizes are rounded up to steps of 32 samples and the position ends at 64. A minimum of
    // 40 gives 2, a current size of 100 gives 4 and shows 128, and 2100 would be 66 but is held at
    // 64, shown as 2048.
    const Case cases[] = {
        {256, 40, 2, 8, "256 Samples"}, {2100, 64, 2, 64, "2048 Samples"}, {100, 32, 1, 4, "128 Samples"}, {16, 16, 1, 1, "32 Samples"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        client->bufferCurrent = c.current;
        client->bufferMinimum = c.minimum;
        attach();
        EXPECT_EQ(slider()->minimum(), c.minimumPosition);
        EXPECT_EQ(slider()->maximum(), 64);
        EXPECT_EQ(slider()->value(), c.position);
        EXPECT_EQ(slider()->pageStep(), 12);
        EXPECT_EQ(text("ASIOBufferSizeValue"), QString::fromLatin1(c.shown));
        // A refresh of the buffer size sends nothing, however often it runs, and connects once.
        deliver(JMDBUS_NOTIFY_BUFFER_SIZE);
        deliver(JMDBUS_NOTIFY_BUFFER_SIZE);
        EXPECT_TRUE(client->bufferSizes.empty());
        // Only the dialog goes: the next round gives the same client new sizes and attaches a new
        // dialog to it.
        dialog.reset();
    }
}

TEST_F(GeneralScripted, ADragSendsOneChangeAtTheReleaseAndClicksKeysAndTheWheelSendAtOnce)
{
    attach();
    QSlider* s = slider();
    ASSERT_EQ(s->value(), 8);  // 256 samples
    // Drag the handle from 256 to 1024 samples.
    const QPoint from = handleCentre();
    // Press, moves and release are separate events, because the handle has to stay held while the
    // test checks that nothing is sent.
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    ASSERT_TRUE(s->isSliderDown());
    // Moves by two pixels until position 32 is reached. The slider's width bounds the loop, and
    // the assertion after it catches a drag that stopped short or jumped past.
    for (int x = from.x(); s->value() < 32 && x < s->width(); x += 2) QTest::mouseMove(s, QPoint(x, from.y()));
    ASSERT_EQ(s->value(), 32);
    EXPECT_EQ(text("ASIOBufferSizeValue"), QStringLiteral("1024 Samples")) << "the label follows the drag";
    EXPECT_TRUE(client->bufferSizes.empty()) << "nothing while the handle is held";
    // The centre is asked for again because the handle has moved; releasing at the old place would
    // be far from it.
    QTest::mouseRelease(s, Qt::LeftButton, {}, handleCentre());
    EXPECT_EQ(client->bufferSizes, (std::vector<std::uint32_t>{1024}));
    EXPECT_EQ(page()->CurrentBufferSize(), 1024u);

    // A click on the groove beside the handle: one page (12 positions), sent at once.
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 4, grooveCentre().y()));
    EXPECT_EQ(s->value(), 44);
    EXPECT_EQ(client->bufferSizes.back(), 44u * 32);
    // A key.
    s->setFocus();
    QTest::keyClick(s, Qt::Key_Left);
    EXPECT_EQ(client->bufferSizes.back(), 43u * 32);
    // A wheel notch up moves one step down.
    QWheelEvent wheel(QPointF(s->width() / 2, s->height() / 2), s->mapToGlobal(QPointF(s->width() / 2, s->height() / 2)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &wheel);
    EXPECT_EQ(s->value(), 42);
    EXPECT_EQ(client->bufferSizes.back(), 42u * 32);
    // The drag, the click, the key and the wheel have sent one command each.
    EXPECT_EQ(client->bufferSizes.size(), 4u);
}

TEST_F(GeneralScripted, ARefusedBufferSizePutsTheSliderBack)
{
    attach();
    // Refuses what follows. It is set after attach(), so the page first starts up on a client that
    // accepts.
    client->answer = 31;
    // A change without a held handle is sent at once: 16 * 32 = 512 samples go out and are
    // refused.
    slider()->setValue(16);
    // A single entry also shows that putting the slider back to 8 did not send 256 as a change of
    // its own.
    EXPECT_EQ(client->bufferSizes, (std::vector<std::uint32_t>{512}));
    EXPECT_EQ(slider()->value(), 8);
    EXPECT_EQ(text("ASIOBufferSizeValue"), QStringLiteral("256 Samples"));
    EXPECT_EQ(shown(), std::vector<QString>{QStringLiteral("Failed to change driver setting.")});
}

TEST_F(GeneralScripted, TheLatencyTexts)
{
    struct Case {
        std::uint32_t samples, rate;
        const char* text;
    };
    // Samples * 1000 / rate, to three decimals: 230 * 1000 / 48000 = 4.7917 gives 4.792, and 1 at
    // 96000 gives 0.010. A rate of 0 yields a dash instead of a division by zero.
    const Case cases[] = {{230, 48000, "4.792 msec"}, {441, 44100, "10.000 msec"}, {1, 96000, "0.010 msec"}, {230, 0, "-"}};
    for (const auto& c : cases)
        EXPECT_EQ(jmdcpl::FormatLatency(c.samples, c.rate), QString::fromLatin1(c.text)) << c.samples << " " << c.rate;
}

TEST_F(GeneralScripted, WithoutUnitsOnlyTheTrayCheckAndTheResetButtonAreEnabled)
{
    client->status = zusystem::ZuSystemStatus{};
    client->status.wordClockMaster = zusystem::kZuNoDevice;
    attach();
    for (const char* name : {"FSTitle", "FSCombo", "WCLKMasterTitle", "WCLKMasterCombo", "ClockSourceTitle", "ClockSourceCombo",
                             "ASIOBufferSizeTitle", "ASIOBufferSizeValue", "ASIOBufferSizeSlider", "InputLatencyTitle", "InputLatencyValue",
                             "OutputLatencyTitle", "OutputLatencyValue", "AudioRoutingButton"})
        EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(child<QWidget>("TaskTrayIconCheck")->isEnabled());
    EXPECT_TRUE(child<QWidget>("DeviceOrderClearButton")->isEnabled());
    EXPECT_EQ(text("InputLatencyValue"), QString());
    EXPECT_EQ(text("OutputLatencyValue"), QString());
    EXPECT_EQ(text("ASIOBufferSizeValue"), QString());
    EXPECT_EQ(combo("FSCombo")->count(), 0);
    // A unit arrives: the controls follow, the reset button is disabled.
    client->status = twoUnits();
    deliver(JMDBUS_NOTIFY_DEVICES);
    EXPECT_TRUE(child<QWidget>("FSCombo")->isEnabled());
    EXPECT_TRUE(child<QWidget>("ASIOBufferSizeSlider")->isEnabled());
    // The reset button goes the other way from the rest: it is enabled while there is no unit.
    EXPECT_FALSE(child<QWidget>("DeviceOrderClearButton")->isEnabled());
}

TEST_F(GeneralScripted, TheMastersClockSourcesWithTheirMarks)
{
    attach();
    EXPECT_EQ(items("WCLKMasterCombo"), (QStringList{"HT470DS", "HT470R"}));
    EXPECT_EQ(items("ClockSourceCombo"), (QStringList{"Internal", "Word Clock", "S/PDIF"}));
    auto* sources = child<jmdcpl::QComboBoxEx>("ClockSourceCombo");
    // The marks repeat the status flags of the HT470DS in twoUnits(): sources 0 and 2 locked,
    // source 1 not.
    EXPECT_EQ(sources->itemData(0, Qt::UserRole).toInt(), 1);
    EXPECT_EQ(sources->itemData(1, Qt::UserRole).toInt(), 0);
    EXPECT_EQ(sources->itemData(2, Qt::UserRole).toInt(), 1);
    EXPECT_TRUE(sources->font().bold()) << "the current source is marked";
    // No unit is master: the list is empty and the master combo shows the first unit.
    client->status.wordClockMaster = zusystem::kZuNoDevice;
    deliver(JMDBUS_NOTIFY_WORD_CLOCK_MASTER);
    EXPECT_EQ(combo("ClockSourceCombo")->count(), 0);
    EXPECT_EQ(combo("WCLKMasterCombo")->currentIndex(), 0);
    // Emptying one list and moving the other's selection are the page's own doing and must not be
    // sent as if the user had chosen them.
    EXPECT_TRUE(client->masters.empty() && client->clockSources.empty());
}

TEST_F(GeneralScripted, ChangesGoToTheDriverAndARefusedOneIsUndoneWithItsMessage)
{
    attach();
    // Accepted: recorded; the sheet stays busy until the awaited notification.
    combo("FSCombo")->setCurrentIndex(3);
    EXPECT_EQ(client->rates, (std::vector<std::uint32_t>{96000}));
    EXPECT_TRUE(sheet->IsBusy());
    // The client's rate is changed before the notification because the page selects the rate it
    // reads there.
    client->status.sampleRate = 96000;
    deliver(JMDBUS_NOTIFY_SAMPLE_RATE, {}, 96000);
    EXPECT_FALSE(sheet->IsBusy());
    EXPECT_EQ(combo("FSCombo")->currentText(), QStringLiteral("96 kHz"));

    struct Case {
        std::uint32_t code;
        const char* message;
    };
    // Code 170 has a message of its own; 31 stands here for the other refusals, which get the
    // general text.
    const Case cases[] = {{170, "Failed to change driver setting due to another processing."}, {31, "Failed to change driver setting."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        client->answer = c.code;
        combo("FSCombo")->setCurrentIndex(0);
        EXPECT_EQ(combo("FSCombo")->currentIndex(), 3) << "the combo goes back";
        EXPECT_EQ(shown(), std::vector<QString>{QString::fromLatin1(c.message)});
        combo("WCLKMasterCombo")->setCurrentIndex(1);
        EXPECT_EQ(combo("WCLKMasterCombo")->currentIndex(), 0);
        combo("ClockSourceCombo")->setCurrentIndex(2);
        EXPECT_EQ(combo("ClockSourceCombo")->currentIndex(), 0);
        // Two changes were refused since the last call, the master and the source, yet one box
        // appears.
        EXPECT_EQ(shown().size(), 1u) << "one deferred message at a time";
    }
    // The client records a command even when it refuses it, so each of the two rounds left one
    // entry.
    EXPECT_EQ(client->masters, (std::vector<std::uint64_t>{kR, kR}));
    // The refused master change had been undone, so the source change was addressed to the
    // HT470DS.
    EXPECT_EQ(client->clockSources.back(), (std::pair<std::uint64_t, std::uint32_t>{kDs, 2}));
    // A change back to the recorded index sends nothing.
    client->answer = 0;
    const int before = client->commands;
    combo("FSCombo")->setCurrentIndex(3);
    EXPECT_EQ(client->commands, before);
}

// Which lists the page refreshes for which bits. Between steps the status changes behind the page:
// the rate list gains 192 kHz, the rate becomes 44.1 kHz, the master becomes the HT470R, the DS's
// current source moves to 2 and its first source loses its lock.
TEST_F(GeneralScripted, TheNotificationsRefreshWhatTheirBitsName)
{
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::vector<std::uint64_t> ids;
        int rates;         // items in FSCombo
        const char* rate;  // its current text
        int master;        // WCLKMasterCombo's index
        int sources;       // items in ClockSourceCombo
        int source;        // its current index
        int firstMarked;   // the first source's mark
    };
    // The page starts with 4 rates, 48 kHz, master 0, 3 sources, source 0 and mark 1, so a column
    // that differs from these shows a list that was refreshed. The failed and the timed-out rows
    // name no unit, yet the master's sources are filled again, which brings the selection back to
    // what the driver holds.
    const Case cases[] = {
        {"0x80 refills and selects", JMDBUS_NOTIFY_SAMPLE_RATE_LIST, {}, 5, "44.1 kHz", 0, 3, 0, 1},
        {"0x80 with 0x2 selects once", JMDBUS_NOTIFY_SAMPLE_RATE_LIST | JMDBUS_NOTIFY_SAMPLE_RATE, {}, 5, "44.1 kHz", 0, 3, 0, 1},
        {"0x8 also refills the sources", JMDBUS_NOTIFY_WORD_CLOCK_MASTER, {}, 4, "48 kHz", 1, 2, 1, 1},
        {"0x8 with 0x10 for another unit leaves them",
         JMDBUS_NOTIFY_WORD_CLOCK_MASTER | JMDBUS_NOTIFY_CLOCK_SOURCE,
         {kDs},
         4,
         "48 kHz",
         1,
         3,
         0,
         1},
        {"0x10 for the master", JMDBUS_NOTIFY_CLOCK_SOURCE, {kDs}, 4, "48 kHz", 0, 3, 2, 0},
        {"0x10 for another unit", JMDBUS_NOTIFY_CLOCK_SOURCE, {kR}, 4, "48 kHz", 0, 3, 0, 1},
        {"0x10 failed", JMDBUS_NOTIFY_CLOCK_SOURCE | JMDBUS_NOTIFY_FAILED, {}, 4, "48 kHz", 0, 3, 2, 0},
        {"0x10 timed out", JMDBUS_NOTIFY_CLOCK_SOURCE | JMDBUS_NOTIFY_TIMED_OUT, {}, 4, "48 kHz", 0, 3, 2, 0},
        {"0x20 for the master re-marks", JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS, {kDs}, 4, "48 kHz", 0, 3, 0, 0},
        {"0x20 for another unit", JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS, {kR}, 4, "48 kHz", 0, 3, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client->status = twoUnits();
        attach();
        // Altered after attach(), so the page still shows the old state and just the delivered
        // bits can bring the new one in.
        auto& s = client->status;
        s.rates[s.rateCount++] = 192000;
        s.sampleRate = 44100;
        // Done only in the rows that announce a new master, so in the other rows the HT470DS
        // remains the unit whose sources are compared.
        if (c.flags & JMDBUS_NOTIFY_WORD_CLOCK_MASTER) s.wordClockMaster = kR;
        s.units[0].clockSourceIndex = 2;
        s.units[0].clockSourceStatus[0] = 0;
        // Rows without a rate bit get 48 kHz back, the rate that the page already shows.
        if (!(c.flags & (JMDBUS_NOTIFY_SAMPLE_RATE_LIST | JMDBUS_NOTIFY_SAMPLE_RATE))) s.sampleRate = 48000;
        deliver(c.flags, c.ids);
        EXPECT_EQ(combo("FSCombo")->count(), c.rates);
        EXPECT_EQ(combo("FSCombo")->currentText(), QString::fromLatin1(c.rate));
        EXPECT_EQ(combo("WCLKMasterCombo")->currentIndex(), c.master);
        EXPECT_EQ(combo("ClockSourceCombo")->count(), c.sources);
        EXPECT_EQ(combo("ClockSourceCombo")->currentIndex(), c.source);
        EXPECT_EQ(combo("ClockSourceCombo")->itemData(0, Qt::UserRole).toInt(), c.firstMarked);
        EXPECT_EQ(client->commands, 0) << "a refresh sends nothing";
        dialog.reset();
    }
}

TEST_F(GeneralScripted, ABufferSizeNotificationMovesTheSlider)
{
    attach();
    client->bufferCurrent = 1024;
    deliver(JMDBUS_NOTIFY_BUFFER_SIZE);
    // 1024 / 32 = 32.
    EXPECT_EQ(slider()->value(), 32);
    EXPECT_EQ(text("ASIOBufferSizeValue"), QStringLiteral("1024 Samples"));
    // Moving the slider from code must not be sent to the driver as a change by the user.
    EXPECT_TRUE(client->bufferSizes.empty());
}

// The "sliderRect" property: a 7 x 14 handle 3 pixels below the groove's top, wholly inside the slider.
TEST_F(GeneralScripted, TheSliderHandleHasTheAskedGeometry)
{
    attach();
    QSlider* s = slider();
    // A QRect made from two points includes both, so (0, 3) to (6, 16) is 7 wide and 14 high.
    EXPECT_EQ(s->property("sliderRect").toRect(), QRect(QPoint(0, 3), QPoint(6, 16)));
    QStyleOptionSlider o;
    o.initFrom(s);
    o.orientation = Qt::Horizontal;
    o.minimum = s->minimum();
    o.maximum = s->maximum();
    // At the minimum the handle's left edge has to meet the groove's, and at the maximum, set
    // further down, the right edges have to meet, so the handle travels the whole groove without
    // leaving it.
    o.sliderPosition = s->minimum();
    const QRect groove = s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderGroove, s);
    const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, s);
    EXPECT_EQ(handle.size(), QSize(7, 14));
    EXPECT_EQ(handle.top(), groove.top() + 3);
    EXPECT_EQ(handle.left(), groove.left());
    EXPECT_LE(handle.bottom(), s->rect().bottom()) << "the handle fits the slider";
    o.sliderPosition = s->maximum();
    EXPECT_EQ(s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, s).right(), groove.right());
}

}  // namespace
