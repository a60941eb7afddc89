// What differs between jmdasio64 and jmdasio32, which are built from the same source: the records
// and codes of the bus driver's three pointer-carrying low-latency requests (64-bit handles and
// addresses, or 32-bit ones), the module's own name and the registry view of its machine values.
#pragma once

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <cstdint>
#include <limits>

namespace jmdasio {

#ifdef JMDASIO_32
using ClientInfo = JMDBUS_ASIO_CLIENT_INFO32;
using BufferRecord = JMDBUS_ASIO_BUFFER_INFO32;
using RecordWord = ULONG;  // a handle or an address in the records
inline constexpr ULONG kAsioOpen = IOCTL_JMDBUS_ASIO_OPEN32;
inline constexpr ULONG kAsioGetInfo = IOCTL_JMDBUS_ASIO_GET_INFO32;
inline constexpr ULONG kAsioCreateBuffers = IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32;
inline constexpr const char* kModuleName = "jmdasio32.dll";
inline constexpr REGSAM kMachineView = 0;
#else
using ClientInfo = JMDBUS_ASIO_CLIENT_INFO64;
using BufferRecord = JMDBUS_ASIO_BUFFER_INFO64;
using RecordWord = ULONG64;
inline constexpr ULONG kAsioOpen = IOCTL_JMDBUS_ASIO_OPEN64;
inline constexpr ULONG kAsioGetInfo = IOCTL_JMDBUS_ASIO_GET_INFO64;
inline constexpr ULONG kAsioCreateBuffers = IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64;
inline constexpr const char* kModuleName = "jmdasio64.dll";
// The machine values are read from the 32-bit registry view, where the installer writes them.
inline constexpr REGSAM kMachineView = KEY_WOW64_32KEY;
#endif

// An address or handle as the record's field holds it; false when it does not fit (never cut).
inline bool toRecordWord(const void* p, RecordWord& out)
{
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    if (v > std::numeric_limits<RecordWord>::max()) return false;
    out = static_cast<RecordWord>(v);
    return true;
}

}  // namespace jmdasio
