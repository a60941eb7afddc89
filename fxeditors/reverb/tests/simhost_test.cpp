// The effect editors on a simhost daemon with the whole system (the bus driver, the transfer
// library, jmdcm connecting the default bed's units; simhost_system.h) and ParmBank registered.
// First a preset the channel-strip editor saves in the mixer's effect window (in this process, on a
// recording memory) is loaded by the vst3host program into the VST3 strip plug-in bound to the
// HT470DS's strip 2: the unit's own memory holds the preset's values; and back, a preset the
// program saves from the VST3 strip plug-in loads through the effect window. Then HTEditor with the
// build's mixer plug-ins and the effect editors of bin/fx: a click on MIC 1's effect button opens
// the channel-strip window; simctl input drags its drive dial and the unit's drive on strip 0
// changes; the unit's drive set back by another client turns the dial back (the dial's pixels as
// before the drag). The master's effect button opens the reverb window, which shows the editor of
// the unit's reverb type with the unit's values (as the editor draws them in this process on the
// same values) and follows a change of the type on the unit.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fxreverb/reverb_editors.h"
#include "jmdbus/testing/simhost_system.h"
#include "jmwav/wav.h"
#include "mixer/base.h"
#include "mixer/effectwindow.h"
#include "mixer/izueffect.h"
#include "parmbank/testing/recording_bank.h"
#include "qtwin/guitime.h"
#include "qtwin/testing.h"
#include "sim/machine.h"
#include "vst3host/presets.h"
#include "zusystem/zusystemwin.h"

namespace {

using namespace std::chrono_literals;
using jmdbus::testing::SimhostSystem;
using parmbank::testing::RecordingParmBank;
using simhost::testing::Child;

constexpr char kMainTitle[] = "ZE Zoruro";
constexpr char kStripTitle[] = "Velora Morphing Ch.Strip";
constexpr char kReverbTitle[] = "ORB-Z";
constexpr int kDrive = 108;      // the strip's drive, on the strip's channel
constexpr int kRevType = 129;    // FxRevType: 0 hall, 1 room, 2 plate
constexpr int kCompEqPatch = 3;  // the input's channel-strip processor (0: none)
// Where the editor lies in its effect window: below the window's title bar, 8 pixels in for the
// strip; the reverb's 312 x 166 editor in the middle of its 413-pixel window.
const QPoint kStripEditorAt(8, 32);
const QRect kReverbEditor(413 / 2 - 312 / 2, 32, 312, 166);
// The strip's drive dial (it turns about (202, 191) of the editor) and a drag up from its top.
const QRect kDriveDial(177, 166, 51, 51);
const QPoint kDriveDialTop(202, 170);

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
{
    return SimhostSystem::eventually(done, limit, [] { QTest::qWait(50); });
}

// A window whose open and save dialogs answer with the paths the test gives.
class SavingWindow : public EffectWindow {
public:
    using EffectWindow::EffectWindow;
    QString openPath, savePath;

protected:
    QString askOpenPath(const QString&) override { return openPath; }
    QString askSavePath(const QString&) override { return savePath; }
};

// The strip values of a preset file's "Comp" chunk: its leading six-byte records (address, value,
// little-endian) of the addresses 107 ... 127; empty when the file cannot be read.
std::map<int, int> stripRecordsOf(const std::string& file)
{
    std::vector<std::uint8_t> bytes;
    vst3host::Preset preset;
    if (!vst3host::readPresetFile(file, bytes) || !vst3host::readPreset(bytes.data(), bytes.size(), preset)) return {};
    const vst3host::PresetChunk* comp = preset.find("Comp");
    if (!comp) return {};
    const std::vector<std::uint8_t> chunk = vst3host::chunkBytes(bytes.data(), *comp);
    std::map<int, int> records;
    for (std::size_t at = 0; at + 6 <= chunk.size(); at += 6) {
        const int address = chunk[at] | chunk[at + 1] << 8;
        if (address < 107 || address > 127) break;
        const std::uint32_t value = static_cast<std::uint32_t>(chunk[at + 2]) | static_cast<std::uint32_t>(chunk[at + 3]) << 8 |
                                    static_cast<std::uint32_t>(chunk[at + 4]) << 16 | static_cast<std::uint32_t>(chunk[at + 5]) << 24;
        records[address] = static_cast<int>(value);
    }
    return records;
}

class EffectEditorsSimhost : public ::testing::Test {
protected:
    SimhostSystem system;
    std::string pictures;

