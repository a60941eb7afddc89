// The clock the simulated bus runs on. The machine implements Scheduler over its one clock
// (real time or manual); tests use ManualScheduler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace sim {

// Nanoseconds since the machine started.
using Nanos = std::uint64_t;
using TimerId = std::uint64_t;
inline constexpr TimerId kNoTimer = 0;

inline constexpr Nanos kMicrosecond = 1000;
inline constexpr Nanos kMillisecond = 1000 * kMicrosecond;
inline constexpr Nanos kSecond = 1000 * kMillisecond;

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual Nanos now() const = 0;
    // Runs fn once, at or after `at`: callbacks run one at a time in deadline order, equal
    // deadlines in the order they were scheduled. A callback must not block; it may schedule
    // and cancel. Returns a nonzero id.
    virtual TimerId schedule(Nanos at, std::function<void()> fn) = 0;
    // Removes a timer that has not started running; true when it was still pending.
    virtual bool cancel(TimerId id) = 0;
};

// A scheduler whose time moves only when the test moves it. Each callback runs with now()
// equal to its own deadline.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(Nanos start = 0) : now_(start) {}

    Nanos now() const override;
    TimerId schedule(Nanos at, std::function<void()> fn) override;
    bool cancel(TimerId id) override;

    // Runs every callback due up to t (also those scheduled meanwhile), then sets now() to t.
    // Calls from inside a callback are ignored.
    void advanceTo(Nanos t);
    void advance(Nanos d) { advanceTo(now() + d); }
    // Runs what is due now.
    void runDue() { advanceTo(now()); }
    // Moves time to the earliest deadline and runs what is due then; false when nothing is pending.
    bool runNext();

    std::size_t pendingCount() const;
    std::optional<Nanos> nextDeadline() const;

private:
    bool popDue(Nanos limit, std::function<void()>& fn);

    mutable std::mutex m_;
    Nanos now_;
    TimerId nextId_ = 1;
    bool running_ = false;
    std::map<std::pair<Nanos, TimerId>, std::function<void()>> queue_;
    std::unordered_map<TimerId, Nanos> deadlines_;
};

}  // namespace sim
