/*
 * Test doubles for the system layer and main window: replies come from preset fields, and requests
 * are kept for inspection. ScriptedSystem logs a call before checking anything, so refused ones
 * show too. With hasDriver false its queries fail; notify() still reaches the registered observers
 * and is not logged.
 */
#include "editor/testing/system.h"

#include <algorithm>
#include <cstring>

namespace editor::testing {

void ScriptedSystem::addObserver(ISystemObserver* observer)
{
    calls.push_back(QStringLiteral("addObserver"));
    observers.push_back(observer);
}

void ScriptedSystem::removeObserver(ISystemObserver* observer)
{
    calls.push_back(QStringLiteral("removeObserver"));
    // Drops every entry for this observer, so one added twice goes completely; an unknown one
    // changes nothing.
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

bool ScriptedSystem::getSystemStatus(ZuSystemStatus* record)
{
    calls.push_back(QStringLiteral("getSystemStatus"));
    if (!hasDriver || !record) return false;
    // The record is the system layer's; its bytes are all this double needs.
    std::memcpy(static_cast<void*>(record), status.data(), status.size());
    return true;
}

quint32 ScriptedSystem::setDigitalIoMode(quint64 deviceId, quint32 mode)
{
    calls.push_back(QStringLiteral("setDigitalIoMode(%1, %2)").arg(deviceId).arg(mode));
    if (!hasDriver) return 0;
    // Only result 0 stores the mode: with setDigitalIoModeResult 5, requesting mode 2 returns 5
    // and getDigitalIoMode() keeps reporting the old mode.
    if (setDigitalIoModeResult == 0) digitalIoMode = mode;
    return setDigitalIoModeResult;
}

bool ScriptedSystem::getDigitalIoMode(quint64 deviceId, quint32* mode)
{
    calls.push_back(QStringLiteral("getDigitalIoMode(%1)").arg(deviceId));
    if (!hasDriver || !mode) return false;
    *mode = digitalIoMode;
    return true;
}

bool ScriptedSystem::getSampleRate(quint32* rate)
{
    calls.push_back(QStringLiteral("getSampleRate"));
    if (!hasDriver || !rate) return false;
    *rate = sampleRate;
    return true;
}

bool ScriptedSystem::openUpdatePage(quint32 modelId)
{
    calls.push_back(QStringLiteral("openUpdatePage(%1)").arg(modelId));
    return hasDriver && openUpdatePageResult;
}

void ScriptedSystem::notify(quint8 flags, const std::vector<quint64>& deviceIds, quint32 value, quint32 extra)
{
    // An observer may add or remove itself inside its notify(); looping over the member itself
    // would then use invalidated iterators.
    const std::vector<ISystemObserver*> copy = observers;
    for (ISystemObserver* o : copy)
        o->notify(flags, deviceIds.empty() ? nullptr : deviceIds.data(), static_cast<quint32>(deviceIds.size()), value, extra);
}

void ScriptedMainWindow::resizeBy(const QSize& delta)
{
    resizes.push_back(delta);
}

void ScriptedMainWindow::moveBy(const QPoint& delta)
{
    moves.push_back(delta);
}

void ScriptedMainWindow::showBlind(bool show)
{
    blindShown = show;
}

void ScriptedMainWindow::closeSetup()
{
    ++closeSetupCalls;
}

bool ScriptedMainWindow::closeEditor()
{
    ++closeEditorCalls;
    return closeEditorResult;
}

bool ScriptedMainWindow::isBlocked()
{
    // Either cause suffices, so showBlind(false) does not unblock while blocked is set.
    return blocked || blindShown;
}

}  // namespace editor::testing
