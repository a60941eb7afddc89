// The mixer on the running machine, as a person tries it: a simhost daemon set up by run.sh's own
// set-up script (tools/setup-machine.sh: the bus driver's device, the install path, the transfer
// library, the register-space server and ParmBank registered), jmdcm connecting the default bed's
// units, and HTEditor started from a folder outside the tree. simctl screenshot shows the HT470DS
// mixer as the mixer window drawn in this process on the same unit shows it (outside the meters);
// simctl input drags the MIC 1 fader and simctl param reads the new level from the unit's own
// memory; simctl param --set moves the fader on the screen, on the HT470R's mixer too once its
// selector button is clicked; the editor writes its settings under the daemon's state folder. Then
// the HT470DS mixer window in this process hears a -6 dBFS tone fed into the unit's input 1: its
// MIC 1 meter shows the tone's level and the other meters none (the meter values its ParmBank's
// meter observers receive, and the picture), and the values follow a change of the level within
// two meter periods; simctl param --set moves its fader in ParmBank. With Xvfb installed the editor
// runs on a real X server, and its first dialog shows there as simctl screenshot writes it.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fixture.h"
#include "jmwav/wav.h"
#include "mixer/strips.h"
#include "mixer/zudevwidget.h"
#include "parmbank/izuparmbank.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/observers.h"
#include "qtwin/guitime.h"
#include "qtwin/testing.h"
#include "qtwin/xserver.h"
#include "rhodsp.h"
#include "sim/machine.h"
#include "jmdbus/testing/simhost_system.h"
#include "toolkit/fader.h"
#include "toolkit/meter.h"
#include "window_render.h"

using namespace toolkit;

namespace {

using namespace std::chrono_literals;
using jmdbus::testing::SimhostSystem;
using simhost::testing::Child;
using namespace mixer::testing;

constexpr int kModel = RHO_PLUGIN_CLASS::kModelNumber;
constexpr char kTitle[] = "ZE Zoruro";
constexpr int kLevel = parmbank::ChSendBus1Level;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s)
{
    return SimhostSystem::eventually(done, limit, [] { QTest::qWait(20); });
}

// A mono 24-bit WAV file of a 1 kHz sine at `dbfs` for `seconds` at 48 kHz.
bool writeTone(const std::string& path, double dbfs, int seconds)
{
    jmwav::Audio tone;
    tone.channels = 1;
    const double amplitude = std::pow(10.0, dbfs / 20.0) * 8388607.0;
    for (int i = 0; i < int(tone.rate) * seconds; ++i)
        tone.samples.push_back(std::int32_t(std::lround(amplitude * std::sin(2.0 * M_PI * 1000.0 * i / tone.rate))) * 256);
    return jmwav::writeFile(path, tone);
}

// The meter word the unit sends for a peak of `dbfs`.
int meterWord(double dbfs)
{
    return int(std::lround(8170.0 + 2048.0 * dbfs / 20.0));
}

class MixerAcceptance : public ::testing::Test {
protected:
    SimhostSystem system;
    std::string pictures;

    void SetUp() override
    {
        qtwin::GuiTime::useClock(nullptr);  // the daemon's time is real time
        ASSERT_TRUE(system.daemon.start()) << system.daemon.logText();
        // run.sh's set-up, by its own script.
        Child setup = Child::spawn(JM_SETUP_SCRIPT, {JM_BIN_DIR}, system.daemon.clientEnvironment(), system.daemon.log);
        ASSERT_EQ(setup.wait(120s), 0) << system.daemon.logText();
        system.managerStarted = std::chrono::steady_clock::now();
        system.manager = system.program(JMDCM_EXE);
        ASSERT_TRUE(SimhostSystem::eventually([&] { return system.unitsConnected(2); })) << system.status() << system.daemon.logText();
        pictures = system.daemon.dir.path + "/pictures";
    }

    void TearDown() override
    {
        if (HasFailure()) {
            // The pictures stay for a person to look at.
            const std::string kept = "/tmp/mixer-acceptance-" + std::to_string(getpid());
            std::error_code ec;
            std::filesystem::copy(pictures, kept, std::filesystem::copy_options::recursive, ec);
            ADD_FAILURE() << "pictures kept in " << kept << "\n" << system.status() << system.daemon.logText();
        }
        qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
    }

