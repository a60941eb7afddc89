// The device setup page: the digital-I/O combo from the driver's status record and the driver's
// answers, the counts and enabled controls by patch mode, the firmware versions, the focus
// colours, and destruction while the service reports versions.
#include <QApplication>
#include <QFocusEvent>

#include <algorithm>
#include <atomic>
#include <thread>

#include "setup_fixture.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;
using qtwin::testing::ModalWatcher;

// Follows the combo through three stages: filled from the record, emptied when the driver is gone,
// and refilled by the driver's notifications.
TEST_F(SetupPageTest, DigitalIoComboFromTheStatusRecord)
{
    // Set before make(), because the page chooses the combo's entry from the driver's answer while
    // it is being built.
    system.digitalIoMode = 2;
    DeviceSetupWidget* p = make();
    EXPECT_EQ(p->size(), QSize(394, 127));
    EXPECT_EQ(items(dio()), (QStringList{"ADAT x 4", "ADAT x 3 + Coax", "ADAT x 2 + Coax", "Coax + Opt"}));
    EXPECT_EQ(dio()->currentIndex(), 2);
    EXPECT_EQ(p->titleLabel()->text(), "HT470DS Settings");
    EXPECT_EQ(items(p->combos().at(1)), (QStringList{"Mic/Line Input", "Digital Input"}));
    EXPECT_EQ(items(p->combos().at(2)), (QStringList{"8 x Mono", "4 x Stereo", "6 x Mono + ORB-Z", "3 x Stereo + ORB-Z"}));
    // Without the driver's record: empty, the title as it was.
    system.hasDriver = false;
    // The refill is called directly, since clearing hasDriver sends no notification of its own.
    p->fillDigitalIoCombo();
    EXPECT_EQ(dio()->count(), 0);
    EXPECT_EQ(p->titleLabel()->text(), "HT470DS Settings");
    // The driver's notifications refill it: 0x02 and 0x40, not 0x01.
    system.hasDriver = true;
    // The driver is back, but this notification is not one the page refills on, so the combo must
    // still be empty.
    system.notify(0x01, {}, 0, 0);
    EXPECT_EQ(dio()->count(), 0);
    system.notify(0x40, {kUnit}, 3, 0);
    EXPECT_EQ(dio()->count(), 4);
    // The new mode reaches the combo only with the notification on the next line, which moves the
    // entry from 2 to 3.
    system.digitalIoMode = 3;
    system.notify(0x02, {}, 96000, 0);
    EXPECT_EQ(dio()->currentIndex(), 3);
}

// The driver is asked only when the choice differs from the mode in force. A result of 0 passes
// silently; other results bring a warning, with a text of its own for 170, and put the combo back
// to the mode in force.
TEST_F(SetupPageTest, ChoosingADigitalIoMode)
{
    const struct {
        int chosen;
        quint32 result;
        const char* message;  // empty: none
        bool called;
    } cases[] = {
        {1, 1, "", false},  // the mode in force: nothing
        {2, 0, "", true},
        {3, 170, "Failed to change driver setting due to another processing.", true},
        {0, 5, "Failed to change driver setting.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        system.digitalIoMode = 1;
        system.setDigitalIoModeResult = c.result;
        make();
        // Building the page calls the system too, so the log is emptied to leave only what the
        // choice causes.
        system.calls.clear();
        // The watcher has to exist before the slot runs: a modal box holds up the slot until it is
        // answered, and nothing after that call could answer it.
        ModalWatcher watcher(QMessageBox::Ok);
        // The false keeps this change silent, so the slot runs once, through the call on the next
        // line.
        dio()->setCurrentIndex(c.chosen, false);  // as the list leaves it
        page->slotDigitalIoSelected(c.chosen);
        const QString call = QStringLiteral("setDigitalIoMode(%1, %2)").arg(kUnit).arg(c.chosen);
        EXPECT_EQ(std::find(system.calls.begin(), system.calls.end(), call) != system.calls.end(), c.called);
        if (*c.message) {
            ASSERT_EQ(watcher.records().size(), 1u);
            EXPECT_EQ(watcher.records()[0].text, c.message);
            EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Warning);
            EXPECT_EQ(dio()->currentIndex(), 1);  // the mode in force again
        } else {
            EXPECT_TRUE(watcher.records().empty());
        }
    }
}

