// The driver setup page on a scripted driver client: the lists it fills, the changes it sends and
// the pending change with the wait cursor, the refused and failed changes, the driver
// notifications, the unit pages, the layout and the header that marks the focus; then the page in
// the main window on the offline system, and its picture.
#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <cstring>
#include <memory>

#include "editor_fixture.h"
#include "portpair/portpair.h"
#include "setupwidget.h"
#include "toolkit/combobox.h"
#include "toolkit/labels.h"
#include "toolkit/messagebox.h"
#include "zusystem/testing/zuscripted_client.h"

namespace {

using namespace editor::testing;
using zusystem::testing::ScriptedClient;

// The two halves of an id differ, so a swap of its 32-bit words would show wherever an id is
// split: kUnitA is the low word 0x00000011 and the high word 0x0001000A.
constexpr quint64 kUnitA = 0x0001000A00000011ull;  // HT470DS
constexpr quint64 kUnitB = 0x0002000B00000022ull;  // HT470R, the word-clock master
constexpr quint64 kUnitQ = 0x0003000C00000033ull;  // a synthesizer without plug-in

// Clears the whole field first and copies at most its length less one, so a text that is too long
// is cut and the field still ends in a zero.
void setText(char (&field)[zusystem::kZuTextLength], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// The names count from 1 while channels count from 0, so channel 2 of names("Out", 8) is "Out 3".
std::vector<std::string> names(const char* stem, int count)
{
    std::vector<std::string> list;
    for (int i = 1; i <= count; ++i) list.push_back(std::string(stem) + " " + std::to_string(i));
    return list;
}

// The main window's side: the masters whose clock-source status the page asks it to pass on.
struct RecordingWindow : QWidget {
    // One entry for each signal, in the order of arrival; open() makes the connection that fills
    // it.
    std::vector<quint64> statusNotices;
};

// What a list shows: its items (italic ones marked) and its current item.
QString shown(ComboBoxController* list)
{
    // The place comes after the items, as in "Internal,S/PDIF/i,ADAT @0", so one string comparison
    // covers the texts, the italics and the choice.
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i) + (list->item(i)->italic ? QStringLiteral("/i") : QString());
    return items.join(QLatin1Char(',')) + QStringLiteral(" @%1").arg(list->currentIndex());
}

// The constructor only scripts the driver and does not build the page. A test can therefore change
// the client first and then call open(), which fills the lists from that state.
struct SetupPage : ::testing::Test {
    ScriptedClient client;
    RecordingWindow window;
    // Turns null when the page is destroyed, so a test may delete the page itself and the
    // destructor still deletes nothing twice.
    QPointer<SetupWidget> page;

    SetupPage()
    {
        zusystem::ZuSystemStatus& s = client.status;
        s.sampleRate = 48000;
        s.wordClockMaster = kUnitB;
        s.rateCount = 4;
        const std::uint32_t rates[] = {44100, 48000, 88200, 96000};
        std::copy(std::begin(rates), std::end(rates), s.rates);
        s.unitCount = 2;
        // Only the second status word is set, which is what makes S/PDIF the italic source once
        // this unit is the master.
        unit(0, kUnitA, "HT470DS", 0x100012, {"Internal", "S/PDIF", "ADAT"}, {0, 1, 0}, 0);
        unit(1, kUnitB, "HT470R", 0x100011, {"Internal", "Word Clock"}, {0, 0}, 1);
        // Sizes go in steps of 32 from this minimum, so the current size of 256 stands at place
        // (256 - 64) / 32 = 6.
        client.bufferMinimum = 64;
        client.bufferCurrent = 256;
        // Output on unit A, channels 2 and 3; input on unit B, channels 0 and 1.
        const std::uint32_t routing[8] = {static_cast<std::uint32_t>(kUnitA), static_cast<std::uint32_t>(kUnitA >> 32), 2, 3,
                                          static_cast<std::uint32_t>(kUnitB), static_cast<std::uint32_t>(kUnitB >> 32), 0, 1};
        // Two groups of four words, the output first: the low and high word of the unit's id, then
        // the left and the right channel. Words 0 to 3 are the output and words 4 to 7 the input.
        std::memcpy(client.routing, routing, sizeof routing);
        client.outputs[kUnitA] = names("Out", 8);
        client.outputs[kUnitB] = names("Main", 4);
        client.inputs[kUnitA] = names("Mic", 6);
        client.inputs[kUnitB] = names("In", 5);  // an odd count: the last channel has no pair
        window.resize(900, 500);
    }
    // The page goes before the window and the client it was built on, which are members and are
    // destroyed after this body. Deleting a null pointer does nothing, so tests that opened no
    // page are fine.
    ~SetupPage() override { delete page.data(); }

