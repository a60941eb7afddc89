// The dispatcher as the kernel layer uses it: headers embedded in caller memory.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "sim/dispatcher.h"
#include "sim/thread.h"

namespace {

using namespace sim;

// What a driver's KEVENT/KMUTEX looks like: the header inside the driver's own memory.
struct DriverEvent {
    DispatcherHeader Header;
};

TEST(Dispatcher, EmbeddedEventWorksWithoutConstructorOrDestructor)
{
    alignas(DriverEvent) unsigned char memory[sizeof(DriverEvent)];
    for (int round = 0; round < 2; ++round) {
        auto* ev = reinterpret_cast<DriverEvent*>(memory);
        initializeEvent(ev->Header, false, false);
        Clock clock;
        std::thread setter([&] { setEvent(ev->Header); });
        DispatcherHeader* objects[] = {&ev->Header};
        EXPECT_EQ(waitForObjects(currentThread(), objects, 1, WaitMode::Any, clock, kNever), STATUS_WAIT_0);
        setter.join();
        EXPECT_EQ(readState(ev->Header), 0);  // auto reset consumed the signal
        // The memory is reused without any destructor call.
    }
}

TEST(Dispatcher, TimedWaitUnderTheManualClockEndsExactlyAtItsDeadline)
{
    Clock clock;
    clock.setManual(true);
    DispatcherHeader ev;
    initializeEvent(ev, true, false);
    std::atomic<NTSTATUS> result{-1};
    std::int64_t endedAt = 0;
    const std::int64_t deadline = clock.now() + 20 * kNsPerSecond;
    std::thread waiter([&] {
        DispatcherHeader* objects[] = {&ev};
        result = waitForObjects(currentThread(), objects, 1, WaitMode::Any, clock, deadline);
        endedAt = clock.now();
    });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    clock.advance(20 * kNsPerSecond - 1);
    EXPECT_EQ(waiterCount(ev), 1u);
    EXPECT_EQ(result.load(), -1);
    clock.advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
    EXPECT_EQ(endedAt, deadline);
    EXPECT_EQ(waiterCount(ev), 0u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Dispatcher, SatisfiedTimedWaitCancelsItsTimer)
{
    Clock clock;
    clock.setManual(true);
    DispatcherHeader ev;
    initializeEvent(ev, false, false);
    std::thread waiter([&] {
        DispatcherHeader* objects[] = {&ev};
        EXPECT_EQ(waitForObjects(currentThread(), objects, 1, WaitMode::Any, clock, clock.now() + kNsPerSecond), STATUS_WAIT_0);
    });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    setEvent(ev);
    waiter.join();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Dispatcher, SynchronizationTimerReleasesOneWaiterNotificationTimerAll)
{
    for (bool notification : {false, true}) {
        DispatcherHeader timer;
        initializeTimer(timer, notification);
        Clock clock;
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                DispatcherHeader* objects[] = {&timer};
                if (waitForObjects(currentThread(), objects, 1, WaitMode::Any, clock, clock.now() + 2 * kNsPerSecond) == STATUS_WAIT_0)
                    ++released;
            });
        }
        while (waiterCount(timer) < 3) std::this_thread::yield();
        signalTimer(timer);
        for (auto& w : waiters) w.join();
        EXPECT_EQ(released.load(), notification ? 3 : 1) << "notification=" << notification;
    }
}

TEST(Dispatcher, MutantOwnedByAnEndedThreadIsAbandonedToTheNextWaiter)
{
    DispatcherHeader mutant;
    initializeMutant(mutant, nullptr);
    Clock clock;
    std::thread owner([&] {
        DispatcherHeader* objects[] = {&mutant};
        EXPECT_EQ(waitForObjects(currentThread(), objects, 1, WaitMode::Any, clock, kNever), STATUS_WAIT_0);
    });
    owner.join();
    DispatcherHeader* objects[] = {&mutant};
    EXPECT_EQ(waitForObjects(currentThread(), objects, 1, WaitMode::Any, clock, kNever), STATUS_ABANDONED_WAIT_0);
    EXPECT_EQ(releaseMutant(mutant, currentThread()), STATUS_SUCCESS);
    EXPECT_EQ(waitForObjects(currentThread(), objects, 1, WaitMode::Any, clock, kNever), STATUS_WAIT_0);
    EXPECT_EQ(releaseMutant(mutant, currentThread()), STATUS_SUCCESS);
}

TEST(Dispatcher, TerminatedWaitsEndNowAndLaterWithoutTakingAnything)
{
    Clock clock;
    DispatcherHeader mutant{};
    initializeMutant(mutant, nullptr);
    DispatcherHeader other{};
    initializeEvent(other, true, false);
    std::atomic<ThreadContext*> waiter{nullptr};
    std::atomic<NTSTATUS> first{0}, second{0};
    std::thread t([&] {
        ThreadContext& self = currentThread();
        // Holds the mutant so that the All wait below cannot be satisfied by it alone.
        DispatcherHeader* own[] = {&mutant};
        waitForObjects(self, own, 1, WaitMode::Any, clock, kNever);
        releaseMutant(mutant, self);
        waiter = &self;
        DispatcherHeader* both[] = {&mutant, &other};
        first = waitForObjects(self, both, 2, WaitMode::All, clock, kNever);
        // Every later wait ends at once too, even one that could be satisfied.
        second = waitForObjects(self, own, 1, WaitMode::Any, clock, kNever);
    });
    while (!waiter.load() || waiterCount(other) == 0) std::this_thread::yield();
    terminateWaits(*waiter.load(), STATUS_CANCELLED);
    t.join();
    EXPECT_EQ(first.load(), STATUS_CANCELLED);
    EXPECT_EQ(second.load(), STATUS_CANCELLED);
    EXPECT_EQ(waiterCount(other), 0u);
    EXPECT_EQ(mutant.owner, nullptr);  // the terminated waits took nothing
}

TEST(Dispatcher, WaitAllWithADuplicateIsRefused)
{
    DispatcherHeader ev;
    initializeEvent(ev, true, true);
    Clock clock;
    DispatcherHeader* objects[] = {&ev, &ev};
    EXPECT_EQ(waitForObjects(currentThread(), objects, 2, WaitMode::All, clock, kNever), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(waitForObjects(currentThread(), objects, 2, WaitMode::Any, clock, kNever), STATUS_WAIT_0);
}

// Many threads hand one auto-reset event around, mixed with wait-all over a semaphore and a mutant:
// every signal is consumed exactly once and the mutant guards its counter.
TEST(Dispatcher, ContentionKeepsEverySignalAndExclusion)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    DispatcherHeader mutant, semaphore;
    initializeMutant(mutant, nullptr);
    initializeSemaphore(semaphore, 0, kThreads * kRounds);
    Clock clock;
    long counter = 0;
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                DispatcherHeader* objects[] = {&semaphore, &mutant};
                ASSERT_EQ(waitForObjects(currentThread(), objects, 2, WaitMode::All, clock, kNever), STATUS_WAIT_0);
                EXPECT_EQ(inside.fetch_add(1), 0);
                ++counter;
                inside.fetch_sub(1);
                ASSERT_EQ(releaseMutant(mutant, currentThread()), STATUS_SUCCESS);
            }
        });
    }
    for (int i = 0; i < kThreads * kRounds; ++i) ASSERT_EQ(releaseSemaphore(semaphore, 1, nullptr), STATUS_SUCCESS);
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(readState(semaphore), 0);
}

}  // namespace
