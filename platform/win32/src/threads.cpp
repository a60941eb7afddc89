// Threads and critical sections.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>
#include <memory>
#include <system_error>
#include <thread>

#include <tlhelp32.h>

#include "common.h"
#include "sim/process.h"
#include "sim/thread.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Implements Win32 threads, priorities, critical sections and thread snapshots on top of the
// machine's system calls. CreateThread first makes the machine's thread object, then starts a
// detached std::thread whose runThread joins the creator's process, attaches to the thread id,
// runs the routine and records its exit code. Critical sections live in the caller's memory and go
// to the kernel's futex only under contention. Snapshots pair a machine handle with a list of
// thread ids in a table guarded by one mutex.
struct StartInfo {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    DWORD threadId;
    Ref<Process> process;
};

void runThread(std::unique_ptr<StartInfo> start)
{
    // The new thread runs in its creator's process.
    setCurrentProcess(std::move(start->process));
    // The id was made by CreateThread before this std::thread existed, so the machine can refuse
    // it here. The routine is then not called and no exit code is set.
    if (!systemCalls().attachThread(start->threadId)) {
        setCurrentProcess(nullptr);  // terminated before it ran
        return;
    }
    const DWORD code = start->routine(start->parameter);
    systemCalls().setExitCode(code);
}

// Sleeps only while *word still equals expected. The kernel compares and queues in one step, so a
// release between the caller's exchange and this call is not missed. It can also return early, for
// example on a signal, so the caller must test the word again in a loop.
void futexWait(LONG* word, LONG expected)
{
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes at most one sleeper. That thread puts 2 back into the word when it takes the lock, so its
// own leave wakes the next one.
void futexWake(LONG* word)
{
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Critical sections are process-local: the owner is the local thread, without a system call.
HANDLE ownerTag()
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(sim::currentThread().id));
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId)
{
    if (!lpStartAddress) return fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    HandleValue handle = 0;
    DWORD threadId = 0;
    const DWORD e = systemCalls().createThread((dwCreationFlags & CREATE_SUSPENDED) != 0, handle, threadId);
    if (e != ERROR_SUCCESS) return fail<HANDLE>(e, nullptr);
    auto start = std::make_unique<StartInfo>(StartInfo{lpStartAddress, lpParameter, threadId, currentProcessRef()});
    // std::thread throws when the OS gives no thread. The machine's thread object exists by then,
    // so it is terminated and its handle closed; otherwise it would stay behind with nothing to
    // run it.
    try {
        std::thread(runThread, std::move(start)).detach();
    } catch (const std::system_error&) {
        systemCalls().terminateThread(handle, 0);
        systemCalls().closeHandle(handle);
        return fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }
    // Written after the std::thread has started, so a failed start leaves the caller's variable
    // alone. The new routine may already be running and cannot count on seeing this value.
    if (lpThreadId) *lpThreadId = threadId;
    return toHandle(handle);
}

DWORD WINAPI ResumeThread(HANDLE hThread)
{
    DWORD previous = 0;
    const DWORD e = systemCalls().resumeThread(toValue(hThread), previous);
    // Failure is (DWORD)-1 because 0 is an ordinary previous count.
    return e == ERROR_SUCCESS ? previous : fail<DWORD>(e, static_cast<DWORD>(-1));
}

BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode)
{
    const DWORD e = systemCalls().terminateThread(toValue(hThread), dwExitCode);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    const DWORD e = systemCalls().setThreadPriority(toValue(hThread), nPriority);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

int WINAPI GetThreadPriority(HANDLE hThread)
{
    int priority = 0;
    const DWORD e = systemCalls().getThreadPriority(toValue(hThread), priority);
    return e == ERROR_SUCCESS ? priority : fail<int>(e, THREAD_PRIORITY_ERROR_RETURN);
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    if (!lpExitCode) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DWORD code = 0;
    const DWORD e = systemCalls().getExitCodeThread(toValue(hThread), code);
    if (e != ERROR_SUCCESS) return fail<BOOL>(e, FALSE);
    *lpExitCode = code;
    return TRUE;
}

DWORD WINAPI GetPriorityClass(HANDLE hProcess)
{
    DWORD c = 0;
    const DWORD e = systemCalls().getPriorityClass(toValue(hProcess), c);
    return e == ERROR_SUCCESS ? c : fail<DWORD>(e, 0);
}

BOOL WINAPI SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass)
{
    const DWORD e = systemCalls().setPriorityClass(toValue(hProcess), dwPriorityClass);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    *cs = CRITICAL_SECTION{};
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount)
{
    *cs = CRITICAL_SECTION{};
    cs->SpinCount = dwSpinCount;
    return TRUE;
}