    // Sources and status words are read by the same place, so status needs an entry for every
    // source. The name serves as the model name too.
    void unit(int i, quint64 id, const char* name, std::uint32_t model, std::vector<const char*> sources, std::vector<std::uint32_t> status,
              std::uint32_t index)
    {
        zusystem::ZuSystemUnit& u = client.status.units[i];
        u.deviceId = id;
        u.modelId = model;
        setText(u.unitName, name);
        setText(u.modelName, name);
        setText(u.firmwareVersion, "1.02");
        u.clockSourceCount = static_cast<std::uint32_t>(sources.size());
        for (size_t k = 0; k < sources.size(); ++k) {
            setText(u.clockSourceNames[k], sources[k]);
            u.clockSourceStatus[k] = status[k];
        }
        u.clockSourceIndex = index;
    }
    // Replaces the pointer but does not delete an earlier page, so a test that opens a second time
    // deletes the first page before it calls this.
    SetupWidget* open()
    {
        page = new SetupWidget(&window, &client);
        QObject::connect(page, &SetupWidget::clockSourceStatusToNotify, &window,
                         [this](quint64 master) { window.statusNotices.push_back(master); });
        page->arrange(736, 458);
        return page;
    }
    ComboBoxController* list(SetupWidget::Control c) const { return page->list(c); }
    QString show(SetupWidget::Control c) const { return shown(list(c)); }
    // Calls the slot by its name and past the list, so a test can pass a place that the list does
    // not offer. The page lives in the calling thread, so the slot has run when this returns.
    void invoke(const char* slot, int index) { QMetaObject::invokeMethod(page, slot, Q_ARG(int, index)); }
};

TEST_F(SetupPage, TheListsShowTheDriversState)
{
    open();
    EXPECT_EQ(show(SetupWidget::kClockMaster), QStringLiteral("HT470DS,HT470R @1"));
    EXPECT_EQ(page->masterCandidates(), (std::vector<quint64>{kUnitA, kUnitB}));
    EXPECT_EQ(page->currentMasterIndex(), 1u);
    EXPECT_EQ(show(SetupWidget::kClockSource), QStringLiteral("Internal,Word Clock @1")) << "the master's sources";
    EXPECT_EQ(show(SetupWidget::kSampleRate), QStringLiteral("44.1kHz,48kHz,88.2kHz,96kHz @1"));
    EXPECT_EQ(show(SetupWidget::kWdmOutDevice), QStringLiteral("HT470DS,HT470R @0"));
    EXPECT_EQ(show(SetupWidget::kWdmInDevice), QStringLiteral("HT470DS,HT470R @1"));
    // Builds the expected text with the same formatter that port pairs use elsewhere, so the test
    // pins which channels are paired and not the way a pair is written.
    const auto pair = [](const char* l, const char* r) { return QString::fromStdString(portpair::FormatPortPair(l, r)); };
    EXPECT_EQ(list(SetupWidget::kWdmOutPort)->count(), 4);
    // Pair n covers channels 2n and 2n + 1; pair 1 is channels 2 and 3, whose names count from 1
    // and so read 3 and 4.
    EXPECT_EQ(list(SetupWidget::kWdmOutPort)->itemText(1), pair("Out 3", "Out 4"));
    EXPECT_EQ(list(SetupWidget::kWdmOutPort)->currentIndex(), 1) << "channels 2 and 3";
    EXPECT_EQ(list(SetupWidget::kWdmInPort)->count(), 2) << "five channels: two whole pairs";
    EXPECT_EQ(list(SetupWidget::kWdmInPort)->itemText(1), pair("In 3", "In 4"));
    EXPECT_EQ(list(SetupWidget::kWdmInPort)->currentIndex(), 0);

    ComboBoxController* sizes = list(SetupWidget::kBufferSize);
    // (2048 - 64) / 32 + 1 = 63 entries, both ends included.
    ASSERT_EQ(sizes->count(), 63) << "64, 96 ... 2048";
    EXPECT_EQ(sizes->itemText(0), QStringLiteral("64 Samples"));
    EXPECT_EQ(sizes->itemText(62), QStringLiteral("2048 Samples"));
    EXPECT_EQ(sizes->currentIndex(), 6) << "256";
    EXPECT_NE(dynamic_cast<CustomComboBoxController*>(sizes), nullptr);
    EXPECT_EQ(client.commands, 0) << "filling sends nothing";

    // The italic sources are those whose status word is set.
    client.status.wordClockMaster = kUnitA;
    // One step of 32 above the largest size offered, so no entry is left for the list.
    client.bufferMinimum = 2080;
    // The new state is scripted before the page is built again, because the lists are filled on
    // opening and no notification is sent here.
    delete page.data();
    open();
    EXPECT_EQ(show(SetupWidget::kClockSource), QStringLiteral("Internal,S/PDIF/i,ADAT @0"));
    EXPECT_EQ(list(SetupWidget::kBufferSize)->count(), 0) << "a minimum above 2048";
}

TEST_F(SetupPage, AnotherWdmUnitIsRoutedOnItsFirstPair)
{
    open();
    // Through the list, as the user chooses.
    list(SetupWidget::kWdmOutDevice)->slotItemSelected(1);
    ASSERT_EQ(client.routings.size(), 1u);
    // Words 0 to 3 change to unit B with its first two channels, while the input's four words go
    // back to the driver as they were: one command carries both directions.
    const std::vector<std::uint32_t> expected = {
        static_cast<std::uint32_t>(kUnitB), static_cast<std::uint32_t>(kUnitB >> 32), 0, 1, client.routing[4], client.routing[5], 0, 1};
    EXPECT_EQ(client.routings[0], expected);
    EXPECT_EQ(list(SetupWidget::kWdmOutPort)->count(), 2) << "unit B's outputs";
    EXPECT_EQ(list(SetupWidget::kWdmOutPort)->currentIndex(), 0);
    EXPECT_EQ(list(SetupWidget::kWdmInPort)->count(), 2);

    // Place 1 is unit B, which the input is routed to from the start, so no second routing is
    // sent.
    invoke("selectWDMInDevice", 1);
    EXPECT_EQ(client.routings.size(), 1u) << "the routed unit already";

    // Pair 3 becomes the channels 2 * 3 = 6 and 7, which are words 2 and 3 of the routing.
    invoke("selectWDMOutPort", 3);
    ASSERT_EQ(client.routings.size(), 2u);
    EXPECT_EQ(client.routings[1][2], 6u);
    EXPECT_EQ(client.routings[1][3], 7u);
}

TEST_F(SetupPage, AFailedRoutingChangeGoesBack)
{
    open();
    // Must be in place before the choice: the message comes up inside slotItemSelected and has
    // been answered and recorded by the time that call returns.
    qtwin::testing::ModalWatcher watcher(QMessageBox::Ok);
    client.answer = 87;
    list(SetupWidget::kWdmOutPort)->slotItemSelected(3);
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, QStringLiteral("Failed to change driver setting."));
    EXPECT_EQ(list(SetupWidget::kWdmOutPort)->currentIndex(), 1) << "the pair routed before";

