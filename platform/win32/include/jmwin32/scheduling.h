// What the Win32 stand-in records of the threads' scheduling requests, for tests: registrations
// with the multimedia class scheduler (the "avrt.dll" stand-in) and timer-resolution requests
// (timeBeginPeriod/timeEndPeriod), and the switches that make the scheduler's library fail the
// way it can on a real system. Records are kept per OS process (a simhost client keeps its own).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jmwin32::testing {

// One thread's registration with the scheduler.
struct MmcssThread {
    DWORD processId = 0;
    DWORD threadId = 0;
    std::string task;  // AvSetMmThreadCharacteristicsA's task name
    DWORD taskIndex = 0;
    int priority = 0;         // the last AvSetMmThreadPriority (AVRT_PRIORITY_NORMAL until set)
    bool registered = false;  // false once reverted
};

// One timeBeginPeriod (begin) or timeEndPeriod call that was accepted.
struct TimerPeriodCall {
    DWORD processId = 0;
    DWORD threadId = 0;
    UINT period = 0;
    bool begin = false;
};

struct AvrtSwitches {
    bool libraryMissing = false;     // LoadLibrary("avrt.dll") fails with ERROR_MOD_NOT_FOUND
    std::string missingFunction{};   // GetProcAddress of this export of it fails
    bool registrationFails = false;  // AvSetMmThreadCharacteristicsA fails
};

JM_API void setAvrtSwitches(const AvrtSwitches& switches);

// One accepted SetThreadAffinityMask call, or one SetProcessPriorityBoost call.
struct AffinityCall {
    HANDLE thread = nullptr;
    DWORD_PTR mask = 0;
};
struct PriorityBoostCall {
    HANDLE process = nullptr;
    bool disabled = false;
};
JM_API std::vector<AffinityCall> affinityCalls();
JM_API std::vector<PriorityBoostCall> priorityBoostCalls();
// Every registration made since the last clear, in order.
JM_API std::vector<MmcssThread> mmcssThreads();
JM_API std::vector<TimerPeriodCall> timerPeriodCalls();
// Forgets the records (the affinity and boost calls too) and puts the switches back.
JM_API void clearSchedulingRecords();
// The host time slice (sim::hostTimeSlice) that a thread made suspended and given priority before
// it runs finds itself at once running; 0 when the thread could not be made, given the priority,
// resumed or waited for.
JM_API std::uint64_t hostTimeSliceOfANewThread(int priority);

}  // namespace jmwin32::testing

namespace sim::win32 {

// The avrt stand-in's functions (its exports call these).
JM_API HANDLE avSetMmThreadCharacteristics(const char* task, DWORD* taskIndex);
JM_API BOOL avSetMmThreadPriority(HANDLE avrt, int priority);
JM_API BOOL avRevertMmThreadCharacteristics(HANDLE avrt);
// Whether a test's switches hide the module (exportName null) or one of its exports.
JM_API bool hiddenByTest(const std::string& moduleStem, const char* exportName);

}  // namespace sim::win32
