// Test support (library htext_testing): the hand-over of the units between the editor application
// and the host on the machine's manual clock: a machine with a manual clock, the editor's process
// and the host's, runUntil (the clock moved on in 10 ms steps until a condition holds) and onHost
// (a call made on a thread of the host's process while the clock moves).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sim/machine.h"
#include "sim/process.h"
#include "sim/testing.h"

namespace htext::testing {

struct HandOver {
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::ManualClock clock{machine};
    sim::Ref<sim::Process> editor = machine.createProcess(u"HTEditor.exe", 32);
    sim::Ref<sim::Process> host = machine.createProcess(u"Host.exe", 64);

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return clock.advanceUntil(
            [&] {
                for (int i = 0; i < 20 && !done(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
                return done();
            },
            std::chrono::milliseconds(10), limit);
    }
    // Runs fn on a thread of the host's process while the machine's time runs on; false when it
    // did not end within the limit.
    bool onHost(const std::function<void()>& fn, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            sim::ProcessScope s(host);
            fn();
            done = true;
        });
        const bool ended = runUntil([&] { return done.load(); }, limit);
        t.join();
        return ended;
    }
};

}  // namespace htext::testing
