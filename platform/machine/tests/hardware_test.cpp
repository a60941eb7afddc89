// Hardware attached to the machine: found by key, destroyed last in, first out, after the clock stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace {

// Logs its name when destroyed, and adds "+timer" if a timer scheduled from the destructor still
// managed to run.
struct Recorder final : sim::MachineHardware {
    Recorder(std::vector<std::string>& log, std::string name, sim::Clock& clock) : log(log), name(std::move(name)), clock(clock) {}
    ~Recorder() override
    {
        // The clock has stopped: a timer scheduled now never runs.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        // The callback shares ownership of the flag, so the flag outlives this destructor however
        // long the clock keeps the callback.
        clock.schedule(clock.now(), [ran] { *ran = true; });
        // The refused "dropped" object dies while the machine is still running, so its timer may
        // well fire and only the name is logged. The others allow 20 ms for a clock that still
        // runs to show itself.
        if (name != "dropped") {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            log.push_back(name + (*ran ? "+timer" : ""));
        } else {
            log.push_back(name);
        }
    }
    std::vector<std::string>& log;
    std::string name;
    sim::Clock& clock;
};

TEST(MachineHardware, FoundByKeyAndDestroyedInReverseOrderAfterTheClockStopped)
{
    // Declared outside the block because the destructors write to it while the machine is torn
    // down.
    std::vector<std::string> log;
    {
        sim::Machine machine;
        auto first = std::make_unique<Recorder>(log, "first", machine.clock());
        Recorder* raw = first.get();
        EXPECT_TRUE(machine.attachHardware("first", std::move(first)));
        EXPECT_TRUE(machine.attachHardware("second", std::make_unique<Recorder>(log, "second", machine.clock())));
        // The key is taken, so attaching fails and the new object is destroyed by the end of this
        // statement, which is why the log already holds one entry below.
        EXPECT_FALSE(machine.attachHardware("first", std::make_unique<Recorder>(log, "dropped", machine.clock())));
        EXPECT_FALSE(machine.attachHardware("none", nullptr));
        EXPECT_EQ(machine.hardware("first"), raw);
        EXPECT_EQ(machine.hardware("third"), nullptr);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "dropped");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"dropped", "second", "first"}));
}

}  // namespace
