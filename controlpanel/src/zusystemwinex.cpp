/*
 * Each request is one DeviceIoControl call without an OVERLAPPED, and a failed call returns
 * GetLastError at once, before another call can replace it.
 */
#include "zusystemwinex.h"

#include <windows.h>

#include <jmdbus/jmdbus.h>

namespace jmdcpl {

std::uint32_t CZuSystemWinEx::NotifyAsioConfigChanged()
{
    DWORD bytes = 0;
    if (!DeviceIoControl(activePlainHandle(), IOCTL_JMDBUS_ASIO_RELOAD, nullptr, 0, nullptr, 0, &bytes, nullptr)) return GetLastError();
    return 0;
}

std::uint32_t CZuSystemWinEx::GetLatency(std::uint32_t* inputLatency, std::uint32_t* outputLatency, std::uint32_t bufferSize)
{
    if (!inputLatency || !outputLatency) return ERROR_INVALID_PARAMETER;
    JMDBUS_STREAM_PARAMETER p{};
    p.Flags = JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_LATENCIES_FOR_SIZE;
    // A bufferSize of 256 sends 512; the product is 32-bit, so sizes from 0x80000000 wrap.
    p.Values[0] = 2 * bufferSize;  // word 2
    DWORD bytes = 0;
    // p is both input and output, so the latencies are read from it only after success.
    if (!DeviceIoControl(activePlainHandle(), IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p, &bytes, nullptr))
        return GetLastError();
    *inputLatency = p.Values[1];   // word 3
    *outputLatency = p.Values[2];  // word 4
    return 0;
}

}  // namespace jmdcpl
