// Access to the bus driver: finding its device interfaces, checking its interface version, and one
// small function per control code the library sends (synchronous DeviceIoControl, the same buffer
// for input and output unless said otherwise). Records, codes and statuses are the driver's own
// (<jmdbus/jmdbus.h>). Unless said otherwise a function returns 0 or the Win32 error of the failed
// call; a request buffer that cannot be allocated gives 8 (ERROR_NOT_ENOUGH_MEMORY).
#pragma once

#include "lib1394/abi.h"

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include "lib1394/records.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

// ---- Interfaces and version ----

// The present interfaces of the bus driver; path i = device path + "\" + the program's base name.
struct JmdBusInterfaceList {
    ULONG count = 0;
    WCHAR paths[kMaxInterfaces][kInterfacePathLength] = {};
};

// 0 when at least one interface was found, else the last error of the enumeration
// (ERROR_NO_MORE_ITEMS when there is none). Interfaces past the eighth are ignored.
[[nodiscard]] ULONG JmdBusEnumerateInterfaces(JmdBusInterfaceList& list);
// True only when the first interface opens and answers IOCTL_JMDBUS_GET_VERSION with
// JMDBUS_INTERFACE_VERSION.
[[nodiscard]] bool JmdBusCheckVersion();
// The calling program's base name (file name of its executable without folder and extension).
void JmdBusProgramBaseName(WCHAR* out, ULONG capacity);
// Opens an interface path for reading and writing, shared, optionally overlapped.
HANDLE JmdBusOpen(const WCHAR* path, bool overlapped);

// ---- Sizes of the requests ----

inline constexpr ULONG kTransferOverhead = 40;  // a transfer buffer is length + 40 bytes
inline constexpr ULONG kConfigRomBytes = 1024;
inline constexpr ULONG kHostInfoUniqueIdBytes = 24;
inline constexpr ULONG kHostInfoConfigRomBytes = 1048;
inline constexpr ULONG kHostInfoCsrBytes = 16172;
inline constexpr ULONG kTopologyMapBytes = 16140;
inline constexpr ULONG kTopologyMapQuadlets = kTopologyMapBytes / 4;
inline constexpr ULONG kTopologyMapOffsetLow = 0xF0001000;
// Level 6 for the map's first two quadlets only (its length and CRC, its generation): 40 bytes.
inline constexpr ULONG kTopologyHeadBytes = 8;
inline constexpr ULONG kHostInfoCsrHeadBytes = kHostInfoCsrBytes - kTopologyMapBytes + kTopologyHeadBytes;
inline constexpr ULONG kAllocateRangeBytes = 128;
inline constexpr ULONG kRangeDataOverhead = 24;  // a range data buffer is length + 24 bytes
inline constexpr ULONG kRangeBytes = JMDBUS_RANGE_DEFAULT_LENGTH;

// Reverses the byte order of a quadlet or a doublet (bus order <-> host order).
constexpr ULONG SwapQuadlet(ULONG q)
{
    return (q >> 24) | ((q >> 8) & 0xFF00u) | ((q << 8) & 0xFF0000u) | (q << 24);
}
constexpr USHORT SwapDoublet(USHORT d)
{
    return USHORT((d >> 8) | (d << 8));
}

// ---- Asynchronous transactions and host information ----

// Fills the JMDBUS_ASYNC_TRANSFER head of a read buffer (length + 40 bytes).
void InitReadRequest(void* buffer, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG length,
                     ULONG useCurrentGeneration, ULONG generation);
// IOCTL_JMDBUS_ASYNC_READ: the data arrive at offset 36 of the buffer.
[[nodiscard]] ULONG SendReadRequest(HANDLE h, void* buffer, ULONG length);
// Fills a write buffer (length + 40 bytes): the head, then the data at offset 36.
void InitWriteRequest(void* buffer, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG length, ULONG blockSize,
                      ULONG generation, const void* data);
[[nodiscard]] ULONG SendWriteRequest(HANDLE h, void* buffer, ULONG length);
// Fills a lock record: operand words converted to bus byte order, in the order given (64-bit
// operands: the caller gives the high word first). Codes 3 and 4 carry no argument.
void InitLockRequest32(JMDBUS_ASYNC_LOCK& rec, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG generation,
                       ULONG argument, ULONG data, ULONG lockType = JMDBUS_LOCK_COMPARE_SWAP);
void InitLockRequest64(JMDBUS_ASYNC_LOCK& rec, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG generation,
                       ULONG argumentFirst, ULONG argumentSecond, ULONG dataFirst, ULONG dataSecond,
                       ULONG lockType = JMDBUS_LOCK_COMPARE_SWAP);