    // Another unit would also refill the port list on its first pair, so both lists have to come
    // back: the unit to place 0 and the port to pair 1.
    list(SetupWidget::kWdmOutDevice)->slotItemSelected(1);
    ASSERT_EQ(watcher.records().size(), 2u);
    EXPECT_EQ(list(SetupWidget::kWdmOutDevice)->currentIndex(), 0) << "the unit the routing names";
    EXPECT_EQ(list(SetupWidget::kWdmOutPort)->currentIndex(), 1);
}

// A clock-source change waits for its notification: the wait cursor shows, presses on the page
// are ignored, and the notification ends it (and tells the main window of the master's status).
TEST_F(SetupPage, APendingChangeBlocksThePageUntilItsNotification)
{
    open();
    window.show();
    invoke("selectClockSource", 0);
    ASSERT_EQ(client.clockSources.size(), 1u);
    EXPECT_EQ(client.clockSources[0], (std::pair<std::uint64_t, std::uint32_t>{kUnitB, 0}));
    // The pending value holds the notification bit that the page waits for, which for a clock
    // source is 0x10.
    EXPECT_EQ(page->pending(), 0x10u);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    ComboBoxController* rates = list(SetupWidget::kSampleRate);
    // A press alone, since that is what opens a list; the release below follows separately so that
    // no button stays down for the presses after it.
    QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, rates->rect().center());
    EXPECT_EQ(rates->popupWindow(), nullptr) << "the press is ignored";
    QTest::mouseRelease(page, Qt::LeftButton, Qt::NoModifier, rates->rect().center());

    // Unit B is the word-clock master, which is why the same notification also leads to the status
    // notice checked below.
    page->handleDriverNotification(0x10, &kUnitB, 1);
    EXPECT_FALSE(page->pending());
    // Qt keeps override cursors on a stack, so a null here shows that no wait cursor set for the
    // change is left on it.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "restored once";
    EXPECT_EQ(window.statusNotices, std::vector<quint64>{kUnitB});

    QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, rates->rect().center());
    EXPECT_NE(rates->popupWindow(), nullptr) << "presses reach the lists again";
    // Closes the popup, so that the test does not end with it open.
    QTest::keyClick(rates->popupWindow(), Qt::Key_Escape);
}

