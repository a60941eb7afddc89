/*
 * These tests drive the Win32 events, mutexes, semaphores, waits and Sleep against a simulated
 * machine. The fixture puts the test thread into one simulated process, and the helper threads
 * enter a process through their own ProcessScope before they make a call. Where a test needs a
 * thread to be blocked already, it polls the object's waiter count or waits for the clock to hold
 * a timer instead of sleeping and hoping. Handles belong to the process that made them, so a test
 * with a second process uses and closes its handles under that process's scope.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "sim/testing.h"

namespace {

// Each test gets its own machine and a simulated process on the test thread.
struct Sync : ::testing::Test {
    // The order of the three members matters: the process is made from the machine and the scope
    // from the process. Destruction runs backwards, so the scope ends first and the machine goes
    // last.
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"sync_test.exe");
    sim::ProcessScope scope{process};

    // Threads blocked on the object behind h.
    std::uint32_t waiters(HANDLE h)
    {
        // The lookup uses the fixture's process, so h must be a handle of that process. A failed
        // lookup fails the test and counts as 0 waiters, which would keep a caller's polling loop
        // spinning.
        sim::Ref<sim::Object> o;
        EXPECT_EQ(process->handles().reference(reinterpret_cast<sim::HandleValue>(h), nullptr, 0, o), 0u);
        return o ? sim::waiterCount(*o->dispatcherHeader()) : 0;
    }
};

TEST_F(Sync, AutoResetReleasesOneWaitManualResetStaysSignalled)
{
    // secondWait is the result of a second zero wait after a single SetEvent: the first wait uses
    // up an auto-reset signal, while a manual-reset event still reads as signalled.
    const struct {
        BOOL manual;
        DWORD secondWait;
    } cases[] = {{FALSE, WAIT_TIMEOUT}, {TRUE, WAIT_OBJECT_0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manual ? "manual" : "auto");
        HANDLE e = CreateEventW(nullptr, c.manual, FALSE, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ASSERT_TRUE(SetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
        // For the auto-reset event this resets an event that is already unset, which must succeed
        // too; for the manual one it is what ends the signal.
        ASSERT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(CloseHandle(e));
    }
}

TEST_F(Sync, PulseEventReleasesWaitersPresentAndLeavesTheEventReset)
{
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE e = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::atomic<int> released{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&] {
                sim::ProcessScope s(process);
                // The wait is bounded because in the auto-reset case two of the three threads are
                // never released; with INFINITE the joins below would hang.
                if (WaitForSingleObject(e, 2000) == WAIT_OBJECT_0) ++released;
            });
        }
        while (waiters(e) < 3) std::this_thread::yield();
        // A pulse is not remembered, so it may come only after all three threads are counted as
        // waiting. Sent earlier, it would miss the late ones and they would time out.
        ASSERT_TRUE(PulseEvent(e));
        for (auto& t : threads) t.join();
        EXPECT_EQ(released.load(), manual ? 3 : 1);
        // Holds for both kinds: even the manual-reset event must not stay signalled after the
        // pulse.
        EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        CloseHandle(e);
    }
}

// Creating a name that exists opens the same object and sets ERROR_ALREADY_EXISTS (183), in the same
// and in another simulated process; the first create sets 0.
TEST_F(Sync, NamedObjectsAreSharedAndSecondCreateReports183)
{
    auto other = machine.createProcess(u"other.exe");
    // The prefix of kind selects the check further down: names that begin with "event" are tested
    // by signalling, the others by taking the object. A new event row must keep that prefix.
    struct Case {
        const char* kind;
        std::function<HANDLE()> create;
        std::function<HANDLE()> open;
    } cases[] = {
        {"event W", [] { return CreateEventW(nullptr, TRUE, FALSE, u"JmTestEvent"); },
         [] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, u"JmTestEvent"); }},
        {"event A", [] { return CreateEventA(nullptr, TRUE, FALSE, "JmTestEventA"); },
         [] { return OpenEventA(EVENT_ALL_ACCESS, FALSE, "JmTestEventA"); }},
        {"mutex W", [] { return CreateMutexW(nullptr, FALSE, u"JmTestMutex"); },
         [] { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"JmTestMutex"); }},
        {"mutex A", [] { return CreateMutexA(nullptr, FALSE, "JmTestMutexA"); },
         [] { return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "JmTestMutexA"); }},
        {"semaphore", [] { return CreateSemaphoreW(nullptr, 1, 5, u"JmTestSemaphore"); },
         [] { return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"JmTestSemaphore"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A value that no create sets, so the 0 read below must have been written by the create
        // and is not left over from before.
        SetLastError(1234);
        HANDLE first = c.create();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(GetLastError(), 0u);
        HANDLE second = c.create();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_NE(first, second);
        HANDLE inOther;
        {
            // Moves the test thread into the other process for this block. inOther is a handle of
            // that process, so each later use of it needs such a scope again.
            sim::ProcessScope s(other);
            inOther = c.create();
            ASSERT_NE(inOther, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
            HANDLE opened = c.open();
            ASSERT_NE(opened, nullptr);
            CloseHandle(opened);
        }
        // One object: a signal through one handle is seen through the other.
        if (std::string(c.kind).rfind("event", 0) == 0) {
            // The events are manual-reset and start unset, so the wait in the other process can
            // succeed only through this signal.
            SetEvent(first);
            sim::ProcessScope s(other);
            EXPECT_EQ(WaitForSingleObject(inOther, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        } else {
            // This wait takes the object: the mutex becomes owned by the test thread, and the
            // semaphore's count goes from 1 to 0. Either way the other process must then time out.
            EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_OBJECT_0));
            // The attempt runs on a thread of its own because a mutex lets its owner in again, so
            // a wait by the owner would prove nothing.
            std::thread t([&] {
                sim::ProcessScope s(other);
                EXPECT_EQ(WaitForSingleObject(inOther, 0), static_cast<DWORD>(WAIT_TIMEOUT));
            });
            t.join();
        }
        CloseHandle(first);
        CloseHandle(second);
        sim::ProcessScope s(other);
        CloseHandle(inOther);
    }
    // With every handle closed the name is gone.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"JmTestEvent"), nullptr);
    // The handles of both processes had to be closed for this, since one left open would keep the
    // name alive and the open would succeed.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Sync, NameHeldByAnotherKindFailsWith6AndSessionPrefixesNameOneObject)
{
    // The event is made with the Global prefix and then looked for under the bare name and the
    // Local prefix. Events and mutexes share one set of names, so the mutex calls find the event
    // and fail with the wrong kind.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Global\\JmShared");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"JmShared"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"JmShared"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Opens the event made above in spite of the different prefix, which the signal set through
    // local and seen through e confirms.
    HANDLE local = CreateEventW(nullptr, TRUE, FALSE, u"Local\\JmShared");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(local);
    EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"jmshared"), nullptr);  // names are case-sensitive
    CloseHandle(local);
    CloseHandle(e);
}

TEST_F(Sync, OpenedWithoutModifyRightTheEventCannotBeSet)
{
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"JmRights");
    // This handle carries the right to wait and nothing else, although the event itself was
    // created with full rights in the same process.
    HANDLE syncOnly = OpenEventW(SYNCHRONIZE, FALSE, u"JmRights");
    ASSERT_NE(syncOnly, nullptr);
    EXPECT_FALSE(SetEvent(syncOnly));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A time-out shows two things: waiting is allowed through this handle, and the refused
    // SetEvent did not signal the event.
    EXPECT_EQ(WaitForSingleObject(syncOnly, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(syncOnly);
    CloseHandle(e);
}

TEST_F(Sync, WaitAnyReturnsTheLowestSignalledIndex)
{
    // signalled lists the indexes in the order they are set. For {2, 1} the answer is index 1
    // although 2 was set first, so the position in the array decides and not the time of the
    // signal.
    const struct {
        std::vector<int> signalled;
        DWORD expected;
    } cases[] = {
        {{}, WAIT_TIMEOUT}, {{0}, WAIT_OBJECT_0}, {{3}, WAIT_OBJECT_0 + 3}, {{2, 1}, WAIT_OBJECT_0 + 1}, {{3, 0, 2}, WAIT_OBJECT_0},
    };
    for (const auto& c : cases) {
        HANDLE h[4];
        for (auto& e : h) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (int i : c.signalled) SetEvent(h[i]);
        EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 0), c.expected);
        for (auto& e : h) CloseHandle(e);
    }
}

TEST_F(Sync, WaitAllTakesEveryObjectAtOnceOrNone)
{
    // One object is ready and the other is not, so the wait-all below must fail without taking the
    // ready one.
    HANDLE autoEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manualEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE h[] = {autoEvent, manualEvent};
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // not consumed by the failed wait-all
    // The single wait above used up the signal, so it is set again before the waiter starts.
    SetEvent(autoEvent);
    std::atomic<DWORD> result{0xdead};
    std::thread waiter([&] {
        sim::ProcessScope s(process);
        result = WaitForMultipleObjects(2, h, TRUE, INFINITE);
    });
    // The result is the same whether the waiter is blocked by now or has not begun: the auto-reset
    // signal stays until both objects can be taken together.
    SetEvent(manualEvent);
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed by the wait-all
    CloseHandle(autoEvent);
    CloseHandle(manualEvent);
}

TEST_F(Sync, MutexIsRecursiveAndOnlyItsOwnerReleasesIt)
{
    // Created as owned, so the recursion count is already 1 before the first wait.
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // recursion 2
    std::thread other([&] {
        sim::ProcessScope s(process);
        EXPECT_FALSE(ReleaseMutex(m));
        // The last error is kept per thread, so it has to be read on the thread whose release
        // failed.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
        EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    });
    other.join();
    // Two releases match the initial ownership and the wait. The third finds the mutex without an
    // owner, and even the former owner is refused.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(m);
}

// Ends while still owning the mutex, which is the purpose here: a ReleaseMutex would leave nothing
// abandoned. The result of the wait becomes the thread's exit code.
DWORD WINAPI takeMutexAndEnd(LPVOID p)
{
    return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
}

// A thread that ends holding a mutex abandons it: the next owner gets WAIT_ABANDONED once.
TEST_F(Sync, MutexOfAnEndedThreadIsAbandonedToTheNextWaiter)
{
    const char* kinds[] = {"CreateThread", "std::thread", "blocked waiter"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
        if (std::string(kind) == "CreateThread") {
            HANDLE t = CreateThread(nullptr, 0, takeMutexAndEnd, m, 0, nullptr);
            // The mutex counts as abandoned only once its owner has ended, so the thread's end is
            // awaited before the zero wait on m.
            ASSERT_EQ(WaitForSingleObject(t, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
            CloseHandle(t);
            EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_ABANDONED));
        } else if (std::string(kind) == "std::thread") {
            std::thread([&] {
                sim::ProcessScope s(process);
                EXPECT_EQ(WaitForSingleObject(m, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
            }).join();
            EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_ABANDONED));
        } else {
            HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            // Manual-reset, because one SetEvent has to satisfy both the owner's wait and the
            // waiter's.
            HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            std::thread owner([&] {
                sim::ProcessScope s(process);
                WaitForSingleObject(m, INFINITE);
                SetEvent(taken);
                WaitForSingleObject(finish, INFINITE);
            });
            // Makes sure the owner holds m before the waiter starts. Otherwise the waiter could
            // get m first and would see no abandonment.
            WaitForSingleObject(taken, INFINITE);
            std::atomic<DWORD> result{0xdead};
            std::thread waiter([&] {
                sim::ProcessScope s(process);
                HANDLE h[] = {finish, m};
                result = WaitForMultipleObjects(2, h, TRUE, 5000);  // both: the owner's end releases m
                // The mutex is released before this thread ends; if not, it would be abandoned a
                // second time and the test thread's wait below would report that instead of a
                // plain success.
                if (result == WAIT_ABANDONED_0 + 1) ReleaseMutex(m);
            });
            while (waiters(m) < 1) std::this_thread::yield();
            // Ends the owner's wait, and with it the thread that holds m. The waiter is known to
            // be queued on m by then.
            SetEvent(finish);
            owner.join();
            waiter.join();
            EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_ABANDONED_0 + 1));
            CloseHandle(taken);
            CloseHandle(finish);
            EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // abandonment reported once
        }
        // Each branch leaves m owned once by the test thread, so a single release is enough here.
        EXPECT_TRUE(ReleaseMutex(m));
        CloseHandle(m);
    }
}

TEST_F(Sync, SemaphoreCountsAndRefusesPostsPastItsMaximum)
{
    // The count starts at 1 of 2. The first post makes it 2 and reports 1 as the previous count;
    // another would make 3 and is refused without changing it, so exactly two waits succeed
    // afterwards.
    HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(s);
    // A starting count of 3 above the maximum of 2 is refused at creation.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A 20 s wait ends at once when the clock is advanced past it, and never before.
TEST_F(Sync, TimeOutsFollowTheManualClock)
{
    sim::ManualClock clock(machine);
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE h[] = {e, e};
    struct Case {
        const char* what;
        std::function<DWORD()> wait;
    } cases[] = {
        {"WaitForSingleObject", [&] { return WaitForSingleObject(e, 20000); }},
        {"WaitForMultipleObjects", [&] { return WaitForMultipleObjects(2, h, FALSE, 20000); }},
        {"Sleep",
         [&] {
             // Sleep returns nothing, so the case reports a time-out itself and can share the
             // checks of the real waits.
             Sleep(20000);
             return static_cast<DWORD>(WAIT_TIMEOUT);
         }},
    };
    for (const auto& w : cases) {
        SCOPED_TRACE(w.what);
        const std::int64_t start = clock.now();
        std::atomic<bool> done{false};
        // result and endedAt are plain variables, read only after the join; done is atomic because
        // it is read while the thread may still be running.
        DWORD result = 0;
        std::int64_t endedAt = 0;
        const auto realStart = std::chrono::steady_clock::now();
        std::thread t([&] {
            sim::ProcessScope s(process);
            result = w.wait();
            endedAt = clock.now();
            done = true;
        });
        // The thread must have its timer in place before the clock moves. If the clock were
        // advanced first, the 20 s would count from the later time and the join would never
        // return.
        ASSERT_TRUE(clock.waitForTimers(1));
        clock.advance(std::chrono::milliseconds(19999));
        EXPECT_FALSE(done.load());
        clock.advance(std::chrono::milliseconds(1));
        t.join();
        EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(endedAt - start, 20 * sim::kNsPerSecond);
        // Measured in real time: 20 simulated seconds must pass without the thread sleeping
        // through them.
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
    }
    EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // a zero wait needs no clock
    CloseHandle(e);
}

// Many threads contend for one mutex, fed through a semaphore.
TEST_F(Sync, ContentionKeepsExclusionAndLosesNoSignal)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 1500;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The maximum equals the total number of posts, 8 * 1500 = 12000, so no post can be refused
    // even if no thread has taken an item yet.
    HANDLE items = CreateSemaphoreW(nullptr, 0, kThreads * kRounds, nullptr);
    // Not atomic on purpose: only the mutex protects it, so a failure of exclusion can show as a
    // total below 12000.
    long counter = 0;
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            sim::ProcessScope s(process);
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(WaitForSingleObject(items, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
                ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
                // fetch_add returns the value from before, so anything but 0 means another thread
                // is between the wait and the release.
                EXPECT_EQ(inside.fetch_add(1), 0);
                ++counter;
                inside.fetch_sub(1);
                ASSERT_TRUE(ReleaseMutex(mutex));
            }
        });
    }
    for (int i = 0; i < kThreads * kRounds; ++i) ASSERT_TRUE(ReleaseSemaphore(items, 1, nullptr));
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, kThreads * kRounds);
    // Each post was matched by one wait, so nothing may be left in the semaphore.
    EXPECT_EQ(WaitForSingleObject(items, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(mutex);
    CloseHandle(items);
}

}  // namespace
