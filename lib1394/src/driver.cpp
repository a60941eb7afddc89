// Finding the bus driver's interfaces, its version check, and the control-code wrappers.
#include "lib1394/driver.h"

#include <setupapi.h>

#include <cstring>

#include "lib1394/alloc.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
// Finds the bus driver's device interfaces through SetupAPI and wraps its control codes in typed
// functions. A wrapper fills a request record, sends it through control() and copies the answer
// out, with 0 meaning success. The Build and Init functions only lay out records, so they can be
// used without a driver handle. Errors come from several number ranges: Win32 codes, raw driver
// statuses and FWERR codes; ToFwError folds them into the last of these.
inline namespace LIB1394_ABI {

namespace {

// Copying bytes avoids alignment and aliasing trouble in plain byte buffers. The callers name T
// explicitly because its size decides how many bytes are written.
template <class T>
void put(void* base, ULONG offset, T value)
{
    std::memcpy(static_cast<BYTE*>(base) + offset, &value, sizeof value);
}
template <class T>
T get(const void* base, ULONG offset)
{
    T v;
    std::memcpy(&v, static_cast<const BYTE*>(base) + offset, sizeof v);
    return v;
}

// One synchronous control code; 0 or the Win32 error.
ULONG control(HANDLE h, ULONG code, void* in, ULONG inSize, void* out, ULONG outSize)
{
    // DeviceIoControl requires a place for the byte count when no OVERLAPPED is passed, even
    // though the count is not used.
    DWORD bytes = 0;
    if (DeviceIoControl(h, code, in, inSize, out, outSize, &bytes, nullptr)) return 0;
    const DWORD e = GetLastError();
    // A failure that left no error code must still not look like success.
    return e ? e : ERROR_GEN_FAILURE;
}

ULONG wstrlen(const WCHAR* s)
{
    ULONG n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

void JmdBusProgramBaseName(WCHAR* out, ULONG capacity)
{
    if (!capacity) return;
    out[0] = 0;
    WCHAR full[260] = {};
    const DWORD n = GetModuleFileNameW(nullptr, full, 260);
    // GetModuleFileNameW returns the buffer size when the path was cut off, so 260 counts as a
    // failure.
    if (!n || n >= 260) return;
    ULONG start = 0, end = n;
    for (ULONG i = 0; i < n; ++i)
        if (full[i] == u'\\' || full[i] == u'/') start = i + 1;
    // Searching backwards stops at the last dot, and the start bound keeps dots in directory names
    // out.
    for (ULONG i = n; i > start; --i)
        if (full[i - 1] == u'.') {
            end = i - 1;
            break;
        }
    ULONG k = 0;
    // k + 1 < capacity keeps one place for the terminator; a longer name is cut.
    for (ULONG i = start; i < end && k + 1 < capacity; ++i) out[k++] = full[i];
    out[k] = 0;
}

// Succeeds as soon as one interface was listed, even if an error ended the loop early. The error
// is returned only when the list is empty.
ULONG JmdBusEnumerateInterfaces(JmdBusInterfaceList& list)
{
    list.count = 0;
    WCHAR base[260];
    JmdBusProgramBaseName(base, 260);
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_JMDBUS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return GetLastError();
    ULONG last = ERROR_NO_MORE_ITEMS;
    for (DWORD i = 0; list.count < kMaxInterfaces; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMDBUS, i, &data)) {
            last = GetLastError();
            break;
        }
        DWORD size = 0;
        // The first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER
        // while reporting the size needed.
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            last = GetLastError();
            break;
        }
        auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(AllocZeroed(size));
        if (!detail) {
            last = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        // cbSize must be the size of the fixed structure, not of the allocation that also holds
        // the path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) {
            last = GetLastError();
            FreeZeroed(detail);
            break;
        }
        // "%s\%s": the device path and the program's base name; a path that does not fit ends the list.
        const ULONG pathLength = wstrlen(detail->DevicePath), baseLength = wstrlen(base);
        // Using >= leaves room for the terminator as well as the separator.
        if (pathLength + 1 + baseLength >= kInterfacePathLength) {
            last = ERROR_INSUFFICIENT_BUFFER;
            FreeZeroed(detail);
            break;
        }
        WCHAR* p = list.paths[list.count];
        std::memcpy(p, detail->DevicePath, pathLength * sizeof(WCHAR));
        p[pathLength] = u'\\';
        std::memcpy(p + pathLength + 1, base, baseLength * sizeof(WCHAR));
        p[pathLength + 1 + baseLength] = 0;
        // Counted only once the path is complete, so the list never includes a half-written entry.
        ++list.count;
        FreeZeroed(detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    if (list.count) return 0;
    return last ? last : ERROR_NO_MORE_ITEMS;
}

// Failure is INVALID_HANDLE_VALUE, not null. control() passes no OVERLAPPED, which Win32 permits
// only on handles opened with overlapped false.
HANDLE JmdBusOpen(const WCHAR* path, bool overlapped)
{
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only the first interface is asked, and its version must match exactly; failing to find, open or
// query it also yields false.
bool JmdBusCheckVersion()
{
    JmdBusInterfaceList list;
    if (JmdBusEnumerateInterfaces(list) != 0 || list.count == 0) return false;
    HANDLE h = JmdBusOpen(list.paths[0], false);
    if (h == INVALID_HANDLE_VALUE) return false;
    ULONG version = 0;
    const ULONG e = control(h, IOCTL_JMDBUS_GET_VERSION, nullptr, 0, &version, sizeof version);
    CloseHandle(h);
    return e == 0 && version == JMDBUS_INTERFACE_VERSION;
}

// ---- Asynchronous transactions ----

void InitReadRequest(void* buffer, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG length,
                     ULONG useCurrentGeneration, ULONG generation)
{
    // The header is built in an aligned local and copied in, so buffer needs no particular
    // alignment. The data area behind the header is left as it was.
    JMDBUS_ASYNC_TRANSFER t{};
    t.UseCurrentGeneration = useCurrentGeneration;
    t.NodeAddress = JmdNodeAddress(busNumber, nodeNumber);
    t.OffsetHigh = offsetHigh;
    t.OffsetLow = offsetLow;
    t.Length = length;
    t.Generation = generation;
    std::memcpy(buffer, &t, sizeof t);
}

// The answer overwrites the request in the same buffer, which must hold length + kTransferOverhead
// bytes.
ULONG SendReadRequest(HANDLE h, void* buffer, ULONG length)
{
    return control(h, IOCTL_JMDBUS_ASYNC_READ, buffer, length + kTransferOverhead, buffer, length + kTransferOverhead);
}

// UseCurrentGeneration stays 0 here, so the generation given by the caller applies.
void InitWriteRequest(void* buffer, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG length, ULONG blockSize,
                      ULONG generation, const void* data)
{
    JMDBUS_ASYNC_TRANSFER t{};
    t.NodeAddress = JmdNodeAddress(busNumber, nodeNumber);
    t.OffsetHigh = offsetHigh;
    t.OffsetLow = offsetLow;
    t.Length = length;
    t.BlockSize = blockSize;
    t.Generation = generation;
    std::memcpy(buffer, &t, sizeof t);
    // The payload follows the header in the same buffer, so the caller must have allocated length
    // bytes beyond it.
    if (length && data) std::memcpy(static_cast<BYTE*>(buffer) + JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, data, length);
}

ULONG SendWriteRequest(HANDLE h, void* buffer, ULONG length)
{
    return control(h, IOCTL_JMDBUS_ASYNC_WRITE, buffer, length + kTransferOverhead, buffer, length + kTransferOverhead);
}

namespace {
void initLock(JMDBUS_ASYNC_LOCK& rec, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG generation,
              ULONG lockType, ULONG size)
{
    // Clears the whole record, so quadlets unused by a 32-bit lock go out as zero.
    std::memset(&rec, 0, sizeof rec);
    rec.NodeAddress = JmdNodeAddress(busNumber, nodeNumber);
    rec.OffsetHigh = offsetHigh;
    rec.OffsetLow = offsetLow;
    // The two add operations take just a data value, so their argument length is 0; for other lock
    // types argument and data have equal size.
    rec.ArgumentLength = (lockType == JMDBUS_LOCK_FETCH_ADD || lockType == JMDBUS_LOCK_LITTLE_ADD) ? 0 : size;
    rec.DataLength = size;
    rec.LockType = lockType;
    rec.Generation = generation;
}
}  // namespace

// Takes host-order values and stores them in bus order; the 4 is the operand size in bytes.
void InitLockRequest32(JMDBUS_ASYNC_LOCK& rec, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG generation,
                       ULONG argument, ULONG data, ULONG lockType)
{
    initLock(rec, busNumber, nodeNumber, offsetHigh, offsetLow, generation, lockType, 4);
    rec.Argument[0] = SwapQuadlet(argument);
    rec.Data[0] = SwapQuadlet(data);
}

// "First" is the quadlet that goes out first, which is the upper half of a 64-bit value;
// C1394Device::Lock64 passes its high halves there.
void InitLockRequest64(JMDBUS_ASYNC_LOCK& rec, USHORT busNumber, USHORT nodeNumber, ULONG offsetHigh, ULONG offsetLow, ULONG generation,
                       ULONG argumentFirst, ULONG argumentSecond, ULONG dataFirst, ULONG dataSecond, ULONG lockType)
{
    initLock(rec, busNumber, nodeNumber, offsetHigh, offsetLow, generation, lockType, 8);
    rec.Argument[0] = SwapQuadlet(argumentFirst);
    rec.Argument[1] = SwapQuadlet(argumentSecond);
    rec.Data[0] = SwapQuadlet(dataFirst);
    rec.Data[1] = SwapQuadlet(dataSecond);
}

// rec is both request and answer: after success its Result field holds the quadlets returned,
// still in bus order.
ULONG SendLockRequest(HANDLE h, JMDBUS_ASYNC_LOCK& rec)
{
    return control(h, IOCTL_JMDBUS_ASYNC_LOCK, &rec, sizeof rec, &rec, sizeof rec);
}

ULONG JmdBusResetBus(HANDLE h, bool forceRoot)
{
    ULONG flags = forceRoot ? 2 : 0;
    return control(h, IOCTL_JMDBUS_BUS_RESET, &flags, sizeof flags, nullptr, 0);
}

JMDBUS_PHY_PACKET BuildPhyPacket(ULONG nodeNumber)
{
    JMDBUS_PHY_PACKET p{};
    // Only the low six bits carry a node number, so the mask keeps larger values from disturbing
    // the other packet bits.
    p.Quadlet = (nodeNumber & 0x3F) | JMDBUS_PHY_FORCE_ROOT;
    // A PHY packet is sent as a quadlet followed by its bitwise complement, which receivers use to
    // check it.
    p.Inverse = ~p.Quadlet;
    return p;
}

ULONG SendPhyPacket(HANDLE h, ULONG nodeNumber)
{
    JMDBUS_PHY_PACKET p = BuildPhyPacket(nodeNumber);
    return control(h, IOCTL_JMDBUS_SEND_PHY_PACKET, &p, sizeof p, &p, sizeof p);
}

ULONG GetLocalNodeNumber(HANDLE h, USHORT* nodeNumber)
{
    USHORT address = 0;
    const ULONG e = control(h, IOCTL_JMDBUS_GET_NODE_ADDRESS, &address, sizeof address, &address, sizeof address);
    // The low six bits of a node address are the node number and the upper ten the bus number:
    // 0xFFC2 gives node 2.
    if (e == 0 && nodeNumber) *nodeNumber = address & 0x3F;
    return e;
}

// Taking the array by reference keeps sizeof at the full record size; a pointer parameter would
// clear only a few bytes.
void BuildHostInfoUniqueId(BYTE (&buffer)[kHostInfoUniqueIdBytes])
{
    std::memset(buffer, 0, sizeof buffer);
    put<ULONG>(buffer, offsetof(JMDBUS_LOCAL_HOST_INFO, Level), JMDBUS_HOST_INFO_UNIQUE_ID);
}

ULONG JmdBusGetHostUniqueId(HANDLE h, ULONG* low, ULONG* high)
{
    BYTE b[kHostInfoUniqueIdBytes];
    BuildHostInfoUniqueId(b);
    const ULONG e = control(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, b, sizeof b, b, sizeof b);
    if (e) return e;
    // Either output may be null when the caller needs just one half.
    if (low) *low = get<ULONG>(b, offsetof(JMDBUS_HOST_INFO_UNIQUE_ID_DATA, UniqueIdLow));
    if (high) *high = get<ULONG>(b, offsetof(JMDBUS_HOST_INFO_UNIQUE_ID_DATA, UniqueIdHigh));
    return 0;
}

// The record carries the address of rom rather than the image itself, so rom must stay allocated
// until the control code has completed.
void BuildHostInfoConfigRom(BYTE (&buffer)[kHostInfoConfigRomBytes], void* rom)
{
    std::memset(buffer, 0, sizeof buffer);
    put<ULONG>(buffer, offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, Level), JMDBUS_HOST_INFO_CONFIG_ROM);
    // The address is stored as 64 bits whatever the pointer size of the process, which keeps the
    // record layout the same.
    put<ULONG64>(buffer, offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress), reinterpret_cast<ULONG_PTR>(rom));
    put<ULONG>(buffer, offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferLength), kConfigRomBytes);
}

