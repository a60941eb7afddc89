// The editor on a simhost daemon with the whole system set up and jmdcm connecting the default
// bed's units (simhost_system.h). The test process joins the daemon with a main window and the test
// plug-ins: it gets access and shows a button per unit, follows a unit unplugged (simctl unplug) and
// plugged in again as jmdcm takes it out of the driver and back, hands the units to a second program
// that plays the host extension and takes them back; its setup page changes the driver's buffer
// size; closing writes "setting.xml" into the daemon's application-data folder and the position into
// the daemon's registry, and the next window restores both. Then HTEditor itself runs on the daemon:
// its window is listed, simctl screenshot writes it, a second start ends at once, and simctl stop
// ends it cleanly, its window answering the end of the session in time.
#include <QFile>
#include <QTest>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jmwin32/testing.h"
#include "mainwindow.h"
#include "qtwin/guitime.h"
#include "qtwin/testing.h"
#include "selectdevice.h"
#include "setupwidget.h"
#include "sim/machine.h"
#include "jmdbus/testing/simhost_system.h"
#include "toolkit/combobox.h"
#include "zusystem/zusystemwin.h"

using namespace htEditor;
using namespace toolkit;

namespace {

using namespace std::chrono_literals;
using jmdbus::testing::SimhostSystem;
using simhost::testing::Child;

// Runs the GUI thread's event loop (real time: the daemon's clock) until done.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s)
{
    return SimhostSystem::eventually(done, limit, [] { QTest::qWait(20); });
}

int indexOf(const MainWindow& window, quint64 id)
{
    for (int i = 0; i < window.units().size(); ++i)
        if (window.units().at(i)->deviceId == id) return i;
    return -1;
}

class EditorSimhost : public ::testing::Test {
protected:
    SimhostSystem system;

    void SetUp() override
    {
        qtwin::GuiTime::useClock(nullptr);  // the daemon's time is real time
        ASSERT_EQ(system.start(), "");
        ASSERT_TRUE(SimhostSystem::eventually([&] { return system.unitsConnected(2); })) << system.status() << system.daemon.logText();
    }

