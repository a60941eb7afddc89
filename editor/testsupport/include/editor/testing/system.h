// Scripted doubles of the editor's interfaces for plug-in tests: IZuSystem (state as the test sets
// it, every call logged, observers kept as the editor keeps them) and IZuMainWindow (calls logged,
// answers as set).
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "zuplugin/interfaces.h"

namespace editor::testing {

class ScriptedSystem : public IZuSystem {
public:
    void addObserver(ISystemObserver* observer) override;
    void removeObserver(ISystemObserver* observer) override;
    // Copies the status bytes the test set into the caller's record (2072 bytes).
    bool getSystemStatus(ZuSystemStatus* status) override;
    quint32 setDigitalIoMode(quint64 deviceId, quint32 mode) override;
    bool getDigitalIoMode(quint64 deviceId, quint32* mode) override;
    bool getSampleRate(quint32* rate) override;
    bool openUpdatePage(quint32 modelId) override;

    // Calls every registered observer (on a copy of the list, as the editor does).
    void notify(quint8 flags, const std::vector<quint64>& deviceIds, quint32 value, quint32 extra);

    // State the test sets.
    bool hasDriver = true;  // false: every driver call fails as without a driver client
    std::array<std::uint8_t, kZuSystemStatusSize> status{};
    quint32 setDigitalIoModeResult = 0;
    quint32 digitalIoMode = 0;
    quint32 sampleRate = 48000;
    bool openUpdatePageResult = true;

    std::vector<ISystemObserver*> observers;
    std::vector<QString> calls;  // "setDigitalIoMode(<id>, <mode>)" ...
};

class ScriptedMainWindow : public IZuMainWindow {
public:
    void resizeBy(const QSize& delta) override;
    void moveBy(const QPoint& delta) override;
    void showBlind(bool show) override;
    void closeSetup() override;
    bool closeEditor() override;
    bool isBlocked() override;

    // State the test sets.
    bool closeEditorResult = true;
    bool blocked = false;

    std::vector<QSize> resizes;
    std::vector<QPoint> moves;
    bool blindShown = false;
    int closeSetupCalls = 0;
    int closeEditorCalls = 0;
};

}  // namespace editor::testing