// A change the driver refuses: its message, the pending change ended and the lists back at the
// driver's state; 4810 is a success that needs no notification.
TEST_F(SetupPage, ARefusedChangeIsShownAndUndone)
{
    open();
    qtwin::testing::ModalWatcher watcher(QMessageBox::Ok);
    // The same answer is given to both the rate and the master change, so a case with a message
    // expects two records, and a case without one expects none.
    const struct {
        std::uint32_t answer;
        const char* message;  // null: none
    } cases[] = {
        {170, "Failed to change driver setting due to another processing."}, {87, "Failed to change driver setting."}, {4810, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        watcher.clear();
        client.answer = c.answer;
        // Moves the list as a user's choice would but sends nothing, as the count of rates at the
        // end shows. Without this step the lists would already stand at the driver's state, and
        // going back could not be seen.
        list(SetupWidget::kSampleRate)->setCurrentIndex(3, false);
        list(SetupWidget::kClockMaster)->setCurrentIndex(0, false);
        invoke("selectSampleRate", 3);
        invoke("selectClockMaster", 0);
        EXPECT_FALSE(page->pending());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (c.message) {
            ASSERT_EQ(watcher.records().size(), 2u);
            EXPECT_EQ(watcher.records()[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Warning);
            EXPECT_EQ(list(SetupWidget::kSampleRate)->currentIndex(), 1) << "48 kHz again";
            EXPECT_EQ(list(SetupWidget::kClockMaster)->currentIndex(), 1);
            EXPECT_EQ(page->currentMasterIndex(), 1u);
        } else {
            EXPECT_TRUE(watcher.records().empty());
            EXPECT_EQ(page->currentMasterIndex(), 1u) << "only an answer of 0 moves the master's place";
        }
    }
    // A refused command is recorded as well: one rate for each of the three cases, each from place
    // 3 of the rates.
    EXPECT_EQ(client.rates, (std::vector<std::uint32_t>{96000, 96000, 96000}));

    // A buffer size the driver refuses: the message and the list rebuilt.
    watcher.clear();
    client.answer = 87;
    // Place 2 is 64 + 2 * 32 = 128 samples.
    list(SetupWidget::kBufferSize)->slotItemSelected(2);
    EXPECT_EQ(client.bufferSizes, std::vector<std::uint32_t>{128});
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(list(SetupWidget::kBufferSize)->currentIndex(), 6);
}

// A command that fails later, or times out: a warning that does not block, replaced by the next.
TEST_F(SetupPage, AFailureOrTimeOutNotificationWarnsWithoutBlocking)
{
    open();
    // The top bit marks the failure, and the low bits name the command that failed, here 0x2,
    // which a rate change waits for.
    page->handleDriverNotification(0x80000002u, nullptr, 0);
    EXPECT_EQ(page->notificationBox(), nullptr) << "nothing pending";

    invoke("selectSampleRate", 2);
    ASSERT_TRUE(page->pending());
    page->handleDriverNotification(0x80000002u, nullptr, 0);
    ASSERT_NE(page->notificationBox(), nullptr);
    // The box is modal and visible although the call has already returned, so it was shown without
    // waiting for an answer.
    EXPECT_TRUE(page->notificationBox()->isVisible());
    EXPECT_TRUE(page->notificationBox()->isModal());
    EXPECT_EQ(page->notificationBox()->text(), QStringLiteral("Failed to change driver setting."));
    EXPECT_FALSE(page->pending()) << "its bit ended it";

    // Watched through a QPointer, which turns null only when the box is destroyed; a box that was
    // merely hidden would not pass.
    QPointer<MyMessageBox> first = page->notificationBox();
    // Nothing is pending any more at this point, and the warning still comes, unlike for
    // 0x80000002 at the start of the test.
    page->handleDriverNotification(0x10000000u, nullptr, 0);
    qtwin::testing::processEvents();
    EXPECT_TRUE(first.isNull()) << "replaced";
    ASSERT_NE(page->notificationBox(), nullptr);
    EXPECT_EQ(page->notificationBox()->text(), QStringLiteral("Failed to change driver setting."));

    // A failed status read: the pending change stays.
    invoke("selectSampleRate", 2);
    // One pending rate change serves both halves. With the routing unreadable the notification
    // leaves it pending; with that error cleared and the status itself unreadable, the same
    // notification ends it.
    client.routingError = 31;
    page->handleDriverNotification(0x2, nullptr, 0);
    EXPECT_TRUE(page->pending());
    client.routingError = 0;
    client.statusError = 31;
    page->handleDriverNotification(0x2, nullptr, 0);
    EXPECT_FALSE(page->pending()) << "without the status the bits still end it";
}

// Which lists each notification bit refreshes: the driver's state changes everywhere, and only the
// lists of the bit show it.
TEST_F(SetupPage, EachNotificationRefreshesItsLists)
{
    // The bits follow the order of the controls array below: bit i stands for controls[i], and the
    // check at the end relies on it. A list added to one has to be added at the same place in the
    // other.
    enum : int { M = 1, S = 2, R = 4, ID = 8, IP = 16, OD = 32, OP = 64, B = 128 };
    const struct {
        quint32 flags;
        // Chooses the unit named in the notification: the master, unit B, or else unit A. 0x10 and
        // 0x20 refresh the sources only for the master, so they appear with both values.
        bool masterNotified;
        int lists;
        bool postsStatus;
    } cases[] = {
        {0x1, false, M | ID | OD, false}, {0x2, false, R | S, false},
        {0x8, false, S | R, false},       {0x10, true, S, true},
        {0x10, false, 0, false},          {0x80, false, R, false},
        {0x20, true, S, false},           {0x20, false, 0, false},
        {0x200, false, IP | OP, false},   {0x800, false, IP | OP, false},
        {0x4, false, B, false},           {0x400, false, ID | IP | OD | OP, false},
    };
    const SetupWidget::Control controls[] = {SetupWidget::kClockMaster, SetupWidget::kClockSource, SetupWidget::kSampleRate,
                                             SetupWidget::kWdmInDevice, SetupWidget::kWdmInPort,   SetupWidget::kWdmOutDevice,
                                             SetupWidget::kWdmOutPort,  SetupWidget::kBufferSize};
    // Kept before the first case changes anything, so that each case starts from the constructor's
    // state and not from what the case before left behind.
    const zusystem::ZuSystemStatus base = client.status;
    std::uint32_t baseRouting[8];
    std::memcpy(baseRouting, client.routing, sizeof baseRouting);
    const auto outputs = client.outputs, inputs = client.inputs;
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("0x%1 %2").arg(c.flags, 0, 16).arg(c.masterNotified).toStdString());
        client.status = base;
        std::memcpy(client.routing, baseRouting, sizeof baseRouting);
        client.outputs = outputs;
        client.inputs = inputs;
        client.bufferCurrent = 256;
        // The page is opened on the restored state, so the texts taken next are those from before
        // the change.
        delete page.data();
        open();
        QStringList before;
        for (auto control : controls) before << show(control);

        // Everything changes at the driver.
        setText(client.status.units[0].unitName, "HT470DS (2)");
        setText(client.status.units[1].unitName, "HT470R (2)");
        setText(client.status.units[1].clockSourceNames[0], "Internal (2)");
        client.status.rates[3] = 192000;
        client.status.sampleRate = 44100;
        client.bufferCurrent = 512;
        client.routing[6] = 2;
        client.routing[2] = 4;
        client.outputs[kUnitA] = names("Line", 8);
        client.inputs[kUnitB] = names("Adat", 6);
        // The window outlives the page of each case, so its notices are cleared for the count
        // below.
        window.statusNotices.clear();

        const quint64 ids[] = {c.masterNotified ? kUnitB : kUnitA};
        page->handleDriverNotification(c.flags, ids, 1);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            // Checked both ways: a list in the mask must have changed, and a list outside it must
            // still show its old text. An empty mask thus means that nothing moved.
            EXPECT_EQ(show(controls[i]) != before[i], (c.lists & (1 << i)) != 0) << show(controls[i]).toStdString();
        }
        EXPECT_EQ(window.statusNotices.size(), c.postsStatus ? 1u : 0u);
    }
}

