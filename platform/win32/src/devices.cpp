// Files on devices: CreateFile, DeviceIoControl, ReadFile/WriteFile, overlapped results, CancelIo and
// completion ports.
#include "common.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Turns a driver status into the Win32 result: TRUE for success, otherwise FALSE with the last
// error translated from the status.
BOOL finishIo(NTSTATUS s, ULONG_PTR information, LPDWORD bytes)
{
    // Tested first because STATUS_PENDING (0x00000103) also satisfies NT_SUCCESS; further down it
    // would be reported as a finished call. The caller's count is left untouched here.
    if (s == STATUS_PENDING) return fail<BOOL>(ERROR_IO_PENDING, FALSE);
    // NT_ERROR covers only the 0xC... statuses, so a warning keeps its count:
    // STATUS_BUFFER_OVERFLOW (0x80000005) returns FALSE with ERROR_MORE_DATA, yet *bytes still
    // tells how much arrived.
    if (bytes) *bytes = NT_ERROR(s) ? 0 : static_cast<DWORD>(information);
    if (NT_SUCCESS(s)) return TRUE;
    return fail<BOOL>(RtlNtStatusToDosError(s), FALSE);
}

BOOL io(HANDLE h, IoOperation op, DWORD code, LPCVOID in, DWORD inLength, LPVOID out, DWORD outLength, LPDWORD bytes, LPOVERLAPPED ov)
{
    // The target holds pointers into the caller's OVERLAPPED, so that structure must stay alive
    // and in place until a pending request completes.
    OverlappedTarget target;
    if (ov) {
        target.internal = &ov->Internal;
        target.internalHigh = &ov->InternalHigh;
        target.event = toValue(ov->hEvent);
        target.overlapped = reinterpret_cast<ULONG_PTR>(ov);
    }
    ULONG_PTR information = 0;
    const NTSTATUS s = systemCalls().deviceIo(toValue(h), op, code, in, inLength, out, outLength, ov ? &target : nullptr, information);
    return finishIo(s, information, bytes);
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE)
{
    if (!lpFileName || !*lpFileName) return fail<HANDLE>(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    // Drive paths branch off before the device call, and openDriveFile alone decides their result
    // and last error.
    if (driveLetterOf(lpFileName)) return openDriveFile(lpFileName, dwDesiredAccess, dwCreationDisposition);
    HandleValue h = 0;
    const NTSTATUS s = systemCalls().createFile(lpFileName, dwDesiredAccess, (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, h);
    if (!NT_SUCCESS(s)) return fail<HANDLE>(RtlNtStatusToDosError(s), INVALID_HANDLE_VALUE);
    // A successful device open also resets the last error, so a value left by an earlier call
    // can't be mistaken for this one's.
    SetLastError(ERROR_SUCCESS);
    return toHandle(h);
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                          DWORD flags, HANDLE tmpl)
{
    // Null is caught before widen; an empty name passes through and gets the same error from
    // CreateFileW.
    if (!lpFileName) return fail<HANDLE>(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    const std::u16string name = widen(lpFileName);
    return CreateFileW(name.c_str(), dwDesiredAccess, dwShareMode, sa, disposition, flags, tmpl);
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                            DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    return io(hDevice, IoOperation::DeviceControl, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned,
              lpOverlapped);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped)
{
    if (isDriveFile(hFile)) return driveFileIo(hFile, false, lpBuffer, n, lpNumberOfBytesRead);
    return io(hFile, IoOperation::Read, 0, nullptr, 0, lpBuffer, n, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    // The cast is there because driveFileIo takes one non-const buffer for both directions; true
    // selects writing.
    if (isDriveFile(hFile)) return driveFileIo(hFile, true, const_cast<void*>(lpBuffer), n, lpNumberOfBytesWritten);
    return io(hFile, IoOperation::Write, 0, lpBuffer, n, nullptr, 0, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED ov, LPDWORD bytes, BOOL bWait)
{
    if (!ov) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Reads Internal afresh on each call, cut to 32 bits so that 0xC0000120 becomes a negative
    // NTSTATUS. The acquire load comes before the InternalHigh read below, which can therefore be
    // relaxed.
    auto status = [&] { return static_cast<NTSTATUS>(static_cast<ULONG>(__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE))); };
    if (status() == STATUS_PENDING) {
        if (!bWait) return fail<BOOL>(ERROR_IO_INCOMPLETE, FALSE);
        // The low bit of hEvent is a flag that keeps the completion off a port, not part of the
        // handle, so it is cleared before waiting. Without an event the file handle itself is
        // waited on.
        HANDLE wait = ov->hEvent ? toHandle(toValue(ov->hEvent) & ~HandleValue(1)) : hFile;
        // A wake-up alone proves nothing, since other requests may signal the same handle; only
        // the status ends the loop.
        while (status() == STATUS_PENDING) {
            if (WaitForSingleObject(wait, INFINITE) == WAIT_FAILED) return FALSE;
        }
    }
    const NTSTATUS s = status();
    // Unlike finishIo, the count is stored for failed requests too.
    if (bytes) *bytes = static_cast<DWORD>(__atomic_load_n(&ov->InternalHigh, __ATOMIC_RELAXED));
    if (NT_SUCCESS(s)) return TRUE;
    return fail<BOOL>(RtlNtStatusToDosError(s), FALSE);
}

BOOL WINAPI CancelIo(HANDLE hFile)
{
    const DWORD e = systemCalls().cancelIo(toValue(hFile));
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort, ULONG_PTR CompletionKey, DWORD)
{
    // INVALID_HANDLE_VALUE and null both become 0, meaning no file: with no existing port this
    // asks for a new port alone.
    const HandleValue file = FileHandle == INVALID_HANDLE_VALUE ? 0 : toValue(FileHandle);
    if (!file && ExistingCompletionPort) return fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    HandleValue out = 0;
    const DWORD e = systemCalls().createIoCompletionPort(file, toValue(ExistingCompletionPort), CompletionKey, out);
    if (e != ERROR_SUCCESS) return fail<HANDLE>(e, nullptr);
    return toHandle(out);
}

BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* ov, DWORD dwMilliseconds)
{
    if (!bytes || !key || !ov) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    CompletionRecord p;
    const DWORD e = systemCalls().getQueuedCompletionStatus(toValue(CompletionPort), dwMilliseconds, p);
    // No packet was taken: the null *ov lets the caller tell this from a dequeued packet whose
    // request failed, which also returns FALSE but fills all three outputs.
    if (e != ERROR_SUCCESS) {
        *ov = nullptr;
        return fail<BOOL>(e, FALSE);
    }
    *bytes = static_cast<DWORD>(p.information);
    *key = p.key;
    *ov = reinterpret_cast<LPOVERLAPPED>(p.overlapped);
    if (NT_SUCCESS(p.status)) return TRUE;
    return fail<BOOL>(RtlNtStatusToDosError(p.status), FALSE);
}

BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD bytes, ULONG_PTR key, LPOVERLAPPED ov)
{
    // STATUS_SUCCESS makes the receiving GetQueuedCompletionStatus return TRUE; ov is carried as a
    // plain number and never dereferenced here.
    CompletionRecord p{key, reinterpret_cast<ULONG_PTR>(ov), STATUS_SUCCESS, bytes};
    const DWORD e = systemCalls().postQueuedCompletionStatus(toValue(CompletionPort), p);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(e, FALSE);
}

}  // extern "C"
