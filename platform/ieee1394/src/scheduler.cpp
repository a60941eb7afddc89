/*
 * Keeps a simulated clock and a queue of timed callbacks that run only when the clock is moved
 * forward by hand. Entries are ordered by deadline and then by timer id, so equal deadlines run in
 * the order of scheduling; a second map from id to deadline makes cancelling possible. Each due
 * callback is popped under the lock but run outside it, so it may schedule or cancel timers
 * itself.
 */
#include "sim1394/scheduler.h"

namespace sim {

Nanos ManualScheduler::now() const
{
    std::lock_guard lock(m_);
    return now_;
}

TimerId ManualScheduler::schedule(Nanos at, std::function<void()> fn)
{
    std::lock_guard lock(m_);
    TimerId id = nextId_++;
    queue_.emplace(std::make_pair(at, id), std::move(fn));
    deadlines_.emplace(id, at);
    return id;
}

bool ManualScheduler::cancel(TimerId id)
{
    std::lock_guard lock(m_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return false;
    queue_.erase(std::make_pair(it->second, id));
    deadlines_.erase(it);
    return true;
}

bool ManualScheduler::popDue(Nanos limit, std::function<void()>& fn)
{
    std::lock_guard lock(m_);
    if (queue_.empty() || queue_.begin()->first.first > limit) return false;
    auto it = queue_.begin();
    if (it->first.first > now_) now_ = it->first.first;
    fn = std::move(it->second);
    deadlines_.erase(it->first.second);
    queue_.erase(it);
    return true;
}

void ManualScheduler::advanceTo(Nanos t)
{
    {
        std::lock_guard lock(m_);
        // A callback that advances the clock again returns here at once; the outer loop keeps its
        // own limit.
        if (running_) return;
        running_ = true;
    }
    std::function<void()> fn;
    while (popDue(t, fn)) {
        fn();
        fn = nullptr;
    }
    std::lock_guard lock(m_);
    if (t > now_) now_ = t;
    running_ = false;
}

bool ManualScheduler::runNext()
{
    std::optional<Nanos> next = nextDeadline();
    if (!next) return false;
    advanceTo(*next > now() ? *next : now());
    return true;
}

std::size_t ManualScheduler::pendingCount() const
{
    std::lock_guard lock(m_);
    return queue_.size();
}

std::optional<Nanos> ManualScheduler::nextDeadline() const
{
    std::lock_guard lock(m_);
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first.first;
}

}  // namespace sim
