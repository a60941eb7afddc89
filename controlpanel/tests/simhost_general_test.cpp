// The General page on a simhost daemon with the whole system and jmdcm carrying the requests out
// (simhost_panel.h: the dialog in this test process, a client program of the daemon). The page's
// buffer size reaches the driver and its latency labels follow; its sample rate goes to 96 kHz and
// back to 48 kHz, each change completing with the page showing the rate, a second driver client
// told of it and both units streaming at it. With the ASIO driver loaded by the stand-in ASIO host,
// the MMCSS option's reload gives the host its reset request and the driver's notification thread
// registers with the multimedia class scheduler or not as the option says. simctl screenshot
// writes the General tab of the real jmdcpl and the routing dialog open over this process's window.
// On a real X server (Xvfb, when installed) jmdcpl's sample-rate list, opened by simctl input,
// shows on the root window as simctl screenshot writes it.
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <jmdbus/jmdbus.h>

#include <mutex>
#include <utility>
#include <vector>

#include "asiohost/host.h"
#include "jmwin32/scheduling.h"
#include "routingdialog.h"
#include "picture_texts.h"
#include "qtwin/xserver.h"
#include "simhost_panel.h"

namespace {

using namespace jmdcpl::testing;
using qtwin::testing::ModalWatcher;
using simhost::testing::Child;

constexpr char kTitle[] = "Jemora Quellmark FW Driver";

// What a driver client's callback heard: (flags, value) of each notification.
struct Heard {
    std::mutex m;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
    static void callback(void* c, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t value, std::uint32_t)
    {
        auto* h = static_cast<Heard*>(c);
        std::lock_guard<std::mutex> lock(h->m);
        h->events.emplace_back(flags, value);
    }
    bool rate(std::uint32_t hz)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& [flags, value] : events)
            if ((flags & JMDBUS_NOTIFY_SAMPLE_RATE) && value == hz) return true;
        return false;
    }
};

struct GeneralSimhost : PanelOnSimhost {
    // Chooses the rate on the page and waits for the command's end: true once the page shows it
    // with nothing pending. A change that reaches jmdcm while it runs a pass is refused (the combo
    // is put back and the deferred message shown); the page is asked again, a few times at most.
    bool chooseRate(const QString& text, ModalWatcher& watcher)
    {
        auto* fs = child<QComboBox>("FSCombo");
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int at = fs->findText(text);
            if (at < 0) return false;
            fs->setCurrentIndex(at);
            if (!eventually([&] { return !sheet()->IsBusy(); })) return false;
            if (fs->currentText() == text) return true;
            (void)eventually([] { return false; }, 3s);  // the refusal's message is answered meanwhile
        }
        for (const auto& r : watcher.records()) ADD_FAILURE() << "message: " << r.text.toStdString();
        return false;
    }
};

