// The mixer on a simhost daemon with the whole system (the bus driver, the transfer library, jmdcm
// connecting the default bed's units; simhost_system.h) and the ParmBank server registered. The
// test process joins the daemon and its build's plug-in object makes the unit's mixer window as the
// editor does with the driver ("useDriver" 1): the window connects and is answered by its unit, and
// a fader dragged on it reaches the unit (the unit's whole memory, asked for afterwards, reports
// the new level); then the build's render tool draws the window there (mixer_render --simhost). The HT470DS build's test then runs HTEditor with both plug-ins of the build's
// plugins folder: simctl screenshot writes its window with the first unit's mixer, and simctl stop
// ends the editor with 0, its window answering the end of the session in time, with no sanitizer
// report from its shut-down (the mixers' ParmBank objects and their transfer-library ports let go
// while the daemon ends the session).
#include <QImage>
#include <QTest>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "fixture.h"
#include "mixer/strips.h"
#include "mixer/zudevwidget.h"
#include "parmbank/izuparmbank.h"
#include "parmbank/testing/observers.h"
#include "qtwin/guitime.h"
#include "qtwin/testing.h"
#include "rhodsp.h"
#include "sim/machine.h"
#include "jmdbus/testing/simhost_system.h"
#include "toolkit/fader.h"
#include "window_render.h"

using namespace toolkit;

namespace {

using namespace std::chrono_literals;
using jmdbus::testing::SimhostSystem;
using simhost::testing::Child;
using namespace mixer::testing;

constexpr int kModel = RHO_PLUGIN_CLASS::kModelNumber;

// Runs the GUI thread's event loop (real time: the daemon's clock) until done.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s)
{
    return SimhostSystem::eventually(done, limit, [] { QTest::qWait(20); });
}

class MixerSimhost : public ::testing::Test {
protected:
    SimhostSystem system;

    void SetUp() override
    {
        qtwin::GuiTime::useClock(nullptr);  // the daemon's time is real time
        ASSERT_EQ(system.start(), "");
        ASSERT_EQ(system.registerServer(JM_PARMBANK), "");
        ASSERT_TRUE(SimhostSystem::eventually([&] { return system.unitsConnected(2); })) << system.status() << system.daemon.logText();
    }

    void TearDown() override
    {
        if (HasFailure()) ADD_FAILURE() << system.status() << system.daemon.logText();
        qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
    }
};

// The firmware versions a unit reports (the service's receive thread calls it).
class VersionsSeen final : public parmbank::testing::Counted<IStatusObserver> {
public:
    HRESULT STDMETHODCALLTYPE OnStatus(parmbank::ModelStatusKind kind, const void*, INT32) override
    {
        if (kind == parmbank::ModelStatusKind::FirmwareVersions) ++reports;
        return S_OK;
    }
    std::atomic<int> reports{0};
};

TEST_F(MixerSimhost, TheMixerWindowConnectsAndAFaderDragReachesTheUnit)
{
    simhost::testing::ClientScope scope(system.daemon.socket);
    ASSERT_TRUE(scope) << scope.error;
    DriverHost host;
    ASSERT_TRUE(host.opened());
    quint64 unit = 0;
    ASSERT_TRUE(unitOf(host, kModel, &unit));
    mixer::RenderOptions options;
    options.view = QStringLiteral("mixer");
    options.model = kModel;
    options.simhost = true;
    QString error;
    auto window = buildWindow(options, host, &error, 90s);
    ASSERT_NE(window, nullptr) << error.toStdString();
    auto* mixer = qobject_cast<ZuDevWidget*>(window->widget());
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->disabledMask(), nullptr) << "the connected window is not masked";
    EXPECT_EQ(mixer->bank()->IsConnected(), S_OK);

    auto* strip = dynamic_cast<InputPairStrip*>(mixer->findStrip(0));
    ASSERT_NE(strip, nullptr);
    FaderController* fader = strip->half(0).fader;
    const int before = fader->value();
    drag(strip, fader->capRect().center(), before > 60 ? 40 : -40);
    const int moved = fader->value();
    ASSERT_NE(moved, before);

