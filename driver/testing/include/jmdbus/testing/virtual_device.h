// The bus driver's virtual device on "\\.\1394BUS0", added as the installation tools add it
// (persistent, with the local host's EUI), for the benchmarks and programs that set up a bed.
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

#include "ntdd1394.h"

namespace jmdbus::testing {

// True when the device was added or is there already.
inline bool addVirtualDevice()
{
    HANDLE h = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
    const ULONG number = IEEE1394_API_ADD_VIRTUAL_DEVICE;
    const ULONG flags = IEEE1394_REQUEST_FLAG_PERSISTENT | IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI;
    std::memcpy(&b[0], &number, 4);
    std::memcpy(&b[4], &flags, 4);
    std::memcpy(&b[24], "JMDBUS", 7);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, IOCTL_IEEE1394_API_REQUEST, b.data(), DWORD(b.size()), nullptr, 0, &got, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    return ok || error == ERROR_ALREADY_EXISTS;
}

}  // namespace jmdbus::testing