// rom must have room for kConfigRomBytes and is written only on success.
ULONG ReadLocalConfigROM(HANDLE h, BYTE* rom)
{
    auto* b = static_cast<BYTE(*)[kHostInfoConfigRomBytes]>(AllocZeroed(kHostInfoConfigRomBytes));
    auto* image = static_cast<BYTE*>(AllocZeroed(kConfigRomBytes));
    ULONG e = ERROR_NOT_ENOUGH_MEMORY;
    if (b && image) {
        BuildHostInfoConfigRom(*b, image);
        e = control(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, *b, kHostInfoConfigRomBytes, *b, kHostInfoConfigRomBytes);
        // The control code can succeed while the first quadlet of the answer reports a failure, so
        // both have to be checked.
        if (e == 0 && get<ULONG>(*b, 0) != JMDBUS_HOST_INFO_STATUS_SUCCESS) e = get<ULONG>(*b, 0);
        if (e == 0) std::memcpy(rom, image, kConfigRomBytes);
    }
    FreeZeroed(b);
    FreeZeroed(image);
    return e;
}

// recordBytes sets how much of the map is requested, so one layout serves both the full map and a
// short read of its head.
void BuildHostInfoTopology(BYTE* buffer, ULONG recordBytes)
{
    std::memset(buffer, 0, recordBytes);
    put<ULONG>(buffer, offsetof(JMDBUS_HOST_INFO_CSR, Level), JMDBUS_HOST_INFO_CSR_CONTENTS);
    put<ULONG>(buffer, offsetof(JMDBUS_HOST_INFO_CSR, Reserved), recordBytes - 16);
    put<USHORT>(buffer, offsetof(JMDBUS_HOST_INFO_CSR, OffsetHigh), 0xFFFF);
    put<ULONG>(buffer, offsetof(JMDBUS_HOST_INFO_CSR, OffsetLow), kTopologyMapOffsetLow);
    // The bracket is the size of the record's fixed part; what remains of recordBytes is the
    // number of map bytes asked for.
    put<ULONG>(buffer, offsetof(JMDBUS_HOST_INFO_CSR, ByteCount), recordBytes - (kHostInfoCsrBytes - kTopologyMapBytes));
}

