// The machine's desktop log.
#include "sim/desktop.h"

#include <memory>

namespace sim {

namespace {
constexpr const char* kKey = "desktop";
}

// Looks up the log and attaches one on first use. The second lookup returns whichever log the
// machine holds, which may be one attached by another thread.
DesktopLog& DesktopLog::of(Machine& machine)
{
    if (auto* log = dynamic_cast<DesktopLog*>(machine.hardware(kKey))) return *log;
    (void)machine.attachHardware(kKey, std::make_unique<DesktopLog>());  // one of two racing first uses wins
    return *dynamic_cast<DesktopLog*>(machine.hardware(kKey));
}

void DesktopLog::record(DesktopEvent event)
{
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(std::move(event));
}

// Returns a copy, so the caller can walk the events without the lock while others keep recording.
std::vector<DesktopEvent> DesktopLog::events() const
{
    std::lock_guard<std::mutex> g(m_);
    return events_;
}

DWORD DesktopLog::foregroundLockTimeout() const
{
    std::lock_guard<std::mutex> g(m_);
    return foregroundLockTimeout_;
}

void DesktopLog::setForegroundLockTimeout(DWORD ms)
{
    std::lock_guard<std::mutex> g(m_);
    foregroundLockTimeout_ = ms;
}

}  // namespace sim
