// Shared pieces of the effect-window tests: "fx" folders of fake effect-editor plug-ins
// (fakeeffect.cpp), a window whose file dialogs the test answers, the unit's routing on the
// recording memory and a scripted system that lists the window's unit.
#pragma once

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "editor/testing/system.h"
#include "fixture.h"
#include "mixer/effectwindow.h"
#include "mixer/izueffect.h"
#include "toolkit/combobox.h"

namespace mixer::testing {

constexpr quint32 kUnitLow = 0x11223344;
constexpr quint32 kUnitHigh = 0x000A0B0C;
constexpr quint64 kUnitId = static_cast<quint64>(kUnitHigh) << 32 | kUnitLow;

// An application folder whose "fx" subfolder holds copies of the named fake plug-ins, each copy
// under the file name given ("fake_strip" -> "a_strip.so" ...). One folder per set for the whole
// run: a loaded plug-in stays loaded.
inline QString fxFolder(const QMap<QString, QString>& copies)
{
    static std::map<QString, std::unique_ptr<QTemporaryDir>> folders;
    QString key;
    for (auto it = copies.begin(); it != copies.end(); ++it) key += it.key() + QLatin1Char('>') + it.value() + QLatin1Char(';');
    auto& dir = folders[key];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        QDir(dir->path()).mkdir(QStringLiteral("fx"));
        for (auto it = copies.begin(); it != copies.end(); ++it) {
            const QString from = QString::fromUtf8(JM_FAKE_EFFECTS_DIR) + QStringLiteral("/") + it.key() + QStringLiteral(".so");
            const QString to = dir->path() + QStringLiteral("/fx/") + it.value();
            EXPECT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        // A file that is no plug-in is passed over.
        QFile readme(dir->path() + QStringLiteral("/fx/readme.txt"));
        if (readme.open(QIODevice::WriteOnly)) readme.write("not a plug-in\n");
    }
    return dir->path();
}

// The usual folder: one channel-strip editor and the hall and room editors.
inline QString standardFx()
{
    return fxFolder({{QStringLiteral("fake_strip"), QStringLiteral("fake_strip.so")},
                     {QStringLiteral("fake_hall"), QStringLiteral("fake_hall.so")},
                     {QStringLiteral("fake_room"), QStringLiteral("fake_room.so")}});
}

// A window whose open and save dialogs answer from queues (empty when a queue is empty).
class ScriptedWindow : public EffectWindow {
public:
    using EffectWindow::EffectWindow;
    std::deque<QString> openAnswers, saveAnswers;
    QStringList dialogFolders;

protected:
    QString askOpenPath(const QString& folder) override { return next(openAnswers, folder); }
    QString askSavePath(const QString& folder) override { return next(saveAnswers, folder); }

private:
    QString next(std::deque<QString>& q, const QString& folder)
    {
        dialogFolders << folder;
        if (q.empty()) return QString();
        QString s = q.front();
        q.pop_front();
        return s;
    }
};

// The emitted closed and changedCh signals of a window.
struct SignalLog : QObject {
    std::vector<std::pair<int, int>> closed;
    std::vector<int> changed;
    void watch(EffectWindow* w)
    {
        QObject::connect(w, &EffectWindow::closed, this, [this](int ch, int state) { closed.emplace_back(ch, state); });
        QObject::connect(w, &EffectWindow::changedCh, this, [this](int ch) { changed.push_back(ch); });
    }
};

// The test's memory, system and window; the window is deleted at the end unless it went.
class EffectWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MySettings settings;
        settings.remove(QStringLiteral("FX"));
        EffectWindow::setApplicationFolder(standardFx());
        listUnit(true);
    }
    void TearDown() override
    {
        delete window.data();
        processEvents();
        EffectWindow::setApplicationFolder(QString());
    }

    // The scripted system lists the window's unit (or no unit).
    void listUnit(bool listed)
    {
        ZuSystemStatus status{};
        status.unitCount = listed ? 2 : 1;
        status.units[0].deviceId = 0x1234;
        status.units[1].deviceId = kUnitId;
        std::memcpy(system.status.data(), &status, sizeof(status));
    }

    // The unit's routing, as it reports it.
    void set(int paramId, int channel, int value) { memory().report(paramId, channel, value); }
    Memory& memory() { return *memory_; }
    // A memory at the unit's defaults (the window goes first).
    void freshMemory()
    {
        delete window.data();
        memory_ = std::make_unique<Memory>();
    }

    ScriptedWindow* open(int kind, int channel, const QRect& anchor = QRect(10, 20, 600, 100), bool withBank = true)
    {
        delete window.data();
        window = new ScriptedWindow(withBank ? &memory().bank : nullptr, &system, kind, channel, kUnitLow, kUnitHigh, anchor);
        log = std::make_unique<SignalLog>();
        log->watch(window);
        processEvents();
        return window;
    }

    QWidget* editor() const { return window && window->current() ? window->current()->editor : nullptr; }
    QStringList editorCalls() const { return editor() ? editor()->property("calls").toStringList() : QStringList(); }
    // The fake editor's label ("CHANNEL STRIP A", "ROOM" ...).
    QString editorLabel() const { return editor() ? editor()->property("label").toString() : QString(); }
    // The labels and data of the channel list.
    std::vector<std::pair<QString, int>> channelList() const
    {
        std::vector<std::pair<QString, int>> out;
        toolkit::ComboBoxController* c = window->channelCombo();
        for (int i = 0; i < c->count(); ++i) out.emplace_back(c->itemText(i), c->itemData(i).toInt());
        return out;
    }
    QString selectedChannelText() const
    {
        toolkit::ComboBoxController* c = window->channelCombo();
        return c->currentIndex() >= 0 ? c->itemText(c->currentIndex()) : QString();
    }

    editor::testing::ScriptedSystem system;
    std::unique_ptr<Memory> memory_ = std::make_unique<Memory>();
    QPointer<ScriptedWindow> window;
    std::unique_ptr<SignalLog> log;
};

}  // namespace mixer::testing