TEST_F(SetupPage, TheUnitPagesAndTheLayout)
{
    client.status.unitCount = 3;
    unit(2, kUnitQ, "Q7 synth", 0x110006, {"Internal"}, {0}, 0);
    open();
    // The id is passed as its low word and then its high word; deviceId() below shows that they
    // are joined again in the right order.
    page->addUnitPage(nullptr, static_cast<quint32>(kUnitQ), static_cast<quint32>(kUnitQ >> 32));
    page->addUnitPage(nullptr, static_cast<quint32>(kUnitA), static_cast<quint32>(kUnitA >> 32));
    ASSERT_EQ(page->unitPages().size(), 2);
    auto* q7 = qobject_cast<Q7SetupWidget*>(page->unitPages()[0]);
    ASSERT_NE(q7, nullptr);
    EXPECT_EQ(q7->deviceId(), kUnitQ);
    EXPECT_EQ(q7->nameLabel()->text(), QStringLiteral("Q7 synth"));
    EXPECT_EQ(q7->modelId(), 0x110006u);
    EXPECT_EQ(q7->versionText(), QStringLiteral(" IEEE1394: 1.02"));
    EXPECT_EQ(q7->size(), QImage(QStringLiteral(":/images/q7_setup.png")).size());

    // 736 x 458 around a 560 x 400 picture: (88, 41).
    page->arrange(736, 458);
    // Across, the picture is centred: (736 - 560) / 2 = 88. Down it is not: 41 pixels lie above it
    // and 458 - 41 - 400 = 17 below.
    EXPECT_EQ(page->pictureRect(), QRect(88, 41, 560, 400));
    // The places are relative to the picture's corner, so the check adds (88, 41); the close
    // button, for example, is at (93, 45) on the page.
    const struct {
        SetupWidget::Control control;
        QPoint at;
    } places[] = {{SetupWidget::kClose, {5, 4}},           {SetupWidget::kClockMaster, {23, 74}},  {SetupWidget::kClockSource, {23, 125}},
                  {SetupWidget::kSampleRate, {23, 175}},   {SetupWidget::kWdmInDevice, {23, 277}}, {SetupWidget::kWdmInPort, {23, 299}},
                  {SetupWidget::kWdmOutDevice, {23, 334}}, {SetupWidget::kWdmOutPort, {23, 356}},  {SetupWidget::kBufferSize, {23, 226}},
                  {SetupWidget::kHeader, {5, 21}}};
    for (const auto& p : places) EXPECT_EQ(page->controller(p.control)->rect().topLeft(), p.at + QPoint(88, 41)) << p.control;
    EXPECT_EQ(list(SetupWidget::kClockMaster)->rect().size(), QSize(109, 17));
    EXPECT_EQ(page->unitPages()[0]->pos(), QPoint(88 + 157, 41 + 16));
    // The unit pages are stacked in the order they were added, each below the one before with a
    // gap of 3 pixels.
    EXPECT_EQ(page->unitPages()[1]->pos(), QPoint(88 + 157, 41 + 16 + q7->height() + 3));

    // The update button opens the model's page in the machine's shell.
    const auto opened = qtwin::testing::testMachine().openedAddresses().size();
    window.show();
    QTest::mouseClick(q7, Qt::LeftButton, Qt::NoModifier, QPoint(240 + 13, 96 + 10));
    EXPECT_EQ(qtwin::testing::testMachine().openedAddresses().size(), opened + 1);
}

