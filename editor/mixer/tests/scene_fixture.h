// Shared pieces of the scene tests: a unit with its scene library on the recording parameter
// memory and the scripted system, a system whose mode changes wait for the driver, the file
// dialog and menu seams answered by the test, and a folder of its own for the files.
#pragma once

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <objbase.h>

#include <deque>
#include <memory>

#include "editor/testing/system.h"
#include "fixture.h"
#include "mixer/base.h"
#include "mixer/mutesolo.h"
#include "mixer/scenememory.h"

namespace mixer::testing {

using editor::testing::ScriptedMainWindow;
using editor::testing::ScriptedSystem;

inline constexpr quint64 kUnit = 0x0001'0203'0405'0607ull;
inline constexpr quint64 kOtherUnit = 0x0A0B'0C0D'0E0F'1011ull;

// A driver that queues a mode change: the mode stays until the test completes it.
class QueuedModeSystem : public ScriptedSystem {
public:
    quint32 setDigitalIoMode(quint64 deviceId, quint32 mode) override
    {
        calls.push_back(QStringLiteral("setDigitalIoMode(%1, %2)").arg(deviceId).arg(mode));
        if (setDigitalIoModeResult == 0) asked = mode;
        return setDigitalIoModeResult;
    }
    // The driver finishes the change and reports it.
    void complete(const std::vector<quint64>& ids = {kUnit})
    {
        digitalIoMode = asked;
        notify(0x40, ids, asked, 0);
    }
    quint32 asked = 0;
};

// The commands the memory sent, as their kinds.
inline std::vector<parmbank::ModelCommandKind> commandKinds(const RecordingParmBank& bank)
{
    std::vector<parmbank::ModelCommandKind> kinds;
    for (const auto& c : bank.commands()) kinds.push_back(c.kind);
    return kinds;
}

inline bool sentScene(const RecordingParmBank& bank)
{
    const auto k = commandKinds(bank);
    return std::find(k.begin(), k.end(), parmbank::ModelCommandKind::SceneDump) != k.end();
}

// A scene image as the memory gives it (GetSceneData), of a memory at its defaults but for bus 1's
// send level on channel 0.
inline QByteArray sceneImage(int bus1Level = 103)
{
    RecordingParmBank bank;
    bank.setHeldByTest(true);
    EXPECT_EQ(bank.SetValue(parmbank::ChSendBus1Level, 0, bus1Level, 0, 0, false), S_OK);
    void* data = nullptr;
    int size = 0;
    EXPECT_EQ(bank.GetSceneData(&data, &size, false), S_OK);
    QByteArray image(static_cast<const char*>(data), size);
    CoTaskMemFree(data);
    return image;
}

// The unit's library on the recording memory of a connected unit (its model commands go out).
struct SceneUnit {
    explicit SceneUnit(ScriptedSystem* sys = nullptr) : system(sys ? sys : &ownSystem), muteSolo(nullptr, &memory.bank)
    {
        EXPECT_EQ(memory.bank.Open(static_cast<quint32>(kUnit), static_cast<quint32>(kUnit >> 32)), S_OK);
        scenes = std::make_unique<SceneMemory>(&memory.bank, system, kUnit, &muteSolo);
    }
    // Stores slot under name with the memory's present state, then forgets what was logged.
    void store(int slot, const QString& name)
    {
        ASSERT_TRUE(scenes->storeScene(slot, name));
        memory.bank.clearLogs();
    }
    Memory memory;
    ScriptedSystem ownSystem;
    ScriptedSystem* system;
    MuteSolo muteSolo;
    std::unique_ptr<SceneMemory> scenes;
};

// The file dialogs and the menu, answered by the test in turn; every request is kept.
class ScriptedSeams {
public:
    ScriptedSeams()
    {
        sceneSeams().fileDialog = [this](const FileDialogRequest& r) {
            requests.push_back(r);
            if (answers.empty()) return QString();
            QString a = answers.front();
            answers.pop_front();
            return a;
        };
        sceneSeams().menuExec = [this](QMenu* menu, const QPoint& at) -> QAction* {
            menuPositions.push_back(at);
            if (menuChoice < 0 || menuChoice >= menu->actions().size()) return nullptr;
            return menu->actions().at(menuChoice);
        };
    }
    ~ScriptedSeams() { sceneSeams() = SceneSeams{}; }
    std::deque<QString> answers;
    std::vector<FileDialogRequest> requests;
    int menuChoice = -1;
    std::vector<QPoint> menuPositions;
};

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The working folder setting removed for the scope (the registry is the test machine's).
class WorkingFolderReset {
public:
    WorkingFolderReset() { MySettings().remove(QStringLiteral("WorkingFolder")); }
    ~WorkingFolderReset() { MySettings().remove(QStringLiteral("WorkingFolder")); }
};

}  // namespace mixer::testing