    void SetUp() override
    {
        qtwin::GuiTime::useClock(nullptr);  // the daemon's time is real time
        ASSERT_EQ(system.start(), "");
        ASSERT_EQ(system.registerServer(JM_PARMBANK), "");
        ASSERT_TRUE(SimhostSystem::eventually([&] { return system.unitsConnected(2); })) << system.status() << system.daemon.logText();
        pictures = system.daemon.dir.path + "/pictures";
        std::filesystem::create_directories(pictures);
    }

    void TearDown() override
    {
        if (HasFailure()) {
            // The pictures stay for a person to look at.
            const std::string kept = "/tmp/fxeditors-simhost-" + std::to_string(getpid());
            std::error_code ec;
            std::filesystem::copy(pictures, kept, std::filesystem::copy_options::recursive, ec);
            ADD_FAILURE() << "pictures kept in " << kept << "\n" << system.status() << system.daemon.logText();
        }
        qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
    }

    // The value the unit's own memory holds (simctl param --json); -1 when simctl fails.
    int unitValue(int id, int channel)
    {
        int status = -1;
        const std::string out = system.simctl({"param", "HT470DS", std::to_string(id), std::to_string(channel), "--json"}, &status);
        const auto at = out.find("\"value\":");
        return status == 0 && at != std::string::npos ? std::stoi(out.substr(at + 8)) : -1;
    }
    int setOnUnit(int id, int channel, int value)
    {
        int status = -1;
        (void)system.simctl({"param", "HT470DS", std::to_string(id), std::to_string(channel), "--set", std::to_string(value)}, &status);
        return status;
    }

    // HTEditor's window of that title as simctl screenshot writes it (a folder per picture).
    QImage screenshot(const char* title)
    {
        const std::string dir = pictures + "/" + std::to_string(++shots_);
        (void)system.simctl({"screenshot", "HTEditor", dir});
        return QImage(QString::fromStdString(dir + "/" + title + ".png")).convertToFormat(QImage::Format_RGB32);
    }
    // Screenshots until done holds for one (real time, bounded); the last one.
    QImage screenshotUntil(const char* title, const std::function<bool(const QImage&)>& done, std::chrono::milliseconds limit = 30s)
    {
        QImage shot;
        (void)eventually([&] { return done(shot = screenshot(title)); }, limit);
        return shot;
    }
    // Screenshots until done holds for two in a row that are alike (the window holds still); the last.
    QImage stillShot(const char* title, const std::function<bool(const QImage&)>& done, std::chrono::milliseconds limit = 60s)
    {
        QImage last;
        return screenshotUntil(
            title,
            [&](const QImage& shot) {
                const bool still = !shot.isNull() && shot == last && done(shot);
                last = shot;
                return still;
            },
            limit);
    }
    void keep(const QImage& picture, const char* name) { (void)picture.save(QString::fromStdString(pictures + "/" + name + ".png")); }

    int input(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"input", "HTEditor"};
        all.insert(all.end(), args.begin(), args.end());
        int status = -1;
        (void)system.simctl(all, &status);
        return status;
    }

