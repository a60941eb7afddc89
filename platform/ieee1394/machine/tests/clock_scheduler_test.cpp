// The bus model's scheduler over the machine's clock: time, order, cancellation, and no
// wait on a callback that is blocked on the canceller's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "sim/machine.h"
#include "sim1394/clock_scheduler.h"

namespace {

using sim::ClockScheduler;
using sim::Nanos;
using sim::TimerId;

sim::Machine::Options manual()
{
    sim::Machine::Options o;
    o.manualClock = true;
    return o;
}

struct ManualClockFixture : ::testing::Test {
    sim::Machine machine{manual()};
    sim::Clock& clock = machine.clock();
    ClockScheduler sched{clock};
};

TEST_F(ManualClockFixture, NowIsTheMachinesTime)
{
    EXPECT_EQ(sched.now(), Nanos(clock.now()));
    clock.advance(123456);
    EXPECT_EQ(sched.now(), Nanos(clock.now()));
    EXPECT_EQ(&sched.clock(), &clock);
}

TEST_F(ManualClockFixture, ACallbackRunsAtItsDeadlineNeverEarly)
{
    const Nanos at = sched.now() + 1000;
    Nanos seen = 0;
    sched.schedule(at, [&] { seen = sched.now(); });
    EXPECT_EQ(sched.pendingCount(), 1u);
    clock.advance(999);
    EXPECT_EQ(seen, 0u);
    clock.advance(1);
    EXPECT_EQ(seen, at);
    EXPECT_EQ(sched.pendingCount(), 0u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ManualClockFixture, DeadlineThenSchedulingOrder)
{
    const Nanos t0 = sched.now();
    std::vector<int> order;
    const Nanos offsets[] = {30, 10, 20, 10};
    for (int i = 0; i < 4; ++i) sched.schedule(t0 + offsets[i], [&order, i] { order.push_back(i); });
    // Scheduled by a callback inside the window: runs in the same advance, at its time.
    Nanos inner = 0;
    sched.schedule(t0 + 5, [&] { sched.schedule(t0 + 25, [&] { inner = sched.now(); }); });
    clock.advance(100);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0}));
    EXPECT_EQ(inner, t0 + 25);
    // A deadline already past runs on the next advance, also advance(0).
    bool late = false;
    sched.schedule(t0, [&] { late = true; });
    EXPECT_FALSE(late);
    clock.advance(0);
    EXPECT_TRUE(late);
}

TEST_F(ManualClockFixture, CancelRemovesOnlyWhatHasNotStarted)
{
    const Nanos t0 = sched.now();
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture;
    bool ran = false;
    TimerId id = sched.schedule(t0 + 10, [&ran, capture] { ran = true; });
    capture.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(sched.cancel(id));
    EXPECT_TRUE(watch.expired());  // the function and its captures are gone at once
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_FALSE(sched.cancel(id));
    clock.advance(100);
    EXPECT_FALSE(ran);

    TimerId done = sched.schedule(sched.now(), [] {});
    clock.advance(0);
    EXPECT_FALSE(sched.cancel(done));
    EXPECT_FALSE(sched.cancel(sim::kNoTimer));
    EXPECT_FALSE(sched.cancel(done + 1000));

    // From inside a callback: itself (started) no, another pending one yes.
    TimerId self = 0, other = 0;
    bool selfCancelled = true, otherCancelled = false, otherRan = false;
    self = sched.schedule(sched.now() + 1, [&] {
        selfCancelled = sched.cancel(self);
        otherCancelled = sched.cancel(other);
    });
    other = sched.schedule(sched.now() + 2, [&] { otherRan = true; });
    clock.advance(10);
    EXPECT_FALSE(selfCancelled);
    EXPECT_TRUE(otherCancelled);
    EXPECT_FALSE(otherRan);
}

TEST_F(ManualClockFixture, FarDeadlinesStayPending)
{
    bool ran = false;
    TimerId id = sched.schedule(~Nanos(0), [&] { ran = true; });
    clock.advance(sim::kSecond * 1000);
    EXPECT_FALSE(ran);
    EXPECT_EQ(clock.nextDeadline(), sim::kNever);
    EXPECT_TRUE(sched.cancel(id));
}

TEST_F(ManualClockFixture, DestroyingTheSchedulerCancelsWhatIsPending)
{
    bool ran = false;
    {
        ClockScheduler other(clock);
        other.schedule(other.now() + 10, [&] { ran = true; });
        EXPECT_EQ(clock.pendingTimers(), 1u);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(100);
    EXPECT_FALSE(ran);
}

TEST(RealTimeClockScheduler, RunsOnTheClocksThreadAtItsTime)
{
    sim::Machine machine;
    ClockScheduler sched(machine.clock());
    const Nanos at = sched.now() + 2 * sim::kMillisecond;
    std::promise<std::pair<Nanos, std::thread::id>> ran;
    auto result = ran.get_future();
    sched.schedule(at, [&] { ran.set_value({sched.now(), std::this_thread::get_id()}); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [when, thread] = result.get();
    EXPECT_GE(when, at);
    EXPECT_NE(thread, std::this_thread::get_id());
}

// The bus cancels timers while holding locks its callbacks take. The clock's own cancel
// waits for a callback running on another thread; the scheduler's must not, or this
// deadlocks (the callback gives up after 30 s, which the test would see).
TEST(RealTimeClockScheduler, CancelDoesNotWaitForACallbackBlockedOnTheCallersLock)
{
    sim::Machine machine;
    ClockScheduler sched(machine.clock());
    std::timed_mutex busLock;
    std::promise<void> started;
    std::atomic<bool> gaveUp{false}, gotLock{false};
    std::promise<void> finished;
    std::unique_lock held(busLock);
    TimerId id = sched.schedule(sched.now(), [&] {
        started.set_value();
        if (busLock.try_lock_for(std::chrono::seconds(30))) {
            gotLock = true;
            busLock.unlock();
        } else {
            gaveUp = true;
        }
        finished.set_value();
    });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(sched.cancel(id));  // started: not removed, and no wait for it
    EXPECT_FALSE(gaveUp.load());
    held.unlock();
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(gotLock.load());
}

}  // namespace
