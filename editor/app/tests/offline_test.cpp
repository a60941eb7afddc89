// The editor on the offline system (two simulated units, HT470DS and HT470R) with the test
// plug-ins: start-up, the interfaces it offers to the plug-ins, choosing the unit, the blink, the
// pages and the blind, closing, the saved position and the single-instance rule.
#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include "areawidgets.h"
#include "editor_fixture.h"
#include "editorapp.h"
#include "qtwin/nativewindow.h"
#include "setupwidget.h"
#include "sim/process.h"
#include "zusystem/zuofflinesystem.h"

namespace {

using namespace editor::testing;
using zusystem::ZuSystem;

class CountingObserver : public ISystemObserver {
public:
    std::function<void()> during;
    int calls = 0;
    void notify(quint8, const quint64*, quint32, quint32, quint32) override
    {
        ++calls;
        if (during) during();
    }
};

struct Offline : ::testing::Test {
    Clocked clocked{qtwin::testing::testMachine()};
    EditorWindow editor{clocked};
    ScriptedOffline* system = nullptr;

    // The window on the scripted offline system, started, with access to the units.
    void start(const QString& folder = pluginFolder())
    {
        system = new ScriptedOffline;
        editor.window = nullptr;
        auto* w = new MainWindow(folder, system);
        editor.window = w;
        ASSERT_TRUE(clocked.pumping([&] { return w->init(); }));
        w->show();
        ASSERT_TRUE(editor.settleAccess());
    }
    MainWindow* window() { return editor.window; }
    QWidget* unit(int i) { return editor.unitWidget(i); }
};

// Start-up: a widget per unit from its model's plug-in, a selector button each, the first unit
// shown; the observers hear each registration (0x20), then the unit count (0x01, count only), then
// the units are taken away until the switcher owns them (1008) and handed back (1003).
TEST_F(Offline, StartUpRegistersTheUnitsAndConnectsThemOnceTheSwitcherOwnsThem)
{
    {
        qtwin::Settings settings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication));
        ASSERT_TRUE(settings.setValue(QStringLiteral("AutoStore"), 1));
    }
    setUseDriver(0);
    editor.window = new MainWindow(pluginFolder());
    EXPECT_NE(dynamic_cast<ZuSystem*>(window()->driver()), nullptr) << "useDriver 0: the offline system";
    EXPECT_FALSE(qtwin::Settings(QStringLiteral("Jemora"), QStringLiteral("ZE Zoruro")).contains(QStringLiteral("AutoStore")));
    ASSERT_TRUE(clocked.pumping([&] { return window()->init(); }));
    window()->show();
    qtwin::testing::processEvents();

    EXPECT_EQ(window()->windowTitle(), QStringLiteral("ZE Zoruro"));
    EXPECT_TRUE(window()->windowFlags() & Qt::FramelessWindowHint);
    ASSERT_EQ(window()->units().size(), 2);
    EXPECT_EQ(unit(0)->property("model").toInt(), 2) << "HT470DS";
    EXPECT_EQ(unit(1)->property("model").toInt(), 1) << "HT470R";
    EXPECT_EQ(window()->currentUnit(), window()->units()[0]);
    EXPECT_TRUE(unit(0)->isVisible());
    EXPECT_FALSE(unit(1)->isVisible());
    EXPECT_EQ(window()->size(), QSize(801, 460));
    EXPECT_EQ(window()->minimumWidth(), 801);
    ASSERT_EQ(window()->selector()->buttonCount(), 2);
    EXPECT_EQ(window()->selector()->size(), QSize(63, 111));
    EXPECT_EQ(window()->helpArea()->pos(), QPoint(1, 33 + 111 + 114));
    EXPECT_EQ(window()->selector()->button(0)->text(), QStringLiteral("HT470DS"));
    EXPECT_TRUE(window()->selector()->button(0)->isChecked());
    EXPECT_EQ(notifications(unit(0)), (QStringList{"0x20 [0] 1 0 0", "0x20 [1] 1 0 0", "0x01 [] 0 0 2"}));
    EXPECT_EQ(notifications(unit(1)), (QStringList{"0x20 [1] 1 0 0", "0x01 [] 0 0 2"}));

    ASSERT_TRUE(editor.settleAccess());
    EXPECT_EQ(calls(unit(0)), (QStringList{"deviceImage", "disconnectDevice", "connectDevice"}));
    EXPECT_EQ(calls(unit(1)), (QStringList{"deviceImage", "disconnectDevice", "connectDevice"}));
    EXPECT_FALSE(window()->isBlocked());
    clocked.advance(4100ms);
    EXPECT_EQ(window()->portInUseBox(), nullptr) << "the units came back before 4 s";
    setUseDriver(1);
}

