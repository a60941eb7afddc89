// Test support of the connection manager (connmgr::testing): a machine with the manual clock and a
// process of the connection manager, and a helper that runs engine work on a thread of that process
// while the test moves the clock on (the engine sleeps and waits on the machine's clock).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>

#include "sim/machine.h"
#include "sim/testing.h"

namespace connmgr::testing {

using namespace std::chrono_literals;

// Runs fn on a thread of process p while the clock moves on in steps of `step`; fn's result. With
// whileWaiting the clock moves only while some thread waits on it (a machine whose only waits are
// fn's: its machine time then does not depend on how fast the host runs it).
template <class F>
auto RunAdvancing(sim::Ref<sim::Process> p, sim::ManualClock& clock, F fn, std::chrono::milliseconds step = 1ms, bool whileWaiting = false)
    -> decltype(fn())
{
    using R = decltype(fn());
    std::atomic<bool> done{false};
    auto tick = [&] {
        if (whileWaiting) {
            if (clock.waitForTimers(1, std::chrono::milliseconds(2))) clock.advance(step);
            return;
        }
        clock.advance(step);
        std::this_thread::sleep_for(std::chrono::microseconds(30));
    };
    if constexpr (std::is_void_v<R>) {
        std::thread t([&] {
            sim::ProcessScope s(p);
            fn();
            done = true;
        });
        while (!done) tick();
        t.join();
    } else {
        R result{};
        std::thread t([&] {
            sim::ProcessScope s(p);
            result = fn();
            done = true;
        });
        while (!done) tick();
        t.join();
        return result;
    }
}

class MachineTest : public ::testing::Test {
public:
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}}};
    sim::ManualClock clock{machine};
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope{process};

    template <class F>
    auto advancing(F fn, std::chrono::milliseconds step = 1ms)
    {
        return RunAdvancing(process, clock, fn, step, true);
    }
    // Machine time in milliseconds.
    std::int64_t nowMs() const { return clock.now() / 1000000; }
};

}  // namespace connmgr::testing