    // The HT470DS's position in the driver's unit list (the order of the editor's unit selector).
    int driverPosition(const std::string& unitName)
    {
        simhost::testing::ClientScope scope(system.daemon.socket);
        if (!scope) return -1;
        std::unique_ptr<zusystem::CZuSystemWin> zu(zusystem::CZuSystemWin::create());
        zusystem::ZuSystemStatus status{};
        if (!zu || zu->open() != zusystem::kZuOk || zu->getSystemStatus(&status) != zusystem::kZuOk) return -1;
        for (std::uint32_t u = 0; u < status.unitCount && u < zusystem::kZuMaxUnits; ++u)
            if (unitName == status.units[u].unitName) return static_cast<int>(u);
        return -1;
    }
    // The unit's reverb values 130 ... 139 (one dump of its memory); false when simctl fails.
    bool reverbValues(int (&values)[10])
    {
        int status = -1;
        const std::string dump = system.simctl({"param", "HT470DS", "--dump", "--json"}, &status);
        if (status != 0) return false;
        for (int i = 0; i < 10; ++i) {
            const std::string key = "\"address\":" + std::to_string(130 + i) + ",";
            const auto at = dump.find(key);
            const auto value = at == std::string::npos ? at : dump.find("\"value\":", at);
            if (value == std::string::npos) return false;
            values[i] = std::stoi(dump.substr(value + 8));
        }
        return true;
    }
    std::uint64_t uniqueId(const std::string& unitName)
    {
        simhost::testing::ClientScope scope(system.daemon.socket);
        if (!scope) return 0;
        std::unique_ptr<zusystem::CZuSystemWin> zu(zusystem::CZuSystemWin::create());
        zusystem::ZuSystemStatus status{};
        if (!zu || zu->open() != zusystem::kZuOk || zu->getSystemStatus(&status) != zusystem::kZuOk) return 0;
        for (std::uint32_t u = 0; u < status.unitCount && u < zusystem::kZuMaxUnits; ++u)
            if (unitName == status.units[u].unitName) return status.units[u].deviceId;
        return 0;
    }

private:
    int shots_ = 0;
};

