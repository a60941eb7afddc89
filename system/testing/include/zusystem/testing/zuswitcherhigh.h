// A test double of the host extension's side of the switcher: it asks the editor for the units and
// holds them until it is destroyed. Like the host extension, it counts an abandoned mutex (the editor
// ended while holding the units) as obtained, owns it and releases it later.
#pragma once

#include "zusystem/zuprimitives.h"
#include "zusystem/zuswitchnames.h"

namespace zusystem::testing {

class CZuSwitcherHigh {
public:
    static constexpr DWORD kAcquireTimeoutMs = 3000;

    CZuSwitcherHigh()
    {
        (void)event_.create(zusystem::kEditorSwitchEventName, FALSE);
        (void)mutex_.create(zusystem::kEditorSwitchMutexName);
    }
    ~CZuSwitcherHigh()
    {
        if (owned_) mutex_.release();
    }
    CZuSwitcherHigh(const CZuSwitcherHigh&) = delete;
    CZuSwitcherHigh& operator=(const CZuSwitcherHigh&) = delete;

    // 0 when the units are ours, 1 when the editor did not let go in time.
    int acquire()
    {
        owned_ = false;
        event_.set();
        const DWORD r = mutex_.wait(kAcquireTimeoutMs);
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return 1;
        owned_ = true;
        event_.reset();
        return 0;
    }
    bool owned() const { return owned_; }

private:
    zusystem::CZuEvent event_;
    zusystem::CZuMutex mutex_;
    bool owned_ = false;
};

}  // namespace zusystem::testing
