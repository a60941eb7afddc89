#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <tlhelp32.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "jmwin32/scheduling.h"
#include "sim/dispatcher.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/syncobjects.h"
#include "sim/thread.h"

namespace {

struct Threads : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"threads_test.exe");
    sim::ProcessScope scope{process};
};

struct Probe {
    HANDLE go = nullptr;
    std::atomic<DWORD> pid{0};
    std::atomic<DWORD> tid{0};
    std::atomic<bool> ran{false};
};

DWORD WINAPI probeThread(LPVOID p)
{
    auto* probe = static_cast<Probe*>(p);
    probe->ran = true;
    probe->pid = GetCurrentProcessId();
    probe->tid = GetCurrentThreadId();
    if (probe->go) WaitForSingleObject(probe->go, INFINITE);
    return 42;
}

TEST_F(Threads, SuspendedThreadRunsAfterResumeAndReportsItsExitCode)
{
    Probe probe;
    probe.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, probeThread, &probe, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(WaitForSingleObject(t, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(probe.ran.load());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_FALSE(SetThreadPriority(t, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(ResumeThread(t), 0u);
    SetEvent(probe.go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    // The thread ran in its creator's process, under the id CreateThread gave.
    EXPECT_EQ(probe.pid.load(), GetCurrentProcessId());
    EXPECT_EQ(probe.tid.load(), tid);
    CloseHandle(t);
    CloseHandle(probe.go);
}

TEST_F(Threads, TerminatingAThreadThatNeverRanEndsItWithTheGivenCode)
{
    Probe probe;
    HANDLE t = CreateThread(nullptr, 0, probeThread, &probe, CREATE_SUSPENDED, nullptr);
    ASSERT_TRUE(TerminateThread(t, 7));
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(probe.ran.load());
    CloseHandle(t);
}

TEST_F(Threads, PriorityOfTheCurrentThreadAndProcessClass)
{
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

// The host's share of a priority: a thread at THREAD_PRIORITY_HIGHEST or above gets the short time
// slice (its wake-up runs at once instead of behind the thread on its processor), below it the
// host's default; also for a thread given its priority before it ever ran.
TEST_F(Threads, AThreadAtHighestOrAboveGetsTheHostsShortTimeSlice)
{
    if (!sim::hostKeepsTimeSlices()) GTEST_SKIP() << "this host keeps no time slice a thread asks for";
    struct Case {
        int priority;
        bool shortSlice;
    } const cases[] = {{THREAD_PRIORITY_TIME_CRITICAL, true},
                       {THREAD_PRIORITY_HIGHEST, true},
                       {THREAD_PRIORITY_ABOVE_NORMAL, false},
                       {THREAD_PRIORITY_NORMAL, false},
                       {THREAD_PRIORITY_IDLE, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), c.priority));
        EXPECT_EQ(sim::hostTimeSlice(0) == sim::kLatencySliceNs, c.shortSlice) << c.priority;
    }
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));

    EXPECT_EQ(jmwin32::testing::hostTimeSliceOfANewThread(THREAD_PRIORITY_TIME_CRITICAL), sim::kLatencySliceNs);
}

// Whether OS thread tid of this process is asleep within 10 s (its state in /proc, polled in real
// time: the caller's own sleep lets a thread on its processor run).
bool osThreadSleeps(long tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        if (std::FILE* f = std::fopen(path, "r")) {
            char buffer[512] = {};
            const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
            std::fclose(f);
            buffer[n] = 0;
            const char* state = std::strrchr(buffer, ')');  // the name in parentheses may hold anything
            if (state && state[1] == ' ' && state[2] == 'S') return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// On one processor, a thread of higher priority that an event readies runs before the thread that
// set the event goes on, as the Windows dispatcher preempts for it.
TEST_F(Threads, AReadiedThreadOfHigherPriorityRunsBeforeTheSetterGoesOn)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // this thread and the ones it makes

    constexpr int kRounds = 20;
    struct Shared {
        HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        std::atomic<long> osThread{0};
        std::atomic<int> sequence{0};
        std::atomic<int> waiting{0};
        int woke[kRounds] = {};
    } shared;
    HANDLE waiter = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Shared*>(p);
            s->osThread = long(::syscall(SYS_gettid));
            for (int i = 0; i < kRounds; ++i) {
                s->waiting = i + 1;
                if (WaitForSingleObject(s->go, INFINITE) != WAIT_OBJECT_0) return 1;
                s->woke[i] = ++s->sequence;
            }
            return 0;
        },
        &shared, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(waiter, nullptr);
    ASSERT_TRUE(SetThreadPriority(waiter, THREAD_PRIORITY_TIME_CRITICAL));
    ResumeThread(waiter);
    int setterWentOn[kRounds] = {};
    // The event's dispatcher header, to see the waiter in its wait list: a thread asleep on any
    // other lock on its way into the wait (the machine's own, the sanitizers') shows the same sleeping
    // state, and a set that finds no waiter leaves the auto-reset event set for it to take later.
    sim::Ref<sim::Object> event;
    ASSERT_EQ(process->handles().reference(static_cast<sim::HandleValue>(reinterpret_cast<std::uintptr_t>(shared.go)), &sim::kEventType, 0,
                                           event),
              static_cast<DWORD>(ERROR_SUCCESS));
    sim::DispatcherHeader& header = static_cast<sim::EventObject&>(*event).header();
    for (int i = 0; i < kRounds; ++i) {
        while (shared.waiting.load() != i + 1) Sleep(1);
        // In the event's wait list, then asleep there: a set before it got there would find no
        // thread to ready.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sim::waiterCount(header) == 0 && std::chrono::steady_clock::now() < end) sched_yield();
        ASSERT_EQ(sim::waiterCount(header), 1u) << "round " << i;
        EXPECT_TRUE(osThreadSleeps(shared.osThread.load())) << "round " << i;
        SetEvent(shared.go);
        setterWentOn[i] = ++shared.sequence;
    }
    EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    for (int i = 0; i < kRounds; ++i) EXPECT_LT(shared.woke[i], setterWentOn[i]) << "round " << i;
    CloseHandle(waiter);
    CloseHandle(shared.go);
}

// The ids a fresh thread snapshot lists, in its order.
std::vector<DWORD> snapshotIds()
{
    std::vector<DWORD> ids;
    HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    EXPECT_NE(s, INVALID_HANDLE_VALUE);
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL more = Thread32First(s, &e); more; more = Thread32Next(s, &e)) {
        EXPECT_EQ(e.th32OwnerProcessID, GetCurrentProcessId());
        ids.push_back(e.th32ThreadID);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(CloseHandle(s));
    return ids;
}

// A thread snapshot lists the process's threads at that instant: the caller, a thread made
// suspended, a running one; a thread that has ended is gone from the next snapshot, one of another
// process never appears; the walk starts again with Thread32First; bad arguments are refused.
TEST_F(Threads, AThreadSnapshotListsTheProcesssThreadsOfThatInstant)
{
    Probe waiting, suspended;
    waiting.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD runningId = 0, suspendedId = 0;
    HANDLE running = CreateThread(nullptr, 0, probeThread, &waiting, 0, &runningId);
    HANDLE held = CreateThread(nullptr, 0, probeThread, &suspended, CREATE_SUSPENDED, &suspendedId);
    ASSERT_NE(running, nullptr);
    ASSERT_NE(held, nullptr);
    DWORD otherId = 0;
    {
        sim::ProcessScope other{machine.createProcess(u"other.exe")};
        Probe elsewhere;
        HANDLE t = CreateThread(nullptr, 0, probeThread, &elsewhere, CREATE_SUSPENDED, &otherId);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(TerminateThread(t, 1));
        EXPECT_EQ(WaitForSingleObject(t, 5000), static_cast<DWORD>(WAIT_OBJECT_0));  // its OS thread has gone
        EXPECT_TRUE(CloseHandle(t));
    }
    const std::vector<DWORD> ids = snapshotIds();
    for (DWORD id : {GetCurrentThreadId(), runningId, suspendedId}) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    EXPECT_EQ(std::find(ids.begin(), ids.end(), otherId), ids.end()) << "another process's thread";
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    EXPECT_TRUE(SetEvent(waiting.go));
    ASSERT_EQ(WaitForSingleObject(running, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    const std::vector<DWORD> after = snapshotIds();
    EXPECT_EQ(std::find(after.begin(), after.end(), runningId), after.end()) << "the ended thread is gone";
    EXPECT_NE(std::find(after.begin(), after.end(), suspendedId), after.end());

    // The walk again from its start; the argument checks; a closed snapshot.
    HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    ASSERT_TRUE(Thread32First(s, &e));
    const DWORD firstId = e.th32ThreadID;
    while (Thread32Next(s, &e)) {}
    ASSERT_TRUE(Thread32First(s, &e));
    EXPECT_EQ(e.th32ThreadID, firstId);
    THREADENTRY32 shortEntry{};
    shortEntry.dwSize = sizeof shortEntry - 4;
    EXPECT_FALSE(Thread32Next(s, &shortEntry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(Thread32Next(s, nullptr));
    EXPECT_FALSE(Thread32First(running, &e)) << "a thread handle is no snapshot";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(s));
    EXPECT_FALSE(Thread32First(s, &e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateToolhelp32Snapshot(0x00000002 /* processes */, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    EXPECT_TRUE(TerminateThread(held, 0));
    EXPECT_EQ(WaitForSingleObject(held, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(held));
    EXPECT_TRUE(CloseHandle(running));
    EXPECT_TRUE(CloseHandle(waiting.go));
}

TEST_F(Threads, CriticalSectionIsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
    LeaveCriticalSection(&cs);
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
    LeaveCriticalSection(&cs);
    std::thread([&] {
        EXPECT_TRUE(TryEnterCriticalSection(&cs));
        LeaveCriticalSection(&cs);
    }).join();

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8 * 20000);
    DeleteCriticalSection(&cs);
}

TEST_F(Threads, InterlockedOperationsReturnWhatWindowsReturns)
{
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 1), 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 100, 3), 10);  // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&v, 100, 10), 10);
    EXPECT_EQ(v, 100);
    LONGLONG w = 1;
    EXPECT_EQ(InterlockedCompareExchange64(&w, 2, 1), 1);
    EXPECT_EQ(w, 2);
    int x = 0, y = 0;
    PVOID p = &x;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &y, &x), &x);
    EXPECT_EQ(p, &y);

    LONG shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&shared);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared, 80000);
}

}  // namespace