// The reverb editor of the window on a recording memory that went through what the editor's
// memory went through: the unit's type `before`, its ten values 130 ... 139, then (when it differs)
// the type `now` the unit reports (the memory's reverb-type rule and the follow-up of time and
// low-pass filter apply as in ParmBank), drawn by the editor of that type.
QImage reverbAsDrawn(int before, const int (&values)[10], int now)
{
    RecordingParmBank bank;
    bank.setHeldByTest(true);
    (void)bank.unitReports(static_cast<uint16_t>(kRevType), 0, before);
    for (int i = 0; i < 10; ++i) (void)bank.unitReports(static_cast<uint16_t>(130 + i), 0, values[i]);
    if (now != before) (void)bank.unitReports(static_cast<uint16_t>(kRevType), 0, now);
    std::unique_ptr<DaxReverbEditor> editor;
    if (now == 0) editor.reset(new DaxReverbHallEditor(nullptr));
    else if (now == 1) editor.reset(new DaxReverbRoomEditor(nullptr));
    else editor.reset(new DaxReverbPlateEditor(nullptr));
    editor->setParmBank(&bank);
    editor->setChannel(0);
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    return editor->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(EffectEditorsSimhost, TheStripAndReverbWindowsOfHTEditorOnTheUnitAndAStripPresetThroughVst3host)
{
    // A preset the strip editor saves in the effect window (the editor plug-in of bin/fx, the window
    // on a recording memory whose strip 2 holds values of its own).
    constexpr int kSlot = 2;
    RecordingParmBank memory;
    memory.setHeldByTest(true);
    std::vector<int> preset;
    for (int a = 107; a <= 127; ++a) {
        int value = 0, isSigned = 0;
        ASSERT_EQ(memory.GetDefaultValue(static_cast<uint16_t>(a), &value, &isSigned, kSlot), S_OK) << a;
        preset.push_back(value);
    }
    preset[kDrive - 107] = 150;
    preset[126 - 107] = 20;  // the low shelf's gain
    for (int a = 107; a <= 127; ++a) ASSERT_EQ(memory.unitReports(static_cast<uint16_t>(a), kSlot, preset[a - 107]), S_OK) << a;
    const std::string presetFile = system.daemon.dir.path + "/strip.vstpreset";
    {
        EffectWindow::setApplicationFolder(QString::fromUtf8(JM_BIN_DIR));
        SavingWindow window(&memory, nullptr, EffectWindow::kChannelStrip, kSlot, 1, 0, QRect(0, 0, 600, 100));
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
        ASSERT_NE(window.current(), nullptr);
        window.savePath = QString::fromStdString(presetFile);
        window.fileSave();
        EffectWindow::setApplicationFolder(QString());
    }
    ASSERT_TRUE(QFile::exists(QString::fromStdString(presetFile)));

    // The vst3host program loads it into the VST3 strip plug-in bound to the HT470DS's strip 2, as
    // the host extension binds it, while a second of silence passes: the unit holds the values.
    const std::uint64_t ds = uniqueId("HT470DS");
    ASSERT_NE(ds, 0u);
    jmwav::Audio silence;
    silence.channels = 1;
    silence.samples.assign(silence.rate, 0);
    const std::string in = system.daemon.dir.path + "/silence.wav", out = system.daemon.dir.path + "/out.wav";
    ASSERT_TRUE(jmwav::writeFile(in, silence));
    char bind[64];
    std::snprintf(bind, sizeof bind, "0x%016" PRIX64 ":%d", ds, kSlot);
    Child vst3host = system.program(VST3HOST_EXE, {"process", in, out, "--plugin", "Voxcell [m]", "--preset", presetFile, "--bind", bind});
    ASSERT_EQ(vst3host.wait(120s), 0) << system.daemon.logText();
    for (int a = 107; a <= 127; ++a)
        EXPECT_TRUE(eventually([&] { return unitValue(a, kSlot) == preset[a - 107]; }, 10s)) << a << ": " << unitValue(a, kSlot);

    // And back: the vst3host program saves a preset of the VST3 strip plug-in with its drive and low
    // shelf gain set, and the effect window loads it onto its memory's strip 2, which then holds
    // the preset's values.
    const std::string backFile = system.daemon.dir.path + "/strip-back.vstpreset";
    Child saver = system.program(VST3HOST_EXE, {"preset", "save", "Voxcell [m]", backFile, "--param", "14=0.5", "--param", "1=0.75"});
    ASSERT_EQ(saver.wait(120s), 0) << system.daemon.logText();
    const std::map<int, int> saved = stripRecordsOf(backFile);
    ASSERT_TRUE(saved.count(kDrive) && saved.count(126)) << "no strip records in " << backFile;
    ASSERT_NE(saved.at(kDrive), preset[kDrive - 107]) << "the saved drive is the memory's already";
    {
        EffectWindow::setApplicationFolder(QString::fromUtf8(JM_BIN_DIR));
        SavingWindow window(&memory, nullptr, EffectWindow::kChannelStrip, kSlot, 1, 0, QRect(0, 0, 600, 100));
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
        ASSERT_NE(window.current(), nullptr);
        window.openPath = QString::fromStdString(backFile);
        window.fileOpen();
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
        EffectWindow::setApplicationFolder(QString());
    }
    for (const auto& [address, value] : saved) EXPECT_EQ(memory.stored(static_cast<uint16_t>(address), kSlot), value) << address;

    // MIC 1's strip given the channel-strip processor (its effect button is enabled then), as
    // another client of the unit's memory sets it.
    ASSERT_EQ(setOnUnit(kCompEqPatch, 0, 1), 0);

    // HTEditor shows the first unit of the driver's list; a click on the HT470DS's selector button
    // (in the driver's order) shows its mixer, once the window's picture holds still.
    Child editor = system.program(HTEDITOR_EXE);
    const QImage first = stillShot(kMainTitle, [](const QImage& shot) { return shot.size() == QSize(988, 499); });
    ASSERT_EQ(first.size(), QSize(988, 499));
    const int position = driverPosition("HT470DS");
    ASSERT_GE(position, 0);
    if (position > 0) {
        EXPECT_EQ(input({"click", "32", std::to_string(78 + 36 * position)}), 0);
        const QImage ds = stillShot(kMainTitle, [&](const QImage& shot) { return shot != first; });
        keep(ds, "ht470ds");
        ASSERT_NE(ds, first) << "the HT470DS's mixer is not shown";
    }

    // MIC 1's effect button opens the channel-strip window with the strip editor of bin/fx (576 x
    // 363 around the 560 x 315 editor).
    EXPECT_EQ(input({"click", "103", "164"}), 0);
    const QImage opened = screenshotUntil(kStripTitle, [](const QImage& shot) { return shot.size() == QSize(576, 363); });
    ASSERT_EQ(opened.size(), QSize(576, 363)) << "no channel-strip window";
    keep(opened, "strip");
    const QRect dial = kDriveDial.translated(kStripEditorAt);

    // A drag up the drive dial reaches strip 0's drive in the unit's memory.
    const int before = unitValue(kDrive, 0);
    ASSERT_GE(before, 0);
    const QPoint from = kDriveDialTop + kStripEditorAt;
    EXPECT_EQ(input({"--window", kStripTitle, "drag", std::to_string(from.x()), std::to_string(from.y()), std::to_string(from.x() + 20),
                     std::to_string(from.y() - 40)}),
              0);
    int moved = before;
    EXPECT_TRUE(eventually([&] { return (moved = unitValue(kDrive, 0)) != before; }, 30s)) << "the drag did not reach the unit";
    const QImage dragged =
        screenshotUntil(kStripTitle, [&](const QImage& shot) { return !shot.isNull() && shot.copy(dial) != opened.copy(dial); });
    keep(dragged, "strip-dragged");
    EXPECT_NE(dragged.copy(dial), opened.copy(dial)) << "the dial did not turn on the screen";
    EXPECT_EQ(unitValue(kDrive, kSlot), preset[kDrive - 107]) << "strip 2 keeps its drive";

    // Another client sets the drive back: the dial turns back to where it was.
    EXPECT_EQ(setOnUnit(kDrive, 0, before), 0);
    const QImage back =
        screenshotUntil(kStripTitle, [&](const QImage& shot) { return !shot.isNull() && shot.copy(dial) == opened.copy(dial); });
    keep(back, "strip-set-back");
    EXPECT_EQ(back.copy(dial), opened.copy(dial)) << "the dial did not follow the unit back to " << before;

    // The master section's effect button opens the reverb window (413 x 214): the editor of the
    // unit's reverb type with the unit's values, and after a change of the type on the unit the
    // editor of the new type.
    const int type = unitValue(kRevType, 0);
    ASSERT_GE(type, 0);
    EXPECT_EQ(input({"click", "903", "207"}), 0);
    QImage shown = screenshotUntil(kReverbTitle, [](const QImage& shot) { return shot.size() == QSize(413, 214); });
    ASSERT_EQ(shown.size(), QSize(413, 214)) << "no reverb window";
    int values[10];
    ASSERT_TRUE(reverbValues(values));
    QImage expected = reverbAsDrawn(type, values, type);
    shown = screenshotUntil(kReverbTitle, [&](const QImage& shot) { return shot.copy(kReverbEditor) == expected; });
    keep(shown, "reverb");
    keep(expected, "reverb-expected");
    EXPECT_EQ(shown.copy(kReverbEditor), expected) << "the reverb window does not show the editor of type " << type;
    const int other = type == 2 ? 1 : 2;  // plate, or room when the unit has the plate
    EXPECT_EQ(setOnUnit(kRevType, 0, other), 0);
    expected = reverbAsDrawn(type, values, other);
    shown = screenshotUntil(kReverbTitle, [&](const QImage& shot) { return shot.copy(kReverbEditor) == expected; });
    keep(shown, "reverb-changed");
    keep(expected, "reverb-changed-expected");
    EXPECT_EQ(shown.copy(kReverbEditor), expected) << "the reverb window did not follow the unit to type " << other;

    // The session ends the editor.
    EXPECT_EQ(system.daemon.stop(), 0);
    EXPECT_EQ(editor.wait(), 0);
}

}  // namespace