// The header picture marks the page that has the keyboard focus, also while one of its lists is
// open.
TEST_F(SetupPage, TheHeaderShowsWhileThePageHasTheFocus)
{
    window.show();
    window.activateWindow();
    open();
    // The window is already visible, and Qt leaves a child created after that hidden until it is
    // shown itself.
    page->show();
    qtwin::testing::processEvents();
    ASSERT_TRUE(page->hasFocus());
    EXPECT_TRUE(page->header()->isVisible());

    ComboBoxController* rates = list(SetupWidget::kSampleRate);
    QTest::mouseClick(page, Qt::LeftButton, Qt::NoModifier, rates->rect().center());
    ASSERT_NE(rates->popupWindow(), nullptr);
    // The focus is put in the popup by hand, so the check does not depend on whether opening the
    // list moves it there.
    rates->popupWindow()->setFocus();
    qtwin::testing::processEvents();
    EXPECT_TRUE(page->header()->isVisible()) << "the focus is in its own list";
    QTest::keyClick(rates->popupWindow(), Qt::Key_Escape);
    qtwin::testing::processEvents();

    // A sibling of the page and not one of its lists, so moving the focus here really takes it
    // away from the page.
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->show();
    other->setFocus();
    qtwin::testing::processEvents();
    EXPECT_FALSE(page->header()->isVisible());
}

