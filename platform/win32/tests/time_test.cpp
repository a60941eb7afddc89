/*
 * Checks that the tick counts, timeGetTime and the performance counter all follow one machine
 * clock, first stepped by hand, then running in real time across a Sleep.
 */
#include <gtest/gtest.h>

#include <mmsystem.h>
#include <windows.h>

#include "sim/testing.h"

namespace {

TEST(Time, TickCountsAndPerformanceCounterReadTheMachineClock)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"time_test.exe"));
    sim::ManualClock clock(machine);
    LARGE_INTEGER f, c0, c1;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10'000'000);
    const DWORD t0 = GetTickCount();
    const DWORD m0 = timeGetTime();
    const ULONGLONG t64 = GetTickCount64();
    QueryPerformanceCounter(&c0);
    // The exact differences below need a clock that stands still between the reads, so only this
    // step may move it.
    clock.advance(std::chrono::milliseconds(1500));
    QueryPerformanceCounter(&c1);
    EXPECT_EQ(GetTickCount() - t0, 1500u);
    EXPECT_EQ(timeGetTime() - m0, 1500u);
    EXPECT_EQ(GetTickCount64() - t64, 1500u);
    // 1.5 s at 10,000,000 counts per second gives 15,000,000 counts.
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, 15'000'000);
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
}

TEST(Time, RealTimeSleepTakesAtLeastItsTime)
{
    sim::Machine machine;
    sim::ProcessScope scope(machine.createProcess(u"time_test.exe"));
    LARGE_INTEGER c0, c1;
    QueryPerformanceCounter(&c0);
    Sleep(20);
    QueryPerformanceCounter(&c1);
    EXPECT_GE(c1.QuadPart - c0.QuadPart, 200'000);  // 20 ms at 10 MHz
}

}  // namespace