// LockCount is 0 when free, 1 when held and 2 when held with possible sleepers. An uncontended
// enter is a single exchange from 0 to 1, without a system call.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    const HANDLE me = ownerTag();
    // OwningThread can equal this thread's tag only if this thread stored it, so a relaxed load is
    // enough: a stale value from another thread just fails the test.
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == me) {
        ++cs->RecursionCount;
        return;
    }
    LONG expected = 0;
    if (!__atomic_compare_exchange_n(&cs->LockCount, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        // Spin briefly, then sleep on the lock word (2 = held with waiters).
        const ULONG_PTR spins = cs->SpinCount ? cs->SpinCount : 100;
        bool taken = false;
        for (ULONG_PTR i = 0; i < spins && !taken; ++i) {
            expected = 0;
            taken = __atomic_compare_exchange_n(&cs->LockCount, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
        }
        // Writes 2 even when it gets the lock, since others may still be asleep; at worst that
        // costs one needless wake. Example: A holds 1, B swaps in 2, reads 1 and sleeps; A leaves,
        // reads 2 and wakes B; B swaps in 2, reads 0 and owns the lock.
        if (!taken) {
            while (__atomic_exchange_n(&cs->LockCount, 2, __ATOMIC_ACQUIRE) != 0) futexWait(&cs->LockCount, 2);
        }
    }
    __atomic_store_n(&cs->OwningThread, me, __ATOMIC_RELAXED);
    cs->RecursionCount = 1;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    const HANDLE me = ownerTag();
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == me) {
        ++cs->RecursionCount;
        return TRUE;
    }
    LONG expected = 0;
    if (!__atomic_compare_exchange_n(&cs->LockCount, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return FALSE;
    __atomic_store_n(&cs->OwningThread, me, __ATOMIC_RELAXED);
    cs->RecursionCount = 1;
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) != ownerTag()) return;  // not held by this thread
    if (--cs->RecursionCount > 0) return;
    // The owner is cleared before the lock word. After the exchange another thread may already
    // have stored its own tag, and a late clear would wipe it out.
    __atomic_store_n(&cs->OwningThread, nullptr, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&cs->LockCount, 0, __ATOMIC_RELEASE) == 2) futexWake(&cs->LockCount);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    *cs = CRITICAL_SECTION{};
}

}  // extern "C"

// --- thread snapshots ----------------------------------------------------------------------------

namespace {

// The open thread snapshots of this OS process, by handle: the ids and the walk's next index.
struct Snapshot {
    std::vector<DWORD> ids;
    DWORD process = 0;
    std::size_t next = 0;
};
// Guards the table and also each Snapshot's next index, which threadEntry advances.
std::mutex gSnapshotsMutex;
std::map<HandleValue, Snapshot>& snapshots()
{
    static std::map<HandleValue, Snapshot> map;
    return map;
}

// Serves both Thread32First and Thread32Next; first rewinds the walk, so one snapshot can be read
// again. With ids {7, 9}, First gives 7, Next gives 9, and a further Next fails with
// ERROR_NO_MORE_FILES.
BOOL threadEntry(HANDLE hSnapshot, LPTHREADENTRY32 lpte, bool first)
{
    if (!lpte || lpte->dwSize < sizeof(THREADENTRY32)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard<std::mutex> g(gSnapshotsMutex);
    const auto it = snapshots().find(toValue(hSnapshot));
    if (it == snapshots().end()) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    Snapshot& s = it->second;
    if (first) s.next = 0;
    if (s.next >= s.ids.size()) return fail<BOOL>(ERROR_NO_MORE_FILES, FALSE);
    lpte->cntUsage = 0;
    lpte->th32ThreadID = s.ids[s.next++];
    lpte->th32OwnerProcessID = s.process;
    lpte->tpBasePri = THREAD_PRIORITY_NORMAL + 8;  // the base priority of a normal-class process's thread
    lpte->tpDeltaPri = 0;
    lpte->dwFlags = 0;
    return TRUE;
}

}  // namespace

namespace sim::win32 {

// Drops the ids kept for a handle. A handle that is no snapshot erases nothing.
void forgetSnapshot(HandleValue handle)
{
    std::lock_guard<std::mutex> g(gSnapshotsMutex);
    snapshots().erase(handle);
}

}  // namespace sim::win32

extern "C" {

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD)
{
    if (dwFlags != TH32CS_SNAPTHREAD) return fail<HANDLE>(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
    Snapshot s;
    DWORD e = systemCalls().processThreads(s.ids);
    if (e != ERROR_SUCCESS) return fail<HANDLE>(e, INVALID_HANDLE_VALUE);
    s.process = systemCalls().processId();
    // The snapshot's handle: an object of the machine's, so that CloseHandle takes it as any other.
    HandleValue h = 0;
    e = systemCalls().createEvent(u"", true, false, h);
    if (e != ERROR_SUCCESS) return fail<HANDLE>(e, INVALID_HANDLE_VALUE);
    std::lock_guard<std::mutex> g(gSnapshotsMutex);
    snapshots()[h] = std::move(s);
    return toHandle(h);
}

BOOL WINAPI Thread32First(HANDLE hSnapshot, LPTHREADENTRY32 lpte)
{
    return threadEntry(hSnapshot, lpte, true);
}

BOOL WINAPI Thread32Next(HANDLE hSnapshot, LPTHREADENTRY32 lpte)
{
    return threadEntry(hSnapshot, lpte, false);
}

}  // extern "C"