// The mended index guards: nothing is sent for a place outside the lists.
TEST_F(SetupPage, ChoicesOutsideTheListsSendNothing)
{
    // Without units even place 0 is outside the unit lists. The rate choice sends nothing either,
    // though the client still reports four rates.
    client.status.unitCount = 0;
    open();
    EXPECT_TRUE(page->masterCandidates().empty());
    invoke("selectClockSource", 0);
    invoke("selectClockMaster", 0);
    invoke("selectSampleRate", 0);
    invoke("selectWDMOutDevice", 0);
    invoke("selectSampleRate", -1);
    EXPECT_EQ(client.commands, 0);
    EXPECT_FALSE(page->pending());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    client.status.unitCount = 2;
    delete page.data();
    open();
    // With two units and four rates, the places 2 and 4 are the first ones past the end, where a
    // guard that is off by one would let a command through.
    invoke("selectClockMaster", 2);
    invoke("selectSampleRate", 4);
    invoke("selectWDMInDevice", 5);
    EXPECT_EQ(client.commands, 0);
    EXPECT_FALSE(page->pending());
}

// ---- the page in the main window ----------------------------------------------------------------

struct SetupInWindow : ::testing::Test {
    // Declared before the editor window, which is built on it and has to be destroyed first.
    Clocked clocked{qtwin::testing::testMachine()};
    EditorWindow editor{clocked};
    // Kept so that a test can script the system after start() has handed it to the main window;
    // null until then.
    ScriptedOffline* system = nullptr;

    MainWindow* start(const QString& folder = pluginFolder())
    {
        system = new ScriptedOffline;
        editor.window = new MainWindow(folder, system);
        MainWindow* w = editor.window;
        // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that
        // returns void, and this one returns the window.
        EXPECT_TRUE(clocked.pumping([&] { return w->init(); }));
        w->move(0, 0);
        w->show();
        EXPECT_TRUE(editor.settleAccess());
        return w;
    }
};

// Opened from the main window: the driver's live settings and a page per unit (the plug-ins' pages
// get the window's IZuSystem); a plug-in's digital I/O change while it is open waits for 0x40,
// which the main window passes on. A changed clock source of the master reaches the observers as
// the master's clock-source status (0x20), posted as the driver's notifications are; Escape and the
// close button close the page.
TEST_F(SetupInWindow, TheWindowOpensThePageOnTheDriversSettings)
{
    MainWindow* w = start();
    QMetaObject::invokeMethod(w, "clicked_setupButton");
    SetupWidget* page = w->setupPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->list(SetupWidget::kClockMaster)->count(), 2);
    EXPECT_EQ(page->list(SetupWidget::kSampleRate)->shownText(), QStringLiteral("48kHz"));
    EXPECT_EQ(page->unitPages().size(), 2);
    EXPECT_EQ(count(calls(editor.unitWidget(0)), QStringLiteral("createSetupWidget")), 1);
    int pluginPages = 0;
    for (QWidget* unitPage : page->unitPages()) {
        if (qobject_cast<Q7SetupWidget*>(unitPage)) continue;
        ++pluginPages;
        // The cast to IZuSystem comes first because a base class may lie at another address inside
        // the window than the window itself; the plug-in was given the address of that base.
        EXPECT_EQ(unitPage->property("system").value<quintptr>(), reinterpret_cast<quintptr>(static_cast<IZuSystem*>(w)));
    }
    // Without this the loop above would also pass if no plug-in had supplied a page.
    EXPECT_GT(pluginPages, 0);

    system->digitalIoResult = 0;  // queued
    EXPECT_EQ(w->setDigitalIoMode(zusystem::ZuSystem::kFirstUnit, 1), 0u);
    EXPECT_EQ(page->pending(), 0x40u);
    const quint64 id = zusystem::ZuSystem::kFirstUnit;
    // The event queue takes ownership of the event, so it must come from new and is not deleted
    // here; it is delivered by the processEvents call that follows.
    QCoreApplication::postEvent(w, new CustomEvent(0x40, &id, 1, 0, 0));
    qtwin::testing::processEvents();
    EXPECT_FALSE(page->pending());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The offline system reports a rate change at once; the page follows it.
    page->list(SetupWidget::kSampleRate)->slotItemSelected(0);
    qtwin::testing::processEvents();
    EXPECT_FALSE(page->pending());
    std::uint32_t rate = 0;
    // The expected text is made from the rate that the system now reports, so the test does not
    // depend on which rate stands at place 0. A rate of 44100 gives "44.1kHz".
    ASSERT_EQ(system->getSampleRate(&rate), 0u);
    EXPECT_EQ(page->list(SetupWidget::kSampleRate)->shownText(), QStringLiteral("%1kHz").arg(rate / 1000.0));

    ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    ASSERT_TRUE(w->getSystemStatus(&status));
    const quint64 master = status.wordClockMaster;
    const QStringList before = notifications(editor.unitWidget(0));
    ASSERT_EQ(w->setupPage(), page);
    page->handleDriverNotification(0x10, &master, 1);
    // Has to be checked before any events are processed, since delivery of the posted notice is
    // what adds the entry expected below.
    EXPECT_EQ(notifications(editor.unitWidget(0)), before) << "posted, not called";
    qtwin::testing::processEvents();
    EXPECT_EQ(notifications(editor.unitWidget(0)), before + QStringList{QStringLiteral("0x20 [%1] 1 0 0").arg(master, 0, 16)});

    QPointer<SetupWidget> escaped = page;
    QTest::keyClick(page, Qt::Key_Escape);
    qtwin::testing::processEvents();
    EXPECT_EQ(w->setupPage(), nullptr) << "Escape closes the page";
    EXPECT_TRUE(escaped.isNull());

    QMetaObject::invokeMethod(w, "clicked_setupButton");
    QPointer<SetupWidget> clicked = w->setupPage();
    ASSERT_FALSE(clicked.isNull());
    // Taken before the click, because the page and its controllers are gone once the click has
    // been handled.
    const QPoint closeButton = clicked->controller(SetupWidget::kClose)->rect().center();
    QTest::mouseClick(clicked, Qt::LeftButton, Qt::NoModifier, closeButton);
    qtwin::testing::processEvents();
    EXPECT_EQ(w->setupPage(), nullptr) << "the close button closes the page";
    EXPECT_TRUE(clicked.isNull());
}