namespace {

// The first `quadlets` quadlets of the driver's topology map through a level-6 record of its own
// size, in host byte order.
ULONG readTopologyQuadlets(HANDLE h, BYTE* record, ULONG recordBytes, ULONG* quadlets, ULONG count)
{
    // record must be large enough for count quadlets after the data offset; the loop below relies
    // on it.
    BuildHostInfoTopology(record, recordBytes);
    ULONG e = control(h, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, record, recordBytes, record, recordBytes);
    if (e == 0 && get<ULONG>(record, 0) != JMDBUS_HOST_INFO_STATUS_SUCCESS) e = get<ULONG>(record, 0);
    if (e == 0) {
        // The map comes as on the bus: every quadlet big-endian.
        for (ULONG i = 0; i < count; ++i) quadlets[i] = SwapQuadlet(get<ULONG>(record, JMDBUS_HOST_INFO_CSR_DATA_OFFSET + 4 * i));
    }
    return e;
}

}  // namespace

// quadlets must have room for kTopologyMapQuadlets entries and is left untouched on failure.
ULONG ReadTopologyMap(HANDLE h, ULONG* quadlets)
{
    auto* b = static_cast<BYTE*>(AllocZeroed(kHostInfoCsrBytes));
    if (!b) return ERROR_NOT_ENOUGH_MEMORY;
    const ULONG e = readTopologyQuadlets(h, b, kHostInfoCsrBytes, quadlets, kTopologyMapQuadlets);
    FreeZeroed(b);
    return e;
}