    void TearDown() override
    {
        if (HasFailure()) ADD_FAILURE() << system.status() << system.daemon.logText();
        qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
    }
};

TEST_F(EditorSimhost, TheMainWindowWithTheConnectionManager)
{
    simhost::testing::ClientScope scope(system.daemon.socket);
    ASSERT_TRUE(scope) << scope.error;
    QPoint place;
    quint64 shownLast = 0;
    {
        auto window = std::make_unique<MainWindow>(QString::fromUtf8(JM_EDITOR_TEST_PLUGINS));
        ASSERT_TRUE(window->init());
        window->show();
        // The test plug-in's record of the calls on a unit's widget (empty while the unit is away).
        const auto calls = [&](quint64 id) {
            const int i = indexOf(*window, id);
            return i < 0 || !window->units().at(i)->widget ? QStringList()
                                                           : window->units().at(i)->widget->property("calls").toStringList();
        };
        // The last of its connectDevice and disconnectDevice calls (the selector asks for images too).
        const auto lastCall = [&](quint64 id) {
            const QStringList all = calls(id);
            for (auto it = all.crbegin(); it != all.crend(); ++it)
                if (*it == QStringLiteral("connectDevice") || *it == QStringLiteral("disconnectDevice")) return *it;
            return QString();
        };
        ASSERT_TRUE(eventually([&] { return window->units().size() == 2; }));
        // The units by the test plug-in's model numbers: 2 the HT470DS, 1 the HT470R.
        quint64 dsId = 0, rId = 0;
        for (const UnitEntry* u : window->units()) {
            ASSERT_NE(u->widget, nullptr);
            (u->widget->property("model").toInt() == 2 ? dsId : rId) = u->deviceId;
        }
        ASSERT_TRUE(dsId && rId);
        const auto describe = [&] {
            std::string d = window->accessLost() ? "access lost;" : "access;";
            for (const UnitEntry* u : window->units())
                d += " " + QString::number(u->deviceId, 16).toStdString() +
                     (u->widget ? " [" + calls(u->deviceId).join(',').toStdString() + "]" : " (no plug-in)");
            return d;
        };
        ASSERT_TRUE(eventually([&] { return calls(dsId).contains(QStringLiteral("connectDevice")) && !window->accessLost(); }))
            << describe();
        EXPECT_EQ(window->selector()->buttonCount(), 2);
        EXPECT_EQ(lastCall(rId), QStringLiteral("connectDevice"));
        ASSERT_GE(indexOf(*window, rId), 0);
        QWidget* rWidget = window->units().at(indexOf(*window, rId))->widget;

        // The HT470R leaves the bus; jmdcm takes it out of the driver's list and puts it back when
        // it is plugged in again.
        EXPECT_NE(system.simctl({"unplug", "HT470R"}).find("HT470R"), std::string::npos);
        ASSERT_TRUE(eventually([&] { return window->units().size() == 1; }));
        EXPECT_EQ(window->selector()->buttonCount(), 1);
        EXPECT_EQ(window->parkedUnits().value(rId)->widget, rWidget);
        (void)system.simctl({"plug", "HT470R"});
        ASSERT_TRUE(eventually([&] { return window->units().size() == 2; }));
        ASSERT_GE(indexOf(*window, rId), 0);
        EXPECT_EQ(window->units().at(indexOf(*window, rId))->widget, rWidget);
        EXPECT_EQ(window->selector()->buttonCount(), 2);
        ASSERT_TRUE(eventually([&] { return lastCall(rId) == QStringLiteral("connectDevice"); })) << describe();

        // The host extension asks for the units, holds them for a second and gives them back.
        Child host = system.program(HTEDITOR_TESTCLIENT_EXE, {"host", "1000"});
        ASSERT_TRUE(eventually([&] { return window->accessLost(); }));
        EXPECT_EQ(lastCall(dsId), QStringLiteral("disconnectDevice"));
        EXPECT_EQ(lastCall(rId), QStringLiteral("disconnectDevice"));
        ASSERT_TRUE(eventually([&] { return !window->accessLost(); }));
        EXPECT_EQ(lastCall(dsId), QStringLiteral("connectDevice"));
        EXPECT_EQ(lastCall(rId), QStringLiteral("connectDevice"));
        const std::string acquired = host.readLine();
        EXPECT_EQ(acquired.rfind("acquire 0 ms ", 0), 0u) << acquired;
        EXPECT_EQ(host.readLine(), "released");
        EXPECT_EQ(host.wait(), 0);

        // The setup page's buffer size reaches the driver, as a second driver client sees it.
        QMetaObject::invokeMethod(window.get(), "clicked_setupButton");
        SetupWidget* page = window->setupPage();
        ASSERT_NE(page, nullptr);
        ComboBoxController* sizes = page->list(SetupWidget::kBufferSize);
        ASSERT_GT(sizes->count(), 2);
        const int chosen = sizes->currentIndex() == 1 ? 2 : 1;
        const std::uint32_t wanted = sizes->itemText(chosen).section(QLatin1Char(' '), 0, 0).toUInt();
        sizes->slotItemSelected(chosen);
        std::unique_ptr<zusystem::CZuSystemWin> other(zusystem::CZuSystemWin::create());
        ASSERT_TRUE(other);
        ASSERT_EQ(other->open(), 0u);
        std::uint32_t current = 0, minimum = 0;
        EXPECT_TRUE(eventually([&] { return other->getBufferSize(&current, &minimum) == 0 && current == wanted; }, 30s))
            << "the driver's buffer size is " << current << ", not " << wanted;
        EXPECT_EQ(sizes->currentIndex(), chosen);
        QMetaObject::invokeMethod(window.get(), "closed_setup");

        // The second unit of the list shown last (the first would be shown anyway), the window
        // moved: both are kept when the window goes.
        shownLast = window->units().last()->deviceId;
        bool changed = false;
        QMetaObject::invokeMethod(window.get(), "changedDevice", Q_RETURN_ARG(bool, changed), Q_ARG(quint64, shownLast));
        ASSERT_NE(window->currentUnit(), nullptr);
        ASSERT_EQ(window->currentUnit()->deviceId, shownLast);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        place = screen.topLeft() + QPoint(33, 19);
        window->move(place);
        EXPECT_TRUE(window->close()) << "closing writes the settings file";
    }
    const std::string file = system.daemon.state + "/appdata/Jemora/ZE Zoruro/setting.xml";
    QFile written(QString::fromStdString(file));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << file;
    const QByteArray xml = written.readAll();
    EXPECT_TRUE(xml.contains("CurrentDev")) << xml.toStdString();
    const std::string key = system.simctl({"reg", "get", "HKCU\\Software\\Jemora\\ZE Zoruro"});
    EXPECT_NE(key.find("x = dword:" + std::to_string(place.x())), std::string::npos) << key;
    EXPECT_NE(key.find("y = dword:" + std::to_string(place.y())), std::string::npos) << key;

    MainWindow next(QString::fromUtf8(JM_EDITOR_TEST_PLUGINS));
    ASSERT_TRUE(next.init());
    EXPECT_EQ(next.pos(), place);
    ASSERT_NE(next.currentUnit(), nullptr);
    ASSERT_EQ(next.units().size(), 2);
    EXPECT_NE(next.units().first()->deviceId, shownLast) << "the driver's order of the units changed";
    EXPECT_EQ(next.currentUnit()->deviceId, shownLast) << "the unit shown last";
}

// The rates a driver client is told (0x2 without a failure bit), from its notification thread.
struct ToldRates {
    std::mutex mutex;
    std::vector<std::uint32_t> rates;
    std::vector<std::uint32_t> flags;  // every notification, for the report