    // The value the unit's own memory holds (simctl param --json); -1 when simctl fails.
    int unitValue(const std::string& unit, int id, int channel)
    {
        int status = -1;
        const std::string out = system.simctl({"param", unit, std::to_string(id), std::to_string(channel), "--json"}, &status);
        const auto at = out.find("\"value\":");
        return status == 0 && at != std::string::npos ? std::stoi(out.substr(at + 8)) : -1;
    }

    // simctl param --set; its output.
    std::string setOnUnit(const std::string& unit, int id, int channel, int value, int* status = nullptr)
    {
        return system.simctl({"param", unit, std::to_string(id), std::to_string(channel), "--set", std::to_string(value)}, status);
    }

    // The editor's window as simctl screenshot writes it (a folder per picture).
    QImage screenshot()
    {
        const std::string dir = pictures + "/" + std::to_string(++shots_);
        (void)system.simctl({"screenshot", "HTEditor", dir});
        return QImage(QString::fromStdString(dir + "/" + kTitle + ".png")).convertToFormat(QImage::Format_RGB32);
    }

    // Screenshots until `done` holds for one (real time, bounded); the last one.
    QImage screenshotUntil(const std::function<bool(const QImage&)>& done, std::chrono::milliseconds limit = 30s)
    {
        QImage shot;
        (void)SimhostSystem::eventually([&] { return done(shot = screenshot()); }, limit, [] { QTest::qWait(100); });
        return shot;
    }

    void keep(const QImage& picture, const char* name) { (void)picture.save(QString::fromStdString(pictures + "/" + name + ".png")); }

private:
    int shots_ = 0;
};

// The part of `picture` at `at` of `region`'s size, region and picture both RGB32.
bool sameAt(const QImage& picture, QPoint at, const QImage& region)
{
    return !picture.isNull() && picture.copy(QRect(at, region.size())) == region;
}