// C1394Device asks for this before its transfers, so only the head of the map is read, into a
// stack buffer. The generation is the map's second quadlet.
ULONG GetTopologyGeneration(HANDLE h, ULONG* generation)
{
    BYTE record[kHostInfoCsrHeadBytes];
    ULONG head[kTopologyHeadBytes / 4] = {};
    const ULONG e = readTopologyQuadlets(h, record, sizeof record, head, kTopologyHeadBytes / 4);
    if (e == 0 && generation) *generation = head[1];
    return e;
}

// ---- Address ranges ----

void BuildAllocateAddressRange(BYTE (&buffer)[kAllocateRangeBytes], JMDBUS_ADDRESS_RANGE_DESCRIPTOR* descriptors)
{
    // The driver stores the granted ranges through the address placed in DescriptorArray, so
    // descriptors must outlive the control call.
    std::memset(buffer, 0, sizeof buffer);
    put<ULONG>(buffer, offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, Kind), JMDBUS_ADDRESS_RANGE_RAW);
    put<ULONG>(buffer, offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, AccessType),
               JMDBUS_RANGE_ACCESS_READ | JMDBUS_RANGE_ACCESS_WRITE | JMDBUS_RANGE_ACCESS_LOCK | JMDBUS_RANGE_ACCESS_BROADCAST);
    // Reads, writes, locks and broadcasts are all permitted on the range, but only writes raise a
    // notification.
    put<ULONG>(buffer, offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, NotifyMask), JMDBUS_RANGE_EVENT_WRITE);
    put<ULONG64>(buffer, offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray), reinterpret_cast<ULONG_PTR>(descriptors));
}

