// The library state and the handler lists under threads of their own, against jmdbus on the default
// bed. One source for the main build and the transfer library's build of the classes: both share
// the process-wide state's start and end and the message thread's lists.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib1394/testing/lib1394_testing.h"
#include "jmdbus/testing/threads_asleep.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;

class Handlers : public LibraryBed {
public:
    // Runs a and b on two threads of the test's process released at one instant, moving the clock
    // on until both have returned.
    template <class A, class B>
    void atOnce(A a, B b)
    {
        std::atomic<int> ready{0}, done{0};
        std::atomic<bool> go{false};
        auto body = [&](auto fn) {
            sim::ProcessScope s(process);
            ++ready;
            while (!go.load()) {}
            fn();
            ++done;
        };
        std::thread ta(body, a), tb(body, b);
        while (ready.load() < 2) std::this_thread::yield();
        go = true;
        while (done.load() < 2) step();
        ta.join();
        tb.join();
    }
};

ULONG makeRoot(std::unique_ptr<C1394>& out)
{
    try {
        out = std::make_unique<C1394>();
        return 0;
    } catch (ULONG e) {
        return e;
    }
}

// Two root objects made on two threads at once (the transfer library makes one per root object on
// its caller's thread, beside the connection manager's) share one started library state: the
// message thread runs, the interfaces are open, both users are counted. Destroyed at once, the
// last of them ends it. Repeated, as the two starts meet at a different point each time.
TEST_F(Handlers, TwoRootObjectsMadeAtOnceShareOneStartedLibrary)
{
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<C1394> a, b;
        ULONG ea = ~0u, eb = ~0u;
        atOnce([&] { ea = makeRoot(a); }, [&] { eb = makeRoot(b); });
        ASSERT_EQ(ea, 0u);
        ASSERT_EQ(eb, 0u);
        ASSERT_EQ(a->ctrl(), b->ctrl());
        C1394Ctrl* ctrl = a->ctrl();
        EXPECT_EQ(ctrl->useCount, 2);
        EXPECT_FALSE(ctrl->GetNodeTable()->isClosed());
        EXPECT_NE(ctrl->GetPostThreadId(), 0u);
        ULONG count = 0;
        EXPECT_EQ(a->GetInterfaces(0, nullptr, &count), 0u);
        EXPECT_EQ(count, 1u);
        atOnce([&] { a.reset(); }, [&] { b.reset(); });
        ASSERT_EQ(C1394Ctrl::Instance(), nullptr);
        if (HasFailure()) return;
    }
}

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
};

void blockingReset(void* context)
{
    auto* g = static_cast<Gate*>(context);
    std::unique_lock l(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(l, [g] { return g->open; });
}

// A bus-reset handler's remove returns only once the message thread has left that handler: its
// caller frees the handler's context next (a port of the transfer library deletes itself).
TEST_F(Handlers, RemovingABusResetHandlerWaitsForItsRunningCall)
{
    openAll();
    Gate gate;
    ASSERT_EQ(bus->AddBusResetHandler(blockingReset, &gate), 0u);
    buses->bed().bus().resetBus();
    ASSERT_TRUE(settle([&] {
        std::lock_guard l(gate.m);
        return gate.entered;
    }));
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        sim::ProcessScope s(process);
        EXPECT_EQ(bus->RemoveBusResetHandler(blockingReset, &gate), 0u);
        returned = true;
    });
    // The remover has returned by now, or sleeps on the list's lock.
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep());
    EXPECT_FALSE(returned.load());
    {
        std::lock_guard l(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    remover.join();
    EXPECT_TRUE(returned.load());
    // Gone from the list: the next reset does not call it.
    gate.entered = false;
    resetAndSettle();
    EXPECT_FALSE(gate.entered);
}

}  // namespace
