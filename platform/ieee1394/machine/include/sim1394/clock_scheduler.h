// The bus model's Scheduler over the machine's clock, so that a bus, its host controllers
// and its units run on the machine's one clock (real time or manual).
//
// Callbacks run where the clock runs them: on its timer thread in real time, on the
// advancing thread in manual mode; one at a time, in deadline then scheduling order, each
// at its own time.
//
// cancel() never waits for a callback that has started: the clock's own cancel would wait
// for one running on another thread, and the bus cancels while holding locks that its
// callbacks take. A timer is claimed exactly once, either by its callback starting or by
// cancel(); only a timer cancel() claimed is removed from the clock, and the clock can then
// be running nothing of it but a check that returns at once. A cancelled timer's function
// is destroyed by cancel(), on the caller's thread.
//
// Lifetime: the clock outlives the scheduler, and the scheduler outlives everything that
// runs on it. Destroy a bus or host only while nothing runs on the clock: in manual mode
// when no advance is under way, in real time after the clock's shutdown() (the machine's
// shutdown order) or once their timers have ended.
#pragma once

#include <memory>

#include "sim/clock.h"
#include "sim1394/scheduler.h"

namespace sim {

class ClockScheduler final : public Scheduler {
public:
    explicit ClockScheduler(Clock& clock);
    // Cancels what is still pending.
    ~ClockScheduler() override;
    ClockScheduler(const ClockScheduler&) = delete;
    ClockScheduler& operator=(const ClockScheduler&) = delete;

    Nanos now() const override;
    TimerId schedule(Nanos at, std::function<void()> fn) override;
    bool cancel(TimerId id) override;

    Clock& clock() const { return clock_; }
    // Timers scheduled here that have neither started nor been cancelled.
    std::size_t pendingCount() const;

private:
    struct Timer;
    struct State;

    Clock& clock_;
    std::shared_ptr<State> state_;
};

}  // namespace sim