// On success the caller owns the range and needs *rangeHandle to release it through
// JmdBusFreeAddressRange.
ULONG JmdBusAllocateAddressRange(HANDLE h, ULONG64* rangeHandle, USHORT* offsetHigh, ULONG* offsetLow, ULONG* length)
{
    // Room for more descriptors than the one asked for, so that any grant can be read and freed.
    constexpr ULONG kDescriptors = 16;
    auto* d = static_cast<JMDBUS_ADDRESS_RANGE_DESCRIPTOR*>(AllocZeroed(kDescriptors * sizeof(JMDBUS_ADDRESS_RANGE_DESCRIPTOR)));
    if (!d) return ERROR_NOT_ENOUGH_MEMORY;
    BYTE b[kAllocateRangeBytes];
    BuildAllocateAddressRange(b, d);
    ULONG e = control(h, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, b, sizeof b, b, sizeof b);
    if (e == 0) {
        const ULONG count = get<ULONG>(b, offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeCount));
        const ULONG64 handle = get<ULONG64>(b, offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeHandle));
        // Copied out because d is freed before the function returns.
        const JMDBUS_ADDRESS_RANGE_DESCRIPTOR first = d[0];
        // The range is usable only as one 4096-byte piece (the descriptor's 16-bit length field
        // cannot say 65536). Anything else is freed again.
        if (count != 1 || first.Length != kRangeBytes) {
            (void)JmdBusFreeAddressRange(h, handle);  // refused grant: freed on a best-effort basis, 13 is the answer
            e = ERROR_INVALID_DATA;
        } else {
            // The outputs are written only for an accepted grant; after any error they keep their
            // old values.
            if (rangeHandle) *rangeHandle = handle;
            if (offsetHigh) *offsetHigh = first.OffsetHigh;
            if (offsetLow) *offsetLow = first.OffsetLow;
            if (length) *length = kRangeBytes;
        }
    }
    FreeZeroed(d);
    return e;
}

ULONG JmdBusFreeAddressRange(HANDLE h, ULONG64 rangeHandle)
{
    return control(h, IOCTL_JMDBUS_FREE_ADDRESS_RANGE, &rangeHandle, sizeof rangeHandle, nullptr, 0);
}