// Parameter 200 carries the patch mode. The two counts need not add up to eight: mode 2 has 4 and
// 2, mode 3 has 2 and 2. Mode 4 has neither, and there the strip-input and external-effect
// controls swap their enabled states.
TEST_F(SetupPageTest, CountsAndEnabledControlsByPatchMode)
{
    const struct {
        int mode;
        const char* adat;
        const char* spdif;
        bool external;
    } cases[] = {{0, "8", "0", false}, {1, "6", "2", false}, {2, "4", "2", false}, {3, "2", "2", false}, {4, "0", "0", true}};
    DeviceSetupWidget* p = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        memory.report(200, 0, c.mode);
        EXPECT_EQ(p->adatCountLabel()->text(), c.adat);
        EXPECT_EQ(p->spdifCountLabel()->text(), c.spdif);
        EXPECT_EQ(p->combos().at(2)->isEnabled(), c.external);
        EXPECT_EQ(p->externalLabel()->isEnabled(), c.external);
        EXPECT_EQ(p->combos().at(1)->isEnabled(), !c.external);
        EXPECT_EQ(p->stripInputLabel()->isEnabled(), !c.external);
    }
}

// Both ways a bound combo gets its value are covered: 201 and 202 are reported before the page
// exists and must show once it is built, then 201 changes under the living page.
TEST_F(SetupPageTest, BoundCombosAndTheUpdateButton)
{
    memory.report(201, 0, 1);
    memory.report(202, 0, 3);
    DeviceSetupWidget* p = make();
    EXPECT_EQ(p->combos().at(1)->currentIndex(), 1);
    EXPECT_EQ(p->combos().at(2)->currentIndex(), 3);
    memory.report(201, 0, 0);
    EXPECT_EQ(p->combos().at(1)->currentIndex(), 0);
    system.calls.clear();
    p->slotVersionButtonClicked();
    // arg() writes the number in decimal, so the expected text ends in 1048594, which is 0x100012.
    EXPECT_EQ(system.calls, std::vector<QString>{QStringLiteral("openUpdatePage(%1)").arg(0x100012)});
    EXPECT_EQ(p->qt_metacast("DeviceSetupWidget"), static_cast<void*>(p));
    // With several base classes the address of a base part can differ from that of the whole
    // object, so each expected pointer is cast to its base before it becomes a void pointer.
    EXPECT_EQ(p->qt_metacast("DeviceSetupLocalUnknown"), static_cast<void*>(static_cast<DeviceSetupLocalUnknown*>(p)));
    EXPECT_EQ(p->qt_metacast("ISystemObserver"), static_cast<void*>(static_cast<ISystemObserver*>(p)));
    EXPECT_EQ(p->qt_metacast("ISystemObserver/1.0"), static_cast<void*>(static_cast<ISystemObserver*>(p)));
    EXPECT_EQ(p->qt_metacast("QWidget"), static_cast<void*>(static_cast<QWidget*>(p)));
}

TEST_F(SetupPageTest, FirmwareVersionsShowTheirFirstWord)
{
    DeviceSetupWidget* p = make();
    bool asked = false;
    // The log may hold other commands as well, so any version request among them counts, whatever
    // its place.
    for (const auto& c : memory.bank.commands()) asked |= c.kind == parmbank::ModelCommandKind::VersionRequest;
    EXPECT_TRUE(asked);
    const char16_t* texts[3] = {u"1.02 build 5", u"", u"  2.10  beta"};
    memory.bank.reportStatus(parmbank::ModelStatusKind::FirmwareVersions, texts, 12);
    // Processing the events lets a report that was queued for the GUI thread reach the labels
    // before they are read.
    processEvents();
    ASSERT_EQ(p->versionLabels().size(), 3);
    EXPECT_EQ(p->versionLabels()[0]->text(), "1.02");
    EXPECT_EQ(p->versionLabels()[1]->text(), "");
    EXPECT_EQ(p->versionLabels()[2]->text(), "2.10");
    // Other kinds change nothing.
    memory.bank.reportStatus(parmbank::ModelStatusKind::PortDisconnected, nullptr, 0);
    processEvents();
    EXPECT_EQ(p->versionLabels()[0]->text(), "1.02");
}

