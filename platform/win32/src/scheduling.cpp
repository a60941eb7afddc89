// Scheduling requests recorded for tests: the multimedia class scheduler (behind the "avrt.dll"
// stand-in) and the timer resolution.
#include "jmwin32/scheduling.h"

#include <mmsystem.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "common.h"
#include "sim/thread.h"

namespace {

constexpr DWORD kErrorInvalidTaskName = 1550;  // ERROR_INVALID_TASK_NAME

std::mutex gMutex;
std::vector<jmwin32::testing::MmcssThread> gThreads;
std::vector<jmwin32::testing::TimerPeriodCall> gPeriods;
jmwin32::testing::AvrtSwitches gSwitches;
bool gAnySwitch = false;
std::vector<jmwin32::testing::AffinityCall> gAffinity;
std::vector<jmwin32::testing::PriorityBoostCall> gBoosts;
// The processors of the machine, as the process's affinity mask.
constexpr DWORD_PTR kProcessAffinity = 0xFF;

// A registration's handle: its index in gThreads + 1, so that null stays the failure.
jmwin32::testing::MmcssThread* registration(HANDLE h)
{
    const auto i = reinterpret_cast<std::uintptr_t>(h);
    if (i == 0 || i > gThreads.size()) return nullptr;
    return &gThreads[i - 1];
}

// The calling thread's scheduling in the multimedia scheduler's real-time band (on), or back at
// what its own priority gives it (off); through the daemon its thread there too.
void runsInRealTimeBand(bool on)
{
    int priority = 0;
    // A machine that is gone leaves the thread as it was: the registration itself is kept.
    (void)sim::systemCalls().setRealTimeBand(on, priority);
}

}  // namespace

namespace jmwin32::testing {

void setAvrtSwitches(const AvrtSwitches& switches)
{
    std::lock_guard<std::mutex> g(gMutex);
    gSwitches = switches;
    gAnySwitch = switches.libraryMissing || !switches.missingFunction.empty() || switches.registrationFails;
}

std::vector<MmcssThread> mmcssThreads()
{
    std::lock_guard<std::mutex> g(gMutex);
    return gThreads;
}

std::vector<TimerPeriodCall> timerPeriodCalls()
{
    std::lock_guard<std::mutex> g(gMutex);
    return gPeriods;
}

std::vector<AffinityCall> affinityCalls()
{
    std::lock_guard<std::mutex> g(gMutex);
    return gAffinity;
}

std::vector<PriorityBoostCall> priorityBoostCalls()
{
    std::lock_guard<std::mutex> g(gMutex);
    return gBoosts;
}

void clearSchedulingRecords()
{
    std::lock_guard<std::mutex> g(gMutex);
    gAffinity.clear();
    gBoosts.clear();
    gThreads.clear();
    gPeriods.clear();
    gSwitches = AvrtSwitches{};
    gAnySwitch = false;
}

std::uint64_t hostTimeSliceOfANewThread(int priority)
{
    std::atomic<std::uint64_t> slice{0};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            static_cast<std::atomic<std::uint64_t>*>(p)->store(sim::hostTimeSlice(0));
            return 0;
        },
        &slice, CREATE_SUSPENDED, nullptr);
    if (!t) return 0;
    const bool ran = SetThreadPriority(t, priority) && ResumeThread(t) == 1 && WaitForSingleObject(t, 20000) == WAIT_OBJECT_0;
    if (!ran) TerminateThread(t, 0);  // one that has not run yet ends without running
    CloseHandle(t);
    return ran ? slice.load() : 0;
}

}  // namespace jmwin32::testing

namespace sim::win32 {

HANDLE avSetMmThreadCharacteristics(const char* task, DWORD* taskIndex)
{
    if (!task || !taskIndex) return fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    HANDLE registered = nullptr;
    {
        std::lock_guard<std::mutex> g(gMutex);
        if (gSwitches.registrationFails) return fail<HANDLE>(kErrorInvalidTaskName, nullptr);
        jmwin32::testing::MmcssThread t;
        t.processId = GetCurrentProcessId();
        t.threadId = GetCurrentThreadId();
        t.task = task;
        t.taskIndex = *taskIndex ? *taskIndex : static_cast<DWORD>(gThreads.size() + 1);
        t.registered = true;
        *taskIndex = t.taskIndex;
        gThreads.push_back(t);
        registered = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(gThreads.size()));
    }
    // The scheduler runs a registered thread in its real-time band, above every thread of the
    // ordinary priorities, without changing the priority the thread reports: here, the host's
    // scheduling of the time-critical priority (see sim::applyHostPriority) until it is reverted.
    runsInRealTimeBand(true);
    return registered;
}

BOOL avSetMmThreadPriority(HANDLE avrt, int priority)
{
    std::lock_guard<std::mutex> g(gMutex);
    auto* t = registration(avrt);
    if (!t || !t->registered) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (priority < -1 || priority > 2) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    t->priority = priority;
    return TRUE;
}

BOOL avRevertMmThreadCharacteristics(HANDLE avrt)
{
    bool own = false;
    {
        std::lock_guard<std::mutex> g(gMutex);
        auto* t = registration(avrt);
        if (!t || !t->registered) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
        t->registered = false;
        own = t->threadId == GetCurrentThreadId();  // another thread's revert leaves its scheduling alone
    }
    if (own) runsInRealTimeBand(false);
    return TRUE;
}

bool hiddenByTest(const std::string& moduleStem, const char* exportName)
{
    std::lock_guard<std::mutex> g(gMutex);
    if (!gAnySwitch || moduleStem != "avrt") return false;
    if (!exportName) return gSwitches.libraryMissing;
    return gSwitches.missingFunction == exportName;
}

void recordTimerPeriod(UINT period, bool begin)
{
    std::lock_guard<std::mutex> g(gMutex);
    gPeriods.push_back(jmwin32::testing::TimerPeriodCall{GetCurrentProcessId(), GetCurrentThreadId(), period, begin});
}

}  // namespace sim::win32

using sim::win32::fail;

extern "C" {

DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask)
{
    if (!hThread) return fail<DWORD_PTR>(ERROR_INVALID_HANDLE, 0);
    if (dwThreadAffinityMask == 0 || (dwThreadAffinityMask & ~kProcessAffinity) != 0) return fail<DWORD_PTR>(ERROR_INVALID_PARAMETER, 0);
    std::lock_guard<std::mutex> g(gMutex);
    DWORD_PTR previous = kProcessAffinity;
    for (const auto& call : gAffinity)
        if (call.thread == hThread) previous = call.mask;
    gAffinity.push_back({hThread, dwThreadAffinityMask});
    return previous;
}

BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, DWORD_PTR* lpProcessAffinityMask, DWORD_PTR* lpSystemAffinityMask)
{
    if (!hProcess) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!lpProcessAffinityMask || !lpSystemAffinityMask) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *lpProcessAffinityMask = kProcessAffinity;
    *lpSystemAffinityMask = kProcessAffinity;
    return TRUE;
}

BOOL WINAPI SetProcessPriorityBoost(HANDLE hProcess, BOOL bDisablePriorityBoost)
{
    if (!hProcess) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> g(gMutex);
    gBoosts.push_back({hProcess, bDisablePriorityBoost != FALSE});
    return TRUE;
}

BOOL WINAPI IsDebuggerPresent()
{
    return FALSE;
}

}  // extern "C"
