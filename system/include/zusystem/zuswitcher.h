// The editor's side of the hand-over of the units between the editor and the host extension. Whoever
// owns the switch mutex has the units; the host extension sets the switch event to ask the editor to
// let go. CZuSwitcherLow is a thread that holds the mutex while the editor uses the units and gives it
// up when asked, reporting each step to its handler (in the editor, CMySwitchHandler).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "zusystem/zuprimitives.h"

namespace zusystem {

class CZuSwitcherHandler {
public:
    virtual ~CZuSwitcherHandler() = default;
    // Wakes a pending release hand-over (the switcher is going).
    virtual void cancel() {}
    virtual void willAcquire() = 0;
    virtual void didAcquire() = 0;
    virtual void willRelease() = 0;
    virtual void didRelease() = 0;
};

class CZuSwitcherLow {
public:
    // Creates the switch event (auto-reset) and the switch mutex by their shared names.
    CZuSwitcherLow();
    // Stops the thread (it notices within one 500-ms poll and, when it holds the units, releases them
    // through the handler), then deletes the thread wrapper, the mutex, the event and the handler.
    virtual ~CZuSwitcherLow();
    CZuSwitcherLow(const CZuSwitcherLow&) = delete;
    CZuSwitcherLow& operator=(const CZuSwitcherLow&) = delete;

    // Takes ownership of the handler (may be null) and starts the thread.
    void start(CZuSwitcherHandler* handler);

private:
    static DWORD WINAPI run(LPVOID self);
    void loop();
    // Waits in 500-ms polls until the wait obtains the object or the stop flag is set.
    bool pollMutex();
    void pollEvent();

    CZuThread* thread_;
    CZuEvent* event_;
    CZuMutex* mutex_;
    CZuSwitcherHandler* handler_ = nullptr;
    std::atomic<std::uint8_t> stop_{0};
    std::atomic<std::uint8_t> finished_{0};
    std::uint8_t started_ = 0;
};

// The editor's handler: codes 2 (the editor owns the units), 3 (the host extension asks for them:
// release now) and 4 (released) go to the notification function, which only posts work to the
// editor's interface thread.
class CMySwitchHandler : public CZuSwitcherHandler {
public:
    using NotifyFunction = void (*)(std::uint32_t code, void* context);
    static constexpr std::uint32_t kOwned = 2;
    static constexpr std::uint32_t kReleaseRequested = 3;
    static constexpr std::uint32_t kReleased = 4;
    // How long a release waits for the editor to let go of the units.
    static constexpr DWORD kHandOverTimeoutMs = 2000;

    CMySwitchHandler(NotifyFunction function, void* context);
    ~CMySwitchHandler() override;

    void cancel() override;
    void willAcquire() override {}
    void didAcquire() override;
    // Reports code 3, then waits until the editor has let go of the units (setHandOverEvent), the
    // switcher is cancelled, or kHandOverTimeoutMs have passed.
    void willRelease() override;
    void didRelease() override;

    // The editor has disconnected its plug-ins from the units: the release may go on.
    void setHandOverEvent();

private:
    static DWORD WINAPI handOverThread(LPVOID);

    CZuEvent* handOver_;
    CZuThread* thread_;
    std::atomic<bool> cancelled_{false};
    NotifyFunction function_;
    void* context_;
};

}  // namespace zusystem
