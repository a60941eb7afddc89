// The editor's main window in process, with the test device plug-ins (editor/testsupport), on a
// machine with a manual clock: the GUI test main's machine for the offline system, the default bed
// for the driver. Between clock steps the test waits only for work that can end without the next
// step (waitSettled); calls that wait on the clock themselves run while a pump thread moves it on.
#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "mainwindow.h"
#include "qtwin/guitime.h"
#include "qtwin/settings.h"
#include "qtwin/testing.h"
#include "selectdevice.h"
#include "sim/machine.h"
#include "zusystem/zuofflinesystem.h"

namespace editor::testing {

using namespace htEditor;
using namespace toolkit;
using namespace std::chrono_literals;

inline QString pluginFolder()
{
    return QString::fromUtf8(JM_EDITOR_TEST_PLUGINS);
}

// "useDriver" in the registry of the calling thread's machine (0: the offline system).
inline void setUseDriver(int value)
{
    qtwin::Settings settings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication));
    ASSERT_TRUE(settings.setValue(QStringLiteral("useDriver"), value));
}

inline QStringList calls(QWidget* widget)
{
    return widget ? widget->property("calls").toStringList() : QStringList();
}
inline QStringList notifications(QWidget* widget)
{
    return widget ? widget->property("notifications").toStringList() : QStringList();
}
inline int count(const QStringList& list, const QString& entry)
{
    return static_cast<int>(list.count(entry));
}

// The offline system with results a test chooses and the identify requests kept.
struct ScriptedOffline : zusystem::ZuSystem {
    static constexpr std::uint32_t kOffline = 0xFFFFFFFEu;  // the offline system answers
    std::uint32_t openResult = 0;
    std::uint32_t statusResult = 0;
    std::uint32_t digitalIoResult = kOffline;
    bool hideSecondUnit = false;
    std::vector<std::uint64_t> identified;

    std::uint32_t open() override { return openResult ? openResult : zusystem::ZuSystem::open(); }
    std::uint32_t getSystemStatus(zusystem::ZuSystemStatus* status) override
    {
        if (statusResult) return statusResult;
        const std::uint32_t r = zusystem::ZuSystem::getSystemStatus(status);
        if (hideSecondUnit && status->unitCount > 1) status->unitCount = 1;
        return r;
    }
    std::uint32_t setDigitalIoMode(std::uint64_t id, std::uint32_t mode) override
    {
        return digitalIoResult == kOffline ? zusystem::ZuSystem::setDigitalIoMode(id, mode) : digitalIoResult;
    }
    std::uint32_t identifyDevice(std::uint64_t id) override
    {
        identified.push_back(id);
        return 0;
    }
};

// The clock of one machine, stepped by the test.
class Clocked {
public:
    explicit Clocked(sim::Machine& machine) : machine_(machine) {}

    // One millisecond: the clock moves, the machine's work settles, the GUI thread runs its events
    // (its timers fire on it).
    void step()
    {
        machine_.clock().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(1ms).count());
        (void)machine_.devices().waitSettled();
        std::this_thread::sleep_for(50us);  // the switcher's thread runs on
        qtwin::testing::processEvents();
    }
    void advance(std::chrono::milliseconds ms)
    {
        for (auto i = 0; i < ms.count(); ++i) step();
    }
    // Steps until done holds, at most limit of machine time.
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        for (auto i = 0; i < limit.count(); ++i) {
            if (done()) return true;
            step();
        }
        return done();
    }
    // fn on the GUI thread while a pump thread moves the clock on (the GUI timers it fires are
    // posted to the GUI thread).
    template <class F>
    auto pumping(F fn) -> decltype(fn())
    {
        std::atomic<bool> done{false};
        std::thread pump([&] {
            while (!done) {
                machine_.clock().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(1ms).count());
                std::this_thread::sleep_for(20us);
            }
        });
        struct Join {
            std::atomic<bool>& done;
            std::thread& t;
            ~Join()
            {
                done = true;
                t.join();
            }
        } join{done, pump};
        return fn();
    }
    std::int64_t nowMs() const { return machine_.clock().now() / 1000000; }

private:
    sim::Machine& machine_;
};

// Owns a main window: made and started, then destroyed while the clock runs (its switcher stops
// within one of its 500-ms polls).
class EditorWindow {
public:
    EditorWindow(Clocked& clocked) : clocked_(clocked) {}
    ~EditorWindow() { destroy(); }

    // Constructed and initialised; false when init refused.
    bool start(const QString& folder = pluginFolder())
    {
        window = new MainWindow(folder);
        const bool ok = clocked_.pumping([&] { return window->init(); });
        if (ok) {
            window->show();
            qtwin::testing::processEvents();
        }
        return ok;
    }
    // Start-up has settled: the start without access (1008, posted first) is handled and the
    // switcher reported the units owned.
    bool settleAccess()
    {
        qtwin::testing::processEvents();
        return clocked_.settle([&] { return !window->accessLost(); }, 3s);
    }
    void destroy()
    {
        if (!window) return;
        clocked_.pumping([&] { delete window; });
        window = nullptr;
        qtwin::testing::processEvents();
    }
    MainWindow* operator->() const { return window; }
    QWidget* unitWidget(int i) const { return i < window->units().size() ? window->units()[i]->widget : nullptr; }

    MainWindow* window = nullptr;

private:
    Clocked& clocked_;
};

}  // namespace editor::testing
