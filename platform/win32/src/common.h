// Shared helpers of the Win32 stand-in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/drives.h"
#include "sim/syscalls.h"

namespace sim::win32 {

inline HandleValue toValue(HANDLE h) noexcept
{
    return static_cast<HandleValue>(reinterpret_cast<std::uintptr_t>(h));
}
inline HandleValue toValue(HKEY h) noexcept
{
    return static_cast<HandleValue>(reinterpret_cast<std::uintptr_t>(h));
}
inline HANDLE toHandle(HandleValue v) noexcept
{
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(v));
}

// Sets the thread's last error and returns value (for one-line failure returns).
template <class T>
inline T fail(DWORD error, T value)
{
    SetLastError(error);
    return value;
}

// The code page a CP_ACP-style argument stands for; 0 when unsupported.
UINT resolveCodePage(UINT codePage);
// Narrow text (the system code page) to UTF-16 and back.
std::u16string widen(const char* s);
std::u16string widen(const char* s, std::size_t n);
std::string narrow(std::u16string_view s);
inline std::u16string_view view(LPCWSTR s) noexcept
{
    return s ? std::u16string_view(s) : std::u16string_view();
}

// GetMessage/PeekMessage: runs the messages sent to this thread, then hands out the first posted
// message that matches (false: none without wait, or the call failed with the error set).
bool nextMessage(HWND hWnd, UINT lo, UINT hi, bool remove, bool wait, MSG& out);

// The base address (the HMODULE) of the module holding address; 0 when none does.
ULONG_PTR moduleBaseOf(const void* address);

// Whether SwapMouseButton made the physical right button the primary one (input.cpp).
bool buttonsSwapped();

// The window procedure of the system's "EDIT" class (edit.cpp).
LRESULT editWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The Linux path behind a Win32 path (drive.cpp): a drive path through the machine's drive, any
// other path of this computer as given (backslashes made slashes).
DWORD resolvePath(std::u16string_view path, DrivePath& out);
// The drive path of a Linux path inside a drive's folder; empty when it lies on no drive.
std::u16string drivePathOf(const std::string& host);
// Files opened on a drive (CreateFileW): the process's own handles.
HANDLE openDriveFile(LPCWSTR name, DWORD access, DWORD disposition);
bool isDriveFile(HANDLE h);
bool closeDriveFile(HANDLE h);  // false: not a drive file
BOOL driveFileIo(HANDLE h, bool write, void* buffer, DWORD n, LPDWORD done);

// Devices known only by their records (setupapi_store.cpp): appended to a device list (setup class
// null: all); and the configuration flags of a device's record.
void appendRecordedDevices(const GUID* setupClass, std::vector<DeviceInfo>& devices);
bool recordConfigFlags(const std::u16string& instancePath, DWORD& flags);

// Records an accepted timeBeginPeriod (begin) or timeEndPeriod for tests (jmwin32/scheduling.h).
void recordTimerPeriod(UINT period, bool begin);

// CloseHandle's word to the thread snapshots (threads.cpp): the handle's snapshot, if it is one, goes.
void forgetSnapshot(HandleValue handle);
// A token handle closes: the token's record goes (token.cpp).
void forgetToken(HandleValue handle);

}  // namespace sim::win32
