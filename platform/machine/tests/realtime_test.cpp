// Real-time scheduling of the time-critical threads (sim/realtime.h), in a test program of its own
// (it is turned on once per process): a thread that asked before it was turned on goes into the
// class with it, the time-critical priority maps to it and back, and the guard returns a thread
// that runs without sleeping to normal scheduling while one that sleeps between its work stays.
// Skipped where the host refuses the real-time class (not root, RLIMIT_RTPRIO 0).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/realtime.h"
#include "sim/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

int ownTid()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

void pause(long microseconds)
{
    const timespec t{0, microseconds * 1000};
    (void)nanosleep(&t, nullptr);  // an interrupted nap is only shorter
}

TEST(RealTime, TimeCriticalThreadsRunInTheRealTimeClassAndTheGuardStopsARunaway)
{
    // A thread that asks before real time is on waits for it, then goes into the class with it.
    std::atomic<bool> asked{false}, turnedOn{false}, early{false};
    std::thread before([&] {
        sim::requestRealTime(0, true);
        asked = true;
        while (!turnedOn) pause(200);
        early = sim::inRealTimeClass(0);
        sim::requestRealTime(0, false);
    });
    while (!asked) pause(200);
    EXPECT_FALSE(sim::realTimeStatus().enabled);

    std::mutex demotedMutex;
    std::vector<int> demoted;
    sim::RealTimeOptions options;
    options.priority = 5;
    options.windowMs = 100;
    options.checkMs = 10;
    options.onDemoted = [&](int tid, const std::string&) {
        std::lock_guard<std::mutex> g(demotedMutex);
        demoted.push_back(tid);
    };
    const bool on = sim::enableRealTime(options);
    turnedOn = true;
    before.join();
    if (!on) GTEST_SKIP() << sim::realTimeStatus().reason;
    EXPECT_TRUE(early) << "the thread that asked first went into the class when it came on";
    EXPECT_EQ(sim::realTimeStatus().priority, 5);

    // The time-critical priority (as SetThreadPriority and the multimedia scheduler give it) and back.
    std::thread priorities([] {
        EXPECT_FALSE(sim::inRealTimeClass(0));
        sim::applyHostPriority(0, 15);
        EXPECT_TRUE(sim::inRealTimeClass(0));
        sim::applyHostPriority(0, 2);
        EXPECT_FALSE(sim::inRealTimeClass(0));
    });
    priorities.join();

    // A runaway (it never sleeps) beside a thread that works a little and sleeps, as an audio
    // thread does: the guard moves the runaway out after its window, the other stays in.
    std::atomic<bool> runawayOut{false};
    std::atomic<int> runawayTid{0};
    std::atomic<bool> steadyStayed{true}, steadyStarted{false};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::thread runaway([&] {
        runawayTid = ownTid();
        sim::requestRealTime(0, true);
        if (!sim::inRealTimeClass(0)) return;
        while (Clock::now() < deadline && sim::inRealTimeClass(0)) {}
        runawayOut = !sim::inRealTimeClass(0);
    });
    std::thread steady([&] {
        sim::requestRealTime(0, true);
        steadyStarted = true;
        while (!runawayOut && Clock::now() < deadline) {
            const auto until = Clock::now() + std::chrono::microseconds(300);
            while (Clock::now() < until) {}
            pause(1500);
            if (!sim::inRealTimeClass(0)) steadyStayed = false;
        }
        sim::requestRealTime(0, false);
    });
    runaway.join();
    steady.join();
    EXPECT_TRUE(steadyStarted);
    EXPECT_TRUE(runawayOut) << "the runaway stayed in the real-time class";
    EXPECT_TRUE(steadyStayed) << "a thread that sleeps between its work was moved out";
    {
        std::lock_guard<std::mutex> g(demotedMutex);
        ASSERT_EQ(demoted.size(), 1u);
        EXPECT_EQ(demoted[0], runawayTid.load());
    }
    EXPECT_EQ(sim::realTimeStatus().demoted, 1u);
    // Turning it on again changes nothing.
    EXPECT_TRUE(sim::enableRealTime());
    EXPECT_EQ(sim::realTimeStatus().windowMs, 100u);
}

}  // namespace
