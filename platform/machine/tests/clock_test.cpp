/*
 * Exercises the simulated clock in its two modes. The fixture's tests switch it to manual time,
 * where the tests move time with advance() and due callbacks run inside that call, so order and
 * timing can be checked exactly. The last two tests start in real time, where callbacks run on
 * another thread and the tests meet them through atomics and sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sim/clock.h"

namespace {

using sim::Clock;
using sim::kNsPerMs;

struct ManualClockTest : ::testing::Test {
    ManualClockTest() { clock.setManual(true); }
    Clock clock;
};

TEST_F(ManualClockTest, AdvanceRunsTimersInDeadlineThenSchedulingOrderAtTheirOwnTime)
{
    std::vector<std::pair<int, std::int64_t>> ran;
    const std::int64_t t0 = clock.now();
    // The tag is captured by value because this lambda's parameters are gone by the time the
    // callback runs.
    auto at = [&](std::int64_t dt, int tag) { clock.schedule(t0 + dt, [&, tag] { ran.emplace_back(tag, clock.now() - t0); }); };
    at(30, 1);
    at(10, 2);
    at(20, 3);
    at(10, 4);
    clock.advance(100);
    // Tags 2 and 4 share deadline 10 and keep their scheduling order. Each callback reads its own
    // deadline from now(), not the window's end of 100.
    const std::vector<std::pair<int, std::int64_t>> expected{{2, 10}, {4, 10}, {3, 20}, {1, 30}};
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(clock.now(), t0 + 100);
}

TEST_F(ManualClockTest, TimersScheduledByCallbacksInsideTheWindowRunInTheSameAdvance)
{
    std::vector<std::int64_t> ran;
    const std::int64_t t0 = clock.now();
    clock.schedule(t0 + 10, [&] {
        ran.push_back(clock.now() - t0);
        // This lands at 10 + 5 = 15, inside the running window of 100, while the one at 200 stays
        // pending for the second advance.
        clock.schedule(clock.now() + 5, [&] { ran.push_back(clock.now() - t0); });
        clock.schedule(t0 + 200, [&] { ran.push_back(clock.now() - t0); });
    });
    clock.advance(100);
    EXPECT_EQ(ran, (std::vector<std::int64_t>{10, 15}));
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(100);
    EXPECT_EQ(ran, (std::vector<std::int64_t>{10, 15, 200}));
}

TEST_F(ManualClockTest, NothingFiresBeforeItsDeadline)
{
    bool fired = false;
    clock.scheduleAfter(20'000 * kNsPerMs, [&] { fired = true; });
    clock.advance(20'000 * kNsPerMs - 1);
    EXPECT_FALSE(fired);
    clock.advance(1);
    EXPECT_TRUE(fired);
}

TEST_F(ManualClockTest, CancelledTimerNeverRuns)
{
    bool fired = false;
    const auto id = clock.scheduleAfter(10, [&] { fired = true; });
    EXPECT_TRUE(clock.cancel(id));
    clock.advance(100);
    EXPECT_FALSE(fired);
    EXPECT_FALSE(clock.cancel(id));
}

TEST_F(ManualClockTest, TimerAlreadyDueRunsOnTheNextAdvanceEvenOfZero)
{
    bool fired = false;
    clock.schedule(clock.now() - 5, [&] { fired = true; });
    EXPECT_FALSE(fired);
    clock.advance(0);
    EXPECT_TRUE(fired);
}

TEST_F(ManualClockTest, ConditionWaitTimesOutWhenTheClockIsAdvancedAndNotBefore)
{
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> returned{false};
    std::int64_t returnedAt = 0;
    const std::int64_t deadline = clock.now() + 20'000 * kNsPerMs;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        // The predicate never holds, so only the deadline can end this wait, and false reports the
        // time-out.
        EXPECT_FALSE(clock.waitUntil(lock, cv, deadline, [] { return false; }));
        returnedAt = clock.now();
        returned = true;
    });
    // Without this the clock could move before the waiter sleeps, and the check that it has not
    // returned early would prove nothing.
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    clock.advance(20'000 * kNsPerMs - 1);
    EXPECT_FALSE(returned.load());
    clock.advance(1);
    waiter.join();
    EXPECT_GE(returnedAt, deadline);
}

TEST(RealTimeClock, TimersFireOnTheTimerThreadAndTimeNeverGoesBack)
{
    Clock clock;
    std::atomic<bool> fired{false};
    clock.scheduleAfter(kNsPerMs, [&] { fired = true; });
    // Bounded, so a timer that never fires fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !fired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(fired.load());

    const std::int64_t before = clock.now();
    clock.setManual(true);
    EXPECT_GE(clock.now(), before);
    // Puts manual time five seconds ahead, so going back to real time would show any backward
    // step.
    clock.advance(5 * sim::kNsPerSecond);
    const std::int64_t manual = clock.now();
    clock.setManual(false);
    EXPECT_GE(clock.now(), manual);
}

TEST(RealTimeClock, CancelWaitsForARunningCallback)
{
    Clock clock;
    std::atomic<bool> inside{false}, done{false};
    const auto id = clock.scheduleAfter(0, [&] {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
    });
    while (!inside) std::this_thread::yield();
    // The callback has already begun, so cancel reports false, and done being set shows that it
    // waited out the 50 ms sleep.
    EXPECT_FALSE(clock.cancel(id));
    EXPECT_TRUE(done.load());
}

}  // namespace
