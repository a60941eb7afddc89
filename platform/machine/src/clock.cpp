/*
 * Runs timers on one nanosecond timeline that follows either the steady clock or a time set by
 * hand. Timers sit in a map ordered by deadline and then id, and a second map leads from id to
 * deadline for cancelling. In real time a background thread runs due callbacks; in manual mode the
 * caller of advanceTo runs them. Both take a timer through popDue, call it with mutex_ released,
 * then clear running_ and signal.
 */
#include "sim/clock.h"

#include "sim/realtime.h"

namespace sim {

Clock::Clock()
{
    // Starts the timeline near 0: with steady time 5000 the offset is -5000.
    realOffset_.store(-steadyNow());
}

Clock::~Clock()
{
    shutdown();
}

void Clock::shutdown()
{
    // Declared before the locks so the callbacks are destroyed after mutex_ is released.
    std::map<Key, Callback> dropped;
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // Joined without mutex_, which the timer thread needs to leave its loop. A callback that calls
    // shutdown cannot join its own thread.
    if (timerThread_.joinable() && timerThread_.get_id() != std::this_thread::get_id()) timerThread_.join();
    std::lock_guard<std::mutex> g(mutex_);
    dropped.swap(timers_);
    deadlines_.clear();
    changed_.notify_all();
}

void Clock::setManual(bool manual)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (manual == manual_.load()) return;
    if (manual) {
        manualNow_.store(now());
        manual_.store(true, std::memory_order_release);
    } else {
        // Time continues without a jump: manual 500 at steady 9000 gives offset -8500.
        realOffset_.store(manualNow_.load() - steadyNow());
        manual_.store(false, std::memory_order_release);
        if (!timers_.empty()) ensureTimerThread(lock);
    }
    changed_.notify_all();
}

void Clock::ensureTimerThread(std::unique_lock<std::mutex>&)
{
    if (!timerThread_.joinable() && !stop_) timerThread_ = std::thread([this] { runTimerThread(); });
}

// The caller holds mutex_, runs cb unlocked, and then resets running_ so that a waiting cancel can
// return.
bool Clock::popDue(std::unique_lock<std::mutex>&, std::int64_t limit, Callback& cb, std::int64_t& deadline)
{
    auto it = timers_.begin();
    if (it == timers_.end() || it->first.first > limit) return false;
    deadline = it->first.first;
    cb = std::move(it->second);
    running_ = it->first.second;
    runningOn_ = std::this_thread::get_id();
    deadlines_.erase(it->first.second);
    timers_.erase(it);
    return true;
}

void Clock::runTimerThread()
{
    // The timer thread runs the kernel timers, the DPCs and the 1394 cycle engine: time-critical.
    requestRealTime(0, true);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (manual_.load() || timers_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const std::int64_t deadline = timers_.begin()->first.first;
        if (now() < deadline) {
            changed_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steadyTimeFor(deadline))));
            continue;
        }
        Callback cb;
        std::int64_t due;
        if (!popDue(lock, now(), cb, due)) continue;
        lock.unlock();
        cb();
        // Captured objects die before running_ is cleared, so a waiting cancel returns only after
        // they are gone.
        cb = nullptr;
        lock.lock();
        running_ = 0;
        callbackDone_.notify_all();
        changed_.notify_all();
    }
}

void Clock::advance(std::int64_t dt)
{
    if (dt < 0) dt = 0;
    advanceTo(saturatingAdd(manualNow_.load(), dt));
}

// From 100 to 200 with timers at 50 and 150, the first runs at 100 and the second at 150. Timers
// that callbacks add within the limit run too.
void Clock::advanceTo(std::int64_t t)
{
    if (!isManual()) return;
    std::lock_guard<std::mutex> serial(advanceMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Callback cb;
        std::int64_t due;
        if (!manual_.load() || !popDue(lock, t, cb, due)) break;
        // The timer runs at its own time; one that was already due runs at the present time.
        if (due > manualNow_.load()) manualNow_.store(due, std::memory_order_release);
        lock.unlock();
        cb();
        cb = nullptr;
        lock.lock();
        running_ = 0;
        callbackDone_.notify_all();
        changed_.notify_all();
    }
    if (manual_.load() && t > manualNow_.load()) manualNow_.store(t, std::memory_order_release);
}

Clock::TimerId Clock::schedule(std::int64_t deadline, Callback cb)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const TimerId id = nextId_++;
    timers_.emplace(Key{deadline, id}, std::move(cb));
    deadlines_.emplace(id, deadline);
    if (!manual_.load()) ensureTimerThread(lock);
    changed_.notify_all();
    return id;
}

// Returns true only if the callback was removed before it ran. If it is running on another thread,
// waits for its end; from inside the callback itself that wait would never finish.
bool Clock::cancel(TimerId id)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto d = deadlines_.find(id);
    if (d != deadlines_.end()) {
        Callback cb = std::move(timers_[Key{d->second, id}]);
        timers_.erase(Key{d->second, id});
        deadlines_.erase(d);
        changed_.notify_all();
        lock.unlock();
        return true;  // cb is destroyed here, outside the lock
    }
    if (running_ == id && runningOn_ != std::this_thread::get_id()) {
        callbackDone_.wait(lock, [&] { return running_ != id; });
    }
    return false;
}

std::size_t Clock::pendingTimers() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return timers_.size();
}

bool Clock::waitForPendingTimers(std::size_t count, std::chrono::milliseconds realTimeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, realTimeout, [&] { return timers_.size() >= count; });
}

std::int64_t Clock::nextDeadline() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return timers_.empty() ? kNever : timers_.begin()->first.first;
}

}  // namespace sim
