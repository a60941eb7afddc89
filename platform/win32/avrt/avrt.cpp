// The "avrt.dll" stand-in: the multimedia class scheduler's three functions that the system uses.
// The scheduler itself is the Win32 layer's record (jmwin32/scheduling.h), where tests read what
// each thread asked and set the switches that make the library, a function or the registration
// fail.
#include <avrt.h>

#include "jmwin32/scheduling.h"

extern "C" {

JM_EXPORT HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR TaskName, LPDWORD TaskIndex)
{
    return sim::win32::avSetMmThreadCharacteristics(TaskName, TaskIndex);
}

JM_EXPORT BOOL WINAPI AvSetMmThreadPriority(HANDLE AvrtHandle, AVRT_PRIORITY Priority)
{
    return sim::win32::avSetMmThreadPriority(AvrtHandle, Priority);
}

JM_EXPORT BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle)
{
    return sim::win32::avRevertMmThreadCharacteristics(AvrtHandle);
}

}  // extern "C"
