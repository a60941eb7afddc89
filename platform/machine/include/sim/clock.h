// The machine's one clock: nanoseconds since machine start, in real time or driven by a test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "jmbase/export.h"

namespace sim {

// A deadline that never comes.
inline constexpr std::int64_t kNever = INT64_MAX;

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Real-time mode (the default) follows the steady clock. Manual mode stands still until a test
// calls advance()/advanceTo(); these move time in deadline order, running every timer that falls due
// (also timers that callbacks schedule inside the window) on the advancing thread at its own time,
// and return when all of them have run. Nothing fires or times out before its deadline in either mode.
//
// Timer callbacks must not block: they run on the clock's timer thread (real time) or on the
// advancing thread (manual), one at a time.
class JM_API Clock {
public:
    using TimerId = std::uint64_t;
    using Callback = std::function<void()>;

    Clock();
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // Nanoseconds since the machine started.
    std::int64_t now() const noexcept
    {
        if (manual_.load(std::memory_order_acquire)) return manualNow_.load(std::memory_order_acquire);
        return steadyNow() + realOffset_.load(std::memory_order_acquire);
    }
    bool isManual() const noexcept { return manual_.load(std::memory_order_acquire); }

    // Switches mode; time continues from where it is. Pending timers keep their deadlines.
    void setManual(bool manual);

    // Manual mode only (ignored in real time): moves time forward by dt / to t (never backwards).
    // A timer whose deadline is already due runs on the next advance, also advance(0).
    void advance(std::int64_t dt);
    void advanceTo(std::int64_t t);

    // Runs cb once at the clock time deadline (absolute ns). Ids are never 0.
    TimerId schedule(std::int64_t deadline, Callback cb);
    TimerId scheduleAfter(std::int64_t delay, Callback cb) { return schedule(saturatingAdd(now(), delay), std::move(cb)); }
    // True when the timer was removed before it ran. When its callback is running on another thread,
    // waits until it has finished (so the callback's captures may be destroyed afterwards).
    bool cancel(TimerId id);

    // Stops the timer thread and drops every pending timer (machine shutdown). Timers scheduled
    // afterwards run only when a manual clock is advanced.
    void shutdown();

    std::size_t pendingTimers() const;
    // For tests: blocks (real time, at most realTimeout) until at least count timers are pending,
    // e.g. until a worker thread has entered its timed wait.
    bool waitForPendingTimers(std::size_t count, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) const;

    // Deadline of the earliest pending timer, kNever when none.
    std::int64_t nextDeadline() const;

    // Waits on cv (with lock held by the caller) until pred() holds or the clock reaches deadline,
    // honouring the mode. Returns pred().
    template <class Pred>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline, Pred pred);

    // The steady-clock time (CLOCK_MONOTONIC ns) at which real-time mode reaches clock time t.
    std::int64_t steadyTimeFor(std::int64_t t) const noexcept
    {
        return t == kNever ? kNever : t - realOffset_.load(std::memory_order_acquire);
    }
    static std::int64_t steadyNow() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept
    {
        if (b == kNever || a == kNever) return kNever;
        return (b > 0 && a > kNever - b) ? kNever : a + b;
    }
    static std::int64_t fromMilliseconds(std::uint32_t ms) noexcept
    {
        return ms == 0xFFFFFFFFu ? kNever : static_cast<std::int64_t>(ms) * kNsPerMs;
    }

private:
    using Key = std::pair<std::int64_t, TimerId>;
    void runTimerThread();
    void ensureTimerThread(std::unique_lock<std::mutex>& lock);
    bool popDue(std::unique_lock<std::mutex>& lock, std::int64_t limit, Callback& cb, std::int64_t& deadline);

    std::atomic<bool> manual_{false};
    std::atomic<std::int64_t> manualNow_{0};
    std::atomic<std::int64_t> realOffset_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // timers added or removed, mode switched, stop
    std::condition_variable callbackDone_;
    std::map<Key, Callback> timers_;
    std::unordered_map<TimerId, std::int64_t> deadlines_;
    TimerId nextId_ = 1;
    TimerId running_ = 0;
    std::thread::id runningOn_;
    std::mutex advanceMutex_;
    std::thread timerThread_;
    bool stop_ = false;
};

template <class Pred>
bool Clock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline, Pred pred)
{
    while (!pred()) {
        if (now() >= deadline) return pred();
        if (deadline == kNever) {
            cv.wait(lock);
            continue;
        }
        if (!isManual()) {
            const auto steady = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steadyTimeFor(deadline)));
            cv.wait_until(lock, steady);
            continue;
        }
        bool fired = false;
        std::mutex* m = lock.mutex();
        const TimerId id = schedule(deadline, [&] {
            std::lock_guard<std::mutex> g(*m);
            fired = true;
            cv.notify_all();
        });
        cv.wait(lock, [&] { return fired || pred(); });
        lock.unlock();
        cancel(id);
        lock.lock();
    }
    return true;
}

}  // namespace sim
