// GUI time on the machine's manual clock: due timers fire in deadline order on the GUI thread.
#include <gtest/gtest.h>

#include <QThread>
#include <QTimerEvent>

#include <vector>

#include "qtwin/guitime.h"
#include "qtwin/testing.h"

namespace {

using qtwin::testing::advanceGui;
using namespace std::chrono_literals;

// Moves the machine's manual clock by hand and checks what comes due, so no test depends on real
// time passing. Each Recorder appends a Fired entry, the timer's id and the clock reading, to a
// log that recorders can share, which makes the log's order the order of firing. A Recorder needs
// its log set before its first timer comes due. GuiTimer and GuiElapsedTimer are checked against
// the same clock.
struct Fired {
    int id;
    std::int64_t at;
};

class Recorder : public QObject {
public:
    std::vector<Fired>* log = nullptr;
    int killAfter = 0;  // kills the timer inside its own event after that many
    int count = 0;

protected:
    void timerEvent(QTimerEvent* e) override
    {
        EXPECT_EQ(QThread::currentThread(), thread());
        log->push_back({e->timerId(), qtwin::GuiTime::nowMs()});
        // With killAfter at 0 the condition stops early, count stays 0 and the timer runs on.
        if (killAfter && ++count == killAfter) qtwin::GuiTime::killTimer(this, e->timerId());
    }
};

TEST(GuiTime, OneAdvanceFiresDueTimersInDeadlineOrder)
{
    ASSERT_NE(qtwin::GuiTime::clock(), nullptr);
    std::vector<Fired> log;
    Recorder a, b, c;
    a.log = b.log = c.log = &log;
    const std::int64_t t0 = qtwin::GuiTime::nowMs();
    const int slow = qtwin::GuiTime::startTimer(&a, 30);
    const int fast = qtwin::GuiTime::startTimer(&b, 10);
    const int mid = qtwin::GuiTime::startTimer(&c, 20);
    // One millisecond short of the earliest deadline, the 10 ms timer's.
    advanceGui(9ms);
    EXPECT_TRUE(log.empty());
    advanceGui(21ms);  // to t0 + 30
    // Equal deadlines run in the order the timers were (re)armed: the 20 ms timer was armed at 0,
    // the 10 ms timer's second period at 10.
    const std::vector<std::pair<int, std::int64_t>> expected = {{fast, 10}, {mid, 20}, {fast, 20}, {slow, 30}, {fast, 30}};
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].id, expected[i].first) << i;
        EXPECT_EQ(log[i].at - t0, expected[i].second) << i;
    }
    qtwin::GuiTime::killTimer(&a, slow);
    qtwin::GuiTime::killTimer(&b, fast);
    qtwin::GuiTime::killTimer(&c, mid);
    log.clear();
    advanceGui(100ms);
    EXPECT_TRUE(log.empty());
}

TEST(GuiTime, KilledInsideItsEventAndGoneWithItsObject)
{
    std::vector<Fired> log;
    Recorder r;
    r.log = &log;
    r.killAfter = 3;
    (void)qtwin::GuiTime::startTimer(&r, 50);
    // Room for 20 periods of 50 ms, but the third event kills the timer, so 3 entries remain.
    advanceGui(1000ms);
    EXPECT_EQ(log.size(), 3u);

    auto* gone = new Recorder;
    gone->log = &log;
    (void)qtwin::GuiTime::startTimer(gone, 10);
    delete gone;
    // Cleared after the delete, so an entry could only come from the advance below.
    log.clear();
    advanceGui(100ms);
    EXPECT_TRUE(log.empty());
}

TEST(GuiTime, TimerAndElapsedTimer)
{
    qtwin::GuiTimer timer;
    int timeouts = 0;
    QObject::connect(&timer, &qtwin::GuiTimer::timeout, [&] { ++timeouts; });
    timer.setSingleShot(true);
    timer.start(200);
    EXPECT_TRUE(timer.isActive());
    advanceGui(199ms);
    EXPECT_EQ(timeouts, 0);
    advanceGui(1ms);
    EXPECT_EQ(timeouts, 1);
    EXPECT_FALSE(timer.isActive());
    advanceGui(1000ms);
    EXPECT_EQ(timeouts, 1);

    timer.setSingleShot(false);
    timer.start(100);
    advanceGui(350ms);
    // The single shot's 1 plus the periods ending at 100, 200 and 300 ms; the one due at 400 is
    // not reached.
    EXPECT_EQ(timeouts, 4);
    timer.stop();

    qtwin::GuiElapsedTimer elapsed;
    EXPECT_FALSE(elapsed.valid());
    elapsed.start();
    advanceGui(123ms);
    EXPECT_EQ(elapsed.elapsed(), 123);
    // restart returns the old span and begins a new one at the same clock reading, hence the 0
    // that follows.
    EXPECT_EQ(elapsed.restart(), 123);
    EXPECT_EQ(elapsed.elapsed(), 0);
}

}  // namespace