    // The unit's whole memory asked for after the change, then its versions: the unit answers in
    // order, so once the versions are in, the memory holds what the unit reported of the level.
    VersionsSeen versions;
    IModelService* service = mixer->modelService();
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->AdviseStatus(&versions), S_OK);
    EXPECT_EQ(service->SendCommand(parmbank::ModelCommandKind::AllDumpRequest, nullptr, 0), S_OK);
    EXPECT_EQ(service->SendCommand(parmbank::ModelCommandKind::VersionRequest, nullptr, 0), S_OK);
    EXPECT_TRUE(eventually([&] { return versions.reports > 0; }, 60s)) << "the unit did not answer";
    (void)service->UnadviseStatus(&versions);
    int onUnit = 0;
    ASSERT_EQ(mixer->bank()->GetValue(parmbank::ChSendBus1Level, 0, &onUnit, 0), S_OK);
    EXPECT_EQ(onUnit, moved) << "the unit reports the level it had before the drag (" << before << ")";
    EXPECT_TRUE(eventually([&] { return fader->value() == moved; }, 10s));
    const QSize size = mixer->size();
    window.reset();  // the unit's editor port is let go

    // The render tool draws the window on the daemon's unit.
    const std::string out = system.daemon.dir.path + "/mixer.png";
    Child tool = system.program(JM_RENDER_TOOL, {"--view", "mixer", "--model", std::to_string(kModel), "--simhost", "--out", out});
    EXPECT_EQ(tool.wait(120s), 0);
    EXPECT_EQ(QImage(QString::fromStdString(out)).size(), size);
}

// The daemon ends the session while the window is connected and before the process lets the window
// go (a program that has not finished its shut-down when the daemon's wait for its windows ends):
// every machine call fails from then on, the waits for the workers of the window's ParmBank object
// and of its transfer-library port among them, and the window still goes without touching freed
// memory (the sanitizers of this test process would report it).
TEST_F(MixerSimhost, AWindowLetGoAfterTheSessionEndedGoesCleanly)
{
    simhost::testing::ClientScope scope(system.daemon.socket);
    ASSERT_TRUE(scope) << scope.error;
    auto host = std::make_unique<DriverHost>();
    ASSERT_TRUE(host->opened());
    mixer::RenderOptions options;
    options.view = QStringLiteral("mixer");
    options.model = kModel;
    options.simhost = true;
    QString error;
    auto window = buildWindow(options, *host, &error, 90s);
    ASSERT_NE(window, nullptr) << error.toStdString();
    EXPECT_EQ(system.daemon.stop(), 0);
    window.reset();
    host.reset();
}

#if !MIXER_HT470R
TEST_F(MixerSimhost, HTEditorWithBothPlugInsEndsWithTheSession)
{
    // HTEditor of the build, beside its plugins folder with the HT470DS and HT470R.
    Child editor = system.program(HTEDITOR_EXE);
    ASSERT_TRUE(eventually([&] { return system.status().find("class \"QWidget\" title \"ZE Zoruro\"") != std::string::npos; }, 60s));
    const std::string dir = system.daemon.dir.path + "/pictures";
    const std::string report = system.simctl({"screenshot", "HTEditor", dir});
    EXPECT_NE(report.find("1 of 1 windows"), std::string::npos) << report;
    // The window shows the first unit's mixer window (one pixel narrower than the editor's).
    const QImage picture(QString::fromStdString(dir + "/ZE Zoruro.png"));
    EXPECT_EQ(picture.size(), QSize(988, 499)) << report;

    // The session ends: the editor lets its mixers, their ParmBank objects and the transfer
    // library's ports go while its window waits to answer, and ends with 0.
    EXPECT_EQ(system.daemon.stop(), 0);
    EXPECT_EQ(editor.wait(), 0) << "the end of the session ends the editor";
    const std::string log = system.daemon.logText();
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    const auto stopping = log.rfind("simhost: stopping");
    const auto sessionEnd = log.rfind("session end: WM_ENDSESSION");
    ASSERT_TRUE(stopping != std::string::npos && sessionEnd != std::string::npos) << log;
    const auto handedOver = log.find("did set.", stopping);
    EXPECT_TRUE(handedOver != std::string::npos && handedOver < sessionEnd) << "the editor answered within the session end\n" << log;
}
#endif

}  // namespace
