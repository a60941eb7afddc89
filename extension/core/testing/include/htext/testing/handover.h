// Test support (library htext_testing): the hand-over of the units between the editor application
// and the host on the machine's manual clock: a machine with a manual clock, the editor's process
// and the host's, runUntil (the clock moved on in 10 ms steps until a condition holds) and onHost
// (a call made on a thread of the host's process while the clock moves), and an editor that holds
// the units (the switch mutex taken in its process) until it is told to let go.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sim/machine.h"
#include "sim/process.h"
#include "sim/testing.h"
#include "zusystem/zuprimitives.h"
#include "zusystem/zuswitchnames.h"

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

// An editor that took the switch mutex in its process and answers no request: it holds the units
// until letGo() (or its end).
class EditorHoldingUnits {
public:
    explicit EditorHoldingUnits(sim::Ref<sim::Process> editor)
        : thread_([this, editor] {
              sim::ProcessScope s(editor);
              zusystem::CZuMutex m;
              taken_ = m.create(zusystem::kEditorSwitchMutexName) && m.wait(0) == DWORD(WAIT_OBJECT_0);
              stage_ = 1;
              while (stage_ != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              if (taken_) m.release();
          })
    {
        while (stage_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~EditorHoldingUnits()
    {
        letGo();
        thread_.join();
    }
    EditorHoldingUnits(const EditorHoldingUnits&) = delete;
    EditorHoldingUnits& operator=(const EditorHoldingUnits&) = delete;
    // Whether the mutex was taken.
    bool holds() const { return taken_; }
    void letGo() { stage_ = 2; }

private:
    std::atomic<int> stage_{0};
    std::atomic<bool> taken_{false};
    std::thread thread_;
};

}  // namespace htext::testing