// IOCTL_JMDBUS_ASYNC_LOCK, 64 bytes in and out; the old value comes back at offset 56.
[[nodiscard]] ULONG SendLockRequest(HANDLE h, JMDBUS_ASYNC_LOCK& rec);
// IOCTL_JMDBUS_BUS_RESET with flags 0 (2 with forceRoot).
[[nodiscard]] ULONG JmdBusResetBus(HANDLE h, bool forceRoot = false);
// The PHY configuration packet naming node (low six bits) as root, then its complement.
JMDBUS_PHY_PACKET BuildPhyPacket(ULONG nodeNumber);
[[nodiscard]] ULONG SendPhyPacket(HANDLE h, ULONG nodeNumber);
// IOCTL_JMDBUS_GET_NODE_ADDRESS: the local node number (answer & 0x3F).
[[nodiscard]] ULONG GetLocalNodeNumber(HANDLE h, USHORT* nodeNumber);
// IOCTL_JMDBUS_GET_LOCAL_HOST_INFO level 1 (24 bytes): the host's unique id.
void BuildHostInfoUniqueId(BYTE (&buffer)[kHostInfoUniqueIdBytes]);
[[nodiscard]] ULONG JmdBusGetHostUniqueId(HANDLE h, ULONG* low, ULONG* high);
// Level 5 (1048 bytes, the 64-bit form: address at 12, length 1024 at 20): the host's ROM image.
void BuildHostInfoConfigRom(BYTE (&buffer)[kHostInfoConfigRomBytes], void* rom);
[[nodiscard]] ULONG ReadLocalConfigROM(HANDLE h, BYTE* rom);
// Level 6 (16172 bytes): the 16140 bytes of the topology map at 0xFFFF F0001000, each quadlet
// converted to host byte order. A record of recordBytes asks for recordBytes - 32 bytes of the map
// from its start (the length at 8 is recordBytes - 16 in either form).
void BuildHostInfoTopology(BYTE* buffer, ULONG recordBytes = kHostInfoCsrBytes);
[[nodiscard]] ULONG ReadTopologyMap(HANDLE h, ULONG* quadlets);
// The generation of the topology map (its second quadlet). Every transaction of a device asks for
// it, so it reads only the map's first two quadlets (a 40-byte record) and not the whole map.
[[nodiscard]] ULONG GetTopologyGeneration(HANDLE h, ULONG* generation);

// ---- Address ranges ----

// IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE (128 bytes, the 64-bit form: descriptor array at 40, range
// handle at 48): raw mode, access 15, writes notified, no required offset.
void BuildAllocateAddressRange(BYTE (&buffer)[kAllocateRangeBytes], JMDBUS_ADDRESS_RANGE_DESCRIPTOR* descriptors);
// Succeeds only when the driver returns exactly one range of 4096 bytes; any other grant is freed
// again and answered with 13 (ERROR_INVALID_DATA). The outputs are valid only on success.
[[nodiscard]] ULONG JmdBusAllocateAddressRange(HANDLE h, ULONG64* rangeHandle, USHORT* offsetHigh, ULONG* offsetLow, ULONG* length);
// IOCTL_JMDBUS_FREE_ADDRESS_RANGE with the range handle.
[[nodiscard]] ULONG JmdBusFreeAddressRange(HANDLE h, ULONG64 rangeHandle);
// IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA / _WRITE_ (length + 24 bytes).
[[nodiscard]] ULONG JmdBusReadAddressRangeData(HANDLE h, ULONG64 rangeHandle, ULONG length, ULONG offset, void* out);
[[nodiscard]] ULONG JmdBusWriteAddressRangeData(HANDLE h, ULONG64 rangeHandle, ULONG length, ULONG offset, const void* data);

// ---- Configuration family (the invalid handle value gives FWERR_INVALID_PARAMETER, no call) ----

// The status word of a configuration command mapped to a library status.
[[nodiscard]] ULONG MapConfigCommandStatus(const JMDBUS_CONFIG_COMMAND& command);
// The first failing driver status 2..18 of a device table (unmapped), or 0.
[[nodiscard]] ULONG ScanDeviceTableStatus(const JMDBUS_DEVICE_TABLE& table);
[[nodiscard]] ULONG JmdBusSendConfigCommand(HANDLE h, JMDBUS_CONFIG_COMMAND& command);
[[nodiscard]] ULONG JmdBusReadDeviceTable(HANDLE h, JMDBUS_DEVICE_TABLE& table);
[[nodiscard]] ULONG JmdBusSetSampleRateList(HANDLE h, JMDBUS_SAMPLE_RATE_LIST list);
[[nodiscard]] ULONG JmdBusPostNotification(HANDLE h, ULONG bits);
[[nodiscard]] ULONG JmdBusEnableDevice(HANDLE h, ULONG64 deviceId);
[[nodiscard]] ULONG JmdBusCompleteDeviceRequest(HANDLE h, JMDBUS_DEVICE_REQUEST request);

}  // namespace LIB1394_ABI
}  // namespace lib1394
