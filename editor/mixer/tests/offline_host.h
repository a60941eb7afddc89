// The editor's side of a mixer window rendered in process: the offline system (two simulated
// units, each change reported at once) behind IZuSystem as the editor's main window presents it,
// and a main window that takes every request and is never blocked. The render tool and the render
// tests use it alike.
#pragma once

#include <QList>
#include <QPoint>
#include <QSize>

#include "zuplugin/interfaces.h"
#include "zusystem/zuofflinesystem.h"

namespace mixer::testing {

class OfflineHost : public IZuSystem, public IZuMainWindow {
public:
    OfflineHost()
    {
        (void)offline_.open();
        (void)offline_.setNotificationCallback(&OfflineHost::relay, this);
    }
    ~OfflineHost() override { (void)offline_.setNotificationCallback(nullptr, nullptr); }

    zusystem::ZuSystem& offline() { return offline_; }

    // IZuSystem, as the editor's main window answers it.
    void addObserver(ISystemObserver* observer) override { observers_.append(observer); }
    void removeObserver(ISystemObserver* observer) override { observers_.removeAll(observer); }
    bool getSystemStatus(ZuSystemStatus* status) override { return offline_.getSystemStatus(status) == zusystem::kZuOk; }
    quint32 setDigitalIoMode(quint64 deviceId, quint32 mode) override
    {
        const quint32 result = offline_.setDigitalIoMode(deviceId, mode);
        return result == zusystem::kZuCompletedAtOnce ? 0 : result;
    }
    bool getDigitalIoMode(quint64 deviceId, quint32* mode) override { return offline_.getDigitalIoMode(deviceId, mode) == zusystem::kZuOk; }
    bool getSampleRate(quint32* rate) override { return offline_.getSampleRate(rate) == zusystem::kZuOk; }
    bool openUpdatePage(quint32 modelId) override { return offline_.openUpdatePage(modelId) == zusystem::kZuOk; }

    // IZuMainWindow: nothing to move, resize or cover.
    void resizeBy(const QSize&) override {}
    void moveBy(const QPoint&) override {}
    void showBlind(bool) override {}
    void closeSetup() override {}
    bool closeEditor() override { return true; }
    bool isBlocked() override { return false; }

private:
    static void relay(void* context, std::uint32_t flags, const std::uint64_t* deviceIds, std::uint32_t count, std::uint32_t value,
                      std::uint32_t extra)
    {
        auto* self = static_cast<OfflineHost*>(context);
        const QList<ISystemObserver*> observers = self->observers_;
        for (ISystemObserver* o : observers)
            o->notify(static_cast<quint8>(flags & 0xFF), reinterpret_cast<const quint64*>(deviceIds), count, value, extra);
    }

    zusystem::ZuSystem offline_;
    QList<ISystemObserver*> observers_;
};

}  // namespace mixer::testing