    static void notify(void* context, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t value, std::uint32_t)
    {
        auto* self = static_cast<ToldRates*>(context);
        std::lock_guard<std::mutex> g(self->mutex);
        self->flags.push_back(flags);
        if ((flags & 0x2) && !(flags & 0x90000000u)) self->rates.push_back(value);
    }
    std::vector<std::uint32_t> told()
    {
        std::lock_guard<std::mutex> g(mutex);
        return rates;
    }
    std::string report()
    {
        std::lock_guard<std::mutex> g(mutex);
        std::string r = "notifications:";
        for (std::uint32_t f : flags) r += " " + QString::number(f, 16).toStdString();
        return r;
    }
};

// The setup page's sample rate through jmdcm: 96 kHz, then back to 48 kHz. Each command completes
// (a second driver client is told the rate), the wait cursor goes, the list shows the rate and the
// driver runs at it; no message was shown. The page is opened again to read it should it have
// been closed meanwhile (a change of the units opens it anew).
//
// The page is used once the editor owns the units: until init's own event (start without access)
// is handled, the window does not yet say that access is lost, and handling it closes the page,
// and with it a pending change (its wait cursor), while the driver still carries the command out;
// a second change then was refused as busy ("... due to another processing.", a modal message).
TEST_F(EditorSimhost, TheSetupPageChangesTheSampleRate)
{
    simhost::testing::ClientScope scope(system.daemon.socket);
    ASSERT_TRUE(scope) << scope.error;
    MainWindow window(QString::fromUtf8(JM_EDITOR_TEST_PLUGINS));
    ASSERT_TRUE(window.init());
    window.show();
    QCoreApplication::sendPostedEvents(&window, kEventStartWithoutAccess);
    ASSERT_TRUE(window.accessLost());
    ASSERT_TRUE(eventually([&] { return window.units().size() == 2 && !window.accessLost(); }));
    // A refused change would show its message: it is recorded and answered.
    qtwin::testing::ModalWatcher modal(QMessageBox::Ok);
    const auto rates = [&]() -> ComboBoxController* {
        if (!window.setupPage()) QMetaObject::invokeMethod(&window, "clicked_setupButton");
        return window.setupPage() ? window.setupPage()->list(SetupWidget::kSampleRate) : nullptr;
    };
    const auto choose = [&](const QString& text) {
        ComboBoxController* list = rates();
        for (int i = 0; list && i < list->count(); ++i) {
            if (list->itemText(i) == text) {
                list->slotItemSelected(i);
                return true;
            }
        }
        return false;
    };
    ToldRates told;
    std::unique_ptr<zusystem::CZuSystemWin> other(zusystem::CZuSystemWin::create());
    ASSERT_TRUE(other && other->open() == 0);
    ASSERT_EQ(other->setNotificationCallback(&ToldRates::notify, &told), 0u);
    // The change to hz is over (the rate told last, the changes so far told) and shown.
    const auto carriedOut = [&](const QString& text, std::uint32_t hz, std::size_t changes) {
        const std::vector<std::uint32_t> t = told.told();
        std::uint32_t rate = 0;
        return t.size() >= changes && t.back() == hz && QApplication::overrideCursor() == nullptr && other->getSampleRate(&rate) == 0 &&
               rate == hz && rates() && rates()->itemText(rates()->currentIndex()) == text;
    };
    const auto messages = [&] {
        std::string m;
        for (const auto& r : modal.records()) m += " \"" + r.text.toStdString() + "\"";
        return m;
    };

    ASSERT_TRUE(choose(QStringLiteral("96kHz")));
    ASSERT_TRUE(eventually([&] { return carriedOut(QStringLiteral("96kHz"), 96000, 1); }))
        << "96 kHz was not carried out; " << told.report() << "; messages" << messages();
    ASSERT_TRUE(choose(QStringLiteral("48kHz")));
    EXPECT_TRUE(eventually([&] { return carriedOut(QStringLiteral("48kHz"), 48000, 2); }))
        << "48 kHz was not carried out; " << told.report() << "; messages" << messages();
    EXPECT_TRUE(modal.records().empty()) << messages();
    (void)other->setNotificationCallback(nullptr, nullptr);
}

TEST_F(EditorSimhost, TheProgramOnTheDaemon)
{
    // The program alone: a copy of HTEditor in a folder of its own, without the build's plugins
    // folder (the mixer plug-ins on the daemon are the acceptance run's).
    const std::string exe = system.daemon.dir.path + "/editor/HTEditor";
    std::filesystem::create_directories(system.daemon.dir.path + "/editor");
    std::filesystem::copy_file(HTEDITOR_EXE, exe, std::filesystem::copy_options::overwrite_existing);
    Child editor = system.program(exe);
    ASSERT_TRUE(eventually([&] { return system.status().find("class \"QWidget\" title \"ZE Zoruro\"") != std::string::npos; }, 60s));
    const std::string dir = system.daemon.dir.path + "/pictures";
    const std::string report = system.simctl({"screenshot", "HTEditor", dir});
    EXPECT_NE(report.find("1 of 1 windows"), std::string::npos) << report;
    EXPECT_TRUE(std::filesystem::exists(dir + "/ZE Zoruro.png")) << report;

    Child second = system.program(exe);
    EXPECT_EQ(second.wait(60s), 0) << "a second start ends";
    EXPECT_EQ(waitpid(editor.pid, nullptr, WNOHANG), 0) << "the first runs on";

    // The editor's switcher lets the units go at once: the thread it starts for it joins while the
    // session ends, so the hand-over is done ("did set.") before the daemon's wait is over.
    EXPECT_EQ(system.daemon.stop(), 0);
    EXPECT_EQ(editor.wait(), 0) << "the end of the session ends the editor";
    const std::string log = system.daemon.logText();
    const auto stopping = log.rfind("simhost: stopping");
    const auto sessionEnd = log.rfind("session end: WM_ENDSESSION");
    ASSERT_TRUE(stopping != std::string::npos && sessionEnd != std::string::npos) << log;
    const auto handedOver = log.find("did set.", stopping);
    EXPECT_TRUE(handedOver != std::string::npos && handedOver < sessionEnd) << "the switcher's hand-over within the session end\n" << log;
}

}  // namespace
