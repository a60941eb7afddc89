// The editor's side of a mixer window made in process: a system layer (the offline system, or
// the driver's on a simhost daemon) behind IZuSystem as the editor's main window presents it, and
// a main window that takes every request and is never blocked. The render tool, the render tests
// and the tests on the daemon use it alike.
#pragma once

#include <QList>
#include <QPoint>
#include <QSize>

#include <memory>

#include "zuplugin/interfaces.h"
#include "zusystem/zuofflinesystem.h"
#include "zusystem/zusystemwin.h"

namespace mixer::testing {

class SystemHost : public IZuSystem, public IZuMainWindow {
public:
    SystemHost() = default;
    ~SystemHost() override { attach(nullptr); }
    SystemHost(const SystemHost&) = delete;
    SystemHost& operator=(const SystemHost&) = delete;

    // IZuSystem, as the editor's main window answers it (false and 0 without a system).
    void addObserver(ISystemObserver* observer) override { observers_.append(observer); }
    void removeObserver(ISystemObserver* observer) override { observers_.removeAll(observer); }
    bool getSystemStatus(ZuSystemStatus* status) override { return system_ && system_->getSystemStatus(status) == zusystem::kZuOk; }
    quint32 setDigitalIoMode(quint64 deviceId, quint32 mode) override
    {
        if (!system_) return 0;
        const quint32 result = system_->setDigitalIoMode(deviceId, mode);
        return result == zusystem::kZuCompletedAtOnce ? 0 : result;
    }
    bool getDigitalIoMode(quint64 deviceId, quint32* mode) override
    {
        return system_ && system_->getDigitalIoMode(deviceId, mode) == zusystem::kZuOk;
    }
    bool getSampleRate(quint32* rate) override { return system_ && system_->getSampleRate(rate) == zusystem::kZuOk; }
    bool openUpdatePage(quint32 modelId) override { return system_ && system_->openUpdatePage(modelId) == zusystem::kZuOk; }

    // IZuMainWindow: nothing to move, resize or cover.
    void resizeBy(const QSize&) override {}
    void moveBy(const QPoint&) override {}
    void showBlind(bool) override {}
    void closeSetup() override {}
    bool closeEditor() override { return true; }
    bool isBlocked() override { return false; }

protected:
    // Presents an opened system and passes its notifications on; null lets the present one go.
    void attach(zusystem::CZuSystem* system)
    {
        if (system_) (void)system_->setNotificationCallback(nullptr, nullptr);
        system_ = system;
        if (system_) (void)system_->setNotificationCallback(&SystemHost::relay, this);
    }

private:
    static void relay(void* context, std::uint32_t flags, const std::uint64_t* deviceIds, std::uint32_t count, std::uint32_t value,
                      std::uint32_t extra)
    {
        auto* self = static_cast<SystemHost*>(context);
        const QList<ISystemObserver*> observers = self->observers_;
        for (ISystemObserver* o : observers)
            o->notify(static_cast<quint8>(flags & 0xFF), reinterpret_cast<const quint64*>(deviceIds), count, value, extra);
    }

    zusystem::CZuSystem* system_ = nullptr;
    QList<ISystemObserver*> observers_;
};

// The offline system: two simulated units, each change reported at once.
class OfflineHost : public SystemHost {
public:
    OfflineHost()
    {
        (void)offline_.open();
        attach(&offline_);
    }
    ~OfflineHost() override { attach(nullptr); }

    zusystem::ZuSystem& offline() { return offline_; }

private:
    zusystem::ZuSystem offline_;
};

// The driver's system, as the editor uses it with "useDriver" 1 (on a simhost daemon the calling
// process has joined).
class DriverHost : public SystemHost {
public:
    DriverHost() : driver_(zusystem::CZuSystemWin::create())
    {
        opened_ = driver_ && driver_->open() == zusystem::kZuOk;
        if (opened_) attach(driver_.get());
    }
    ~DriverHost() override { attach(nullptr); }

    bool opened() const { return opened_; }

private:
    std::unique_ptr<zusystem::CZuSystemWin> driver_;
    bool opened_ = false;
};

}  // namespace mixer::testing
