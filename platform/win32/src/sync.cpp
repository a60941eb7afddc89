// Handles, events, mutexes, semaphores and waits.
#include "common.h"
#include "sim/thread.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Win32 sets the last error on every create: 0, or ERROR_ALREADY_EXISTS when an existing object opened.
HANDLE finishCreate(DWORD error, HandleValue h)
{
    // Both codes come with a usable handle, so both count as success here. Any other code yields a
    // null handle, not INVALID_HANDLE_VALUE.
    if (error == ERROR_SUCCESS || error == ERROR_ALREADY_EXISTS) {
        // Written on success too. Otherwise an ERROR_ALREADY_EXISTS left by an earlier call would
        // make a newly created object look like one that was merely opened.
        SetLastError(error);
        return toHandle(h);
    }
    return fail<HANDLE>(error, nullptr);
}

// Unlike finishCreate, this leaves the last error untouched on success, and ERROR_ALREADY_EXISTS
// would count as a failure here.
HANDLE finishOpen(DWORD error, HandleValue h)
{
    if (error != ERROR_SUCCESS) return fail<HANDLE>(error, nullptr);
    return toHandle(h);
}

// Turns a system call's error code into the Win32 BOOL convention. On success the thread's last
// error keeps its old value.
BOOL finishBool(DWORD error)
{
    return error == ERROR_SUCCESS ? TRUE : fail<BOOL>(error, FALSE);
}

}  // namespace

extern "C" {

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    // These two run before the close, whatever its outcome. Placed after it, they would be skipped
    // for a handle that closeDriveFile takes, because that path returns early.
    forgetSnapshot(toValue(hObject));
    forgetToken(toValue(hObject));
    // A handle that closeDriveFile accepts is finished here and must not go on to the system call
    // as well.
    if (closeDriveFile(hObject)) return TRUE;
    return finishBool(systemCalls().closeHandle(toValue(hObject)));
}

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                            DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions)
{
    // The result goes to a local first, so the caller's variable is not written when the call
    // fails.
    HandleValue out = 0;
    const DWORD e = systemCalls().duplicateHandle(toValue(hSourceProcessHandle), toValue(hSourceHandle), toValue(hTargetProcessHandle),
                                                  dwDesiredAccess, bInheritHandle != FALSE, dwOptions, out);
    if (e != ERROR_SUCCESS) return fail<BOOL>(e, FALSE);
    // A null target pointer is accepted: the duplication has already taken place, and the call
    // still reports TRUE.
    if (lpTargetHandle) *lpTargetHandle = toHandle(out);
    return TRUE;
}

HANDLE WINAPI GetCurrentProcess()
{
    // A fixed pseudo handle, produced without a system call. It stands for whichever process uses
    // it, so it does not identify this process to another one.
    return toHandle(kCurrentProcessHandle);
}

HANDLE WINAPI GetCurrentThread()
{
    // As with the process, the constant means the thread that uses it. Another thread needs a real
    // handle, made with DuplicateHandle.
    return toHandle(kCurrentThreadHandle);
}

DWORD WINAPI GetCurrentProcessId()
{
    return systemCalls().processId();
}

DWORD WINAPI GetCurrentThreadId()
{
    return systemCalls().threadId();
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    HandleValue h = 0;
    // The security attributes are ignored. Comparing with FALSE turns any nonzero BOOL, such as 2,
    // into true.
    const DWORD e = systemCalls().createEvent(view(lpName), bManualReset != FALSE, bInitialState != FALSE, h);
    return finishCreate(e, h);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
{
    const std::u16string name = widen(lpName);
    // The test is on lpName, not on the widened text: widen turns null into an empty string, whose
    // c_str() is not null, and an unnamed event would then arrive with a name pointer. The local
    // string must outlive the call, since only its pointer is passed.
    return CreateEventW(sa, bManualReset, bInitialState, lpName ? name.c_str() : nullptr);
}

HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    HandleValue h = 0;
    // Events, mutexes and semaphores share this system call. The kind argument is what tells them
    // apart, so it must match the function's own type.
    const DWORD e = systemCalls().openSyncObject(SyncObjectKind::Event, dwDesiredAccess, bInheritHandle != FALSE, view(lpName), h);
    return finishOpen(e, h);
}

HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName)
{
    const std::u16string name = widen(lpName);
    return OpenEventW(dwDesiredAccess, bInheritHandle, lpName ? name.c_str() : nullptr);
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    return finishBool(systemCalls().eventOperation(toValue(hEvent), EventOperation::Set));
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    return finishBool(systemCalls().eventOperation(toValue(hEvent), EventOperation::Reset));
}

BOOL WINAPI PulseEvent(HANDLE hEvent)
{
    return finishBool(systemCalls().eventOperation(toValue(hEvent), EventOperation::Pulse));
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    HandleValue h = 0;
    // An existing mutex of that name also comes back as a success. The caller learns of it through
    // the last error that finishCreate sets.
    const DWORD e = systemCalls().createMutex(view(lpName), bInitialOwner != FALSE, h);
    return finishCreate(e, h);
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, LPCSTR lpName)
{
    const std::u16string name = widen(lpName);
    return CreateMutexW(sa, bInitialOwner, lpName ? name.c_str() : nullptr);
}

HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    HandleValue h = 0;
    const DWORD e = systemCalls().openSyncObject(SyncObjectKind::Mutex, dwDesiredAccess, bInheritHandle != FALSE, view(lpName), h);
    return finishOpen(e, h);
}

HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName)
{
    const std::u16string name = widen(lpName);
    return OpenMutexW(dwDesiredAccess, bInheritHandle, lpName ? name.c_str() : nullptr);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex)
{
    return finishBool(systemCalls().releaseMutex(toValue(hMutex)));
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName)
{
    HandleValue h = 0;
    // The counts are passed on as given, with no range check at this level. A refusal arrives as
    // the error code in e.
    const DWORD e = systemCalls().createSemaphore(view(lpName), lInitialCount, lMaximumCount, h);
    return finishCreate(e, h);
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName)
{
    const std::u16string name = widen(lpName);
    return CreateSemaphoreW(sa, lInitialCount, lMaximumCount, lpName ? name.c_str() : nullptr);
}

HANDLE WINAPI OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    HandleValue h = 0;
    const DWORD e = systemCalls().openSyncObject(SyncObjectKind::Semaphore, dwDesiredAccess, bInheritHandle != FALSE, view(lpName), h);
    return finishOpen(e, h);
}

HANDLE WINAPI OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName)
{
    const std::u16string name = widen(lpName);
    return OpenSemaphoreW(dwDesiredAccess, bInheritHandle, lpName ? name.c_str() : nullptr);
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount)
{
    // Gives the system call a place to write even when the caller passes no lpPreviousCount, and
    // keeps the caller's variable unchanged on failure.
    LONG previous = 0;
    const DWORD e = systemCalls().releaseSemaphore(toValue(hSemaphore), lReleaseCount, previous);
    if (e != ERROR_SUCCESS) return fail<BOOL>(e, FALSE);
    if (lpPreviousCount) *lpPreviousCount = previous;
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    // The upper bound also protects the fixed array below: MAXIMUM_WAIT_OBJECTS handles fill it
    // exactly, and one more is refused before anything is copied.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) return fail<DWORD>(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    HandleValue values[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) values[i] = toValue(lpHandles[i]);
    DWORD result = WAIT_FAILED;
    // Two outcomes come back: e says whether the wait could be carried out, and result holds the
    // value for the caller. Entries of values past nCount stay uninitialized, so the count must go
    // along with the array.
    const DWORD e = systemCalls().wait(values, nCount, bWaitAll != FALSE, dwMilliseconds, result);
    if (e != ERROR_SUCCESS) return fail<DWORD>(e, WAIT_FAILED);
    return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    const HandleValue v = toValue(hHandle);
    DWORD result = WAIT_FAILED;
    // The local serves as an array of one. With a single handle, waiting for any and waiting for
    // all are the same, so the flag can be false.
    const DWORD e = systemCalls().wait(&v, 1, false, dwMilliseconds, result);
    if (e != ERROR_SUCCESS) return fail<DWORD>(e, WAIT_FAILED);
    return result;
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    systemCalls().sleep(dwMilliseconds);
}

}  // extern "C"
