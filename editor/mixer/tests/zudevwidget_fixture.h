// Shared pieces of the main mixer widget's tests: one unit's window on the recording parameter
// memory (handed to the widget through its seam), the scripted system listing the unit, the
// scripted main window, the editor's settings held for the test (online or offline, no
// "AutoStore"), and an empty application folder for the effect windows.
#pragma once

#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <cstring>
#include <memory>
#include <vector>

#include "editor/testing/system.h"
#include "fixture.h"
#include "mixer/base.h"
#include "mixer/effectwindow.h"
#include "mixer/infosection.h"
#include "mixer/look.h"
#include "mixer/scenememory.h"
#include "mixer/sections.h"
#include "mixer/selectors.h"
#include "mixer/strips.h"
#include "mixer/zudevwidget.h"

namespace mixer::testing {

using editor::testing::ScriptedMainWindow;
using editor::testing::ScriptedSystem;

inline constexpr quint64 kWidgetUnit = 0x000A0B0C11223344ull;
inline constexpr quint64 kSecondUnit = 0x0000000055667788ull;

// The editor's settings the widget reads, set for the scope and removed after it.
class EditorSettings {
public:
    explicit EditorSettings(bool offline = false)
    {
        clear();
        setOffline(offline);
    }
    ~EditorSettings() { clear(); }
    void setOffline(bool offline) { (void)MySettings().setValue(QStringLiteral("useDriver"), offline ? 0 : 1); }
    static bool autoStore() { return MySettings().value(QStringLiteral("AutoStore"), false).toBool(); }
    static void setAutoStore(bool on) { (void)MySettings().setValue(QStringLiteral("AutoStore"), on); }

private:
    static void clear()
    {
        MySettings s;
        s.remove(QStringLiteral("useDriver"));
        s.remove(QStringLiteral("AutoStore"));
        s.remove(QStringLiteral("WorkingFolder"));
    }
};

// The status record listing units (id, name) in order.
inline void listUnits(ScriptedSystem& system, const std::vector<std::pair<quint64, const char*>>& units)
{
    ZuSystemStatus status{};
    status.unitCount = static_cast<std::uint32_t>(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        status.units[i].deviceId = units[i].first;
        std::strncpy(status.units[i].unitName, units[i].second, sizeof(status.units[i].unitName) - 1);
    }
    std::memcpy(system.status.data(), &status, sizeof(status));
}

// Drag data naming one local file.
inline std::unique_ptr<QMimeData> fileDrag(const QString& path)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path)});
    return data;
}

// One unit's mixer window.
class MixerWindowTest : public ::testing::Test {
protected:
    MixerWindowTest()
    {
        EffectWindow::setApplicationFolder(fxFolder_.path());
        zuDevSeams().createBank = [this]() -> IZuParmBank* {
            ++banksMade;
            if (noBank) return nullptr;
            memory.bank.AddRef();
            return &memory.bank;
        };
        listUnits(system, {{kWidgetUnit, "HT470DS"}});
    }
    ~MixerWindowTest() override
    {
        widget.reset();
        processEvents();
        zuDevSeams() = ZuDevSeams{};
    }

    ZuDevWidget* make(int model = mixer::reverbOnlyBuild() ? 1 : 2, quint64 unit = kWidgetUnit)
    {
        widget.reset();
        published = nullptr;
        widget = std::make_unique<ZuDevWidget>(nullptr, model, unit, &mainWindow, &system, &published);
        widget->setAttribute(Qt::WA_DontShowOnScreen, true);
        widget->show();
        processEvents();
        return widget.get();
    }
    // make, then a successful connect, the logs cleared.
    ZuDevWidget* connected()
    {
        make();
        EXPECT_TRUE(widget->connectDevice());
        processEvents();
        memory.bank.clearLogs();
        return widget.get();
    }
    std::vector<parmbank::ModelCommandKind> kinds() const
    {
        std::vector<parmbank::ModelCommandKind> out;
        for (const auto& c : memory.bank.commands()) out.push_back(c.kind);
        return out;
    }

    EditorSettings settings;
    QTemporaryDir fxFolder_;
    Memory memory;
    ScriptedSystem system;
    ScriptedMainWindow mainWindow;
    IZuParmBank* published = nullptr;
    int banksMade = 0;
    bool noBank = false;
    std::unique_ptr<ZuDevWidget> widget;
};

}  // namespace mixer::testing
