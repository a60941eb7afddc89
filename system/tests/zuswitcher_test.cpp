// The editor's switcher and the host extension's side (a test double), in two simulated processes
// under the manual clock.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "sim/testing.h"
#include "zusystem/testing/zuswitcherhigh.h"
#include "zusystem/zuswitcher.h"

namespace {

using namespace std::chrono_literals;
using zusystem::CMySwitchHandler;
using zusystem::CZuSwitcherLow;
using zusystem::testing::CZuSwitcherHigh;

// Polls (real time) until done() holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A thread of one process that runs the jobs it is given, one after another (a mutex belongs to the
// thread that took it, so the host's side stays on one thread).
class ProcessThread {
public:
    explicit ProcessThread(sim::Ref<sim::Process> p)
        : thread_([this, p] {
              sim::ProcessScope s(p);
              for (;;) {
                  std::function<void()> job;
                  {
                      std::unique_lock<std::mutex> g(mutex_);
                      changed_.wait(g, [&] { return !jobs_.empty() || stop_; });
                      if (jobs_.empty()) return;
                      job = std::move(jobs_.front());
                      jobs_.erase(jobs_.begin());
                  }
                  job();
                  std::lock_guard<std::mutex> g(mutex_);
                  ++done_;
                  changed_.notify_all();
              }
          })
    {}
    ~ProcessThread() { end(); }
    // Queues a job; its number (1 for the first).
    std::size_t post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> g(mutex_);
        jobs_.push_back(std::move(job));
        changed_.notify_all();
        return ++posted_;
    }
    bool finished(std::size_t n)
    {
        std::lock_guard<std::mutex> g(mutex_);
        return done_ >= n;
    }
    // Waits (real time) for job n to end.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> g(mutex_);
        return changed_.wait_for(g, timeout, [&] { return done_ >= n; });
    }
    void end()
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> jobs_;
    std::size_t posted_ = 0, done_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

struct Switcher : ::testing::Test {
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    sim::ManualClock clock{machine};
    sim::Ref<sim::Process> editor = machine.createProcess(u"HTEditor.exe", 32);
    sim::Ref<sim::Process> hostProcess = machine.createProcess(u"Host.exe", 64);
    sim::ProcessScope scope{editor};

    std::mutex codesMutex;
    std::vector<std::uint32_t> codes;
    CMySwitchHandler* handler = nullptr;  // owned by the switcher once started
    std::unique_ptr<CZuSwitcherLow> switcher;

    static void notify(std::uint32_t code, void* context)
    {
        auto* self = static_cast<Switcher*>(context);
        std::lock_guard<std::mutex> g(self->codesMutex);
        self->codes.push_back(code);
    }
    std::vector<std::uint32_t> seen()
    {
        std::lock_guard<std::mutex> g(codesMutex);
        return codes;
    }
    bool seenCount(std::size_t n)
    {
        std::lock_guard<std::mutex> g(codesMutex);
        return codes.size() >= n;
    }
    void startEditor()
    {
        switcher = std::make_unique<CZuSwitcherLow>();
        handler = new CMySwitchHandler(notify, this);
        switcher->start(handler);
    }
    // Runs the machine's time on in small steps until done() holds (at most limit).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        return clock.advanceUntil(
            [&] {
                // Let the threads act on the present time before it moves on.
                for (int i = 0; i < 20 && !done(); ++i) std::this_thread::sleep_for(100us);
                return done();
            },
            10ms, limit);
    }
    void TearDown() override
    {
        // The switcher's end needs the machine's time to run on.
        std::atomic<bool> gone{false};
        std::thread t([&] {
            sim::ProcessScope s(editor);
            switcher.reset();
            gone = true;
        });
        runUntil([&] { return gone.load(); }, 60s);
        t.join();
    }
};

TEST_F(Switcher, TheEditorWaitsUntilTheHostLetsGo)
{
    std::unique_ptr<CZuSwitcherHigh> high;
    ProcessThread host(hostProcess);
    host.post([&] {
        high = std::make_unique<CZuSwitcherHigh>();
        EXPECT_EQ(high->acquire(), 0);  // nobody holds the units
    });
    ASSERT_TRUE(host.waitFor(1));
    startEditor();
    EXPECT_FALSE(runUntil([&] { return seenCount(1); }, 5s)) << "nothing while the host holds the units";
    const std::size_t released = host.post([&] { high.reset(); });
    ASSERT_TRUE(host.waitFor(released));
    ASSERT_TRUE(runUntil([&] { return seenCount(1); }, 1s));
    EXPECT_EQ(seen(), (std::vector<std::uint32_t>{CMySwitchHandler::kOwned}));
}

