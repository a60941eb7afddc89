// Real-time scheduling of the time-critical threads (sim/realtime.h), in a test program of its own
// (it is turned on once per process): a thread that asked before it was turned on goes into the
// class with it, the time-critical priority maps to it and back, and the guard returns a thread
// that runs without sleeping to normal scheduling while one that sleeps between its work stays;
// the guard's decision itself on made-up looks.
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

// The guard's decision on made-up looks, 20 ms apart: a thread busy for the whole window is
// returned; out, a runaway (busy, or preempted without ever waiting) stays out however long it
// runs, a burst or a look without a sleep starts the quiet second again, and a second of looks
// that each slept under the share brings it back, where the window holds again.
TEST(RealTime, TheGuardReturnsARunawayAndMovesItBackOnceItSleepsAgain)
{
    sim::RealTimeOptions options;  // 200 ms at 90 %, back after 1000 ms
    constexpr std::int64_t kLook = 20'000'000;
    using Step = sim::GuardStep;
    const struct {
        const char* what;
        int looks;
        std::int64_t usedNs;
        bool slept;
        Step last;  // the step of the last look; every one before it is Stay
    } rows[] = {
        {"busy, one look short of the window", 9, kLook, false, Step::Stay},
        {"a look with a pause starts the window again", 1, kLook / 4, true, Step::Stay},
        {"busy for the whole window", 10, kLook, false, Step::Return},
        {"out: a runaway, busy without waiting", 100, kLook, false, Step::Stay},
        {"out: preempted under the share, never waiting", 100, kLook / 4, false, Step::Stay},
        {"out: quiet, one look short of the second", 49, kLook / 4, true, Step::Stay},
        {"out: a burst starts the second again", 1, kLook, true, Step::Stay},
        {"out: quiet again, one look short", 49, kLook / 4, true, Step::Stay},
        {"out: a look without a sleep starts it again", 1, kLook / 4, false, Step::Stay},
        {"out: quiet for a second", 50, kLook / 4, true, Step::Restore},
    };
    sim::GuardThread thread;
    thread.inClass = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (int i = 0; i < row.looks; ++i) {
            const Step step = sim::guardLook(thread, {kLook, row.usedNs, row.slept}, options);
            ASSERT_EQ(step, i + 1 == row.looks ? row.last : Step::Stay) << "look " << i;
        }
        if (row.last == Step::Return) {
            EXPECT_TRUE(!thread.inClass && thread.returned);
        }
    }
    EXPECT_FALSE(thread.returned);
    EXPECT_FALSE(thread.inClass) << "the caller moves it into the class";
    thread.inClass = true;  // as the caller does
    for (int i = 0; i < 9; ++i) ASSERT_EQ(sim::guardLook(thread, {kLook, kLook, false}, options), Step::Stay);
    EXPECT_EQ(sim::guardLook(thread, {kLook, kLook, false}, options), Step::Return);

    // A thread the guard never took out stays as it is, and a look of no time changes nothing.
    sim::GuardThread idle;
    EXPECT_EQ(sim::guardLook(idle, {kLook, kLook, false}, options), Step::Stay);
    EXPECT_EQ(sim::guardLook(thread, {0, kLook, true}, options), Step::Stay);
    EXPECT_TRUE(thread.returned);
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
    std::vector<int> demoted, restored;
    sim::RealTimeOptions options;
    options.priority = 5;
    options.windowMs = 100;
    options.checkMs = 10;
    options.restoreMs = 300;
    options.onDemoted = [&](int tid, const std::string&) {
        std::lock_guard<std::mutex> g(demotedMutex);
        demoted.push_back(tid);
    };
    options.onRestored = [&](int tid, const std::string&) {
        std::lock_guard<std::mutex> g(demotedMutex);
        restored.push_back(tid);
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
    // thread does: the guard moves the runaway out after its window, the other stays in. Once out,
    // the runaway sleeps between short pieces of work, and the guard moves it back.
    std::atomic<bool> runawayOut{false}, runawayBack{false};
    std::atomic<int> runawayTid{0};
    std::atomic<bool> steadyStayed{true}, steadyStarted{false};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::thread runaway([&] {
        runawayTid = ownTid();
        sim::requestRealTime(0, true);
        if (!sim::inRealTimeClass(0)) return;
        while (Clock::now() < deadline && sim::inRealTimeClass(0)) {}
        runawayOut = !sim::inRealTimeClass(0);
        while (Clock::now() < deadline && !sim::inRealTimeClass(0)) pause(1000);
        runawayBack = sim::inRealTimeClass(0);
        sim::requestRealTime(0, false);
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
    EXPECT_TRUE(runawayBack) << "the returned thread slept again and stayed out";
    for (bool told = false; !told && Clock::now() < deadline; pause(1000)) {  // the guard tells after its look
        std::lock_guard<std::mutex> g(demotedMutex);
        told = !restored.empty();
    }
    {
        std::lock_guard<std::mutex> g(demotedMutex);
        ASSERT_EQ(demoted.size(), 1u);
        EXPECT_EQ(demoted[0], runawayTid.load());
        ASSERT_EQ(restored.size(), 1u);
        EXPECT_EQ(restored[0], runawayTid.load());
    }
    EXPECT_EQ(sim::realTimeStatus().demoted, 1u);
    EXPECT_EQ(sim::realTimeStatus().restored, 1u);
    EXPECT_EQ(sim::realTimeStatus().returned, 0u);
    // Turning it on again changes nothing.
    EXPECT_TRUE(sim::enableRealTime());
    EXPECT_EQ(sim::realTimeStatus().windowMs, 100u);
}

}  // namespace
