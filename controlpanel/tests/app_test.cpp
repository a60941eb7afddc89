// The control panel application: the deferred error messages and the dialog's timer; on the bed:
// the second start, the input blocked while a rate change is pending, the close refused in the
// first 10 s of a busy period, a driver without units, and the start-up failures.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "cplapp.h"
#include "cplsheet.h"
#include "panel_fixture.h"
#include "qtwin/nativewindow.h"
#include "qtwin/testing.h"

namespace {

using namespace jmdcpl::testing;
using jmdcpl::JemoraFWControlPanelDialog;
using qtwin::testing::advanceGui;
using qtwin::testing::ModalWatcher;

TEST(DeferredErrors, TheFirstOfABurstIsShownWithinASecondAndOnlyIt)
{
    ModalWatcher watcher(QMessageBox::Ok);
    JemoraFWControlPanelDialog dialog;
    EXPECT_EQ(jmdcpl::ReportDriverError(&dialog, jmdcpl::kErrorChangeFailed), 0);
    EXPECT_EQ(jmdcpl::ReportDriverError(&dialog, jmdcpl::kErrorAnotherProcessing), 0);
    EXPECT_TRUE(watcher.records().empty()) << "deferred";
    advanceGui(std::chrono::milliseconds(999));
    EXPECT_TRUE(watcher.records().empty());
    advanceGui(std::chrono::milliseconds(1));
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, QStringLiteral("Failed to change driver setting."));
    EXPECT_EQ(watcher.records()[0].title, QStringLiteral("Jemora Quellmark FW Driver"));
    EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    advanceGui(std::chrono::milliseconds(3000));
    EXPECT_EQ(watcher.records().size(), 1u) << "the second of the burst was dropped";

    // The next one after the box closed is shown again.
    EXPECT_EQ(jmdcpl::ReportDriverError(&dialog, jmdcpl::kErrorAnotherProcessing), 0);
    advanceGui(std::chrono::milliseconds(1000));
    ASSERT_EQ(watcher.records().size(), 2u);
    EXPECT_EQ(watcher.records()[1].text, QStringLiteral("Failed to change driver setting due to another processing."));
    // Shown at once without a context; an unknown code shows nothing.
    EXPECT_EQ(jmdcpl::ReportDriverError(nullptr, jmdcpl::kErrorOpenFailed), int(QMessageBox::Ok));
    ASSERT_EQ(watcher.records().size(), 3u);
    EXPECT_EQ(watcher.records()[2].icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.records()[2].text, QStringLiteral("Failed to open Control Panel."));
    EXPECT_EQ(jmdcpl::ReportDriverError(nullptr, 7), 0);
    EXPECT_EQ(watcher.records().size(), 3u);
}

TEST(MainDialog, TitleHintsAndTabsWithoutADriver)
{
    JemoraFWControlPanelDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("QJemoraFWControlPanelDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Jemora Quellmark FW Driver"));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.contextMenuPolicy(), Qt::NoContextMenu);
    ASSERT_NE(dialog.Sheet(), nullptr);
    EXPECT_EQ(dialog.Sheet()->objectName(), QStringLiteral("BaseTab"));
    EXPECT_EQ(dialog.Sheet()->count(), 2);
    EXPECT_EQ(dialog.Sheet()->currentIndex(), 0);
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(dialog.AttachDriver(nullptr, nullptr), int(0xFFFFFFFFu));
    EXPECT_TRUE(jmdcpl::InstallInputFilter(&dialog));
    EXPECT_FALSE(jmdcpl::InstallInputFilter(&dialog)) << "one at a time";
    jmdcpl::RemoveInputFilter();
    EXPECT_FALSE(jmdcpl::InstallInputFilter(nullptr));
}

struct Application : PanelBed {};

// A second start finds the first's mutex, restores its minimised window and brings it forward.
TEST_F(Application, ASecondStartBringsTheFirstForward)
{
    addBothUnits();
    openPanel();
    HANDLE first = nullptr;
    ASSERT_TRUE(jmdcpl::EnsureSingleInstance(&first));
    ASSERT_NE(first, nullptr);
    qtwin::NativeWindow native(dialog);
    dialog->showMinimized();
    ASSERT_TRUE(settleGui([&] { return IsIconic(native.hwnd()) != FALSE; }));

    auto second = machine.createProcess(u"jmdcpl.exe");
    bool firstInstance = true;
    HANDLE secondMutex = nullptr;
    std::thread t([&] {
        sim::ProcessScope s(second);
        firstInstance = jmdcpl::EnsureSingleInstance(&secondMutex);
        if (secondMutex) CloseHandle(secondMutex);
    });
    t.join();
    EXPECT_FALSE(firstInstance);
    EXPECT_NE(secondMutex, nullptr) << "the mutex exists";
    EXPECT_TRUE(settleGui([&] { return !dialog->isMinimized() && QApplication::activeWindow() == dialog; }));
    EXPECT_FALSE(IsIconic(native.hwnd()));
    CloseHandle(first);
}