TEST_F(Switcher, TheHostAsksAndTheEditorLetsGoWhenItsHandlerIsDone)
{
    startEditor();
    ASSERT_TRUE(runUntil([&] { return seenCount(1); }));
    std::unique_ptr<CZuSwitcherHigh> high;
    ProcessThread host(hostProcess);
    std::atomic<int> result{-1};
    std::atomic<std::int64_t> asked{0}, obtained{0};
    testing::internal::CaptureStderr();
    const std::size_t acquired = host.post([&] {
        high = std::make_unique<CZuSwitcherHigh>();
        asked = clock.now();
        result = high->acquire();
        obtained = clock.now();
    });
    // The editor is asked (code 3); its event-1004 handler has let go of the units and sets the event.
    ASSERT_TRUE(eventually([&] { return seenCount(2); }));
    EXPECT_EQ(seen().back(), CMySwitchHandler::kReleaseRequested);
    EXPECT_FALSE(host.finished(acquired));
    handler->setHandOverEvent();
    ASSERT_TRUE(host.waitFor(acquired));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(obtained - asked, 0) << "released without the time-out";
    ASSERT_TRUE(runUntil([&] { return seenCount(3); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "will set.\ndid set.\n");
    EXPECT_EQ(seen(), (std::vector<std::uint32_t>{2, 3, 4}));
    // The host is done: the editor takes the units back.
    const std::size_t released = host.post([&] { high.reset(); });
    ASSERT_TRUE(host.waitFor(released));
    ASSERT_TRUE(runUntil([&] { return seenCount(4); }));
    EXPECT_EQ(seen().back(), CMySwitchHandler::kOwned);
}

// Without the handler's word the release goes on after 2000 ms, inside the host's 3000-ms wait.
TEST_F(Switcher, TheReleaseWaitEndsAfterTwoSeconds)
{
    startEditor();
    ASSERT_TRUE(runUntil([&] { return seenCount(1); }));
    std::unique_ptr<CZuSwitcherHigh> high;
    ProcessThread host(hostProcess);
    std::atomic<int> result{-1};
    std::atomic<std::int64_t> asked{0}, obtained{0};
    const std::size_t acquired = host.post([&] {
        high = std::make_unique<CZuSwitcherHigh>();
        asked = clock.now();
        result = high->acquire();
        obtained = clock.now();
    });
    ASSERT_TRUE(eventually([&] { return seenCount(2); }));
    ASSERT_TRUE(runUntil([&] { return host.finished(acquired); }));
    EXPECT_EQ(result, 0);
    const auto waited = std::chrono::nanoseconds(obtained - asked);
    EXPECT_GE(waited, 2000ms);
    EXPECT_LT(waited, 2100ms);
    EXPECT_TRUE(high->owned());
    ASSERT_TRUE(host.waitFor(host.post([&] { high.reset(); })));
}

// Destroyed while it waits for the host's word: it reports code 3, releases and ends without code 4.
TEST_F(Switcher, DestroyedWhileWaitingItReleasesWithoutCode4)
{
    startEditor();
    ASSERT_TRUE(runUntil([&] { return seenCount(1); }));
    ASSERT_TRUE(clock.waitForTimers(1));  // the switcher polls the event
    std::atomic<bool> gone{false};
    const std::int64_t begun = clock.now();
    std::thread t([&] {
        sim::ProcessScope s(editor);
        switcher.reset();
        gone = true;
    });
    ASSERT_TRUE(runUntil([&] { return gone.load(); }, 5s));
    t.join();
    // The cancel ends the release's wait: gone within the event poll, not after the hand-over time.
    EXPECT_LT(std::chrono::nanoseconds(clock.now() - begun), 1000ms);
    EXPECT_EQ(seen(), (std::vector<std::uint32_t>{2, 3}));
    // The mutex is free.
    ProcessThread host(hostProcess);
    std::atomic<int> result{-1};
    const std::size_t n = host.post([&] {
        CZuSwitcherHigh high;
        result = high.acquire();
    });
    ASSERT_TRUE(host.waitFor(n));
    EXPECT_EQ(result, 0);
}

// The host's thread ends while it holds the units: the editor takes them (abandoned) and reports 2.
TEST_F(Switcher, TheHostEndingWhileOwningGivesTheUnitsBack)
{
    auto host = std::make_unique<ProcessThread>(hostProcess);
    CZuSwitcherHigh* leaked = nullptr;  // its thread ends without releasing
    host->post([&] {
        leaked = new CZuSwitcherHigh;
        EXPECT_EQ(leaked->acquire(), 0);
    });
    ASSERT_TRUE(host->waitFor(1));
    startEditor();
    EXPECT_FALSE(runUntil([&] { return seenCount(1); }, 1s));
    host.reset();  // the thread ends owning the mutex
    ASSERT_TRUE(runUntil([&] { return seenCount(1); }, 2s));
    EXPECT_EQ(seen(), (std::vector<std::uint32_t>{CMySwitchHandler::kOwned}));
    {
        sim::ProcessScope s(hostProcess);
        delete leaked;  // its handles; it no longer owns anything
    }
}

// The editor's owning thread ends: the host counts the abandoned mutex as obtained and releases it later.
TEST_F(Switcher, AnAbandonedMutexIsTheHostsToo)
{
    zusystem::CZuMutex keep;  // keeps the object after its owner's thread
    ASSERT_TRUE(keep.create(zusystem::kEditorSwitchMutexName));
    {
        ProcessThread owner(editor);
        std::size_t n = owner.post([] {
            zusystem::CZuMutex m;
            ASSERT_TRUE(m.create(zusystem::kEditorSwitchMutexName));
            ASSERT_EQ(m.wait(0), WAIT_OBJECT_0);
        });
        ASSERT_TRUE(owner.waitFor(n));
    }
    std::unique_ptr<CZuSwitcherHigh> high;
    ProcessThread host(hostProcess);
    std::atomic<int> result{-1};
    std::size_t n = host.post([&] {
        high = std::make_unique<CZuSwitcherHigh>();
        result = high->acquire();
    });
    ASSERT_TRUE(host.waitFor(n));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(high->owned());
    startEditor();
    EXPECT_FALSE(runUntil([&] { return seenCount(1); }, 1s));
    n = host.post([&] { high.reset(); });
    ASSERT_TRUE(host.waitFor(n));
    ASSERT_TRUE(runUntil([&] { return seenCount(1); }, 1s));
}

}  // namespace