// out must have room for length bytes and is written only on success. The size sent covers the
// record header as well as the data.
ULONG JmdBusReadAddressRangeData(HANDLE h, ULONG64 rangeHandle, ULONG length, ULONG offset, void* out)
{
    const ULONG size = length + kRangeDataOverhead;
    auto* b = static_cast<BYTE*>(AllocZeroed(size));
    if (!b) return ERROR_NOT_ENOUGH_MEMORY;
    put<ULONG64>(b, offsetof(JMDBUS_ADDRESS_RANGE_DATA, RangeHandle), rangeHandle);
    put<ULONG>(b, offsetof(JMDBUS_ADDRESS_RANGE_DATA, Length), length);
    put<ULONG>(b, offsetof(JMDBUS_ADDRESS_RANGE_DATA, Offset), offset);
    const ULONG e = control(h, IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, b, size, b, size);
    if (e == 0) std::memcpy(out, b + JMDBUS_ADDRESS_RANGE_READ_DATA_OFFSET, length);
    FreeZeroed(b);
    return e;
}

// Copies data into a temporary record, so the caller's buffer is free for reuse on return.
ULONG JmdBusWriteAddressRangeData(HANDLE h, ULONG64 rangeHandle, ULONG length, ULONG offset, const void* data)
{
    const ULONG size = length + kRangeDataOverhead;
    auto* b = static_cast<BYTE*>(AllocZeroed(size));
    if (!b) return ERROR_NOT_ENOUGH_MEMORY;
    put<ULONG64>(b, offsetof(JMDBUS_ADDRESS_RANGE_DATA, RangeHandle), rangeHandle);
    put<ULONG>(b, offsetof(JMDBUS_ADDRESS_RANGE_DATA, Length), length);
    put<ULONG>(b, offsetof(JMDBUS_ADDRESS_RANGE_DATA, Offset), offset);
    // Data to be written has its own offset constant, distinct from the one used for data read
    // back.
    std::memcpy(b + JMDBUS_ADDRESS_RANGE_WRITE_DATA_OFFSET, data, length);
    const ULONG e = control(h, IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, b, size, b, size);
    FreeZeroed(b);
    return e;
}

// ---- Configuration family ----

namespace {
// Statuses 2 to 18 keep their identity by being added to a base, so 5 becomes
// FWERR_DRIVER_STATUS_BASE + 5. Other nonsuccess values collapse into FWERR_NOT_FOUND.
ULONG mapDriverStatus(ULONG s)
{
    if (s == JMDBUS_STATUS_SUCCESS) return 0;
    if (s >= 2 && s <= 18) return FWERR_DRIVER_STATUS_BASE + s;
    return FWERR_NOT_FOUND;
}
}  // namespace

// Reduces a command's overall, device and stream statuses to one FWERR code. Device entries matter
// only when the overall status is partial.
ULONG MapConfigCommandStatus(const JMDBUS_CONFIG_COMMAND& command)
{
    ULONG s = command.Status;
    if (s == JMDBUS_STATUS_PARTIAL) {
        // DeviceCount comes from the answer and bounds the loop over Devices, so a value beyond
        // the array is rejected first.
        if (command.DeviceCount > JMDBUS_MAX_DEVICES) return FWERR_NOT_FOUND;
        // The first device entry with a nonzero status decides; a device that failed in part
        // hands the decision to its first nonzero stream status.
        s = 0;
        for (ULONG d = 0; d < command.DeviceCount && s == 0; ++d) {
            const JMDBUS_DEVICE_ENTRY& dev = command.Devices[d];
            s = dev.Result;
            if (s == JMDBUS_STATUS_PARTIAL) {
                // If no stream has a nonzero status, s stays partial and is mapped as such.
                for (ULONG k = 0; k < JMDBUS_MAX_DEVICE_STREAMS; ++k) {
                    if (dev.Streams[k].Result != 0) {
                        s = dev.Streams[k].Result;
                        break;
                    }
                }
            }
        }
    }
    return mapDriverStatus(s);
}

