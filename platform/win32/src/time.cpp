// Time: the machine's clock.
#include <mmsystem.h>

#include "common.h"
#include "sim/clock.h"

using namespace sim;

extern "C" {

// Answers the Win32 time calls from the machine's nanosecond clock, so tick counts, timeGetTime
// and the performance counter advance together. The timer period calls only record the request,
// and SystemTimeToFileTime is calendar arithmetic that does not read the clock. The 32-bit tick
// counts wrap after 2^32 ms, about 49.7 days.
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
    // Ticks of 100 ns, which must agree with the 10,000,000 per second that
    // QueryPerformanceFrequency reports.
    lpPerformanceCount->QuadPart = systemCalls().clockNow() / 100;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (!lpFrequency) return sim::win32::fail<BOOL>(ERROR_NOACCESS, FALSE);
    lpFrequency->QuadPart = 10'000'000;
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* t, LPFILETIME out)
{
    if (!t || !out) return sim::win32::fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = t->wYear, m = t->wMonth;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month range is tested before kDays is indexed with it.
    if (y < 1601 || y > 30827 || m < 1 || m > 12 || t->wDay < 1 || t->wDay > kDays[m - 1] + (m == 2 && leap ? 1 : 0) || t->wHour > 23 ||
        t->wMinute > 59 || t->wSecond > 59 || t->wMilliseconds > 999)
        return sim::win32::fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Days since 1601-01-01 (the civil-from-days count, years from March).
    const int yy = m <= 2 ? y - 1 : y;
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    // March counts as month 0, which puts the leap day at the end of the year: 1 January gives
    // (153 * 10 + 2) / 5 = 306.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t->wDay - 1;
    // For 1970-01-01, yy is 1969, era 4 and yoe 369, which gives 134774 days.
    const long long days = static_cast<long long>(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 584694;  // 1601-01-01 is day 0
    const unsigned long long ticks =
        ((static_cast<unsigned long long>(days) * 86400ull + t->wHour * 3600ull + t->wMinute * 60ull + t->wSecond) * 1000ull +
         t->wMilliseconds) *
        10000ull;
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

}  // extern "C"
