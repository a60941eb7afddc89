// The dispatcher as the kernel layer uses it: headers embedded in caller memory.
#include <gtest/gtest.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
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

// ---- remote waits (a simhost daemon thread's wait for its client) ---------------------------------

// A client's wake word: the result arrives there, and the client sleeping on it is woken.
struct Word {
    std::atomic<std::int32_t> value{kWaitPending};
    // Sleeps (a shared futex, as the client does) until the word changes; the value.
    std::int32_t waitForResult()
    {
        std::int32_t v;
        while ((v = value.load()) == kWaitPending) {
            timespec ts{0, 10'000'000};
            syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&value), FUTEX_WAIT, kWaitPending, &ts, nullptr, 0);
        }
        return v;
    }
};

// Whoever ends a remote wait tells the word: a signaller on another thread (the waiting thread does
// not sleep in it and is free meanwhile), the wait's time-out on the manual clock, terminateWaits,
// and endRemoteWait itself; a wait that is over at once reports its status and leaves the word alone.
TEST(Dispatcher, RemoteWaitsTellTheirWordWhoeverEndsThem)
{
    Clock clock;
    clock.setManual(true);
    DispatcherHeader ev, mutant;
    initializeEvent(ev, false, false);
    initializeMutant(mutant, nullptr);
    ThreadContext& me = currentThread();
    DispatcherHeader* objects[] = {&ev, &mutant};

    // Satisfied by a setter: the mutant is taken for this thread, which owns it afterwards.
    {
        Word word;
        RemoteWait wait;
        ASSERT_EQ(beginRemoteWait(me, wait, objects, 2, WaitMode::All, clock, kNever, &word.value), kWaitPending);
        EXPECT_EQ(waiterCount(ev), 1u);
        std::thread setter([&] { setEvent(ev); });
        EXPECT_EQ(word.waitForResult(), STATUS_WAIT_0);
        setter.join();
        EXPECT_EQ(endRemoteWait(me, wait, STATUS_CANCELLED), STATUS_WAIT_0);
        EXPECT_EQ(readState(mutant), 0);  // owned once
        EXPECT_EQ(releaseMutant(mutant, me), STATUS_SUCCESS);
        EXPECT_EQ(readState(ev), 0);
    }
    // Over at once: the status comes back, the word is not touched.
    {
        Word word;
        RemoteWait wait;
        setEvent(ev);
        EXPECT_EQ(beginRemoteWait(me, wait, objects, 1, WaitMode::Any, clock, kNever, &word.value), STATUS_WAIT_0);
        EXPECT_EQ(word.value.load(), kWaitPending);
        EXPECT_EQ(beginRemoteWait(me, wait, objects, 1, WaitMode::Any, clock, clock.now(), &word.value), STATUS_TIMEOUT);
        DispatcherHeader* twice[] = {&ev, &ev};
        EXPECT_EQ(beginRemoteWait(me, wait, twice, 2, WaitMode::All, clock, kNever, &word.value), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(endRemoteWait(me, wait, STATUS_CANCELLED), STATUS_CANCELLED);  // not active: nothing to end
    }
    // Timed out by the clock, at its deadline and not before.
    {
        Word word;
        RemoteWait wait;
        ASSERT_EQ(beginRemoteWait(me, wait, objects, 1, WaitMode::Any, clock, clock.now() + 5 * kNsPerSecond, &word.value), kWaitPending);
        clock.advance(5 * kNsPerSecond - 1);
        EXPECT_EQ(word.value.load(), kWaitPending);
        clock.advance(1);
        EXPECT_EQ(word.waitForResult(), STATUS_TIMEOUT);
        EXPECT_EQ(endRemoteWait(me, wait, STATUS_CANCELLED), STATUS_TIMEOUT);
        EXPECT_EQ(waiterCount(ev), 0u);
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
    // Ended by its own thread before anything came: the word hears the status given.
    {
        Word word;
        RemoteWait wait;
        ASSERT_EQ(beginRemoteWait(me, wait, objects, 1, WaitMode::Any, clock, clock.now() + kNsPerSecond, &word.value), kWaitPending);
        EXPECT_EQ(endRemoteWait(me, wait, STATUS_CANCELLED), STATUS_CANCELLED);
        EXPECT_EQ(word.value.load(), STATUS_CANCELLED);
        EXPECT_EQ(waiterCount(ev), 0u);
        EXPECT_EQ(clock.pendingTimers(), 0u);
        setEvent(ev);  // nobody takes it now
        EXPECT_EQ(readState(ev), 1);
        resetEvent(ev);
    }
    // Cut by terminateWaits (the client hung up), and so is every later one.
    std::thread other([&] {
        ThreadContext& t = currentThread();
        Word word;
        RemoteWait wait;
        ASSERT_EQ(beginRemoteWait(t, wait, objects, 1, WaitMode::Any, clock, kNever, &word.value), kWaitPending);
        std::thread cutter([&] { terminateWaits(t, STATUS_CANCELLED); });
        EXPECT_EQ(word.waitForResult(), STATUS_CANCELLED);
        cutter.join();
        EXPECT_EQ(endRemoteWait(t, wait, STATUS_TIMEOUT), STATUS_CANCELLED);
        Word again;
        EXPECT_EQ(beginRemoteWait(t, wait, objects, 1, WaitMode::Any, clock, kNever, &again.value), STATUS_CANCELLED);
    });
    other.join();
    EXPECT_EQ(waiterCount(ev), 0u);
}

// Signallers racing the waiting thread's end of its remote waits: each wait ends exactly once (its
// word told once, with the signal or with the end's status) and no signal is lost (ThreadSanitizer:
// the wait blocks stay the waiting thread's until the end returns).
TEST(Dispatcher, RemoteWaitsRacingTheirSignallersEndOnce)
{
    Clock clock;
    DispatcherHeader ev;
    initializeEvent(ev, false, false);
    DispatcherHeader* objects[] = {&ev};
    ThreadContext& me = currentThread();
    int signalled = 0, ended = 0, left = 0;
    for (int round = 0; round < 1000; ++round) {
        Word word;
        auto wait = std::make_unique<RemoteWait>();
        ASSERT_EQ(beginRemoteWait(me, *wait, objects, 1, WaitMode::Any, clock, kNever, &word.value), kWaitPending);
        std::thread setter([&] { setEvent(ev); });
        if (round % 3 == 0) std::this_thread::yield();
        const NTSTATUS s = endRemoteWait(me, *wait, STATUS_CANCELLED);
        wait.reset();  // its blocks are gone: nothing may touch them now
        setter.join();
        EXPECT_EQ(word.value.load(), s);
        if (s == STATUS_WAIT_0) {
            ++signalled;
            EXPECT_EQ(readState(ev), 0);
        } else {
            EXPECT_EQ(s, STATUS_CANCELLED);
            ++ended;
            // The signal the wait did not take stays with the event.
            if (readState(ev) == 1) ++left;
            resetEvent(ev);
        }
    }
    EXPECT_EQ(ended, left);
    EXPECT_GT(signalled + ended, 0);
}