TEST_F(MixerAcceptance, TheMixerOnTheRunningMachine)
{
    simhost::testing::ClientScope scope(system.daemon.socket);
    ASSERT_TRUE(scope) << scope.error;
    std::filesystem::create_directories(pictures);
    DriverHost host;
    ASSERT_TRUE(host.opened());
    mixer::RenderOptions options;
    options.view = QStringLiteral("mixer");
    options.model = kModel;
    options.simhost = true;

    // The HT470DS mixer window drawn in this process on the daemon's unit: the reference, with the
    // places of its meters and of MIC 1's fader.
    QImage reference;
    std::vector<QRect> meters;
    QRect micMeter, micFader;
    QPoint micCap;
    const auto mic1 = [&](ZuDevWidget* mixer) {
        auto* strip = dynamic_cast<InputPairStrip*>(mixer->findStrip(0));
        return strip ? &strip->half(0) : nullptr;
    };
    const auto placeIn = [](ZuDevWidget* mixer, const AbstractController* c) {
        return QRect(static_cast<QWidget*>(c->parent())->mapTo(mixer, c->rect().topLeft()), c->rect().size());
    };
    {
        QString error;
        auto window = buildWindow(options, host, &error, 90s);
        ASSERT_NE(window, nullptr) << error.toStdString();
        auto* mixer = qobject_cast<ZuDevWidget*>(window->widget());
        ASSERT_NE(mixer, nullptr);
        reference = renderWindow(window.get());  // laid out as shown
        for (MeterController* m : mixer->findChildren<MeterController*>())
            if (static_cast<QWidget*>(m->parent())->isVisibleTo(mixer)) meters.push_back(placeIn(mixer, m));
        ASSERT_NE(mic1(mixer), nullptr);
        micMeter = placeIn(mixer, mic1(mixer)->meter);
        micFader = placeIn(mixer, mic1(mixer)->fader);
        micCap = static_cast<QWidget*>(mic1(mixer)->fader->parent())->mapTo(mixer, mic1(mixer)->fader->capRect().center());
    }
    ASSERT_FALSE(meters.empty());
    keep(reference, "reference");
    // The mixer lies at the editor window's top left; the editor's own parts (the unit selector and
    // the buttons of the left column, the title bar) cover its edges, and its background shows
    // through the mixer's open right column (the output buses) and bottom edge.
    const QRect body(71, 32, 843, 460);
    const auto mixerPart = [&](const QImage& picture) {
        QImage part = picture.copy(body).convertToFormat(QImage::Format_RGB32);
        QPainter painter(&part);
        for (const QRect& r : meters) painter.fillRect(r.translated(-body.topLeft()), Qt::black);
        return part;
    };
    const QImage expected = mixerPart(reference);
    const auto showsDs = [&](const QImage& shot) { return !shot.isNull() && mixerPart(shot) == expected; };

    // HTEditor started from a folder outside the tree shows the first unit of the driver's list;
    // a click on the HT470DS's selector button shows its mixer.
    const std::string elsewhere = system.daemon.dir.path + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    // On a real X server when one can be had (Xvfb): the editor's first dialog is compared with
    // what the screen shows below.
    qtwin::testing::XvfbDisplay display;
    std::vector<std::string> environment = {std::string(sim::kSimhostSocketVariable) + "=" + system.daemon.socket};
    if (display.ok()) environment.insert(environment.end(), {"DISPLAY=" + display.name().toStdString(), "QT_QPA_PLATFORM=xcb"});
    else std::fprintf(stderr, "no Xvfb to start (tools/deps.sh installs xvfb and x11-apps): the editor runs offscreen\n");
    Child editor = Child::spawn("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\"", elsewhere, HTEDITOR_EXE},
                                simhost::testing::environmentWith(environment), system.daemon.log);
    ASSERT_TRUE(eventually(
        [&] { return system.status().find(std::string("class \"QWidget\" title \"") + kTitle + "\"") != std::string::npos; }, 60s));
    QImage shown = screenshotUntil([&](const QImage& shot) { return shot.size() == QSize(988, 499); }, 60s);
    ASSERT_EQ(shown.size(), QSize(988, 499));
    int status = -1;
    // The selector's buttons, in the driver's order (the HT470R first on the default bed).
    const QPoint firstButton(32, 78), secondButton(32, 114);
    const bool dsFirst = showsDs(shown);
    const QPoint rButton = dsFirst ? secondButton : firstButton;
    if (!dsFirst) {
        (void)system.simctl({"input", "HTEditor", "click", std::to_string(secondButton.x()), std::to_string(secondButton.y())}, &status);
        EXPECT_EQ(status, 0);
    }
    const QImage ds = screenshotUntil(showsDs, 60s);
    keep(ds, "ht470ds");
    if (!showsDs(ds)) {
        qsizetype differences = 0;
        QImage difference;
        (void)qtwin::testing::imagesMatch(mixerPart(ds), expected, &differences, &difference);
        keep(difference, "ht470ds-difference");
        const QImage shot = mixerPart(ds);
        std::string at;
        for (int y = 0; y < shot.height() && at.size() < 80; ++y)
            for (int x = 0; x < shot.width() && at.size() < 80; ++x)
                if (shot.pixel(x, y) != expected.pixel(x, y))
                    at += " (" + std::to_string(x + body.x()) + ", " + std::to_string(y + body.y()) + ")";
        FAIL() << "the HT470DS mixer is not shown as drawn in process (outside the meters): " << differences << " pixels differ, at" << at;
    }

    // A drag of MIC 1's fader reaches the unit's memory.
    const int before = unitValue("HT470DS", kLevel, 0);
    ASSERT_GE(before, 0);
    const std::string report = system.simctl({"input", "HTEditor", "drag", std::to_string(micCap.x()), std::to_string(micCap.y()),
                                              std::to_string(micCap.x()), std::to_string(micCap.y() + 60)},
                                             &status);
    EXPECT_EQ(status, 0) << report;
    // The drag sends a value for each of its steps, and the unit takes them one after the other:
    // the drag has landed when the unit's value and the fader on the screen hold still over two
    // looks in a row (each look is a simctl round trip), and differ from where they started.
    int moved = before;
    QImage dragged;
    {
        int last = -1;
        QImage lastShot;
        EXPECT_TRUE(eventually(
            [&] {
                moved = unitValue("HT470DS", kLevel, 0);
                dragged = screenshot();
                const bool still =
                    moved == last && !dragged.isNull() && !lastShot.isNull() && dragged.copy(micFader) == lastShot.copy(micFader);
                last = moved, lastShot = dragged;
                return still && moved != before && dragged.copy(micFader) != ds.copy(micFader);
            },
            30s))
            << "the drag did not reach the unit and the screen (unit " << moved << ", was " << before << ")";
    }
    EXPECT_LT(moved, before) << "the fader went down";
    keep(dragged, "ht470ds-dragged");
    EXPECT_NE(dragged.copy(micFader), ds.copy(micFader)) << "the fader did not move on the screen";

    // A change on the unit moves the fader on the screen: back to where it was, and down again.
    EXPECT_NE(setOnUnit("HT470DS", kLevel, 0, before, &status).find("(set on the unit)"), std::string::npos);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unitValue("HT470DS", kLevel, 0), before);
    EXPECT_TRUE(sameAt(screenshotUntil([&](const QImage& shot) { return sameAt(shot, micFader.topLeft(), ds.copy(micFader)); }),
                       micFader.topLeft(), ds.copy(micFader)))
        << "the fader did not follow the unit back to " << before;
    (void)setOnUnit("HT470DS", kLevel, 0, moved);
    EXPECT_TRUE(sameAt(screenshotUntil([&](const QImage& shot) { return sameAt(shot, micFader.topLeft(), dragged.copy(micFader)); }),
                       micFader.topLeft(), dragged.copy(micFader)))
        << "the fader did not follow the unit to " << moved;

    // The HT470R's mixer after a click on its selector button: a change on that unit moves its
    // MIC 1 fader (the column of the first strip changes, and comes back with the value).
    (void)system.simctl({"input", "HTEditor", "click", std::to_string(rButton.x()), std::to_string(rButton.y())}, &status);
    EXPECT_EQ(status, 0);
    const QImage r = screenshotUntil([&](const QImage& shot) { return !shot.isNull() && mixerPart(shot) != expected; });
    keep(r, "ht470r");
    ASSERT_NE(mixerPart(r), expected) << "the HT470R's mixer is not shown";
    const QRect column(micFader.x(), body.y(), micFader.width(), body.height());
    const int rBefore = unitValue("HT470R", kLevel, 0);
    ASSERT_GE(rBefore, 0);
    const int rOther = rBefore > 60 ? rBefore - 40 : rBefore + 40;
    (void)setOnUnit("HT470R", kLevel, 0, rOther);
    const QImage rMoved = screenshotUntil([&](const QImage& shot) { return !shot.isNull() && shot.copy(column) != r.copy(column); });
    keep(rMoved, "ht470r-set");
    EXPECT_NE(rMoved.copy(column), r.copy(column)) << "the HT470R's fader did not follow the unit to " << rOther;
    (void)setOnUnit("HT470R", kLevel, 0, rBefore);
    EXPECT_TRUE(sameAt(screenshotUntil([&](const QImage& shot) { return sameAt(shot, column.topLeft(), r.copy(column)); }),
                       column.topLeft(), r.copy(column)))
        << "the HT470R's fader did not follow the unit back to " << rBefore;

    // Input for a window the editor does not show is refused.
    (void)system.simctl({"input", "HTEditor", "--window", "Nowhere", "click", "1", "1"}, &status);
    EXPECT_EQ(status, 1);

    // The close button asks, for each changed unit, whether its settings are to be stored (message
    // boxes titled as the editor's window); answered "No", the editor ends. It wrote its settings
    // under the daemon's state folder and nothing in the folder it was started from.
    (void)system.simctl({"input", "HTEditor", "click", "13", "12"}, &status);
    EXPECT_EQ(status, 0);
    int answered = 0;
    EXPECT_TRUE(eventually(
        [&] {
            if (waitpid(editor.pid, nullptr, WNOHANG) == editor.pid) return editor.pid = -1, true;
            const std::string asked = pictures + "/asked" + std::to_string(answered);
            (void)system.simctl({"screenshot", "HTEditor", asked});
            const QImage question(QString::fromStdString(asked + "/" + kTitle + " (2).png"));
            if (question.isNull() || answered > 2) return false;
            if (answered == 0 && display.ok()) {
                // The first dialog on the X server's screen, as simctl screenshot wrote it.
                QImage root;
                QString why;
                const QPoint at = display.waitForPicture(question, 20s, &root, &why);
                if (at.x() < 0) keep(root, "x-screen");
                EXPECT_GE(at.x(), 0) << "the question is not on the X server's screen " << why.toStdString();
            }
            // "No", the middle one of the buttons along the box's bottom edge.
            (void)system.simctl({"input", "HTEditor", "--window", kTitle, "click", std::to_string(question.width() / 2),
                                 std::to_string(question.height() - 23)});
            ++answered;
            return false;
        },
        60s))
        << "the editor did not end";
    EXPECT_EQ(answered, 2) << "a question for each unit";
    EXPECT_TRUE(std::filesystem::exists(system.daemon.state + "/appdata/Jemora/ZE Zoruro/setting.xml"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "the editor wrote below the folder it was started from";

    // The HT470DS mixer window in this process: a -6 dBFS tone on input 1 shows on MIC 1's meter.
    QString error;
    auto window = buildWindow(options, host, &error, 90s);
    ASSERT_NE(window, nullptr) << error.toStdString();
    auto* mixer = qobject_cast<ZuDevWidget*>(window->widget());
    ASSERT_NE(mixer, nullptr);
    (void)renderWindow(window.get());  // laid out as shown
    micMeter = placeIn(mixer, mic1(mixer)->meter);
    parmbank::testing::MeterRecorder words;  // what the window's ParmBank's meter observers receive
    IModelService* service = mixer->modelService();
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->AdviseMeter(&words), S_OK);
    ASSERT_TRUE(eventually([&] { return words.count() > 2; }, 30s)) << "no meter messages";
    const QImage silent = renderWindow(window.get());
    const std::string loud = system.daemon.dir.path + "/tone-6.wav", quiet = system.daemon.dir.path + "/tone-20.wav";
    ASSERT_TRUE(writeTone(loud, -6.0, 30));
    ASSERT_TRUE(writeTone(quiet, -20.0, 30));
    // The last message's words; MIC 1 is meter 0 (words 0 and 1).
    const auto last = [&] {
        const auto all = words.taken();
        return all.empty() ? std::vector<INT32>() : all.back();
    };
    const auto onlyMic1 = [&](const std::vector<INT32>& w, int level) {
        if (w.size() < 40 || w[0] != level || w[1] != level) return false;
        for (std::size_t i = 2; i < 40; ++i)
            if (w[i] != 0) return false;
        return true;
    };
    (void)system.simctl({"audio", "HT470DS", "--feed", loud}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(eventually([&] { return onlyMic1(last(), meterWord(-6.0)); }, 30s)) << "the words: " << [&] {
        std::string t;
        for (INT32 v : last()) t += std::to_string(v) + " ";
        return t;
    }();
    const QImage toned = renderWindow(window.get());
    keep(toned, "ht470ds-tone");
    EXPECT_NE(toned.copy(micMeter), silent.copy(micMeter)) << "MIC 1's meter shows nothing";
    {
        QImage a = toned, b = silent;
        QPainter pa(&a), pb(&b);
        pa.fillRect(micMeter, Qt::black);
        pb.fillRect(micMeter, Qt::black);
        pa.end(), pb.end();
        EXPECT_EQ(a, b) << "something besides MIC 1's meter changed";
    }
    // The tone 14 dB lower: the meter follows within two meter periods. The messages that reach
    // ParmBank after the change still carrying the old level are at most the one of the period the
    // change fell in, the next one (the transmitter had that period's samples), and one already on
    // its way to the computer.
    // The feed changes while simctl runs (its start takes a while on a loaded machine): the messages
    // are counted from the last one that arrived before simctl came back.
    const std::size_t asked = words.count();
    (void)system.simctl({"audio", "HT470DS", "--feed", quiet}, &status);
    ASSERT_EQ(status, 0);
    const std::size_t changed = words.count();
    ASSERT_TRUE(eventually([&] { return !words.taken().empty() && onlyMic1(last(), meterWord(-20.0)); }, 30s));
    const auto all = words.taken();
    std::size_t first = asked;
    while (first < all.size() && !onlyMic1(all[first], meterWord(-20.0))) ++first;
    EXPECT_LE(first, changed + 3) << "the meter followed the level " << first - std::min(first, changed)
                                  << " messages after simctl came back";
    (void)service->UnadviseMeter(&words);

    // A change on the unit reaches this window's ParmBank and its fader.
    (void)setOnUnit("HT470DS", kLevel, 0, before - 25, &status);
    EXPECT_EQ(status, 0);
    int inBank = -1;
    EXPECT_TRUE(eventually([&] { return mixer->bank()->GetValue(kLevel, 0, &inBank, 0) == S_OK && inBank == before - 25; }, 30s)) << inBank;
    EXPECT_TRUE(eventually([&] { return mic1(mixer)->fader->value() == before - 25; }, 10s));
}

}  // namespace