// What the editor offers the plug-ins: observers (duplicates kept, every occurrence removed, a
// removal inside notify), setDigitalIoMode's results, and the driver facade.
TEST_F(Offline, ObserversAndTheDriverFacade)
{
    start();
    IZuSystem* facade = window();
    const int before = window()->observers().size();
    CountingObserver twice;
    facade->addObserver(&twice);
    facade->addObserver(&twice);
    EXPECT_EQ(window()->observers().size(), before + 2);
    facade->removeObserver(&twice);
    EXPECT_EQ(window()->observers().size(), before) << "both entries";
    facade->removeObserver(&twice);  // never registered now: nothing

    CountingObserver leaving, staying;
    leaving.during = [&] { facade->removeObserver(&leaving); };
    facade->addObserver(&leaving);
    facade->addObserver(&staying);
    ASSERT_EQ(system->setSampleRate(96000), 0u);  // the offline system reports 0x40 per unit and 0x2 at once
    qtwin::testing::processEvents();
    EXPECT_EQ(leaving.calls, 1);
    const int heard = staying.calls;
    EXPECT_EQ(heard, 3) << "the list was copied before the calls";
    EXPECT_EQ(notifications(unit(0)).last(), QStringLiteral("0x02 [] 0 96000 0"));
    ASSERT_EQ(system->setSampleRate(48000), 0u);
    qtwin::testing::processEvents();
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_EQ(staying.calls, 2 * heard);
    facade->removeObserver(&staying);

    // An observer that removes and deletes a later one in its notify: the deleted one is not called.
    auto* doomed = new CountingObserver;
    CountingObserver killer;
    killer.during = [&] {
        if (!doomed) return;
        facade->removeObserver(doomed);
        delete doomed;
        doomed = nullptr;
    };
    facade->addObserver(&killer);
    facade->addObserver(doomed);
    ASSERT_EQ(system->setSampleRate(96000), 0u);
    qtwin::testing::processEvents();
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(killer.calls, heard);
    facade->removeObserver(&killer);
    ASSERT_EQ(system->setSampleRate(48000), 0u);
    qtwin::testing::processEvents();

    const struct {
        std::uint32_t driver;
        quint32 expected;
        bool waits;
    } results[] = {{0, 0, true}, {4810, 0, false}, {170, 170, false}, {87, 87, false}};
    for (const auto& r : results) {
        QMetaObject::invokeMethod(window(), "clicked_setupButton");
        ASSERT_NE(window()->setupPage(), nullptr);
        system->digitalIoResult = r.driver;
        EXPECT_EQ(facade->setDigitalIoMode(ZuSystem::kFirstUnit, 1), r.expected) << r.driver;
        EXPECT_EQ(window()->setupPage()->pending() == 0x40, r.waits) << r.driver;
        window()->closeSetup();
        EXPECT_EQ(window()->setupPage(), nullptr);
        EXPECT_EQ(facade->setDigitalIoMode(ZuSystem::kFirstUnit, 1), r.expected) << "page closed: " << r.driver;
    }

    ZuSystemStatus status{};
    EXPECT_TRUE(facade->getSystemStatus(&status));
    EXPECT_EQ(status.unitCount, 2u);
    quint32 rate = 0;
    EXPECT_TRUE(facade->getSampleRate(&rate));
    EXPECT_EQ(rate, 48000u);
    quint32 mode = 99;
    EXPECT_TRUE(facade->getDigitalIoMode(ZuSystem::kFirstUnit, &mode));
    EXPECT_NE(mode, 99u);

    MainWindow bare(pluginFolder(), nullptr);  // no driver client: every call refuses
    EXPECT_FALSE(bare.getSystemStatus(&status));
    EXPECT_EQ(bare.setDigitalIoMode(0, 1), 0u);
    EXPECT_FALSE(bare.getSampleRate(&rate));
    EXPECT_FALSE(bare.getDigitalIoMode(0, &mode));
    EXPECT_FALSE(bare.openUpdatePage(0x100012));
    EXPECT_FALSE(bare.init()) << "without driver client, without a message";
}