TEST_F(GeneralSimhost, TheBufferSizeAndTheSampleRateAreCarriedOut)
{
    openPanel();
    ModalWatcher watcher(QMessageBox::Ok);
    auto other = std::make_unique<jmdcpl::CZuSystemWinEx>();
    ASSERT_EQ(other->open(), 0u);
    Heard heard;
    ASSERT_EQ(other->setNotificationCallback(&Heard::callback, &heard), 0u);

    // The buffer size: a slider position other than the current one is sent at once; a second
    // client reads it back, and the labels show the driver's latencies for it.
    auto* slider = child<QSlider>("ASIOBufferSizeSlider");
    const int position = slider->value() == 16 ? 8 : 16;
    const std::uint32_t samples = std::uint32_t(position) * 32;
    slider->setValue(position);
    std::uint32_t current = 0, minimum = 0;
    EXPECT_TRUE(eventually([&] { return other->getBufferSize(&current, &minimum) == 0 && current == samples; }, 30s))
        << "the driver's buffer size is " << current << ", not " << samples;
    EXPECT_EQ(child<QLabel>("ASIOBufferSizeValue")->text(), QString::asprintf("%u Samples", samples));
    std::uint32_t input = 0, output = 0, rate = 0;
    ASSERT_EQ(other->GetLatency(&input, &output, samples), 0u);
    ASSERT_EQ(other->getSampleRate(&rate), 0u);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(child<QLabel>("InputLatencyValue")->text(), jmdcpl::FormatLatency(input, rate));
    EXPECT_EQ(child<QLabel>("OutputLatencyValue")->text(), jmdcpl::FormatLatency(output, rate));

    // The rate, to 96 kHz and back: each command completes, the page shows the rate, the second
    // client is told of it and reads it, and both units stream at it.
    for (const auto& [text, hz] : {std::pair{QStringLiteral("96 kHz"), 96000u}, std::pair{QStringLiteral("48 kHz"), 48000u}}) {
        ASSERT_TRUE(chooseRate(text, watcher)) << text.toStdString() << " was not carried out";
        EXPECT_TRUE(eventually([&] { return heard.rate(hz); }, 30s)) << "the second client was not told of " << hz;
        EXPECT_TRUE(other->getSampleRate(&rate) == 0 && rate == hz) << rate;
        EXPECT_TRUE(unitsStreamAt(hz)) << "the units do not stream at " << hz;
        EXPECT_EQ(child<QComboBox>("FSCombo")->currentText(), text);
    }
    (void)other->setNotificationCallback(nullptr, nullptr);
}

