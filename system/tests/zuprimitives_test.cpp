// The primitives between two simulated processes of one machine, under the manual clock.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sim/machine.h"
#include "sim/testing.h"
#include "zusystem/zuprimitives.h"

namespace {

using namespace std::chrono_literals;
using zusystem::CZuEvent;
using zusystem::CZuMutex;
using zusystem::CZuThread;

// The order of the members matters: the clock and the processes are built on the machine, and
// scope comes last, so it is left first, before the processes and the machine go. It makes the
// test's own thread run as the editor.
struct Primitives : ::testing::Test {
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::ManualClock clock{machine};
    sim::Ref<sim::Process> editor = machine.createProcess(u"HTEditor.exe", 32);
    sim::Ref<sim::Process> host = machine.createProcess(u"Host.exe", 64);
    sim::ProcessScope scope{editor};

    // Runs f on a thread of process p and waits for its end (the thread's owned mutexes are then
    // abandoned).
    template <class F>
    void inProcess(sim::Ref<sim::Process> p, F f)
    {
        // A new thread has to enter its process itself. The join lets f use the caller's locals by
        // reference and makes sure the thread has ended before the test goes on.
        std::thread t([&] {
            sim::ProcessScope s(p);
            f();
        });
        t.join();
    }
};

TEST_F(Primitives, AnEventNamedInAnotherProcessIsShared)
{
    CZuEvent mine;
    ASSERT_TRUE(mine.create("jm.zu.shared", TRUE));
    inProcess(host, [] {
        CZuEvent theirs;
        ASSERT_TRUE(theirs.create("jm.zu.shared", FALSE));  // opens the existing one, manual reset as created
        theirs.set();
        EXPECT_TRUE(theirs.waitFor(0));
        // The second wait would fail on an auto-reset event, which the first wait would have
        // reset; the FALSE passed by the host has no effect on an existing event.
        EXPECT_TRUE(theirs.waitFor(0)) << "the creator's manual reset";
        CZuEvent opened;
        EXPECT_TRUE(opened.open("jm.zu.shared"));
        // opened held a good handle until now; the failed open drops that one too.
        EXPECT_FALSE(opened.open("jm.zu.none"));
        EXPECT_EQ(opened.wait(0), WAIT_FAILED) << "a failed open leaves no handle";
    });
    // The host has closed its handles, but mine kept the event alive, and still set.
    EXPECT_EQ(mine.wait(0), WAIT_OBJECT_0);
    mine.reset();
    EXPECT_FALSE(mine.waitFor(0));
    mine.signal();
    EXPECT_TRUE(mine.waitFor(0));
    mine.close();
    EXPECT_EQ(mine.wait(0), WAIT_FAILED);
}

TEST_F(Primitives, TimedWaitsRunOnTheMachinesClock)
{
    CZuEvent e;
    ASSERT_TRUE(e.create("jm.zu.timed", FALSE));
    // A value that no wait returns, so it shows that the wait is still running.
    std::atomic<DWORD> result{0xFFFF};
    std::thread t([&] {
        sim::ProcessScope s(editor);
        result = e.wait(500);
    });
    // The clock may move only after the wait has registered its timer. Otherwise the 500 ms would
    // start late, the last 1 ms would not end them and the join would hang.
    ASSERT_TRUE(clock.waitForTimers(1));
    clock.advance(499ms);
    EXPECT_EQ(result, 0xFFFFu);
    clock.advance(1ms);
    t.join();
    EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
}

// An owner that ended leaves the mutex abandoned: lock says false, wait says WAIT_ABANDONED.
TEST_F(Primitives, AbandonedMutex)
{
    // m stays open for the whole test, so the mutex outlives the host's handles and can be found
    // abandoned.
    CZuMutex m;
    ASSERT_TRUE(m.create("jm.zu.mutex"));
    ASSERT_NE(m.handle(), nullptr);
    ASSERT_NE(m.handle()->handle(), nullptr);
    auto abandon = [&] {
        inProcess(host, [] {
            CZuMutex theirs;
            ASSERT_TRUE(theirs.open("jm.zu.mutex"));
            ASSERT_EQ(theirs.wait(0), WAIT_OBJECT_0);
            theirs.close();  // the thread ends still owning it
        });
    };
    abandon();
    // False does not mean that the lock was missed: this thread owns the mutex and must release
    // it, or the host's wait in the next abandon() would fail.
    EXPECT_FALSE(m.lock(0));  // obtained, but abandoned
    m.release();
    abandon();
    EXPECT_EQ(m.wait(0), static_cast<DWORD>(WAIT_ABANDONED));
    m.release();
    // The abandoned state is reported to one wait only; after that and a release the mutex is
    // ordinary again.
    EXPECT_TRUE(m.lock(0));
    m.release();
    inProcess(host, [] {
        CZuMutex theirs;
        ASSERT_TRUE(theirs.create("jm.zu.mutex"));
        EXPECT_TRUE(theirs.lock(0));
        theirs.release();
    });
}

// Both events are manual reset and start unset: running tells the test that the thread has begun,
// go holds it until the checks on a live thread are made.
struct Gate {
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Gate()
    {
        CloseHandle(running);
        CloseHandle(go);
    }
};

DWORD WINAPI returnSeven(LPVOID p)
{
    auto* gate = static_cast<Gate*>(p);
    SetEvent(gate->running);
    WaitForSingleObject(gate->go, INFINITE);
    return 7;
}

TEST_F(Primitives, Threads)
{
    Gate gate;
    CZuThread t;
    EXPECT_EQ(t.threadId(), 0u);
    ASSERT_TRUE(t.create(returnSeven, &gate));
    ASSERT_EQ(WaitForSingleObject(gate.running, INFINITE), WAIT_OBJECT_0);
    EXPECT_NE(t.threadId(), 0u);
    EXPECT_TRUE(t.setPriority(THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(t.getPriority(), THREAD_PRIORITY_ABOVE_NORMAL);
    DWORD code = 0;
    EXPECT_TRUE(t.exitCode(&code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_FALSE(t.terminate()) << "a running thread cannot be terminated here";
    EXPECT_FALSE(t.join(0));
    SetEvent(gate.go);
    EXPECT_TRUE(t.join(INFINITE));
    // Joining does not use up the handle: waiting again works, and the exit code can be read until
    // close().
    EXPECT_TRUE(t.join(0)) << "an ended thread joins at once";
    EXPECT_TRUE(t.exitCode(&code));
    EXPECT_EQ(code, 7u);
    t.close();
    EXPECT_EQ(t.wait(0), WAIT_FAILED);
}

}  // namespace
