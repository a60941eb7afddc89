// Helpers for tests that run a scenario under the manual clock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <type_traits>

#include "sim/machine.h"
#include "sim/process.h"

namespace sim {

// Puts a machine's clock in manual mode for the scope (restoring the mode it had).
//   sim::ManualClock clock;                  // the current machine
//   std::thread t([] { WaitForSingleObject(e, 20000); });
//   clock.waitForTimers(1);                  // the worker is in its timed wait
//   clock.advance(std::chrono::seconds(20)); // ... which times out now, not earlier
class ManualClock {
public:
    explicit ManualClock(Machine& machine = currentMachine()) : clock_(machine.clock()), wasManual_(clock_.isManual())
    {
        clock_.setManual(true);
    }
    ~ManualClock() { clock_.setManual(wasManual_); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    Clock& clock() noexcept { return clock_; }
    std::int64_t now() const noexcept { return clock_.now(); }
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d)
    {
        clock_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }
    void advanceNs(std::int64_t ns) { clock_.advance(ns); }
    void advanceTo(std::int64_t t) { clock_.advanceTo(t); }
    // Blocks (in real time) until at least count timers or timed waits are pending on the clock.
    bool waitForTimers(std::size_t count, std::chrono::milliseconds realTimeout = std::chrono::seconds(10))
    {
        return clock_.waitForPendingTimers(count, realTimeout);
    }
    // Advances in steps of step until done() holds or limit clock time has passed; true when done()
    // held. For background threads that poll with Sleep.
    template <class Rep, class Period>
    bool advanceUntil(const std::function<bool()>& done, std::chrono::duration<Rep, Period> step,
                      std::chrono::nanoseconds limit = std::chrono::seconds(3600))
    {
        const std::int64_t end = Clock::saturatingAdd(clock_.now(), limit.count());
        const std::int64_t s = std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
        while (!done()) {
            if (clock_.now() >= end) return done();
            clock_.advance(s);
            std::this_thread::yield();
        }
        return true;
    }

private:
    Clock& clock_;
    bool wasManual_;
};

// Runs scenario with the machine's clock in manual mode.
inline void runWithManualClock(Machine& machine, const std::function<void(ManualClock&)>& scenario)
{
    ManualClock clock(machine);
    scenario(clock);
}

// Runs fn on a new thread of process while the calling thread moves the clock with step(), until fn
// has returned; fn's result. A client's call on a manual clock blocks on machine time that only the
// test moves, so the test calls on one thread and steps on another. step gets the flag that fn sets
// on return, so that it need not move the clock once more after the call is over.
//   auto hr = sim::runInProcessWhileStepping(process, [&] { return port->Send(...); },
//                                           [&](const std::atomic<bool>&) { advanceSettled(1ms); });
template <class F, class Step>
auto runInProcessWhileStepping(const Ref<Process>& process, F fn, Step step) -> decltype(fn())
{
    using R = decltype(fn());
    std::atomic<bool> done{false};
    if constexpr (std::is_void_v<R>) {
        std::thread t([&] {
            ProcessScope s(process);
            fn();
            done = true;
        });
        while (!done) step(done);
        t.join();
    } else {
        R result{};
        std::thread t([&] {
            ProcessScope s(process);
            result = fn();
            done = true;
        });
        while (!done) step(done);
        t.join();
        return result;
    }
}

// While it lives a thread of its own calls step() over and over: the clock moves on in the
// background while the test's thread does its work (a GUI thread's events, say).
class SteppingInBackground {
public:
    explicit SteppingInBackground(std::function<void()> step)
        : step_(std::move(step)), thread_([this] {
              while (!stop_) step_();
          })
    {}
    ~SteppingInBackground()
    {
        stop_ = true;
        thread_.join();
    }
    SteppingInBackground(const SteppingInBackground&) = delete;
    SteppingInBackground& operator=(const SteppingInBackground&) = delete;

private:
    std::function<void()> step_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
