#include "sim1394/clock_scheduler.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace sim {

struct ClockScheduler::Timer {
    enum : int { Pending, Started, Cancelled };
    std::atomic<int> state{Pending};
    std::function<void()> fn;    // touched only by whoever claimed the timer
    Clock::TimerId clockId = 0;  // set under State::m before the id is handed out

    bool claim(int as)
    {
        int expected = Pending;
        return state.compare_exchange_strong(expected, as, std::memory_order_acq_rel);
    }
};

// Shared with the callbacks queued on the clock, so that one still queued or running when
// the scheduler goes finds its bookkeeping.
struct ClockScheduler::State {
    // Held briefly; nothing is called under it but the clock's schedule, which only takes
    // the clock's own lock.
    mutable std::mutex m;
    TimerId nextId = 1;
    std::unordered_map<TimerId, std::shared_ptr<Timer>> timers;
};

ClockScheduler::ClockScheduler(Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

ClockScheduler::~ClockScheduler()
{
    std::vector<std::shared_ptr<Timer>> pending;
    {
        std::lock_guard lock(state_->m);
        for (auto& [id, t] : state_->timers) pending.push_back(t);
        state_->timers.clear();
    }
    for (auto& t : pending)
        if (t->claim(Timer::Cancelled)) {
            t->fn = nullptr;
            clock_.cancel(t->clockId);
        }
}

Nanos ClockScheduler::now() const
{
    const std::int64_t t = clock_.now();
    return t < 0 ? 0 : Nanos(t);
}

TimerId ClockScheduler::schedule(Nanos at, std::function<void()> fn)
{
    auto timer = std::make_shared<Timer>();
    timer->fn = std::move(fn);
    const std::int64_t deadline = at >= Nanos(kNever) ? kNever : std::int64_t(at);
    std::lock_guard lock(state_->m);
    const TimerId id = state_->nextId++;
    state_->timers.emplace(id, timer);
    // Scheduled under the lock so that clock ids follow the order of ids (equal deadlines
    // run in scheduling order) and clockId is set before anyone can cancel.
    timer->clockId = clock_.schedule(deadline, [state = state_, timer, id] {
        if (!timer->claim(Timer::Started)) return;  // cancelled meanwhile
        {
            std::lock_guard l(state->m);
            state->timers.erase(id);
        }
        std::function<void()> fn = std::move(timer->fn);
        fn();
    });
    return id;
}

bool ClockScheduler::cancel(TimerId id)
{
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(state_->m);
        auto it = state_->timers.find(id);
        if (it == state_->timers.end()) return false;
        if (!it->second->claim(Timer::Cancelled)) return false;  // started: its callback removes it
        timer = std::move(it->second);
        state_->timers.erase(it);
    }
    std::function<void()> fn = std::move(timer->fn);  // its captures go here, before the clock's
    // The callback has not started and never will run fn: this waits for nothing of the model.
    clock_.cancel(timer->clockId);
    return true;
}

std::size_t ClockScheduler::pendingCount() const
{
    std::lock_guard lock(state_->m);
    return state_->timers.size();
}

}  // namespace sim
