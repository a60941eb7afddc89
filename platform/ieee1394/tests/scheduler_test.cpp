#include <gtest/gtest.h>

#include <vector>

#include "sim1394/cycle.h"
#include "sim1394/scheduler.h"

namespace {

using sim::ManualScheduler;

TEST(ManualScheduler, RunsInDeadlineOrderWithTiesInScheduleOrder)
{
    ManualScheduler s;
    std::vector<int> order;
    std::vector<sim::Nanos> times;
    s.schedule(30, [&] {
        order.push_back(3);
        times.push_back(s.now());
    });
    s.schedule(10, [&] {
        order.push_back(1);
        times.push_back(s.now());
    });
    s.schedule(10, [&] {
        order.push_back(2);
        times.push_back(s.now());
    });
    s.advanceTo(25);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(times, (std::vector<sim::Nanos>{10, 10}));
    EXPECT_EQ(s.now(), 25u);
    s.advance(5);
    EXPECT_EQ(order.back(), 3);
    EXPECT_EQ(times.back(), 30u);
}

TEST(ManualScheduler, CancelAndNestedScheduling)
{
    ManualScheduler s;
    int ran = 0;
    auto id = s.schedule(5, [&] { ++ran; });
    EXPECT_TRUE(s.cancel(id));
    EXPECT_FALSE(s.cancel(id));
    // A callback that schedules another one due within the same advance.
    s.schedule(10, [&] { s.schedule(s.now() + 5, [&] { ran += 10; }); });
    s.advanceTo(20);
    EXPECT_EQ(ran, 10);
    EXPECT_EQ(s.pendingCount(), 0u);
    EXPECT_FALSE(s.runNext());
}

TEST(CycleTime, FieldsAndStamp)
{
    using namespace sim::ieee1394;
    CycleTime t = CycleTime::fromCycleIndex(11ull * 8000 + 11, 835);
    EXPECT_EQ(t.seconds, 11u);
    EXPECT_EQ(t.cycle, 11u);
    EXPECT_EQ(CycleTime::fromRaw(t.raw()).offset, 835u);
    EXPECT_EQ(t.stamp16(), (3u << 13) | 11u);
    EXPECT_EQ(CycleTime::fromCycleIndex(128ull * 8000).seconds, 0u);  // wraps after 128 s
    EXPECT_EQ(cycleTimeAt(125000 + 62500).offset, 1536u);
}

TEST(CycleTime, StartMatchUsesThreeSecondBitsAndCycle)
{
    using namespace sim::ieee1394;
    // After cycle 1000 of second 2, a start of (second 2, cycle 1016) is 16 cycles later.
    std::uint64_t now = 2 * 8000 + 1000;
    EXPECT_EQ(nextMatchingCycle(now, CycleTime{2, 1016, 0}), now + 16);
    // Second 10 matches as second 2 of the next 8-second period.
    EXPECT_EQ(nextMatchingCycle(now, CycleTime{10, 1000, 0}), now + 8 * 8000);
    // A start time already passed waits for the next period.
    EXPECT_EQ(nextMatchingCycle(now, CycleTime{2, 999, 0}), now - 1 + 8 * 8000);
}

}  // namespace
