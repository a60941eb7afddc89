// The multimedia class scheduler's user-mode API ("avrt.dll"): a thread registers with a task
// ("Pro Audio") and sets its priority within it. The library is a stand-in of its own
// (platform/win32/avrt), loaded with LoadLibrary; what it is asked is recorded for tests
// (jmwin32/scheduling.h).
#pragma once

#include "windows.h"

enum AVRT_PRIORITY { AVRT_PRIORITY_LOW = -1, AVRT_PRIORITY_NORMAL = 0, AVRT_PRIORITY_HIGH = 1, AVRT_PRIORITY_CRITICAL = 2 };

using PFN_AvSetMmThreadCharacteristicsA = HANDLE(WINAPI*)(LPCSTR TaskName, LPDWORD TaskIndex);
using PFN_AvSetMmThreadPriority = BOOL(WINAPI*)(HANDLE AvrtHandle, AVRT_PRIORITY Priority);
using PFN_AvRevertMmThreadCharacteristics = BOOL(WINAPI*)(HANDLE AvrtHandle);