// While a rate change is pending, every input event of the window is consumed; the close and the
// frame are refused in the first 10 s of the busy period and honoured after.
TEST_F(Application, InputIsBlockedWhileARateChangeIsPending)
{
    addBothUnits();
    openPanel();
    ASSERT_TRUE(jmdcpl::InstallInputFilter(dialog));
    helper->setAnswer(jmdbus::testing::ConnectionManagerHelper::Answer::Silent);
    ASSERT_EQ(pumping([&] { return sheet()->SetSampleRate(96000); }), 0u);
    ASSERT_TRUE(sheet()->IsBusy());
    EXPECT_EQ(sheet()->cursor().shape(), Qt::WaitCursor);

    QWidget* parts[] = {dialog, sheet(), sheet()->tabBar(), sheet()->widget(1), sheet()->widget(1)->findChild<QComboBox*>()};
    const QEvent::Type blocked[] = {QEvent::MouseButtonPress,
                                    QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick,
                                    QEvent::MouseMove,
                                    QEvent::KeyPress,
                                    QEvent::KeyRelease,
                                    QEvent::Wheel};
    for (QWidget* w : parts) {
        ASSERT_NE(w, nullptr);
        for (QEvent::Type t : blocked) {
            QEvent e(t);
            EXPECT_TRUE(jmdcpl::ConsumesBusyInput(w, &e)) << w->metaObject()->className() << " " << int(t);
        }
        QEvent paint(QEvent::Paint), enter(QEvent::Enter);
        EXPECT_FALSE(jmdcpl::ConsumesBusyInput(w, &paint));
        EXPECT_FALSE(jmdcpl::ConsumesBusyInput(w, &enter));
    }
    QWidget outside;
    QEvent press(QEvent::MouseButtonPress);
    EXPECT_FALSE(jmdcpl::ConsumesBusyInput(&outside, &press)) << "another window";

    // The close button and the frame: refused in the first 10 s.
    EXPECT_TRUE(sheet()->IsBusyWindowOpen());
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    QMouseEvent frame(QEvent::NonClientAreaMouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(QApplication::sendEvent(dialog, &frame) && frame.isAccepted());
    clock.advance(std::chrono::milliseconds(9000));  // the start lies a few ms of machine time back
    EXPECT_TRUE(sheet()->IsBusyWindowOpen());
    EXPECT_FALSE(dialog->close());
    clock.advance(std::chrono::milliseconds(1001));
    EXPECT_FALSE(sheet()->IsBusyWindowOpen()) << "more than 10 000 ms after the start";
    EXPECT_TRUE(sheet()->IsBusy()) << "still waiting for the driver";
    QEvent key(QEvent::KeyPress);
    EXPECT_TRUE(jmdcpl::ConsumesBusyInput(dialog, &key)) << "the blocking lasts as long as the busy state";
    EXPECT_TRUE(dialog->close());
    EXPECT_FALSE(dialog->isVisible());
    jmdcpl::RemoveInputFilter();
    ASSERT_TRUE(helper->waitForRequests(1)) << "the helper's worker records the request on its own thread";
    EXPECT_EQ(helper->requests().size(), 1u);
    EXPECT_EQ(helper->answer(JMDBUS_REQUEST_SET_SAMPLE_RATE, false), 0u);
    EXPECT_TRUE(settleGui([&] { return !sheet()->IsBusy(); }));
    QEvent after(QEvent::KeyPress);
    EXPECT_FALSE(jmdcpl::ConsumesBusyInput(dialog, &after));
}

TEST_F(Application, ADriverWithoutUnitsOpensWithGeneralAndAbout)
{
    openPanel();
    EXPECT_EQ(tabs(), (QStringList{QStringLiteral("General"), QStringLiteral("About")}));
    EXPECT_EQ(sheet()->currentIndex(), 0);
}

// The program's start-up as main runs it: without a bus device, and with the transfer library's
// class missing, the critical box and no window; the program ends with 0.
struct NoBusDevice : jmdbus::testing::BedFixture {
    void SetUp() override
    {
        qtwin::GuiTime::useClock(&machine.clock());
        BedFixture::SetUp();  // the bed without the bus driver's device
    }
    void TearDown() override
    {
        qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
        BedFixture::TearDown();
    }
};

TEST_F(NoBusDevice, FailedToOpenControlPanel)
{
    ModalWatcher watcher(QMessageBox::Ok);
    EXPECT_EQ(jmdcpl::RunControlPanel(), 0);
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, QStringLiteral("Failed to open Control Panel."));
    EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(jmdcpl::JemoraFWControlPanelDialog::Instance(), nullptr) << "no window is left";
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
}

TEST_F(Application, AMissingTransferLibraryClassFailsToOpen)
{
    ASSERT_EQ(jmdasync::testing::callExport("DllUnregisterServer"), S_OK);
    ModalWatcher watcher(QMessageBox::Ok);
    EXPECT_EQ(pumping([] { return jmdcpl::RunControlPanel(); }), 0);
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, QStringLiteral("Failed to open Control Panel."));
    EXPECT_EQ(jmdcpl::JemoraFWControlPanelDialog::Instance(), nullptr);
}

}  // namespace