// init's two failures and their messages; the window is not shown.
TEST_F(Offline, InitFailuresShowTheirMessage)
{
    qtwin::testing::ModalWatcher watcher(QMessageBox::Ok);
    for (const bool openFails : {true, false}) {
        auto* s = new ScriptedOffline;
        (openFails ? s->openResult : s->statusResult) = 4800;
        MainWindow w(pluginFolder(), s);
        EXPECT_FALSE(clocked.pumping([&] { return w.init(); }));
        EXPECT_TRUE(w.units().isEmpty());
    }
    ASSERT_EQ(watcher.records().size(), 2u);
    EXPECT_EQ(watcher.records()[0].text, QStringLiteral("Cannot use Jemora Quellmark FW driver."));
    EXPECT_EQ(watcher.records()[1].text, QStringLiteral("Failed to get driver information."));
    EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(watcher.records()[0].title, QStringLiteral("ZE Zoruro"));
}

// Choosing another unit identifies it and shows it; a second click on the shown unit identifies it
// again; Alt+n shows unit n (Alt+3 with two units does nothing; nothing while blocked).
TEST_F(Offline, ChoosingTheUnitIdentifiesAndShowsIt)
{
    start();
    SelectDeviceWidget* selector = window()->selector();
    QTest::mouseClick(selector, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30 + 35 + 10));
    EXPECT_EQ(system->identified, (std::vector<std::uint64_t>{ZuSystem::kSecondUnit}));
    EXPECT_EQ(window()->currentUnit(), window()->units()[1]);
    EXPECT_TRUE(unit(1)->isVisible());
    EXPECT_FALSE(unit(0)->isVisible());
    QTest::mouseClick(selector, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30 + 35 + 10));
    EXPECT_EQ(system->identified, (std::vector<std::uint64_t>{ZuSystem::kSecondUnit, ZuSystem::kSecondUnit}));

    window()->activateWindow();
    qtwin::testing::processEvents();
    QTest::keyClick(window(), Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(window()->currentUnit(), window()->units()[0]);
    EXPECT_TRUE(selector->button(0)->isChecked());
    EXPECT_EQ(system->identified.size(), 2u) << "Alt+n does not identify";
    QTest::keyClick(window(), Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(window()->currentUnit(), window()->units()[0]);
    window()->showBlind(true);
    QTest::keyClick(window(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(window()->currentUnit(), window()->units()[0]) << "blocked";
    window()->showBlind(false);
    QTest::keyClick(window(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(window()->currentUnit(), window()->units()[1]);
    EXPECT_TRUE(selector->button(1)->isChecked());
}

// A model without plug-in: its entry has no widget and no button, it counts as a unit, and Alt+1
// shows the next unit that has a plug-in.
TEST_F(Offline, AModelWithoutPlugInGetsAnEntryWithoutButton)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QFile::copy(pluginFolder() + QStringLiteral("/editor_testplugin_r.so"), folder.filePath(QStringLiteral("r.so"))));
    start(folder.path());
    ASSERT_EQ(window()->units().size(), 2);
    EXPECT_EQ(window()->units()[0]->widget, nullptr);
    EXPECT_EQ(window()->units()[0]->instance, nullptr);
    EXPECT_EQ(window()->selector()->buttonCount(), 1);
    EXPECT_EQ(window()->currentUnit(), window()->units()[1]) << "the first unit with a plug-in";
    EXPECT_EQ(notifications(unit(1)).last(), QStringLiteral("0x01 [] 0 0 1"));
    window()->showBlind(true);
    window()->showBlind(false);
    window()->activateWindow();
    qtwin::testing::processEvents();
    QTest::keyClick(window(), Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(window()->currentUnit(), window()->units()[1]);
    EXPECT_TRUE(window()->selector()->button(0)->isChecked());
}

// The blink follows the word-clock master's status at its current clock source (bits 0x38).
TEST_F(Offline, TheBlinkFollowsTheMastersClockSourceStatus)
{
    start();
    DeviceButton* master = window()->selector()->button(1);           // the offline system's master is its second unit
    ASSERT_EQ(system->setClockSource(ZuSystem::kSecondUnit, 1), 0u);  // a source with status 1
    qtwin::testing::processEvents();
    EXPECT_TRUE(master->isBlinking());
    EXPECT_FALSE(window()->selector()->button(0)->isBlinking()) << "not the master";
    ASSERT_EQ(system->setClockSource(ZuSystem::kFirstUnit, 1), 0u);
    qtwin::testing::processEvents();
    EXPECT_FALSE(window()->selector()->button(0)->isBlinking()) << "not the master";
    clocked.advance(400ms);
    EXPECT_TRUE(master->blinkPhase());
    ASSERT_EQ(system->setClockSource(ZuSystem::kSecondUnit, 0), 0u);  // status 0
    qtwin::testing::processEvents();
    EXPECT_FALSE(master->isBlinking());
    EXPECT_FALSE(master->blinkPhase());
}

// Event 1009 checks the units again: a unit gone is parked, the observers hear the new count; the
// same check again changes nothing.
TEST_F(Offline, DeviceListChangedChecksTheUnitsAgain)
{
    start();
    QWidget* second = unit(1);
    system->hideSecondUnit = true;
    QMetaObject::invokeMethod(unit(0), "postDeviceListChanged");
    qtwin::testing::processEvents();
    ASSERT_EQ(window()->units().size(), 1);
    EXPECT_EQ(window()->parkedUnits().value(ZuSystem::kSecondUnit)->widget, second);
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(notifications(unit(0)).last(), QStringLiteral("0x01 [] 0 0 1"));
    EXPECT_EQ(window()->selector()->buttonCount(), 1);
    const QStringList before = calls(unit(0));
    QMetaObject::invokeMethod(unit(0), "postDeviceListChanged");
    qtwin::testing::processEvents();
    EXPECT_EQ(calls(unit(0)), before) << "nothing changed, nothing rebuilt";

    system->hideSecondUnit = false;
    QMetaObject::invokeMethod(unit(0), "postDeviceListChanged");
    qtwin::testing::processEvents();
    ASSERT_EQ(window()->units().size(), 2);
    EXPECT_EQ(unit(1), second) << "the parked widget comes back";
    EXPECT_EQ(calls(second).last(), QStringLiteral("deviceImage"));
    EXPECT_TRUE(calls(second).contains(QStringLiteral("connectDevice")));
    EXPECT_EQ(notifications(unit(0)).last(), QStringLiteral("0x01 [] 0 0 2"));

    // Without access a unit that comes back gets its widget, not its connection.
    QCoreApplication::postEvent(window(), new QEvent(kEventAccessRequested));
    qtwin::testing::processEvents();
    system->hideSecondUnit = true;
    QMetaObject::invokeMethod(unit(0), "postDeviceListChanged");
    qtwin::testing::processEvents();
    system->hideSecondUnit = false;
    QMetaObject::invokeMethod(unit(0), "postDeviceListChanged");
    qtwin::testing::processEvents();
    ASSERT_EQ(unit(1), second);
    EXPECT_EQ(calls(second).last(), QStringLiteral("deviceImage")) << "not connected while access is lost";
    EXPECT_EQ(calls(unit(0)).last(), QStringLiteral("deviceImage"));
    QCoreApplication::postEvent(window(), new QEvent(kEventAccessOwned));
    qtwin::testing::processEvents();
    EXPECT_EQ(calls(second).last(), QStringLiteral("connectDevice"));
    EXPECT_EQ(calls(unit(0)).last(), QStringLiteral("connectDevice"));
}

// isBlocked holds from a loss of access to its return, blind or not; the blind and Alt+T.
TEST_F(Offline, BlockedWhileTheBlindIsShownOrAccessIsLost)
{
    start();
    EXPECT_FALSE(window()->isBlocked());
    QCoreApplication::postEvent(window(), new QEvent(kEventAccessRequested));
    qtwin::testing::processEvents();
    EXPECT_TRUE(window()->isBlocked());
    EXPECT_EQ(calls(unit(0)).last(), QStringLiteral("disconnectDevice"));
    window()->showBlind(true);
    window()->showBlind(false);
    EXPECT_TRUE(window()->isBlocked()) << "no blind, access still lost";
    window()->activateWindow();
    qtwin::testing::processEvents();
    QTest::keyClick(window(), Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(window()->setupPage(), nullptr) << "Alt+T does nothing while blocked";
    QCoreApplication::postEvent(window(), new QEvent(kEventAccessOwned));
    qtwin::testing::processEvents();
    EXPECT_FALSE(window()->isBlocked());
    EXPECT_EQ(calls(unit(0)).last(), QStringLiteral("connectDevice"));

    window()->showBlind(true);  // a plug-in's blind
    QTest::keyClick(window(), Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(window()->setupPage(), nullptr);
    window()->showBlind(false);
    QTest::keyClick(window(), Qt::Key_T, Qt::AltModifier);
    ASSERT_NE(window()->setupPage(), nullptr) << "Alt+T opens the page";
    EXPECT_EQ(window()->setupPage()->unitPages().size(), 2);
    QTest::keyClick(window(), Qt::Key_T, Qt::AltModifier);
    EXPECT_NE(window()->setupPage(), nullptr) << "the page's blind blocks Alt+T";
    QTest::mouseClick(window()->helpArea(), Qt::LeftButton, Qt::NoModifier, QPoint(32, 37));
    qtwin::testing::processEvents();
    EXPECT_EQ(window()->setupPage(), nullptr) << "the setup button closes it";
}

// Closing asks every unit widget; one that refuses keeps the window open. closeEditor returns the
// close's result.
TEST_F(Offline, AUnitWidgetThatRefusesToCloseKeepsTheWindowOpen)
{
    start();
    unit(1)->setProperty("refuseClose", true);
    EXPECT_FALSE(window()->closeEditor());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->currentUnit(), window()->units()[1]) << "the refusing unit is shown";
    EXPECT_TRUE(window()->selector()->button(1)->isChecked());
    EXPECT_FALSE(window()->close());
    EXPECT_TRUE(window()->isVisible());
    unit(1)->setProperty("refuseClose", false);
    EXPECT_TRUE(window()->closeEditor());
    EXPECT_FALSE(window()->isVisible());
}

// resizeBy lets a plug-in grow the window past the screen; the window never gets narrower than
// asked last. A unit widget as wide as the screen sets the minimum width.
TEST_F(Offline, ResizeByAWidgetWiderThanTheScreen)
{
    start();
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    const QSize before = window()->size();
    window()->resizeBy(QSize(screen, 20));
    EXPECT_EQ(window()->size(), before + QSize(screen, 20));
    EXPECT_EQ(window()->minimumWidth(), window()->width());
    window()->resizeBy(QSize(-screen, -20));
    EXPECT_EQ(window()->size(), before);
    EXPECT_EQ(window()->minimumWidth(), before.width());
    const QPoint at = window()->pos();
    window()->moveBy(QPoint(7, -3));
    EXPECT_EQ(window()->pos(), at + QPoint(7, -3));
}

TEST_F(Offline, AUnitWidgetAsWideAsTheScreenSetsTheMinimumWidth)
{
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    QPluginLoader loader(pluginFolder() + QStringLiteral("/editor_testplugin_r.so"));
    QObject* root = loader.instance();  // the root object the editor's loader gets too
    ASSERT_NE(root, nullptr);
    root->setProperty("widgetSize", QSize(screen + 50, 480));
    start();
    root->setProperty("widgetSize", QVariant());
    QMetaObject::invokeMethod(window(), "changedDevice", Q_ARG(quint64, ZuSystem::kSecondUnit));
    EXPECT_EQ(window()->size(), QSize(screen + 51, 480));
    EXPECT_EQ(window()->minimumWidth(), screen + 51);
    QMetaObject::invokeMethod(window(), "changedDevice", Q_ARG(quint64, ZuSystem::kFirstUnit));
    EXPECT_EQ(window()->size(), QSize(801, 460));
    EXPECT_EQ(window()->minimumWidth(), 801);
}

// The saved position is used only on a screen; a text value reads as absent.
TEST_F(Offline, TheSavedPositionCountsOnlyOnAScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    qtwin::Settings settings(QStringLiteral("Jemora"), QStringLiteral("ZE Zoruro"));
    const struct {
        QVariant x;
        QVariant y;
        bool used;
    } cases[] = {
        {screen.left() + 40, screen.top() + 30, true},
        {screen.right() + 100, screen.top() + 30, false},
        {QStringLiteral("40"), 30, false},
        {0x7FFFFFFF, 30, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(settings.setValue(QStringLiteral("x"), c.x));
        ASSERT_TRUE(settings.setValue(QStringLiteral("y"), c.y));
        MainWindow w(pluginFolder(), nullptr);
        EXPECT_EQ(w.pos() == QPoint(screen.left() + 40, screen.top() + 30), c.used) << c.x.toString().toStdString();
    }
    {
        MainWindow w(pluginFolder(), nullptr);
        w.move(screen.left() + 12, screen.top() + 34);
    }
    EXPECT_EQ(settings.value(QStringLiteral("x")).toInt(), screen.left() + 12) << "written when the window goes";
    EXPECT_EQ(settings.value(QStringLiteral("y")).toInt(), screen.top() + 34);
}

// "useDriver" stored as a text (or anything but a number) reads as absent: the driver is used.
TEST_F(Offline, AUseDriverOfAnotherTypeReadsAsAbsent)
{
    qtwin::Settings settings(QStringLiteral("Jemora"), QStringLiteral("ZE Zoruro"));
    for (const QVariant& stored : {QVariant(QStringLiteral("0")), QVariant(QString())}) {
        SCOPED_TRACE(stored.toString().toStdString());
        ASSERT_TRUE(settings.setValue(QStringLiteral("useDriver"), stored));
        MainWindow w(pluginFolder());
        EXPECT_EQ(dynamic_cast<ZuSystem*>(w.driver()), nullptr) << "the driver's system, not the offline one";
    }
    setUseDriver(1);
}

// The instance mutex is named by the lower-cased program path without backslashes. A second start
// of the same program (any letter case, in another process) restores the minimised first window
// and ends; a copy in another folder starts.
TEST_F(Offline, OneEditorPerProgramFile)
{
    EXPECT_EQ(instanceMutexName(QStringLiteral("C:\\Program Files\\Jemora\\HTEditor.EXE")),
              QStringLiteral("c:program filesjemorahteditor.exe"));
    EXPECT_EQ(instanceMutexName(QStringLiteral("/opt/Jemora/HTEditor")), QStringLiteral("/opt/jemora/hteditor"));
    EXPECT_FALSE(editorProgramPath().isEmpty());

    start();
    qtwin::NativeWindow native(window());
    ASSERT_TRUE(native.ok());
    HANDLE first = nullptr;
    ASSERT_TRUE(claimInstance(instanceMutexName(QStringLiteral("/opt/Jemora/HTEditor")), &first));
    ASSERT_NE(first, nullptr);
    window()->showMinimized();
    qtwin::testing::processEvents();
    ASSERT_TRUE(clocked.settle([&] { return IsIconic(native.hwnd()) != FALSE; }, 2s));

    auto second = qtwin::testing::testMachine().createProcess(u"HTEditor.exe");
    bool sameProgram = true;
    bool copy = false;
    HANDLE copyMutex = nullptr;
    std::thread other([&] {
        sim::ProcessScope scope(second);
        HANDLE m = nullptr;
        sameProgram = claimInstance(instanceMutexName(QStringLiteral("/opt/jemora/HTEDITOR")), &m);
        copy = claimInstance(instanceMutexName(QStringLiteral("/opt/Jemora copy/HTEditor")), &copyMutex);
    });
    other.join();
    EXPECT_FALSE(sameProgram) << "the second start ends";
    EXPECT_TRUE(copy) << "a copy elsewhere starts";
    ASSERT_TRUE(clocked.settle([&] { return !window()->isMinimized(); }, 2s)) << "the first window is restored";
    std::thread closeCopy([&] {
        sim::ProcessScope scope(second);
        CloseHandle(copyMutex);
    });
    closeCopy.join();
    CloseHandle(first);
}

// The window with the two test units and the about page open, against its reference picture.
TEST_F(Offline, PictureOfTheWindowWithTheAboutPage)
{
    start();
    window()->move(0, 0);
    QMetaObject::invokeMethod(window(), "clicked_aboutButton");
    qtwin::testing::processEvents();
    const QImage picture = qtwin::testing::renderWidget(window());
    (void)qtwin::testing::saveWidgetPng(window(), QString::fromUtf8(JM_PICTURE_DIR), QStringLiteral("two-units-about"));
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture, QStringLiteral("two-units-about.png"),
                                                     {{QStringLiteral("maker's name"), QRect(660, 5, 140, 16)},
                                                      {QStringLiteral("unit buttons"), QRect(2, 62, 60, 65)},
                                                      {QStringLiteral("area labels"), QRect(2, 38, 60, 340)},
                                                      {QStringLiteral("about box"), QRect(245, 140, 375, 220)}}));
    EXPECT_EQ(window()->selector()->button(0)->text(), QStringLiteral("HT470DS"));
    EXPECT_EQ(window()->selector()->button(1)->text(), QStringLiteral("HT470R"));
    EXPECT_EQ(AboutWidget::productLine(), QStringLiteral("ZE Zoruro V1.6.0"));
    EXPECT_EQ(AboutWidget::legalNotice(), QStringLiteral("Copyright (C) 2008 Jemora. All rights reserved."));
}

}  // namespace