// The page with a test plug-in's unit page and the page of a unit without plug-in.
TEST_F(SetupInWindow, PictureOfTheSetupPage)
{
    // The folder holds a single plug-in, so the other unit finds none and gets the built-in page
    // that the cast below expects.
    QTemporaryDir folder;
    ASSERT_TRUE(QFile::copy(pluginFolder() + QStringLiteral("/editor_testplugin_ds.so"), folder.filePath(QStringLiteral("ds.so"))));
    MainWindow* w = start(folder.path());
    QMetaObject::invokeMethod(w, "clicked_setupButton");
    ASSERT_NE(w->setupPage(), nullptr);
    ASSERT_EQ(w->setupPage()->unitPages().size(), 2);
    EXPECT_NE(qobject_cast<Q7SetupWidget*>(w->setupPage()->unitPages()[1]), nullptr);
    qtwin::testing::processEvents();
    const QImage picture = qtwin::testing::renderWidget(w);
    (void)qtwin::testing::saveWidgetPng(w, QString::fromUtf8(JM_PICTURE_DIR), QStringLiteral("setup-page"));
    // The named rectangles mark the parts of the window to look at: the settings on the left and
    // the two unit pages stacked on the right.
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture, QStringLiteral("setup-page.png"),
                                                     {{QStringLiteral("driver settings"), QRect(170, 65, 130, 355)},
                                                      {QStringLiteral("unit page"), QRect(310, 75, 300, 25)},
                                                      {QStringLiteral("page of the unit without plug-in"), QRect(310, 122, 375, 110)}}));
    // Hides the function of the same name above and gives just the current item's text, or an
    // empty string when there is no such list.
    const auto shown = [&](SetupWidget::Control c) {
        ComboBoxController* l = w->setupPage()->list(c);
        return l ? l->itemText(l->currentIndex()) : QString();
    };
    EXPECT_EQ(shown(SetupWidget::kClockMaster), QStringLiteral("HT470DS"));
    EXPECT_EQ(shown(SetupWidget::kClockSource), QStringLiteral("Internal"));
    EXPECT_EQ(shown(SetupWidget::kSampleRate), QStringLiteral("48kHz"));
    EXPECT_EQ(shown(SetupWidget::kWdmInPort), QStringLiteral("analog 1/2"));
}

}  // namespace
