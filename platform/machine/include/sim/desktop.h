// The machine's desktop log: what programs without a visible screen did there (message boxes, the
// foreground calls), in order, for tests to read, and the foreground lock time-out of
// SystemParametersInfo. Kept as one of the machine's hardware pieces (made on first use).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct DesktopEvent {
    std::string call;         // "MessageBox", "AttachThreadInput", "SetForegroundWindow", ...
    std::u16string title;     // a message box's caption
    std::u16string text;      // a message box's text
    std::uint64_t value = 0;  // a message box's style; a window handle; a thread id; a time-out
    std::uint64_t other = 0;  // AttachThreadInput's second thread, the attach flag in bit 32
    DWORD processId = 0;
};

class JM_API DesktopLog : public MachineHardware {
public:
    // The machine's log (made on first use).
    static DesktopLog& of(Machine& machine);

    void record(DesktopEvent event);
    std::vector<DesktopEvent> events() const;
    DWORD foregroundLockTimeout() const;
    void setForegroundLockTimeout(DWORD ms);

private:
    mutable std::mutex m_;
    std::vector<DesktopEvent> events_;
    DWORD foregroundLockTimeout_ = 200000;
};

// The events of a machine's log (tests).
inline std::vector<DesktopEvent> desktopEvents(Machine& machine)
{
    return DesktopLog::of(machine).events();
}

}  // namespace sim
