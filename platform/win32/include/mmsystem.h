// Multimedia timer functions: the machine's clock in milliseconds.
#pragma once

#include "windows.h"

using MMRESULT = UINT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

WINBASEAPI DWORD WINAPI timeGetTime();
// Timer resolution requests are accepted (and recorded for tests, jmwin32/scheduling.h); the
// machine's clock needs none.
WINBASEAPI MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
WINBASEAPI MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