// Returns the first device or stream status in the range 2 to 18, or 0 if there is none. The value
// is the raw driver status, unlike the mapped code from MapConfigCommandStatus.
ULONG ScanDeviceTableStatus(const JMDBUS_DEVICE_TABLE& table)
{
    // The count is limited to the table's capacity, so an oversized value cannot lead the scan
    // past Units.
    const ULONG n = table.UnitCount < JMDBUS_MAX_DEVICES ? table.UnitCount : JMDBUS_MAX_DEVICES;
    for (ULONG d = 0; d < n; ++d) {
        const JMDBUS_DEVICE_ENTRY& dev = table.Units[d].Entry;
        if (dev.Result >= 2 && dev.Result <= 18) return dev.Result;
        if (dev.Result == JMDBUS_STATUS_PARTIAL) {
            for (ULONG k = 0; k < JMDBUS_MAX_DEVICE_STREAMS; ++k)
                if (dev.Streams[k].Result >= 2 && dev.Streams[k].Result <= 18) return dev.Streams[k].Result;
        }
    }
    return 0;
}

// command is overwritten with the driver's answer. A failed control call takes precedence, because
// the statuses in the record mean something only after a completed one.
ULONG JmdBusSendConfigCommand(HANDLE h, JMDBUS_CONFIG_COMMAND& command)
{
    if (h == INVALID_HANDLE_VALUE) return FWERR_INVALID_PARAMETER;
    const ULONG e = control(h, IOCTL_JMDBUS_CONFIG_COMMAND, &command, sizeof command, &command, sizeof command);
    return e ? e : MapConfigCommandStatus(command);
}

// A nonzero result is either a Win32 error or a raw driver status from the table.
ULONG JmdBusReadDeviceTable(HANDLE h, JMDBUS_DEVICE_TABLE& table)
{
    if (h == INVALID_HANDLE_VALUE) return FWERR_INVALID_PARAMETER;
    const ULONG e = control(h, IOCTL_JMDBUS_GET_DEVICE_TABLE, &table, sizeof table, &table, sizeof table);
    return e ? e : ScanDeviceTableStatus(table);
}

// list is passed by value, so what the driver writes back is dropped and the caller's copy does
// not change.
ULONG JmdBusSetSampleRateList(HANDLE h, JMDBUS_SAMPLE_RATE_LIST list)
{
    if (h == INVALID_HANDLE_VALUE) return FWERR_INVALID_PARAMETER;
    return control(h, IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST, &list, sizeof list, &list, sizeof list);
}

ULONG JmdBusPostNotification(HANDLE h, ULONG bits)
{
    if (h == INVALID_HANDLE_VALUE) return FWERR_INVALID_PARAMETER;
    return control(h, IOCTL_JMDBUS_POST_NOTIFICATION, &bits, sizeof bits, &bits, sizeof bits);
}

ULONG JmdBusEnableDevice(HANDLE h, ULONG64 deviceId)
{
    if (h == INVALID_HANDLE_VALUE) return FWERR_INVALID_PARAMETER;
    return control(h, IOCTL_JMDBUS_ENABLE_DEVICE, &deviceId, sizeof deviceId, nullptr, 0);
}

// request is a copy, so the caller sees only the result code and not the driver's changes to it.
ULONG JmdBusCompleteDeviceRequest(HANDLE h, JMDBUS_DEVICE_REQUEST request)
{
    if (h == INVALID_HANDLE_VALUE) return FWERR_INVALID_PARAMETER;
    return control(h, IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST, &request, sizeof request, &request, sizeof request);
}

// ---- ToFwError ----

ULONG ToFwError(ULONG s)
{
    // Codes already in the library's range pass through unchanged, so results from mixed sources
    // can be handed in.
    if (s == 0 || (s >= FWERR_NOT_SUPPORTED && s <= FWERR_REGISTRY)) return s;  // 4601..4643
    switch (s) {
    case 1:
    // 13 is ERROR_INVALID_DATA, the result JmdBusAllocateAddressRange gives for a refused grant.
    case 13:
    case 15:
    case 20:
    case 22:
        return FWERR_NOT_FOUND;
    // 8 and 14 are the two Win32 out-of-memory codes, ERROR_NOT_ENOUGH_MEMORY and
    // ERROR_OUTOFMEMORY.
    case 8:
    case 14:
        return FWERR_OUT_OF_MEMORY;
    case 11:
    case 29:
    case 30:
        return FWERR_BAD_CONFIG_ROM;
    case 87:
        return FWERR_INVALID_PARAMETER;
    case 170:
        return FWERR_BUSY;
    // Every code not listed ends here, so Win32 error 5, for example, comes out as FWERR_REGISTRY.
    default:
        return FWERR_REGISTRY;
    }
}

}  // namespace LIB1394_ABI
}  // namespace lib1394
