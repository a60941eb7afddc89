// Timers: thread timers of the window thread, found by their ids in the process's list.
#include <map>

#include "fenestra/frame.h"

namespace Fenestra {

namespace {
std::map<UINT_PTR, CFenestraTimer*> gTimers;  // the running ones, by system timer id
}

CFenestraTimer::CFenestraTimer(CBaseObject* target, int32 periodMs) : period_(periodMs), target_(target) {}

CFenestraTimer::~CFenestraTimer()
{
    (void)stop();  // a stopped timer has nothing to stop
}

bool CFenestraTimer::start()
{
    if (timer_) return false;
    timer_ = SetTimer(nullptr, 0, static_cast<UINT>(period_), fired);
    if (!timer_) return false;
    gTimers[timer_] = this;
    return true;
}

bool CFenestraTimer::stop()
{
    if (!timer_) return false;
    (void)KillTimer(nullptr, timer_);  // the id is ours: it goes
    gTimers.erase(timer_);
    timer_ = 0;
    return true;
}

bool CFenestraTimer::setPeriod(int32 periodMs)
{
    if (periodMs == period_) return false;
    const bool running = timer_ != 0;
    (void)stop();  // restarted below when it ran
    period_ = periodMs;
    if (running) return start();
    return true;
}

void CALLBACK CFenestraTimer::fired(HWND, UINT, UINT_PTR id, DWORD)
{
    auto it = gTimers.find(id);
    if (it == gTimers.end()) return;
    CFenestraTimer* timer = it->second;
    if (timer->target_) timer->target_->notify(timer, kMsgTimer);
}

}  // namespace Fenestra