TEST_F(SetupPageTest, TitleHighlightFollowsTheFocusButStaysForAnOpenList)
{
    DeviceSetupWidget* p = make();
    // The focus events are sent straight to the page, so this part does not depend on the platform
    // activating a window.
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(p, &in);
    EXPECT_EQ(p->titleLabel()->background, QColor(16, 155, 190));
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(p, &out);
    EXPECT_EQ(p->titleLabel()->background, QColor(51, 51, 51));

    QCoreApplication::sendEvent(p, &in);
    p->show();
    processEvents();
    dio()->openPopup();
    processEvents();
    ASSERT_NE(dio()->popup(), nullptr);
    // The title stays lit only if the focus has gone to the combo's own list, so the list must
    // really hold the focus before the page is told that it lost its own.
    dio()->popup()->setFocus();
    processEvents();
    if (!qobject_cast<MenuBox*>(QApplication::focusWidget())) GTEST_SKIP() << "the platform gives the list no focus";
    QCoreApplication::sendEvent(p, &out);
    EXPECT_EQ(p->titleLabel()->background, QColor(16, 155, 190));
}

// A version report from a service thread (holding the service's lock) while pages are made and
// destroyed never waits on the page.
TEST_F(SetupPageTest, VersionReportsWhileThePageGoesNeverHang)
{
    // Both variables are shared between the two threads, hence atomic. The lambda refers to them
    // and to the memory, so the thread must be joined before this function returns.
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    std::thread service([&] {
        const char16_t* texts[3] = {u"1.0", u"2.0", u"3.0"};
        while (!stop.load()) {
            memory.bank.reportStatus(parmbank::ModelStatusKind::FirmwareVersions, texts, 12);
            ++reports;
        }
    });
    // Forty rounds against a thread that reports without a pause give the two many chances to meet
    // while a page is being built or destroyed.
    for (int i = 0; i < 40; ++i) {
        make();
        processEvents();
        page.reset();
    }
    // The order matters: the loop ends only once stop is set, so joining first would wait for
    // ever. The events are processed last, when no new report can arrive and no page is left.
    stop = true;
    service.join();
    processEvents();
    // Without this the test could pass although the thread never sent a report.
    EXPECT_GT(reports.load(), 0);
}

// The mode is set both in the driver and in the memory before the page is built, and the versions
// are delivered before it is shown, so the picture is taken of a settled page. The texts are
// checked again afterwards by value.
TEST_F(SetupPageTest, Picture)
{
    system.digitalIoMode = 1;
    memory.report(200, 0, 1);
    DeviceSetupWidget* p = make();
    const char16_t* texts[3] = {u"1.02", u"2.31", u"0.9"};
    memory.bank.reportStatus(parmbank::ModelStatusKind::FirmwareVersions, texts, 12);
    processEvents();
    p->show();
    processEvents();
    EXPECT_TRUE(qtwin::testing::compareWithReference(qtwin::testing::renderWidget(p), QStringLiteral("setup_page.png"), setupPageTexts()));
    EXPECT_EQ(items(dio()).value(dio()->currentIndex()), QStringLiteral("ADAT x 3 + Coax"));
    ASSERT_EQ(p->versionLabels().size(), 3);
    EXPECT_EQ(p->versionLabels()[0]->text(), "1.02");
    EXPECT_EQ(p->versionLabels()[1]->text(), "2.31");
    EXPECT_EQ(p->versionLabels()[2]->text(), "0.9");
}

}  // namespace
