// Client-side helpers for the daemon tests' driver, used by the test client program and the tests.
#pragma once

#include <setupapi.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "jmwin32/testing.h"
#include "simtestdriver.h"

namespace simhost::testing {

// The interface paths of a class (the test driver's first one by default), through SetupAPI.
inline std::vector<std::u16string> deviceInterfaces(const GUID& cls = GUID_DEVINTERFACE_SIMTEST)
{
    return jmwin32::testing::interfacePaths(cls);
}

inline HANDLE openDevice(bool overlapped = false)
{
    const auto paths = deviceInterfaces();
    if (paths.empty()) return INVALID_HANDLE_VALUE;
    return CreateFileW(paths.front().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline BOOL control(HANDLE h, ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytes = nullptr,
                    OVERLAPPED* ov = nullptr)
{
    DWORD local = 0;
    return DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, bytes ? bytes : &local, ov);
}

inline SIMTEST_STATE driverState(HANDLE h)
{
    SIMTEST_STATE s{};
    control(h, IOCTL_SIMTEST_STATE, nullptr, 0, &s, sizeof s);
    return s;
}

inline ULONG release(HANDLE h, ULONG value)
{
    ULONG done = 0;
    control(h, IOCTL_SIMTEST_RELEASE, &value, sizeof value, &done, sizeof done);
    return done;
}

// ALLOCATE_ADDRESS_RANGE with a descriptor array at array (null: none); the range's handle, 0 on failure.
inline ULONGLONG allocateRange(HANDLE h, void* array)
{
    BYTE record[kSimTestRangeRecordSize] = {};
    const ULONGLONG a = reinterpret_cast<std::uintptr_t>(array);
    std::memcpy(record + 40, &a, 8);
    if (!control(h, IOCTL_SIMTEST_ALLOCATE_RANGE, record, sizeof record, record, sizeof record)) return 0;
    ULONGLONG handle = 0;
    std::memcpy(&handle, record + 48, 8);
    return handle;
}

// ASIO_OPEN with event 0 and the two shared words; the record's status (0 done, 2 refused, 4 busy),
// or ~0 when the request failed.
inline ULONG openWords(HANDLE h, HANDLE event, volatile ULONG* counter, volatile ULONG* half)
{
    std::vector<BYTE> record(kSimTestAsioRecordSize);
    const ULONGLONG e = reinterpret_cast<std::uintptr_t>(event), a = reinterpret_cast<std::uintptr_t>(counter),
                    b = reinterpret_cast<std::uintptr_t>(half);
    std::memcpy(record.data() + 56, &e, 8);
    std::memcpy(record.data() + 4464, &a, 8);
    std::memcpy(record.data() + 4472, &b, 8);
    if (!control(h, IOCTL_SIMTEST_OPEN_WORDS, record.data(), kSimTestAsioRecordSize, record.data(), kSimTestAsioRecordSize)) return ~0u;
    ULONG status = 0;
    std::memcpy(&status, record.data() + 4460, 4);
    return status;
}

}  // namespace simhost::testing
