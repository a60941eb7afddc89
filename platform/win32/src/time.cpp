// Time: the machine's clock.
#include <mmsystem.h>

#include "common.h"
#include "sim/clock.h"

using namespace sim;

extern "C" {

DWORD WINAPI GetTickCount()
{
    return static_cast<DWORD>(systemCalls().clockNow() / kNsPerMs);
}

ULONGLONG WINAPI GetTickCount64()
{
    return static_cast<ULONGLONG>(systemCalls().clockNow() / kNsPerMs);
}

DWORD WINAPI timeGetTime()
{
    return GetTickCount();
}

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod)
{
    if (uPeriod == 0) return TIMERR_NOCANDO;
    sim::win32::recordTimerPeriod(uPeriod, true);
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod)
{
    if (uPeriod == 0) return TIMERR_NOCANDO;
    sim::win32::recordTimerPeriod(uPeriod, false);
    return TIMERR_NOERROR;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (!lpPerformanceCount) return sim::win32::fail<BOOL>(ERROR_NOACCESS, FALSE);
    lpPerformanceCount->QuadPart = systemCalls().clockNow() / 100;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (!lpFrequency) return sim::win32::fail<BOOL>(ERROR_NOACCESS, FALSE);
    lpFrequency->QuadPart = 10'000'000;
    return TRUE;
}

}  // extern "C"