// The ASIO driver in the stand-in ASIO host of this process: the MMCSS option turned off gives the
// host its reset request, and the driver started over runs its notification thread without the
// multimedia class scheduler; turned on again, the next start registers it again.
TEST_F(GeneralSimhost, TheMmcssOptionReachesTheAsioDriverInAHost)
{
    {
        Child reg = system.daemon.client({"asio-register", JM_JMDASIO64});
        ASSERT_EQ(reg.readLine(), "register 0") << system.daemon.logText();
        ASSERT_EQ(reg.wait(), 0);
    }
    openPanel();
    auto* mmcss = child<QCheckBox>("MMCSSCheck");
    ASSERT_TRUE(mmcss->isVisible());
    ASSERT_TRUE(mmcss->isChecked()) << "the first run switched it on";
    const std::string key = "HKCU\\Software\\JEMORA\\DOVodizu\\ASIO Driver\\Configuration";
    EXPECT_NE(system.simctl({"reg", "get", key}).find("MMCSSEnb = dword:1"), std::string::npos) << system.simctl({"reg", "get", key});

    const auto drivers = asiohost::listDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    asiohost::AsioHost host;
    ASSERT_EQ(host.create(drivers[0].clsid), S_OK);
    ASSERT_TRUE(host.init()) << host.errorMessage();
    ASSERT_EQ(host.createBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host.start(), ASE_OK);
    const auto registered = [] {
        std::size_t n = 0;
        for (const auto& t : jmwin32::testing::mmcssThreads()) n += t.registered ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(host.waitForSwitches(8, 30000));
    ASSERT_EQ(registered(), 1u);
    ASSERT_EQ(jmwin32::testing::mmcssThreads().back().task, "Pro Audio");

    // Off, then on: the reset request each time, and the driver started over (switching again)
    // with its new notification thread registered only while the option is on.
    std::size_t registrations = jmwin32::testing::mmcssThreads().size();
    for (const bool on : {false, true}) {
        mmcss->click();
        EXPECT_EQ(mmcss->isChecked(), on);
        EXPECT_NE(system.simctl({"reg", "get", key}).find(on ? "MMCSSEnb = dword:1" : "MMCSSEnb = dword:0"), std::string::npos);
        ASSERT_TRUE(host.waitForMessage(kAsioResetRequest, on ? 2 : 1, 30000)) << "no reset request";
        ASSERT_TRUE(host.service());
        ASSERT_TRUE(host.lastResetOk());
        ASSERT_TRUE(host.waitForSwitches(host.switches() + 8, 30000));
        if (on) ++registrations;
        EXPECT_EQ(registered(), on ? 1u : 0u);
        EXPECT_EQ(jmwin32::testing::mmcssThreads().size(), registrations);
    }
    (void)host.stop();
    host.release();
}

// The real jmdcpl on the same daemon: simctl screenshot writes its General tab with both units.
// The routing dialog of a program opens only from its own page; opened from this process's page,
// over its window, simctl screenshot writes it beside the window. Both are held against the
// references taken in process where the daemon's units show the same.
TEST_F(GeneralSimhost, PicturesOfTheGeneralTabAndTheRoutingDialog)
{
    Child panel = system.program(JMDCPL_EXE);
    ASSERT_TRUE(
        eventually([&] { return system.status().find(std::string("class \"QWidget\" title \"") + kTitle) != std::string::npos; }, 60s));
    const std::string programDir = system.daemon.dir.path + "/program";
    std::string report;
    // The tabs are made once the driver lists the units; the General tab is written in any case.
    ASSERT_TRUE(eventually(
        [&] {
            report = system.simctl({"screenshot", "jmdcpl", programDir});
            return std::filesystem::exists(programDir + "/" + kTitle + " - HT470R.png");
        },
        60s))
        << report;
    const QImage general(QString::fromStdString(programDir + "/" + kTitle + " - General.png"));
    ASSERT_FALSE(general.isNull()) << report;

    openPanel();
    const std::string ownDir = system.daemon.dir.path + "/own";
    ModalWatcher watcher;
    std::string ownReport;
    std::vector<QRect> combos;
    watcher.setBeforeAnswer([&](QDialog* d) {
        if (!qobject_cast<jmdcpl::QAudioRoutingDialog*>(d)) return;
        for (const char* name : {"InputDeviceCombo", "InputPortsCombo", "OutputDeviceCombo", "OutputPortsCombo"}) {
            auto* combo = d->findChild<QComboBox*>(QString::fromLatin1(name));
            ASSERT_NE(combo, nullptr) << name;
            combos.push_back(QRect(combo->mapTo(d, QPoint(0, 0)), combo->size()));
            if (QByteArray(name).endsWith("DeviceCombo")) {
                EXPECT_EQ(combo->count(), 2) << name << " lists both units";
            }
        }
        // simctl's request is answered on this GUI thread: its events run while simctl waits.
        int status = -1;
        std::vector<std::string> args{"--socket", system.daemon.socket, "screenshot", ownProcess(), ownDir};
        Child shot = Child::spawn(SIMCTL_EXE, args, system.daemon.clientEnvironment(), system.daemon.log);
        (void)eventually([&] { return waitpid(shot.pid, &status, WNOHANG) == shot.pid; }, 60s);
        shot.pid = -1;
        ownReport = shot.readLine();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ownReport;
    });
    child<QPushButton>("AudioRoutingButton")->click();
    const QImage routing(QString::fromStdString(ownDir + "/WDM Audio Routing.png"));
    ASSERT_FALSE(routing.isNull()) << ownReport;
    EXPECT_TRUE(std::filesystem::exists(ownDir + "/" + kTitle + " - General.png")) << ownReport;
    // The routing dialog's combos show the daemon's units and their port names (the unit
    // simulator names a unit's channels as it sends and receives them: the host's inputs are a
    // unit's "Out" channels), which the reference's test units name otherwise; the rest must match.
    const auto masked = [&](const QImage& picture) {
        QImage image = picture.convertToFormat(QImage::Format_ARGB32);
        QPainter painter(&image);
        for (const QRect& r : combos) painter.fillRect(r, Qt::black);
        painter.end();
        return image;
    };
    const QImage reference(QString::fromUtf8(JM_REFERENCE_DIR) + QStringLiteral("/routing_dialog.png"));
    ASSERT_EQ(routing.size(), reference.size());
    qsizetype differences = 0;
    EXPECT_TRUE(qtwin::testing::imagesMatch(masked(routing), masked(reference), &differences))
        << differences << " pixels differ outside the combos";
    EXPECT_EQ(jmdcpl::testing::differingTexts(masked(routing), masked(reference), jmdcpl::testing::routingDialogTexts()), QString())
        << "texts outside the combos differ";
    // The daemon's tabs stand in the order jmdcm connected the units, its word-clock master is the
    // unit the driver chose (the reference's bed sets the HT470DS) and the output latency follows
    // that master's streams: those texts are the daemon's own, every other text is the reference's.
    const qtwin::testing::TextRegions generalTexts =
        jmdcpl::testing::without(jmdcpl::testing::generalTabTexts(),
                                 {QStringLiteral("tab names"), QStringLiteral("WORD CLOCK master"), QStringLiteral("output latency")});
    EXPECT_TRUE(qtwin::testing::compareWithReference(general, QStringLiteral("general_tab.png"), generalTexts));
}

// jmdcpl on Xvfb: a click on the sample-rate combo box (simctl input) opens its list; simctl
// screenshot writes the list (and closes it, switching the tab pages); opened again, the X server's
// root window shows it with the same pixels.
TEST_F(GeneralSimhost, OnARealXServerTheSampleRateListShowsItsContent)
{
    qtwin::testing::XvfbDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb to start (tools/deps.sh installs xvfb and x11-apps)";
    // Where the combo box lies in the window: in the dialog as this process makes it.
    openPanel();
    auto* combo = child<QComboBox>("FSCombo");
    ASSERT_NE(combo, nullptr);
    sheet()->setCurrentIndex(0);
    const QPoint at = combo->mapTo(dialog, combo->rect().center());
    closePanel();

    Child panel = Child::spawn(JMDCPL_EXE, {},
                               simhost::testing::environmentWith({std::string(sim::kSimhostSocketVariable) + "=" + system.daemon.socket,
                                                                  "DISPLAY=" + display.name().toStdString(), "QT_QPA_PLATFORM=xcb"}),
                               system.daemon.log);
    const std::string dir = system.daemon.dir.path + "/x";
    // Each wait keeps simctl's last answer for its failure message: which wait gave out, and why.
    std::string last;
    int lastStatus = -1;
    ASSERT_TRUE(eventually(
        [&] {
            last = system.simctl({"screenshot", "jmdcpl", dir}, &lastStatus);
            return std::filesystem::exists(dir + "/" + kTitle + " - HT470R.png");
        },
        60s))
        << "the panel does not show both units within 60 s; simctl screenshot's last answer (status " << lastStatus << "): " << last;
    const auto open = [&] {
        int status = -1;
        const std::string report = system.simctl({"input", "jmdcpl", "click", std::to_string(at.x()), std::to_string(at.y())}, &status);
        EXPECT_EQ(status, 0) << report;
    };
    open();
    const std::string shots = system.daemon.dir.path + "/list";
    ASSERT_TRUE(eventually(
        [&] {
            last = system.simctl({"screenshot", "jmdcpl", shots}, &lastStatus);
            return std::filesystem::exists(shots + "/QComboBoxPrivateContainer.png");
        },
        30s))
        << "the list did not open within 30 s; simctl screenshot's last answer (status " << lastStatus << "): " << last;
    const QImage list(QString::fromStdString(shots + "/QComboBoxPrivateContainer.png"));
    ASSERT_FALSE(list.isNull());
    open();
    QImage root;
    QString why;
    const QPoint shown = display.waitForPicture(list, 20s, &root, &why);
    if (shown.x() < 0) (void)root.save(QString::fromStdString(system.daemon.dir.path + "/root.png"));
    EXPECT_GE(shown.x(), 0) << "the list is not on the X server's screen within 20 s " << why.toStdString();
}

}  // namespace
