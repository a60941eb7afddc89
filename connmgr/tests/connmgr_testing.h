// Test support of the connection manager (connmgr::testing): a machine with the manual clock and a
// process of the connection manager, and a helper that runs engine work on a thread of that process
// while the test moves the clock on once the work in hand sleeps (the engine sleeps and waits on the
// machine's clock).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>

#include "sim/machine.h"
#include "sim/testing.h"
#include "jmdbus/testing/threads_asleep.h"

namespace connmgr::testing {

using namespace std::chrono_literals;

// Runs fn on a thread of process p while the clock moves on in steps of `step`; fn's result. The
// clock moves only once every other thread of the test's process sleeps: fn's thread counts as work
// while it runs, and so do the threads of the libraries, the driver and the machine it wakes. Machine
// time then passes only as fast as they keep up, however the host shares its cores out, and a call
// that never sleeps on the clock spends none of it.
template <class F>
auto RunAdvancing(sim::Ref<sim::Process> p, sim::ManualClock& clock, F fn, std::chrono::milliseconds step = 1ms) -> decltype(fn())
{
    return sim::runInProcessWhileStepping(p, fn, [&](const std::atomic<bool>& done) {
        std::string busy;
        if (!jmdbus::testing::waitThreadsAsleep(std::chrono::seconds(10), &busy))
            ADD_FAILURE() << "threads still run 10 s after a clock step: " << busy;
        if (!done) clock.advance(step);
    });
}

// Whether done() holds within limit of machine time, asked every millisecond of it; on a thread of
// the machine inside RunAdvancing's fn, where the wait between two asks is a sleep on the clock.
template <class P>
bool HoldsWithin(P done, std::chrono::milliseconds limit)
{
    const ULONGLONG end = GetTickCount64() + ULONGLONG(limit.count());
    while (!done()) {
        if (GetTickCount64() >= end) return done();
        Sleep(1);
    }
    return true;
}

class MachineTest : public ::testing::Test {
public:
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::ManualClock clock{machine};
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope{process};

    template <class F>
    auto advancing(F fn, std::chrono::milliseconds step = 1ms)
    {
        return RunAdvancing(process, clock, fn, step);
    }
    // Machine time in milliseconds.
    std::int64_t nowMs() const { return clock.now() / 1000000; }
};

}  // namespace connmgr::testing
